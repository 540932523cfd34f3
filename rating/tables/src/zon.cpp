// Zone module of the rating family: walks and builds memory zones through a
// cursor record held by the caller.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <korva/longueur_codee.h>

#include "internal.h"

namespace trqsi {
// One flag for the whole process, not one per zone. It controls the entry and exit blocks of the
// functions below; error lines go out whatever its value.
bool g_zone_trace = false;
}

namespace {

using trqsi::g_zone_trace;
constexpr const char* kVersion = "0103";

// Kind 4 passes the trace's depth limit, so an error is written at any nesting as long as a trace
// file is configured. The code is handed back unchanged, which lets callers return the call
// itself.
uint16_t erreur(const char* fonction, uint16_t cr) {
  usTRQSItrc_Tracer(4, "ERREUR %s usCr=0x%04X", fonction, unsigned{cr});
  return cr;
}

// Common exit of the functions that open a trace block with kind 1. The error line comes first so
// that it sits inside the block, then kind 2 closes it. A return that bypassed this function would
// leave the block open and shift the indentation of later lines.
uint16_t fin(const char* fonction, uint16_t cr) {
  if (cr) erreur(fonction, cr);
  if (g_zone_trace) usTRQSItrc_Tracer(2, "usCr=0x%04X", unsigned{cr});
  return cr;
}

// Puts the cursor before the first group. Buffer, sizes, access mode and callback are kept; the
// zero identifier is what offset_suivant reads as "no current group".
void effacer_position(t_ZONE_TLV* z) {
  z->usIdentifiantGroupe = 0;
  z->usRangGroupe = 0;
  z->ulOffsetGroupe = 0;
  z->ulLongueurGroupe = 0;
  z->ucTailleEnteteGroupe = 0;
  z->ucNombreChamp = 0;
  z->ucRangChamp = 0;
  z->ucTailleLongueurChamp = 0;
  z->ulOffsetChamp = 0;
  z->ulLongueurChamp = 0;
}

// Offset just past the current group, computed in 64 bits so that a 32-bit offset plus length
// cannot wrap. With the cursor cleared it gives 0.
uint64_t fin_groupe(const t_ZONE_TLV* z) {
  return uint64_t{z->ulOffsetGroupe} + z->ucTailleEnteteGroupe + z->ulLongueurGroupe;
}

// The callback is required along with the mode because agrandir calls it without testing it. The
// caller must have ruled out a null `z`.
bool ecriture_permise(const t_ZONE_TLV* z) { return z->eModeAcces == LECTURE_ECRITURE && z->pfReallocFct; }

// Detail code of the first fault of a zone, 0 when well formed; `offset`
// receives where the check stopped.
uint16_t verifier(const unsigned char* b, uint32_t n, uint32_t& offset) {
  // Positions are kept in 64 bits, so adding a four-byte length to one cannot wrap before it is
  // compared with `n`. An empty zone skips the loop and counts as well formed.
  uint64_t pos = 0;
  while (pos < n) {
    offset = static_cast<uint32_t>(pos);
    // The smallest start of a group is three bytes: two of identifier and one of length.
    if (n - pos < 3) return 256;
    // Identifier 0 is reserved: the cursor uses it to mean that no group is current.
    if (b[pos] == 0 && b[pos + 1] == 0) return 257;
    unsigned char m = b[pos + 2];
    uint64_t longueur;
    uint64_t entete;
    // A group cannot be empty, so a zero length is refused here, as is a marker announcing no
    // length bytes.
    if (m == 0x00 || m == 0x80) return 258;
    // Short form: the byte is the length itself. In 00 05 03 02 41 42 the group has header 3 and
    // length 3, ends at 6, and holds one field of two bytes.
    if (m < 0x80) {
      longueur = m;
      entete = 3;
      if (pos + entete + longueur > n) return 259;
    } else {
      // Long form: the low seven bits give the number of length bytes, high byte first. After the
      // identifier, 82 01 00 means k = 2, length 256 and a header of 5 bytes.
      unsigned k = m & 0x7F;
      // More than four bytes would not fit the 32-bit lengths of the cursor record. The bound is
      // tested before the loop reads the bytes.
      if (k > 4 || pos + 3 + k > n) return 260;
      longueur = 0;
      for (unsigned i = 0; i < k; ++i) longueur = (longueur << 8) | b[pos + 3 + i];
      if (longueur == 0) return 261;
      entete = 3 + k;
      if (pos + entete + longueur > n) return 262;
    }
    uint64_t champ = pos + entete;
    // This local hides the function fin for the rest of the loop body.
    uint64_t fin = champ + longueur;
    while (champ < fin) {
      // From here on a fault is reported at the field's offset rather than the group's.
      offset = static_cast<uint32_t>(champ);
      if (champ >= n) return 768;
      unsigned char c = b[champ];
      uint64_t taille;
      // Zero is valid here, unlike for a group: a single 00 byte is an empty field, with taille 1.
      if (c < 0x80) {
        taille = 1 + uint64_t{c};
        if (champ + taille > n) return 513;
      } else if (c == 0x80) {
        return 514;
      } else {
        unsigned k = c & 0x7F;
        if (k > 4 || champ + 1 + k > n) return 515;
        uint64_t l = 0;
        for (unsigned i = 0; i < k; ++i) l = (l << 8) | b[champ + 1 + i];
        // An empty field has only the one-byte form; a long form carrying zero is refused.
        if (l == 0) return 516;
        taille = 1 + k + l;
        if (champ + taille > n) return 517;
      }
      champ += taille;
      // Fields must end exactly where the group does. In a group at 0 with header 3 and length 3,
      // a first field marked 03 takes 4 bytes and reaches 7, past 6: code 518 if the zone has that
      // byte, 513 before it if not.
      if (champ > fin) return 518;
    }
    pos = fin;
  }
  return 0;
}

// Decodes the field at the cursor's next position; false at the group's end.
bool champ_suivant(t_ZONE_TLV* z) {
  // Rank 0 means no field has been read, so the first one starts right after the group's header.
  // Otherwise the next one starts after the current field's length bytes and data.
  uint64_t pos = z->ucRangChamp == 0 ? uint64_t{z->ulOffsetGroupe} + z->ucTailleEnteteGroupe
                                     : uint64_t{z->ulOffsetChamp} + z->ucTailleLongueurChamp + z->ulLongueurChamp;
  uint64_t fin = std::min<uint64_t>(fin_groupe(z), z->ulTailleDonnees);
  // The rank is held in 8 bits; stopping at 255 keeps it from wrapping to 0, which would mean the
  // group's start.
  if (pos >= fin || z->ucRangChamp == 255) return false;
  uint32_t len, size;
  // The cursor is written only after this test, so a false return leaves it on the last field
  // decoded.
  if (!trqsi::decode_length(z->pcBuffer + pos, z->pcBuffer + fin, len, size) || pos + size + len > fin) return false;
  z->ulOffsetChamp = static_cast<uint32_t>(pos);
  z->ucTailleLongueurChamp = static_cast<uint8_t>(size);
  z->ulLongueurChamp = len;
  ++z->ucRangChamp;
  return true;
}

// Rewinds the field part of the cursor and keeps the group. Rank 0 is what makes champ_suivant
// start again from the first field.
void debut_groupe(t_ZONE_TLV* z) {
  z->ucRangChamp = 0;
  z->ucTailleLongueurChamp = 0;
  z->ulLongueurChamp = 0;
  z->ulOffsetChamp = z->ulOffsetGroupe + z->ucTailleEnteteGroupe;
}

// Makes the group at `pos` current: identifier, length, header and field count.
bool entrer_groupe(t_ZONE_TLV* z, uint32_t pos) {
  // The fixed three bytes are checked before `p` is read; the full group is checked once its
  // length is known. Nothing in the record changes until both tests pass.
  if (uint64_t{pos} + 3 > z->ulTailleDonnees) return false;
  const unsigned char* p = z->pcBuffer + pos;
  uint32_t len, size;
  if (!trqsi::decode_length(p + 2, z->pcBuffer + z->ulTailleDonnees, len, size)) return false;
  if (uint64_t{pos} + 2 + size + len > z->ulTailleDonnees) return false;
  // The identifier is stored high byte first: 01 05 gives 0x0105.
  z->usIdentifiantGroupe = static_cast<uint16_t>((p[0] << 8) | p[1]);
  z->ulOffsetGroupe = pos;
  z->ulLongueurGroupe = len;
  z->ucTailleEnteteGroupe = static_cast<uint8_t>(2 + size);
  // The rank is only incremented, so it equals the group's position in the zone only if every
  // earlier group was counted too, as bTRQSIzon_AtteindreGroupe does for those it skips.
  ++z->usRangGroupe;
  debut_groupe(z);
  // The fields champ_suivant would step through, counted in one pass over
  // their coded lengths (at most 255).
  const unsigned char* b = z->pcBuffer;
  uint64_t champ = uint64_t{z->ulOffsetGroupe} + z->ucTailleEnteteGroupe;
  const uint64_t fin = std::min<uint64_t>(fin_groupe(z), z->ulTailleDonnees);
  unsigned n = 0;
  // The limit of 255 matches the 8-bit counter and the point where champ_suivant stops. A field
  // that does not decode ends the count, and the fields before it remain usable.
  while (champ < fin && n < 255) {
    uint32_t l, t;
    if (!trqsi::decode_length(b + champ, b + fin, l, t) || champ + t + l > fin) break;
    champ += t + l;
    ++n;
  }
  z->ucNombreChamp = static_cast<uint8_t>(n);
  return true;
}

// Where the next group starts, and also where a new one is inserted: the zone's start when no
// group is current, otherwise right after the current group.
uint32_t offset_suivant(const t_ZONE_TLV* z) {
  return z->usIdentifiantGroupe == 0 ? 0 : static_cast<uint32_t>(fin_groupe(z));
}

// Grows the buffer so that `croissance` more data bytes fit.
uint16_t agrandir(t_ZONE_TLV* z, uint64_t croissance) {
  // Spare room is used first; the callback is called only when the data would no longer fit.
  if (uint64_t{z->ulTailleDonnees} + croissance <= z->ulTailleBuffer) return 0;
  // Grows by at least 1024 bytes to limit the calls. With a buffer of 1024, 1000 bytes of data and
  // 50 to add, 1050 does not fit and the buffer becomes 2048.
  uint64_t inc = std::max<uint64_t>(croissance, 1024);
  uint64_t total = uint64_t{z->ulTailleBuffer} + inc;
  // The callback takes the size as an int.
  if (total > INT_MAX) return TRQSI_CR_ZONE_MEMOIRE;
  void* p = z->pcBuffer;
  // Works on a copy of the pointer, so the record keeps its old pointer and size when the callback
  // reports an error.
  if (uint16_t cr = z->pfReallocFct(&p, static_cast<int>(total))) return cr;
  z->pcBuffer = static_cast<unsigned char*>(p);
  // Clears everything past the data, since the callback need not clear what it adds.
  std::memset(z->pcBuffer + z->ulTailleDonnees, 0, total - z->ulTailleDonnees);
  z->ulTailleBuffer = static_cast<uint32_t>(total);
  return 0;
}

// Inserts `n` bytes at `pos` (room already made) and writes them.
void inserer(t_ZONE_TLV* z, uint32_t pos, const unsigned char* octets, uint32_t n) {
  // The areas overlap, hence memmove. `pos` must not exceed the data size, or the unsigned count
  // would wrap, and `octets` must lie outside the buffer because it is read after the shift.
  std::memmove(z->pcBuffer + pos + n, z->pcBuffer + pos, z->ulTailleDonnees - pos);
  std::memcpy(z->pcBuffer + pos, octets, n);
  z->ulTailleDonnees += n;
}

// Field numbers start at 1. The cursor goes forward from where it is and rewinds only for an
// earlier field: from 5 to 3 it restarts and reads 1, 2, 3. On failure it stays on the last field
// reached.
bool aller_champ(t_ZONE_TLV* z, uint8_t n) {
  if (n < z->ucRangChamp || z->ucRangChamp == 0) debut_groupe(z);
  while (z->ucRangChamp < n)
    if (!champ_suivant(z)) return false;
  return true;
}

}  // namespace

