// Binary table files: the table of open files, opening for reading, the
// header line and its CRC check, table headers, the table search and the
// typed readers.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <type_traits>

#include <korva/crc16.h>
#include <korva/endian.h>
#include <korva/safe_open.h>

#include "table_internal.h"

namespace commod {
namespace {

// Opens binary table files for reading and serves their contents by file number.
// MC_usInitialiserFichierBinaire reserves a slot, reads the header line, checks the CRC or the
// signature and leaves the stream at the first table header. From there MC_usLireEnteteTable or
// MC_usRechercherTable reads a table header, skips the column descriptors and stops at the rows,
// which the typed readers take in file order. They share the single position of the file's stream,
// so the order of calls decides what is read. lireEnteteTable also records where the rows lie,
// which the search uses to step over them.
std::array<std::unique_ptr<FichierBinaire>, kNbFichiers> g_fichiers;

// Positions and lengths of a table file are 32-bit: a larger file cannot be
// one.
constexpr uint64_t kTailleMaxFichier = UINT32_MAX;

void tracer(uint16_t type, const char* texte) { MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, type, "%s", texte); }

// dest needs largeur + 1 bytes, for the terminator. After a short read it is left unterminated, so
// callers must not use it.
[[nodiscard]] uint16_t lireFixe(FILE* f, char* dest, std::size_t largeur) {
  if (!lireOctets(f, dest, largeur)) return MC_CR_FORMAT;
  dest[largeur] = '\0';
  return MC_OK;
}

// Steps over a separator without looking at its value; only the end of the file is an error.
bool passerOctet(FILE* f) { return std::fgetc(f) != EOF; }

// Header line from offset 0 into the record; the position is left at the
// first table header.
[[nodiscard]] uint16_t lireEnteteFichier(FILE* f, T_EnteteFichierBinaire& e) {
  std::memset(&e, 0, sizeof e);
  // Skips the four CRC digits and the one byte after them.
  if (std::fseek(f, 5, SEEK_SET) != 0) return MC_CR_FICHIER;
  char nom[13];
  if (lireFixe(f, nom, 12) != MC_OK) return MC_CR_FORMAT;
  // The name is padded with spaces to 12 characters. They are trimmed so that it can be compared
  // with the name the file was opened under.
  std::size_t n = 12;
  while (n > 0 && nom[n - 1] == ' ') --n;
  nom[n] = '\0';
  std::memcpy(e.pcNomFichier, nom, n + 1);
  struct Champ {
    char* dest;
    std::size_t largeur;
  };
  // Fields in file order, each preceded by one separator byte. The name takes offsets 5 to 16, so
  // the version is at 18, the first reserve at 23, the date at 29, the minimum version at 38, the
  // second reserve at 43, the variant at 49 and the comment from 60. Reordering the entries would
  // shift each later field.
  const Champ champs[] = {{e.pcVersion, 4},    {e.pcReserve1, 5}, {e.pcDate, 8},
                          {e.pcVersionMin, 4}, {e.pcReserve2, 5}, {e.pcVariante, 10}};
  for (const Champ& c : champs) {
    if (!passerOctet(f)) return MC_CR_FORMAT;
    if (lireFixe(f, c.dest, c.largeur) != MC_OK) return MC_CR_FORMAT;
  }
  if (!passerOctet(f)) return MC_CR_FORMAT;
  // The comment runs to the CR; what does not fit the record is skipped.
  std::size_t lg = 0;
  for (;;) {
    int c = std::fgetc(f);
    // The CR is required: a file that ends inside the comment is malformed.
    if (c == EOF) return MC_CR_FORMAT;
    if (c == '\r') break;
    if (lg < sizeof e.pcCommentaire - 1) e.pcCommentaire[lg++] = static_cast<char>(c);
  }
  e.pcCommentaire[lg] = '\0';
  // LF and 0x1A.
  if (!passerOctet(f) || !passerOctet(f)) return MC_CR_FORMAT;
  return MC_OK;
}

int valeurHexa(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Compares the four hexadecimal digits at the start with the CRC-16 of what follows them. The
// digits "1A2F" go 1, 26, 418, 6703, which is 0x1A2F. The stream is moved, so the caller has to
// put the position back.
[[nodiscard]] uint16_t verifierCRC(FILE* f) {
  char stocke[4];
  if (std::fseek(f, 0, SEEK_SET) != 0) return MC_CR_FICHIER;
  if (!lireOctets(f, stocke, 4)) return MC_CR_FORMAT;
  uint32_t valeur = 0;
  for (char c : stocke) {
    int v = valeurHexa(c);
    // A character that is no hexadecimal digit counts as a failed check, not as a format error.
    if (v < 0) return MC_CR_CONTROLE;
    valeur = valeur * 16 + static_cast<uint32_t>(v);
  }
  uint16_t calcule = 0;
  if (!korva::crc16_stream(f, kTailleChampCRC, calcule)) return MC_CR_CONTROLE;
  return calcule == valeur ? MC_OK : MC_CR_CONTROLE;
}

// A signed file is read once into memory and served from there, so that
// what was verified is what is read.
[[nodiscard]] uint16_t chargerEnMemoire(FichierBinaire& fb) {
  try {
    // fb.compteur must already hold the file's length, as it sizes the buffer.
    fb.memoire.resize(fb.compteur);
  } catch (const std::bad_alloc&) {
    return MC_CR_MEMOIRE;
  }
  if (std::fseek(fb.flux, 0, SEEK_SET) != 0 || !lireOctets(fb.flux, fb.memoire.data(), fb.memoire.size()))
    return MC_CR_FICHIER;
  // An empty file keeps its disk stream, since there is nothing to map; reading its header then
  // fails with MC_CR_FORMAT.
  if (fb.memoire.empty()) return MC_OK;
  // The stream reads straight from memoire, so the vector must not be resized or reassigned while
  // the stream is open.
  FILE* m = fmemopen(fb.memoire.data(), fb.memoire.size(), "rb");
  if (!m) return MC_CR_FICHIER;
  // The disk stream is closed only once its replacement exists, so flux stays valid for the
  // destructor on the failure paths too.
  std::fclose(fb.flux);
  fb.flux = m;
  return MC_OK;
}

// Reads sizeof(T) bytes, most significant first, and moves the position past them. The caller's
// value is written only on success.
template <typename T>
[[nodiscard]] uint16_t lireEntier(uint16_t numero, T* valeur) {
  FichierBinaire* fb = rechercherFichier(numero);
  if (!fb) return MC_CR_NUMERO;
  if (!valeur) return MC_CR_SORTIE_NULLE;
  uint8_t b[sizeof(T)];
  if (!lireOctets(fb->flux, b, sizeof b)) return MC_CR_FORMAT;
  std::make_unsigned_t<T> v = 0;
  // Gathered in the unsigned type and converted at the end: for int16_t the bytes FF FE give
  // 0x00FF, then 0xFFFE, stored as -2.
  for (uint8_t o : b) v = static_cast<std::make_unsigned_t<T>>((v << 8) | o);
  *valeur = static_cast<T>(v);
  return MC_OK;
}

// End of the table data. A signed file stops before its signature, which the search would
// otherwise read as a table header: 1000 bytes give 872. A signed file no longer than its
// signature holds no data.
uint32_t fin(const FichierBinaire& fb) {
  if (fb.typeControle == MC_CONTROLE_SIGNATURE)
    return fb.compteur > MC_TAILLE_SIGNATURE ? fb.compteur - MC_TAILLE_SIGNATURE : 0;
  return fb.compteur;
}

// `descripteursHorsFichier`, when given, is set when the header was read
// whole but its column descriptors run past the end of the file.
[[nodiscard]] uint16_t lireEnteteTable(FichierBinaire& fb, MC_EnteteTable& t, bool* descripteursHorsFichier = nullptr) {
  std::memset(&t, 0, sizeof t);
  // The fixed part of a table header: name in bytes 0 to 9, then the data size at 10, the row
  // count at 14 and the row size at 18, all big-endian on four bytes, then three single bytes.
  uint8_t b[25];
  if (!lireOctets(fb.flux, b, sizeof b)) {
    tracer(MC_TRACE_ERREUR, "MC_usLireEnteteTable : lecture de l'entete de table impossible");
    return MC_CR_FORMAT;
  }
  std::size_t n = 10;
  std::memcpy(t.pcIdentifiantTable, b, 10);
  while (n > 0 && t.pcIdentifiantTable[n - 1] == ' ') --n;
  t.pcIdentifiantTable[n] = '\0';
  t.stTailleDonnees = korva::get_be32(b, 10);
  t.ulNombreLignes = korva::get_be32(b, 14);
  t.ulTailleLigne = korva::get_be32(b, 18);
  t.ucNbColonnesFixes = b[22];
  t.ucNbColonnesVariables = b[23];
  t.ucColonneIndex = b[24];
  long pos = std::ftell(fb.flux);
  // Five bytes per column descriptor: 3 fixed and 2 variable columns give 25 bytes to skip. The
  // sum is made in 64 bits so that the comparison with the file length cannot wrap.
  uint64_t saut = (uint64_t{t.ucNbColonnesFixes} + t.ucNbColonnesVariables) * 5;
  // The bound is tested by hand because fseek accepts a target past the end of a disk file.
  if (pos < 0 || static_cast<uint64_t>(pos) + saut > fb.compteur ||
      std::fseek(fb.flux, static_cast<long>(saut), SEEK_CUR) != 0) {
    // A caller that passes the flag decides for itself what the overrun means, so no error is
    // traced. A failed ftell is still reported as an ordinary error.
    if (descripteursHorsFichier && pos >= 0) {
      *descripteursHorsFichier = true;
      return MC_CR_FORMAT;
    }
    tracer(MC_TRACE_ERREUR, "MC_usLireEnteteTable : descripteurs de colonnes hors du fichier");
    return MC_CR_FORMAT;
  }
  // A size running past the end of the file ends the rows there.
  const uint64_t debut = static_cast<uint64_t>(pos) + saut;
  fb.debutLignes = static_cast<uint32_t>(debut);
  // The rows occupy debutLignes up to but not including finLignes. Rows starting at 200 with a
  // size of 500 in a file of 600 bytes end at 600, not 700.
  fb.finLignes = static_cast<uint32_t>(std::min<uint64_t>(debut + t.stTailleDonnees, fb.compteur));
  return MC_OK;
}

}  // namespace

// Emptying a slot is thus enough to close its file. The stream is closed before the members go,
// which matters for a signed file, whose stream reads from memoire.
FichierBinaire::~FichierBinaire() {
  if (flux) std::fclose(flux);
}

// No bounds check: index must be below kNbFichiers. The reference is to the owning pointer, so
// assigning to it destroys the file held there before.
std::unique_ptr<FichierBinaire>& slot(std::size_t index) { return g_fichiers[index]; }

// The pointer is borrowed and valid only while the slot keeps its file. Numbers start at 1, which
// leaves 0 free to mean "no file".
FichierBinaire* rechercherFichier(uint16_t numero) {
  if (numero < 1 || numero > kNbFichiers) {
    tracer(MC_TRACE_ERREUR, "usRechercherFichier : numero de fichier invalide");
    return nullptr;
  }
  FichierBinaire* fb = g_fichiers[numero - 1].get();
  if (!fb) tracer(MC_TRACE_ERREUR, "usRechercherFichier : fichier non reserve");
  return fb;
}

// Finds a slot but does not reserve it: until the caller fills it, another call returns the same
// index.
std::size_t premierSlotLibre() {
  for (std::size_t i = 0; i < kNbFichiers; ++i)
    if (!g_fichiers[i]) return i;
  return kNbFichiers;
}

// Zero bytes succeed without touching dest, which may then be null, as data() of an empty vector
// can be. A short read returns false with the position already moved.
bool lireOctets(FILE* f, void* dest, std::size_t n) { return n == 0 || std::fread(dest, 1, n, f) == n; }

bool longueurFlux(FILE* f, uint32_t& longueur) {
  long pos = std::ftell(f);
  if (pos < 0 || std::fseek(f, 0, SEEK_END) != 0) return false;
  long fin = std::ftell(f);
  // The position is restored before the length is judged, so a file too long for 32 bits leaves
  // the stream where it was. The sign is tested before the cast, which would turn -1 into a huge
  // value.
  if (std::fseek(f, pos, SEEK_SET) != 0 || fin < 0 || static_cast<uint64_t>(fin) > UINT32_MAX) return false;
  longueur = static_cast<uint32_t>(fin);
  return true;
}

// A first byte up to 0x80 is the length itself, so 0x80 means 128. Above that, its low seven bits
// count the big-endian bytes that follow, at most four: 82 01 2C gives longueur 300 and taille 3.
// Only the prefix is checked against the buffer; whether the value itself fits is for the caller
// to test.
[[nodiscard]] uint16_t usDecoderLongueur(const uint8_t* buffer, uint32_t tailleBuffer, uint32_t position,
                                         uint32_t* longueur, uint32_t* taille) {
  if (!buffer || position >= tailleBuffer) return MC_CR_PARAMETRE;
  uint8_t premier = buffer[position];
  if (premier <= 0x80) {
    *longueur = premier;
    *taille = 1;
    return MC_OK;
  }
  uint32_t k = premier & 0x7F;
  // The last byte read is at position + k, so that index must lie inside the buffer; 64 bits keep
  // the sum from wrapping.
  if (k > 4 || uint64_t{position} + k >= tailleBuffer) return MC_CR_PARAMETRE;
  uint32_t v = 0;
  for (uint32_t i = 1; i <= k; ++i) v = (v << 8) | buffer[position + i];
  *longueur = v;
  *taille = k + 1;
  return MC_OK;
}

// Spells the number out as text and parses it. The first byte carries the sign in its high half
// and a digit in its low half; the other 14 half-bytes are digits, with F for the decimal point.
// 10 12 F5 followed by five zero bytes gives "-012.50000000000", that is -12.5. The text takes 16
// characters at most.
double decoderDecimal(const uint8_t in[8]) {
  char texte[17];
  std::size_t n = 0;
  if (in[0] > 15) texte[n++] = '-';
  auto quartet = [](uint8_t q) { return q == 0xF ? '.' : static_cast<char>('0' + q); };
  texte[n++] = static_cast<char>('0' + (in[0] & 0xF));
  for (int i = 1; i < 8; ++i) {
    texte[n++] = quartet(in[i] >> 4);
    texte[n++] = quartet(in[i] & 0xF);
  }
  // A point in the last half-byte has no digits after it and is dropped.
  if (texte[n - 1] == '.') --n;
  double v = 0;
  const char* debut = texte;
  // std::from_chars ignores the locale, so '.' is the decimal point whatever the program has set.
  std::from_chars(debut, texte + n, v);
  return v;
}

std::string cheminComplet(const std::string& repertoire, const std::string& nom) { return repertoire + '/' + nom; }

}  // namespace commod

