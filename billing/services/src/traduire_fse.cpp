// Invoice translation.
#include "traduire_fse.h"

#include <commod.h>
#include <commod_files.h>
#include <korva/ms.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "acces_tables.h"
#include "billsvc.h"
#include "catalogue.h"
#include "groupes_sortie.h"
#include "masquage.h"
#include "memoire.h"
#include "remplissage_b2.h"
#include "script_bridge.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 10;
// Marks a zone slot that was never taken. The destructor of Ressources tests for it, so a slot
// must go back to this value if its zone is released elsewhere.
constexpr uint16_t kAucuneZone = 0xFFFF;
constexpr size_t kTexteSpecifique = 127;  // the longest text given to the assignment script

// Callers compute rows as a first row plus an index, in 32 bits. A row past 0xFFFF reads as 0
// here, where a plain cast would wrap round to an unrelated row.
int32_t v(uint16_t table, uint32_t ligne, uint16_t champ) {
  return ligne > 0xFFFF ? 0 : lGTValeur(table, static_cast<uint16_t>(ligne), champ);
}
IdTypeB2 t2(uint16_t table, uint32_t ligne, uint16_t champ) {
  return ligne > 0xFFFF ? IdTypeB2{' ', ' '} : id_type(svGTT2(table, static_cast<uint16_t>(ligne), champ));
}
// A blank complement and 'A' mean the same. Both sides of a comparison go through this, so a table
// code "4 " matches a record "4A".
char complement_lu(char c) { return c == ' ' ? 'A' : c; }

// Wipes a value copy (a name, a number) over its whole buffer: a value cut
// shorter keeps its old bytes past its end.
void effacer_copie(std::string& s) {
  // Growing to the capacity does not reallocate, so the wipe that follows reaches the old bytes
  // past the former end.
  s.resize(s.capacity());
  vEffacerOctets(s.data(), s.size());
  s.clear();
}
// A value copy wiped when it goes, on every path.
struct CopieEffacee {
  // A reference, so the guard has to be declared after the string it wipes: locals go in reverse
  // order, and the string must still exist when the destructor runs.
  std::string& s;
  ~CopieEffacee() { effacer_copie(s); }
};

// A source of assignments: the complement field (code 1), the addressee
// field (code 2) or a record (its type and complement).
struct Bloc {
  IdTypeB2 code{};
  // A view without ownership: the string it was cut from must outlive the block.
  std::string_view octets;
};

// The zones and roots a translation takes, released on every path.
struct Ressources {
  // Slot 0 is the input zone, slot 1 the buffer of records and slot 2 the output zone given to the
  // script. racines uses the same indexes.
  uint16_t zones[3] = {kAucuneZone, kAucuneZone, kAucuneZone};
  void* racines[3] = {nullptr, nullptr, nullptr};
  unsigned char* tampon = nullptr;  // "ZoneTampon": the invoice's records
  uint32_t tailleTampon = 0;
  ~Ressources() {
    // The zones go first because slot 1 is built over tampon, which is wiped and freed last.
    for (uint16_t& z : zones)
      if (z != kAucuneZone) MC_usLibererZoneMemoire(z);
    for (void*& r : racines) vJSRetirerRacine(r);
    vEffacerOctets(tampon, tailleTampon);
    liberer(tampon);
  }
};

// Builds an empty zone over a buffer and publishes it to the scripts under a name. The buffer
// stays the caller's.
[[nodiscard]] uint16_t publier_vide(unsigned char* buffer, uint32_t taille, const char* nom, uint16_t& zone,
                                    void*& racine) {
  uint16_t z = kAucuneZone;
  uint16_t r = MC_usInitialiserZoneMemoireNonPlein(buffer, taille, 0, &z, 1);
  // Handed over before the publication is tried: if that fails, the caller's Ressources already
  // knows the zone and releases it.
  if (r == 0) zone = z;
  if (r == 0)
    r = MS_usInitialiserZoneMemoire(environnement_js().contexte, environnement_js().global, nom, zone, &racine);
  return r;
}

[[nodiscard]] uint16_t usTRDControleDataIn(ParametresTraduction& p) {
  int32_t s[6] = {};
  bool execute = false;
  uint16_t r = usJSAppelerAvecSorties("NKL_TRD_CtrlB2", {}, s, execute);
  // This script is required. "Not executed" is turned into an internal error, since no parameters
  // would exist without it.
  if (!execute && r == kScriptNonExecute) r = NKL_ERR_INTERNE;
  // The six outputs are taken by position, in the order of the fields of ParametresTraduction. A
  // failed call leaves p as it was.
  if (r == 0)
    p = {static_cast<uint16_t>(s[0]), static_cast<uint8_t>(s[1]), static_cast<uint8_t>(s[2]),
         static_cast<uint8_t>(s[3]),  static_cast<uint8_t>(s[4]), static_cast<uint8_t>(s[5])};
  return r;
}