namespace trqsi {
bool decode_length(const unsigned char* p, const unsigned char* end, uint32_t& len, uint32_t& size) {
  // Tested first because the difference below is converted to an unsigned size. `size` is set only
  // on success, so callers must not use it after a false return.
  if (p >= end) return false;
  unsigned taille = 0;
  if (korva::lire_longueur(p, static_cast<uint64_t>(end - p), len, taille, korva::Marque80::kAucunOctet) !=
      korva::LectureLongueur::kOk)
    return false;
  size = taille;
  return true;
}
}  // namespace trqsi

void vTRQSIzon_ZoneDecoderLongueur(const unsigned char* pcLongueur, uint32_t* pulLongueur, uint8_t* pucTaille) {
  if (!pcLongueur || !pulLongueur || !pucTaille) return;
  // Not bounded here (the format check bounds the zone): the marker's bytes
  // are taken as there. A marker of more than four bytes reads nothing past
  // itself: size 0, length 0.
  unsigned taille = 0;
  // The second argument is the count of bytes the decoder may use, so the caller must pass a
  // pointer into a zone whose bounds were already checked.
  if (korva::lire_longueur(pcLongueur, korva::kTailleLongueurMax, *pulLongueur, taille, korva::Marque80::kAucunOctet) !=
      korva::LectureLongueur::kOk) {
    *pulLongueur = 0;
    taille = 0;
  }
  *pucTaille = static_cast<uint8_t>(taille);
}

