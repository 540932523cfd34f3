// Ini files: the case-insensitive reader and the rewriting writer.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <korva/atomic_file.h>
#include <korva/file_lock.h>
#include <korva/paths.h>
#include <korva/safe_open.h>

#include "commod.h"
#include "trace.h"
#include "ini_internal.h"

namespace commod {
namespace {

constexpr uint16_t kSousModule = 5;
// The limit counts the characters without the final NUL. A longer path is refused by cheminIni,
// not cut.
constexpr std::size_t kMaxChemin = 255;
constexpr std::size_t kMaxSection = 253;
constexpr std::size_t kMaxCle = 255;
// Configuration files are small; anything larger is not read.
constexpr std::size_t kMaxTailleFichier = 4u * 1024 * 1024;
constexpr const char* kFichierKorva = "korva.ini";
// The longest a write waits for another process's write of the same file
// (a rewrite takes milliseconds).
constexpr std::chrono::milliseconds kAttenteVerrou{5000};

// Only the ASCII letters a to z change, whatever the locale; an accented byte is compared as it
// stands.
char majuscule(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Blanks count as characters: "[ commun ]" does not match the section "commun".
bool egauxSansCasse(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (majuscule(a[i]) != majuscule(b[i])) return false;
  return true;
}

// A NUL ends a line too, so a value found by the scan holds none, and the strlen in
// MC_ulLireChaineIni gives the full length copied.
bool finDeLigne(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// An absent, oversized or refused file gives the same nullopt, so the readers fall back to their
// default. The strict ownership rule is switched on when the path equals cheminKorva().
std::optional<std::string> contenuFichier(const std::string& chemin) {
  std::string s;
  if (korva::read_file(chemin, {kMaxTailleFichier, chemin == cheminKorva()}, s) != korva::FileStatus::ok)
    return std::nullopt;
  return s;
}

}  // namespace

std::string cheminKorva() { return std::string(KORVA_ETC_DIR) + '/' + kFichierKorva; }

// Returns the status itself, because the start-up goes on when the file is absent but stops when
// it is refused.
korva::FileStatus lireKorva(std::string& contenu) {
  // The rule of the files that decide what is trusted: a regular file owned
  // by root or the running user, writable by no one else.
  return korva::read_file(cheminKorva(), {kMaxTailleFichier, true}, contenu);
}

// The value of a key, scanned as the system's ini reader does; every step is
// bounded by the file's size.
std::optional<std::string_view> chercherValeur(std::string_view d, std::string_view section, std::string_view cle) {
  // The view returned points into d, so the caller must keep the text alive while it uses the
  // value. The first match ends the scan; a section that appears twice is searched in both places.
  const std::size_t n = d.size();
  // Stops on the terminator, not after it; the main loop then steps over it as a blank.
  auto finLigne = [&](std::size_t p) {
    while (p < n && !finDeLigne(d[p])) ++p;
    return p;
  };
  // Position of c before the end of the line that holds p, or npos.
  auto jeton = [&](std::size_t p, char c) {
    for (; p < n && !finDeLigne(d[p]); ++p)
      if (d[p] == c) return p;
    return std::string_view::npos;
  };
  // Keys placed before the first section header are passed over.
  bool dansSection = false;
  std::size_t p = 0;
  while (p < n) {
    const char c = d[p];
    // A comment is recognised only where the scan looks for a new item: a ';' inside a value
    // belongs to the value.
    if (c == ';' || c == '#') {
      p = finLigne(p);
    } else if (c == '[') {
      // Cleared before the ']' is looked for, so even an unclosed header ends the section before
      // it.
      dansSection = false;
      std::size_t fermant = jeton(p + 1, ']');
      if (fermant == std::string_view::npos) {
        // Two characters on is at most the first character of the next line, so no line start is
        // missed. The rest of this line is then scanned as text outside the section.
        p += 2;
        continue;
      }
      std::string_view nom = d.substr(p + 1, fermant - p - 1);
      // A section name shorter than two characters is not matched.
      if (nom.size() >= 2 && egauxSansCasse(nom, section)) dansSection = true;
      // Scanning resumes right after the ']', so in "[commun] cle=1" the key on the header's own
      // line is found.
      p = fermant + 1;
    } else if (static_cast<signed char>(c) > 0x20) {
      if (!dansSection) {
        p = finLigne(p);
        continue;
      }
      std::size_t egal = jeton(p, '=');
      if (egal == std::string_view::npos) {
        p += 2;
        continue;
      }
      std::string_view nom = d.substr(p, egal - p);
      // After a one-character name the text behind the '=' is scanned as a new key: "x=ab=3" gives
      // "ab" the value 3.
      if (nom.size() < 2) {
        p = egal + 1;
        continue;
      }
      // Nothing is trimmed: "cle =5" does not match "cle", and blanks after the '=' stay in the
      // value. An empty value returns an empty view, which differs from nullopt.
      if (egauxSansCasse(nom, cle)) {
        std::size_t debut = egal + 1;
        return d.substr(debut, finLigne(debut) - debut);
      }
      p = finLigne(p);
    } else {
      ++p;
    }
  }
  return std::nullopt;
}

std::optional<std::string> cheminIni(const char* fichier) {
  if (!fichier || !*fichier) return std::nullopt;
  // A '/' anywhere keeps the name as given, so a relative path such as "./a.ini" depends on the
  // current directory.
  std::string chemin = std::strchr(fichier, '/') ? std::string(fichier) : std::string(KORVA_ETC_DIR) + '/' + fichier;
  if (chemin.size() > kMaxChemin) return std::nullopt;
  return chemin;
}

void GetIniString(const char* section, const char* cle, const char* defaut, char* buffer, uint32_t taille,
                  const char* fichier) {
  if (!buffer || taille == 0) return;
  // The default is written first, so each later return leaves a terminated string. A key present
  // with an empty value replaces it by "".
  std::snprintf(buffer, taille, "%s", defaut ? defaut : "");
  if (!section || !cle || std::strlen(section) > kMaxSection || std::strlen(cle) > kMaxCle) return;
  auto chemin = cheminIni(fichier);
  if (!chemin) return;
  auto contenu = contenuFichier(*chemin);
  if (!contenu) return;
  auto valeur = chercherValeur(*contenu, section, cle);
  if (!valeur) return;
  // One byte is kept for the NUL: a 10-character value in a buffer of 4 gives its first 3
  // characters.
  std::size_t lg = std::min<std::size_t>(valeur->size(), taille - 1);
  std::memcpy(buffer, valeur->data(), lg);
  buffer[lg] = '\0';
}

// The default covers a key that cannot be found; a key whose value does not start with a number,
// such as "abc", gives 0.
int32_t GetIniInt(const char* section, const char* cle, int32_t defaut, const char* fichier) {
  if (!section || !cle || std::strlen(section) > kMaxSection || std::strlen(cle) > kMaxCle) return defaut;
  auto chemin = cheminIni(fichier);
  if (!chemin) return defaut;
  auto contenu = contenuFichier(*chemin);
  if (!contenu) return defaut;
  auto valeur = chercherValeur(*contenu, section, cle);
  if (!valeur) return defaut;
  // Decimal conversion as strtol does it, locale-independent and saturated
  // to 32 bits.
  std::string_view v = *valeur;
  std::size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || (v[i] >= '\t' && v[i] <= '\r'))) ++i;
  bool negatif = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negatif = v[i++] == '-';
  int64_t n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = n * 10 + (v[i] - '0');
    // The cap is 2147483648, one above INT32_MAX, so that -2147483648 stays reachable; it also
    // keeps the next multiplication far from overflowing 64 bits. "99999999999" gives 2147483647,
    // and with a '-' it gives -2147483648.
    if (n > int64_t{INT32_MAX} + 1) n = int64_t{INT32_MAX} + 1;
  }
  if (negatif) n = -n;
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

// Rewrites the file with the key set, atomically.
bool WriteIniString(const char* section, const char* cle, const char* valeur, const char* fichier) {
  if (!section || !cle || !valeur) return false;
  std::string_view s(section), k(cle), v(valeur);
  // Names and values must not carry line breaks or the separators that
  // would let them forge other sections or keys.
  if (s.empty() || k.empty() || s.size() > kMaxSection || k.size() > kMaxCle) return false;
  if (s.find_first_of("\r\n=]") != std::string_view::npos || k.find_first_of("\r\n=]") != std::string_view::npos ||
      v.find_first_of("\r\n") != std::string_view::npos)
    return false;
  auto chemin = cheminIni(fichier);
  if (!chemin) return false;
  // The file is read, changed and renamed by one process at a time (its
  // lock file, beside it); where the file system offers no locks the write
  // goes on unserialised.
  korva::FileLock verrou;
  // Taken before the file is read: two writers reading the same old text would otherwise lose one
  // of the two changes. The lock object stays in scope until the function returns, after the new
  // file is written.
  const std::string cheminVerrou = korva::lock_file_path(*chemin);
  const korva::LockResult pris = verrou.take(cheminVerrou, kAttenteVerrou);
  if (pris != korva::LockResult::held && pris != korva::LockResult::no_locks) {
    MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_ERREUR, "fichier de verrou %s %s", cheminVerrou.c_str(),
                   pris == korva::LockResult::busy ? "tenu par un autre processus"
                                                   : korva::lock_file_reason(verrou.file_status()));
    return false;
  }

