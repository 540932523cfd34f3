// Text, date and number utilities, the counting allocator and two file
// services of the common module.
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "commod.h"
#include "trace.h"

// Checks and reshapes text fields, dates and numbers for the rest of the module, reporting most
// results as 1 or 0 and through the trace. Private helpers work on sized views or digit runs; the
// public functions add null checks, tracing and output handling around them. Functions that return
// a new text allocate it with MC_Allouer and leave it to the caller to release. That allocator
// updates the two counters here, which are plain globals without locking.
uint32_t ulMemAllouee = 0;
uint32_t ulMaxAlloue = 0;

namespace {

constexpr uint16_t kSousModuleMemoire = 5;
constexpr uint16_t kSousModule = 6;

int32_t booleen(bool b) { return b ? 1 : 0; }

// Takes an unsigned char because the ctype functions are undefined for negative values, which a
// plain char above 127 can have.
bool estChiffre(unsigned char c) { return std::isdigit(c) != 0; }
bool estMajuscule(unsigned char c) { return std::isupper(c) != 0; }

// The character checks look at every byte of the text, so that a NUL inside a
// field's bytes fails the check instead of hiding what follows it.
bool tousChiffres(std::string_view s) {
  // An empty text passes, here and in the two checks that follow, since no character fails.
  for (unsigned char c : s)
    if (!estChiffre(c)) return false;
  return true;
}
bool tousAlphaNumeriques(std::string_view s) {
  for (unsigned char c : s)
    if (!(estChiffre(c) || estMajuscule(c) || c == ' ')) return false;
  return true;
}
bool tousAlphabetiques(std::string_view s) {
  for (unsigned char c : s)
    if (!(estMajuscule(c) || c == ' ')) return false;
  return true;
}

// Only spaces at the end are dropped: "AB  " gives 2, and a text made only of spaces gives 0.
size_t sansBlancsFinaux(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

// Traced form of a class check: entry, result and exit.
int32_t verifierClasse(const char* nom, const char* texte, bool (*test)(std::string_view)) {
  // The DEBUT line deepens the trace nesting and the FIN line brings it back, so no return may
  // come between them.
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_DEBUT, "%s", nom);
  // The null test must come first, because turning texte into a string_view reads it up to its
  // terminator.
  const bool ok = texte != nullptr && test(texte);
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_DETAIL, ok ? "chaine valide" : "chaine invalide");
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_FIN, "%s : resultat = %d", nom, ok ? 1 : 0);
  return booleen(ok);
}

// Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
bool estBissextile(unsigned annee) { return annee % 400 == 0 || (annee % 4 == 0 && annee % 100 != 0); }

