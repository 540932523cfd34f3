// Return receipt translation: the received text walked as a nest of
// entities (tables 400 to 402), one output group 31 per receipt.
#include "traduire_arl.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "acces_tables.h"
#include "billsvc.h"
#include "cadre.h"
#include "controle_entree.h"
#include "groupes_sortie.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

// Translates a received text of nested fixed-length entities into output groups, one per receipt.
// usARLTraduireARL runs Parcours over the text twice: a first pass counts the receipts so that the
// output can be allocated, a second fills it. Each pass goes from niveau1 down to level 4,
// dropping useful fields into slots that keep outer values for the receipts nested below them. A
// damaged text still delivers the receipts that precede the damage, and the status tells how many
// there were.
constexpr uint16_t kSousModule = 5;
constexpr uint16_t kAucunAccuse = 0xFD00;
// With three receipts before the damage the status is 0xFD04. The sum stays below kEndommageTard
// up to 253 receipts; from 254 on, that fixed value is used.
constexpr uint16_t kEndommage = 0xFD01;  // + the receipts before the damage
constexpr uint16_t kEndommageTard = 0xFDFF;
constexpr uint16_t kAvertissement = 0xFE00;  // fields replaced by '?'
// Does not leave Parcours: traiter replaces it with the damage status that carries the count.
constexpr uint16_t kMalForme = 0xF0FF;       // inside the walk: damage
constexpr uint16_t kGroupeAccuse = 31;
constexpr size_t kTailleTete = 5;
constexpr size_t kNombreEmplacements = 10;
constexpr size_t kTailleEmplacement = 80;
constexpr size_t kOffsetReference = 61;
constexpr std::string_view kReferenceAccuses = "930";

bool stricte(char c) { return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }
// The cast matters where char is signed: without it, accented characters above 127 would be
// negative and refused.
bool imprimable(char c) { return static_cast<unsigned char>(c) > 31; }

// One object serves one pass. With ecrire false it checks the structure and counts, leaving the
// slots alone, so the output pointer may be null.
class Parcours {
 public:
  Parcours(std::string_view texte, bool ecrire, T_MatriceZData* sortie)
      : texte_(texte), ecrire_(ecrire), sortie_(sortie) {
    // Blank slots make a field that no entity supplied read as spaces.
    for (auto& e : emplacements_) e.fill(' ');
  }

  // The whole text: 0 or a status of the Part's forms.
  uint16_t traiter() {
    uint16_t r = niveau1();
    // Order matters: damage is given its count first, and the warning replaces nothing but a
    // success.
    if (r == kMalForme) r = endommage();
    if (r == 0 && avertissement_) r = kAvertissement;
    return r;
  }
  uint32_t accuses() const { return n_; }
  uint32_t ecrits() const { return fin_; }
  bool avertissement() const { return avertissement_; }

 private:
  uint32_t reste() const { return static_cast<uint32_t>(texte_.size() - pos_); }
  uint16_t endommage() const { return n_ >= 254 ? kEndommageTard : static_cast<uint16_t>(kEndommage + n_); }

  // The identifier of the entity at the position, not consumed.
  uint16_t identifiant(uint16_t& id) const {
    // Three digits are read, but five characters must remain, the smallest entity that entite
    // accepts.
    if (reste() <= 4) return kMalForme;
    id = 0;
    for (size_t i = 0; i < 3; ++i) {
      const char c = texte_[pos_ + i];
      if (c < '0' || c > '9') return kMalForme;
      // Builds the number digit by digit: "052" gives 0, 5, then 52.
      id = static_cast<uint16_t>(id * 10 + (c - '0'));
    }
    return bGTGetIfEntiteValide(id) ? 0 : kMalForme;
  }