// Writes the coded length into pcOctets and the number of bytes used into pucTaille. pcOctets must
// have room for the longest form the value can need; for a full 32-bit length the callers here
// give five bytes.
void vTRQSIzon_TailleLongueur(uint32_t ulLongueur, uint8_t* pucTaille, unsigned char* pcOctets) {
  if (!pucTaille || !pcOctets) return;
  *pucTaille = static_cast<uint8_t>(korva::coder_longueur(ulLongueur, pcOctets, korva::kBornesTarification));
}

uint16_t usTRQSIzon_VerifierFormatZone(const void* pcBuffer, uint32_t ulTaille) {
  if (g_zone_trace)
    usTRQSItrc_Tracer(1, "usTRQSIzon_VerifierFormatZone pcBuffer=0x%08llX ulTaille=%u", TRQ_PTR(pcBuffer), ulTaille);
  if (!pcBuffer) return fin("usTRQSIzon_VerifierFormatZone", TRQSI_CR_ARGUMENT);
  uint32_t offset = 0;
  // Only the general format code is returned to the caller; the detail and its offset appear in
  // the trace alone, and only when zone tracing is on.
  uint16_t detail = verifier(static_cast<const unsigned char*>(pcBuffer), ulTaille, offset);
  if (detail && g_zone_trace)
    usTRQSItrc_Tracer(0, "zone en erreur 0x%04X offset grp ou chp=%u", unsigned{detail}, offset);
  return fin("usTRQSIzon_VerifierFormatZone", detail ? TRQSI_CR_ZONE_FORMAT : 0);
}

