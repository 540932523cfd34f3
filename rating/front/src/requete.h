#pragma once
// What one rating or help request of the front uses: open tables of the
// front's package, the walk of a group's fields against TCHPZIN or TCHPZOUT,
// and zones held until the request returns.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <korva/position.h>  // positions in an input zone: korva::position

#include "front.h"

namespace trqi {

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
inline constexpr uint8_t kOrdinaire = 0x80;   // bit 7: ordinary field, else a field of a repeated block
inline constexpr uint8_t kVide = 0x08;        // bit 3: left empty in the engine's input
inline constexpr uint8_t kObligatoire = 0x04; // bit 2: mandatory

// The lines of one group in TCHPZIN or TCHPZOUT (the group's first run of
// consecutive lines), and whether the table has lines after them.
struct LignesGroupe {
  std::vector<LigneChamp> lignes;
  bool suite = false;
};
using LignesParGroupe = std::unordered_map<uint16_t, LignesGroupe>;

// One allowed child of a TGRP parent, in the order of the parent's lines.
struct EnfantTGRP {
  uint16_t groupe = 0;
  uint8_t flags = 0;
  bool flags_lus = false;  // the flags column could be read
};

// The front's tables TCHPZIN, TCHPZOUT, TGRP and TEXC, decoded once when the
// front starts; the requests read them from here.
struct TablesFront {
  bool valides = false;  // false: a line could not be read, every request answers 0xDFE0
  LignesParGroupe zin, zout;
  // Groups with a mandatory field, in TCHPZIN order.
  std::vector<uint16_t> obligatoires;
  // TGRP: the children of each parent (the parent's first run of lines).
  std::unordered_map<uint16_t, std::vector<EnfantTGRP>> tgrp;
  // TEXC: the members of each set, in table order; false when a set has more
  // than 255 members (or the table more than 65535 sets).
  std::vector<std::vector<uint16_t>> texc;
  bool texc_valide = false;
};
extern TablesFront gTables;
// Decodes the preloaded tables of the front's package into gTables.
void vTRQI_DecoderTables();
void vTRQI_LibererTables();

// TCHPZIN or TCHPZOUT walked line by line, group by group.
class TableChamps {
 public:
  explicit TableChamps(const LignesParGroupe& lignes) : lignes_(lignes) {}
  // Stands on the group's first line; false when the table does not list it.
  bool premiere(uint16_t groupe) {
    const auto it = lignes_.find(groupe);
    groupe_ = it == lignes_.end() ? nullptr : &it->second;
    i_ = 0;
    return sur_ligne_ = groupe_ != nullptr;
  }
  // Moves to the next line; false past the table's last line. Past the
  // group's last line there is no current line of the group.
  bool suivante() {
    if (!sur_ligne_) return false;
    if (++i_ < groupe_->lignes.size()) return true;
    sur_ligne_ = false;
    return groupe_->suite;
  }
  bool du_groupe(uint16_t groupe) const { return sur_ligne_ && ligne().groupe == groupe; }
  const LigneChamp& ligne() const { return groupe_->lignes[i_]; }

 private:
  const LignesParGroupe& lignes_;
  const LignesGroupe* groupe_ = nullptr;
  size_t i_ = 0;
  bool sur_ligne_ = false;
};

// A field's bytes, where they lie (in a zone's buffer or in a constant).
struct Valeur {
  const unsigned char* octets;
  uint32_t longueur;
};
// The fields of one group (a group has at most 255), kept on the stack.
struct Champs {
  uint32_t n = 0;
  Valeur v[255];  // the first n are set
};
// Field n of the zone's current group, its value left in the zone's buffer;
// false when the group has no field n.
bool bTRQI_ChampZone(t_ZONE_TLV& zone, uint32_t n, Valeur& valeur);
// The fields of the zone's current group in order (as many as the zone
// library counted when stepping to the group); the values stay in the zone's
// buffer.
void vTRQI_LireChamps(const t_ZONE_TLV& zone, Champs& champs);

// A text of decimal digits as a number (an empty text is 0; saturates).
bool bTRQI_ConvertirEntier(const unsigned char* texte, uint32_t longueur, uint64_t& valeur);

// One field met by the walk of a group.
struct ChampVu {
  uint32_t numero;
  const LigneChamp& ligne;
  const unsigned char* valeur;
  uint32_t longueur;
  uint32_t rang;  // field rank in the zone
};
// How the walk treats what the tables describe differently.
enum class Parcours {
  controle,  // request checks and filtering: the first fault ends the walk
  marquage   // marking: faults inside a block are all read (the last wins);
             // trailing fields of an act group the engine does not write
             // are accepted
};
// The visitor of the walk, called for each field read: a reference to a
// callable that lives for the walk (no copy, no allocation).
class Visiteur {
 public:
  template <typename F>
  Visiteur(const F& f) : objet_(&f), appel_([](const void* o, const ChampVu& c) {
                                         return (*static_cast<const F*>(o))(c);
                                       }) {}
  uint16_t operator()(const ChampVu& c) const { return appel_(objet_, c); }

 private:
  const void* objet_;
  uint16_t (*appel_)(const void*, const ChampVu&);
};

// Walks the fields of a group (identifier, its fields as vTRQI_LireChamps
// gives them, group rank) against the table's lines of that group, the table
// standing on the group's first line; `visite` answers 0 or the code of a bad
// field.
uint16_t parcourir_groupe(TableChamps& table, const Champs& champs, uint16_t groupe,
                          uint32_t rang_groupe, uint32_t& rang_champ, Parcours mode, const Visiteur& visite);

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

// The engine's input and the marked output are built as bytes, exactly as the
// zone writer would lay them out, then copied into a block of the right
// allocator.
using Octets = std::vector<unsigned char>;
// Appends a group as the zone writer leaves it once its fields are written.
void ajouter_groupe(Octets& out, uint16_t id, const Champs& champs);

// Checks of the request: TCHPZIN, then TGRP and TEXC. The TCHPZIN pass steps
// once through the zone's groups (left in `groupes` for the TGRP pass) and
// also filters the input for the engine (the groups TCHPZIN lists, the fields
// it marks left empty), when `filtree` is given.
uint16_t usTRQI_ControlerC5_8_C14_15(TableChamps& zin, const t_ZONE_TLV& entree, std::vector<t_ZONE_TLV>& groupes,
                                     Octets* filtree);
uint16_t usTRQI_ControlerC9_A_C12(TableChamps& zin, const std::vector<t_ZONE_TLV>& groupes);

// Routing, filtering and marking. Routes 1 to 5 name the engines; routes 17
// to 20 the front's diagnostics "0001" to "0004".
inline constexpr uint16_t kRouteDiagnostic = 17;
// Routing reads the zone's groups as the checks stepped to them.
uint16_t usTRQI_Aiguillage(const std::vector<t_ZONE_TLV>& groupes, uint16_t& route);
uint16_t usTRQI_EcrireDiagnostic(uint8_t index, t_ZONE_TLV& sortie);
uint16_t usTRQI_EcrireTops(const t_ZONE_TLV& source, Octets& sortie, TableChamps& zout);

}  // namespace trqi
