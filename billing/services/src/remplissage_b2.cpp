// B2 record filling. Each pass reads the invoice's records out of the output
// zone, works on them in memory, and writes them back when it succeeded.
#include "remplissage_b2.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "billsvc.h"
#include "catalogue.h"
#include "masquage.h"
#include "script_bridge.h"
#include "trace.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 2;
// Both a missing target record and a field that does not fit a record give this status.
// usFSEMajChampB2Tous reads it as the normal end of its occurrences, so no other failure may share
// the value.
constexpr uint16_t kNonTrouve = 1;
// In the kind and invoice type columns of tables 211 and 261, this value matches whatever the
// current invoice has.
constexpr uint8_t kJoker = 0x99;

// Callers add offsets to row numbers in 32 bits. A row beyond 0xFFFF reads as 0 here, because a
// plain cast would wrap it onto an unrelated row.
int32_t v(uint16_t table, uint32_t ligne, uint16_t champ) {
  return ligne > 0xFFFF ? 0 : lGTValeur(table, static_cast<uint16_t>(ligne), champ);
}
IdTypeB2 t2(uint16_t table, uint32_t ligne, uint16_t champ) {
  return ligne > 0xFFFF ? IdTypeB2{' ', ' '} : id_type(svGTT2(table, static_cast<uint16_t>(ligne), champ));
}

// Complements that start a new act on a type '4' record. The act counts take 'S' as a continuation
// and the remaining complements as details.
bool ouvre_acte(char complement) {
  return complement == ' ' || complement == 'A' || complement == 'd' || complement == 'k';
}

// The records of an invoice in memory.
class Enregistrements {
 public:
  // A view that owns nothing: the bytes must outlive it, and writes through at() land in the
  // caller's buffer. nombre() leaves out an incomplete last record, and at() does not check its
  // index.
  explicit Enregistrements(std::span<uint8_t> f) : f_(f) {}
  size_t nombre() const { return f_.size() / kTailleB2; }
  uint8_t* at(size_t i) const { return f_.data() + i * kTailleB2; }
  char type(size_t i) const { return static_cast<char>(at(i)[0]); }
  char complement(size_t i) const { return static_cast<char>(at(i)[kComplementB2]); }
  bool est(size_t i, const IdTypeB2& t) const { return type(i) == t[0] && complement(i) == t[1]; }

 private:
  std::span<uint8_t> f_;
};

// The offset counts from 0. Testing the length first keeps the subtraction from wrapping: offset
// 120 with length 8 fits, since 120 <= 128 - 8, while offset 121 does not.
bool dans_enregistrement(uint32_t offset, uint32_t lg) { return lg <= kTailleB2 && offset <= kTailleB2 - lg; }

// The records of the output read out, changed by `passe`, written back.
template <typename Passe>
[[nodiscard]] uint16_t sur_copie(const FactureB2& f, Passe passe) {
  if (f.taille % kTailleB2 != 0) return NKL_ERR_INTERNE;
  std::vector<uint8_t> copie(f.taille);
  // The records hold health data: the copy is wiped however the pass ends.
  struct Effacer {
    // Declared after the vector, the guard is destroyed before it, so the bytes are still
    // allocated when they are wiped. Swapping the two declarations would wipe freed memory.
    std::vector<uint8_t>& octets;
    ~Effacer() { vEffacerOctets(octets.data(), octets.size()); }
  } effacer{copie};
  if (uint16_t r = usMANExtraitDonneesZDataDansSegment(f.sortie, f.position, f.taille, copie.data())) return r;
  // A failing pass returns before the copy back, so the output zone keeps what it held before the
  // pass, including for fields the pass had already changed in memory.
  if (uint16_t r = passe(std::span<uint8_t>(copie))) return r;
  return usMANCopieSegmentDansDataOut(f.sortie, f.position, copie.data(), f.taille);
}

// ---- pass 1 ---------------------------------------------------------------------------

struct ChampEntree {
  std::string octets;
  uint8_t genre = 0;  // table 101 type code
};

// Where the single records of a pass stand, found in one walk of the records
// for the whole pass: the first record of each type, the act records (type
// '4') by their occurrences of act, continuation and detail. A write over a
// type or a complement moves them: the index is then made again.
class IndexB2 {
 public:
  // The record a field of kind 0 goes to, as the search from the first
  // record finds it; -1 when there is none.
  int64_t cible(std::span<const uint8_t> facture, const ChampB2& c) {
    // The index is built at the first search and again after a write that made it stale, so a run
    // of writes to ordinary fields costs one walk of the records.
    if (!valide_) construire(facture);
    // Act occurrence 0 means the record is searched by type and complement. Otherwise the three
    // occurrences name an act record, and the field's own type plays no part in the search.
    if (c.occ.acte == 0) {
      const auto it = premiers_.find(cle(c.type[0], c.type[1]));
      return it == premiers_.end() ? -1 : static_cast<int64_t>(it->second);
    }
    const auto it = actes_.find(cle_acte(c.occ.acte, c.occ.suite, c.occ.detail));
    return it == actes_.end() ? -1 : static_cast<int64_t>(it->second);
  }
  // After a write of the field into the records.
  void ecrit(const ChampB2& c) {
    // Positions count from 1 and offsets from 0. The type is byte 0 and the complement byte 35: a
    // field at position 30 with length 6 covers bytes 29 to 34 and keeps the index, while length 7
    // reaches byte 35 and drops it.
    const uint32_t debut = c.position - 1u, fin = debut + c.lg;
    if (debut == 0 || (debut <= kComplementB2 && kComplementB2 < fin)) valide_ = false;
  }