// ---- the table translation ---------------------------------------------------------------

class Traduction {
 public:
  // The three texts are moved in, but the parameters are kept by reference and must outlive the
  // object.
  Traduction(const ParametresTraduction& p, std::string complement, std::string destinataire, std::string b2)
      : p_(p), complement_(std::move(complement)), destinataire_(std::move(destinataire)), b2_(std::move(b2)) {}
  // The records and the values taken from them hold the beneficiary's
  // number and name: wiped before they go.
  ~Traduction() {
    for (std::string* t : {&complement_, &destinataire_, &b2_}) vEffacerOctets(t->data(), t->size());
    for (GroupeSortie& g : sortie_)
      for (std::string& c : g.champs) effacer_copie(c);
  }
  // enregistrements_ holds views into b2_. A copied object would have views into the other
  // object's text.
  Traduction(const Traduction&) = delete;
  Traduction& operator=(const Traduction&) = delete;

  // The records up to the first of type '5' after the first; 0xFFFF when the
  // field holds no such record.
  uint16_t localiser() {
    // Whole records are taken; a shorter remainder at the end is ignored.
    for (size_t o = 0; o + kTailleB2 <= b2_.size(); o += kTailleB2) {
      enregistrements_.push_back(std::string_view(b2_).substr(o, kTailleB2));
      // A '5' in the very first record does not end the list. Types 2, 4, 5, 4 keep three records
      // and drop the fourth. Success therefore means at least two records, the last of type '5',
      // and groupes_actes counts on that.
      if (o > 0 && b2_[o] == '5') return 0;
    }
    tracer_erreur(kSousModule, "Pas d'enregistrement de type 5 dans les %lu octets de la facture",
                  static_cast<unsigned long>(b2_.size()));
    return NKL_ERR_INTERNE;
  }

  // Adds up the largest size of each group to be output: the system groups of table 600, then the
  // groups the B2 scan asks for. Needs localiser first.
  uint16_t taille(uint64_t& total) {
    total = 0;
    for (uint16_t l = 0; l < usGTNombreLignes(600); ++l) {
      if (v(600, l, 2) != 1) continue;
      uint64_t t = 0;
      if (uint16_t r = taille_groupe_max(static_cast<uint16_t>(v(600, l, 0)), t)) return r;
      total += t;
    }
    // The same scan as in squelettes. It resets its marks each time it starts, so both passes meet
    // the same groups and the total covers what is built later.
    return balayer([&](uint16_t id, uint8_t) -> uint16_t {
      uint64_t t = 0;
      if (uint16_t r = taille_groupe_max(id, t)) return r;
      total += t;
      return 0;
    });
  }

  // Builds the groups with their fields still to be filled, in output order: phase 1, the scanned
  // groups, the middle groups, phase 3. The middle groups come after the scan because their place
  // is found by comparing numbers with the groups already there.
  uint16_t squelettes() {
    uint16_t r = systeme(1);
    if (r == 0) r = balayer([&](uint16_t id, uint8_t placement) { return ajouter(id, placement != 0); });
    if (r == 0) r = systeme(2);
    if (r == 0) r = systeme(3);
    return r;
  }

  // Order matters: ecrire keeps the first value a field receives, so the complement wins over the
  // addressee, and both win over the records.
  uint16_t groupes_simples() {
    if (uint16_t r = remplir_simples({{1, ' '}, complement_})) return r;
    if (uint16_t r = remplir_simples({{2, ' '}, destinataire_})) return r;
    bool premierActe = false, premiereSuite = false;
    for (const std::string_view e : enregistrements_) {
      const char type = e[0], comp = e[kComplementB2];
      bool remplir = type == '2' || type == '5';
      // Each such record is counted, but the first one alone fills the simple groups. The script
      // called from valeur sees the running count here and the full count once groupes_actes runs.
      if (type == '4' && (comp == ' ' || comp == 'A')) {
        ++nbrePresT_;
        if (!premierActe) remplir = premierActe = true;
      }
      if (type == '4' && comp == 'S' && !premiereSuite) remplir = premiereSuite = true;
      if (remplir)
        if (uint16_t r = remplir_simples({{type, comp}, e})) return r;
    }
    return 0;
  }

