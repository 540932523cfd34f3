// Package module: opens a ".trq" rating package, checks it from end to end
// and describes it in memory (tables, column descriptors, first-byte index).
// Every count, size and offset read from the file is checked against the file
// before it is used.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <korva/crc16.h>

#include "internal.h"

// Instancing runs one pass over an open file: whole-file checksum, header line, then for each
// table its fixed header, column descriptors, data check and index, in that order because each
// step relies on what the previous one stored or verified. Tables are chained to the package as
// soon as they are allocated, so a failure at any later step can hand the partial package to the
// ordinary release. Steps return small detail numbers for the trace, which instancing folds into
// the library's public codes. Later reads go through a duplicated descriptor and are followed by a
// comparison with the size and modification time taken at opening. The allocation counters and the
// trace switch are process-wide and unlocked.
BOOLEEN bGPkgTraceActive = 0;
// Probed again by each instancing that gets past its argument check; it keeps its initial 0 until
// then.
BOOLEEN bGPkgLittleEndian = 0;
// Blocks currently held: raised by a successful pvTRQSIpkg_malloc and lowered by vTRQSIpkg_free,
// so it returns to its earlier value once a package is released.
uint32_t ulGPkgNbAlloc = 0;
// Counts both failed allocations and releases of a null pointer, which is why the release code
// tests each optional pointer first.
uint32_t ulGPkgNbAllocErr = 0;

