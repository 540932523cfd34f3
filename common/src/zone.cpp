// Memory zones: 100 process-wide slots holding structured zones (groups of
// fields with coded lengths) or raw zones (plain bytes), with their walkers,
// builders, raw access, coders and syntax check.
//
// Every bound is computed in 64 bits: offsets and lengths come from the
// caller or from the zone's own bytes and may be anything up to 0xFFFFFFFF.
#include <cstdarg>
#include <cstring>

#include <korva/endian.h>
#include <korva/longueur_codee.h>

#include "commod.h"
#include "trace.h"

namespace {

// Trace sub-module numbers. The syntax check traces under this one, but the decoders and moves it
// calls still trace under kSmZone.
constexpr uint16_t kSmSyntaxe = 1;
constexpr uint16_t kSmZone = 3;

// Valid slot numbers run from 0 to 99; prendre answers MC_CR_NUMERO from 100 upwards.
constexpr uint16_t kNbZones = 100;

// One zone and its reading position. The offsets count from the start of buffer, and the position
// is a current group plus a current field inside it. An all-zero position means "before the first
// group": finGroupe is then 0, so the next group move decodes a header at offset 0. The walkers
// change the position alone, while the builders change the bytes and the position together and
// must keep both in step.
struct T_ZoneMemoire {
  uint8_t* buffer;
  // Capacity of buffer in bytes; the builders and raw accesses are bounded by it.
  uint32_t taille;
  // Bytes in use from the start of buffer. The walkers stop here, and it must not exceed taille.
  uint32_t tailleDonnees;
  uint32_t structuree;
  uint32_t offsetChamp;
  uint32_t offsetGroupe;
  // Bytes taken by the current field's coded length. It is 0 while no field has been entered, so
  // that finChamp falls on the first field of the group.
  uint32_t tailleLongueurChamp;
  uint32_t longueurChamp;
  uint32_t longueurGroupe;
  // Two identifier bytes plus the coded length, so the size of the length form in place is this
  // value minus 2.
  uint32_t tailleEnteteGroupe;
  // Identifier of the current group, where 0 also means that no group has been entered.
  uint16_t identifiant;
  // Rank of the current field in its group, from 1; 0 means the position is before the first
  // field.
  uint16_t numeroChamp;
  // Groups entered since the last reset. Unlike numeroChamp, compteurChamp below also runs on
  // across groups, and fields that are skipped rather than walked are not counted in it.
  uint16_t compteurGroupe;
  uint16_t compteurChamp;
};

// A null entry is a free slot. The zone numbers given to callers are indexes into this table.
T_ZoneMemoire* ZM[kNbZones] = {};

enum class Sorte { Structuree, Brute, Toute };

// Traces the end of a call with its code and hands the code back, so that a return statement can
// do both.
[[nodiscard]] uint16_t fermer(uint16_t sousModule, uint16_t cr) {
  MC_TraceEcrire(MC_MODULE, sousModule, MC_TRACE_FIN, "cr = 0x%04X", static_cast<unsigned>(cr));
  return cr;
}

// Turns a slot number into its zone and checks its kind. With MC_CR_NUMERO *z is left as it was,
// so callers must test the code before using the pointer.
[[nodiscard]] uint16_t prendre(uint16_t zone, Sorte sorte, T_ZoneMemoire** z) {
  if (zone >= kNbZones || ZM[zone] == nullptr) return MC_CR_NUMERO;
  *z = ZM[zone];
  if (sorte == Sorte::Structuree && (*z)->structuree == 0) return MC_CR_MAUVAIS_TYPE;
  if (sorte == Sorte::Brute && (*z)->structuree != 0) return MC_CR_MAUVAIS_TYPE;
  return 0;
}

// ---- Coded lengths ------------------------------------------------------------

uint32_t tailleLongueur(uint64_t l) { return korva::taille_longueur(l); }

// Writes l in exactly `taille` bytes (taille >= tailleLongueur(l)). A zone
// wrapped from outside may hold a longer form than needed; rewriting a length
// in place keeps that form's size, so no byte of the zone moves.
void ecrireLongueur(uint8_t* p, uint32_t l, uint32_t taille) { korva::ecrire_longueur(l, taille, p); }

// Decodes the length at offset without reading at or beyond borne. An offset already at the bound
// gives MC_CR_PARAMETRE, whereas a form with too many bytes, or one cut short by the bound, gives
// MC_CR_MALFORMEE. The value itself is not compared with the bound; callers check whether the
// contents fit.
[[nodiscard]] uint16_t decoderLongueur(const uint8_t* buffer, uint64_t borne, uint64_t offset, uint32_t* longueur,
                                       uint32_t* nbOctets) {
  if (offset >= borne) return MC_CR_PARAMETRE;  // nothing to read there
  unsigned taille = 0;
  switch (korva::lire_longueur(buffer + offset, borne - offset, *longueur, taille)) {
    case korva::LectureLongueur::kOk:
      *nbOctets = taille;
      return 0;
    case korva::LectureLongueur::kTropDOctets:
      MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR, " Nombre d'octets pour coder la longueur (%u) > %d.",
                     korva::octets_apres_marque(buffer[offset]), static_cast<int>(korva::kOctetsLongueurMax));
      return MC_CR_MALFORMEE;
    case korva::LectureLongueur::kTronquee:
      break;
  }
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR,
                 " Buffer trop petit pour coder la longueur (%u) (tailleBuffer = %u).",
                 korva::octets_apres_marque(buffer[offset]), static_cast<unsigned>(borne));
  return MC_CR_MALFORMEE;
}

// Decodes a group header: a big-endian 16-bit identifier, then the coded length. The identifier
// and header size are written only on success, and the group's contents may still reach past
// borne.
[[nodiscard]] uint16_t decoderEntete(const uint8_t* buffer, uint64_t borne, uint64_t offset, uint16_t* identifiant,
                                     uint32_t* longueur, uint32_t* tailleEntete) {
  // Two identifier bytes and at least one length byte must fit. With borne = 10, offset 7 passes
  // (the length starts at byte 9) and offset 8 is refused.
  if (!(offset + 2 < borne)) {
    MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR,
                   "Buffer trop petit pour coder l'identifiant (tailleBuffer = %u).", static_cast<unsigned>(borne));
    return MC_CR_MALFORMEE;
  }
  uint32_t n = 0;
  const uint16_t cr = decoderLongueur(buffer, borne, offset + 2, longueur, &n);
  if (cr != 0) return cr;
  *identifiant = korva::get_be16({buffer + offset, 2});
  *tailleEntete = 2 + n;
  return 0;
}