  // Walks two cursors together: g over the output groups, e over the records. An act runs from one
  // 16xx group up to the next 16xx or 19xx group. Run after groupes_simples, it fills the fields
  // still empty there.
  uint16_t groupes_actes() {
    const size_t fin = enregistrements_.size() - 1;  // the record of type '5'
    size_t e = 1;
    while (e < fin && enregistrements_[e][0] != '4') ++e;
    size_t g = 0;
    while (g < sortie_.size() && sortie_[g].id / 100 != 16) ++g;
    uint32_t acte = 0;
    // Stops when either side runs out. Groups left once the records are used up get no act number.
    while (g < sortie_.size() && e < fin) {
      ++acte;
      bool suivant4 = false, suivant6 = false;
      uint32_t detail = 0;
      uint8_t occurrence = 1;
      size_t j = g;
      // The test on j == g lets the opening 16xx group through; without it the inner loop would
      // end at once and g would never advance.
      while (j < sortie_.size() && (j == g || !ouvre_ou_ferme(sortie_[j].id))) {
        const uint16_t id = sortie_[j].id;
        if (uint16_t r = affecter(j, occurrence, genre_groupe(id), bloc_enregistrement(e))) return r;
        if (uint16_t r = numero_acte(j, acte)) return r;
        ++j;
        if (j >= sortie_.size() || ouvre_ou_ferme(sortie_[j].id)) break;
        const uint8_t genre = genre_groupe(sortie_[j].id);
        occurrence = 1;
        // The first group of kind 4 in an act moves to the following record, and so does the first
        // of kind 6. Later groups of the same kind stay on the current record. The min keeps e on
        // the closing record at worst, which is still a valid index.
        if (genre == 4 && !suivant4) {
          suivant4 = true;
          e = std::min(e + 1, fin);
        } else if (genre == 6 && !suivant6) {
          suivant6 = true;
          e = std::min(e + 1, fin);
        } else if (sortie_[j].id == 1720) {
          ++detail;
          // One record serves five 1720 groups. Details 1, 6 and 11 move to a new record; detail 7
          // stays on the record of detail 6 with occurrence 2, and detail 10 has occurrence 5. The
          // occurrence picks the row of table 600, hence the byte positions within the record.
          if (detail % 5 == 1) e = suivant_acte(e, [](char c) { return c != 'S'; });
          occurrence = static_cast<uint8_t>(detail % 5 == 0 ? 5 : detail % 5);
        }
      }
      // The next act starts at a type '4' record that is neither 'S' nor 'M', whatever records the
      // current act left unread.
      e = suivant_acte(e, [](char c) { return c != 'S' && c != 'M'; });
      g = j;
      // A 19xx group closes the acts, even if more 16xx groups follow.
      if (g < sortie_.size() && sortie_[g].id / 100 == 19) break;
    }
    return 0;
  }

  const std::vector<GroupeSortie>& sortie() const { return sortie_; }

 private:
  static bool ouvre_ou_ferme(uint16_t id) { return id / 100 == 16 || id / 100 == 19; }

  Bloc bloc_enregistrement(size_t e) const {
    return {{enregistrements_[e][0], enregistrements_[e][kComplementB2]}, enregistrements_[e]};
  }

  // The next record of type '4' whose complement passes, or the record of
  // type '5'.
  template <typename Filtre>
  size_t suivant_acte(size_t e, Filtre filtre) const {
    const size_t fin = enregistrements_.size() - 1;
    for (size_t i = e + 1; i < fin; ++i)
      if (enregistrements_[i][0] == '4' && filtre(enregistrements_[i][kComplementB2])) return i;
    return fin;
  }

  // The first row for the group decides. 0 for a group without a row makes affecter fail, as it
  // finds no row either.
  static uint8_t genre_groupe(uint16_t id) {
    for (uint16_t l = 0; l < usGTNombreLignes(600); ++l)
      if (lGTValeur(600, l, 0) == id) return static_cast<uint8_t>(lGTValeur(600, l, 2));
    return 0;
  }

  uint16_t taille_groupe_max(uint16_t id, uint64_t& t) const {
    if (!taille_max_groupe(id, t)) {
      tracer_erreur(kSousModule, "Groupe %u absent de la table 100", static_cast<unsigned>(id));
      return NKL_ERR_INTERNE;
    }
    // This group's length comes from the parameters, so the table's bound may be too small. The
    // sum nests two levels: the field with its own length bytes, then the length bytes of that
    // whole, plus 2. The larger bound is kept.
    if (id == p_.ucId_Grp_CRL) {
      const uint64_t l = p_.ucLg_Grp_CRL;
      t = std::max<uint64_t>(t, 2 + taille_longueur(taille_longueur(l) + l) + taille_longueur(l) + l);
    }
    return 0;
  }

