/*
 * Wraps loader, stdio, directory, clock and sleep calls in small functions, most of which report
 * through a status code. Streams are opened and whole small files read through korva, whose
 * statuses are folded into this library's own; an open stream is then used through plain stdio.
 * The directory search keeps its state in one process-wide object: the first call collects the
 * matching names, later calls hand them out one by one, and closing or starting again drops them.
 * Time and pause functions consult replaceable hooks before the system.
 */
#include "sysutil.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <korva/safe_open.h>

#include "memoire.h"

namespace nkl {
namespace {

constexpr uint16_t kErreurFichier = 0xF610;

// The names are gathered in one pass, so the directory is not held open between calls; courant is
// the index of the name last handed out.
struct Recherche {
  bool ouverte = false;
  std::vector<std::string> noms;
  size_t courant = 0;
};

Recherche& recherche() {
  static Recherche r;
  return r;
}

// The output is written only once the copy exists; on failure the caller's pointer keeps its
// value.
[[nodiscard]] uint16_t donner_nom(const std::string& s, char** nom) {
  char* p = dupliquer(s.c_str());
  if (!p) return 1;
  *nom = p;
  return 0;
}

}  // namespace

// Built on first use and returned by reference, so assigning a member replaces the hook for the
// whole process.
HorlogeSysteme& horloge() {
  static HorlogeSysteme h;
  return h;
}

// The C library's own dlopen: under AddressSanitizer the interceptor would
// become the caller and the loader would not search this library's RUNPATH.
void* ChargeLibrairie(const char* nom) {
  if (!nom) return nullptr;
  using DlopenFn = void* (*)(const char*, int);
  // Resolved once, at the first load. RTLD_NOLOAD only takes a reference on a libc already in the
  // process, so dlclose drops that reference and the address found stays valid.
  static DlopenFn ouvrir = [] {
    DlopenFn f = &dlopen;
    if (void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD)) {
      if (auto g = reinterpret_cast<DlopenFn>(dlsym(libc, "dlopen"))) f = g;
      dlclose(libc);
    }
    return f;
  }();
  return ouvrir(nom, RTLD_LAZY | RTLD_GLOBAL);
}

// The handle is tested because dlsym takes a null one as RTLD_DEFAULT and would search the global
// symbols instead of failing.
void* AdresseProcedure(void* handle, const char* nom) { return handle && nom ? dlsym(handle, nom) : nullptr; }

int DechargeLibrairie(void* handle) { return handle ? dlclose(handle) : -1; }

[[nodiscard]] uint16_t usOuvrirFichier(const char* chemin, const char* mode, FILE** flux) {
  if (!chemin || !mode || !flux) return kErreurFichier;
  *flux = nullptr;
  // Reading: a regular file only, never waited on nor reached through a
  // link. Writing or appending: created 0600, or an existing regular file
  // of the running user's only. A mode that both reads and writes is not
  // one this library uses.
  korva::FilePtr f;
  // Stays unreadable when the mode starts with another letter, which is then refused. Only the
  // first letter is compared, so "rb" opens like "r".
  korva::FileStatus s = korva::FileStatus::unreadable;
  if (std::strchr(mode, '+') != nullptr) return kErreurFichier;
  if (mode[0] == 'r')
    s = korva::open_read_stream(chemin, korva::ReadRules{}, f);
  else if (mode[0] == 'w')
    s = korva::open_write_stream(chemin, korva::WriteMode::truncate, f);
  else if (mode[0] == 'a')
    s = korva::open_write_stream(chemin, korva::WriteMode::append, f);
  // Past this test the stream passes to the caller, who closes it with usFermerFichier.
  if (s != korva::FileStatus::ok) return kErreurFichier;
  *flux = f.release();
  return 0;
}

// fclose flushes buffered data, so a write failure may first show here. The stream is gone even
// then and must not be closed again.
[[nodiscard]] uint16_t usFermerFichier(FILE* flux) { return flux && std::fclose(flux) == 0 ? 0 : kErreurFichier; }

[[nodiscard]] uint16_t usSupprimerFichier(const char* chemin) { return chemin && std::remove(chemin) == 0 ? 0 : 1; }