  // Consumes the entity: its length from table 402, wholly in the text; past
  // level 1 its last character, and only it, is '@'.
  uint16_t entite(uint16_t id, std::string_view& e) {
    uint8_t niveau = 0, lg = 0;
    // The length must reach the five-character head and fit in the remaining text, so pos_ never
    // passes the end.
    if (usGTGetParamTblEntite(id, niveau, lg) != 0 || lg < kTailleTete || reste() < lg) return kMalForme;
    e = texte_.substr(pos_, lg);
    // find returns the first '@', so one test refuses an earlier '@', and also a missing one,
    // since npos cannot equal lg - 1.
    if (niveau != 1 && e.find('@') != lg - 1u) return kMalForme;
    pos_ += lg;
    return 0;
  }

  // Reads and consumes the closing entity of a level; any other identifier is traced and treated
  // as damage.
  uint16_t fin_entite(uint16_t attendu) {
    uint16_t id = 0;
    uint16_t r = identifiant(id);
    if (r == 0 && id != attendu) {
      tracer_erreur(kSousModule, "Entite %u manquante (Entite lue = %u)", static_cast<unsigned>(attendu),
                    static_cast<unsigned>(id));
      r = kMalForme;
    }
    std::string_view e;
    return r ? r : entite(id, e);
  }

  // The entity's useful fields into their slots.
  uint16_t champs_utiles(uint16_t id, std::string_view e) {
    // The counting pass stops here, so a field problem shows up only in the writing pass, which
    // may then end with fewer receipts than were counted.
    if (!ecrire_) return 0;
    uint8_t nb = 0;
    // An entity without a field count in the tables has nothing to keep and is not an error.
    if (usGTGetNbChampEntite(id, nb) != 0) return 0;
    for (uint16_t k = 1; k <= nb; ++k) {
      uint8_t offset = 0, lg = 0, emplacement = 0;
      // Slots are numbered from 1 and hold 80 characters. A table row outside these limits is
      // refused before the copy, as an internal error and not as damage to the text.
      if (usGTGetFormatEntite(id, k, offset, lg, emplacement) != 0 || emplacement < 1 ||
          emplacement > kNombreEmplacements || lg > kTailleEmplacement) {
        tracer_erreur(kSousModule, "Champ %u de l'entite %u refuse", static_cast<unsigned>(k),
                      static_cast<unsigned>(id));
        return NKL_ERR_INTERNE;
      }
      if (static_cast<size_t>(offset) + lg > e.size()) return kMalForme;
      std::memcpy(emplacements_[emplacement - 1u].data(), e.data() + offset, lg);
    }
    return 0;
  }

  uint16_t niveau1() {
    NiveauEntite n;
    if (usGTGetParamTblNivEntite(1, n) != 0) return NKL_ERR_INTERNE;
    if (reste() < kTailleTete) return endommage();
    uint16_t id = 0;
    if (uint16_t r = identifiant(id)) return r;
    while (id == n.idOuverture) {
      std::string_view e;
      if (uint16_t r = entite(id, e)) return r;
      // The reference occupies characters 61 to 63, so an opening entity under 64 characters
      // cannot be examined.
      if (e.size() < kOffsetReference + 3) return kMalForme;
      if (e.substr(kOffsetReference, 3) == kReferenceAccuses) {
        if (uint16_t r = champs_utiles(id, e)) return r;
        if (uint16_t r = niveau(2)) return r;
      } else {
        // A block of another reference is skipped, entity by entity.
        uint16_t suivant = 0;
        // The closing identifier is read but not consumed, so that the fin_entite below serves
        // both the skipped and the translated block.
        while (true) {
          if (uint16_t r = identifiant(suivant)) return r;
          if (suivant == n.idFermeture) break;
          std::string_view sautee;
          if (uint16_t r = entite(suivant, sautee)) return r;
        }
      }
      if (uint16_t r = fin_entite(n.idFermeture)) return r;
      // After a closing entity the text must either end or open another block; anything else is
      // damage, reported after the receipts already counted.
      if (reste() == 0) return 0;
      if (uint16_t r = identifiant(id)) return r;
      if (id != n.idOuverture) return endommage();
    }
    return 0;
  }