namespace {

constexpr const char* kVersion = "0106";
constexpr const char* kTypes = "UIAEDB";
// Bytes of the header line read at once; a line whose end is not found within them is refused.
constexpr size_t kLigneMax = 262;

FILE* fichier(void* p) { return static_cast<FILE*>(p); }

// Size of the open file, or -1.
int64_t taille_fichier(FILE* f) {
  long pos = std::ftell(f);
  if (pos < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  long n = std::ftell(f);
  if (std::fseek(f, pos, SEEK_SET) != 0) return -1;
  return n;
}

// Common exit of the steps: passes the code through unchanged. The error line is sent whatever
// bGPkgTraceActive says, the closing line only when it is on.
uint16_t detail(const char* fonction, uint16_t d) {
  if (d) usTRQSItrc_Tracer(4, "ERREUR %s usCr=0x%04X", fonction, unsigned{d});
  if (bGPkgTraceActive) usTRQSItrc_Tracer(2, "usCr detaille=0x%04X", unsigned{d});
  return d;
}

bool tout_chiffres(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

// Digits must have been checked with tout_chiffres first. The callers pass at most 4 of them, so
// the value stays below 10000.
unsigned nombre(const char* p, size_t n) {
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(p[i] - '0');
  return v;
}

// Stops at the first blank, after n characters or when dst has room only for the terminator,
// whichever comes first; the result is therefore terminated in each case, and src needs no
// terminator.
void copier_jusquau_blanc(char* dst, size_t taille_dst, const char* src, size_t n) {
  size_t i = 0;
  while (i < n && i + 1 < taille_dst && src[i] != ' ') {
    dst[i] = src[i];
    ++i;
  }
  dst[i] = 0;
}

uint32_t colonnes(const T_EnTeteTable& e) { return uint32_t{e.ucNombreColonnesFixe} + e.ucNombreColonnesVariable; }

// Summed in 64 bits because up to 255 sizes of 32 bits each come straight from the file and could
// wrap a 32-bit total.
uint64_t somme_fixes(const T_EnTeteTable& e) {
  uint64_t f = 0;
  for (unsigned i = 0; i < e.ucNombreColonnesFixe; ++i) f += e.pulTailleColonne[i];
  return f;
}

// Reads the table's data into memory (already bounded by the file's size).
bool lire_donnees(FILE* f, const T_EnTeteTable& e, std::vector<unsigned char>& d) {
  d.resize(e.ulTaille);
  return std::fseek(f, static_cast<long>(e.ulOffsetDonnees), SEEK_SET) == 0 &&
         std::fread(d.data(), 1, d.size(), f) == d.size();
}

// Position of the indexed (or any) column's value within line `p` of a
// table with variable columns. False when the line cannot be parsed.
bool valeur_variable(const T_EnTeteTable& e, const unsigned char* ligne, const unsigned char* fin, uint32_t col,
                     const unsigned char*& v, uint32_t& n) {
  uint32_t len, size;
  if (!trqsi::decode_length(ligne, fin, len, size)) return false;
  const unsigned char* p = ligne + size;
  const unsigned char* fl = p + len;
  if (fl > fin) return false;
  for (uint32_t c = 0; c < e.ucNombreColonnesFixe; ++c) {
    if (static_cast<uint64_t>(fl - p) < e.pulTailleColonne[c]) return false;
    if (c == col) {
      v = p;
      n = e.pulTailleColonne[c];
      return true;
    }
    p += e.pulTailleColonne[c];
  }
  for (uint32_t c = e.ucNombreColonnesFixe; c < colonnes(e); ++c) {
    // The size is added in 64 bits so that a huge decoded length cannot wrap and pass the
    // comparison.
    if (!trqsi::decode_length(p, fl, len, size) || static_cast<uint64_t>(fl - p) < size + uint64_t{len}) return false;
    if (c == col) {
      v = p + size;
      n = len;
      return true;
    }
    p += size + len;
  }
  return false;
}

}  // namespace

namespace trqsi {

// Walks the chain in file order, so the first of two tables with the same name is the one found. A
// null package gives null.
T_InfoTable* find_table(T_CtxtPackage* pkg, const char* name) {
  for (T_InfoTable* t = pkg ? pkg->pstInfoTable : nullptr; t; t = t->pstSuivante)
    if (std::strcmp(t->stEnTeteTable.acNom, name) == 0) return t;
  return nullptr;
}

// Fails while iDescripteur is -1, that is, for a package whose instancing has not reached its end.
// Both parts of the modification time are compared, so a rewrite of equal length within the same
// second is still noticed if the nanoseconds differ.
uint16_t controler_fichier(const T_CtxtPackage* pkg) {
  const T_FichierPackage& f = pkg->stFichier;
  struct stat st {};
  if (f.iDescripteur >= 0 && ::fstat(f.iDescripteur, &st) == 0 && int64_t{st.st_size} == f.llTaille &&
      int64_t{st.st_mtim.tv_sec} == f.llModifSecondes && int64_t{st.st_mtim.tv_nsec} == f.llModifNanosecondes)
    return 0;
  usTRQSItrc_Tracer(4, "ERREUR package %s modifie depuis son controle au demarrage usCr=0x%04X",
                    pkg->pcCheminFichier ? pkg->pcCheminFichier : "(null)", unsigned{TRQSI_CR_FICHIER});
  return TRQSI_CR_FICHIER;
}

// Uses pread, which leaves the descriptor's position alone. Short reads are resumed at offset +
// lus, an interrupted call is retried, and end of file or another error leaves lus below n, which
// gives TRQSI_CR_FICHIER. A request for 0 bytes still checks the file.
uint16_t lire_package(const T_CtxtPackage* pkg, uint64_t offset, void* destination, size_t n) {
  auto* d = static_cast<unsigned char*>(destination);
  size_t lus = 0;
  while (lus < n && pkg->stFichier.iDescripteur >= 0) {
    const ssize_t r = ::pread(pkg->stFichier.iDescripteur, d + lus, n - lus, static_cast<off_t>(offset + lus));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    lus += static_cast<size_t>(r);
  }
  // The check comes after the read: bytes read while the file was changing
  // are never taken.
  const uint16_t cr = controler_fichier(pkg);
  return lus == n ? cr : TRQSI_CR_FICHIER;
}

}  // namespace trqsi

void* pvTRQSIpkg_malloc(size_t ulTaille) {
  // A request for 0 bytes asks for 1, because malloc(0) may return null and would then be counted
  // and reported as a lack of memory.
  void* p = std::malloc(ulTaille ? ulTaille : 1);
  if (p)
    ++ulGPkgNbAlloc;
  else
    ++ulGPkgNbAllocErr;
  return p;
}

void vTRQSIpkg_free(void* pvBloc) {
  if (!pvBloc) {
    ++ulGPkgNbAllocErr;
    return;
  }
  --ulGPkgNbAlloc;
  std::free(pvBloc);
}

void vTRQSIpkg_DemarrerTrace(void) {
  bGPkgTraceActive = 1;
  usTRQSItrc_Tracer(3, "vTRQSIpkg_DemarrerTrace VERSION = %s", kVersion);
}

void vTRQSIpkg_ArreterTrace(void) {
  bGPkgTraceActive = 0;
  usTRQSItrc_Tracer(3, "vTRQSIpkg_ArreterTrace");
}

// The first 4 bytes hold either TEST or the expected sum in upper-case hexadecimal; the sum itself
// runs from byte 4 to the end of the file. The field 1A2F is accumulated as 1, 26, 418, 6703,
// which is 0x1A2F. Anything else in the field is refused without reading further.
BOOLEEN bTRQSIpkg_ControlCRC(void* pFd) {
  FILE* f = fichier(pFd);
  if (bGPkgTraceActive) usTRQSItrc_Tracer(1, "bTRQSIpkg_ControlCRC pFd=0x%08llX", TRQ_PTR(pFd));
  BOOLEEN correct = 0;
  unsigned lu = 0;
  korva::Crc16 crc;
  char champ[4];
  if (f && std::fseek(f, 0, SEEK_SET) == 0 && std::fread(champ, 1, 4, f) == 4) {
    bool test = std::memcmp(champ, "TEST", 4) == 0;
    bool hexa = true;
    for (char c : champ) {
      // strchr also matches the terminator of its string, so a zero byte is excluded beforehand;
      // otherwise it would count as a digit of value 16.
      const char* p = c ? std::strchr("0123456789ABCDEF", c) : nullptr;
      if (!p)
        hexa = false;
      else
        lu = lu * 16 + static_cast<unsigned>(p - "0123456789ABCDEF");
    }
    if (test || hexa) {
      unsigned char bloc[1024];
      size_t n;
      while ((n = std::fread(bloc, 1, sizeof bloc, f)) > 0) crc.update(bloc, n);
      bool erreur_lecture = std::ferror(f);
      correct = !erreur_lecture && (test || crc.file_value() == lu);
      if (test) correct = 1;
    }
  }
  if (bGPkgTraceActive)
    usTRQSItrc_Tracer(2, "bCorrect=%u usCRClu=0x%04X usCRCcalcul=0x%04X", unsigned{correct}, lu,
                      unsigned{crc.file_value()});
  if (!correct) usTRQSItrc_Tracer(4, "ERREUR bTRQSIpkg_ControlCRC bCorrect=%u", unsigned{correct});
  return correct;
}

// Reads a line of fixed positions: sum at 0, name at 5, version at 18, acRUF1 at 23, date at 29,
// minimum version at 38, acRUF2 at 43, variant at 49, comment from 60. On success the file is left
// positioned on the first table, which the caller reads back with ftell. Fields are stored only
// after all of them have passed their checks.
uint16_t usTRQSIpkg_ChargerEnTetePackage(void* pFd, T_CtxtPackage* pstCPackage) {
  static const char* fn = "usTRQSIpkg_ChargerEnTetePackage";
  FILE* f = fichier(pFd);
  if (bGPkgTraceActive)
    usTRQSItrc_Tracer(1, "%s pFd=0x%08llX pstCPackage=0x%08llX", fn, TRQ_PTR(pFd), TRQ_PTR(pstCPackage));
  if (!f || !pstCPackage || !pstCPackage->pcCheminFichier) return detail(fn, TRQSI_CR_ARGUMENT);
  char l[kLigneMax + 1];
  if (std::fseek(f, 0, SEEK_SET) != 0) return detail(fn, 256);
  size_t lu = std::fread(l, 1, kLigneMax, f);
  if (lu == 0) return detail(fn, 256);
  // The line ends at its first LF, or at a lone CR followed by 0x1A.
  size_t n = lu;
  bool fin_trouvee = false;
  for (size_t i = 0; i < lu; ++i) {
    if (l[i] == '\n' || (l[i] == '\r' && (i + 1 >= lu || l[i + 1] != '\n'))) {
      n = i + 1;
      fin_trouvee = true;
      break;
    }
  }
  int suivant = -1;
  // When the line fills everything that was read, the byte that must follow it is not in the
  // buffer and is fetched separately. At end of file suivant stays -1 and the header is refused.
  if (n < lu) {
    suivant = static_cast<unsigned char>(l[n]);
  } else {
    unsigned char c;
    if (std::fseek(f, static_cast<long>(n), SEEK_SET) == 0 && std::fread(&c, 1, 1, f) == 1) suivant = c;
  }
  if (suivant != 0x1A) return detail(fn, 257);
  // This minimum makes the fixed positions tested below, up to 59, lie within the bytes really
  // read.
  if (n < 62) return detail(fn, 258);
  if (!fin_trouvee) return detail(fn, 259);
  for (int pos : {4, 17, 22, 28, 37, 42, 48, 59})
    if (l[pos] != ' ') return detail(fn, 272);
  if (l[5] == ' ') return detail(fn, 273);
  // The name field must begin with the file's base name.
  const char* chemin = pstCPackage->pcCheminFichier;
  size_t lc = std::strlen(chemin);
  const char* base = chemin;
  // The scan starts at the character before last, so a separator ending the path is not taken as
  // the start of a name. For dir/ABC.trq the base is ABC.trq.
  for (size_t i = lc >= 2 ? lc - 2 : 0; i >= 1 && lc >= 2; --i) {
    if (chemin[i] == '/' || chemin[i] == '\\' || chemin[i] == ':') {
      base = chemin + i + 1;
      break;
    }
  }
  size_t lb = std::strlen(base);
  // Only the first lb characters are compared, so the name field may continue after the base name.
  // A base longer than the 12-character field is refused before the comparison. This failure has
  // its own public code, which instancing passes on instead of the format code.
  if (lb > 12 || std::memcmp(l + 5, base, lb) != 0) {
    usTRQSItrc_Tracer(4, "ERREUR %s usCr=0x%04X", fn, 0xD660u);
    return TRQSI_CR_NOM;
  }
  if (!tout_chiffres(l + 18, 4)) return detail(fn, 275);
  if (!tout_chiffres(l + 29, 8)) return detail(fn, 276);
  // Comparing text is enough here since the characters are known to be digits and both sides have
  // the same width. The day may go up to 31 in any month.
  if (std::memcmp(l + 29, "1900", 4) < 0 || std::memcmp(l + 29, "2100", 4) > 0 || std::memcmp(l + 33, "01", 2) < 0 ||
      std::memcmp(l + 33, "12", 2) > 0 || std::memcmp(l + 35, "01", 2) < 0 || std::memcmp(l + 35, "31", 2) > 0)
    return detail(fn, 277);
  if (!tout_chiffres(l + 38, 4)) return detail(fn, 278);
  T_EnTetePackage& e = pstCPackage->stEnTetePackage;
  // Packed so that dates compare in order as plain integers: 20240315 gives 2024 << 16 | 3 << 8 |
  // 15, or 0x07E8030F. Versions are packed likewise, two decimal digits to a byte: 0112 gives
  // 0x010C.
  e.ulDateCreation = (nombre(l + 29, 4) << 16) | (nombre(l + 33, 2) << 8) | nombre(l + 35, 2);
  e.usVersion = static_cast<uint16_t>((nombre(l + 18, 2) << 8) | nombre(l + 20, 2));
  e.usVersionMinAMC = static_cast<uint16_t>((nombre(l + 38, 2) << 8) | nombre(l + 40, 2));
  copier_jusquau_blanc(e.acNom, sizeof e.acNom, l + 5, 12);
  copier_jusquau_blanc(e.acVariante, sizeof e.acVariante, l + 49, 10);
  // Copied as they are, blanks included, unlike the name and the variant, which end at their first
  // blank.
  std::memcpy(e.acRUF1, l + 23, 5);
  e.acRUF1[5] = 0;
  std::memcpy(e.acRUF2, l + 43, 5);
  e.acRUF2[5] = 0;
  size_t lcomm = 0;
  while (60 + lcomm < n && l[60 + lcomm] != '\r' && l[60 + lcomm] != '\n') ++lcomm;
  // An empty comment allocates nothing and leaves pcCommentaires null. Otherwise the block belongs
  // to the package and is released with it, even if instancing fails later.
  if (lcomm) {
    auto* c = static_cast<char*>(pvTRQSIpkg_malloc(lcomm + 1));
    if (!c) {
      usTRQSItrc_Tracer(4, "ERREUR %s usCr=0x%04X", fn, unsigned{TRQSI_CR_MEMOIRE});
      return TRQSI_CR_MEMOIRE;
    }
    std::memcpy(c, l + 60, lcomm);
    c[lcomm] = 0;
    e.pcCommentaires = c;
  }
  // Tables start after the 0x1A byte.
  if (std::fseek(f, static_cast<long>(n + 1), SEEK_SET) != 0) return detail(fn, 256);
  return detail(fn, 0);
}

// Reads 25 bytes from the current position: name on 10, then data size, line count and line size
// as big-endian 32-bit numbers, then the fixed, variable and index column bytes. The file is left
// on the column descriptors.
uint16_t usTRQSIpkg_ChargerEnTeteFixeTable(void* pFd, T_InfoTable* pstInfoTable) {
  static const char* fn = "usTRQSIpkg_ChargerEnTeteFixeTable";
  FILE* f = fichier(pFd);
  if (bGPkgTraceActive)
    usTRQSItrc_Tracer(1, "%s pFd=0x%08llX pstInfoTable=0x%08llX", fn, TRQ_PTR(pFd), TRQ_PTR(pstInfoTable));
  if (!f || !pstInfoTable) return detail(fn, TRQSI_CR_ARGUMENT);
  unsigned char h[25];
  if (std::fread(h, 1, sizeof h, f) != sizeof h) return detail(fn, 256);
  T_EnTeteTable& e = pstInfoTable->stEnTeteTable;
  if (h[0] == ' ') return detail(fn, 257);
  copier_jusquau_blanc(e.acNom, sizeof e.acNom, reinterpret_cast<const char*>(h), 10);
  for (const char* c = e.acNom; *c; ++c)
    if (!((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))) return detail(fn, 258);
  e.ulTaille = trqsi::be32(h + 10);
  e.ulNombreLignes = trqsi::be32(h + 14);
  e.ulTailleLigne = trqsi::be32(h + 18);
  e.ucNombreColonnesFixe = h[22];
  e.ucNombreColonnesVariable = h[23];
  e.ucColonneIndex = h[24];
  uint32_t nc = colonnes(e);
  // The index column is numbered from 1, with 0 for a table without one, so nc itself is allowed.
  if (nc == 0 || e.ucColonneIndex > nc) return detail(fn, 272);
  // Each column takes at least one byte in each line, a variable one for its length, so 100 lines
  // of 3 columns need 300 bytes or more. The product is made in 64 bits because the line count
  // alone may fill 32.
  if (e.ulTailleLigne > e.ulTaille || uint64_t{e.ulNombreLignes} * nc > e.ulTaille) return detail(fn, 273);
  return detail(fn, 0);
}

// Needs the column counts stored by the fixed header step. Both arrays are attached to the table
// before any check, so the package release frees them whatever the outcome.
static uint16_t usTRQSIpkg_ChargerEnTeteVarTable_sans_exception(void* pFd, T_InfoTable* pstInfoTable) {
  static const char* fn = "usTRQSIpkg_ChargerEnTeteVarTable";
  FILE* f = fichier(pFd);
  if (bGPkgTraceActive)
    usTRQSItrc_Tracer(1, "%s pFd=0x%08llX pstInfoTable=0x%08llX", fn, TRQ_PTR(pFd), TRQ_PTR(pstInfoTable));
  if (!f || !pstInfoTable) return detail(fn, TRQSI_CR_ARGUMENT);
  T_EnTeteTable& e = pstInfoTable->stEnTeteTable;
  uint32_t nc = colonnes(e);
  e.pcTypeColonne = static_cast<char*>(pvTRQSIpkg_malloc(nc));
  e.pulTailleColonne = static_cast<uint32_t*>(pvTRQSIpkg_malloc(nc * sizeof(uint32_t)));
  if (!e.pcTypeColonne || !e.pulTailleColonne) {
    usTRQSItrc_Tracer(4, "ERREUR %s usCr=0x%04X", fn, unsigned{TRQSI_CR_MEMOIRE});
    return TRQSI_CR_MEMOIRE;
  }
  std::vector<unsigned char> d(size_t{nc} * 5);
  if (std::fread(d.data(), 1, d.size(), f) != d.size()) return detail(fn, 256);
  for (uint32_t i = 0; i < nc; ++i) {
    char t = static_cast<char>(d[5 * i]);
    uint32_t s = trqsi::be32(&d[5 * i + 1]);
    e.pcTypeColonne[i] = t;
    e.pulTailleColonne[i] = s;
    // The zero byte is tested apart because strchr would find it at the end of kTypes. The detail
    // code adds the column's index from 0: a bad letter in the third column gives 514.
    if (!t || !std::strchr(kTypes, t)) return detail(fn, static_cast<uint16_t>(512 + i));
    bool entier = t == 'U' || t == 'I';
    if (i >= e.ucNombreColonnesFixe) {
      // For a variable column the size is the longest value allowed, so it is not held to the
      // widths required of fixed columns, and 0 is accepted.
      if (entier || t == 'D') return detail(fn, static_cast<uint16_t>(1024 + i));
    } else {
      if (s == 0) return detail(fn, static_cast<uint16_t>(640 + i));
      if (entier && s != 1 && s != 2 && s != 4) return detail(fn, static_cast<uint16_t>(768 + i));
      if (t == 'D' && s != 4) return detail(fn, static_cast<uint16_t>(896 + i));
    }
  }
  uint64_t fixes = somme_fixes(e);
  uint64_t variables = e.ucNombreColonnesVariable;
  if (variables == 0) {
    // With fixed columns only, a line is exactly the sum of their sizes: 4 and 6 bytes over 100
    // lines need a line size of 10 and 1000 bytes of data. This test must precede the next: it
    // bounds fixes by a 32-bit value, so the product with the line count cannot wrap 64 bits.
    if (e.ulNombreLignes && e.ulTailleLigne != fixes) return detail(fn, 272);
    if (e.ulTaille != uint64_t{e.ulNombreLignes} * fixes) return detail(fn, 273);
  } else {
    // Only a lower bound, with one length byte counted per variable column and none for the line's
    // own prefix; the data check establishes the exact layout. Here too the first test keeps the
    // product of the second within 64 bits.
    if (e.ulNombreLignes && e.ulTailleLigne < variables + fixes) return detail(fn, 274);
    if ((variables + fixes) * e.ulNombreLignes > e.ulTaille) return detail(fn, 275);
  }
  long pos = std::ftell(f);
  if (pos < 0 || uint64_t(pos) > UINT32_MAX) return detail(fn, 256);
  // The descriptors have just been read, so the current position is the first data byte; the data
  // check, the index and the search for the next table all start from it.
  e.ulOffsetDonnees = static_cast<uint32_t>(pos);
  return detail(fn, 0);
}

// Proves that later walks of the table stay within its data. The first pass checks that the line
// prefixes chain exactly to the end, the second that the variable columns fit in their lines; the
// second relies on the first.
static uint16_t usTRQSIpkg_ControlerDonneesTable_sans_exception(void* pFd, T_InfoTable* pstInfoTable) {
  static const char* fn = "usTRQSIpkg_ControlerDonneesTable";
  FILE* f = fichier(pFd);
  if (bGPkgTraceActive)
    usTRQSItrc_Tracer(1, "%s pFd=0x%08llX pstInfoTable=0x%08llX", fn, TRQ_PTR(pFd), TRQ_PTR(pstInfoTable));
  if (!f || !pstInfoTable) return detail(fn, TRQSI_CR_ARGUMENT);
  const T_EnTeteTable& e = pstInfoTable->stEnTeteTable;
  if (e.ulTaille == 0) return detail(fn, 0);
  int64_t n = taille_fichier(f);
  // Done before reading, so a false size cannot cause a large allocation. The sum is made in 64
  // bits.
  if (n < 0 || uint64_t(n) < uint64_t{e.ulOffsetDonnees} + e.ulTaille) return detail(fn, 256);
  // Fixed lines need no walk: the descriptor step already required the data size to equal line
  // count times line size.
  if (e.ucNombreColonnesVariable == 0) return detail(fn, 0);
  std::vector<unsigned char> d;
  if (!lire_donnees(f, e, d)) return detail(fn, 256);
  const unsigned char* debut = d.data();
  const unsigned char* fin = debut + d.size();
  // First pass: the line prefixes.
  uint64_t pos = 0;
  for (uint32_t ligne = 0; ligne < e.ulNombreLignes; ++ligne) {
    if (pos >= d.size()) return detail(fn, 513);
    unsigned char m = d[pos];
    // decode_length accepts a bare 0x80 as length 0, but a line prefix may not use it, so the
    // marker is examined first.
    if (m >= 0x80 && ((m & 0x7F) == 0 || (m & 0x7F) > 4)) return detail(fn, 512);
    uint32_t len, size;
    if (!trqsi::decode_length(debut + pos, fin, len, size)) return detail(fn, 513);
    if (pos + size + len > d.size()) return detail(fn, 513);
    // For a table with variable columns ulTailleLigne is the longest line allowed, its prefix not
    // counted.
    if (len > e.ulTailleLigne) return detail(fn, 514);
    pos += size + len;
  }
  if (pos != d.size()) return detail(fn, 515);
  // Second pass: the variable columns of each line.
  uint64_t fixes = somme_fixes(e);
  pos = 0;
  for (uint32_t ligne = 0; ligne < e.ulNombreLignes; ++ligne) {
    uint32_t len, size;
    // The result is not tested again because the first pass decoded this same prefix successfully.
    trqsi::decode_length(debut + pos, fin, len, size);
    // For 05 'A' 'B' 02 'X' 'Y' with 2 fixed bytes, p starts at 3 and fl is 6; the column has vs =
    // 1 and vl = 2, which brings p to 6. If the fixed columns overrun the line, p is already at or
    // past fl and the first variable column is refused.
    uint64_t p = pos + size + fixes;
    uint64_t fl = pos + size + len;
    for (uint32_t c = e.ucNombreColonnesFixe; c < colonnes(e); ++c) {
      if (p >= fl) return detail(fn, 528);
      uint32_t vl, vs;
      if (!trqsi::decode_length(debut + p, debut + fl, vl, vs)) return detail(fn, 529);
      if (p + vs + vl > fl) return detail(fn, 530);
      if (vl > e.pulTailleColonne[c]) return detail(fn, 531);
      p += vs + vl;
    }
    pos = fl;
  }
  return detail(fn, 0);
}

static uint16_t usTRQSIpkg_IndexerTable_sans_exception(void* pFd, T_InfoTable* pstInfoTable) {
  static const char* fn = "usTRQSIpkg_IndexerTable";
  FILE* f = fichier(pFd);
  if (bGPkgTraceActive)
    usTRQSItrc_Tracer(1, "%s pFd=0x%08llX pstInfoTable=0x%08llX", fn, TRQ_PTR(pFd), TRQ_PTR(pstInfoTable));
  if (!f || !pstInfoTable) return detail(fn, TRQSI_CR_ARGUMENT);
  const T_EnTeteTable& e = pstInfoTable->stEnTeteTable;
  if (e.ucColonneIndex == 0) return detail(fn, 0);
  uint32_t col = e.ucColonneIndex - 1u;
  bool variable = e.ucNombreColonnesVariable != 0;
  bool col_variable = col >= e.ucNombreColonnesFixe;
  // Small tables get no index and keep both pointers null, which is still a success. The threshold
  // falls as finding a value costs more decoding: 60 lines with fixed columns only, 40 with
  // variable columns, 20 when the index column is itself variable.
  uint32_t seuil = !variable ? 60 : (col_variable ? 20 : 40);
  if (e.ulNombreLignes < seuil) return detail(fn, 0);
  std::vector<unsigned char> d;
  if (!lire_donnees(f, e, d)) return detail(fn, 256);
  auto* lignes = static_cast<uint32_t*>(pvTRQSIpkg_malloc(256 * sizeof(uint32_t)));
  auto* offsets = variable ? static_cast<uint32_t*>(pvTRQSIpkg_malloc(256 * sizeof(uint32_t))) : nullptr;
  // Stored before the null test so that, if only one allocation succeeds, the package release
  // still frees it.
  pstInfoTable->pulIndexLignes = lignes;
  pstInfoTable->pulIndexOffsets = offsets;
  if (!lignes || (variable && !offsets)) {
    usTRQSItrc_Tracer(4, "ERREUR %s usCr=0x%04X", fn, unsigned{TRQSI_CR_MEMOIRE});
    return TRQSI_CR_MEMOIRE;
  }
  for (int i = 0; i < 256; ++i) {
    lignes[i] = 0xFFFFFFFF;
    // 0 is also the true offset of the first line, so an offset means something only when the
    // matching entry of lignes is not 0xFFFFFFFF.
    if (offsets) offsets[i] = 0;
  }
  uint64_t offset_col = 0;
  for (uint32_t c = 0; c < col && !variable; ++c) offset_col += e.pulTailleColonne[c];
  int precedent = -1;
  uint64_t pos = 0;
  const unsigned char* fin = d.data() + d.size();
  for (uint32_t ligne = 1; ligne <= e.ulNombreLignes; ++ligne) {
    const unsigned char* v;
    uint32_t nv;
    uint64_t debut_ligne = pos;
    if (!variable) {
      v = d.data() + pos + offset_col;
      nv = e.pulTailleColonne[col];
      pos += e.ulTailleLigne;
    } else {
      uint32_t len, size;
      if (!trqsi::decode_length(d.data() + pos, fin, len, size) || !valeur_variable(e, d.data() + pos, fin, col, v, nv))
        return detail(fn, 256);
      pos += size + len;
    }
    // Empty values have no first byte to index. They are accepted only ahead of the first
    // non-empty one, where they sort, and are left out of the index.
    if (nv == 0) {
      if (precedent >= 0) return detail(fn, 337);
      continue;
    }
    int b = v[0];
    if (b < precedent) return detail(fn, 336);
    if (b > precedent) {
      lignes[b] = ligne;
      // The offset is that of the line's length prefix within the table's data, not that of the
      // column's value.
      if (offsets) offsets[b] = static_cast<uint32_t>(debut_ligne);
      precedent = b;
    }
  }
  return detail(fn, 0);
}

// Accepts a package at any stage of its building: absent parts are null and the descriptor is -1.
// Each table's successor is read before the table is freed, and the caller's pointer is cleared so
// that a second call gets an argument code instead of freeing twice.
uint16_t usTRQSIpkg_LibererPackage(T_CtxtPackage** ppstCPackage) {
  if (!ppstCPackage || !*ppstCPackage) {
    usTRQSItrc_Tracer(4, "ERREUR usTRQSIpkg_LibererPackage usCr=0x%04X", unsigned{TRQSI_CR_ARGUMENT});
    return TRQSI_CR_ARGUMENT;
  }
  T_CtxtPackage* p = *ppstCPackage;
  for (T_InfoTable* t = p->pstInfoTable; t;) {
    T_InfoTable* s = t->pstSuivante;
    if (t->stEnTeteTable.pcTypeColonne) vTRQSIpkg_free(t->stEnTeteTable.pcTypeColonne);
    if (t->stEnTeteTable.pulTailleColonne) vTRQSIpkg_free(t->stEnTeteTable.pulTailleColonne);
    if (t->pulIndexLignes) vTRQSIpkg_free(t->pulIndexLignes);
    if (t->pulIndexOffsets) vTRQSIpkg_free(t->pulIndexOffsets);
    if (t->pcTablePreChargee) vTRQSIpkg_free(t->pcTablePreChargee);
    vTRQSIpkg_free(t);
    t = s;
  }
  if (p->stFichier.iDescripteur >= 0) ::close(p->stFichier.iDescripteur);
  if (p->pcCheminFichier) vTRQSIpkg_free(p->pcCheminFichier);
  if (p->stEnTetePackage.pcCommentaires) vTRQSIpkg_free(p->stEnTetePackage.pcCommentaires);
  vTRQSIpkg_free(p);
  *ppstCPackage = nullptr;
  return 0;
}

// The caller's pointer is cleared at the start and set only after the last step, so a failure
// leaves it null. The stream closes on return by its own type, while the package keeps a duplicate
// of its descriptor.
uint16_t usTRQSIpkg_InstancierPackage(const char* pcNomPackage, T_CtxtPackage** ppstCPackage) {
  static const char* fn = "usTRQSIpkg_InstancierPackage";
  if (bGPkgTraceActive)
    usTRQSItrc_Tracer(1, "%s pcNomPackage=%s ppstCPackage=0x%08llX ulGPkgNbAlloc=%u ulGPkgNbAllocErr=%u", fn,
                      pcNomPackage ? pcNomPackage : "(null)", TRQ_PTR(ppstCPackage), ulGPkgNbAlloc, ulGPkgNbAllocErr);
  auto fin = [&](uint16_t cr) {
    if (cr) usTRQSItrc_Tracer(4, "ERREUR %s usCr=0x%04X", fn, unsigned{cr});
    if (bGPkgTraceActive) usTRQSItrc_Tracer(2, "usCr=0x%04X", unsigned{cr});
    return cr;
  };
  if (ppstCPackage) *ppstCPackage = nullptr;
  if (!pcNomPackage || !*pcNomPackage || !ppstCPackage) return fin(TRQSI_CR_ARGUMENT);
  {
    const uint16_t un = 1;
    bGPkgLittleEndian = *reinterpret_cast<const unsigned char*>(&un) == 1;
  }
  trqsi::File f;
  struct stat st {};
  switch (trqsi::ouvrir_package(pcNomPackage, f, st)) {
    case korva::FileStatus::ok:
      break;
    case korva::FileStatus::too_large:
      return fin(TRQSI_CR_FORMAT);
    default:
      return fin(TRQSI_CR_FICHIER);
  }
  // Measured again on the open stream, since the file may have grown after its status was taken;
  // this value bounds the table loop.
  int64_t taille = taille_fichier(f.get());
  if (taille < 0) return fin(TRQSI_CR_FICHIER);
  if (taille > static_cast<int64_t>(trqsi::kTaillePackageMax)) return fin(TRQSI_CR_FORMAT);
  if (!bTRQSIpkg_ControlCRC(f.get())) return fin(TRQSI_CR_CRC);
  if (bGPkgTraceActive) usTRQSItrc_Tracer(0, "Controle CRC correct du fichier");
  auto* p = static_cast<T_CtxtPackage*>(pvTRQSIpkg_malloc(sizeof(T_CtxtPackage)));
  if (!p) return fin(TRQSI_CR_MEMOIRE);
  std::memset(p, 0, sizeof *p);
  // The file as it was opened: a change in place from then on, during the
  // checks included, makes every later read of it answer the file status.
  p->stFichier.iDescripteur = -1;
  p->stFichier.llTaille = int64_t{st.st_size};
  p->stFichier.llModifSecondes = int64_t{st.st_mtim.tv_sec};
  p->stFichier.llModifNanosecondes = int64_t{st.st_mtim.tv_nsec};
  size_t lc = std::strlen(pcNomPackage);
  p->pcCheminFichier = static_cast<char*>(pvTRQSIpkg_malloc(lc + 1));
  auto echec = [&](uint16_t cr) {
    // Releases the package with all the tables chained so far; p must therefore be complete enough
    // for the release, which the zeroing ensures.
    usTRQSIpkg_LibererPackage(&p);
    return fin(cr);
  };
  if (!p->pcCheminFichier) return echec(TRQSI_CR_MEMOIRE);
  std::memcpy(p->pcCheminFichier, pcNomPackage, lc + 1);
  // Read again because bTRQSIpkg_ControlCRC answers only yes or no. It stays 0 for TEST.
  uint16_t crc = 0;
  {
    char champ[5] = {};
    if (std::fseek(f.get(), 0, SEEK_SET) == 0 && std::fread(champ, 1, 4, f.get()) == 4 &&
        std::memcmp(champ, "TEST", 4) != 0)
      crc = static_cast<uint16_t>(std::strtoul(champ, nullptr, 16));
  }
  uint16_t cr = usTRQSIpkg_ChargerEnTetePackage(f.get(), p);
  if (cr == TRQSI_CR_NOM || cr == TRQSI_CR_MEMOIRE) return echec(cr);
  if (cr) return echec(TRQSI_CR_FORMAT);
  p->stEnTetePackage.usCRC = crc;
  // Tables start right after the 0x1A byte that follows the header line.
  long debut_tables = std::ftell(f.get());
  if (debut_tables < 0) return echec(TRQSI_CR_FICHIER);
  // queue holds the address of the link to fill next, which keeps the tables in file order without
  // walking the chain.
  T_InfoTable** queue = &p->pstInfoTable;
  int64_t pos = debut_tables;
  // A header line with no table after it is accepted. Each turn moves forward by at least a table
  // header, so the loop ends; stray bytes after the last table are read as a header and refused.
  while (pos < taille) {
    if (std::fseek(f.get(), static_cast<long>(pos), SEEK_SET) != 0) return echec(TRQSI_CR_FICHIER);
    auto* t = static_cast<T_InfoTable*>(pvTRQSIpkg_malloc(sizeof(T_InfoTable)));
    if (!t) return echec(TRQSI_CR_MEMOIRE);
    std::memset(t, 0, sizeof *t);
    *queue = t;
    queue = &t->pstSuivante;
    // The count stops at 255 while the chain goes on, so code that needs every table must follow
    // pstSuivante.
    if (p->ucNombreTables < 255) ++p->ucNombreTables;
    for (auto etape : {usTRQSIpkg_ChargerEnTeteFixeTable, usTRQSIpkg_ChargerEnTeteVarTable,
                       usTRQSIpkg_ControlerDonneesTable, usTRQSIpkg_IndexerTable}) {
      cr = etape(f.get(), t);
      if (cr == TRQSI_CR_MEMOIRE) return echec(cr);
      // The detail numbers have already been traced by the step; the caller sees only the format
      // code.
      if (cr) return echec(TRQSI_CR_FORMAT);
    }
    // Computed from the stored values because the data check and the index move the file position.
    // Data at 500 with 1000 bytes puts the next table at 1500.
    pos = int64_t{t->stEnTeteTable.ulOffsetDonnees} + t->stEnTeteTable.ulTaille;
  }
  // The checked file stays open until the release: tables are read from it,
  // never from whatever its path names later.
  p->stFichier.iDescripteur = ::fcntl(::fileno(f.get()), F_DUPFD_CLOEXEC, 0);
  if (p->stFichier.iDescripteur < 0) return echec(TRQSI_CR_FICHIER);
  *ppstCPackage = p;
  return fin(0);
}

uint16_t usTRQSIpkg_ControlerFichier(T_CtxtPackage* pstCPackage) {
  if (!pstCPackage) {
    usTRQSItrc_Tracer(4, "ERREUR usTRQSIpkg_ControlerFichier usCr=0x%04X", unsigned{TRQSI_CR_ARGUMENT});
    return TRQSI_CR_ARGUMENT;
  }
  return trqsi::controler_fichier(pstCPackage);
}

// A missing table is not an error: the code is 0, *pbExiste is 0 and *pulNombreLignes is left
// untouched.
uint16_t usTRQSIpkg_ConsulterTable(const char* pcNomTable, T_CtxtPackage* pstCPackage, BOOLEEN* pbExiste,
                                   uint32_t* pulNombreLignes) {
  if (!pcNomTable || !*pcNomTable || !pstCPackage || !pbExiste || !pulNombreLignes) {
    usTRQSItrc_Tracer(4, "ERREUR usTRQSIpkg_ConsulterTable usCr=0x%04X", unsigned{TRQSI_CR_ARGUMENT});
    return TRQSI_CR_ARGUMENT;
  }
  T_InfoTable* t = trqsi::find_table(pstCPackage, pcNomTable);
  *pbExiste = t != nullptr;
  if (t) *pulNombreLignes = t->stEnTeteTable.ulNombreLignes;
  return 0;
}

// The work vector may throw; the exception becomes a code here, and what was already attached to
// the table is left for the package release.
uint16_t usTRQSIpkg_ChargerEnTeteVarTable(void* pFd, T_InfoTable* pstInfoTable) {
  try {
    return usTRQSIpkg_ChargerEnTeteVarTable_sans_exception(pFd, pstInfoTable);
  } catch (...) {  // no memory for a work buffer
    return TRQSI_CR_MEMOIRE;
  }
}

uint16_t usTRQSIpkg_ControlerDonneesTable(void* pFd, T_InfoTable* pstInfoTable) {
  try {
    return usTRQSIpkg_ControlerDonneesTable_sans_exception(pFd, pstInfoTable);
  } catch (...) {  // no memory for a work buffer
    return TRQSI_CR_MEMOIRE;
  }
}

uint16_t usTRQSIpkg_IndexerTable(void* pFd, T_InfoTable* pstInfoTable) {
  try {
    return usTRQSIpkg_IndexerTable_sans_exception(pFd, pstInfoTable);
  } catch (...) {  // no memory for a work buffer
    return TRQSI_CR_MEMOIRE;
  }
}
