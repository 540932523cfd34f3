// Trace module of the rating family: one text file shared by the whole
// process, written in nested blocks with a depth limit. The file holds health
// data (acts, dates, amounts): it is opened once, for its owner alone, never
// through a symbolic link, and written through that descriptor.
#include <unistd.h>

#include <korva/safe_open.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "internal.h"

namespace {

constexpr const char* kVersion = "0102";
constexpr size_t kNomMax = 80;
constexpr size_t kBuffer = 256;
// Two blanks per level in a 256-character prefix or suffix: deeper nesting is
// written at this indentation.
constexpr unsigned kIndentMax = 120;

struct State {
  char nom[kNomMax + 1] = {};
  int fd = -1;         // the open trace file
  uint8_t limite = 0;  // 0: no trace file
  uint8_t profondeur = 0;
} g;

bool mode_valide(const char* m) {
  return !std::strcmp(m, "w") || !std::strcmp(m, "a") || !std::strcmp(m, "wb") || !std::strcmp(m, "ab");
}

// Opens the trace file: created 0600 without following a link; an existing
// file is used only when it is a regular file of the running user, and is
// then made private. It is emptied for "w" only once those checks passed, so
// a refused file stays as it was. Every line goes to the file's end, in mode
// "w" too: another program tracing into the same file, which empties it in
// its turn, leaves no hole before this one's next line. -1 on failure.
int ouvrir(const char* nom, const char* mode) {
  korva::UniqueFd fd;
  const auto m = mode[0] == 'w' ? korva::WriteMode::emptied_append : korva::WriteMode::append;
  if (korva::open_write(nom, m, fd) != korva::FileStatus::ok) return -1;
  return fd.release();
}

uint16_t ecrire(int fd, const std::string& texte) {
  const char* p = texte.data();
  size_t reste = texte.size();
  while (reste > 0) {
    const ssize_t n = ::write(fd, p, reste);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return TRQSI_CR_TRACE_FICHIER;
    p += n;
    reste -= static_cast<size_t>(n);
  }
  return 0;
}

void fermer() {
  if (g.fd >= 0) ::close(g.fd);
  g.fd = -1;
}

uint16_t ecrire_ligne(const std::string& texte) { return g.fd < 0 ? TRQSI_CR_TRACE_FICHIER : ecrire(g.fd, texte); }

void blancs(std::string& s, unsigned niveaux) { s.append(2 * std::min(niveaux, kIndentMax), ' '); }

// Prefix/suffix of a line of kind `k`; 1 write, 0 filtered out, 2 unmatched close.
int indenter(uint8_t k, std::string& prefixe, std::string& suffixe) {
  prefixe.clear();
  suffixe.clear();
  blancs(prefixe, g.profondeur);
  if (k & 1) {
    prefixe += "{ ";
    if (g.profondeur < 255) ++g.profondeur;
  }
  int r = (g.profondeur <= g.limite || k == 4) ? 1 : 0;
  if (k & 2) {
    if (g.profondeur == 0) return 2;
    suffixe += "\n";
    --g.profondeur;
    blancs(suffixe, g.profondeur);
    suffixe += "}";
  }
  suffixe += "\n";
  return r;
}

std::string formater(const char* fmt, va_list ap) {
  va_list copie;
  va_copy(copie, ap);
  char pile[512];
  int n = std::vsnprintf(pile, sizeof pile, fmt, ap);
  std::string s;
  if (n < 0) {
    va_end(copie);
    return s;
  }
  if (static_cast<size_t>(n) < sizeof pile) {
    s.assign(pile, static_cast<size_t>(n));
  } else {
    s.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(s.data(), s.size(), fmt, copie);
    s.resize(static_cast<size_t>(n));
  }
  va_end(copie);
  return s;
}

uint16_t ecrire_bloc(uint8_t k, const std::string& corps) {
  std::string prefixe, suffixe;
  int r = indenter(k, prefixe, suffixe);
  if (r == 0) return 0;
  if (r == 2) {
    uint16_t cr = ecrire_ligne("NIVEAU NEGATIF !\n");
    return cr ? cr : 1;
  }
  return ecrire_ligne(prefixe + corps + suffixe);
}

}  // namespace