  // Handles levels 2 to 4, each calling the next. Levels 2 and 3 repeat as long as their opening
  // entity comes back. Level 4 is a single entity: it yields one receipt and returns without
  // reading a closing entity, leaving level 3 to read its own.
  uint16_t niveau(uint8_t k) {
    NiveauEntite n;
    if (usGTGetParamTblNivEntite(k, n) != 0) return NKL_ERR_INTERNE;
    if (reste() < kTailleTete) return endommage();
    uint16_t id = 0;
    if (identifiant(id) != 0 || id != n.idOuverture) return endommage();
    while (id == n.idOuverture) {
      std::string_view e;
      if (uint16_t r = entite(id, e)) return r;
      if (uint16_t r = champs_utiles(id, e)) return r;
      if (k < 4) {
        if (uint16_t r = niveau(static_cast<uint8_t>(k + 1))) return r;
      } else {
        if (ecrire_)
          if (uint16_t r = ecrire_accuse()) return r;
        // Counted after the write, so a receipt that could not be written is not included in the
        // count.
        ++n_;
        return 0;
      }
      if (uint16_t r = fin_entite(n.idFermeture)) return r;
      // Another identifier, or an unreadable one, ends this level without error and stays
      // unconsumed; the level above then finds it where it expects its closing entity.
      if (identifiant(id) != 0) break;
    }
    return 0;
  }

  // ---- one group 31 ----------------------------------------------------------------------

  std::string_view emplacement(size_t numero, size_t debut, size_t lg) const {
    return std::string_view(emplacements_[numero - 1].data() + debut, lg);
  }

  // One refused character replaces the whole value by "?" and raises the warning, but the receipt
  // is still written.
  std::string controle(std::string_view v, bool (*ok)(char)) {
    if (std::all_of(v.begin(), v.end(), ok)) return std::string(v);
    avertissement_ = true;
    return "?";
  }

  // Turns day, month, year into a twelve-character date at midnight: "150324" becomes
  // "202403150000". Years 97 to 99 fall in 19xx and 00 to 96 in 20xx. A blank slot or an
  // impossible date gives "?" and the warning.
  std::string date(std::string_view jjmmaa) {
    const bool chiffres = std::all_of(jjmmaa.begin(), jjmmaa.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (chiffres) {
      const std::string_view aa = jjmmaa.substr(4, 2);
      std::string d = std::string(aa > std::string_view("96") ? "19" : "20") + std::string(aa) +
                      std::string(jjmmaa.substr(2, 2)) + std::string(jjmmaa.substr(0, 2)) + "0000";
      if (usMANIsDate12(d.c_str()) == 0) return d;
    }
    avertissement_ = true;
    return "?";
  }

  static std::string reduit(std::string v, uint8_t type) {
    uint32_t lg = static_cast<uint32_t>(v.size());
    vMANReduireTailleSegmentLocal(reinterpret_cast<unsigned char*>(v.data()), lg, type);
    v.resize(lg);
    return v;
  }

  uint16_t ecrire_accuse() {
    GroupeSortie g{kGroupeAccuse, {}};
    const std::string_view neuf = emplacement(9, 0, 10);
    std::string champ8;
    // A digit is kept and a letter becomes "9". A space gives "9" when slot 9 holds some text,
    // otherwise an empty field. Other characters give "?" and the warning.
    const char c8 = emplacement(8, 0, 1)[0];
    if (!stricte(c8)) {
      champ8 = "?";
      avertissement_ = true;
    } else if (c8 >= '0' && c8 <= '9') {
      champ8 = std::string(1, c8);
    } else if (c8 >= 'A' && c8 <= 'Z') {
      champ8 = "9";
    } else if (std::any_of(neuf.begin(), neuf.end(), [](char c) { return c != ' '; })) {
      champ8 = "9";
    }
    // The position in this list is the field's place in the group, so the order must not change.
    // Slot 4 is read from its second character.
    g.champs = {"",
                reduit(date(emplacement(2, 0, 6)), kTypeNumerique),
                "2",
                reduit(controle(emplacement(4, 1, 14), stricte), kTypeAlphanumerique),
                reduit(controle(emplacement(5, 0, 14), stricte), kTypeAlphanumerique),
                reduit(controle(emplacement(6, 0, 3), stricte), kTypeNumerique),
                reduit(date(emplacement(7, 0, 6)), kTypeNumerique),
                champ8,
                reduit(controle(neuf, stricte), kTypeAlphanumerique),
                reduit(controle(emplacement(10, 0, 80), imprimable), kTypeAlphanumerique)};
    // The receipt goes after the last complete one, or not at all.
    const uint64_t t = taille_groupe(g);
    // fin_ grows only by sizes that passed this test, so the subtraction cannot wrap.
    if (!sortie_ || sortie_->sNbZData < 1 || t > sortie_->TTailleZone[0] - fin_) return kEndommageTard;
    std::vector<GroupeSortie> un{g};
    // The writer is given a one-zone view that starts after the last receipt and is exactly as
    // large as this one, which keeps the earlier receipts out of its reach.
    unsigned char* bloc[1] = {sortie_->TZData[0] + fin_};
    uint32_t taille[1] = {static_cast<uint32_t>(t)};
    T_MatriceZData m{1, bloc, taille};
    if (usEcrireGroupesSortie(un, m) != 0) return kEndommageTard;
    fin_ += static_cast<uint32_t>(t);
    return 0;
  }

  std::string_view texte_;
  size_t pos_ = 0;
  bool ecrire_;
  T_MatriceZData* sortie_;
  uint32_t n_ = 0, fin_ = 0;
  bool avertissement_ = false;
  // Useful-field slots, emptied at each call and carried from one receipt
  // to the next within it.
  std::array<std::array<char, kTailleEmplacement>, kNombreEmplacements> emplacements_{};
};

}  // namespace