// ---- Positions ------------------------------------------------------------------

uint64_t finGroupe(const T_ZoneMemoire* z) {
  // The sum needs 64 bits: offset 10, header 7 and length 0xFFFFFFFF would wrap to 16 in 32 bits
  // and look like a valid end.
  return uint64_t{z->offsetGroupe} + z->tailleEnteteGroupe + z->longueurGroupe;
}
// End of the current field, which is also where the next one starts. Just after a group is entered
// it equals debutContenu.
uint64_t finChamp(const T_ZoneMemoire* z) {
  return uint64_t{z->offsetChamp} + z->tailleLongueurChamp + z->longueurChamp;
}
uint64_t debutContenu(const T_ZoneMemoire* z) { return uint64_t{z->offsetGroupe} + z->tailleEnteteGroupe; }

// Puts the position back before the first group and clears both counters. The data and its size
// are untouched.
void reinitialiser(T_ZoneMemoire* z) {
  z->offsetChamp = z->offsetGroupe = 0;
  z->tailleLongueurChamp = z->longueurChamp = 0;
  z->longueurGroupe = z->tailleEnteteGroupe = 0;
  z->identifiant = z->numeroChamp = 0;
  z->compteurGroupe = z->compteurChamp = 0;
}

// A failed move may leave a group or field recorded that reaches past its
// container; the builders refuse to work from such a position.
bool groupeDansDonnees(const T_ZoneMemoire* z) { return finGroupe(z) <= z->tailleDonnees; }
// Tells whether the current field lies wholly inside its group and the group inside the data,
// which MC_usModifierChamp and MC_usExtraireChamp need before touching the contents.
bool champDansGroupe(const T_ZoneMemoire* z) {
  return groupeDansDonnees(z) && z->offsetChamp >= debutContenu(z) && finChamp(z) <= finGroupe(z);
}

// Moves to the field that follows the current one, or to the first when the group has just been
// entered. Before any group is entered both ends are 0, so it answers MC_CR_FIN.
[[nodiscard]] uint16_t avancerChamp(T_ZoneMemoire* z) {
  const uint64_t depart = finChamp(z);
  const uint64_t fin = finGroupe(z);
  if (depart >= fin) {
    MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR, " Fin du groupe atteinte.");
    return MC_CR_FIN;
  }
  uint32_t l = 0, n = 0;
  // The length is decoded against the end of the data, not of the group; the test on finChamp
  // below catches a field that leaves the group.
  if (decoderLongueur(z->buffer, z->tailleDonnees, depart, &l, &n) != 0) return MC_CR_MALFORMEE;
  // Cannot truncate: the decoding succeeded, so depart is below the 32-bit tailleDonnees.
  z->offsetChamp = static_cast<uint32_t>(depart);
  z->longueurChamp = l;
  z->tailleLongueurChamp = n;
  ++z->numeroChamp;
  ++z->compteurChamp;
  // The position has already moved when this fails. A second call then finds depart at or past the
  // group's end and answers MC_CR_FIN again without moving.
  if (finChamp(z) > fin) {
    MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR, " Fin du groupe atteinte.");
    return MC_CR_FIN;
  }
  // The group itself may reach past the data (its move failed): a field
  // given to the caller must lie inside the buffer.
  if (finChamp(z) > z->tailleDonnees) return MC_CR_MALFORMEE;
  return 0;
}

// Moves to the header that follows the current group. When that header cannot be decoded the
// current group is kept; when it decodes but its contents pass the data, the group is recorded and
// MC_CR_MALFORMEE returned, so the next call answers MC_CR_FIN.
[[nodiscard]] uint16_t avancerGroupe(T_ZoneMemoire* z, bool parcourirChamps) {
  if (finGroupe(z) >= z->tailleDonnees) {
    MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR, " Fin de la zone atteinte.");
    return MC_CR_FIN;
  }
  // Walking the fields left in the current group brings compteurChamp up to date before leaving
  // it. A bad field merely ends this walk, because the next group is located from the group
  // length.
  if (parcourirChamps) {
    while (finChamp(z) < finGroupe(z) && avancerChamp(z) == 0) {
    }
  }
  const uint64_t offset = finGroupe(z);
  uint16_t id = 0;
  uint32_t lg = 0, te = 0;
  const uint16_t cr = decoderEntete(z->buffer, z->tailleDonnees, offset, &id, &lg, &te);
  if (cr != 0) return cr;
  z->offsetGroupe = static_cast<uint32_t>(offset);
  z->longueurGroupe = lg;
  z->tailleEnteteGroupe = te;
  z->identifiant = id;
  ++z->compteurGroupe;
  // The field position is set to the start of the contents with zero sizes, so the next
  // avancerChamp decodes the group's first field.
  z->offsetChamp = static_cast<uint32_t>(offset + te);
  z->tailleLongueurChamp = z->longueurChamp = 0;
  z->numeroChamp = 0;
  if (finGroupe(z) > z->tailleDonnees) {
    MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR,
                   " La taille du groupe (%u) d\xE9passe la taille des donn\xE9"
                   "es.",
                   lg);
    return MC_CR_MALFORMEE;
  }
  return 0;
}

// The occurrence-th following group bearing the identifier; a loop with the
// results of the search "occurrence k after occurrence k - 1".
[[nodiscard]] uint16_t rechercherSuivant(T_ZoneMemoire* z, uint16_t identifiant, uint16_t occurrence,
                                         bool parcourirChamps) {
  // k is wider than occurrence: a 16-bit counter would wrap after 65535 and the loop would not end
  // for that value. An occurrence of 0 would succeed without moving, which is why the public
  // searches refuse it.
  for (uint32_t k = 1; k <= occurrence; ++k) {
    for (;;) {
      const uint16_t cr = avancerGroupe(z, parcourirChamps);
      // MC_CR_FIN means no match at all, MC_CR_OCCURRENCE too few. Asking for occurrence 3 when
      // two groups match reaches the end with k = 3 and gives MC_CR_OCCURRENCE.
      if (cr == MC_CR_FIN) return k > 1 ? MC_CR_OCCURRENCE : MC_CR_FIN;
      if (cr != 0) return cr;
      if (z->identifiant == identifiant) break;
    }
  }
  return 0;
}

