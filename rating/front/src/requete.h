#pragma once
// What one rating or help request of the front uses: the front's tables as
// decoded at start-up, the zone's groups and fields located once, and zones
// held until the request returns.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <korva/longueur_codee.h>
#include <korva/position.h>  // positions in an input zone: korva::position

#include "front.h"

namespace trqi {

// Coded lengths of the zones the front writes take the rating table
// library's bounds (127 is written 81 7F).
inline unsigned taille_longueur(uint32_t longueur) {
  return korva::taille_longueur(longueur, korva::kBornesTarification);
}
inline unsigned coder_longueur(uint32_t longueur, unsigned char* octets) {
  return korva::coder_longueur(longueur, octets, korva::kBornesTarification);
}

// Thrown inside a request; the request answers its code.
struct Echec {
  uint16_t code;
};
[[noreturn]] inline void echouer(uint16_t code) { throw Echec{code}; }

// A table of the front's package, open for the request.
class Table {
 public:
  explicit Table(const char* nom) {
    if (uint16_t cr = usTRQSIpkg_OuvrirTable(nom, 100, g.pstGFrontPackage, &t_)) echouer(cr);
  }
  ~Table() { vTRQSIpkg_FermerTable(&t_); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  T_CtxtTable* get() const { return t_; }

  // Column reads of the current line; a line that cannot be read is a fault
  // of the front's table (0xDFE0).
  uint16_t u2(uint8_t colonne) const;
  uint8_t u1(uint8_t colonne) const;

 private:
  T_CtxtTable* t_ = nullptr;
};

// One line of TCHPZIN (group, flags, minimum and maximum length) or TCHPZOUT
// (group, flags).
struct LigneChamp {
  uint16_t groupe = 0;
  uint8_t flags = 0;
  uint16_t min = 0;
  uint16_t max = 0;
};
inline constexpr uint8_t kOrdinaire = 0x80;    // bit 7: ordinary field, else a field of a repeated block
inline constexpr uint8_t kVide = 0x08;         // bit 3: left empty in the engine's input
inline constexpr uint8_t kObligatoire = 0x04;  // bit 2: mandatory

// The lines of one group in TCHPZIN or TCHPZOUT (the group's first run of
// consecutive lines; none when the table does not list the group), and
// whether the table has lines after them.
struct LignesGroupe {
  std::vector<LigneChamp> lignes;
  bool suite = false;
  bool ordinaires = true;  // every line is an ordinary field (no repeated block)
};

// One allowed child of a TGRP parent, in the order of the parent's lines.
struct EnfantTGRP {
  uint16_t groupe = 0;
  uint8_t flags = 0;
  bool flags_lus = false;  // the flags column could be read
};

// The tops group 3790 of a TCHPZOUT group whose lines are all ordinary
// fields, laid out once: each line's top as a coded field (the two indicator
// characters, or empty), those of the first k lines ending at fins[k]; and
// the lines whose field the engine must leave empty.
struct TopsGroupe {
  std::vector<unsigned char> octets;
  std::vector<uint32_t> fins;
  std::vector<bool> vides;
};

// What the front's tables say of one group identifier.
struct FicheGroupe {
  char identifiant[5] = {};  // the identifier in decimal, as group 3790 gives it
  uint8_t taille_identifiant = 0;
  LignesGroupe zin, zout;
  TopsGroupe tops;                                   // when the TCHPZOUT lines are all ordinary
  std::vector<EnfantTGRP> enfants;                   // TGRP: the group's children (its first run of lines as parent)
  const std::vector<uint16_t>* exclusion = nullptr;  // the first TEXC set holding the group
};

// The front's tables TCHPZIN, TCHPZOUT, TGRP and TEXC, decoded once when the
// front starts; the requests read them from here.
struct TablesFront {
  bool valides = false;  // false: a line could not be read, every request answers 0xDFE0
  // Groups with a mandatory field, in TCHPZIN order.
  std::vector<uint16_t> obligatoires;
  // TEXC: the members of each set, in table order; false when a set has more
  // than 255 members (or the table more than 65535 sets).
  std::vector<std::vector<uint16_t>> texc;
  bool texc_valide = false;
  // The fiche of every group the tables name, found by identifier; fiches[0]
  // stands for the groups they do not name.
  std::vector<FicheGroupe> fiches;
  std::vector<uint32_t> repertoire;  // by identifier, the index of its fiche
  const FicheGroupe& fiche(uint16_t id) const { return fiches[repertoire.empty() ? 0 : repertoire[id]]; }
};
extern TablesFront gTables;
// Decodes the preloaded tables of the front's package into gTables.
void vTRQI_DecoderTables();
void vTRQI_LibererTables();

// A field's bytes, where they lie (in a zone's buffer or in a constant).
struct Valeur {
  const unsigned char* octets;
  uint32_t longueur;
};

// One group of a zone: where its bytes lie and where its fields start in the
// zone's list of fields.
struct GroupeZone {
  uint16_t id;
  uint32_t n;                  // its fields (the first 255, as the zone library counts them)
  const unsigned char* debut;  // its header
  uint32_t taille;             // header and data
  uint32_t premier;            // its first field in IndexZone::champs
  uint32_t longueur;           // the data length of what the front writes for it
  uint32_t drapeaux;           // marking: its fields' TCHPZOUT flags in the request's list
};
// The groups and fields of a well-formed zone (one the zone library loaded,
// or wrote), located in one pass: a field's value is read in place.
struct IndexZone {
  std::vector<GroupeZone> groupes;
  // The zone's fields are the first nombre_champs; the list keeps its room
  // from one zone to the next.
  std::vector<Valeur> champs;
  uint32_t nombre_champs = 0;
  void indexer(const unsigned char* octets, uint32_t taille);
  const Valeur* champs_de(const GroupeZone& g) const { return champs.data() + g.premier; }
  // Field n of the group; false when the group has no field n.
  bool champ(const GroupeZone& g, uint32_t n, Valeur& valeur) const {
    if (n == 0 || n > g.n) return false;
    valeur = champs[g.premier + n - 1];
    return true;
  }
};

// What a request works in, kept by the thread from one request to the next
// so that its lists keep their room: the zone's groups and fields, the values
// the engine receives (the fields left empty for it cleared), the TCHPZOUT
// flags of the fields in marking. It holds places in the caller's zones,
// never their bytes.
struct Brouillon {
  IndexZone zone;
  std::vector<Valeur> gardes;
  std::vector<uint8_t> drapeaux;
};
Brouillon& brouillon();

// Copies n bytes between distinct places: the short copies of most fields
// are made without a call.
inline void copier(unsigned char* destination, const unsigned char* source, uint32_t n) {
  if (n > 16) {
    std::memcpy(destination, source, n);
  } else if (n >= 8) {  // two copies of 8 bytes, overlapping when fewer than 16
    uint64_t a, b;
    std::memcpy(&a, source, 8);
    std::memcpy(&b, source + n - 8, 8);
    std::memcpy(destination, &a, 8);
    std::memcpy(destination + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, source, 4);
    std::memcpy(&b, source + n - 4, 4);
    std::memcpy(destination, &a, 4);
    std::memcpy(destination + n - 4, &b, 4);
  } else {
    for (uint32_t i = 0; i < n; ++i) destination[i] = source[i];
  }
}

// A text of decimal digits as a number (an empty text is 0; saturates).
[[nodiscard]] bool bTRQI_ConvertirEntier(const unsigned char* texte, uint32_t longueur, uint64_t& valeur);

// A group as the zone writer leaves it once its fields are written (the
// identifier, the coded length of its fields, each field's coded length and
// bytes): its full size for a data length, and its layout at `p` (room
// made), answering the end.
inline uint64_t taille_groupe(uint32_t longueur) { return 2 + taille_longueur(longueur) + uint64_t{longueur}; }
unsigned char* ecrire_groupe(unsigned char* p, uint16_t id, uint32_t longueur, const Valeur* champs, uint32_t n);

// A zone context whose buffer is released with the allocator's pair when the
// request ends, unless taken.
class ZoneTenue {
 public:
  explicit ZoneTenue(TRQ_FnLibererZoneMem liberer) : liberer_(liberer) {}
  ~ZoneTenue() {
    if (zone.pcBuffer) liberer_(zone.pcBuffer);
  }
  ZoneTenue(const ZoneTenue&) = delete;
  ZoneTenue& operator=(const ZoneTenue&) = delete;
  void* ceder() {
    void* p = zone.pcBuffer;
    zone.pcBuffer = nullptr;
    return p;
  }
  t_ZONE_TLV zone{};