uint16_t usTRQSIzon_CreerZone(t_ZONE_TLV* pstZone, int iTaille, FNCT_REALLOC pfFonctionAlloc) {
  if (g_zone_trace)
    usTRQSItrc_Tracer(1, "usTRQSIzon_CreerZone pstZone=0x%08llX iTaille=%u pfFonctionAlloc=0x%08llX", TRQ_PTR(pstZone),
                      static_cast<unsigned>(iTaille), TRQ_PTR(pfFonctionAlloc));
  // Tested before the other arguments, so a missing callback gives the memory code even when
  // pstZone is null too.
  if (!pfFonctionAlloc) return fin("usTRQSIzon_CreerZone", TRQSI_CR_ZONE_MEMOIRE);
  if (!pstZone || iTaille < 0) return fin("usTRQSIzon_CreerZone", TRQSI_CR_ARGUMENT);
  // Size 0 asks for the default of 1024 bytes.
  int taille = iTaille == 0 ? 1024 : iTaille;
  // Cleared before the allocation, so that a failure leaves a record without a buffer instead of
  // old contents.
  std::memset(pstZone, 0, sizeof *pstZone);
  // A null pointer makes the reallocation callback act as a first allocation; usTRQSIzon_ReAllouer
  // relies on realloc for that.
  void* p = nullptr;
  if (uint16_t cr = pfFonctionAlloc(&p, taille)) return fin("usTRQSIzon_CreerZone", cr);
  if (!p) return fin("usTRQSIzon_CreerZone", TRQSI_CR_ZONE_MEMOIRE);
  std::memset(p, 0, static_cast<size_t>(taille));
  pstZone->pcBuffer = static_cast<unsigned char*>(p);
  pstZone->ulTailleBuffer = static_cast<uint32_t>(taille);
  pstZone->eModeAcces = LECTURE_ECRITURE;
  // The same callback is kept to grow the buffer later. The data size is still 0, so the new zone
  // is empty whatever its buffer size.
  pstZone->pfReallocFct = pfFonctionAlloc;
  return fin("usTRQSIzon_CreerZone", 0);
}

// Attaches the caller's buffer without copying it, so later writes change it in place and growing
// may replace it. An argument error leaves pstZone untouched; an absent buffer or a bad format
// clears it.
uint16_t usTRQSIzon_ChargerZone(t_ZONE_TLV* pstZone, void* pcBuffer, int iTaille, e_ZONE_ACCES eModeAcces,
                                FNCT_REALLOC pfFonctionAlloc) {
  if (g_zone_trace)
    usTRQSItrc_Tracer(1,
                      "usTRQSIzon_ChargerZone pstZone=0x%08llX pcBuffer=0x%08llX iTaille=%u eModeAcces=%u "
                      "pfFonctionAlloc=0x%08llX",
                      TRQ_PTR(pstZone), TRQ_PTR(pcBuffer), static_cast<unsigned>(iTaille),
                      static_cast<unsigned>(eModeAcces), TRQ_PTR(pfFonctionAlloc));
  // The size is tested before the buffer: a null buffer with size 0 gives the argument code, not
  // the empty-zone one. Read access needs no callback.
  if (!pstZone || iTaille <= 0 || (eModeAcces == LECTURE_ECRITURE && !pfFonctionAlloc))
    return fin("usTRQSIzon_ChargerZone", TRQSI_CR_ARGUMENT);
  if (!pcBuffer) {
    std::memset(pstZone, 0, sizeof *pstZone);
    return fin("usTRQSIzon_ChargerZone", TRQSI_CR_ZONE_VIDE);
  }
  uint32_t offset = 0;
  uint16_t detail = verifier(static_cast<const unsigned char*>(pcBuffer), static_cast<uint32_t>(iTaille), offset);
  if (detail) {
    if (g_zone_trace) usTRQSItrc_Tracer(0, "zone en erreur 0x%04X offset grp ou chp=%u", unsigned{detail}, offset);
    std::memset(pstZone, 0, sizeof *pstZone);
    return fin("usTRQSIzon_ChargerZone", TRQSI_CR_ZONE_FORMAT);
  }
  std::memset(pstZone, 0, sizeof *pstZone);
  pstZone->pcBuffer = static_cast<unsigned char*>(pcBuffer);
  // Both sizes are equal, so there is no spare room and the first change that adds bytes calls the
  // callback.
  pstZone->ulTailleBuffer = pstZone->ulTailleDonnees = static_cast<uint32_t>(iTaille);
  pstZone->eModeAcces = eModeAcces;
  pstZone->pfReallocFct = pfFonctionAlloc;
  return fin("usTRQSIzon_ChargerZone", 0);
}