// The same search counted from the start of the zone; the former position and counters are lost
// even if nothing is found.
[[nodiscard]] uint16_t rechercherGroupe(T_ZoneMemoire* z, uint16_t identifiant, uint16_t occurrence,
                                        bool parcourirChamps) {
  reinitialiser(z);
  return rechercherSuivant(z, identifiant, occurrence, parcourirChamps);
}

// Takes n field steps, with 0 counted as 1. A failure stops at once and the steps already made are
// not undone.
[[nodiscard]] uint16_t avancerChamps(T_ZoneMemoire* z, uint16_t n) {
  const uint32_t pas = n == 0 ? 1 : n;
  for (uint32_t i = 0; i < pas; ++i) {
    const uint16_t cr = avancerChamp(z);
    if (cr != 0) return cr;
  }
  return 0;
}

// Address of the current field's contents inside the zone's buffer, not a copy. It becomes stale
// when a builder moves the bytes or the buffer is replaced.
uint8_t* donneesChamp(const T_ZoneMemoire* z) { return z->buffer + z->offsetChamp + z->tailleLongueurChamp; }

// Whether an item (a group or a field) of `entete` bytes before its `lg`
// bytes of contents fits in the `reste` bytes left; traced when it does not.
// The messages take (reste, entete), then (lg, entete, reste).
bool tientDans(uint64_t reste, uint32_t entete, uint64_t lg, const char* enteteTropLong, const char* depasse) {
  // Testing the header first keeps the subtraction below from wrapping under zero.
  if (reste < entete) {
    MC_TraceEcrire(MC_MODULE, kSmSyntaxe, MC_TRACE_ERREUR, enteteTropLong, static_cast<unsigned long>(reste), entete);
    return false;
  }
  if (reste - entete < lg) {
    MC_TraceEcrire(MC_MODULE, kSmSyntaxe, MC_TRACE_ERREUR, depasse, static_cast<unsigned long>(lg), entete,
                   static_cast<unsigned long>(reste));
    return false;
  }
  return true;
}

// Checks that groups fill the data exactly and that fields fill each group exactly. Every item is
// decoded ahead and measured before the position moves onto it. Success leaves the position on the
// last field of the last group with the counters covering the whole zone.
[[nodiscard]] uint16_t controlerSyntaxe(T_ZoneMemoire* z) {
  reinitialiser(z);
  // Bytes not yet claimed by a checked group; at the top of each round it equals tailleDonnees
  // minus finGroupe(z).
  uint64_t reste = z->tailleDonnees;
  for (;;) {
    uint16_t id = 0;
    uint32_t lg = 0, te = 0;
    // An empty zone fails here on the first round, since no header can be decoded from zero bytes.
    uint16_t cr = decoderEntete(z->buffer, z->tailleDonnees, finGroupe(z), &id, &lg, &te);
    if (cr != 0) return MC_CR_MALFORMEE;
    // A group must hold at least one field, so a zone in which MC_usAjouterGroupe has just added a
    // group is refused until a field is added.
    if (lg == 0) {
      MC_TraceEcrire(MC_MODULE, kSmSyntaxe, MC_TRACE_ERREUR, "Groupe de longueur 0 => ERREUR");
      return MC_CR_MALFORMEE;
    }
    if (!tientDans(reste, te, lg, "ulTailleDataIn (%lu) < stNbOctetsLongueurGroupe (%u) ",
                   "Longueur du groupe (%lu + %u) depasse la longueur des donnees d'entree restante (%lu)"))
      return MC_CR_MALFORMEE;
    reste -= uint64_t{te} + lg;
    cr = avancerGroupe(z, true);
    if (cr != 0) return MC_CR_MALFORMEE;
    // Bytes of the group not yet claimed by a field. With a group length of 5 and fields of 1 + 2
    // and 1 + 1 bytes, g goes 5, 2, 0; a field needing more than what is left is refused.
    uint64_t g = lg;
    while (g != 0) {
      uint32_t l = 0, n = 0;
      if (decoderLongueur(z->buffer, z->tailleDonnees, finChamp(z), &l, &n) != 0) {
        MC_TraceEcrire(MC_MODULE, kSmSyntaxe, MC_TRACE_ERREUR, "Impossible de lire la longueur du champ");
        return MC_CR_MALFORMEE;
      }
      if (!tientDans(g, n, l, "Lg du groupe (%lu) < Nombre d'octets pour lg champ  (%u) ",
                     "Longueur du champ (%lu + %u) depasse la longueur du groupe restante (%lu)"))
        return MC_CR_MALFORMEE;
      g -= uint64_t{n} + l;
      if (avancerChamp(z) != 0) return MC_CR_MALFORMEE;
    }
    // Tested after a complete group, so leftover bytes too short for a header send the loop round
    // once more and fail in decoderEntete.
    if (reste == 0) return 0;
  }
}

// Takes the lowest free slot and fills it. With creer a zeroed buffer is allocated; otherwise the
// caller's buffer is used directly, without copying. *zone is written only on success.
[[nodiscard]] uint16_t nouvelleZone(void* buffer, uint32_t taille, uint32_t tailleDonnees, bool structuree, bool creer,
                                    uint16_t* zone) {
  uint16_t libre = kNbZones;
  for (uint16_t i = 0; i < kNbZones; ++i) {
    if (ZM[i] == nullptr) {
      libre = i;
      break;
    }
  }
  if (libre == kNbZones) {
    MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR, "Plus de zone memoire disponible");
    return MC_CR_MEMOIRE;
  }
  auto* z = static_cast<T_ZoneMemoire*>(MC_Allouer(sizeof(T_ZoneMemoire)));
  if (z == nullptr) return MC_CR_MEMOIRE;
  // Zeroing also puts the position before the first group, as reinitialiser does.
  std::memset(z, 0, sizeof *z);
  if (creer) {
    // At least one byte is requested, so a null result means a failed allocation even for a zone
    // of size 0. The recorded taille stays 0.
    const uint32_t capacite = taille == 0 ? 1 : taille;
    buffer = MC_Allouer(capacite);
    if (buffer == nullptr) {
      // The slot is given back at once: callers that get 0xF801 release nothing.
      MC_Liberer(z);
      return MC_CR_MEMOIRE;
    }
    std::memset(buffer, 0, capacite);
  }
  z->buffer = static_cast<uint8_t*>(buffer);
  z->taille = taille;
  z->tailleDonnees = tailleDonnees;
  z->structuree = structuree ? 1 : 0;
  // The slot is filled last, so a failed allocation above leaves the table unchanged.
  ZM[libre] = z;
  *zone = libre;
  return 0;
}

