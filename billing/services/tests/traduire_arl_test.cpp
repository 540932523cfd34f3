// Return receipt translation through NKL_TraduireARL: texts of receipts of
// each kind into their groups 31, and damaged texts into the Part's codes
// with the receipts read before the damage.
#include <gtest/gtest.h>

#include <korva/position.h>

#include <cstdio>
#include <string>

#include "banc_factures.h"

namespace nkl {
namespace {

using namespace nkltest;

std::string entite(int id, size_t lg, const std::vector<std::pair<size_t, std::string>>& champs, bool arobase = true) {
  std::string e(lg, ' ');
  char tete[6];
  std::snprintf(tete, sizeof tete, "%03d01", id);
  e.replace(0, 5, tete);
  for (const auto& [o, t] : champs) e.replace(o, t.size(), t);
  if (arobase) e[lg - 1] = '@';
  return e;
}
std::string ouverture(const std::string& reference) { return entite(0, 80, {{61, reference}}, false); }
const std::string kFermeture = entite(999, 20, {}, false);
std::string lot(const std::string& date, const std::string& numero = "LOT0000042") {
  return entite(100, 40, {{5, date}, {11, numero}});
}
const std::string kFinLot = entite(199, 10, {});
std::string accuse(const std::string& facture, char genre = 'A', const std::string& message = "FACTURE ACCEPTEE",
                   const std::string& date = "160124") {
  return entite(200, 50, {{5, " " + facture}, {20, "01931000000000"}, {34, "000"}}) +
         entite(300, 120, {{5, date}, {11, std::string(1, genre)}, {12, message}}) + entite(299, 10, {});
}
std::string bloc(const std::string& contenu, const std::string& date = "150124",
                 const std::string& numero = "LOT0000042") {
  return ouverture("930") + lot(date, numero) + contenu + kFinLot + kFermeture;
}

Groupe groupe31(const std::string& facture, const std::string& f8 = "9", const std::string& date = "202401150000",
                const std::string& f9 = "LOT0000042", const std::string& message = "FACTURE ACCEPTEE") {
  return {31, {"", date, "2", facture, "01931000000000", "0", "202401160000", f8, f9, message}};
}

struct Resultat {
  uint16_t statut;
  std::vector<Groupe> groupes;
  bool sortie;
};

Resultat traduire(const std::string& texte, int16_t nombre = 1) {
  Bytes z = zone({{30, {texte}}});
  void* zones[1] = {z.data()};
  uint32_t tailles[1] = {static_cast<uint32_t>(z.size())};
  void* out = nullptr;
  uint32_t taille = 0;
  Resultat r;
  r.statut = NKL_TraduireARL(nombre, zones, tailles, &out, &taille);
  r.sortie = out != nullptr;
  if (out) {
    r.groupes = groupes(static_cast<const uint8_t*>(out), taille);
    NKL_LibererZoneMem(out);
  }
  return r;
}

class TraduireARL : public AvecBibliotheque {
 protected:
  void SetUp() override { demarrer(); }
};

TEST_F(TraduireARL, ReceiptsOfEachKindGiveTheirGroups) {
  const std::string deux = bloc(accuse("000000004217  ") + accuse("000000004218  ", ' ', "FACTURE REJETEE"));
  struct Cas {
    const char* nom;
    std::string texte;
    uint16_t statut;
    std::vector<Groupe> attendu;
  } cas[] = {
      {"a lot of two receipts",
       deux,
       0,
       {groupe31("000000004217"), groupe31("000000004218", "9", "202401150000", "LOT0000042", "FACTURE REJETEE")}},
      {"two blocks",
       deux + bloc(accuse("000000004219  ", '3'), "310197"),
       0,
       {groupe31("000000004217"), groupe31("000000004218", "9", "202401150000", "LOT0000042", "FACTURE REJETEE"),
        groupe31("000000004219", "3", "199701310000")}},
      {"year 96 is 2096", bloc(accuse("1  "), "310196"), 0, {groupe31("1", "9", "209601310000")}},
      {"a block of another reference is skipped",
       ouverture("120") + lot("150124") + accuse("5") + kFinLot + kFermeture + bloc(accuse("6")),
       0,
       {groupe31("6")}},
      {"blank kind and blank lot number: field 8 empty",
       bloc(accuse("7", ' '), "150124", "          "),
       0,
       {groupe31("7", "", "202401150000", "")}},
      {"small letters in the invoice number", bloc(accuse("00000000421a")), 0xFE00, {groupe31("?")}},
      {"a kind that is no letter, digit or blank", bloc(accuse("8", '#')), 0xFE00, {groupe31("8", "?")}},
      {"30 February", bloc(accuse("9"), "300224"), 0xFE00, {groupe31("9", "9", "?")}},
      {"a control character in the message",
       bloc(accuse("1", 'A', "MESSAGE\x01")),
       0xFE00,
       {groupe31("1", "9", "202401150000", "LOT0000042", "?")}},
  };
  for (const Cas& c : cas) {
    const Resultat r = traduire(c.texte);
    EXPECT_EQ(r.statut, c.statut) << c.nom;
    EXPECT_EQ(r.groupes, c.attendu) << c.nom;
  }
}

TEST_F(TraduireARL, DamagedTextsKeepTheReceiptsBeforeTheDamage) {
  const std::string trois = accuse("1") + accuse("2") + accuse("3");
  const std::string complet = bloc(trois);
  const size_t coupe =
      complet.find(entite(300, 120, {{5, "160124"}, {11, "A"}, {12, "FACTURE ACCEPTEE"}}), complet.find(" 3 ")) + 60;
  std::string sansArobase = bloc(accuse("1"));
  sansArobase[80 + 39] = ' ';
  std::string arobaseAvant = bloc(accuse("1"));
  arobaseAvant[80 + 40 + 10] = '@';
  struct Cas {
    const char* nom;
    std::string texte;
    uint16_t statut;
    size_t recus;
  } cas[] = {
      {"cut in the third receipt", complet.substr(0, coupe), 0xFD03, 2},
      {"no closing entity", ouverture("930") + lot("150124") + accuse("1") + accuse("2") + kFinLot, 0xFD03, 2},
      {"something after the last block", complet + "99901", 0xFD04, 3},
      {"a lot entity without its final '@'", sansArobase, 0xFD01, 0},
      {"an '@' inside an entity", arobaseAvant, 0xFD01, 0},
      {"no receipt in the blocks", ouverture("120") + kFermeture, 0xFD00, 0},
      {"a text opening with another entity", kFermeture, 0xFD00, 0},
      {"a text that is no entity", "ABCDEFGH", 0xFD01, 0},
      {"a text shorter than a head", "000", 0xFD01, 0},
      {"an opening entity cut short", complet.substr(0, 70), 0xFD01, 0},
  };
  for (const Cas& c : cas) {
    const Resultat r = traduire(c.texte);
    EXPECT_EQ(r.statut, c.statut) << c.nom;
    EXPECT_EQ(r.groupes.size(), c.recus) << c.nom;
    EXPECT_EQ(r.sortie, c.recus != 0) << c.nom;
  }
}

TEST_F(TraduireARL, InputIsCheckedFirst) {
  EXPECT_EQ(traduire(bloc(accuse("1")), 2).statut, 0xF802);
  EXPECT_EQ(traduire("").statut, 0x9001);  // the text is mandatory
  Bytes autre = zone({{160, {"N"}}});
  void* zones[1] = {autre.data()};
  uint32_t tailles[1] = {static_cast<uint32_t>(autre.size())};
  void* out = nullptr;
  uint32_t taille = 0;
  EXPECT_EQ(NKL_TraduireARL(1, zones, tailles, &out, &taille), korva::position(korva::kPosGroupeObligatoire, 30));
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace nkl