 private:
  static uint32_t cle(char type, char complement) {
    // The casts to unsigned bytes stop a negative char from spreading its sign into the other half
    // of the key. Type '2' with complement 'A' gives 0x3241.
    return static_cast<uint32_t>(static_cast<uint8_t>(type)) << 8 | static_cast<uint8_t>(complement);
  }
  // Continuation and detail take 21 bits each below the act, so keys stay distinct as long as both
  // counts are under 2^21.
  static uint64_t cle_acte(uint64_t acte, uint64_t suite, uint64_t detail) { return acte << 42 | suite << 21 | detail; }
  void construire(std::span<const uint8_t> facture) {
    premiers_.clear();
    actes_.clear();
    // A new act resets both lower counts, but a continuation does not reset the detail count.
    // Complements ' ', 'D', 'S', 'D', ' ' on type '4' records give (1,0,0), (1,0,1), (1,1,1),
    // (1,1,2), (2,0,0). usFSEMajChampB2 counts the same way, and the two must stay in step.
    uint64_t acte = 0, suite = 0, detail = 0;
    for (size_t i = 0; i + kTailleB2 <= facture.size(); i += kTailleB2) {
      const char type = static_cast<char>(facture[i]), complement = static_cast<char>(facture[i + kComplementB2]);
      // emplace leaves an existing key alone, which is what keeps the first record of a type
      // rather than the last.
      premiers_.emplace(cle(type, complement), i / kTailleB2);
      if (type != '4') continue;
      if (ouvre_acte(complement)) {
        ++acte;
        suite = detail = 0;
      } else if (complement == 'S') {
        ++suite;
      } else {
        ++detail;
      }
      actes_.emplace(cle_acte(acte, suite, detail), i / kTailleB2);
    }
    valide_ = true;
  }
  bool valide_ = false;
  std::unordered_map<uint32_t, size_t> premiers_;
  std::unordered_map<uint64_t, size_t> actes_;
};

// State carried from one input field to the next through a whole invoice. compteur numbers the
// input groups from 1, compteurDernier is its value when a record type last succeeded, and
// lgPrecedente is the input length of the field concerned. The script receives the counters, and
// field kind 26 uses the length.
struct EtatPasse {
  IndexB2 index;
  OccurrencesActe occ;
  uint16_t compteur = 1, compteurDernier = 0, groupePrecedent = 0;
  uint32_t lgPrecedente = 0;
};

// Field `champ` of occurrence 1 of a group of the input.
[[nodiscard]] uint16_t lire_champ_entree(const T_MatriceZData& entree, uint16_t groupe, uint16_t champ,
                                         std::string& octets) {
  T_PositionMatrice p;
  uint32_t lg = 0;
  if (usMANGetAdresseChamp(groupe, 1, champ, entree, p, lg) != 0) return NKL_ERR_INTERNE;
  octets.assign(lg, '\0');
  // An empty field succeeds with an empty string and no read. The engine's own status is not
  // passed on: both failures become NKL_ERR_INTERNE.
  if (lg && usMANExtraitDonneesZDataDansSegment(entree, p, lg, reinterpret_cast<unsigned char*>(octets.data())))
    return NKL_ERR_INTERNE;
  return 0;
}

// The condition of table 213 (numbered from 1) on a field of the input.
[[nodiscard]] uint16_t usMANVerifCondition(const T_MatriceZData& entree, uint8_t numero, bool& vraie,
                                           std::string& alternative, uint8_t& drapeau) {
  const uint32_t l = numero - 1u;
  if (numero == 0 || l >= usGTNombreLignes(213)) return NKL_ERR_INTERNE;
  const auto groupe = static_cast<uint16_t>(v(213, l, 0));
  const auto champ = static_cast<uint16_t>(v(213, l, 1));
  const auto offset = static_cast<uint32_t>(v(213, l, 2));
  const auto lg = static_cast<uint32_t>(v(213, l, 3));
  const char* attendu = pcGTTexte(213, static_cast<uint16_t>(l), 4);
  const char* alt = pcGTTexte(213, static_cast<uint16_t>(l), 6);
  drapeau = static_cast<uint8_t>(v(213, l, 5));
  alternative = alt ? alt : "";
  std::string octets;
  // An empty or unreadable field is an error here, not a false condition, and it ends the record
  // type being filled.
  if (lire_champ_entree(entree, groupe, champ, octets) != 0 || octets.empty()) return NKL_ERR_INTERNE;
  const std::string_view a = attendu ? attendu : "";
  // The offset is compared before it is subtracted, so the subtraction cannot wrap. The expected
  // text must hold at least lg characters for memcmp to stay inside it, and characters beyond lg
  // are ignored.
  vraie = offset <= octets.size() && lg <= octets.size() - offset && a.size() >= lg &&
          std::memcmp(octets.data() + offset, a.data(), lg) == 0;
  return 0;
}