// The end tests: whether the walk has reached a bound, as 1 or 0 in *fin.
template <class Atteinte>
[[nodiscard]] uint16_t repondreFin(uint16_t zone, int32_t* fin, Atteinte atteinte) {
  // Shared frame of the three end tests: the slot and its kind are checked before the output
  // pointer, and the position is not moved.
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return cr;
  if (fin == nullptr) return MC_CR_SORTIE_NULLE;
  *fin = atteinte(z) ? 1 : 0;
  return 0;
}

}  // namespace

// ---- Slots and buffers ----------------------------------------------------------

uint16_t MC_usCreerZoneMemoire(uint32_t taille, int32_t structuree, uint16_t* zone) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT, "MC_usCreerZoneMemoire : taille = %u, structuree = %d", taille,
                 static_cast<int>(structuree));
  if (zone == nullptr) return fermer(kSmZone, MC_CR_SORTIE_NULLE);
  // A created zone starts with no data, whatever its capacity: the builders or the raw writes make
  // tailleDonnees grow.
  return fermer(kSmZone, nouvelleZone(nullptr, taille, 0, structuree != 0, true, zone));
}

// Wraps a buffer that is already full: its whole size counts as data, so a structured zone has no
// room to grow until it is resized. The buffer must outlive its use through the zone.
uint16_t MC_usInitialiserZoneMemoire(void* buffer, uint32_t taille, uint16_t* zone, int32_t structuree) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT, "MC_usInitialiserZoneMemoire : taille = %u, structuree = %d",
                 taille, static_cast<int>(structuree));
  if (buffer == nullptr || taille == 0) return fermer(kSmZone, MC_CR_PARAMETRE);
  if (zone == nullptr) return fermer(kSmZone, MC_CR_SORTIE_NULLE);
  return fermer(kSmZone, nouvelleZone(buffer, taille, taille, structuree != 0, false, zone));
}

// Wraps a partly filled buffer: the walkers see the first tailleDonnees bytes and the builders may
// use the rest up to taille. A data size of 0 is accepted and gives an empty zone.
uint16_t MC_usInitialiserZoneMemoireNonPlein(void* buffer, uint32_t taille, uint32_t tailleDonnees, uint16_t* zone,
                                             int32_t structuree) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT,
                 "MC_usInitialiserZoneMemoireNonPlein : taille = %u, tailleDonnees = %u, structuree = %d", taille,
                 tailleDonnees, static_cast<int>(structuree));
  if (buffer == nullptr || taille == 0) return fermer(kSmZone, MC_CR_PARAMETRE);
  // More data than the buffer holds would let every walk read past it.
  if (tailleDonnees > taille) {
    MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR, "Taille des donnees (%u) superieure a la taille (%u).",
                   tailleDonnees, taille);
    return fermer(kSmZone, MC_CR_PARAMETRE);
  }
  if (zone == nullptr) return fermer(kSmZone, MC_CR_SORTIE_NULLE);
  return fermer(kSmZone, nouvelleZone(buffer, taille, tailleDonnees, structuree != 0, false, zone));
}

// Frees the descriptor and its slot, not the buffer, whether created or wrapped. A caller that
// still needs the buffer must take its address with MC_pucLireBuffer first. The number may be
// given to the next zone created.
uint16_t MC_usLibererZoneMemoire(uint16_t zone) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_LIGNE, "MC_usLibererZoneMemoire : numero de zone = %u", zone);
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Toute, &z);
  if (cr != 0) return cr;
  MC_Liberer(z);
  ZM[zone] = nullptr;
  return 0;
}

// Replaces the buffer by a larger or equal one. Offsets count from the buffer's start, so the
// position stays valid, but pointers handed out earlier become stale.
uint16_t MC_usRedimensionner(uint16_t zone, uint32_t taille) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT, "MC_usRedimensionner : numero de zone = %u, taille = %u", zone,
                 taille);
  T_ZoneMemoire* z = nullptr;
  uint16_t cr = prendre(zone, Sorte::Toute, &z);
  if (cr != 0) return fermer(kSmZone, cr);
  // The comparison is with the capacity, not the data: a zone of capacity 100 holding 10 bytes
  // refuses a request for 50.
  if (taille < z->taille) {
    MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR, "Nouvelle taille (%u) inferieure a la taille des donnees (%u).",
                   taille, z->taille);
    return fermer(kSmZone, MC_CR_MEMOIRE);
  }
  auto* nouveau = static_cast<uint8_t*>(MC_Allouer(taille));
  if (nouveau == nullptr) return fermer(kSmZone, MC_CR_MEMOIRE);
  // Just the bytes in use are carried over; the remainder of the new buffer is not cleared here.
  if (z->tailleDonnees != 0) std::memcpy(nouveau, z->buffer, z->tailleDonnees);
  // This also applies to a wrapped zone, so a buffer given by the caller must have come from
  // MC_Allouer if the zone is to be resized.
  MC_Liberer(z->buffer);
  z->buffer = nouveau;
  z->taille = taille;
  return fermer(kSmZone, 0);
}

// Gives the data size and the zone's own buffer, for both kinds of zone. Either output may be null
// when it is not wanted.
uint16_t MC_pucLireBuffer(uint16_t zone, uint32_t* tailleDonnees, uint8_t** buffer) {
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Toute, &z);
  // The trace comes before the code is tested, hence the 0 used when there is no zone to read a
  // size from.
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_LIGNE, "MC_pucLireBuffer : numero de zone = %u, taille = %u", zone,
                 cr == 0 ? z->tailleDonnees : 0u);
  if (cr != 0) return cr;
  if (tailleDonnees != nullptr) *tailleDonnees = z->tailleDonnees;
  if (buffer != nullptr) *buffer = z->buffer;
  return 0;
}

// ---- Position and walking ---------------------------------------------------------

uint16_t MC_usPositionnerDebut(uint16_t zone) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_LIGNE, "MC_usPositionnerDebut");
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return cr;
  reinitialiser(z);
  return 0;
}