// Year 0 is accepted. February stands at 29 in the table and is lowered to 28 outside leap years,
// so 29 February passes for 2024 and fails for 2023.
bool dateValide(unsigned annee, unsigned mois, unsigned jour) {
  if (annee > 9999 || mois < 1 || mois > 12 || jour < 1) return false;
  static constexpr unsigned kJours[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned max = kJours[mois - 1];
  if (mois == 2 && !estBissextile(annee)) max = 28;
  return jour <= max;
}

// The characters must already be known to be digits. Callers here pass at most 4, far from
// overflowing.
unsigned nombre(const char* s, size_t n) {
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(s[i] - '0');
  return v;
}

// Date text of 6, 8 or 12 characters: all digits and a valid date (and time).
bool dateTexte(const char* texte, size_t n) {
  if (texte == nullptr) return false;
  // Stops at the first character that is not a digit, the terminator included, so a text shorter
  // than n is refused without reading past its end. Characters after the first n are not looked
  // at.
  for (size_t i = 0; i < n; ++i)
    if (!estChiffre(static_cast<unsigned char>(texte[i]))) return false;
  // Six characters mean a two-digit year, used as it stands: "240315" is year 24, month 3, day 15.
  // "000229" is valid because year 0 counts as a leap year.
  const size_t la = (n == 6) ? 2 : 4;
  const unsigned annee = nombre(texte, la);
  const unsigned mois = nombre(texte + la, 2);
  const unsigned jour = nombre(texte + la + 2, 2);
  if (n == 12) {
    const unsigned heure = nombre(texte + 8, 2);
    const unsigned minute = nombre(texte + 10, 2);
    return dateValide(annee, mois, jour) && heure <= 23 && minute <= 59;
  }
  return dateValide(annee, mois, jour);
}

bool dateChaineValide(std::string_view texte) {
  const size_t n = texte.size();
  if (n == 6 || n == 8 || n == 12) return dateTexte(texte.data(), n);
  return true;  // other lengths are not examined
}

// Writes v in exactly `largeur` digits, zero-padded; false when it does not fit.
bool ecrireChiffres(char* out, unsigned v, unsigned largeur) {
  // Fills from the right, and whatever remains of v did not fit: 2024 in 2 digits writes "24",
  // leaves 20 and returns false. out may therefore be filled even on failure.
  for (unsigned i = largeur; i > 0; --i) {
    out[i - 1] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return v == 0;
}

// Only the low byte of the type carries the letter; the higher bits are ignored.
char typeDe(uint32_t type) { return static_cast<char>(type & 0xFF); }

// Check of `s` by dictionary type, giving its significant length.
bool controleParType(std::string_view s, char type, bool dateComplete, size_t* significatif) {
  *significatif = s.size();
  // Trailing spaces are left out of the significant length for A and L only. N and D keep the full
  // length, as no space passes their digit check.
  switch (type) {
    case 'A':
      if (!tousAlphaNumeriques(s)) return false;
      *significatif = sansBlancsFinaux(s);
      return true;
    case 'L':
      if (!tousAlphabetiques(s)) return false;
      *significatif = sansBlancsFinaux(s);
      return true;
    case 'N':
      return tousChiffres(s);
    case 'D':
      if (!tousChiffres(s)) return false;
      // With dateComplete false, digits are enough and the calendar is not consulted.
      if (!dateComplete) return true;
      return dateChaineValide(s);
    // An unlisted type is accepted unchanged rather than refused.
    default:
      return true;
  }
}

}  // namespace

// ---- Memory ----------------------------------------------------------------

void* MC_Allouer(uint32_t taille) {
  void* bloc = std::malloc(taille);
  ulMemAllouee += taille;
  if (ulMemAllouee > ulMaxAlloue) ulMaxAlloue = ulMemAllouee;
  if (traceActive()) {
    MC_TraceEcrire(MC_MODULE, kSousModuleMemoire, MC_TRACE_DETAIL, "Allocation de %u (%u) a l'adresse %p", taille,
                   taille, bloc);
    if (bloc == nullptr)
      MC_TraceEcrire(MC_MODULE, kSousModuleMemoire, MC_TRACE_ERREUR, "MC_Allouer memoire insuffisante");
    MC_TraceEcrire(MC_MODULE, kSousModuleMemoire, MC_TRACE_DETAIL, "Taille Memoire cumulee = %lu",
                   static_cast<unsigned long>(ulMemAllouee));
  }
  // A failed malloc is traced but still returned as null, so callers have to test it.
  return bloc;
}

// Null is accepted and ignored. The size in the trace line is 0 because a block does not carry its
// size.
void MC_Liberer(void* bloc) {
  if (bloc == nullptr) return;
  if (traceActive()) {
    MC_TraceEcrire(MC_MODULE, kSousModuleMemoire, MC_TRACE_DETAIL, "Liberation de %u octets a l'adresse %p", 0u, bloc);
    MC_TraceEcrire(MC_MODULE, kSousModuleMemoire, MC_TRACE_DETAIL, "Taille Memoire cumulee = \t%lu",
                   static_cast<unsigned long>(ulMemAllouee));
  }
  std::free(bloc);
}

// ---- Character classes -----------------------------------------------------

int32_t MC_bEstNumerique(const char* texte) { return verifierClasse("MC_bEstNumerique", texte, tousChiffres); }

int32_t MC_bEstAlphaNumerique(const char* texte) {
  return verifierClasse("MC_bEstAlphaNumerique", texte, tousAlphaNumeriques);
}

int32_t MC_bEstAlphabetique(const char* texte) {
  return verifierClasse("MC_bEstAlphabetique", texte, tousAlphabetiques);
}

// A null text equals nothing, not even another null. Letter case is ignored.
int32_t MC_bCompareChaine(const char* texte1, const char* texte2) {
  if (texte1 == nullptr || texte2 == nullptr) return 0;
  return booleen(strcasecmp(texte1, texte2) == 0);
}

// ---- Dates -------------------------------------------------------------------

int32_t bOUTILSEstDateValide(uint16_t annee, uint8_t mois, uint8_t jour, uint8_t heure, uint8_t minute) {
  const bool ok = dateValide(annee, mois, jour) && heure <= 23 && minute <= 59;
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_DETAIL, ok ? "Date valide" : "Date invalide");
  return booleen(ok);
}