// What one definition asks for. With due false there is nothing to write even though the status is
// 0, and the caller moves on to the next definition.
struct Maj {
  bool due = false;
  uint16_t position = 0, lg = 0;
  std::array<uint8_t, kTailleB2> valeur{};
  bool blancSeulement = false;
};

// Works out definition k (from 1) of the record type at row `l210` for one
// input field.
[[nodiscard]] uint16_t usFSEGetInfoPourMiseAJour(uint32_t l210, uint16_t k, uint8_t genre, char cTypeFactures,
                                                 const ChampEntree& entree, const EtatPasse& e, uint8_t relation,
                                                 uint8_t nbMax, const T_MatriceZData& zoneEntree, Maj& m) {
  m = Maj{};
  m.valeur.fill(' ');
  // Column 7 of table 210 gives the first definition row, and k counts from 1: a first row of 40
  // with k = 3 reads row 42.
  const uint32_t l = static_cast<uint32_t>(v(210, l210, 7)) + k - 1u;
  if (l >= usGTNombreLignes(211)) return NKL_ERR_INTERNE;
  const auto genreLigne = static_cast<uint8_t>(v(211, l, 0));
  const auto typeLigne = static_cast<uint8_t>(v(211, l, 1));
  // A definition meant for another kind of invoice is skipped with status 0 and due still false,
  // so the record type's other definitions are still tried.
  if ((genreLigne != genre && genreLigne != kJoker) ||
      (typeLigne != static_cast<unsigned char>(cTypeFactures) && typeLigne != kJoker)) {
    tracer(kSousModule, "les caracteristiques de mise a jour ne correspondent pas");
    return 0;
  }
  uint32_t position = static_cast<uint8_t>(v(211, l, 2));
  uint32_t lg = static_cast<uint8_t>(v(211, l, 3));
  const auto genreB2 = static_cast<uint8_t>(v(211, l, 4));
  const auto decalage = static_cast<uint8_t>(v(211, l, 5));
  // The first byte doubles as a switch. A non-blank character from the table is a fixed value to
  // write, while a blank lets the later steps take the input field instead.
  m.valeur[0] = static_cast<uint8_t>(v(211, l, 6));
  const auto nbCorresp = static_cast<uint8_t>(v(211, l, 7));
  const auto condition = static_cast<uint8_t>(v(211, l, 8));
  m.blancSeulement = v(211, l, 9) != 0;
  const auto premiereCorresp = static_cast<uint32_t>(v(211, l, 10));
  // Kind 26 places the field after a variable-length one by adding that field's input length to
  // the table's position.
  if (genreB2 == 26) position += e.lgPrecedente;
  // Repeated slots inside one record: with position 5, a step of 10 and a script shift of 2, the
  // field goes to position 25. The bounds check has to follow both shifts.
  if (nbMax != 0 && relation == 2) position += static_cast<uint32_t>(e.occ.decalage) * decalage;
  // The value buffer and the record are 128 bytes: a field that does not fit
  // finds no target.
  if (lg > kTailleB2 || position == 0 || !dans_enregistrement(position - 1, lg)) {
    tracer_erreur(kSousModule, "Champ B2 hors de l'enregistrement (position %lu, longueur %lu)",
                  static_cast<unsigned long>(position), static_cast<unsigned long>(lg));
    return kNonTrouve;
  }
  m.due = true;
  m.position = static_cast<uint16_t>(position);
  m.lg = static_cast<uint16_t>(lg);
  const std::string& in = entree.octets;

  // Translation by table 293 looks at the input's first character and takes the first matching
  // row. Without a match, the fixed character from table 211 followed by blanks is still written.
  // This branch returns before the date and condition steps, which therefore do not apply to a
  // translated field.
  if (nbCorresp != 0) {
    for (uint32_t d = 0; d < nbCorresp; ++d) {
      const uint32_t c = premiereCorresp + d;
      if (c >= usGTNombreLignes(293)) break;
      if (!in.empty() && static_cast<uint8_t>(in[0]) == static_cast<uint8_t>(v(293, c, 0))) {
        const IdTypeB2 b2 = t2(293, c, 1);
        m.valeur.fill(' ');
        m.valeur[0] = static_cast<uint8_t>(b2[0]);
        if (lg > 1) m.valeur[1] = static_cast<uint8_t>(b2[1]);
        break;
      }
    }
    return 0;
  }

  // Dates: year, month and day of a 12- or 8-character date.
  const bool date12 = entree.genre == 5 || (entree.genre == 1 && in.size() == 12);
  const bool date8 = entree.genre == 9 || (entree.genre == 1 && in.size() == 8);
  if (genreB2 == 4 && (date12 || date8)) {
    // The copy starts at the third character to drop the century, and n leaves out the time of a
    // 12-character date. Both "202403151230" and "20240315" give n = 6 and the value "240315". An
    // empty date writes nothing.
    const size_t n = date12 ? (in.size() >= 6 ? in.size() - 6 : 0) : (in.size() >= 2 ? in.size() - 2 : 0);
    if (in.empty()) m.due = false;
    for (size_t i = 0; i < n && i < kTailleB2 && i + 2 < in.size(); ++i) m.valeur[i] = static_cast<uint8_t>(in[i + 2]);
    return 0;
  }

  // A true condition keeps a fixed character if there is one, and otherwise takes the input when
  // the flag is 0 or blanks when it is not. None of these results goes through the padding further
  // down.
  if (condition != 0) {
    bool vraie = false;
    std::string alternative;
    uint8_t drapeau = 0;
    if (uint16_t r = usMANVerifCondition(zoneEntree, condition, vraie, alternative, drapeau)) return r;
    if (!vraie) {
      // The alternative's first character and length replace the value. The
      // empty text has no blank to start it: its length 0 writes nothing.
      if (alternative.empty()) {
        m.lg = 0;
      } else if (alternative[0] != ' ') {
        m.valeur[0] = static_cast<uint8_t>(alternative[0]);
        m.lg = static_cast<uint16_t>(std::min<size_t>(alternative.size(), kTailleB2));
        // The length now comes from the alternative text instead of table 211, so the earlier
        // bounds check no longer covers it.
        if (!dans_enregistrement(m.position - 1u, m.lg)) return kNonTrouve;
      } else {
        m.valeur.fill(' ');
      }
    } else if (m.valeur[0] == ' ') {
      if (drapeau == 0)
        std::memcpy(m.valeur.data(), in.data(), std::min<size_t>(lg, in.size()));
      else
        m.valeur.fill(' ');
    }
    return 0;
  }

  // compte is the number of meaningful characters: 1 for a fixed character, otherwise the input's
  // length. With lg = 5, the input "123" gives 3 and is padded to 5 by its kind, a 7-character
  // input is cut to its first 5, and an empty one writes nothing.
  uint32_t compte = 1;
  if (m.valeur[0] == ' ') {
    std::memcpy(m.valeur.data(), in.data(), std::min<size_t>(lg, in.size()));
    compte = static_cast<uint32_t>(in.size());
  }
  if (compte < lg) {
    if (compte == 0) {
      m.due = false;
      return 0;
    }
    static_cast<void>(usMANFormaterChaine(genreB2, reinterpret_cast<char*>(m.valeur.data()), compte, lg));
  }
  return 0;
}