// Walks to the last group and then to its last field, the place from which the builders append. It
// answers 0 even when a malformed group stops the walk early, so success does not prove that the
// end was reached.
uint16_t MC_usPositionnerFin(uint16_t zone, int32_t parcourirChamps) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT, "MC_usPositionnerFin : numero de zone = %u", zone);
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return fermer(kSmZone, cr);
  uint16_t r = 0;
  while ((r = avancerGroupe(z, parcourirChamps != 0)) == 0) {
  }
  // The last group's fields are walked whatever parcourirChamps says, since the next field must be
  // inserted after them. After another error the position stays where the walk stopped.
  if (r == MC_CR_FIN) {
    while (avancerChamp(z) == 0) {
    }
  }
  return fermer(kSmZone, 0);
}

// True once the last group is entered, even with its fields still unread; it looks at groups
// alone.
uint16_t MC_usFinZone(uint16_t zone, int32_t* fin) {
  return repondreFin(zone, fin, [](const T_ZoneMemoire* z) { return finGroupe(z) >= z->tailleDonnees; });
}

// True when no field is left in the current group, and also before the first group, where both
// ends are 0.
uint16_t MC_usFinGroupe(uint16_t zone, int32_t* fin) {
  return repondreFin(zone, fin, [](const T_ZoneMemoire* z) { return finChamp(z) >= finGroupe(z); });
}

// True when the current field ends the data. On entering a last group that has contents,
// MC_usFinZone already answers 1 and this one still 0.
uint16_t MC_usFinDonnees(uint16_t zone, int32_t* fin) {
  return repondreFin(zone, fin, [](const T_ZoneMemoire* z) { return finChamp(z) >= z->tailleDonnees; });
}

// Takes n group steps, with 0 counted as 1. The identifier is given only if they all succeed;
// otherwise the position stays where the failing step left it.
uint16_t MC_usAvancerGroupeSuivant(uint16_t zone, uint16_t n, int32_t parcourirChamps, uint16_t* identifiant) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT, "MC_usAvancerGroupeSuivant : numero de zone = %u, n = %u", zone,
                 n);
  T_ZoneMemoire* z = nullptr;
  uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return fermer(kSmZone, cr);
  const uint32_t pas = n == 0 ? 1 : n;
  for (uint32_t i = 0; i < pas && cr == 0; ++i) cr = avancerGroupe(z, parcourirChamps != 0);
  if (cr == 0 && identifiant != nullptr) *identifiant = z->identifiant;
  return fermer(kSmZone, cr);
}

// Takes n field steps inside the current group without crossing into the next. The three outputs
// are optional and *donnees points into the zone's buffer.
uint16_t MC_usAvancerChampSuivant(uint16_t zone, uint16_t n, uint16_t* numero, uint8_t** donnees, uint32_t* longueur) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT, "MC_usAvancerChampSuivant : numero de zone = %u, n = %u", zone, n);
  T_ZoneMemoire* z = nullptr;
  uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return fermer(kSmZone, cr);
  cr = avancerChamps(z, n);
  if (cr == 0) {
    if (numero != nullptr) *numero = z->numeroChamp;
    if (donnees != nullptr) *donnees = donneesChamp(z);
    if (longueur != nullptr) *longueur = z->longueurChamp;
  }
  return fermer(kSmZone, cr);
}

// Searches after the current group, which is itself not counted even if its identifier matches.
uint16_t MC_usRechercherGroupeSuivant(uint16_t zone, uint16_t identifiant, uint16_t occurrence,
                                      int32_t parcourirChamps) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT, "MC_usRechercherGroupeSuivant : identifiant = %u, occurrence = %u",
                 identifiant, occurrence);
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return fermer(kSmZone, cr);
  if (occurrence == 0) return fermer(kSmZone, MC_CR_PARAMETRE);
  return fermer(kSmZone, rechercherSuivant(z, identifiant, occurrence, parcourirChamps != 0));
}

uint16_t MC_usRechercherGroupe(uint16_t zone, uint16_t identifiant, uint16_t occurrence, int32_t parcourirChamps) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT, "MC_usRechercherGroupe : identifiant = %u, occurrence = %u",
                 identifiant, occurrence);
  // The occurrence is tested before the slot here, so a call wrong on both counts gives
  // MC_CR_PARAMETRE, whereas MC_usRechercherGroupeSuivant gives the slot's error.
  if (occurrence == 0) return fermer(kSmZone, MC_CR_PARAMETRE);
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return fermer(kSmZone, cr);
  return fermer(kSmZone, rechercherGroupe(z, identifiant, occurrence, parcourirChamps != 0));
}

uint16_t MC_usRechercherChamp(uint16_t zone, uint16_t identifiant, uint16_t occurrence, uint16_t numero,
                              int32_t parcourirChamps, uint8_t** donnees, uint32_t* longueur) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT,
                 "MC_usRechercherChamp: identifiant = %u, occurrenceGroupe = %u, numero = %u", identifiant, occurrence,
                 numero);
  T_ZoneMemoire* z = nullptr;
  uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return fermer(kSmZone, cr);
  // Field numbers start at 1. Zero must be refused here because avancerChamps would take it as one
  // step and return the first field.
  if (occurrence == 0 || numero == 0) return fermer(kSmZone, MC_CR_PARAMETRE);
  cr = rechercherGroupe(z, identifiant, occurrence, parcourirChamps != 0);
  // The group has just been entered with numeroChamp at 0, so numero steps land exactly on the
  // field of that rank.
  if (cr == 0) cr = avancerChamps(z, numero);
  if (cr == 0) {
    if (donnees != nullptr) *donnees = donneesChamp(z);
    if (longueur != nullptr) *longueur = z->longueurChamp;
  }
  return fermer(kSmZone, cr);
}