int32_t MC_bEstDateNumeriqueValide(uint16_t annee, uint8_t mois, uint8_t jour) {
  const bool ok = dateValide(annee, mois, jour);
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_DETAIL, ok ? "Date valide" : "Date invalide");
  return booleen(ok);
}

// Unlike MC_bEstDateChaineValide, these three fix the expected length, so a shorter text fails.
int32_t bOUTILSEstDate6(const char* texte) { return booleen(dateTexte(texte, 6)); }
int32_t bOUTILSEstDate8(const char* texte) { return booleen(dateTexte(texte, 8)); }
int32_t bOUTILSEstDate12(const char* texte) { return booleen(dateTexte(texte, 12)); }

int32_t MC_bEstDateChaineValide(const char* texte) {
  if (texte == nullptr) return 0;
  // A result of 1 does not prove that the text holds a date: lengths other than 6, 8 and 12 pass
  // unexamined.
  const bool ok = dateChaineValide(texte);
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_DETAIL, ok ? "Date valide" : "Date invalide");
  return booleen(ok);
}

int32_t MC_bDateChaineANumerique(const char* texte, uint16_t* annee, uint8_t* mois, uint8_t* jour) {
  if (annee == nullptr || mois == nullptr || jour == nullptr) return 0;
  *annee = 0;
  if (texte == nullptr) return 0;
  const size_t n = std::strlen(texte);
  // The length has to be tested here as well, because dateChaineValide accepts other lengths and
  // the fixed offsets below would then be wrong. On failure the year is 0 while month and day are
  // left untouched.
  if ((n != 6 && n != 8 && n != 12) || !dateChaineValide(texte)) return 0;
  // A 6-character text returns its two-digit year without a century. The time of a 12-character
  // text is checked but not returned.
  const size_t la = (n == 6) ? 2 : 4;
  *annee = static_cast<uint16_t>(nombre(texte, la));
  *mois = static_cast<uint8_t>(nombre(texte + la, 2));
  *jour = static_cast<uint8_t>(nombre(texte + la + 2, 2));
  return 1;
}

int32_t MC_bDateNumeriqueAChaine(uint16_t annee, uint8_t mois, uint8_t jour, uint8_t longueur, char* texte) {
  if (texte == nullptr || (longueur != 6 && longueur != 8 && longueur != 12)) return 0;
  // Traced only: an invalid date is still written.
  (void)MC_bEstDateNumeriqueValide(annee, mois, jour);
  // Built in a local area first, so that a refused date leaves the caller's text unchanged. For
  // example, year 2024 with length 6 is refused, since the year has only 2 digits there.
  char t[13];
  const unsigned la = (longueur == 6) ? 2 : 4;
  // A part wider than its digits would run past the caller's area: refused.
  if (!ecrireChiffres(t, annee, la) || !ecrireChiffres(t + la, mois, 2) || !ecrireChiffres(t + la + 2, jour, 2))
    return 0;
  // No time is passed in, so the 12-character form gets midnight.
  if (longueur == 12) std::memcpy(t + 8, "0000", 4);
  std::memcpy(texte, t, longueur);
  // The caller's area needs longueur + 1 bytes.
  texte[longueur] = '\0';
  return 1;
}

// ---- Numbers -----------------------------------------------------------------