// Asks the script which act, continuation, detail and shift the record type concerns. The order of
// the arguments and of the four outputs is the contract with the script. On failure e.occ keeps
// its previous values.
[[nodiscard]] uint16_t occurrences_script(uint8_t famille, uint8_t relation, uint16_t groupe, uint8_t nbMax,
                                          EtatPasse& e) {
  const ArgumentJS args[] = {ArgumentJS::Entier(famille),       ArgumentJS::Entier(relation),
                             ArgumentJS::Entier(groupe),        ArgumentJS::Entier(e.groupePrecedent),
                             ArgumentJS::Entier(e.compteur),    ArgumentJS::Entier(e.compteurDernier),
                             ArgumentJS::Entier(nbMax),         ArgumentJS::Entier(e.occ.acte),
                             ArgumentJS::Entier(e.occ.suite),   ArgumentJS::Entier(e.occ.detail),
                             ArgumentJS::Entier(e.occ.decalage)};
  int32_t s[4] = {};
  bool execute = false;
  uint16_t r = usJSAppelerAvecSorties("NKL_FACTDeterminerOccTypeB2aMaj", args, s, execute);
  // Both tests are needed: this status counts as a failure to run only when the script did not
  // run. If it did run, the same value is its own result and is returned as it is.
  if (!execute && r == kScriptNonExecute) {
    tracer_erreur(kSousModule, "Erreur durant l'execution du script NKL_FACTDeterminerOccTypeB2aMaj");
    return NKL_ERR_INTERNE;
  }
  if (r == 0)
    e.occ = {static_cast<uint8_t>(s[0]), static_cast<uint8_t>(s[1]), static_cast<uint8_t>(s[2]),
             static_cast<uint8_t>(s[3])};
  return r;
}

// The field into record `cible` (-1: none, 1), over blanks only when asked.
[[nodiscard]] uint16_t ecrire_unique(std::span<uint8_t> facture, const ChampB2& c, int64_t cible) {
  if (c.position == 0 || c.lg > c.valeur.size() || !dans_enregistrement(c.position - 1u, c.lg)) return kNonTrouve;
  if (cible < 0) return kNonTrouve;
  uint8_t* champ = facture.data() + static_cast<size_t>(cible) * kTailleB2 + c.position - 1;
  // One non-blank byte protects the whole field. Leaving it alone still returns 0, so the caller
  // counts it as success.
  if (c.blancSeulement && std::any_of(champ, champ + c.lg, [](uint8_t b) { return b != ' '; })) return 0;
  std::memcpy(champ, c.valeur.data(), c.lg);
  return 0;
}

