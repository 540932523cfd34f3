// Binary table file writer: creation with the header line, table headers,
// typed writers, data sizes, and the CRC or signature at close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <string>

#include <korva/crc16.h>
#include <korva/endian.h>
#include <korva/safe_open.h>

#include "table_internal.h"

namespace commod {
namespace {

// Builds a table file through a numbered slot that stays reserved from creation to release. Each
// table header leaves its data size at 0 and records where that size sits; later writes add to a
// byte counter, which is patched into the header on request or at release. Release then computes
// the control value, so it has to come after the last byte is written. The slot's stream position
// is shared state: writers append at the end of the file, and any step that seeks back must return
// there before more data is written.
void tracer(uint16_t type, const char* texte) { MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, type, "%s", texte); }

// Opens a table file to write and read back (its CRC and signature are
// computed from the bytes written), by the rules of every file written from
// outside: no link followed, a FIFO or a device refused at once, an existing
// file emptied only when it is a regular file of the running user. A new file
// is readable by all (tables hold no secret and are read by every library).
korva::FileStatus ouvrirEnEcriture(const std::string& chemin, FILE*& flux) {
  // Ownership leaves the FilePtr through release(), so the stream handed back has to be closed by
  // whoever holds the raw pointer.
  korva::FilePtr f;
  const korva::FileStatus s = korva::open_write_stream(chemin, korva::WriteMode::truncate, f, {0644, true});
  flux = f.release();
  return s;
}

// Sets cr on both the failing and the successful paths, which is why callers can leave their own
// cr uninitialised and return it when the pointer is null.
FichierBinaire* fichierEnEcriture(uint16_t numero, uint16_t& cr) {
  FichierBinaire* fb = rechercherFichier(numero);
  if (!fb) {
    cr = MC_CR_NUMERO;
    return nullptr;
  }
  if (!fb->ecriture) {
    tracer(MC_TRACE_ERREUR, "Le fichier n'est pas en ecriture");
    cr = MC_CR_MAUVAIS_TYPE;
    return nullptr;
  }
  cr = MC_OK;
  return fb;
}

// Counts bytes only after a complete write, so compteur holds the data size since the last table
// header. With n at 0 nothing is written and octets may be null, which the empty string and empty
// field writers rely on.
[[nodiscard]] uint16_t ecrire(FichierBinaire& fb, const void* octets, std::size_t n) {
  if (n && std::fwrite(octets, 1, n, fb.flux) != n) {
    tracer(MC_TRACE_ERREUR, "usRechercherFichier : probleme d'ecriture dans le fichier");
    return MC_CR_FICHIER;
  }
  fb.compteur += static_cast<uint32_t>(n);
  return MC_OK;
}

// Writes an integer most significant byte first, whatever the host order. Going through the
// unsigned type keeps the two's complement bits of negative values: the int16_t value -2 becomes
// 0xFFFE and is written FF FE.
template <typename T>
[[nodiscard]] uint16_t ecrireEntier(uint16_t numero, T valeur) {
  uint16_t cr;
  FichierBinaire* fb = fichierEnEcriture(numero, cr);
  if (!fb) return cr;
  auto v = static_cast<std::make_unsigned_t<T>>(valeur);
  uint8_t b[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
  return ecrire(*fb, b, sizeof b);
}

// Goes back to the size field of the current table and puts compteur there. A pending position of
// 0 can mean "none" because offset 0 belongs to the file's header line, never to a table.
[[nodiscard]] uint16_t ecrireTaille(FichierBinaire& fb) {
  if (fb.positionTaillePendante == 0) {
    tracer(MC_TRACE_ERREUR, "Pas d'entete de table de cree");
    return MC_CR_MAUVAIS_TYPE;
  }
  uint16_t cr = MC_OK;
  uint8_t b[4];
  korva::put_be32(b, 0, fb.compteur);
  if (std::fseek(fb.flux, static_cast<long>(fb.positionTaillePendante), SEEK_SET) != 0) {
    tracer(MC_TRACE_ERREUR, "Probleme de positionnement dans le fichier");
    cr = MC_CR_FICHIER;
  } else if (std::fwrite(b, 1, 4, fb.flux) != 4) {
    tracer(MC_TRACE_ERREUR, "usRechercherFichier : probleme d'ecriture dans le fichier");
    cr = MC_CR_FICHIER;
  } else {
    // Cleared only once the size is written, so after a failure the table is still pending.
    fb.compteur = 0;
    fb.positionTaillePendante = 0;
  }
  // Runs after a failure too, because the next writer appends at the current position and would
  // otherwise overwrite data following the size field. An earlier error code is kept.
  if (std::fseek(fb.flux, 0, SEEK_END) != 0 && cr == MC_OK) cr = MC_CR_FICHIER;
  return cr;
}

// Header line at offset 0; fixed fields are copied byte for byte.
[[nodiscard]] uint16_t usEcrireEnteteFichierBinaire(FichierBinaire& fb, const T_EnteteFichierBinaire& e) {
  std::string ligne;
  ligne.reserve(80);
  ligne.append(CRC16_FICTIF).push_back(' ');
  // The name takes exactly 12 columns: a 5-character name is followed by 7 spaces, and a longer
  // one is cut. The later fields start at fixed columns because of this.
  std::size_t lgNom = strnlen(e.pcNomFichier, 12);
  ligne.append(e.pcNomFichier, lgNom).append(12 - lgNom, ' ');
  // Takes exactly largeur bytes without looking for a terminator, so the header fields must be
  // filled to their full width by the caller.
  auto champ = [&](const char* c, std::size_t largeur) { ligne.append(1, ' ').append(c, largeur); };
  champ(e.pcVersion, 4);
  champ(e.pcReserve1, 5);
  champ(e.pcDate, 8);
  champ(e.pcVersionMin, 4);
  champ(e.pcReserve2, 5);
  champ(e.pcVariante, 10);
  ligne.push_back(' ');
  ligne.append(e.pcCommentaire, strnlen(e.pcCommentaire, sizeof e.pcCommentaire));
  ligne.append("\r\n\x1A");
  if (std::fseek(fb.flux, 0, SEEK_SET) != 0) {
    tracer(MC_TRACE_ERREUR, "usRechercherFichier : probleme de positionnement en debut de fichier");
    return MC_CR_FICHIER;
  }
  if (std::fwrite(ligne.data(), 1, ligne.size(), fb.flux) != ligne.size()) {
    tracer(MC_TRACE_ERREUR, "usRechercherFichier : probleme d'ecriture dans le fichier");
    return MC_CR_FICHIER;
  }
  return MC_OK;
}

// Overwrites the first 4 bytes of the file, where the header line began with its placeholder, with
// the CRC as text. The stream is left just after them, so no data may be written afterwards.
[[nodiscard]] uint16_t usEcrireCRC(FILE* f, uint16_t crc) {
  char texte[4];
  korva::crc16_hex(crc, texte);
  if (std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(texte, 1, 4, f) != 4) return MC_CR_FICHIER;
  return MC_OK;
}

}  // namespace

// Lengths below 128 take one byte; larger ones take a byte 0x80 + nb, then nb bytes, most
// significant first. For example 127 gives 7F, and 300 gives 82 01 2C with a return value of 3.
// The buffer needs room for 5 bytes.
uint32_t stCoderLongueur(uint32_t longueur, uint8_t* buffer) {
  uint32_t nb;
  if (longueur < 128) {
    buffer[0] = static_cast<uint8_t>(longueur);
    return 1;
  } else if (longueur < 256) {
    nb = 1;
  } else if (longueur < 65536) {
    nb = 2;
  } else if (longueur < 16777216) {
    nb = 3;
  } else {
    nb = 4;
  }
  buffer[0] = static_cast<uint8_t>(0x80 + nb);
  for (uint32_t i = 0; i < nb; ++i) buffer[1 + i] = static_cast<uint8_t>(longueur >> (8 * (nb - 1 - i)));
  return nb + 1;
}

// Packs a sign and 15 characters (14 digits and the point) into 16 half-bytes, the point coded as
// F. For 12.5, n is 2, the text is 12.500000000000 and the bytes are 01 2F 50 00 00 00 00 00;
// -12.5 starts with 11 instead.
bool coderDecimal(double valeur, uint8_t out[8]) {
  if (!std::isfinite(valeur)) return false;
  double absolu = std::fabs(valeur);
  int n = 1;
  // Zero is kept away from log10, which would give minus infinity; it uses one integer digit, as
  // do values below 1.
  if (absolu != 0) {
    double e = std::floor(std::log10(absolu));
    // Bounds e before the conversion to int; the limit of 14 integer digits is applied afterwards.
    if (e > 20) return false;
    if (e >= 0) n = static_cast<int>(e) + 1;
  }
  if (n > 14) return false;
  // Locale-independent "%.*f".
  char texte[64];
  auto r = std::to_chars(texte, texte + sizeof texte - 2, valeur, std::chars_format::fixed, 14 - n);
  if (r.ec != std::errc()) return false;
  char* finTexte = r.ptr;
  // With 14 integer digits the precision is 0 and to_chars writes no point, so it is added here.
  // The two bytes held back from to_chars leave room for it.
  if (n == 14) *finTexte++ = '.';
  const char* p = texte;
  uint8_t signe = 0;
  if (*p == '-') {
    signe = 1;
    ++p;
  }
  auto quartet = [&](void) -> uint8_t {
    if (p >= finTexte) return 0;
    char c = *p++;
    return c == '.' ? 0xF : static_cast<uint8_t>(c - '0');
  };
  out[0] = static_cast<uint8_t>(signe * 16 + quartet());
  for (int i = 1; i < 8; ++i) {
    // The high half is read in its own statement because C++ does not fix the order of two
    // quartet() calls within one expression, and each call advances p.
    uint8_t haut = quartet();
    out[i] = static_cast<uint8_t>(haut * 16 + quartet());
  }
  return true;
}

}  // namespace commod