  // The B2 scan: for each record up to the closing one, the tests whose
  // conditions hold, each once per scan when it is a once test.
  template <typename Action>
  uint16_t balayer(Action action) {
    // Column 5 marks the groups already produced. It lives in the table, not in this object, so it
    // must be cleared before each scan.
    for (uint16_t l = 0; l < usGTNombreLignes(601); ++l) bGTFixerValeur(601, l, 5, 0);
    // The record of type '5' that ends the list is not tested.
    for (size_t i = 0; i + 1 < enregistrements_.size(); ++i) {
      const std::string_view e = enregistrements_[i];
      const IdTypeB2 type{e[0], complement_lu(e[kComplementB2])};
      for (uint16_t t = 0; t < usGTNombreLignes(601); ++t) {
        const IdTypeB2 test = t2(601, t, 0);
        if (test[0] != type[0] || complement_lu(test[1]) != type[1]) continue;
        // 0 lets a test fire for each matching record, 1 once per scan, and a larger value
        // disables it.
        const auto fois = v(601, t, 4);
        if (fois > 1 || (fois == 1 && v(601, t, 5) != 0) || !verifie_test(t, e)) continue;
        const auto id = static_cast<uint16_t>(v(601, t, 1));
        if (uint16_t r = action(id, static_cast<uint8_t>(v(601, t, 3)))) return r;
        // The mark goes on each row asking for the same group, not just this test. Two once tests
        // for one group thus yield it once, while a test with 0 ignores the mark.
        if (fois == 1)
          for (uint16_t u = 0; u < usGTNombreLignes(601); ++u)
            if (v(601, u, 1) == id) bGTFixerValeur(601, u, 5, 1);
      }
    }
    return 0;
  }

  // All the conditions must hold, and a test without conditions passes. A condition row outside
  // table 602 fails the test.
  bool verifie_test(uint16_t t, std::string_view e) const {
    const auto nb = static_cast<uint8_t>(v(601, t, 6));
    const auto premier = static_cast<uint32_t>(v(601, t, 7));
    for (uint32_t k = 0; k < nb; ++k) {
      if (premier + k >= usGTNombreLignes(602)) return false;
      if (!verifie_condition(static_cast<uint8_t>(v(602, premier + k, 0)), e)) return false;
    }
    return true;
  }

  // A condition holds (equality: one value equal; inequality: none equal).
  static bool verifie_condition(uint8_t c, std::string_view e) {
    if (c >= usGTNombreLignes(603)) return false;
    const auto pos = static_cast<uint8_t>(v(603, c, 0));
    const auto lg = static_cast<uint8_t>(v(603, c, 1));
    const auto nbVal = static_cast<uint8_t>(v(603, c, 2));
    const auto premier = static_cast<uint8_t>(v(603, c, 3));
    const bool egalite = v(603, c, 4) == 1;
    // A field that does not fit in the record fails the condition, even for an inequality.
    if (static_cast<size_t>(pos) + lg > e.size()) return false;
    bool egal = false;
    for (uint32_t k = 0; k < nbVal && !egal; ++k) {
      // The values lie end to end in table 604, one byte per row. With a first row of 10 and a
      // length of 2, the second value starts at row 12. With no value at all, equality fails and
      // inequality holds.
      const uint32_t debut = premier + k * lg;
      if (debut + lg > usGTNombreLignes(604)) return false;
      egal = true;
      for (uint32_t i = 0; i < lg && egal; ++i)
        egal = static_cast<uint8_t>(e[pos + i]) == static_cast<uint8_t>(v(604, debut + i, 0));
    }
    return egalite ? egal : !egal;
  }

  GroupeSortie squelette(uint16_t id) const {
    GroupeSortie g{id, {}};
    if (id == p_.ucId_Grp_CRL) {
      // The report is one field of blanks at its full length, because values are later laid over
      // it by offset.
      g.champs.emplace_back(p_.ucLg_Grp_CRL, ' ');
      return g;
    }
    // Stays 0 if nombre_champs gives no count; ajouter then refuses the group.
    uint8_t nb = 0;
    nombre_champs(id, nb);
    g.champs.resize(nb);
    return g;
  }