int32_t MC_bLongAChaine(int32_t valeur, char* texte, uint32_t chiffres) {
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_DEBUT, "MC_usLongAChaine : valeur = %d, chiffres = %u",
                 static_cast<int>(valeur), chiffres);
  // The text, sign included, must fit in the digits: 10^digits is out of 32
  // bits from 10 digits on, and a negative value used to pass any bound.
  char t[16];
  // An int32_t takes at most 11 characters with its sign, so t is large enough and the error code
  // needs no test. to_chars adds no terminator.
  const auto r = std::to_chars(t, t + sizeof t, valeur);
  const size_t n = static_cast<size_t>(r.ptr - t);
  // The sign counts as a digit: -123 needs 4, so it is refused when chiffres is 3. The caller's
  // area must hold chiffres + 1 bytes.
  const bool ok = texte != nullptr && n <= chiffres;
  if (ok) {
    std::memcpy(texte, t, n);
    texte[n] = '\0';
  }
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_FIN, "MC_usLongAChaine : resultat = %d", ok ? 1 : 0);
  return booleen(ok);
}

// ---- Reductions by dictionary type ---------------------------------------------

int32_t MC_bReduireChaine(char* texte, uint32_t longueur, uint32_t type, uint32_t* longueurReduite) {
  if (texte == nullptr || longueurReduite == nullptr) return 0;
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_DEBUT, "MC_bReduireChaine : type = %c, longueur = %u", typeDe(type),
                 longueur);
  // Writes one byte past the given length, so the area must hold longueur + 1 bytes. An earlier
  // NUL in the text shortens n.
  texte[longueur] = '\0';
  size_t n = std::strlen(texte);
  bool ok = true;
  switch (typeDe(type)) {
    case 'A':
      ok = MC_bEstAlphaNumerique(texte) != 0;
      if (ok) n = sansBlancsFinaux({texte, n});
      break;
    case 'L':
      ok = MC_bEstAlphabetique(texte) != 0;
      if (ok) n = sansBlancsFinaux({texte, n});
      break;
    case 'N':
      ok = MC_bEstNumerique(texte) != 0;
      if (ok) {
        // Leading zeros go but one character stays: "00120" becomes "120" and "000" becomes "0".
        // The move overlaps itself, hence memmove.
        size_t zeros = 0;
        while (n - zeros > 1 && texte[zeros] == '0') ++zeros;
        std::memmove(texte, texte + zeros, n - zeros);
        n -= zeros;
      }
      break;
    case 'D':
      // Only digits are required; 31 February would pass here.
      ok = MC_bEstNumerique(texte) != 0;
      break;
    default:
      break;
  }
  // When the check fails, the text is not reduced and longueurReduite keeps its old value.
  if (ok) {
    texte[n] = '\0';
    *longueurReduite = static_cast<uint32_t>(n);
  }
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_FIN, "MC_bReduireChaine : resultat = %d", ok ? 1 : 0);
  return booleen(ok);
}

int32_t bChaineCtrlFormat(const void* octets, uint32_t longueur, uint32_t type, uint32_t* longueurSignificative) {
  if ((octets == nullptr && longueur != 0) || longueurSignificative == nullptr) return 0;
  size_t n = 0;
  // Works on the bytes in place, without needing a terminator or changing them, and checks dates
  // against the calendar. A null pointer is allowed for length 0.
  const bool ok = controleParType({static_cast<const char*>(octets), longueur}, typeDe(type), true, &n);
  if (ok) *longueurSignificative = static_cast<uint32_t>(n);
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_DETAIL, ok ? "chaine valide" : "chaine invalide");
  return booleen(ok);
}

int32_t MC_bReduireChaineCtrl(const void* octets, char** copie, uint32_t longueur, uint32_t type,
                              uint32_t* longueurReduite) {
  if (copie == nullptr || longueurReduite == nullptr) return 0;
  *copie = nullptr;
  // length + 1 must not wrap to an empty block.
  if ((octets == nullptr && longueur != 0) || longueur == UINT32_MAX) return 0;
  char* c = static_cast<char*>(MC_Allouer(longueur + 1));
  if (c == nullptr) return 0;
  if (longueur != 0) std::memcpy(c, octets, longueur);
  // The caller receives the copy before the check and has to release it even when the result is 0.
  c[longueur] = '\0';
  *copie = c;
  size_t n = 0;
  // Dates are checked for digits only, and leading zeros of type N are kept, unlike in
  // MC_bReduireChaine: "00120" stays 5 characters long.
  const bool ok = controleParType({c, longueur}, typeDe(type), false, &n);
  if (ok) {
    c[n] = '\0';
    *longueurReduite = static_cast<uint32_t>(n);
  }
  MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_DETAIL, ok ? "chaine valide" : "chaine invalide");
  return booleen(ok);
}