using namespace commod;

uint16_t MC_usInitialiserFichierBinaire(const char* pcRepertoire, const char* pcNomFichier, uint16_t usTypeControle,
                                        uint16_t* pusNumeroFichier, T_EnteteFichierBinaire* pstEntete) {
  if (!pcRepertoire || !pcNomFichier) {
    tracer(MC_TRACE_ERREUR, "MC_usCreerFichierBinaire : Nom de repertoire ou nom de fichier nul.");
    return MC_CR_PARAMETRE;
  }
  if (!pusNumeroFichier || !pstEntete) return MC_CR_SORTIE_NULLE;
  *pusNumeroFichier = 0;
  MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_DEBUT, "MC_usInitialiserFichierBinaire : %s/%s, controle %u",
                 pcRepertoire, pcNomFichier, static_cast<unsigned>(usTypeControle));
  uint16_t cr = MC_OK;
  try {
    std::size_t index = premierSlotLibre();
    if (index == kNbFichiers) {
      tracer(MC_TRACE_ERREUR, "plus de fichier disponible.");
      cr = MC_CR_PLUS_DE_FICHIER;
    } else {
      // Built outside the table first: if the open fails, the record is destroyed here, the slot
      // stays free and the number stays 0.
      auto fb = std::make_unique<FichierBinaire>();
      fb->repertoire = pcRepertoire;
      fb->nomFichier = pcNomFichier;
      fb->typeControle = usTypeControle;
      fb->lecture = 1;
      std::string chemin = cheminComplet(fb->repertoire, fb->nomFichier);
      // A regular file only, no link followed: a FIFO or a device answers
      // at once instead of hanging the open or the CRC.
      korva::FilePtr flux;
      const korva::FileStatus ouverture = korva::open_read_stream(chemin, {kTailleMaxFichier}, flux);
      fb->flux = flux.release();
      if (ouverture != korva::FileStatus::ok) {
        MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR,
                       "MC_usCreerFichierBinaire : Probleme d'ouverture du fichier %s, %s", chemin.c_str(),
                       korva::file_status_reason(ouverture));
        cr = MC_CR_FICHIER;
      } else {
        // The move on the next line empties fb, so the rest of the function works through this
        // reference. From then on the file has its number and stays reserved even when a later
        // check fails, so the caller must look at the number as well as at the code.
        FichierBinaire& f = *fb;
        slot(index) = std::move(fb);
        *pusNumeroFichier = static_cast<uint16_t>(index + 1);
        if (!longueurFlux(f.flux, f.compteur)) cr = MC_CR_FICHIER;
        // The order counts: the length sizes the memory copy, and the copy is made before the
        // header is read, so that the header too comes from the bytes that get verified.
        if (cr == MC_OK && f.typeControle == MC_CONTROLE_SIGNATURE) cr = chargerEnMemoire(f);
        if (cr == MC_OK) cr = lireEnteteFichier(f.flux, *pstEntete);
        // The name written in the header must equal the name asked for, so a renamed file is
        // refused.
        if (cr == MC_OK && f.nomFichier != pstEntete->pcNomFichier) {
          MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR, "nom de fichier %s different de %s",
                         pstEntete->pcNomFichier, f.nomFichier.c_str());
          cr = MC_CR_NOM_FICHIER;
        }
        if (cr == MC_OK) {
          // The position of the first table is noted here because the check may move the stream;
          // it is restored below. If ftell fails, the -1 makes that later fseek fail and gives
          // MC_CR_FICHIER.
          long debutTables = std::ftell(f.flux);
          // Any control type other than these two opens the file without an integrity check.
          if (f.typeControle == MC_CONTROLE_CRC16) {
            cr = verifierCRC(f.flux);
          } else if (f.typeControle == MC_CONTROLE_SIGNATURE) {
            // A key that cannot be had says so; any other failure is a file
            // that does not verify.
            const uint16_t v = MC_usVerifierSignatureFichier(*pusNumeroFichier);
            if (v != MC_OK) cr = v == MC_CR_CLE_VERIFICATION ? v : MC_CR_CONTROLE;
          }
          if (cr == MC_OK && std::fseek(f.flux, debutTables, SEEK_SET) != 0) cr = MC_CR_FICHIER;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    cr = MC_CR_MEMOIRE;
  }
  MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_FIN,
                 "MC_usInitialiserFichierBinaire : numero %u, cr = 0x%04X", static_cast<unsigned>(*pusNumeroFichier),
                 static_cast<unsigned>(cr));
  return cr;
}