// Gives out the zone's own buffer, not a copy; a later growth may move it, so the pointer should
// be fetched again after changes.
uint16_t usTRQSIzon_ObtenirZone(t_ZONE_TLV* pstZone, void** ppcBuffer, int* piTaille) {
  if (g_zone_trace)
    usTRQSItrc_Tracer(1, "usTRQSIzon_ObtenirZone pstZone=0x%08llX ppcBuffer=0x%08llX piTaille=0x%08llX",
                      TRQ_PTR(pstZone), TRQ_PTR(ppcBuffer), TRQ_PTR(piTaille));
  if (!pstZone || !ppcBuffer || !piTaille) return fin("usTRQSIzon_ObtenirZone", TRQSI_CR_ARGUMENT);
  if (!pstZone->pcBuffer) return fin("usTRQSIzon_ObtenirZone", TRQSI_CR_ZONE_VIDE);
  uint32_t offset = 0;
  // The format is checked again because the zone may have been changed since it was loaded.
  // Pointer and size are set even when it is bad, so the caller must look at the return code.
  uint16_t detail = verifier(pstZone->pcBuffer, pstZone->ulTailleDonnees, offset);
  if (detail && g_zone_trace)
    usTRQSItrc_Tracer(0, "zone en erreur 0x%04X offset grp ou chp=%u", unsigned{detail}, offset);
  *ppcBuffer = pstZone->pcBuffer;
  *piTaille = static_cast<int>(pstZone->ulTailleDonnees);
  return fin("usTRQSIzon_ObtenirZone", detail ? TRQSI_CR_ZONE_FORMAT : 0);
}

// Copies the record, not the data: both then share one buffer. If one of them grows it, the other
// keeps the former pointer and sizes.
void vTRQSIzon_DupliquerContexte(t_ZONE_TLV* pstDestination, const t_ZONE_TLV* pstSource) {
  if (pstDestination && pstSource) *pstDestination = *pstSource;
}

void vTRQSIzon_PositionnerDebutZone(t_ZONE_TLV* pstZone) {
  if (pstZone) effacer_position(pstZone);
}

// Also true for a null or empty zone. With the cursor at the start of a zone that has data, 0 is
// compared with the data size and the answer is false.
BOOLEEN bTRQSIzon_EstDernierGroupe(const t_ZONE_TLV* pstZone) {
  return !pstZone || fin_groupe(pstZone) >= pstZone->ulTailleDonnees;
}

BOOLEEN bTRQSIzon_AvancerGroupeSuivant(t_ZONE_TLV* pstZone, uint16_t* pusIdentifiant, uint8_t* pucNombreChamps) {
  if (!pstZone || !pusIdentifiant || !pucNombreChamps) {
    usTRQSItrc_Tracer(4, "ERREUR bTRQSIzon_AvancerGroupeSuivant erreur de parametre d'entree");
    return 0;
  }
  // The end of the zone is a normal way out of a caller's loop, so it returns 0 without an error
  // line.
  if (!pstZone->pcBuffer || pstZone->ulTailleDonnees == 0 || bTRQSIzon_EstDernierGroupe(pstZone)) return 0;
  // The move is made on a copy, and the record and outputs are set only once it has succeeded.
  t_ZONE_TLV copie = *pstZone;
  if (!entrer_groupe(&copie, offset_suivant(pstZone))) return 0;
  *pstZone = copie;
  *pusIdentifiant = pstZone->usIdentifiantGroupe;
  *pucNombreChamps = pstZone->ucNombreChamp;
  return 1;
}