using namespace commod;

uint16_t MC_usCreerFichierBinaire(const char* pcRepertoire, const char* pcNomFichier, uint16_t usTypeControle,
                                  const T_EnteteFichierBinaire* pstEntete, uint16_t* pusNumeroFichier) {
  // Cleared before the checks, so a refused call leaves 0, which is not a valid file number.
  if (pusNumeroFichier) *pusNumeroFichier = 0;
  if (!pcRepertoire || !pcNomFichier || !pstEntete) {
    tracer(MC_TRACE_ERREUR,
           "MC_usCreerFichierBinaire : Nom de repertoire ou nom de fichier nul ou pointeur sur l'entete du fichier "
           "nul.");
    return MC_CR_PARAMETRE;
  }
  if (!pusNumeroFichier) {
    tracer(MC_TRACE_ERREUR, "MC_usCreerFichierBinaire : pointeur numero de fichier binaire nul.");
    return MC_CR_SORTIE_NULLE;
  }
  // A CR in the comment would end the header line early for every reader.
  if (std::memchr(pstEntete->pcCommentaire, '\r', strnlen(pstEntete->pcCommentaire, sizeof pstEntete->pcCommentaire))) {
    tracer(MC_TRACE_ERREUR, "MC_usCreerFichierBinaire : commentaire avec un CR");
    return MC_CR_PARAMETRE;
  }
  // Arguments and a free slot are checked before opening, since opening empties an existing file:
  // a call refused here leaves that file as it was.
  std::size_t index = premierSlotLibre();
  if (index == kNbFichiers) {
    tracer(MC_TRACE_ERREUR, "plus de fichier disponible.");
    return MC_CR_PLUS_DE_FICHIER;
  }
  std::unique_ptr<FichierBinaire> fb;
  std::string chemin;
  try {
    fb = std::make_unique<FichierBinaire>();
    fb->repertoire = pcRepertoire;
    fb->nomFichier = pcNomFichier;
    chemin = cheminComplet(fb->repertoire, fb->nomFichier);
  } catch (const std::bad_alloc&) {
    tracer(MC_TRACE_ERREUR,
           "MC_usCreerFichierBinaire : ERREUR : probleme d'allocation memoire : psFichier->pcRepertoire ou "
           "psFichier->pcNomFichier");
    return MC_CR_MEMOIRE;
  }
  fb->typeControle = usTypeControle;
  fb->ecriture = 1;
  const korva::FileStatus ouverture = ouvrirEnEcriture(chemin, fb->flux);
  if (ouverture != korva::FileStatus::ok) {
    MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR,
                   "MC_usCreerFichierBinaire : ERREUR : Probleme d'ouverture du fichier %s, %s", chemin.c_str(),
                   korva::file_status_reason(ouverture));
    return MC_CR_FICHIER;
  }
  // The reference is taken before the move empties fb; the object itself stays at the same address
  // once the slot owns it.
  FichierBinaire& f = *fb;
  slot(index) = std::move(fb);
  *pusNumeroFichier = static_cast<uint16_t>(index + 1);
  // The slot is already taken and its number given out, so after a header failure the caller still
  // has to release that number.
  return usEcrireEnteteFichierBinaire(f, *pstEntete);
}