// One record type of one input field.
[[nodiscard]] uint16_t type_b2(uint32_t l210, uint8_t famille, uint8_t genre, char cTypeFactures, uint16_t groupe,
                               const ChampEntree& champ, const T_MatriceZData& entree, EtatPasse& e,
                               std::span<uint8_t> facture) {
  // Fills one record type from one input field by working through its definitions in order. The
  // first failure stops the remaining definitions, but fields already written by earlier ones stay
  // in the records.
  ChampB2 c;
  c.type = t2(210, l210, 0);
  const auto relation = static_cast<uint8_t>(v(210, l210, 2));
  c.tous = static_cast<uint8_t>(v(210, l210, 3));
  c.finale = t2(210, l210, 4);
  const auto nbMax = static_cast<uint8_t>(v(210, l210, 5));
  const auto nbChp = static_cast<uint8_t>(v(210, l210, 6));
  uint16_t r = 0;
  // The script runs once per record type, before its definitions, and only for kind 0. Other kinds
  // reuse the occurrences left by the last successful call, so the order of the record types
  // matters.
  if (c.tous == 0) r = occurrences_script(famille, relation, groupe, nbMax, e);
  c.occ = e.occ;
  for (uint16_t k = 1; r == 0 && k <= nbChp; ++k) {
    Maj m;
    r = usFSEGetInfoPourMiseAJour(l210, k, genre, cTypeFactures, champ, e, relation, nbMax, entree, m);
    if (r != 0 || !m.due) continue;
    c.position = m.position;
    c.lg = m.lg;
    // The span points into m, which lives for this turn of the loop only. The write must happen
    // before the next definition.
    c.valeur = std::span<const uint8_t>(m.valeur.data(), m.lg);
    c.blancSeulement = m.blancSeulement;
    if (c.tous == 0) {
      c.occurrence = 0;
      r = ecrire_unique(facture, c, e.index.cible(facture, c));
      if (r == 0) e.index.ecrit(c);
    } else {
      r = usFSEMajChampB2Tous(facture, c);
      // The index is told whatever the status, since some records may have been changed before a
      // failure.
      e.index.ecrit(c);
    }
  }
  return r;
}

}  // namespace

// Missing characters become blanks, so "4" and "4 " name the same record type.
IdTypeB2 id_type(std::string_view t) { return {t.size() > 0 ? t[0] : ' ', t.size() > 1 ? t[1] : ' '}; }

// Finds one record by the field's kind, then leaves the write to ecrire_unique. Kinds 1 and 2
// number their occurrences from 1, so occurrence 0 finds nothing, and a kind above 2 has no search
// and ends as not found.
[[nodiscard]] uint16_t usFSEMajChampB2(std::span<uint8_t> facture, const ChampB2& c) {
  const Enregistrements e(facture);
  if (c.position == 0 || c.lg > c.valeur.size() || !dans_enregistrement(c.position - 1u, c.lg)) return kNonTrouve;
  int64_t cible = -1;
  if (c.tous == 0 && c.occ.acte == 0) {
    for (size_t i = 0; i < e.nombre() && cible < 0; ++i)
      if (e.est(i, c.type)) cible = static_cast<int64_t>(i);
  } else if (c.tous == 0) {
    uint32_t acte = 0, suite = 0, detail = 0;
    for (size_t i = 0; i < e.nombre() && cible < 0; ++i) {
      if (e.type(i) != '4') continue;
      if (ouvre_acte(e.complement(i))) {
        ++acte;
        suite = detail = 0;
      } else if (e.complement(i) == 'S') {
        ++suite;
      } else {
        ++detail;
      }
      if (acte == c.occ.acte && suite == c.occ.suite && detail == c.occ.detail) cible = static_cast<int64_t>(i);
    }
  } else if (c.tous == 1) {
    uint32_t n = 0;
    for (size_t i = 0; i < e.nombre() && cible < 0; ++i)
      if (e.est(i, c.type) && ++n == c.occurrence) cible = static_cast<int64_t>(i);
  } else if (c.tous == 2) {
    // Kind 2 starts just after the record that opens the wanted act, or at the first record when
    // the act is 0. If the act does not exist, i ends past the last record and nothing is found.
    size_t i = 0;
    if (c.occ.acte != 0) {
      uint32_t ouvertures = 0;
      for (; i < e.nombre(); ++i)
        if (e.type(i) == '4' && ouvre_acte(e.complement(i)) && ++ouvertures == c.occ.acte) break;
      ++i;
    }
    uint32_t n = 0;
    for (; i < e.nombre() && cible < 0; ++i) {
      // The stop test comes before the match, so a final record that is also of the wanted type is
      // not taken. 'X' stands for any complement that opens an act: with final type "4X" and act
      // 1, records 4' ', 4D, 4D, 4' ' offer two occurrences of 4D.
      if (e.type(i) == c.finale[0] &&
          (e.complement(i) == c.finale[1] || (c.finale[1] == 'X' && ouvre_acte(e.complement(i)))))
        break;
      if (e.est(i, c.type) && ++n == c.occurrence) cible = static_cast<int64_t>(i);
    }
  }
  return ecrire_unique(facture, c, cible);
}

