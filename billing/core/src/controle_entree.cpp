// Input-zone control. The zone is read as one byte sequence over the blocks
// of its matrix; every length read is checked against what is left before
// any step over it.
#include "controle_entree.h"

#include <cinttypes>
#include <string>
#include <vector>

#include <korva/position.h>

#include "acces_tables.h"
#include "catalogue.h"
#include "trace.h"

namespace nkl {
namespace {

// Judges a zone in three passes, each with its own Flux over the caller's matrix, and stops at the
// first fault: syntax, then presence and number of the required groups, then each field against
// its table row. A group is two identifier bytes, a coded length and its fields; a field is a
// coded length and its bytes. The table lookups share two file-level row cursors, so a group must
// be looked up before its fields, and a field before its allowed values. Lookups for another zone
// must not come in between.
constexpr uint16_t kSousModule = 6;
constexpr uint16_t kSyntaxe = 0xF810;
constexpr uint16_t kInconnu = 0xFFFF;

// The blocks of a matrix laid end to end.
class Flux {
 public:
  // A matrix without blocks, or with a null array, counts as an empty zone: total_ stays 0, and
  // the bound checks of the callers then keep at() away from the arrays.
  explicit Flux(const T_MatriceZData& m) : m_(m) {
    if (m.sNbZData > 0 && m.TZData && m.TTailleZone)
      for (int i = 0; i < m.sNbZData; ++i) total_ += m.TTailleZone[i];
  }
  uint64_t total() const { return total_; }
  // The loop has no end test of its own, so o must be below total(). With blocks of 4 and 3 bytes,
  // offset 5 passes the first block, becomes 1 and reads the second byte of the second block.
  uint8_t at(uint64_t o) const {
    for (int i = 0;; ++i) {
      if (o < m_.TTailleZone[i]) return m_.TZData[i][o];
      o -= m_.TTailleZone[i];
    }
  }
  // Copies the bytes so that a field split over two blocks becomes one string. The caller must
  // already have checked that o + n does not pass total().
  std::string lire(uint64_t o, uint32_t n) const {
    std::string s(n, '\0');
    for (uint32_t k = 0; k < n; ++k) s[k] = static_cast<char>(at(o + k));
    return s;
  }
  // A coded length at o: 0 as the single byte 0x00 (one byte, length 0), up
  // to 0x80 the length itself, 0x81 to 0x84 one to four big-endian bytes.
  // False at the end of the data or for a code of more than four bytes.
  bool longueur(uint64_t o, uint32_t& lg, uint8_t& nb) const {
    if (o >= total_) return false;
    const uint8_t b = at(o);
    // 0x80 is taken here as a plain length of 128, so the long form starts at 0x81.
    if (b <= 0x80) {
      lg = b;
      nb = 1;
      return true;
    }
    const unsigned k = b - 0x80u;
    // The end test above has made o less than total_, so this unsigned subtraction cannot wrap.
    if (k > 4 || total_ - o - 1 < k) return false;
    uint32_t v = 0;
    // The bytes 0x82 0x01 0x2C give v = 300 and nb = 3. With at most four bytes, v cannot overflow
    // its 32 bits.
    for (unsigned i = 0; i < k; ++i) v = (v << 8) | at(o + 1 + i);
    lg = v;
    nb = static_cast<uint8_t>(k + 1);
    return true;
  }