  uint16_t ajouter(uint16_t id, bool inserer) {
    GroupeSortie g = squelette(id);
    if (g.champs.empty()) return NKL_ERR_INTERNE;  // a group without a field cannot be written
    auto ou = sortie_.end();
    // Placed before the first larger number, so groups with equal numbers keep their order of
    // arrival. 1610 added to 1600, 1610, 1720 goes just before 1720. With no larger number it goes
    // at the end.
    if (inserer) ou = std::find_if(sortie_.begin(), sortie_.end(), [id](const GroupeSortie& s) { return s.id > id; });
    sortie_.insert(ou, std::move(g));
    return 0;
  }

  // System groups of a phase (2: any phase but 1 and 3, inserted in order).
  uint16_t systeme(uint8_t phase) {
    for (uint16_t l = 0; l < usGTNombreLignes(600); ++l) {
      if (v(600, l, 2) != 1) continue;
      const auto ph = v(600, l, 3);
      const bool milieu = ph != 1 && ph != 3;
      if ((phase == 2 && milieu) || (phase != 2 && ph == phase))
        if (uint16_t r = ajouter(static_cast<uint16_t>(v(600, l, 0)), phase == 2)) return r;
    }
    return 0;
  }

  uint16_t remplir_simples(const Bloc& b) {
    for (uint16_t l = 0; l < usGTNombreLignes(600); ++l) {
      const auto genre = static_cast<uint8_t>(v(600, l, 2));
      if (genre != 1 && genre != 2 && genre != 5) continue;
      const auto id = static_cast<uint16_t>(v(600, l, 0));
      // Finds the first group with this number; a repeated group is not filled here beyond that
      // one.
      const auto it = std::find_if(sortie_.begin(), sortie_.end(), [id](const GroupeSortie& s) { return s.id == id; });
      // squelettes puts the system groups in the output, so a missing one is an error. Kinds 2 and
      // 5 depend on the tests of the scan and may be absent.
      if (it == sortie_.end()) {
        if (genre == 1) {
          tracer_erreur(kSousModule, "Groupe systeme %u absent de la sortie", static_cast<unsigned>(id));
          return NKL_ERR_INTERNE;
        }
        continue;
      }
      if (uint16_t r = affecter(static_cast<size_t>(it - sortie_.begin()), 1, genre, b)) return r;
    }
    return 0;
  }

  // The act number in field 1 of an act's group.
  uint16_t numero_acte(size_t g, uint32_t acte) {
    const uint16_t c = sortie_[g].id / 100;
    if (c != 16 && c != 17 && c != 18 && c != 20 && c != 21 && c != 22) {
      tracer_erreur(kSousModule, "Le groupe %u n'accepte pas le numero d'acte", static_cast<unsigned>(sortie_[g].id));
      return NKL_ERR_INTERNE;
    }
    // Called after affecter, so a value the tables gave to field 1 stays and the act number is
    // dropped.
    return ecrire(g, 1, std::to_string(acte));
  }

  // A value into field `champ` (from 1) while it is empty, as its type keeps
  // it (a number without its leading zeros, a text without trailing blanks).
  uint16_t ecrire(size_t g, uint16_t champ, std::string valeur) {
    // A value not kept (a field already filled) is wiped as it goes.
    const CopieEffacee effacerValeur{valeur};
    GroupeSortie& s = sortie_[g];
    if (champ == 0 || champ > s.champs.size()) {
      tracer_erreur(kSousModule, "Champ %u absent du groupe %u", static_cast<unsigned>(champ),
                    static_cast<unsigned>(s.id));
      return NKL_ERR_INTERNE;
    }
    // The first value wins, which is why the order of the calls in groupes_simples counts. A value
    // reduced to nothing below leaves the field open for a later one.
    if (!s.champs[champ - 1].empty()) return 0;
    uint8_t type = 0;
    type_champ(s.id, champ, type);
    uint32_t lg = static_cast<uint32_t>(valeur.size());
    vMANReduireTailleSegmentLocal(reinterpret_cast<unsigned char*>(valeur.data()), lg, type);
    valeur.resize(lg);
    s.champs[champ - 1] = std::move(valeur);
    return 0;
  }