  const std::string ligneSection = "[" + std::string(s) + "]";
  const std::string ligneCle = std::string(k) + "=" + std::string(v);
  std::string sortie;
  mode_t mode = 0644;
  struct stat st;
  if (::stat(chemin->c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    auto contenu = contenuFichier(*chemin);
    // An existing file that cannot be read whole makes the write fail; going on would replace its
    // content with the new key alone.
    if (!contenu) return false;
    std::vector<std::string_view> lignes;
    std::string_view reste = *contenu;
    while (!reste.empty()) {
      // Lines are split at LF only and keep their CR, so those not changed are written back with
      // their own line ends. A last line without LF gains one.
      std::size_t lf = reste.find('\n');
      if (lf == std::string_view::npos) {
        lignes.push_back(reste);
        break;
      }
      lignes.push_back(reste.substr(0, lf));
      reste.remove_prefix(lf + 1);
    }
    auto sansCR = [](std::string_view l) {
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      return l;
    };
    auto ajouter = [&](std::string_view l) {
      sortie.append(l);
      sortie.push_back('\n');
    };
    std::size_t i = 0;
    while (i < lignes.size() && sansCR(lignes[i]) != ligneSection) ajouter(lignes[i++]);
    // No such section: it is added at the end after a blank line, with LF line ends.
    if (i == lignes.size()) {
      ajouter("");
      ajouter(ligneSection);
      ajouter(ligneCle);
    } else {
      // The new key line takes the line end of its section line.
      const std::string fin = lignes[i].size() != sansCR(lignes[i]).size() ? "\r" : "";
      ajouter(lignes[i++]);
      bool ecrite = false;
      for (; i < lignes.size(); ++i) {
        std::string_view l = sansCR(lignes[i]);
        std::size_t premier = l.find_first_not_of(" \t");
        bool autreSection = premier != std::string_view::npos && l[premier] == '[';
        // The section's block ends at the first empty line or next header, and the key goes in
        // before it. Setting yy=2 in "[aa]", "xx=1", "", "[bb]" gives "[aa]", "xx=1", "yy=2", "",
        // "[bb]". The line at i is not consumed here; the last loop copies it.
        if (l.empty() || autreSection) {
          ajouter(ligneCle + fin);
          ecrite = true;
          break;
        }
        std::size_t egal = lignes[i].find('=');
        // The name must match exactly from the start of the line up to the '='. The old line is
        // skipped by the ++i, so the new one takes its place.
        if (egal != std::string_view::npos && lignes[i].substr(0, egal) == k) {
          ajouter(ligneCle + fin);
          ++i;
          ecrite = true;
          break;
        }
        ajouter(lignes[i]);
      }
      // Reached without a write when the section runs to the end of the file.
      if (!ecrite) ajouter(ligneCle + fin);
      for (; i < lignes.size(); ++i) ajouter(lignes[i]);
    }
  } else if (errno == ENOENT) {
    sortie = ligneSection + "\n" + ligneCle + "\n";
  } else {
    // Any other stat error, such as a directory that may not be searched, is a failure and not
    // taken for a missing file.
    return false;
  }

  // The old file's mode is kept; a new file gets 0644.
  return korva::write_file_atomic(*chemin, sortie, static_cast<int>(mode)) == korva::AtomicResult::ok;
}

}  // namespace commod