 private:
  // Held by reference: the matrix must outlive the Flux, and its sizes must not change after
  // total_ was computed.
  const T_MatriceZData& m_;
  uint64_t total_ = 0;
};

// The groups of a zone whose syntax holds, in order.
struct GroupeLu {
  uint16_t id;
  uint64_t contenu;  // offset of its first field
  uint32_t lg;       // length of its fields
};
// Stops without an error at the first group whose length does not hold, so the list may cover only
// the start of a zone. It covers the whole zone once usCTCtrlFormat has accepted it.
std::vector<GroupeLu> groupes(const Flux& z) {
  std::vector<GroupeLu> l;
  uint64_t o = 0;
  // Three bytes are the least a group can take: two for the identifier and one for the length.
  while (z.total() - o >= 3) {
    uint32_t lg = 0;
    uint8_t nb = 0;
    if (!z.longueur(o + 2, lg, nb) || z.total() - o - 2 - nb < lg) break;
    l.push_back({static_cast<uint16_t>((z.at(o) << 8) | z.at(o + 1)), o + 2 + nb, lg});
    o += 2 + nb + static_cast<uint64_t>(lg);
  }
  return l;
}

// Current rows of the table access.
int32_t g_groupeCourant = -1;  // table 100
// Both cursors start at -1, a value no 16-bit row number can take, which the lookups read as "no
// row yet". A failed lookup leaves its cursor on the former row, and choosing a new group does not
// move the field cursor.
int32_t g_champCourant = -1;   // table 101

// An empty string passes here and in alphanumerique; controler_champ handles empty fields apart.
bool numerique(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
bool alphanumerique(const std::string& s) {
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')) return false;
  return true;
}

// One field: its number k in its group, its bytes and its rank in the zone.
[[nodiscard]] uint16_t controler_champ(uint8_t fonction, uint16_t idGroupe, uint16_t k, const std::string& valeur,
                                       uint64_t rang, uint8_t presenceAppelant) {
  const uint16_t refus = korva::position(korva::kPosChamp, rang);
  DefChampEntree d;
  // Reads through the group cursor, so usGTGetGrpDefFonc must have succeeded for this group just
  // before. The call also sets the field cursor that the value search below needs.
  if (usGTGetInfoChpGrp(k, d) != 0) return kInconnu;
  uint8_t presence = d.presence == 2 ? presenceAppelant : d.presence;
  const auto L = static_cast<uint32_t>(valeur.size());
  // The minimum binds a mandatory field even when it is empty, but an optional one only when it
  // has bytes; a maximum of 0 means no upper limit. With lgMin 2, an optional field of length 0
  // passes and one of length 1 is refused, while a mandatory field is refused in both cases.
  if ((presence == 1 && L < d.lgMin) || (d.lgMax != 0 && L > d.lgMax) || (presence == 0 && L != 0 && L < d.lgMin)) {
    tracer_erreur(kSousModule, "Taille du champ %u incorrecte (%lu)", static_cast<unsigned>(k),
                  static_cast<unsigned long>(L));
    tracer_erreur(kSousModule, "Le champ %u du groupe %u n'est pas valide", static_cast<unsigned>(k),
                  static_cast<unsigned>(idGroupe));
    return refus;
  }
  // An optional field left empty is accepted before its type code is looked at.
  if (L == 0 && presence == 0) return 0;

  bool conforme = true;
  if (L != 0) {
    switch (d.type) {
      case 1:
        conforme = numerique(valeur);
        break;
      case 3:
      case 8:
        conforme = alphanumerique(valeur);
        break;
      case 9:
        // The length is tested first, so the date check only receives strings of eight characters.
        conforme = L == 8 && usMANIsDate8(valeur.c_str()) == 0;
        break;
      case 5:
        conforme = L == 12 && usMANIsDate12(valeur.c_str()) == 0;
        break;
      case 6:
      case 7:
      case 14:
        // These types take any bytes. They are listed so that they do not fall into the default
        // case, which ends the control.
        break;
      default:
        tracer_erreur(kSousModule, "Type inconnu (%u)", static_cast<unsigned>(d.type));
        // Not the field's refusal code: the rule row is what cannot be applied here, whatever the
        // field holds.
        return kInconnu;
    }
  }
  // The significant part: leading zeros of a number (one kept), trailing
  // blanks of a text whose blanks do not count.
  size_t debut = 0, lg = L;
  // "00120" becomes "120" and "000" becomes "0", so a number made of zeros still counts as
  // significant.
  if (d.type == 1)
    while (lg - debut > 1 && valeur[debut] == '0') ++debut;
  // Only type 3 drops its blanks; type 8 admits the same characters but is compared with them.
  if (d.type == 3)
    while (lg > 0 && valeur[lg - 1] == ' ') --lg;
  const std::string significatif = valeur.substr(debut, lg - debut);
  // Catches a type 3 field made only of blanks, and an empty mandatory field whose minimum length
  // is 0, which the length test let through.
  if (conforme && significatif.empty() && presence != 0) {
    tracer_erreur(kSousModule, "Valeur du champ non significative alors qu'il est obligatoire");
    conforme = false;
  }
  // The comparison uses the reduced form, so the table must hold numbers without leading zeros: a
  // field "01" is searched as "1". An optional text of blanks only has nothing left to compare and
  // is accepted.
  if (conforme && !significatif.empty() && d.nbValeurs != 0) {
    conforme = false;
    std::string v;
    // A value whose lookup fails is passed over, and the search goes on with the next one.
    for (uint16_t n = 1; n <= d.nbValeurs && !conforme; ++n)
      if (usGTGetLgValElt(n, v) == 0 && v == significatif) conforme = true;
    if (!conforme)
      tracer_erreur(kSousModule, "Champ %u: Ne correspond a aucune valeur elementaire", static_cast<unsigned>(k));
  }
  // Function 3: the invoice number and the count of group 1110 are never 0.
  if (conforme && fonction == 3 && idGroupe == 1110 && (k == 1 || k == 5) && L != 0) {
    // Tested character by character, so "0000" is refused as well as "0". The test on L above
    // matters, since an empty field would leave this flag true.
    bool nul = true;
    for (char c : valeur) nul = nul && c == '0';
    if (nul) {
      tracer_erreur(kSousModule, "Le champ %u du groupe %u = %lu", static_cast<unsigned>(k),
                    static_cast<unsigned>(idGroupe), 0ul);
      conforme = false;
    }
  }
  if (!conforme) {
    tracer_erreur(kSousModule, "Le champ %u du groupe %u n'est pas valide", static_cast<unsigned>(k),
                  static_cast<unsigned>(idGroupe));
    return refus;
  }
  return 0;
}

}  // namespace

// Takes the first row that matches both group and function and makes it the current group row,
// from which usGTGetInfoChpGrp then works.
[[nodiscard]] uint16_t usGTGetGrpDefFonc(uint16_t idGroupe, uint8_t fonction, uint8_t& occMax, uint8_t& nbChamps) {
  for (uint16_t l = 0; l < usGTNombreLignes(100); ++l) {
    if (lGTValeur(100, l, 0) != idGroupe || static_cast<uint8_t>(lGTValeur(100, l, 1)) != fonction) continue;
    g_groupeCourant = l;
    occMax = static_cast<uint8_t>(lGTValeur(100, l, 2));
    nbChamps = static_cast<uint8_t>(lGTValeur(100, l, 3));
    return 0;
  }
  tracer_erreur(kSousModule, "Id du groupe numero %u n'est pas autorise pour la fonction %u",
                static_cast<unsigned>(idGroupe), static_cast<unsigned>(fonction));
  return 1;
}

[[nodiscard]] uint16_t usGTGetInfoChpGrp(uint16_t numero, DefChampEntree& c) {
  if (g_groupeCourant < 0 || g_groupeCourant >= usGTNombreLignes(100)) return 1;
  const auto g = static_cast<uint16_t>(g_groupeCourant);
  const auto nb = static_cast<uint8_t>(lGTValeur(100, g, 3));
  if (numero == 0 || numero > nb) return 1;
  // Column 4 gives the row of the group's first field: with 12 there, field 3 is row 14 of table
  // 101. The sum is kept in 32 bits so that the bound test below sees it before it is cut to 16.
  const uint32_t l = static_cast<uint32_t>(lGTValeur(100, g, 4)) + numero - 1;
  if (l >= usGTNombreLignes(101)) return 1;
  const auto r = static_cast<uint16_t>(l);
  // Set only after the checks have passed; usGTGetLgValElt reads its value count and first value
  // row from here.
  g_champCourant = r;
  c = {static_cast<uint8_t>(lGTValeur(101, r, 0)), static_cast<uint8_t>(lGTValeur(101, r, 1)),
       static_cast<uint8_t>(lGTValeur(101, r, 2)), static_cast<uint8_t>(lGTValeur(101, r, 3)),
       static_cast<uint8_t>(lGTValeur(101, r, 6))};
  return 0;
}

[[nodiscard]] uint16_t usGTGetLgValElt(uint16_t numero, std::string& valeur) {
  // Emptied first, so a failed lookup cannot leave the bytes of an earlier value behind.
  valeur.clear();
  if (g_champCourant < 0 || g_champCourant >= usGTNombreLignes(101)) return 1;
  const auto c = static_cast<uint16_t>(g_champCourant);
  if (numero == 0 || numero > static_cast<uint8_t>(lGTValeur(101, c, 6))) return 1;
  const uint32_t l = static_cast<uint32_t>(lGTValeur(101, c, 7)) + numero - 1;
  if (l >= usGTNombreLignes(200)) return 1;
  // A row of table 200 holds a length and a first row in table 201, which stores one byte per row:
  // length 3 and first row 40 read rows 40, 41 and 42.
  const auto lg = static_cast<uint8_t>(lGTValeur(200, static_cast<uint16_t>(l), 0));
  const auto premier = static_cast<uint32_t>(lGTValeur(200, static_cast<uint16_t>(l), 1));
  if (premier + lg > usGTNombreLignes(201)) return 1;
  for (uint32_t i = 0; i < lg; ++i)
    valeur.push_back(static_cast<char>(lGTValeur(201, static_cast<uint16_t>(premier + i), 0)));
  return 0;
}

[[nodiscard]] uint16_t usCTCtrlFormat(const T_MatriceZData& entree) {
  const Flux z(entree);
  // reste counts the bytes not yet assigned to a group while o is the reading position. A group is
  // taken off reste in one step, and o catches up as its fields are walked.
  uint64_t reste = z.total();
  uint64_t o = 0;
  while (true) {
    // The only successful exit. An empty zone leaves here with 0, and its missing groups are
    // reported by the next pass.
    if (o >= z.total()) return reste == 0 ? 0 : kSyntaxe;
    if (++o >= z.total()) {
      tracer_erreur(kSousModule, "Le premier octet d'un groupe est lu mais fin des donnees atteinte");
      return kSyntaxe;
    }
    const auto id = static_cast<unsigned>((z.at(o - 1) << 8) | z.at(o));
    if (++o >= z.total()) {
      tracer_erreur(kSousModule, "L'identifiant du groupe est lu (%u) mais fin des donnees atteinte", id);
      return kSyntaxe;
    }
    uint32_t lgGroupe = 0;
    uint8_t nb = 0;
    if (!z.longueur(o, lgGroupe, nb)) {
      tracer_erreur(kSousModule, "Pas fini de lire la longueur du groupe, la fin des donnees est atteinte");
      return kSyntaxe;
    }
    // A group must hold at least one field, although a field may have length 0.
    if (lgGroupe == 0) {
      tracer_erreur(kSousModule, "Groupe de longueur 0 => ERREUR");
      return kSyntaxe;
    }
    // Tested before the subtraction that follows, which is unsigned and would wrap. With 10 bytes
    // left and a one-byte length, a group of 7 just fits and one of 8 is refused.
    if (reste < static_cast<uint64_t>(nb) + 2) {
      tracer_erreur(kSousModule, "ulTailleDataIn (%lu) < ucNbOctetsLongueurGroupe (%u) + 2",
                    static_cast<unsigned long>(reste), static_cast<unsigned>(nb));
      return kSyntaxe;
    }
    if (reste - nb - 2 < lgGroupe) {
      tracer_erreur(kSousModule,
                    "Longueur du groupe (%lu + %u + 2) depasse la longueur des donnees d'entree restante (%lu)",
                    static_cast<unsigned long>(lgGroupe), static_cast<unsigned>(nb), static_cast<unsigned long>(reste));
      return kSyntaxe;
    }
    reste -= static_cast<uint64_t>(nb) + lgGroupe + 2;
    o += nb;
    uint64_t resteGroupe = lgGroupe;
    while (resteGroupe > 0) {
      uint32_t lgChamp = 0;
      uint8_t nbChamp = 0;
      if (!z.longueur(o, lgChamp, nbChamp)) {
        tracer_erreur(kSousModule, "Impossible de lire la longueur du champ");
        return kSyntaxe;
      }
      // longueur() only knows the end of the zone, so a length code that runs past the end of its
      // group has to be caught here.
      if (resteGroupe < nbChamp) {
        tracer_erreur(kSousModule, "Lg du groupe (%lu) < Nombre d'octets pour lg champ  (%u) ",
                      static_cast<unsigned long>(resteGroupe), static_cast<unsigned>(nbChamp));
        return kSyntaxe;
      }
      if (resteGroupe - nbChamp < lgChamp) {
        tracer_erreur(kSousModule, "Longueur du champ (%lu + %u) depasse la longueur du groupe restante (%lu)",
                      static_cast<unsigned long>(lgChamp), static_cast<unsigned>(nbChamp),
                      static_cast<unsigned long>(resteGroupe));
        return kSyntaxe;
      }
      // Even an empty field uses up its length byte, so each turn moves forward and the loop ends.
      resteGroupe -= nbChamp + static_cast<uint64_t>(lgChamp);
      o += nbChamp + static_cast<uint64_t>(lgChamp);
    }
  }
}

[[nodiscard]] uint16_t usCTTousGrpInPresents(uint8_t fonction, const T_MatriceZData& entree) {
  const Flux z(entree);
  const std::vector<GroupeLu> lus = groupes(z);
  uint16_t id = 0;
  uint8_t occMax = 0;
  for (uint16_t r = usGTGetIdGroupeEntree(kPremier, fonction, id, occMax); r == 0;
       r = usGTGetIdGroupeEntree(kSuivant, fonction, id, occMax)) {
    uint32_t n = 0;
    // The comparison adds 1 for each occurrence, wherever the group stands in the zone; the order
    // of groups is not checked.
    for (const GroupeLu& g : lus) n += g.id == id;
    if (n == 0) {
      tracer_erreur(kSousModule, "Le groupe %u est absent", static_cast<unsigned>(id));
      // The identifier serves as the position because an absent group has no rank in the zone.
      return korva::position(korva::kPosGroupeObligatoire, id);
    }
    if (occMax != 0 && n > occMax) {
      tracer_erreur(kSousModule, "Le groupe %u doit etre unique", static_cast<unsigned>(id));
      return korva::position(korva::kPosGroupeObligatoire, id);
    }
  }
  return 0;
}

[[nodiscard]] uint16_t usCTCtrlGrpEtTLChp(uint8_t fonction, const T_MatriceZData& entree, uint8_t presence) {
  const Flux z(entree);
  // Ranks counted wide: however large the zone, a fault keeps its family.
  uint64_t rangGroupe = 0, rangChamp = 0;
  uint64_t o = 0;
  while (o < z.total()) {
    if (z.total() - o < 3) return kSyntaxe;
    const auto id = static_cast<uint16_t>((z.at(o) << 8) | z.at(o + 1));
    ++rangGroupe;
    uint8_t occMax = 0, nbChamps = 0;
    // Besides giving the field count, this call places the group cursor that controler_champ
    // relies on for each field below.
    if (usGTGetGrpDefFonc(id, fonction, occMax, nbChamps) != 0) {
      tracer_erreur(kSousModule, "Le groupe %u n'est pas valide", static_cast<unsigned>(id));
      return korva::position(korva::kPosGroupe, rangGroupe);
    }
    uint32_t lgGroupe = 0;
    uint8_t nb = 0;
    if (!z.longueur(o + 2, lgGroupe, nb) || z.total() - o - 2 - nb < lgGroupe) return kSyntaxe;
    o += 2 + nb;
    const uint64_t fin = o + lgGroupe;
    uint16_t lus = 0;
    while (o < fin) {
      // Tested before the next field is read, so a surplus field is reported as a wrong count and
      // not judged against a row.
      if (lus == nbChamps) {
        tracer_erreur(kSousModule, "Nombre de champs attendu (%u) atteint et pas fin du groupe",
                      static_cast<unsigned>(nbChamps));
        return korva::position(korva::kPosNombreChamps, rangGroupe);
      }
      uint32_t lgChamp = 0;
      uint8_t nbChamp = 0;
      if (!z.longueur(o, lgChamp, nbChamp) || fin - o - nbChamp < lgChamp) return kSyntaxe;
      ++lus;
      // The field number restarts in each group, but the rank runs over the whole zone: after a
      // group of 3 fields, the second field of the next group has number 2 and rank 5.
      const uint16_t r = controler_champ(fonction, id, lus, z.lire(o + nbChamp, lgChamp), rangChamp + 1, presence);
      if (r != 0) return r;
      ++rangChamp;
      o += nbChamp + static_cast<uint64_t>(lgChamp);
    }
    // An optional field without a value must still be sent as a zero length byte, or the count
    // falls short here.
    if (lus != nbChamps) {
      tracer_erreur(kSousModule, "Nombre de champs attendu (%u) different du nombre trouve (%u)",
                    static_cast<unsigned>(nbChamps), static_cast<unsigned>(lus));
      return korva::position(korva::kPosNombreChamps, rangGroupe);
    }
  }
  return 0;
}

[[nodiscard]] uint16_t usCTControleDataIn(uint8_t fonction, const T_MatriceZData& entree, uint8_t presence) {
  tracer_ligne(kSousModule, 2, "usCTControleDataIn");
  // Syntax has to come first: groupes() stops silently at a malformed group, so the next pass
  // would report the groups behind it as missing.
  uint16_t r = usCTCtrlFormat(entree);
  if (r == 0) r = usCTTousGrpInPresents(fonction, entree);
  if (r == 0) r = usCTCtrlGrpEtTLChp(fonction, entree, presence);
  tracer_ligne(kSousModule, 3, "usResultat = 0x%04x", r);
  return r;
}

}  // namespace nkl