  // Makes the value of assignment row a from the block. ecrite comes back false when the source is
  // blank or zero, and the field is then left for another assignment.
  uint16_t valeur(uint32_t a, const Bloc& b, uint16_t id, bool& ecrite, std::string& val) {
    ecrite = true;
    const auto genre = static_cast<uint8_t>(v(605, a, 0));
    const auto pos = static_cast<uint8_t>(v(605, a, 3));
    const auto lg = static_cast<uint8_t>(v(605, a, 4));
    // A constant: its bytes come from table 604 and the block is not read.
    if (genre == 0) {
      if (static_cast<uint32_t>(pos) + lg > usGTNombreLignes(604)) return NKL_ERR_INTERNE;
      for (uint32_t i = 0; i < lg; ++i) val.push_back(static_cast<char>(v(604, pos + i, 0)));
      return 0;
    }
    // Dates have a fixed size, 6 or 8 digits, whatever length the table gives.
    const size_t taille = genre == 4 ? 6 : genre == 9 ? 8 : lg;
    if (static_cast<size_t>(pos) + taille > b.octets.size()) {
      tracer_erreur(kSousModule, "Affectation hors du bloc (position %u, longueur %lu)", static_cast<unsigned>(pos),
                    static_cast<unsigned long>(taille));
      return NKL_ERR_INTERNE;
    }
    const std::string_view source = b.octets.substr(pos, taille);
    auto tous = [&](std::string_view s, char c) {
      return std::all_of(s.begin(), s.end(), [c](char x) { return x == c; });
    };
    switch (genre) {
      case 1:
        val = source;
        return 0;
      case 3:
        ecrite = !source.empty() && !tous(source, ' ');
        val = source;
        return 0;
      case 4:
        ecrite = !tous(source, '0');
        // The two-digit year picks the century, up to 39 being 20xx: "390101" gives "203901010000"
        // and "400101" gives "194001010000". The last four zeros are the time.
        val = std::string(source.substr(0, 2) > std::string_view("39") ? "19" : "20") + std::string(source) + "0000";
        return 0;
      case 9:
        // The first six digits alone decide: "00000012" counts as no date.
        ecrite = !tous(source.substr(0, 6), '0');
        val = std::string(source) + "0000";
        return 0;
      default:
        break;
    }
    if (source.size() > kTexteSpecifique) {
      tracer_erreur(kSousModule, "Texte de %lu octets pour NKL_TRD_AffectSpecif",
                    static_cast<unsigned long>(source.size()));
      return NKL_ERR_INTERNE;
    }
    // Other kinds are left to the script, which receives the group, the target field, the act
    // count, the kind, the text and the table's length.
    const ArgumentJS args[] = {ArgumentJS::Entier(id),
                               ArgumentJS::Entier(static_cast<uint8_t>(v(605, a, 5))),
                               ArgumentJS::Entier(static_cast<int32_t>(nbrePresT_)),
                               ArgumentJS::Entier(genre),
                               ArgumentJS::Texte(source),
                               ArgumentJS::Entier(lg)};
    std::string s[2];
    const CopieEffacee effacerLongueur{s[0]}, effacerTexte{s[1]};
    bool execute = false;
    uint16_t r = usJSAppelerAvecSortiesTexte("NKL_TRD_AffectSpecif", args, s, execute);
    if (!execute && r == kScriptNonExecute) r = NKL_ERR_INTERNE;
    if (r) return r;
    // The script answers a length in decimal, then a text, and the text is cut to that length.
    // Zero, a negative number or something that is not a number means nothing to write.
    const long n = std::strtol(s[0].c_str(), nullptr, 10);
    ecrite = n > 0;
    val = s[1].substr(0, n > 0 ? static_cast<size_t>(n) : 0);
    return 0;
  }