using namespace commod;

// Returns the length placed in the buffer, at most ulTaille - 1. A missing key, an empty value and
// a failure all give 0, which the start-up treats as a missing setting.
uint32_t MC_ulLireChaineIni(const char* pcSection, const char* pcCle, char* pcBuffer, uint32_t ulTaille,
                            const char* pcFichier) {
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_DEBUT, "MC_ulLireChaineIni : [%s] %s",
                 pcSection ? pcSection : "(null)", pcCle ? pcCle : "(null)");
  uint32_t lg = 0;
  if (pcBuffer && ulTaille) pcBuffer[0] = '\0';
  if (pcSection && pcCle && pcBuffer && ulTaille) {
    try {
      GetIniString(pcSection, pcCle, "", pcBuffer, ulTaille, pcFichier);
    } catch (const std::bad_alloc&) {
      pcBuffer[0] = '\0';
    }
    lg = static_cast<uint32_t>(std::strlen(pcBuffer));
  }
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_FIN, "MC_ulLireChaineIni : longueur = %u", lg);
  return lg;
}

// -1 stands for a missing key or a failure, and cannot be told from a stored -1.
int32_t MC_lLireLongIni(const char* pcSection, const char* pcCle, const char* pcFichier) {
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_DEBUT, "MC_lLireLongIni : [%s] %s", pcSection ? pcSection : "(null)",
                 pcCle ? pcCle : "(null)");
  int32_t v = -1;
  try {
    v = GetIniInt(pcSection, pcCle, -1, pcFichier);
  } catch (const std::bad_alloc&) {
    v = -1;
  }
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_FIN, "MC_lLireLongIni : valeur = %ld", static_cast<long>(v));
  return v;
}