[[nodiscard]] uint16_t usFSEMajChampB2Tous(std::span<uint8_t> facture, ChampB2 c) {
  const Enregistrements e(facture);
  // A field that does not fit has no occurrence to write, which is success here, whereas
  // usFSEMajChampB2 reports it as status 1.
  if (c.position == 0 || c.lg > c.valeur.size() || !dans_enregistrement(c.position - 1u, c.lg)) return 0;
  // A field over the type or the complement changes what the next search
  // finds: each occurrence is then searched from the start, as it comes.
  const uint32_t debut = c.position - 1u, fin = debut + c.lg;
  if (debut == 0 || (debut <= kComplementB2 && kComplementB2 < fin) || (c.tous != 1 && c.tous != 2)) {
    for (c.occurrence = 1;; ++c.occurrence) {
      const uint16_t rm = usFSEMajChampB2(facture, c);
      if (rm == kNonTrouve) return 0;
      if (rm) return rm;
    }
  }
  // This write leaves types and complements alone, so one walk reaches the same records as
  // repeated searches would. The start and stop rules must match those of kind 2 in
  // usFSEMajChampB2.
  size_t i = 0;
  if (c.tous == 2 && c.occ.acte != 0) {
    uint32_t ouvertures = 0;
    for (; i < e.nombre(); ++i)
      if (e.type(i) == '4' && ouvre_acte(e.complement(i)) && ++ouvertures == c.occ.acte) break;
    ++i;
  }
  for (; i < e.nombre(); ++i) {
    if (c.tous == 2 && e.type(i) == c.finale[0] &&
        (e.complement(i) == c.finale[1] || (c.finale[1] == 'X' && ouvre_acte(e.complement(i)))))
      break;
    if (!e.est(i, c.type)) continue;
    uint8_t* champ = e.at(i) + debut;
    // A record whose field is already filled is passed over, and the walk goes on to the later
    // ones.
    if (c.blancSeulement && std::any_of(champ, champ + c.lg, [](uint8_t b) { return b != ' '; })) continue;
    std::memcpy(champ, c.valeur.data(), c.lg);
  }
  return 0;
}

[[nodiscard]] uint16_t usFSEMajChampB2(const FactureB2& f, const ChampB2& c) {
  return sur_copie(f, [&](std::span<uint8_t> facture) { return usFSEMajChampB2(facture, c); });
}

[[nodiscard]] uint16_t usFSEMajB2AvecDataIn(const T_MatriceZData& entree, uint8_t famillePs, uint8_t genre,
                                            char cTypeFactures, const FactureB2& f) {
  tracer_ligne(kSousModule, 2, "usFSEMajB2AvecDataIn");
  const uint16_t r = sur_copie(f, [&](std::span<uint8_t> facture) -> uint16_t {
    EtatPasse e;
    T_PositionMatrice posGroupe;
    uint16_t id = 0;
    for (uint16_t rg = usMANAvanceDebutGroupeSuivant(entree, true, posGroupe, id); rg == 0;
         rg = usMANAvanceDebutGroupeSuivant(entree, false, posGroupe, id)) {
      // The group's first row in table 100, by identifier.
      int32_t l100 = -1;
      for (uint16_t l = 0; l < usGTNombreLignes(100) && l100 < 0; ++l)
        if (lGTValeur(100, l, 0) == id) l100 = l;
      // An unknown group fails the whole pass, so sur_copie writes nothing back, not even the
      // fields of the groups before it.
      if (l100 < 0) {
        tracer_erreur(kSousModule, "Groupe %u inconnu de la table 100", static_cast<unsigned>(id));
        return NKL_ERR_INTERNE;
      }
      const auto nbChamps = static_cast<uint8_t>(v(100, static_cast<uint32_t>(l100), 3));
      const auto premier101 = static_cast<uint32_t>(v(100, static_cast<uint32_t>(l100), 4));
      tracer(kSousModule, "Groupe %u, MaxGrpInTypeB2 = %u", static_cast<unsigned>(id),
             static_cast<unsigned>(static_cast<uint8_t>(v(100, static_cast<uint32_t>(l100), 2))));
      for (uint16_t k = 1; k <= nbChamps; ++k) {
        // k is both the field's number within the group and its place among the group's rows of
        // table 101, so those rows must follow the order of the input fields.
        const uint32_t l101 = premier101 + k - 1u;
        if (l101 >= usGTNombreLignes(101)) break;
        T_PositionMatrice p;
        uint32_t lg = 0;
        if (usMANGetAdresseChampGroupeCourant(k, entree, posGroupe, p, lg) != 0) break;
        ChampEntree champ;
        champ.genre = static_cast<uint8_t>(v(101, l101, 0));
        champ.octets.assign(lg, '\0');
        if (lg &&
            usMANExtraitDonneesZDataDansSegment(entree, p, lg, reinterpret_cast<unsigned char*>(champ.octets.data())))
          break;
        const auto nbTypes = static_cast<uint8_t>(v(101, l101, 4));
        const auto premier210 = static_cast<uint32_t>(v(101, l101, 5));
        // Holds the status of the latest record type tried, starting at 0 for each field. If the
        // first type fails and the second succeeds, the group goes on; in the reverse order it
        // stops there. Either way the next group is still read.
        uint16_t dernier = 0;
        for (uint32_t t = 0; t < nbTypes; ++t) {
          const uint32_t l210 = premier210 + t;
          if (l210 >= usGTNombreLignes(210)) break;
          dernier = type_b2(l210, famillePs, genre, cTypeFactures, id, champ, entree, e, facture);
          if (dernier == 0) {
            e.compteurDernier = e.compteur;
            e.lgPrecedente = lg;
          } else {
            tracer(kSousModule, "Groupe %u champ %u : type B2 %u non mis a jour (0x%04x)", static_cast<unsigned>(id),
                   static_cast<unsigned>(k), static_cast<unsigned>(t + 1), static_cast<unsigned>(dernier));
          }
        }
        // A failure of the field's last record type ends the group's fields.
        if (dernier != 0) break;
      }
      // Counts the groups walked, including those whose fields were cut short, so the script sees
      // a group's rank in the input.
      ++e.compteur;
      e.groupePrecedent = id;
    }
    return 0;
  });
  tracer_ligne(kSousModule, 3, "usResultat = 0x%04x", r);
  return r;
}