  // Assigns a group from a block: the assignments of its table-600 row that
  // take that block.
  uint16_t affecter(size_t g, uint8_t sousNumero, uint8_t genre, const Bloc& b) {
    const uint16_t id = sortie_[g].id;
    const IdTypeB2 code{b.code[0], complement_lu(b.code[1])};
    int32_t ligne = -1;
    // The same group can have several rows, so its number, occurrence and kind must all match.
    for (uint16_t l = 0; l < usGTNombreLignes(600) && ligne < 0; ++l)
      if (lGTValeur(600, l, 0) == id && lGTValeur(600, l, 1) == sousNumero && lGTValeur(600, l, 2) == genre) ligne = l;
    if (ligne < 0) {
      tracer_erreur(kSousModule, "Groupe %u (%u, %u) absent de la table 600", static_cast<unsigned>(id),
                    static_cast<unsigned>(sousNumero), static_cast<unsigned>(genre));
      return NKL_ERR_INTERNE;
    }
    const auto nb = static_cast<uint8_t>(v(600, static_cast<uint32_t>(ligne), 4));
    const auto premier = static_cast<uint32_t>(v(600, static_cast<uint32_t>(ligne), 5));
    for (uint32_t k = 0; k < nb; ++k) {
      const uint32_t a = premier + k;
      if (a >= usGTNombreLignes(605)) return NKL_ERR_INTERNE;
      const auto source = static_cast<uint8_t>(v(605, a, 1));
      bool applique = false;
      // For the records field, column 2 gives the record type and complement to match. Otherwise
      // the column is compared with the block's code, 1 for the complement or 2 for the addressee.
      if (source != p_.ucNum_Champ_FSEB2) {
        applique = source == static_cast<uint8_t>(code[0]);
      } else {
        const IdTypeB2 c = t2(605, a, 2);
        applique = c[0] == code[0] && complement_lu(c[1]) == code[1];
      }
      if (!applique) continue;
      std::string val;
      const CopieEffacee effacerVal{val};  // dropped after the report's replace or when not written
      bool ecrite = false;
      if (uint16_t r = valeur(a, b, id, ecrite, val)) return r;
      if (!ecrite) continue;
      const auto champ = static_cast<uint8_t>(v(605, a, 5));
      if (id == p_.ucId_Grp_CRL) {
        // The report's one field: the value over its bytes from an offset.
        std::string& crl = sortie_[g].champs[0];
        // For this group champ is a byte offset from 0, not a field number from 1. The replacement
        // has the same size, so the report keeps its length, and a later value overwrites an
        // earlier one, unlike in ecrire.
        if (static_cast<size_t>(champ) + val.size() > crl.size()) {
          tracer_erreur(kSousModule, "Valeur hors du groupe CRL (offset %u)", static_cast<unsigned>(champ));
          return NKL_ERR_INTERNE;
        }
        crl.replace(champ, val.size(), val);
      } else if (uint16_t r = ecrire(g, champ, std::move(val))) {
        return r;
      }
    }
    return 0;
  }

  const ParametresTraduction& p_;
  std::string complement_, destinataire_, b2_;
  // Views into b2_, which must not be changed once localiser has run.
  std::vector<std::string_view> enregistrements_;
  std::vector<GroupeSortie> sortie_;
  uint32_t nbrePresT_ = 0;
};

[[nodiscard]] uint16_t lire_champ(const T_MatriceZData& m, uint16_t groupe, uint16_t champ, std::string& octets) {
  T_PositionMatrice p;
  uint32_t lg = 0;
  if (uint16_t r = usMANGetAdresseChamp(groupe, 1, champ, m, p, lg)) return r;
  octets.assign(lg, '\0');
  // An empty field is a success and leaves an empty text, with nothing to extract.
  return lg ? usMANExtraitDonneesZDataDansSegment(m, p, lg, reinterpret_cast<unsigned char*>(octets.data())) : 0;
}

}  // namespace

// Translates through the tables. The groups are built and filled in memory first, so an error up
// to that point leaves the output unallocated. localiser must run first, since the other steps
// read its records.
[[nodiscard]] uint16_t usTRDMEFGroupesOut(const ParametresTraduction& p, const T_MatriceZData& b2,
                                          T_MatriceZData& sortie) {
  std::string complement, destinataire, enregistrements;
  uint16_t r = lire_champ(b2, p.usGroupe_FSE, p.ucNum_Champ_CMPLTFSE, complement);
  if (r == 0) r = lire_champ(b2, p.usGroupe_FSE, p.ucNum_Champ_ORGDEST, destinataire);
  if (r == 0) r = lire_champ(b2, p.usGroupe_FSE, p.ucNum_Champ_FSEB2, enregistrements);
  if (r) return r;
  Traduction t(p, std::move(complement), std::move(destinataire), std::move(enregistrements));
  uint64_t taille = 0;
  if ((r = t.localiser()) != 0 || (r = t.taille(taille)) != 0) return r;
  // Checked before the cast to 32 bits, which would otherwise turn a huge total into a small
  // allocation.
  if (taille == 0 || taille > 0xFFFFFFFFull) return NKL_ERR_INTERNE;
  tracer(kSousModule, "Taille de la sortie = %lu", static_cast<unsigned long>(taille));
  if ((r = t.squelettes()) != 0 || (r = t.groupes_simples()) != 0 || (r = t.groupes_actes()) != 0) return r;
  if ((r = usMEMAllouerZoneSortie(static_cast<uint32_t>(taille), sortie)) != 0) return r;
  return usEcrireGroupesSortie(t.sortie(), sortie);
}