// Searches forward only, starting after the current group. Calling it again finds the next group
// with the same identifier; reaching an earlier one needs vTRQSIzon_PositionnerDebutZone first.
// When nothing is found the cursor does not move.
BOOLEEN bTRQSIzon_AtteindreGroupe(t_ZONE_TLV* pstZone, uint16_t usIdentifiant, uint8_t* pucNombreChamps) {
  if (!pstZone || usIdentifiant == 0 || !pucNombreChamps) {
    usTRQSItrc_Tracer(4, "ERREUR bTRQSIzon_AtteindreGroupe erreur de parametre en entree");
    return 0;
  }
  if (!pstZone->pcBuffer || pstZone->ulTailleDonnees == 0 || bTRQSIzon_EstDernierGroupe(pstZone)) return 0;
  t_ZONE_TLV copie = *pstZone;
  while (!bTRQSIzon_EstDernierGroupe(&copie)) {
    // Walks by headers only; fields are counted on the group found.
    uint32_t pos = offset_suivant(&copie);
    const unsigned char* p = copie.pcBuffer + pos;
    uint32_t len, size;
    if (uint64_t{pos} + 3 > copie.ulTailleDonnees ||
        !trqsi::decode_length(p + 2, copie.pcBuffer + copie.ulTailleDonnees, len, size))
      return 0;
    uint16_t id = static_cast<uint16_t>((p[0] << 8) | p[1]);
    if (id == usIdentifiant) {
      // The walk has read only the header; this checks that the whole group fits and counts its
      // fields.
      if (!entrer_groupe(&copie, pos)) return 0;
      *pstZone = copie;
      *pucNombreChamps = copie.ucNombreChamp;
      return 1;
    }
    // Sets just what offset_suivant and the end test need to step over this group. The field part
    // of the copy is out of date until entrer_groupe resets it.
    copie.usIdentifiantGroupe = id;
    copie.ulOffsetGroupe = pos;
    copie.ulLongueurGroupe = len;
    copie.ucTailleEnteteGroupe = static_cast<uint8_t>(2 + size);
    ++copie.usRangGroupe;
  }
  return 0;
}

void vTRQSIzon_PositionnerDebutGroupe(t_ZONE_TLV* pstZone) {
  if (pstZone) debut_groupe(pstZone);
}

// Without a current group there is no field to step to, so the caller must enter a group first.
BOOLEEN bTRQSIzon_AvancerChampsSuivant(t_ZONE_TLV* pstZone) {
  return pstZone && pstZone->pcBuffer && pstZone->usIdentifiantGroupe != 0 && champ_suivant(pstZone);
}

// Copies field ucChamp, numbered from 1, and leaves the cursor on it. A return of 0 with a nonzero
// length means the destination is too small and gives the size needed; a return of 1 with length 0
// is an empty field. No terminator is added.
BOOLEEN bTRQSIzon_LireChamp(t_ZONE_TLV* pstZone, uint8_t ucChamp, void* pcDestination, uint32_t ulTailleDestination,
                            uint32_t* pulLongueur) {
  if (!pstZone || !pcDestination || !pulLongueur || ulTailleDestination == 0 || ucChamp == 0) {
    usTRQSItrc_Tracer(4, "ERREUR bTRQSIzon_LireChamp erreur de parametre d'entree");
    return 0;
  }
  *pulLongueur = 0;
  if (ucChamp > pstZone->ucNombreChamp || !pstZone->pcBuffer || pstZone->ulTailleDonnees == 0) return 0;
  if (!aller_champ(pstZone, ucChamp)) return 0;
  uint32_t len = pstZone->ulLongueurChamp;
  *pulLongueur = len;
  if (len > ulTailleDestination) return 0;
  if (len) std::memcpy(pcDestination, pstZone->pcBuffer + pstZone->ulOffsetChamp + pstZone->ucTailleLongueurChamp, len);
  return 1;
}

uint16_t usTRQSIzon_AjouterGroupe(t_ZONE_TLV* pstZone, uint16_t usIdentifiant, uint8_t ucNombreChamps) {
  if (g_zone_trace)
    usTRQSItrc_Tracer(1, "usTRQSIzon_AjouterGroupe pstZone=0x%08llX usIdentifiant=%u ucNombreChamps=%u",
                      TRQ_PTR(pstZone), unsigned{usIdentifiant}, unsigned{ucNombreChamps});
  if (!pstZone || usIdentifiant == 0 || ucNombreChamps == 0 || !ecriture_permise(pstZone))
    return fin("usTRQSIzon_AjouterGroupe", TRQSI_CR_ARGUMENT);
  // Room for the identifier, two length bytes and one byte for each of up to 255 fields; the coded
  // count must therefore take no more than two bytes.
  unsigned char octets[2 + 2 + 255];
  uint8_t t = 0;
  octets[0] = static_cast<unsigned char>(usIdentifiant >> 8);
  octets[1] = static_cast<unsigned char>(usIdentifiant);
  vTRQSIzon_TailleLongueur(ucNombreChamps, &t, octets + 2);
  // Each zero byte is an empty field, so the group's length equals its field count. Identifier
  // 0x0105 with three fields gives 01 05 03 00 00 00 when the length takes one byte. The values
  // are filled in later by usTRQSIzon_ModifierChamp.
  std::memset(octets + 2 + t, 0, ucNombreChamps);
  uint32_t n = 2u + t + ucNombreChamps;
  // Room is made before anything is written, so a failure leaves the data and the current group as
  // they were.
  if (uint16_t cr = agrandir(pstZone, n)) return fin("usTRQSIzon_AjouterGroupe", cr);
  uint32_t pos = offset_suivant(pstZone);
  inserer(pstZone, pos, octets, n);
  pstZone->usIdentifiantGroupe = usIdentifiant;
  pstZone->ulOffsetGroupe = pos;
  pstZone->ulLongueurGroupe = ucNombreChamps;
  pstZone->ucTailleEnteteGroupe = static_cast<uint8_t>(2 + t);
  pstZone->ucNombreChamp = ucNombreChamps;
  ++pstZone->usRangGroupe;
  debut_groupe(pstZone);
  return fin("usTRQSIzon_AjouterGroupe", 0);
}