// Reads at the current position, which must be the start of a table header: after opening, or once
// the last row of a table has been read.
uint16_t MC_usLireEnteteTable(uint16_t usNumeroFichier, MC_EnteteTable* pstEntete) {
  FichierBinaire* fb = rechercherFichier(usNumeroFichier);
  if (!fb) return MC_CR_NUMERO;
  if (!pstEntete) return MC_CR_SORTIE_NULLE;
  return lireEnteteTable(*fb, *pstEntete);
}

// Looks for a table from the current position to the data end, then once more from the first
// table. With tables A, B and C and a start inside the rows of B, it visits C, A, B and stops back
// at C. When found, pstEntete holds the header and the stream is at the first row; when not, the
// result is MC_CR_FIN.
uint16_t MC_usRechercherTable(uint16_t usNumeroFichier, const char* pcNomTable, MC_EnteteTable* pstEntete) {
  FichierBinaire* fb = rechercherFichier(usNumeroFichier);
  if (!fb) return MC_CR_NUMERO;
  if (!pcNomTable || !pstEntete) return MC_CR_SORTIE_NULLE;
  MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_DEBUT, "MC_usRechercherTable : %s", pcNomTable);
  const uint32_t finDonnees = fin(*fb);
  long depart = std::ftell(fb->flux);
  if (depart < 0) return MC_CR_FICHIER;
  // Started inside the rows of the current table: the search goes on from
  // that table's end, where the next table header lies.
  if (fb->finLignes != 0 && static_cast<uint64_t>(depart) >= fb->debutLignes &&
      static_cast<uint64_t>(depart) < fb->finLignes) {
    if (std::fseek(fb->flux, static_cast<long>(fb->finLignes), SEEK_SET) != 0) return MC_CR_FICHIER;
    depart = static_cast<long>(fb->finLignes);
  }
  bool retourFait = false;
  bool bouge = false;
  uint16_t cr = MC_CR_FIN;
  for (;;) {
    long pos = std::ftell(fb->flux);
    if (pos < 0) {
      cr = MC_CR_FICHIER;
      break;
    }
    // bouge keeps the first pass, where pos equals depart by definition, from ending the search. A
    // start that is not on a table header may never be met again; then retourFait ends the search
    // at the second arrival at the end.
    if (bouge && pos == depart) break;
    bool horsFichier = false;
    if (static_cast<uint64_t>(pos) < finDonnees) {
      // A table header that cannot be read before the data end is a broken
      // file, not the end of the tables; column descriptors that run past
      // the end lead there, as a size would.
      cr = lireEnteteTable(*fb, *pstEntete, &horsFichier);
      if (cr != MC_OK && !horsFichier) break;
    }
    if (static_cast<uint64_t>(pos) < finDonnees && !horsFichier) {
      if (std::strcmp(pstEntete->pcIdentifiantTable, pcNomTable) == 0) {
        cr = MC_OK;
        break;
      }
      // A size running past the end leads to the end, where the search
      // goes back to the first table.
      long apres = std::ftell(fb->flux);
      // lireEnteteTable left the stream at the first row, so the data size added to that position
      // gives the next table header.
      uint64_t suivante = apres < 0 ? 0 : static_cast<uint64_t>(apres) + pstEntete->stTailleDonnees;
      if (apres < 0 ||
          std::fseek(fb->flux, static_cast<long>(std::min<uint64_t>(suivante, fb->compteur)), SEEK_SET) != 0) {
        cr = MC_CR_FORMAT;
        break;
      }
      cr = MC_CR_FIN;
    } else {
      if (retourFait) break;
      retourFait = true;
      fb->finLignes = 0;
      // A throwaway record: lireEnteteFichier is called here for the position it leaves, the first
      // table header.
      T_EnteteFichierBinaire e;
      cr = lireEnteteFichier(fb->flux, e);
      if (cr != MC_OK) break;
      cr = MC_CR_FIN;
    }
    bouge = true;
  }
  // pstEntete served as working space and holds the last table visited; it is cleared so that a
  // caller does not take that for a result.
  if (cr == MC_CR_FIN) std::memset(pstEntete, 0, sizeof *pstEntete);
  MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_FIN, "MC_usRechercherTable : cr = 0x%04X",
                 static_cast<unsigned>(cr));
  return cr;
}