// Completes each record in order: its row in table 260 leads to the default fields of table 261,
// then to the fill that table 262 sets for the security mode. A record type absent from table 260
// fails the pass.
[[nodiscard]] uint16_t usFSEMajChampsB2Restants(uint8_t genre, char cTypeFactures, char cModeSecur,
                                                std::span<uint8_t> facture) {
  const Enregistrements e(facture);
  constexpr uint32_t kZoneTravail = 28;  // the longest remaining field
  uint32_t compteur = 0;
  for (size_t i = 0; i < e.nombre(); ++i) {
    const IdTypeB2 type{e.type(i), e.complement(i)};
    int32_t l260 = -1;
    for (uint16_t l = 0; l < usGTNombreLignes(260) && l260 < 0; ++l)
      if (t2(260, l, 0) == type) l260 = l;
    if (l260 < 0) {
      tracer_erreur(kSousModule, "Type B2 %c%c absent de la table 260", type[0], type[1]);
      return NKL_ERR_INTERNE;
    }
    const auto l = static_cast<uint32_t>(l260);
    // Numbers consecutive records of one flagged type and marks the act record before the run. If
    // 4D is flagged, the records 4' ', 4D, 4D, 4' ', 4D get counters 1, 2 and 1, and both 4' '
    // records become 4A. The mark comes after that act record was itself processed, so its own
    // fields were chosen under its earlier complement.
    if (v(260, l, 1) == 1) {
      if (i > 0 && e.type(i - 1) == type[0] && e.complement(i - 1) == type[1]) {
        ++compteur;
      } else {
        compteur = 1;
        if (i > 0 && e.type(i - 1) == '4' && e.complement(i - 1) != 'S') e.at(i - 1)[kComplementB2] = 'A';
      }
    }
    const auto nb261 = static_cast<uint8_t>(v(260, l, 2));
    const auto premier261 = static_cast<uint32_t>(v(260, l, 4));
    for (uint32_t k = 0; k < nb261; ++k) {
      const uint32_t r = premier261 + k;
      if (r >= usGTNombreLignes(261)) return NKL_ERR_INTERNE;
      const auto typeLigne = static_cast<uint8_t>(v(261, r, 0));
      const auto genreLigne = static_cast<uint8_t>(v(261, r, 1));
      if ((genreLigne != genre && genreLigne != kJoker) ||
          (typeLigne != static_cast<unsigned char>(cTypeFactures) && typeLigne != kJoker)) {
        tracer(kSousModule, "type de facture different (facture en cours = %u, facture de la ligne = %u)",
               static_cast<unsigned>(genre), static_cast<unsigned>(genreLigne));
        continue;
      }
      const auto offset = static_cast<uint8_t>(v(261, r, 2));
      const auto genreChamp = static_cast<uint8_t>(v(261, r, 3));
      const auto lg = static_cast<uint8_t>(v(261, r, 4));
      const auto defaut = static_cast<char>(v(261, r, 5));
      // The length must fit both the working buffer and the record, and a zero length would make
      // champ[lg - 1] read the byte before the field.
      if (lg == 0 || lg > kZoneTravail || !dans_enregistrement(offset, lg)) {
        tracer_erreur(kSousModule, "Champ restant hors limites (offset %u, longueur %u)", static_cast<unsigned>(offset),
                      static_cast<unsigned>(lg));
        return NKL_ERR_INTERNE;
      }
      uint8_t* champ = e.at(i) + offset;
      // Only the two end bytes are tested: "12  " counts as filled, while a field with blanks at
      // both ends counts as empty whatever lies between.
      const bool renseigne = !(champ[0] == ' ' && champ[lg - 1] == ' ');
      char valeur[kZoneTravail];
      std::memcpy(valeur, champ, lg);  // a kind without padding leaves the rest as it stands
      uint32_t n = 0;
      if (renseigne) {
        // A filled field is left alone except for kind 8, where the default replaces its first
        // byte and the rest stays.
        if (genreChamp != 8) continue;
        champ[0] = static_cast<uint8_t>(defaut);
        continue;
      }
      if (genreChamp == 7) {
        // The sequence counter on two digits; beyond 99 it has no form.
        if (compteur == 0 || compteur > 99) {
          tracer_erreur(kSousModule, "Compteur de sequence %lu hors limites", static_cast<unsigned long>(compteur));
          return NKL_ERR_INTERNE;
        }
        // A counter of 7 gives "07". Two characters are then in place, so padding is needed only
        // for a longer field.
        valeur[0] = static_cast<char>('0' + compteur / 10);
        valeur[1] = static_cast<char>('0' + compteur % 10);
        n = 2;
      } else {
        valeur[0] = defaut;
        n = 1;
      }
      // Kind 6 repeats the default character over the whole field. The other kinds are padded from
      // the n characters already in place.
      if (n < lg) {
        if (genreChamp == 6)
          std::memset(valeur, defaut, lg);
        else
          static_cast<void>(usMANFormaterChaine(genreChamp, valeur, n, lg));
      }
      std::memcpy(champ, valeur, lg);
    }
    const auto nb262 = static_cast<uint8_t>(v(260, l, 3));
    if (nb262 > 0) {
      if (nb262 > usGTNombreLignes(262)) return NKL_ERR_INTERNE;
      // Rows are read from the start of table 262, and table 260 gives only how many to look at.
      // The first row for the security mode fills its zone with one byte, over whatever the record
      // held there, and ends the search.
      for (uint16_t r = 0; r < nb262; ++r) {
        if (static_cast<uint8_t>(v(262, r, 0)) != static_cast<unsigned char>(cModeSecur)) continue;
        const auto lg = static_cast<uint8_t>(v(262, r, 2));
        const auto offset = static_cast<uint8_t>(v(262, r, 3));
        if (!dans_enregistrement(offset, lg)) return NKL_ERR_INTERNE;
        std::memset(e.at(i) + offset, static_cast<uint8_t>(v(262, r, 1)), lg);
        break;
      }
    }
  }
  return 0;
}