// Moves to the next group and tells its identifier and its rank among the groups that share it.
// For groups 7, 9, 7 with the position on 9, the answer is identifier 7, occurrence 2. The
// counters are rebuilt by the new walk from the start.
uint16_t MC_usLireGroupeSuivant(uint16_t zone, int32_t parcourirChamps, uint16_t* identifiant, uint16_t* occurrence) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT, "MC_usLireGroupeSuivant : numero de zone = %u", zone);
  T_ZoneMemoire* z = nullptr;
  uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return fermer(kSmZone, cr);
  // Kept before the reset, since the target offset comes from the current position.
  const uint64_t cible = finGroupe(z);
  if (cible >= z->tailleDonnees) {
    MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR, " Fin des donnees atteinte.");
    return fermer(kSmZone, MC_CR_FIN);
  }
  uint16_t id = 0;
  uint32_t lg = 0, te = 0;
  cr = decoderEntete(z->buffer, z->tailleDonnees, cible, &id, &lg, &te);
  if (cr != 0) return fermer(kSmZone, cr);
  // The occurrence is found again from the start: search occurrence 1, 2, ...
  // until the group reached is the one at that offset.
  reinitialiser(z);
  for (uint32_t occ = 1; occ <= UINT16_MAX; ++occ) {
    cr = rechercherSuivant(z, id, 1, parcourirChamps != 0);
    // Each search asks for one occurrence and so reports a plain MC_CR_FIN; it becomes
    // MC_CR_OCCURRENCE here if an earlier round had found a match.
    if (cr != 0) return fermer(kSmZone, (cr == MC_CR_FIN && occ > 1) ? MC_CR_OCCURRENCE : cr);
    if (z->offsetGroupe == cible) {
      if (identifiant != nullptr) *identifiant = id;
      if (occurrence != nullptr) *occurrence = static_cast<uint16_t>(occ);
      return fermer(kSmZone, 0);
    }
    // Offsets only grow during the walk, so a target that has been passed can no longer be
    // reached.
    if (z->offsetGroupe > cible) break;
  }
  return fermer(kSmZone, MC_CR_MALFORMEE);
}

uint16_t MC_usLireCompteurGroupe(uint16_t zone, uint16_t* compteur) {
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return cr;
  if (compteur == nullptr) return MC_CR_SORTIE_NULLE;
  *compteur = z->compteurGroupe;
  return 0;
}

uint16_t MC_usLireCompteurChamp(uint16_t zone, uint16_t* compteur) {
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return cr;
  if (compteur == nullptr) return MC_CR_SORTIE_NULLE;
  *compteur = z->compteurChamp;
  return 0;
}

// ---- Building and changing ----------------------------------------------------------

uint16_t MC_usAjouterGroupe(uint16_t zone, uint16_t identifiant) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT, "MC_usAjouterGroupe : identifiant = %u", identifiant);
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return fermer(kSmZone, cr);
  // Identifier 0 stands for "no current group" in the position.
  if (identifiant == 0) return fermer(kSmZone, MC_CR_PARAMETRE);
  // An empty group takes 3 bytes: two for the identifier and one for a length of 0.
  if (uint64_t{z->tailleDonnees} + 3 > z->taille) return fermer(kSmZone, MC_CR_TROP_PETIT);
  const uint64_t insertion = finGroupe(z);
  if (insertion > z->tailleDonnees) return fermer(kSmZone, MC_CR_MALFORMEE);
  uint8_t* p = z->buffer + insertion;
  // Opens the gap. With 10 bytes of data and a current group ending at 6, bytes 6 to 9 move to 9
  // to 12 and the new header takes 6 to 8.
  std::memmove(p + 3, p, z->tailleDonnees - insertion);
  korva::put_be16({p, 2}, 0, identifiant);
  p[2] = 0;
  z->offsetGroupe = static_cast<uint32_t>(insertion);
  z->longueurGroupe = 0;
  z->tailleEnteteGroupe = 3;
  z->identifiant = identifiant;
  z->offsetChamp = static_cast<uint32_t>(insertion + 3);
  z->tailleLongueurChamp = z->longueurChamp = 0;
  z->numeroChamp = 0;
  ++z->compteurGroupe;
  z->tailleDonnees += 3;
  return fermer(kSmZone, 0);
}

// Inserts a field after the current one, or first in a group just entered, and makes it current.
// The refusals come before the first write, so a failed call leaves the zone unchanged. donnees is
// read after the moves and must not point into the bytes being moved.
uint16_t MC_usAjouterChamp(uint16_t zone, const void* donnees, uint32_t longueur) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT, "MC_usAjouterChamp : numero de zone = %u, longueur = %u", zone,
                 longueur);
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return fermer(kSmZone, cr);
  // No current group to receive the field. A group read from the data with identifier 0 is refused
  // in the same way.
  if (z->identifiant == 0) return fermer(kSmZone, MC_CR_FIN);
  if (donnees == nullptr && longueur != 0) return fermer(kSmZone, MC_CR_PARAMETRE);
  // Before the first field there is no field to check, and finChamp is the start of the contents,
  // so the group's bounds are enough.
  if (!(z->numeroChamp == 0 ? groupeDansDonnees(z) : champDansGroupe(z))) return fermer(kSmZone, MC_CR_MALFORMEE);

  const uint32_t tl = tailleLongueur(longueur);
  // Growth of the contents: the new field with its coded length. g below is the extra growth of
  // the group header, for when the larger group length needs a longer form.
  const uint64_t t = uint64_t{longueur} + tl;
  const uint32_t ancienneTlg = z->tailleEnteteGroupe - 2;
  const uint64_t nouvelleLg = uint64_t{z->longueurGroupe} + t;
  uint32_t nouvelleTlg = tailleLongueur(nouvelleLg);
  // A form longer than needed is kept at its size, so g cannot go negative.
  if (nouvelleTlg < ancienneTlg) nouvelleTlg = ancienneTlg;
  const uint32_t g = nouvelleTlg - ancienneTlg;
  // Passing this test also proves that the new group length and data size fit in 32 bits, which
  // the casts below rely on.
  if (uint64_t{z->tailleDonnees} + t + g > z->taille) return fermer(kSmZone, MC_CR_TROP_PETIT);

  uint8_t* b = z->buffer;
  uint64_t insertion = finChamp(z);
  const uint64_t contenu = debutContenu(z);
  // The bytes after the insertion point move first. If the earlier fields were shifted by g before
  // that, they would overwrite the first g of these bytes.
  std::memmove(b + insertion + t + g, b + insertion, z->tailleDonnees - insertion);
  if (g != 0) {
    // A longer group header pushes the earlier fields right. With contents at 3, an insertion
    // point at 13 and g = 1, bytes 3 to 12 move to 4 to 13 and the new field starts at 14.
    std::memmove(b + contenu + g, b + contenu, insertion - contenu);
    z->tailleEnteteGroupe += g;
    insertion += g;
  }
  z->longueurGroupe = static_cast<uint32_t>(nouvelleLg);
  ecrireLongueur(b + z->offsetGroupe + 2, z->longueurGroupe, nouvelleTlg);
  ecrireLongueur(b + insertion, longueur, tl);
  if (longueur != 0) std::memcpy(b + insertion + tl, donnees, longueur);
  z->offsetChamp = static_cast<uint32_t>(insertion);
  z->tailleLongueurChamp = tl;
  z->longueurChamp = longueur;
  ++z->numeroChamp;
  ++z->compteurChamp;
  z->tailleDonnees += static_cast<uint32_t>(t + g);
  return fermer(kSmZone, 0);
}