static uint16_t usTRQSItrc_ConfigTrace_sans_exception(const char* pcNomFichier, const char* pcMode,
                                                      uint8_t ucProfondeur) {
  if (pcNomFichier) {
    size_t n = std::strlen(pcNomFichier);
    if (n == 0 || n > kNomMax || !pcMode) return TRQSI_CR_ARGUMENT;
  }
  if (pcMode && !mode_valide(pcMode)) return TRQSI_CR_ARGUMENT;
  const char* mode = (pcMode && pcMode[0] == 'w') ? "w" : "a";
  static const std::string debut = std::string("### DEBUT TRACES ### version ") + kVersion + "\n";
  static const char* fin = "### FIN TRACES ###\n";
  // Opens the named file and writes its opening line; the descriptor is kept.
  auto demarrer = [&](const char* nom) -> uint16_t {
    const int fd = ouvrir(nom, mode);
    if (fd < 0) return TRQSI_CR_TRACE_FICHIER;
    if (uint16_t cr = ecrire(fd, debut)) {
      ::close(fd);
      return cr;
    }
    g.fd = fd;
    std::snprintf(g.nom, sizeof g.nom, "%s", nom);
    return 0;
  };
  if (ucProfondeur > 0 && g.limite == 0) {
    if (!pcNomFichier) return TRQSI_CR_ARGUMENT;
    fermer();
    if (uint16_t cr = demarrer(pcNomFichier)) return cr;
    g.limite = ucProfondeur;
    g.profondeur = 0;
    return 0;
  }
  if (ucProfondeur == 0) {
    if (g.limite == 0) return 0;
    g.limite = 0;
    const uint16_t cr = ecrire_ligne(fin);
    fermer();
    return cr;
  }
  if (pcNomFichier && std::strcmp(pcNomFichier, g.nom) != 0) {
    const uint16_t cr = ecrire_ligne(fin);
    fermer();
    if (cr) {
      g.limite = 0;
      return cr;
    }
    if (uint16_t cr2 = demarrer(pcNomFichier)) {
      g.limite = 0;  // the old file is closed, the new one could not be opened
      return cr2;
    }
  }
  g.limite = ucProfondeur;
  return 0;
}

uint16_t usTRQSItrc_TracerEnTeteFonction(const char* pcFormat, ...) {
  if (g.limite == 0 || !pcFormat) return 0;
  // The ctime form ("Wed Jun 30 21:49:08 1993\n"), formed in this call's own
  // buffers: a host thread using ctime or localtime meanwhile neither
  // changes this stamp nor sees its own result changed.
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  char date[64] = "\n";
  if (localtime_r(&t, &local) == nullptr || asctime_r(&local, date) == nullptr) std::snprintf(date, sizeof date, "\n");
  va_list ap;
  va_start(ap, pcFormat);
  try {
    std::string texte = "\n" + std::string(date) + formater(pcFormat, ap) + "\n";
    va_end(ap);
    return ecrire_ligne(texte);
  } catch (...) {
    va_end(ap);
    return TRQSI_CR_TRACE_FICHIER;
  }
}

uint16_t usTRQSItrc_Tracer(uint8_t ucType, const char* pcFormat, ...) {
  if (g.limite == 0 || !pcFormat) return 0;
  va_list ap;
  va_start(ap, pcFormat);
  try {
    std::string corps = formater(pcFormat, ap);
    va_end(ap);
    return ecrire_bloc(ucType, corps);
  } catch (...) {
    va_end(ap);
    return TRQSI_CR_TRACE_FICHIER;
  }
}

static uint16_t usTRQSItrc_TracerBinaire_sans_exception(uint8_t ucType, const char* pcTitre, const void* pcOctets,
                                                        uint16_t usNombre) {
  if (g.limite == 0 || !pcTitre) return 0;
  if (!pcOctets || ucType == 4) return 1;
  const auto* p = static_cast<const unsigned char*>(pcOctets);
  std::string corps = pcTitre;
  char buf[32];
  std::snprintf(buf, sizeof buf, " : %u octets", unsigned{usNombre});
  corps += buf;
  // The dump lines are indented from the depth the line is written at.
  unsigned niveau = g.profondeur;
  for (unsigned i = 0; i < usNombre; ++i) {
    if (i % 16 == 0) {
      corps += "\n";
      blancs(corps, niveau);
      corps += "    ";
      std::snprintf(buf, sizeof buf, "0x%04X", i);
      corps += buf;
    }
    std::snprintf(buf, sizeof buf, " %02X", p[i]);
    corps += buf;
  }
  return ecrire_bloc(ucType, corps);
}

static uint16_t usIndenter_sans_exception(uint8_t ucType, char* pcPrefixe, char* pcSuffixe) {
  if (!pcPrefixe || !pcSuffixe) return TRQSI_CR_ARGUMENT;
  std::string prefixe, suffixe;
  int r = indenter(ucType, prefixe, suffixe);
  std::snprintf(pcPrefixe, kBuffer, "%s", prefixe.c_str());
  std::snprintf(pcSuffixe, kBuffer, "%s", suffixe.c_str());
  return static_cast<uint16_t>(r);
}

uint16_t usTRQSItrc_ConfigTrace(const char* pcNomFichier, const char* pcMode, uint8_t ucProfondeur) {
  try {
    return usTRQSItrc_ConfigTrace_sans_exception(pcNomFichier, pcMode, ucProfondeur);
  } catch (...) {  // no memory for a work buffer
    return TRQSI_CR_TRACE_FICHIER;
  }
}

uint16_t usTRQSItrc_TracerBinaire(uint8_t ucType, const char* pcTitre, const void* pcOctets, uint16_t usNombre) {
  try {
    return usTRQSItrc_TracerBinaire_sans_exception(ucType, pcTitre, pcOctets, usNombre);
  } catch (...) {  // no memory for a work buffer
    return TRQSI_CR_TRACE_FICHIER;
  }
}

uint16_t usIndenter(uint8_t ucType, char* pcPrefixe, char* pcSuffixe) {
  try {
    return usIndenter_sans_exception(ucType, pcPrefixe, pcSuffixe);
  } catch (...) {  // no memory for a work buffer
    return TRQSI_CR_ARGUMENT;
  }
}