uint16_t MC_usEcrireEnteteTable(uint16_t usNumeroFichier, const MC_EnteteTable* pstEntete) {
  uint16_t cr;
  FichierBinaire* fb = fichierEnEcriture(usNumeroFichier, cr);
  if (!fb) return cr;
  if (!pstEntete) return MC_CR_SORTIE_NULLE;
  // Layout of the 25 bytes: identifier at 0 to 9, data size at 10 to 13 (0 for now), line count at
  // 14 to 17, the rest 0. They are written directly rather than through ecrire, so they do not
  // count as table data.
  uint8_t b[25] = {};
  std::memcpy(b, pstEntete->pcIdentifiantTable, 10);
  korva::put_be32(b, 14, pstEntete->ulNombreLignes);
  long pos = std::ftell(fb->flux);
  // The offset of the size field is kept in 32 bits, so a table header starting beyond that range
  // is refused.
  if (pos < 0 || static_cast<uint64_t>(pos) + 10 > UINT32_MAX) return MC_CR_FICHIER;
  if (std::fwrite(b, 1, sizeof b, fb->flux) != sizeof b) {
    tracer(MC_TRACE_ERREUR, "usRechercherFichier : probleme d'ecriture dans le fichier");
    return MC_CR_FICHIER;
  }
  // A pending size of another table of this file is given up: that table
  // keeps a data size of 0.
  fb->positionTaillePendante = static_cast<uint32_t>(pos + 10);
  fb->compteur = 0;
  return MC_OK;
}