// Width and sign follow from the pointer type, so changing a parameter type here changes how many
// bytes are read from the file.
uint16_t MC_usLireUnsignedChar(uint16_t n, uint8_t* v) { return lireEntier(n, v); }
uint16_t MC_usLireUnsignedShort(uint16_t n, uint16_t* v) { return lireEntier(n, v); }
uint16_t MC_usLireUnsignedLong(uint16_t n, uint32_t* v) { return lireEntier(n, v); }
uint16_t MC_usLireSignedChar(uint16_t n, int8_t* v) { return lireEntier(n, v); }
uint16_t MC_usLireSignedShort(uint16_t n, int16_t* v) { return lireEntier(n, v); }
uint16_t MC_usLireSignedLong(uint16_t n, int32_t* v) { return lireEntier(n, v); }

// The file holds eight bytes of packed decimal, not a binary double.
uint16_t MC_usLireDouble(uint16_t usNumeroFichier, double* pdValeur) {
  FichierBinaire* fb = rechercherFichier(usNumeroFichier);
  if (!fb) return MC_CR_NUMERO;
  if (!pdValeur) return MC_CR_SORTIE_NULLE;
  uint8_t b[8];
  if (!lireOctets(fb->flux, b, sizeof b)) return MC_CR_FORMAT;
  *pdValeur = decoderDecimal(b);
  return MC_OK;
}