// Inserts the source's current group after the destination's current one and makes it current.
// Only the destination needs write access, but the field cursor of both is rewound.
uint16_t usTRQSIzon_CopierGroupe(t_ZONE_TLV* pstZoneCopie, t_ZONE_TLV* pstZoneSource) {
  if (g_zone_trace)
    usTRQSItrc_Tracer(1, "usTRQSIzon_CopierGroupe pstZoneCopie=0x%08llX pstZoneSource=0x%08llX", TRQ_PTR(pstZoneCopie),
                      TRQ_PTR(pstZoneSource));
  if (!pstZoneCopie || !pstZoneSource || !ecriture_permise(pstZoneCopie) || !pstZoneSource->pcBuffer ||
      pstZoneSource->ulTailleDonnees == 0 || pstZoneSource->usIdentifiantGroupe == 0 ||
      fin_groupe(pstZoneSource) > pstZoneSource->ulTailleDonnees)
    return fin("usTRQSIzon_CopierGroupe", TRQSI_CR_ARGUMENT);
  debut_groupe(pstZoneCopie);
  debut_groupe(pstZoneSource);
  // Header plus fields: the coded group is copied whole, so nothing in it has to be coded again.
  uint64_t n64 = fin_groupe(pstZoneSource) - pstZoneSource->ulOffsetGroupe;
  if (n64 > INT_MAX) return fin("usTRQSIzon_CopierGroupe", TRQSI_CR_ZONE_MEMOIRE);
  uint32_t n = static_cast<uint32_t>(n64);
  // The source may share the destination's buffer, which growing may move.
  unsigned char* copie = static_cast<unsigned char*>(std::malloc(n));
  if (!copie) return fin("usTRQSIzon_CopierGroupe", TRQSI_CR_ZONE_MEMOIRE);
  std::memcpy(copie, pstZoneSource->pcBuffer + pstZoneSource->ulOffsetGroupe, n);
  // The descriptive values are taken before the destination changes, as both arguments may name
  // the same record.
  t_ZONE_TLV source = *pstZoneSource;
  if (uint16_t cr = agrandir(pstZoneCopie, n)) {
    std::free(copie);
    return fin("usTRQSIzon_CopierGroupe", cr);
  }
  uint32_t pos = offset_suivant(pstZoneCopie);
  inserer(pstZoneCopie, pos, copie, n);
  std::free(copie);
  pstZoneCopie->usIdentifiantGroupe = source.usIdentifiantGroupe;
  pstZoneCopie->ulOffsetGroupe = pos;
  pstZoneCopie->ulLongueurGroupe = source.ulLongueurGroupe;
  pstZoneCopie->ucTailleEnteteGroupe = source.ucTailleEnteteGroupe;
  pstZoneCopie->ucNombreChamp = source.ucNombreChamp;
  ++pstZoneCopie->usRangGroupe;
  debut_groupe(pstZoneCopie);
  return fin("usTRQSIzon_CopierGroupe", 0);
}