uint16_t MC_usEcrireTaille(uint16_t usNumeroFichier) {
  uint16_t cr;
  FichierBinaire* fb = fichierEnEcriture(usNumeroFichier, cr);
  if (!fb) return cr;
  return ecrireTaille(*fb);
}

// Closes the stream and frees the slot whatever happened before, so the number is no longer usable
// even when an error is returned. A file opened for reading is simply closed.
uint16_t MC_usLibererFichierBinaire(uint16_t usNumeroFichier, const char* pcFichierClePrivee) {
  FichierBinaire* fb = rechercherFichier(usNumeroFichier);
  if (!fb) return MC_CR_NUMERO;
  uint16_t cr = MC_OK;
  if (fb->ecriture) {
    // The last size must be in place before the CRC or the signature, both of which cover the
    // file's final bytes. If it fails, no control value is written.
    if (fb->positionTaillePendante != 0) cr = ecrireTaille(*fb);
    if (cr == MC_OK && fb->typeControle == MC_CONTROLE_CRC16) {
      // A file that cannot be positioned or read back for its CRC gives 1.
      uint16_t crc = 0;
      cr = korva::crc16_stream(fb->flux, kTailleChampCRC, crc) ? usEcrireCRC(fb->flux, crc) : 1;
    } else if (cr == MC_OK && fb->typeControle == MC_CONTROLE_SIGNATURE) {
      cr = MC_usEcrireSignatureFichier(usNumeroFichier, pcFichierClePrivee);
    }
  }
  FILE* f = fb->flux;
  // Detached before fclose so that resetting the slot cannot meet a stream that is already closed.
  fb->flux = nullptr;
  if (std::fclose(f) != 0) {
    MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR, "Probleme lors de la fermeture du fichier: %s",
                   fb->nomFichier.c_str());
    // Buffered data may only reach the disk at fclose, so its failure replaces any earlier result.
    cr = MC_CR_FICHIER;
  }
  slot(static_cast<std::size_t>(usNumeroFichier) - 1).reset();
  return cr;
}