// ---- Folding -------------------------------------------------------------------

int32_t MC_bConvertirEtenduEnAlpha(const char* texte, char** copie, uint32_t* longueur, int32_t supprimer) {
  if (copie == nullptr || longueur == nullptr) return 0;
  *copie = nullptr;
  if (texte == nullptr || *texte == '\0') return 0;
  const size_t n = std::strlen(texte);
  // Keeps n + 1 within the 32-bit size that the allocator takes.
  if (n >= UINT32_MAX) return 0;
  char* c = static_cast<char*>(MC_Allouer(static_cast<uint32_t>(n + 1)));
  if (c == nullptr) return 0;
  size_t k = 0;
  // Each input byte gives at most one output byte, so k never passes n. "Ab-9" becomes "AB 9" when
  // supprimer is 0, and "AB9" otherwise.
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ch = static_cast<unsigned char>(texte[i]);
    if (ch == ' ' || estMajuscule(ch) || estChiffre(ch)) {
      c[k++] = static_cast<char>(ch);
    } else if (std::islower(ch)) {
      c[k++] = static_cast<char>(std::toupper(ch));
    } else if (supprimer == 0) {
      c[k++] = ' ';
    }
  }
  c[k] = '\0';
  *copie = c;
  *longueur = static_cast<uint32_t>(k);
  return 1;
}

// ---- Files ---------------------------------------------------------------------

uint16_t MC_usLongueurFichier(FILE* flux, uint32_t* longueur) {
  if (flux == nullptr) return MC_CR_PARAMETRE;
  if (longueur == nullptr) return MC_CR_SORTIE_NULLE;
  const off_t position = ftello(flux);
  if (position < 0 || fseeko(flux, 0, SEEK_END) != 0) return MC_CR_FICHIER;
  const off_t fin = ftello(flux);
  const bool lisible = fin >= 0 && static_cast<uint64_t>(fin) <= UINT32_MAX;
  // The position is put back before the size is judged, so a file that is too large also returns
  // to where it was. If that fails, the length is still stored but 0xFFFF is returned.
  const uint16_t restaure = fseeko(flux, position, SEEK_SET) == 0 ? 0 : 0xFFFF;
  // A size that 32 bits cannot hold cannot be told.
  if (!lisible) return MC_CR_FICHIER;
  *longueur = static_cast<uint32_t>(fin);
  return restaure;
}

uint16_t MC_usCreerNomCompletFichier(const char* repertoire, const char* nom, char** chemin) {
  if (chemin == nullptr) return MC_CR_SORTIE_NULLE;
  if (repertoire == nullptr || nom == nullptr) return MC_CR_PARAMETRE;
  const size_t lr = std::strlen(repertoire);
  const size_t ln = std::strlen(nom);
  // Added in 64 bits so that the sum cannot wrap before the limit is tested. "/tmp" and "a.bin"
  // need 4 + 1 + 5 + 1 = 11 bytes.
  const uint64_t total = uint64_t{lr} + 1 + ln + 1;
  char* c = total <= UINT32_MAX ? static_cast<char*>(MC_Allouer(static_cast<uint32_t>(total))) : nullptr;
  if (c == nullptr) {
    MC_TraceEcrire(MC_MODULE, kSousModule, MC_TRACE_ERREUR, "MC_usCreerNomCompletFichier : allocation impossible");
    return MC_CR_MEMOIRE;
  }
  std::memcpy(c, repertoire, lr);
  // The separator is added without looking at the end of repertoire, so "dir/" and "a" give
  // "dir//a".
  c[lr] = '/';
  // Copying ln + 1 bytes brings the terminator along. The caller owns the finished path; on
  // failure chemin is left as it was.
  std::memcpy(c + lr + 1, nom, ln + 1);
  *chemin = c;
  return 0;
}