// An empty field gives an empty text, which the counting pass reports as 0xFD01, damage before any
// receipt.
[[nodiscard]] uint16_t usARLTraduireARL(AppelService& c) {
  uint16_t r = usCTControleDataIn(4, c.entree, 0);
  T_PositionMatrice p;
  uint32_t lg = 0;
  if (r == 0) r = usMANGetAdresseChamp(30, 1, 1, c.entree, p, lg);
  std::string texte(lg, '\0');
  if (r == 0 && lg)
    r = usMANExtraitDonneesZDataDansSegment(c.entree, p, lg, reinterpret_cast<unsigned char*>(texte.data()));
  if (r) return r;

  Parcours comptage(texte, false, nullptr);
  r = comptage.traiter();
  // Damage after at least one receipt does not stop here: those receipts are still written, and
  // the second pass meets the same damage and returns its status. A sound text without receipts
  // gives kAucunAccuse.
  if (r != 0 && r != kAvertissement && comptage.accuses() == 0) return r;
  if (comptage.accuses() == 0) return kAucunAccuse;
  tracer(kSousModule, "Nombre d'accuses = %lu", static_cast<unsigned long>(comptage.accuses()));
  if ((r = usMEMCalculeEtAlloueZoneSortie(4, comptage.accuses(), c.sortie)) != 0) return r;

  Parcours ecriture(texte, true, &c.sortie);
  r = ecriture.traiter();
  // Set whatever the status, so that the size covers the complete receipts and not the space
  // allocated for them.
  c.sortie.TTailleZone[0] = ecriture.ecrits();
  if (r == 0 && ecriture.accuses() == 0) return kAucunAccuse;
  return r;
}

}  // namespace nkl

// usARLTraduireARL already has the form the wrapper calls, so it is passed directly, with the
// caller's input and output zones in the arguments.
uint16_t NKL_TraduireARL(int16_t sNbZDataIn, void* const* TZDataIn, const uint32_t* TTailleZoneIn, void** pZDataOut,
                         uint32_t* pszTailleDataOut) {
  nkl::ArgumentsService a;
  a.sNbZDataIn = sNbZDataIn;
  a.TZDataIn = TZDataIn;
  a.TTailleZoneIn = TTailleZoneIn;
  a.pZDataOut = pZDataOut;
  a.pszTailleDataOut = pszTailleDataOut;
  return nkl::usExecuterService(nkl::Service::TraduireARL, a, nkl::usARLTraduireARL);
}