// Four bytes: the year on two, then the month and the day. It stops at the first failure, with the
// earlier outputs written and the position already moved. The values are not checked as a calendar
// date.
uint16_t MC_usLireDate(uint16_t usNumeroFichier, uint16_t* pusAnnee, uint8_t* pucMois, uint8_t* pucJour) {
  uint16_t cr = MC_usLireUnsignedShort(usNumeroFichier, pusAnnee);
  if (cr == MC_OK) cr = MC_usLireUnsignedChar(usNumeroFichier, pucMois);
  if (cr == MC_OK) cr = MC_usLireUnsignedChar(usNumeroFichier, pucJour);
  return cr;
}

// A raw copy without terminator or conversion. A null buffer is accepted for size 0. After a short
// read, the buffer holds the bytes that were there.
uint16_t MC_usLireChampFixe(uint16_t usNumeroFichier, void* pvBuffer, uint32_t ulTaille) {
  FichierBinaire* fb = rechercherFichier(usNumeroFichier);
  if (!fb) return MC_CR_NUMERO;
  if (!pvBuffer && ulTaille) return MC_CR_SORTIE_NULLE;
  std::size_t lu = ulTaille ? std::fread(pvBuffer, 1, ulTaille, fb->flux) : 0;
  if (lu != ulTaille) {
    MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR,
                   "MC_usLireChampFixe : Fin de fichier lu %d a liree %d usCr %d", static_cast<int>(lu),
                   static_cast<int>(ulTaille), static_cast<int>(MC_CR_FORMAT));
    return MC_CR_FORMAT;
  }
  return MC_OK;
}

