// Lot certification wipes the cardholder code from every block it releases,
// with either reader generation, on success and on failure (balayage.h).
#include <string>

#include "balayage.h"
#include "banc_lots.h"
#include "masquage.h"

namespace nkltest {
namespace {

// A secured lot of the fixtures' layout: two invoices of one record and the
// type 6 record that takes the certificate.
Bytes zone_lot(int rang) {
  auto enregistrement = [](char type, const std::string& t) {
    Bytes r = Bytes{static_cast<uint8_t>(type)} + texte(t);
    r.resize(128, ' ');
    return r;
  };
  Bytes t6 = enregistrement('6', "LOT00042 TYPE 6");
  std::fill(t6.end() - 32, t6.end(), 0);
  const Bytes enr = enregistrement('1', "FACTURE 1") + enregistrement('1', "FACTURE 2") + t6;
  return zone_group(200, {texte("LOTAPPLI"), texte("42"), texte("F"), texte(std::to_string(rang)), hex("01"),
                          texte("1"), texte("DUPONT ELODIE"), texte("L")}) +
         zone_group(210, {enr}) + zone_group(220, {texte("2"), texte("12345"), texte("L"), texte("HOMOL001")});
}

// The code block as the card part carries it.
const std::vector<Motif> kCode = {{"code porteur", "1234        "}};

class EffacementLots : public BancLots {
 protected:
  void SetUp() override {
    BancLots::SetUp();
    exclure_le_gestionnaire_de_lecteurs();
  }
  uint16_t formater(int rang) {
    Entree e(zone_lot(rang));
    SortieMulti s;
    return NKL_FormaterLot("CPS1", "LEC1", "1234", 1, e.tz, e.tt, &s.nb, s.blocs, s.tailles);
  }
};

TEST_F(EffacementLots, TheCodeIsWipedFromEveryReleasedBlock) {
  struct Cas {
    const char* nom;
    void (*preparer)(Simulateur&);
    uint16_t statut;
  } cas[] = {
      {"deuxieme generation", [](Simulateur&) {}, 0},
      // The reader answers code 34 to the second-generation request: the
      // first-generation request is built with the card part.
      {"premiere generation", [](Simulateur& s) { s.BillingError("LEC1", 10, 1, 0x22, 0, 1); }, 0},
      {"premiere generation refusee",
       [](Simulateur& s) {
         s.BillingError("LEC1", 10, 1, 0x22, 0, 1);
         s.BillingError("LEC1", 9, 1, 0x10, 0, 1);
       },
       0xF010},
  };
  for (const Cas& c : cas) {
    c.preparer(sim);
    uint16_t r = 0;
    // A single lot (rank 3): the card part goes with its request.
    EXPECT_EQ(liberes_en_clair(kCode, [&] { r = formater(3); }), std::vector<std::string>{}) << c.nom;
    EXPECT_EQ(r, c.statut) << c.nom;
  }
}

// A network lot (a single one, rank 7) copies its invoices to take their
// configuration records out: the copies go wiped, on success and on failure.
TEST_F(EffacementLots, ANetworkLotWipesItsCopiesOfTheInvoices) {
  const std::vector<Motif> motifs = {{"code porteur", "1234        "},
                                     {"premiere facture", "1FACTURE 1      "},
                                     {"deuxieme facture", "1FACTURE 2      "},
                                     {"nom du titulaire", "DUPONT ELODIE"}};
  struct Cas {
    const char* nom;
    void (*preparer)(Simulateur&);
    uint16_t statut;
  } cas[] = {
      {"lot en reseau", [](Simulateur&) {}, 0},
      {"lot en reseau refuse", [](Simulateur& s) { s.BillingError("LEC1", 10, 1, 0x10, 0, 1); }, 0xF010},
  };
  for (const Cas& c : cas) {
    c.preparer(sim);
    uint16_t r = 0;
    // The output, which holds the invoices, is released after the search.
    Entree e(zone_lot(7));
    SortieMulti s;
    EXPECT_EQ(
        liberes_en_clair(
            motifs, [&] { r = NKL_FormaterLot("CPS1", "LEC1", "1234", 1, e.tz, e.tt, &s.nb, s.blocs, s.tailles); }),
        std::vector<std::string>{})
        << c.nom;
    EXPECT_EQ(r, c.statut) << c.nom;
  }
}

// Invoices made on the portable reader, unloaded with a cardholder code: the
// code and the invoices' data, on success and on failure.
TEST_F(EffacementLots, UnloadingInvoicesMadeOnTheReaderWipesTheCodeAndTheInvoices) {
  const std::vector<Motif> motifs = {{"code porteur", "1234        "},
                                     {"facture", "FACTURE FAITE SUR LE LECTEUR NUMERO 1"}};
  struct Cas {
    const char* nom;
    void (*preparer)(Simulateur&);
    uint16_t statut;
  } cas[] = {
      {"dechargees", [](Simulateur&) {}, 0},
      {"lecteur absent", [](Simulateur& s) { s.InjectStatus("Echange", 0x0400, 0, 1); }, 0x0400},
  };
  for (const Cas& c : cas) {
    c.preparer(sim);
    SortieMulti s;
    uint16_t r = 0;
    EXPECT_EQ(liberes_en_clair(
                  motifs, [&] { r = NKL_DechargerFSETLA("CPS1", "LEC1", "1234", "ID1", &s.nb, s.blocs, s.tailles); }),
              std::vector<std::string>{})
        << c.nom;
    EXPECT_EQ(r, c.statut) << c.nom;
  }
}

// Invoices loaded into the portable reader, then unloaded with a cardholder
// code: the code and the invoices, on success and on failure.
TEST_F(EffacementLots, UnloadingLoadedInvoicesWipesTheCodeAndTheInvoices) {
  auto facture = [](char marque) {
    Bytes f;
    for (int i = 0; i < 2; ++i) {
      Bytes r =
          texte(std::string(1, i == 0 ? '1' : '2') + "FACTURE " + marque + " ENREGISTREMENT " + std::to_string(i));
      r.resize(128, ' ');
      f = f + r;
    }
    return f;
  };
  const Bytes f1 = facture('A'), f2 = facture('B');
  {
    Entree e(zone_group(152, {texte("P1"), f1}) + zone_group(152, {texte("P2"), f2}));
    SortieMulti s;
    ASSERT_EQ(NKL_ChargerFacturesPdT("LEC1", "ID1", 1, e.tz, e.tt, &s.nb, s.blocs, s.tailles), 0);
  }
  const std::vector<Motif> motifs = {{"code porteur", "1234        "},
                                     {"facture", "FACTURE A ENREGISTREMENT 1"},
                                     {"autre facture", "FACTURE B ENREGISTREMENT 1"}};
  struct Cas {
    const char* nom;
    void (*preparer)(Simulateur&);
    uint16_t statut;
  } cas[] = {
      {"dechargees", [](Simulateur&) {}, 0},
      {"lecteur absent", [](Simulateur& s) { s.InjectStatus("Echange", 0x0400, 0, 1); }, 0x0400},
  };
  for (const Cas& c : cas) {
    c.preparer(sim);
    Entree e(zone_group(156, {texte("P1"), f1}) + zone_group(156, {texte("P2"), f2}));
    SortieMulti s;
    uint16_t r = 0;
    EXPECT_EQ(liberes_en_clair(motifs,
                               [&] {
                                 r = NKL_DechargerFacturesPdT("CPS1", "LEC1", "1234", "ID1", 1, e.tz, e.tt, &s.nb,
                                                              s.blocs, s.tailles);
                               }),
              std::vector<std::string>{})
        << c.nom;
    EXPECT_EQ(r, c.statut) << c.nom;
  }
}

// A portable-reader load masks the invoices it hands to the reader and never
// unmasks them: with a masking set for kind 1 invoices in mode 3 (the name at
// offset 40 of the first record), the masking buffer is empty once the load
// returns, and no released block holds the name.
class EffacementChargement : public BancLots {
 protected:
  void preparer() override {
    const std::string source = inst.source("tablebin.nkl");
    ASSERT_TRUE(
        inst.fabriquer("tablebin.nkl", nkltest::remplacer(source, "table 900\ntable 901\ntable 902\ntable 903\n",
                                                          "table 900\n"
                                                          "u16:1 u16:1 str:\"3\" u16:0 u16:0 u16:1 u16:0 s8:\"2\" "
                                                          "s8:\" \" u16:94 u8:0x31 u8:0x32\n"
                                                          "table 901\n"
                                                          "table 902\n"
                                                          "u16:1 s8:\"1\" s8:\" \" u16:1 u16:0\n"
                                                          "table 903\n"
                                                          "u16:40 u16:18 s8:\"*\"\n")));
  }
  void TearDown() override {
    BancLots::TearDown();
    inst.restaurer("tablebin.nkl");
  }
};

TEST_F(EffacementChargement, ALoadLeavesNothingMaskedBehind) {
  auto enregistrement = [](char type, const std::string& t) {
    Bytes r = Bytes{static_cast<uint8_t>(type)} + texte(t);
    r.resize(128, ' ');
    return r;
  };
  Bytes premier = enregistrement('1', "FACTURE A");
  const std::string nom = "NOM PATIENT SECRET";
  std::copy(nom.begin(), nom.end(), premier.begin() + 40);
  const Bytes facture = premier + enregistrement('2', "FACTURE A SUITE");
  Entree e(zone_group(152, {texte("P1"), facture}));
  SortieMulti s;
  uint16_t r = 0xFFFF;
  // The name masking takes, and bytes of the invoice it leaves in clear.
  EXPECT_EQ(
      liberes_en_clair({{"nom masque", nom}, {"facture en clair", "2FACTURE A SUITE"}},
                       [&] { r = NKL_ChargerFacturesPdT("LEC1", "ID1", 1, e.tz, e.tt, &s.nb, s.blocs, s.tailles); }),
      std::vector<std::string>{});
  EXPECT_EQ(r, 0);
  EXPECT_EQ(nkl::ulTailleMasquage(), 0u);
}

}  // namespace
}  // namespace nkltest