// Writes longueur bytes at position in the current field. Writing within its length leaves the
// length as it is; going past it enlarges the field if agrandissement is not 0, and the group
// length follows. The same field stays current, and the field counters do not change.
uint16_t MC_usModifierChamp(uint16_t zone, const void* donnees, uint32_t position, uint32_t longueur,
                            int32_t agrandissement) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT,
                 "MC_usModifierChamp : numero de zone = %u, position = %u, longueur = %u, agrandissement = %d", zone,
                 position, longueur, static_cast<int>(agrandissement));
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return fermer(kSmZone, cr);
  if (z->numeroChamp == 0) return fermer(kSmZone, MC_CR_FIN);
  if (!champDansGroupe(z)) return fermer(kSmZone, MC_CR_MALFORMEE);
  if (donnees == nullptr && longueur != 0) return fermer(kSmZone, MC_CR_PARAMETRE);
  const uint32_t L = z->longueurChamp;
  // position may equal the length, which appends to the field.
  if (position > L) {
    MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR, " position > longueur du champ (%u).", L);
    return fermer(kSmZone, MC_CR_POSITION);
  }
  uint8_t* b = z->buffer;
  // Length the field must have to hold the write. With L = 4, position 3 and 5 bytes to write, N
  // is 8 and the field has to grow by 4.
  const uint64_t N = uint64_t{position} + longueur;
  if (N <= L) {
    if (longueur != 0) std::memcpy(donneesChamp(z) + position, donnees, longueur);
    return fermer(kSmZone, 0);
  }
  if (agrandissement == 0) {
    MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR,
                   "Agrandissement non autorise Position + Longueur > ZM[Zone]->LongueurChamp (%u).", L);
    return fermer(kSmZone, MC_CR_POSITION);
  }
  const uint32_t ancienneTlc = z->tailleLongueurChamp;
  uint32_t nouvelleTlc = tailleLongueur(N);
  if (nouvelleTlc < ancienneTlc) nouvelleTlc = ancienneTlc;
  const uint32_t f = nouvelleTlc - ancienneTlc;
  // Growth inside the group: the added contents plus f, the extra bytes of the field's own length
  // form. The group header may grow by g on top of that.
  const uint64_t t = N - L + f;
  const uint32_t ancienneTlg = z->tailleEnteteGroupe - 2;
  const uint64_t nouvelleLg = uint64_t{z->longueurGroupe} + t;
  uint32_t nouvelleTlg = tailleLongueur(nouvelleLg);
  if (nouvelleTlg < ancienneTlg) nouvelleTlg = ancienneTlg;
  const uint32_t g = nouvelleTlg - ancienneTlg;
  if (uint64_t{z->tailleDonnees} + t + g > z->taille) return fermer(kSmZone, MC_CR_TROP_PETIT);

  // Right to left, so that no move overwrites bytes still to be moved.
  const uint64_t contenu = debutContenu(z);
  const uint64_t oc = z->offsetChamp;
  const uint64_t debutDonnees = oc + ancienneTlc;
  const uint64_t fin = debutDonnees + L;
  std::memmove(b + fin + t + g, b + fin, z->tailleDonnees - fin);
  // The first position bytes of the old contents are enough, since the write replaces what follows
  // them. They shift by f + g because both length forms stand before them.
  std::memmove(b + debutDonnees + f + g, b + debutDonnees, position);
  // The earlier fields of the group stand before the field's length form, so they shift by g
  // alone.
  std::memmove(b + contenu + g, b + contenu, oc - contenu);
  z->tailleEnteteGroupe += g;
  z->longueurGroupe = static_cast<uint32_t>(nouvelleLg);
  ecrireLongueur(b + z->offsetGroupe + 2, z->longueurGroupe, nouvelleTlg);
  z->offsetChamp = static_cast<uint32_t>(oc + g);
  z->tailleLongueurChamp = nouvelleTlc;
  z->longueurChamp = static_cast<uint32_t>(N);
  ecrireLongueur(b + z->offsetChamp, z->longueurChamp, nouvelleTlc);
  // longueur cannot be 0 here: N exceeds L while position does not. The null test above therefore
  // guarantees that donnees is set.
  std::memcpy(donneesChamp(z) + position, donnees, longueur);
  z->tailleDonnees += static_cast<uint32_t>(t + g);
  return fermer(kSmZone, 0);
}

// Gives a pointer into the current field without copying. longueur serves only to check that the
// wanted part lies inside the field, and the caller must keep to it.
uint16_t MC_usExtraireChamp(uint16_t zone, uint8_t** pointeur, uint32_t position, uint32_t longueur) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT,
                 "MC_usExtraireChamp : numero de zone = %u, position = %u, longueur = %u", zone, position, longueur);
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return fermer(kSmZone, cr);
  if (z->numeroChamp == 0) return fermer(kSmZone, MC_CR_FIN);
  if (!champDansGroupe(z)) return fermer(kSmZone, MC_CR_MALFORMEE);
  const uint32_t L = z->longueurChamp;
  if (position > L) {
    MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR, " position  > longueur du champ (%u).", L);
    return fermer(kSmZone, MC_CR_POSITION);
  }
  if (uint64_t{position} + longueur > L) {
    MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_ERREUR, " position + Longueur > longueur du champ (%u).", L);
    return fermer(kSmZone, MC_CR_POSITION);
  }
  if (pointeur == nullptr) return fermer(kSmZone, MC_CR_SORTIE_NULLE);
  *pointeur = donneesChamp(z) + position;
  return fermer(kSmZone, 0);
}

// ---- Raw zones ------------------------------------------------------------------------