 private:
  TRQ_FnLibererZoneMem liberer_;
};
// A new block of the allocator for `taille` bytes (a zeroed block of the zone
// writer's first size when there are none), held by `bloc`.
[[nodiscard]] uint16_t usTRQI_AllouerBloc(uint64_t taille, FNCT_REALLOC allouer, ZoneTenue& bloc);

// Checks of the request: TCHPZIN, then TGRP and TEXC. The TCHPZIN pass also
// filters the input for the engine (the groups TCHPZIN lists, the fields it
// marks left empty): the engine's values in `gardes`, each group's data
// length in its `longueur`, and the size of the whole in `taille_filtree`.
[[nodiscard]] uint16_t usTRQI_ControlerC5_8_C14_15(IndexZone& zone, std::vector<Valeur>& gardes,
                                                   uint64_t& taille_filtree);
[[nodiscard]] uint16_t usTRQI_ControlerC9_A_C12(const IndexZone& zone);

// Routing, filtering and marking. Routes 1 to 5 name the engines; routes 17
// to 20 the front's diagnostics "0001" to "0004".
inline constexpr uint16_t kRouteDiagnostic = 17;
[[nodiscard]] uint16_t usTRQI_Aiguillage(const IndexZone& zone, uint16_t& route);
[[nodiscard]] uint16_t usTRQI_EcrireDiagnostic(uint8_t index, t_ZONE_TLV& sortie);
// Marks a well-formed zone (an engine's output or the front's diagnostic)
// into a new zone of the front's allocation, handed to the caller on success.
[[nodiscard]] uint16_t usTRQI_EcrireTops(Brouillon& b, const unsigned char* source, uint32_t taille, void** sortie,
                                         uint32_t* taille_sortie);

}  // namespace trqi