uint16_t MC_usEcrireUnsignedChar(uint16_t n, uint8_t v) { return ecrireEntier(n, v); }
uint16_t MC_usEcrireUnsignedShort(uint16_t n, uint16_t v) { return ecrireEntier(n, v); }
uint16_t MC_usEcrireUnsignedLong(uint16_t n, uint32_t v) { return ecrireEntier(n, v); }
uint16_t MC_usEcrireSignedChar(uint16_t n, int8_t v) { return ecrireEntier(n, v); }
uint16_t MC_usEcrireSignedShort(uint16_t n, int16_t v) { return ecrireEntier(n, v); }
uint16_t MC_usEcrireSignedLong(uint16_t n, int32_t v) { return ecrireEntier(n, v); }

uint16_t MC_usEcrireDouble(uint16_t usNumeroFichier, double dValeur) {
  FichierBinaire* fb = rechercherFichier(usNumeroFichier);
  if (!fb) return MC_CR_NUMERO;
  uint8_t b[8];
  if (!coderDecimal(dValeur, b)) {
    tracer(MC_TRACE_ERREUR, "MC_usEcrireDouble : valeur hors des 14 chiffres");
    return MC_CR_FICHIER;
  }
  return ecrire(*fb, b, sizeof b);
}

// Writes the year on two bytes, high byte first, then month and day: 15 March 2024 gives 07 E8 03
// 0F. The date itself is not checked.
uint16_t MC_usEcrireDate(uint16_t usNumeroFichier, uint16_t usAnnee, uint8_t ucMois, uint8_t ucJour) {
  uint16_t cr;
  FichierBinaire* fb = fichierEnEcriture(usNumeroFichier, cr);
  if (!fb) return cr;
  const uint8_t b[4] = {static_cast<uint8_t>(usAnnee >> 8), static_cast<uint8_t>(usAnnee), ucMois, ucJour};
  return ecrire(*fb, b, sizeof b);
}

uint16_t MC_usEcrireChampFixe(uint16_t usNumeroFichier, const void* pvBuffer, uint32_t ulTaille) {
  uint16_t cr;
  FichierBinaire* fb = fichierEnEcriture(usNumeroFichier, cr);
  if (!fb) return cr;
  if (!pvBuffer && ulTaille) return MC_CR_SORTIE_NULLE;
  return ecrire(*fb, pvBuffer, ulTaille);
}

uint16_t MC_usEcrireChampUnicodeFixe(uint16_t usNumeroFichier, const uint16_t* pusBuffer, uint32_t ulNbUnites) {
  uint16_t cr;
  FichierBinaire* fb = fichierEnEcriture(usNumeroFichier, cr);
  if (!fb) return cr;
  if (!pusBuffer && ulNbUnites) return MC_CR_SORTIE_NULLE;
  // Keeps the byte count, twice the number of units, within the 32 bits of compteur. The units are
  // written as they lie in memory, without the byte ordering applied to integers.
  if (ulNbUnites > UINT32_MAX / 2) return MC_CR_PARAMETRE;
  return ecrire(*fb, pusBuffer, std::size_t{ulNbUnites} * 2);
}

// Writes the coded length, then the bytes without their terminator. A null pointer counts as an
// empty string and gives the single byte 00. The length bytes are part of the table's data size.
uint16_t MC_usEcrireChaineVariable(uint16_t usNumeroFichier, const char* pcChaine) {
  uint16_t cr;
  FichierBinaire* fb = fichierEnEcriture(usNumeroFichier, cr);
  if (!fb) return cr;
  const std::size_t lg = pcChaine ? std::strlen(pcChaine) : 0;
  if (lg > UINT32_MAX) return MC_CR_PARAMETRE;
  uint8_t entete[5];
  uint32_t nb = stCoderLongueur(static_cast<uint32_t>(lg), entete);
  cr = ecrire(*fb, entete, nb);
  if (cr == MC_OK) cr = ecrire(*fb, pcChaine, lg);
  return cr;
}