// ulNbUnites counts 16-bit units, not bytes: 10 units take 20 bytes. They are stored in the byte
// order of the file, with no conversion as in lireEntier.
uint16_t MC_usLireChampUnicodeFixe(uint16_t usNumeroFichier, uint16_t* pusBuffer, uint32_t ulNbUnites) {
  FichierBinaire* fb = rechercherFichier(usNumeroFichier);
  if (!fb) return MC_CR_NUMERO;
  if (!pusBuffer && ulNbUnites) return MC_CR_SORTIE_NULLE;
  std::size_t lu = ulNbUnites ? std::fread(pusBuffer, 2, ulNbUnites, fb->flux) : 0;
  if (lu != ulNbUnites) {
    MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR,
                   "MC_usLireChampUnicodeFixe : Fin de fichier lu %d a liree %d usCr %d", static_cast<int>(lu),
                   static_cast<int>(ulNbUnites), static_cast<int>(MC_CR_FORMAT));
    return MC_CR_FORMAT;
  }
  return MC_OK;
}

// Reads a length coded as for usDecoderLongueur, then that many bytes, and returns them with a
// terminator in a block from MC_Allouer: 81 C8 announces 200 bytes. The data may itself hold zero
// bytes, and the length is not returned.
uint16_t MC_usLireChaineVariable(uint16_t usNumeroFichier, char** ppcChaine) {
  FichierBinaire* fb = rechercherFichier(usNumeroFichier);
  if (!fb) return MC_CR_NUMERO;
  if (!ppcChaine) return MC_CR_SORTIE_NULLE;
  *ppcChaine = nullptr;
  int premier = std::fgetc(fb->flux);
  if (premier == EOF) return MC_CR_FORMAT;
  uint32_t longueur = static_cast<uint32_t>(premier);
  if (premier > 0x80) {
    uint32_t k = static_cast<uint32_t>(premier) - 0x80;
    if (k > 4) {
      MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR,
                     "MC_usLireChaineVariable : Nombre d'octets pour coder la longueur (%u) > %d.", k, 4);
      return MC_CR_PARAMETRE;
    }
    uint8_t b[4];
    if (!lireOctets(fb->flux, b, k)) return MC_CR_FORMAT;
    longueur = 0;
    for (uint32_t i = 0; i < k; ++i) longueur = (longueur << 8) | b[i];
  }
  // The length comes from the file: it must fit in what is left of it
  // before anything is allocated for it.
  long pos = std::ftell(fb->flux);
  uint32_t total = 0;
  if (pos < 0 || !longueurFlux(fb->flux, total)) return MC_CR_FICHIER;
  // std::min covers a position past the end, which a seek can produce: with total 100 and pos 120
  // nothing is left, where a plain subtraction would wrap.
  if (longueur > total - std::min<uint64_t>(total, static_cast<uint64_t>(pos))) {
    MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR,
                   "MC_usLireChaineVariable : longueur (%u) au-dela de la fin du fichier", longueur);
    return MC_CR_FORMAT;
  }
  // The addition cannot wrap: the length prefix takes at least one byte of the file, so longueur
  // is below total.
  char* bloc = static_cast<char*>(MC_Allouer(longueur + 1));
  if (!bloc) return MC_CR_MEMOIRE;
  *ppcChaine = bloc;
  if (!lireOctets(fb->flux, bloc, longueur)) {
    // The block already belongs to the caller here, so it is made an empty string; it has to be
    // freed despite the error code.
    bloc[0] = '\0';
    return MC_CR_FORMAT;
  }
  bloc[longueur] = '\0';
  return MC_OK;
}