[[nodiscard]] uint16_t usPositionnerFichier(FILE* flux, int32_t offset, int origine) {
  return flux && std::fseek(flux, offset, origine) == 0 ? 0 : kErreurFichier;
}

LecturePetitFichier lire_petit_fichier(const std::string& chemin, size_t max, std::string& contenu) {
  // Not waited on (a FIFO), no link followed, a regular file of at most max
  // bytes; never more than its size and one byte are read.
  switch (korva::read_file(chemin, korva::ReadRules{.max_size = max}, contenu)) {
    case korva::FileStatus::ok:
      return LecturePetitFichier::ok;
    case korva::FileStatus::absent:
      return LecturePetitFichier::absent;
    case korva::FileStatus::not_regular:
    case korva::FileStatus::too_large:
    case korva::FileStatus::unprotected:
    case korva::FileStatus::foreign:
      return LecturePetitFichier::refuse;
    case korva::FileStatus::unreadable:
      // Leaves the switch for the error result.
      break;
  }
  return LecturePetitFichier::erreur;
}

[[nodiscard]] uint16_t usLireCaractereFichier(FILE* flux, char* c) {
  if (!flux || !c) return kErreurFichier;
  // Kept as an int so that a 0xFF byte (255) is not mistaken for EOF.
  const int v = std::fgetc(flux);
  if (v == EOF) return kErreurFichier;
  *c = static_cast<char>(v);
  return 0;
}

[[nodiscard]] uint16_t usLireBufferFichier(FILE* flux, void* buffer, uint16_t* lg) {
  if (!flux || !buffer || !lg) return kErreurFichier;
  // lg holds the capacity on entry and the bytes read on return. A short read at the end of the
  // file is a success: 10 asked with 4 left gives 0 and lg = 4.
  const size_t n = std::fread(buffer, 1, *lg, flux);
  *lg = static_cast<uint16_t>(n);
  return std::ferror(flux) ? kErreurFichier : 0;
}

[[nodiscard]] uint16_t usLongueurFichier(FILE* flux, uint32_t* lg) {
  if (!flux || !lg) return kErreurFichier;
  const long pos = std::ftell(flux);
  if (pos < 0 || std::fseek(flux, 0, SEEK_END) != 0) return kErreurFichier;
  const long fin = std::ftell(flux);
  // The position is restored before the length is judged, so a file too long for 32 bits still
  // leaves the stream where it was.
  if (std::fseek(flux, pos, SEEK_SET) != 0 || fin < 0 || fin > 0xFFFFFFFFL) return kErreurFichier;
  *lg = static_cast<uint32_t>(fin);
  return 0;
}

// With "*ab" against "aab", the star first takes nothing, 'b' fails on the second 'a', and the
// retry from there matches.
bool pat_match(const char* motif, const char* nom) {
  // Iterative form of the '*' rule: try the rest of the pattern here first,
  // then let the star swallow one more character.
  const char* etoile = nullptr;
  const char* reprise = nullptr;
  while (*nom) {
    if (*motif == '*') {
      // Only the latest star is remembered: whatever an earlier one could swallow, this one can
      // too.
      etoile = motif++;
      reprise = nom;
    } else if (*motif == '?' || (*motif && *motif == *nom)) {
      ++motif;
      ++nom;
    } else if (etoile) {
      motif = etoile + 1;
      nom = ++reprise;
    } else {
      return false;
    }
  }
  while (*motif == '*') ++motif;
  return *motif == '\0';
}