// Publishes the input and an empty buffer, has a script give the parameters, then translates
// through the tables or through a script, depending on genre.
[[nodiscard]] uint16_t usTRDTraduireFSE(AppelService& c) {
  Ressources res;
  unsigned char* entree = c.entree.TZData[0];
  const uint32_t taille = c.entree.TTailleZone[0];
  res.tampon = static_cast<unsigned char*>(allouer(taille));
  if (!res.tampon) return NKL_ERR_MEMOIRE;
  res.tailleTampon = taille;
  uint16_t r = usScriptInitialiserZoneMemoire(entree, taille, true, "ZoneEntree", res.zones[0], res.racines[0]);
  if (r == 0) r = MC_usControlerFormatZoneMemoire(res.zones[0]);
  if (r == 0) r = usCTUnGrpInPresents(6, c.entree);
  if (r == 0) r = publier_vide(res.tampon, taille, "ZoneTampon", res.zones[1], res.racines[1]);
  ParametresTraduction p;
  if (r == 0) r = usTRDControleDataIn(p);
  uint32_t lgB2 = 0;
  uint8_t* b2 = nullptr;
  // Read after NKL_TRD_CtrlB2 has run: the zone was published empty, and its length before the
  // call would be of no use.
  if (r == 0) r = MC_pucLireBuffer(res.zones[1], &lgB2, &b2);
  std::string nom;
  // The table translation is the default if usScriptAExecuter leaves the kind alone.
  uint8_t genre = 2;
  if (r == 0) r = usScriptAExecuter(9, nom, genre);
  if (r != 0) return r;
  unsigned char* blocB2[1] = {b2};
  uint32_t tailleB2[1] = {lgB2};
  const T_MatriceZData matriceB2{1, blocB2, tailleB2};
  if (genre == 2) return usTRDMEFGroupesOut(p, matriceB2, c.sortie);
  // Another kind succeeds without producing an output.
  if (genre != 1) return 0;
  // The script translates alone into a zone of 10 bytes.
  constexpr uint32_t kTailleScript = 10;
  if ((r = usMEMAllouerZoneSortie(kTailleScript, c.sortie)) != 0) return r;
  r = publier_vide(c.sortie.TZData[0], kTailleScript, "ZoneSortie", res.zones[2], res.racines[2]);
  const bool publiee = r == 0;
  int32_t resultat = 0;
  if (r == 0) {
    // A script that was not executed is no error here: r stays 0 and the zone is read as it
    // stands.
    const uint16_t rs = usJSAppeler(nom.c_str(), {}, resultat);
    if (rs == 0)
      r = usStatutScript(resultat);
    else if (rs != kScriptNonExecute)
      r = rs;
  }
  // The output is the zone the script leaves under "ZoneSortie": the one it
  // was given, or one it made in its place (whose buffer is then taken from
  // it, the first block going). The number is read whatever the script
  // answered: a zone it made before failing (an error, no result, a throw)
  // is released too, its buffer wiped and freed, or its slot, process-wide,
  // would stay taken for ever.
  uint16_t zone = res.zones[2];
  bool lue = false;
  if (publiee) {
    const uint16_t rl = MS_usLireNumeroZoneMemoire(environnement_js().contexte, res.racines[2], &zone);
    lue = rl == 0;
    // An error from the script takes precedence over one from reading the number.
    if (r == 0) r = rl;
  }
  // True when the script put its own zone in place. The original stays in res.zones[2] and is
  // released by Ressources, so this branch must not touch it.
  const bool propre = lue && zone != res.zones[2];
  uint32_t lg = 0;
  uint8_t* buffer = nullptr;
  if (r == 0) {
    r = MC_pucLireBuffer(zone, &lg, &buffer);
  } else if (propre && MC_pucLireBuffer(zone, &lg, &buffer) != 0) {
    buffer = nullptr;
    lg = 0;
  }
  if (propre) {
    MC_usLibererZoneMemoire(zone);
    if (r == 0) {
      // The 10-byte block is released before its pointer is replaced, or it would be lost.
      vMEMLibererBloc(c.sortie.TZData[0]);
      c.sortie.TZData[0] = buffer;
    } else if (buffer) {
      vEffacerOctets(buffer, lg);
      MC_Liberer(buffer);
    }
  }
  if (r == 0) c.sortie.TTailleZone[0] = lg;
  return r;
}

}  // namespace nkl

// The entry point only gathers its arguments and passes usTRDTraduireFSE as the step to run.
uint16_t NKL_TraduireFSE(const void* pZDataIn, int32_t szTailleDataIn, void** pZDataOut, uint32_t* pszTailleDataOut) {
  nkl::ArgumentsService a;
  a.pZDataIn = pZDataIn;
  a.szTailleDataIn = szTailleDataIn;
  a.pZDataOut = pZDataOut;
  a.pszTailleDataOut = pszTailleDataOut;
  return nkl::usExecuterService(nkl::Service::TraduireFSE, a, nkl::usTRDTraduireFSE);
}