// The whole file, header line included, and the signature too in a signed file.
uint16_t MC_usLongueurFichierBinaire(uint16_t usNumeroFichier, uint32_t* pulLongueur) {
  FichierBinaire* fb = rechercherFichier(usNumeroFichier);
  if (!fb) return MC_CR_NUMERO;
  if (!pulLongueur) return MC_CR_SORTIE_NULLE;
  return longueurFlux(fb->flux, *pulLongueur) ? MC_OK : MC_CR_FICHIER;
}

uint16_t MC_usLirePositionFichier(uint16_t usNumeroFichier, uint32_t* pulPosition) {
  FichierBinaire* fb = rechercherFichier(usNumeroFichier);
  if (!fb) return MC_CR_NUMERO;
  if (!pulPosition) return MC_CR_SORTIE_NULLE;
  long pos = std::ftell(fb->flux);
  if (pos < 0 || static_cast<uint64_t>(pos) > UINT32_MAX) return MC_CR_FICHIER;
  *pulPosition = static_cast<uint32_t>(pos);
  return MC_OK;
}

// The offset is a signed 32-bit value, so a position beyond 2147483647 is reached relative to
// SEEK_CUR or SEEK_END.
uint16_t MC_usPositionnerOffset(uint16_t usNumeroFichier, int32_t lOffset, int32_t iOrigine) {
  FichierBinaire* fb = rechercherFichier(usNumeroFichier);
  if (!fb) return MC_CR_NUMERO;
  if (iOrigine != SEEK_SET && iOrigine != SEEK_CUR && iOrigine != SEEK_END) return MC_CR_FICHIER;
  return std::fseek(fb->flux, lOffset, iOrigine) == 0 ? MC_OK : MC_CR_FICHIER;
}