[[nodiscard]] uint16_t usFSEMajChampsB2Restants(uint8_t genre, char cTypeFactures, char cModeSecur,
                                                const FactureB2& f) {
  return sur_copie(f, [&](std::span<uint8_t> facture) {
    return usFSEMajChampsB2Restants(genre, cTypeFactures, cModeSecur, facture);
  });
}

// For each row of table 280 under this kind, copies a field from a reference record into the
// detail records that follow it. Rows apply in table order to the same records, so a later row
// sees what an earlier one wrote.
[[nodiscard]] uint16_t usFSEMajChampB2ActeDet(std::span<uint8_t> facture, uint8_t genre) {
  const Enregistrements e(facture);
  uint16_t l = 0;
  const Cle cle[] = {{0, genre}};
  for (uint16_t rl = usGTLireLigne(280, kPremier, cle, l); rl == 0; rl = usGTLireLigne(280, kSuivant, cle, l)) {
    const IdTypeB2 reference = t2(280, l, 1);
    const auto offRef = static_cast<uint8_t>(v(280, l, 2));
    const auto lgRef = static_cast<uint8_t>(v(280, l, 3));
    const IdTypeB2 aMettre = t2(280, l, 4);
    const auto offCtl = static_cast<uint8_t>(v(280, l, 5));
    const auto lgCtl = static_cast<uint8_t>(v(280, l, 6));
    const auto pas = static_cast<uint8_t>(v(280, l, 7));
    const auto bourrage = static_cast<uint8_t>(v(280, l, 8));
    const auto cycles = static_cast<uint8_t>(v(280, l, 9));
    const auto offMaj = static_cast<uint8_t>(v(280, l, 10));
    // Every cycle's fields lie inside a record.
    const uint32_t dernier = cycles ? static_cast<uint32_t>(cycles - 1) * pas : 0;
    // Offsets grow with the cycle, so checking the last one covers them all: a control offset of
    // 40 with a step of 20 and 3 cycles ends at 80. With no cycles nothing is written, and only
    // the reference field is checked.
    if (!dans_enregistrement(offRef, lgRef) ||
        (cycles && (!dans_enregistrement(offCtl + dernier, lgCtl) || !dans_enregistrement(offMaj + dernier, lgRef)))) {
      tracer_erreur(kSousModule, "Ligne %u de la table 280 hors limites", static_cast<unsigned>(l));
      return NKL_ERR_INTERNE;
    }
    size_t i = 0;
    while (i < e.nombre()) {
      if (!e.est(i, reference)) {
        ++i;
        continue;
      }
      uint8_t valeur[kTailleB2];
      std::memcpy(valeur, e.at(i) + offRef, lgRef);
      ++i;
      // At most one continuation record may stand between the reference and its details. A second
      // one ends the run before it starts.
      if (i < e.nombre() && e.type(i) == '4' && e.complement(i) == 'S') ++i;
      // The run stops at the first record of another type. i stays on that record, so the outer
      // loop can still take it as the next reference.
      for (; i < e.nombre() && e.est(i, aMettre); ++i) {
        for (uint32_t cycle = 0; cycle < cycles; ++cycle) {
          const uint8_t* ctl = e.at(i) + offCtl + cycle * pas;
          // A slot receives the value only if its control zone holds something other than the
          // filler byte, which leaves unused slots untouched. A control length of 0 means the slot
          // is filled without a test.
          if (lgCtl == 0 || std::any_of(ctl, ctl + lgCtl, [bourrage](uint8_t b) { return b != bourrage; }))
            std::memcpy(e.at(i) + offMaj + cycle * pas, valeur, lgRef);
        }
      }
    }
  }
  return 0;
}

[[nodiscard]] uint16_t usFSEMajChampB2ActeDet(const FactureB2& f, uint8_t genre) {
  return sur_copie(f, [&](std::span<uint8_t> facture) { return usFSEMajChampB2ActeDet(facture, genre); });
}

}  // namespace nkl