// Replaces one field and adjusts the group's length, whose own coding may change size and shift
// the fields. pcDonnees is read only after the buffer may have grown and its bytes moved, so it
// must point outside the zone's buffer.
uint16_t usTRQSIzon_ModifierChamp(t_ZONE_TLV* pstZone, uint8_t ucChamp, const void* pcDonnees, uint32_t ulLongueur) {
  // No trace block is opened on entry, so refusals use erreur: fin would write a close with no
  // matching open.
  auto refus = [](uint16_t cr) { return erreur("usTRQSIzon_ModifierChamp", cr); };
  // A field number of 0 would write an uncounted field at the group's start.
  if (!pstZone || ucChamp == 0 || ucChamp > pstZone->ucNombreChamp || (!pcDonnees && ulLongueur) ||
      !ecriture_permise(pstZone) || !pstZone->pcBuffer || pstZone->usIdentifiantGroupe == 0)
    return refus(TRQSI_CR_ARGUMENT);
  // Puts the cursor on the field, because its offset and sizes are read from the record below.
  if (!aller_champ(pstZone, ucChamp)) return refus(TRQSI_CR_ARGUMENT);
  unsigned char lc[5];
  uint8_t tl = 0;
  vTRQSIzon_TailleLongueur(ulLongueur, &tl, lc);
  // Old and new sizes include the length bytes. Replacing 02 41 42 by five bytes with a one-byte
  // length goes from 3 to 6, so diff is 3 and a group of length 3 becomes 6. Signed 64-bit values
  // are needed since a shorter field gives a negative diff.
  int64_t ancien = int64_t{pstZone->ucTailleLongueurChamp} + pstZone->ulLongueurChamp;
  int64_t nouveau = int64_t{tl} + ulLongueur;
  int64_t diff = nouveau - ancien;
  int64_t lg = int64_t{pstZone->ulLongueurGroupe} + diff;
  if (lg <= 0 || lg > UINT32_MAX) return refus(TRQSI_CR_ARGUMENT);
  unsigned char lgc[5];
  uint8_t tg = 0;
  vTRQSIzon_TailleLongueur(static_cast<uint32_t>(lg), &tg, lgc);
  // Nonzero only when the group's new length is coded in a different number of bytes; the fields
  // ahead of the replaced one then move by that amount, and what follows it by total.
  int64_t diff_entete = int64_t{2 + tg} - pstZone->ucTailleEnteteGroupe;
  int64_t total = diff + diff_entete;
  if (int64_t{pstZone->ulTailleDonnees} + total > INT_MAX) return refus(0xF801);
  // A shrinking zone keeps its buffer and its buffer size; the freed bytes become spare room.
  if (total > 0)
    if (uint16_t cr = agrandir(pstZone, static_cast<uint64_t>(total))) return refus(cr);
  // Read only now, since agrandir may have replaced the buffer.
  unsigned char* b = pstZone->pcBuffer;
  uint32_t g = pstZone->ulOffsetGroupe;
  uint32_t entete = pstZone->ucTailleEnteteGroupe;
  uint32_t debut_champ = pstZone->ulOffsetChamp;
  uint32_t fin_champ = debut_champ + static_cast<uint32_t>(ancien);
  uint32_t donnees = pstZone->ulTailleDonnees;
  auto deplacer_queue = [&] { std::memmove(b + fin_champ + total, b + fin_champ, donnees - fin_champ); };
  auto deplacer_avant = [&] { std::memmove(b + g + entete + diff_entete, b + g + entete, debut_champ - (g + entete)); };
  // Order the two moves so that neither overwrites bytes the other still needs.
  if (diff_entete <= 0) {
    // With a shorter header, a small new field could bring the tail down onto the earlier fields,
    // so those move first.
    deplacer_avant();
    deplacer_queue();
  } else {
    // With a longer header, the earlier fields could run into the tail. If the old field is the
    // single byte at 10 and the header gains 2, they now end at 12, over the tail's first byte at
    // 11.
    deplacer_queue();
    deplacer_avant();
  }
  // Written after the moves, because a longer length would overwrite the first field. The two
  // identifier bytes stay as they are.
  std::memcpy(b + g + 2, lgc, tg);
  uint32_t nouveau_champ = static_cast<uint32_t>(debut_champ + diff_entete);
  std::memcpy(b + nouveau_champ, lc, tl);
  if (ulLongueur) std::memcpy(b + nouveau_champ + tl, pcDonnees, ulLongueur);
  pstZone->ulTailleDonnees = static_cast<uint32_t>(donnees + total);
  pstZone->ulLongueurGroupe = static_cast<uint32_t>(lg);
  pstZone->ucTailleEnteteGroupe = static_cast<uint8_t>(2 + tg);
  // The cursor stays on the replaced field, now where it was just written.
  pstZone->ucRangChamp = ucChamp;
  pstZone->ulOffsetChamp = nouveau_champ;
  pstZone->ucTailleLongueurChamp = tl;
  pstZone->ulLongueurChamp = ulLongueur;
  return 0;
}

// Sets the flag only; nothing is written until usTRQSItrc_ConfigTrace has opened a file. Kind 3
// opens and closes its block in one line, leaving the depth unchanged.
void vTRQSIzon_DemarrerTrace(void) {
  g_zone_trace = true;
  usTRQSItrc_Tracer(3, "vTRQSIzon_DemarrerTrace VERSION = %s", kVersion);
}

// The closing message still appears with the flag off, because usTRQSItrc_Tracer does not look at
// it.
void vTRQSIzon_ArreterTrace(void) {
  g_zone_trace = false;
  usTRQSItrc_Tracer(3, "vTRQSIzon_ArreterTrace");
}

// Reallocation function of the form the zones take as their callback. A null *ppvBuffer allocates
// a new block; added bytes are not cleared here, the zone functions do that.
uint16_t usTRQSIzon_ReAllouer(void** ppvBuffer, int iTaille) {
  if (!ppvBuffer || iTaille <= 0) return TRQSI_CR_ZONE_POINTEUR;
  void* p = std::realloc(*ppvBuffer, static_cast<size_t>(iTaille));
  // The result went to a local first: when realloc fails the old block remains valid, and
  // *ppvBuffer still points to it.
  if (!p) return TRQSI_CR_ZONE_MEMOIRE;
  *ppvBuffer = p;
  return 0;
}

// For blocks obtained from usTRQSIzon_ReAllouer; null is accepted. A zone record that points to
// the block is not updated and must not be used afterwards.
void vTRQSIzon_Liberer(void* pvBuffer) { std::free(pvBuffer); }