// Returns 1 when the file was rewritten, 0 for any refusal, lock timeout or lack of memory.
uint32_t MC_bEcrireChaineIni(const char* pcSection, const char* pcCle, const char* pcValeur, const char* pcFichier) {
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_DEBUT, "MC_bEcrireChaineIni : [%s] %s",
                 pcSection ? pcSection : "(null)", pcCle ? pcCle : "(null)");
  bool ok = false;
  try {
    ok = WriteIniString(pcSection, pcCle, pcValeur, pcFichier);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_FIN, "MC_bEcrireChaineIni : resultat = %d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

// The name holds no '/', so cheminIni builds the same path as cheminKorva() and the read falls
// under the strict ownership rule.
uint32_t MC_ulLireChaineKorva(const char* pcSection, const char* pcCle, char* pcBuffer, uint32_t ulTaille) {
  return MC_ulLireChaineIni(pcSection, pcCle, pcBuffer, ulTaille, kFichierKorva);
}

int32_t MC_lLireLongKorva(const char* pcSection, const char* pcCle) {
  return MC_lLireLongIni(pcSection, pcCle, kFichierKorva);
}

// The current content is read under the same strict rule before the rewrite: a refused "korva.ini"
// gives 0 and is left as it was.
uint32_t MC_bEcrireChaineKorva(const char* pcSection, const char* pcCle, const char* pcValeur) {
  return MC_bEcrireChaineIni(pcSection, pcCle, pcValeur, kFichierKorva);
}