// Copies a block from an absolute offset without disturbing the sequential readers. On success the
// caller owns the block and frees it with MC_Liberer; on failure the pointer is null.
uint16_t MC_usLireFichierBinaire(uint16_t usNumeroFichier, uint32_t ulOffset, uint32_t ulTaille, uint8_t** ppucBloc) {
  FichierBinaire* fb = rechercherFichier(usNumeroFichier);
  if (!fb) return MC_CR_NUMERO;
  if (!ppucBloc) return MC_CR_SORTIE_NULLE;
  *ppucBloc = nullptr;
  uint32_t total = 0;
  long pos = std::ftell(fb->flux);
  // Compared by subtraction, after the offset is known to be in range, since ulOffset + ulTaille
  // could wrap. With a total of 1000 and an offset of 900, up to 100 bytes may be asked for.
  if (pos < 0 || !longueurFlux(fb->flux, total) || ulOffset > total || ulTaille > total - ulOffset)
    return MC_CR_FICHIER;
  // A size of 0 still allocates one byte, so that success always comes with a block.
  auto* bloc = static_cast<uint8_t*>(MC_Allouer(ulTaille ? ulTaille : 1));
  if (!bloc) return MC_CR_FICHIER;
  bool ok = std::fseek(fb->flux, static_cast<long>(ulOffset), SEEK_SET) == 0 && lireOctets(fb->flux, bloc, ulTaille);
  // Done whether or not the read succeeded; if the position cannot be restored, the call fails and
  // the block is freed.
  if (std::fseek(fb->flux, pos, SEEK_SET) != 0) ok = false;
  if (!ok) {
    MC_Liberer(bloc);
    return MC_CR_FICHIER;
  }
  *ppucBloc = bloc;
  return MC_OK;
}