uint16_t MC_usLireZoneMemoire(uint16_t zone, uint32_t offset, uint8_t** destination, uint32_t longueur) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT,
                 "MC_usLireZoneMemoire : numero de zone = %u, offset = %u, longueur = %u", zone, offset, longueur);
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Brute, &z);
  if (cr != 0) return fermer(kSmZone, cr);
  // The bound is the capacity, not tailleDonnees, so bytes not yet written through the zone can be
  // read too.
  if (uint64_t{offset} + longueur > z->taille) return fermer(kSmZone, MC_CR_TROP_PETIT);
  // An empty read succeeds before the pointers are looked at, so they may then be null.
  // MC_usEcrireZoneMemoire treats an empty write likewise.
  if (longueur == 0) return fermer(kSmZone, 0);
  if (destination == nullptr || *destination == nullptr) return fermer(kSmZone, MC_CR_SORTIE_NULLE);
  std::memcpy(*destination, z->buffer + offset, longueur);
  return fermer(kSmZone, 0);
}

uint16_t MC_usEcrireZoneMemoire(uint16_t zone, uint32_t offset, const void* donnees, uint32_t longueur) {
  MC_TraceEcrire(MC_MODULE, kSmZone, MC_TRACE_DEBUT,
                 "MC_usEcrireZoneMemoire : numero de zone = %u, offset = %u, longueur = %u", zone, offset, longueur);
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Brute, &z);
  if (cr != 0) return fermer(kSmZone, cr);
  const uint64_t fin = uint64_t{offset} + longueur;
  if (fin > z->taille) return fermer(kSmZone, MC_CR_TROP_PETIT);
  if (longueur == 0) return fermer(kSmZone, 0);
  if (donnees == nullptr) return fermer(kSmZone, MC_CR_PARAMETRE);
  std::memcpy(z->buffer + offset, donnees, longueur);
  // The data size is the furthest end written and does not shrink. With 4 bytes of data, writing 2
  // at offset 10 makes it 12, and bytes 4 to 9 count as data with whatever they held.
  if (fin > z->tailleDonnees) z->tailleDonnees = static_cast<uint32_t>(fin);
  return fermer(kSmZone, 0);
}

// ---- Length and header coders -------------------------------------------------------------

uint32_t MC_stCalculerTailleLongueur(uint32_t l) { return tailleLongueur(l); }
// The result has 32 bits, so l must leave room for its length bytes; the same holds for the group
// sizes below.
uint32_t MC_stCalculerTailleChamp(uint32_t l) { return l + tailleLongueur(l); }
uint32_t MC_stCalculerTailleEnteteGroupe(uint32_t l) { return 2 + tailleLongueur(l); }
uint32_t MC_stCalculerTailleGroupe2(uint32_t l) { return 2 + tailleLongueur(l) + l; }

// Size of a whole group given the contents length of its n fields. The extra arguments must be
// 32-bit values, one per field, because va_arg reads them as such. With fields of 3 and 4 bytes
// and one-byte length forms, the contents come to 4 + 5 = 9, to which the group header is added.
uint32_t MC_stCalculerTailleGroupe1(unsigned int n, ...) {
  // The count is 16 bits wide: a caller passing a 16-bit value may leave
  // anything in the upper bits.
  const uint16_t nombre = static_cast<uint16_t>(n);
  va_list arguments;
  va_start(arguments, n);
  uint64_t contenu = 0;
  for (uint16_t i = 0; i < nombre; ++i) {
    const uint32_t l = va_arg(arguments, uint32_t);
    contenu += uint64_t{l} + tailleLongueur(l);
  }
  va_end(arguments);
  return static_cast<uint32_t>(2 + tailleLongueur(contenu) + contenu);
}

// Writes the length at offset in *buffer and returns the bytes used, or 0 without a buffer. The
// room is not checked and *buffer is not advanced: the caller provides for the first, using
// MC_stCalculerTailleLongueur, and adds the result to its own offset.
uint32_t MC_stCoderLongueur(uint32_t l, uint32_t offset, uint8_t** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return 0;
  const uint32_t n = tailleLongueur(l);
  ecrireLongueur(*buffer + offset, l, n);
  return n;
}

// Writes the identifier and then the length, and returns the header size, which is the distance
// from offset to where the contents go. The room in *buffer is up to the caller.
uint32_t MC_stCoderEnteteGroupe(uint16_t identifiant, uint32_t l, uint32_t offset, uint8_t** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return 0;
  uint8_t* p = *buffer + offset;
  korva::put_be16({p, 2}, 0, identifiant);
  const uint32_t n = tailleLongueur(l);
  ecrireLongueur(p + 2, l, n);
  return 2 + n;
}

// Unlike the coders, this returns a result code and not a byte count; the count goes to *nbOctets.
uint32_t MC_stDecoderLongueur(const uint8_t* buffer, uint32_t borne, uint32_t offset, uint32_t* longueur,
                              uint32_t* nbOctets) {
  if (buffer == nullptr) return MC_CR_PARAMETRE;
  if (longueur == nullptr || nbOctets == nullptr) return MC_CR_SORTIE_NULLE;
  return decoderLongueur(buffer, borne, offset, longueur, nbOctets);
}

// Success says that the header was decoded, not that the group fits: the caller must still compare
// the contents length with what remains before borne.
uint16_t MC_usDecoderEnteteGroupe(const uint8_t* buffer, uint32_t borne, uint32_t offset, uint16_t* identifiant,
                                  uint32_t* longueur, uint32_t* tailleEntete) {
  if (buffer == nullptr) return MC_CR_PARAMETRE;
  if (identifiant == nullptr || longueur == nullptr || tailleEntete == nullptr) return MC_CR_SORTIE_NULLE;
  return decoderEntete(buffer, borne, offset, identifiant, longueur, tailleEntete);
}

// ---- Checking --------------------------------------------------------------------------------

uint16_t MC_usControlerSyntaxeZoneMemoire(uint16_t zone) {
  MC_TraceEcrire(MC_MODULE, kSmSyntaxe, MC_TRACE_DEBUT, "MC_usControlerSyntaxeZoneMemoire : numero de zone = %u", zone);
  T_ZoneMemoire* z = nullptr;
  const uint16_t cr = prendre(zone, Sorte::Structuree, &z);
  if (cr != 0) return fermer(kSmSyntaxe, cr);
  return fermer(kSmSyntaxe, controlerSyntaxe(z));
}