[[nodiscard]] uint16_t usRechercherPremierFichier(const char* repertoire, const char* motif, char** nom) {
  // Done before the checks, so even a refused call ends the previous search.
  static_cast<void>(usRechercherFichierFermer());
  if (!repertoire || !motif || !nom) return 1;
  std::string chemin = repertoire;
  if (!chemin.empty() && chemin.back() != '/') chemin += '/';
  chemin += motif;
  // A directory is searched whole; otherwise the last component is the pattern.
  std::string dir = chemin, pat(1, '*');
  // "/tmp" with "a*.txt" is no directory, so "/tmp/" is searched for "a*.txt"; with an empty
  // pattern "/tmp/" itself is listed whole, "." and ".." included.
  struct stat st {};
  if (::stat(chemin.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const auto slash = chemin.rfind('/');
    if (slash == std::string::npos) return 1;
    pat = chemin.substr(slash + 1);
    dir.resize(slash + 1);
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 1;
  Recherche& r = recherche();
  try {
    while (const dirent* e = ::readdir(d))
      if (pat_match(pat.c_str(), e->d_name)) r.noms.emplace_back(e->d_name);
  } catch (...) {
    // Running out of memory gives no partial list: the directory is still closed and the call
    // returns 1.
    r.noms.clear();
  }
  ::closedir(d);
  r.ouverte = true;
  r.courant = 0;
  if (r.noms.empty()) return 1;
  return donner_nom(r.noms[0], nom);
}

[[nodiscard]] uint16_t usRechercherFichierSuivant(char** nom) {
  Recherche& r = recherche();
  // Adding 1 to the index, rather than subtracting from the size, keeps the test right for an
  // empty list.
  if (!nom || !r.ouverte || r.courant + 1 >= r.noms.size()) return 1;
  ++r.courant;
  return donner_nom(r.noms[r.courant], nom);
}

[[nodiscard]] uint16_t usRechercherFichierFermer() {
  Recherche& r = recherche();
  r.ouverte = false;
  r.noms.clear();
  r.courant = 0;
  return 0;
}

[[nodiscard]] uint16_t usDonneTempsCourant(char* buffer, size_t taille) {
  uint64_t ms = 0;
  if (horloge().millisecondes_epoque) {
    ms = horloge().millisecondes_epoque();
  } else {
    ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  }
  char tmp[32];
  auto [p, ec] = std::to_chars(tmp, tmp + sizeof tmp, ms / 1000);
  (void)ec;
  // Milliseconds are padded to three digits after the seconds: 5007 gives "5" then "007", and 42
  // gives "0042".
  const unsigned milli = static_cast<unsigned>(ms % 1000);
  *p++ = static_cast<char>('0' + milli / 100);
  *p++ = static_cast<char>('0' + milli / 10 % 10);
  *p++ = static_cast<char>('0' + milli % 10);
  const size_t n = static_cast<size_t>(p - tmp);
  // Room for the terminator is required: 13 digits need 14 bytes. Nothing is written otherwise.
  if (!buffer || taille <= n) return kErreurFichier;
  std::memcpy(buffer, tmp, n);
  buffer[n] = '\0';
  return 0;
}

// taille is the capacity on entry and the text length, without terminator, on return. 0 also means
// that the text did not fit, and the buffer is then not to be read.
uint32_t donne_date_heure(char* buffer, uint32_t* taille, const char* format) {
  if (!buffer || !taille || !format || *taille == 0) {
    if (taille) *taille = 0;
    return 0;
  }
  std::time_t t = horloge().millisecondes_epoque ? static_cast<std::time_t>(horloge().millisecondes_epoque() / 1000)
                                                 : std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  *taille = static_cast<uint32_t>(std::strftime(buffer, *taille, format, &tm));
  return *taille;
}

void attendre(uint16_t secondes) {
  if (horloge().dormir) {
    horloge().dormir(secondes);
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(secondes));
}

[[nodiscard]] uint16_t entier_a_chaine(int32_t valeur, char* buffer) {
  // The buffer needs 12 bytes: -2147483648 takes 11 characters plus the terminator, so the
  // conversion itself cannot run short.
  auto [p, ec] = std::to_chars(buffer, buffer + 11, valeur);
  (void)ec;
  *p = '\0';
  return 0;
}

[[nodiscard]] uint16_t long_a_chaine(int32_t valeur, char* buffer) { return entier_a_chaine(valeur, buffer); }

unsigned char min_uc(unsigned char a, unsigned char b) { return a < b ? a : b; }

void Remplir(void* buffer, unsigned char octet, uint32_t lg) {
  if (buffer) std::memset(buffer, octet, lg);
}

}  // namespace nkl
