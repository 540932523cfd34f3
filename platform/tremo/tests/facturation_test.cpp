// The billing side of the simulated readers as the billing library meets it
// through Echange: a card slot and a reader slot sharing one reader with its
// PAD and channel, the answers to each kind of request (golden bytes), the
// error reports and warnings tests script, the portable reader's transfers.
#include <gtest/gtest.h>

#include <korva/test_support.h>

#include <cstring>
#include <string>

#include "platsvc.h"
#include "tremo.h"

namespace {

using korva::test::Bytes;
using korva::test::hex;

Bytes texte(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The context segment of the profile.
const Bytes kCtx = hex("01 0001 0E 3B0C000025010080810000020000 000000000000000000000000000000000000 1234567890 0002");

class Facturation : public ::testing::Test {
 protected:
  void SetUp() override {
    SIM_PlatReset();
    SIM_TremoReset();
    ASSERT_GE(SIM_TremoAddResource("CPS1", 1), 0);
    ASSERT_GE(SIM_TremoAddResource("LEC1", 0), 0);
    ASSERT_EQ(SIM_TremoBillingReader("CPS1", FACTURATION_PROFIL), 0);
    ASSERT_EQ(SIM_TremoBillingShare("LEC1", "CPS1"), 0);
    ASSERT_EQ(OuvrirSession("TEST", "CPS1", &carte, &unite), 0);
    ASSERT_EQ(OuvrirSession("TEST", "LEC1", &lecteur, &unite), 0);
  }
  Bytes echanger(const Bytes& requete, uint16_t session = 0, uint16_t* statut = nullptr) {
    Bytes reponse(70000, 0xEE);
    uint32_t lg = static_cast<uint32_t>(requete.size()), lgRep = static_cast<uint32_t>(reponse.size());
    const uint16_t r = Echange(session ? session : carte, 0xFFFF, requete.data(), &lg, reponse.data(), &lgRep);
    if (statut) *statut = r;
    EXPECT_TRUE(statut || r == 0) << r;
    reponse.resize(lgRep);
    return reponse;
  }
  // A request with the card part: head, PAD, 01, context, code block.
  static Bytes avec_carte(const Bytes& tete) { return tete + hex("01 01") + Bytes(43, 0) + Bytes(12, ' '); }
  uint16_t carte = 0, lecteur = 0;
  uint8_t unite = 0;
};

TEST_F(Facturation, ResourcesOfOneReaderShareItsPadAndChannel) {
  ASSERT_EQ(SIM_TremoSetChannel("CPS1", 1, 2, 3), 0);
  ASSERT_EQ(SIM_TremoSetChannel("LEC1", 1, 2, 3), 0);
  EXPECT_EQ(SIM_TremoSetChannel("NONE", 1, 2, 3), 1);
  uint8_t lignes[3 * 26];
  uint16_t taille = sizeof lignes;
  ASSERT_EQ(DonneTableRessources(lignes, &taille), 0);
  ASSERT_EQ(taille, 3);
  EXPECT_EQ(Bytes(lignes + 26 + 18, lignes + 26 + 22), hex("01 01 03 02"));  // LAD, PAD, index, type
  EXPECT_EQ(Bytes(lignes + 52 + 18, lignes + 52 + 22), hex("00 01 03 02"));
  EXPECT_EQ(Bytes(lignes + 18, lignes + 22), hex("01 00 00 01"));  // ZRM keeps its defaults
  // Both resources reach the same reader: a clock set through one is read
  // through the other.
  echanger(hex("03 01 11 11") + texte("202402291745"), lecteur);
  const Bytes heure = echanger(hex("03 01 12 12"), carte);
  ASSERT_EQ(heure.size(), 122u);
  EXPECT_EQ(Bytes(heure.begin() + 102, heure.begin() + 114), texte("202402291745"));
}

TEST_F(Facturation, AnswersOfTheCardAndReaderFunctions) {
  struct Cas {
    const char* nom;
    Bytes requete, reponse;
  } cas[] = {
      {"carte du professionnel", avec_carte(hex("03 01 14 14")),
       hex("00") + kCtx + texte("02123456789DUPONT JEAN         20291231") +
           texte("010203CABINET DUPONT      020405CLINIQUE DU PARC    ")},
      {"droits de la carte du patient", avec_carte(hex("03 01 19 19")),
       hex("00") + kCtx + texte("D1850578006084MARTIN PAUL2024010120241231")},
      {"droits de premiere generation", avec_carte(hex("03 01 16 16")) + texte("20240115"),
       hex("00") + kCtx + texte("21850578006084MARTINPAUL12024010120241231")},
      {"configuration", hex("03 01 0D 0D"),
       hex("00") + texte("SIM00001NOVAFACTURAT051220240115    1TLA     030120231201    0")},
      {"identification", hex("01 04 00 00 07 01") + texte("0401V1") + Bytes(6, 0),
       hex("00 00") + texte("TLA00042030105")},
      {"identification ancienne", hex("01 04 00 00 01 01") + texte("0401V1") + Bytes(6, 0),
       hex("00 00") + texte("TLA000420201")},
      {"chiffrement, partie 1", hex("03 01 34 34 01 07 00 5A FF"), hex("00 5A 00 A5")},
      {"chiffrement, derniere partie", hex("03 01 34 34 02 07 41"), hex("00") + texte("1234") + hex("01 1B")},
      {"fin de communication", hex("03 01 08"), hex("02") + kCtx},
      {"fin de dialogue", hex("01 04 00 01"), hex("00")},
      {"effacement", avec_carte(hex("01 04 00 00 06 01")) + texte("ID1      PDT"), hex("00 00") + kCtx},
      {"requete inconnue", hex("05 05 05"), hex("01 22")},
  };
  for (const auto& c : cas) EXPECT_EQ(echanger(c.requete), c.reponse) << c.nom;

  const Bytes etat = echanger(hex("03 01 2B 2B"));
  ASSERT_EQ(etat.size(), 122u);
  EXPECT_EQ(Bytes(etat.begin() + 114, etat.end()), texte("04020107"));
}

TEST_F(Facturation, PatientCardsAndScriptedErrors) {
  const Bytes droits = avec_carte(hex("03 01 19 19"));
  // A first-generation card answers 34 to the newer request.
  ASSERT_EQ(SIM_TremoBillingPatient("LEC1", "ancienne"), 0);
  EXPECT_EQ(echanger(droits), hex("01 22") + kCtx);
  ASSERT_EQ(SIM_TremoBillingPatient("CPS1", "essai"), 0);
  EXPECT_EQ(echanger(droits)[44], 'T');  // the test mark
  EXPECT_EQ(SIM_TremoBillingPatient("CPS1", "personne"), 2);
  ASSERT_EQ(SIM_TremoBillingPatient("CPS1", nullptr), 0);
  EXPECT_EQ(echanger(droits), hex("01 10") + kCtx);

  // Scripted: two error reports after one normal answer, then a warning
  // with the data; reports of the lengths each function's reports have.
  ASSERT_EQ(SIM_TremoBillingPatient("CPS1", "martin"), 0);
  ASSERT_EQ(SIM_TremoBillingError("CPS1", 25, 1, 0x23, 1, 2), 0);
  ASSERT_EQ(SIM_TremoBillingError("CPS1", 25, 3, 0x41, 0, 1), 0);
  EXPECT_EQ(echanger(droits)[0], 0x00);
  EXPECT_EQ(echanger(droits), hex("01 23") + kCtx);
  EXPECT_EQ(echanger(droits), hex("01 23") + kCtx);
  const Bytes avertissement = echanger(droits);
  EXPECT_EQ(Bytes(avertissement.begin(), avertissement.begin() + 2), hex("03 41"));
  EXPECT_EQ(avertissement[45], 'D');
  EXPECT_EQ(echanger(droits)[0], 0x00);
  ASSERT_EQ(SIM_TremoBillingError("CPS1", 18, 1, 0x07, 0, 1), 0);
  EXPECT_EQ(echanger(hex("03 01 12 12")), hex("01 07"));
  ASSERT_EQ(SIM_TremoBillingError("CPS1", 8, 1, 0x07, 0, 1), 0);
  EXPECT_EQ(echanger(hex("03 01 08")).size(), 44u);

  // An empty answer scripted at the manager's level comes back empty.
  SIM_TremoInjectAnswer(0, nullptr, 0);
  uint16_t statut = 0xFFFF;
  EXPECT_TRUE(echanger(hex("03 01 0D 0D"), 0, &statut).empty());
  EXPECT_EQ(statut, 0);
}

TEST_F(Facturation, ReadersThatDoNotKnowARequest) {
  ASSERT_EQ(SIM_TremoBillingReaderText("LEC1", "unknown 30 36:12 36:10 40:9 10\n"), 0);
  EXPECT_EQ(echanger(hex("01 04 00 00 07 01") + Bytes(12, 0), lecteur), hex("01 22") + Bytes(43, 0));
  EXPECT_EQ(echanger(avec_carte(hex("01 04 00 00 0C 01")) + Bytes(9, ' '), lecteur), hex("01 22") + Bytes(43, 0));
  EXPECT_EQ(echanger(avec_carte(hex("01 04 00 00 0A 01")) + Bytes(9, ' '), lecteur), hex("01 22") + Bytes(43, 0));
  EXPECT_EQ(echanger(avec_carte(hex("01 04 00 00 05 01")) + Bytes(9, ' '), lecteur), hex("00 05") + Bytes(43, 0));
  EXPECT_EQ(echanger(hex("03 01 0A 0A 00"), lecteur), hex("01 22") + Bytes(43, 0));
  EXPECT_EQ(SIM_TremoBillingReaderText("LEC1", "block 99\n"), 2);
  EXPECT_EQ(SIM_TremoBillingReaderText("LEC1", "context 01 02\n"), 2);
  EXPECT_EQ(SIM_TremoBillingReaderText("LEC1", "rights25 \"X\"\n"), 2);
  EXPECT_EQ(SIM_TremoBillingReaderText("NONE", "name x\n"), 1);
}

TEST_F(Facturation, PortableReaderTransfers) {
  // Patients: count, then each patient with the last one marked.
  EXPECT_EQ(echanger(avec_carte(hex("01 04 00 00 0A 01")) + texte("ID1      ")), hex("00 04") + kCtx + texte("02"));
  EXPECT_EQ(echanger(hex("01 04 00 00 0A 02")), hex("00 00 00 02") + texte("1850578006084MARTIN PAUL"));
  EXPECT_EQ(echanger(hex("01 04 00 00 0A 03")), hex("00 00 01 02") + texte("2750278006000DURAND ANNE"));

  // Loading two invoices in the second-generation form, the first over two
  // blocks; then unloading them in blocks of at most 2 kilobytes.
  EXPECT_EQ(echanger(hex("01 04 00 00 08 01") + texte("ID1      00300002")), hex("00 01 02"));
  EXPECT_EQ(echanger(hex("01 04 00 00 08 02 46 02 48 31 00 00") + Bytes(100, 'a')), hex("00"));
  EXPECT_EQ(echanger(hex("01 04 00 00 08 02 00 01") + Bytes(100, 'b')), hex("00"));
  EXPECT_EQ(echanger(hex("01 04 00 00 08 02 46 00 01 01") + Bytes(2500, 'c')), hex("02"));
  Bytes charge(3000);
  ASSERT_EQ(SIM_TremoBillingRead("CPS1", "invoices", charge.data(), 3000), 2700u);
  EXPECT_EQ(charge[199], 'b');
  EXPECT_EQ(charge[200], 'c');
  EXPECT_EQ(echanger(avec_carte(hex("01 04 00 00 09 01")) + texte("ID1      ")),
            hex("00 04") + kCtx + texte("002700") + texte("02") + hex("02"));
  const Bytes b1 = echanger(hex("01 04 00 00 09 02"));
  EXPECT_EQ(Bytes(b1.begin(), b1.begin() + 4), hex("00 00 00 01"));  // the first invoice whole
  EXPECT_EQ(b1.size(), 4u + 200);
  const Bytes b2 = echanger(hex("01 04 00 00 09 03"));
  EXPECT_EQ(b2.size(), 2048u);
  EXPECT_EQ(Bytes(b2.begin(), b2.begin() + 4), hex("00 00 00 00"));
  const Bytes b3 = echanger(hex("01 04 00 00 09 03"));
  EXPECT_EQ(Bytes(b3.begin(), b3.begin() + 4), hex("00 00 01 01"));
  EXPECT_EQ(b3.size(), 4u + 2500 - 2044);
  EXPECT_EQ(echanger(hex("01 04 00 00 09 03")), hex("01 11"));

  // Invoices made on the reader: identifier on their first block.
  const Bytes r41 = echanger(avec_carte(hex("01 04 00 00 04 01")) + texte("ID1      "));
  EXPECT_GT(r41.size(), 71u);
  EXPECT_EQ(Bytes(r41.begin() + 45, r41.begin() + 54), texte("000013") + texte("01") + hex("02"));
  EXPECT_EQ(echanger(hex("01 04 00 00 04 02")),
            hex("00 00 07") + texte("FSE0001") + hex("01 01") + texte("FACTURE TLA 1"));

  // Downloads: software with its position byte, data with its last byte.
  EXPECT_EQ(echanger(hex("FF 01 03 01 01 02 03")), hex("00 02 02"));
  EXPECT_EQ(echanger(hex("FF 01 03 02 01 02 03 01") + texte("ABC")), hex("00 00"));
  EXPECT_EQ(echanger(hex("FF 01 03 02 01 02 03 10") + texte("DE")), hex("00 01"));
  EXPECT_EQ(echanger(hex("01 04 00 00 0B 01")), hex("00 01 02"));
  EXPECT_EQ(echanger(hex("01 04 00 00 0B 02 00") + texte("XY")), hex("00 03"));
  EXPECT_EQ(echanger(hex("01 04 00 00 0B 02 01") + texte("Z")), hex("02"));
  uint8_t lu[8] = {};
  EXPECT_EQ(SIM_TremoBillingRead("LEC1", "application", lu, sizeof lu), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lu), 5), "ABCDE");
  EXPECT_EQ(SIM_TremoBillingRead("LEC1", "data", lu, sizeof lu), 3u);

  // Erasing the portable reader's patients.
  echanger(avec_carte(hex("01 04 00 00 06 01")) + texte("ID1      BEN"));
  EXPECT_EQ(echanger(avec_carte(hex("01 04 00 00 0C 01")) + texte("ID1      ")), hex("00 05") + kCtx);
}

TEST_F(Facturation, CertificationAndLots) {
  // Form 1.31 with the card part: the mark, then the invoice certified in its
  // last 32 bytes.
  const Bytes facture(256, 'F');
  const Bytes r3 = echanger(hex("03 01 03 03") + hex("01 01") + Bytes(43, 0) + Bytes(12, ' ') + hex("01 01") + facture);
  ASSERT_EQ(r3.size(), 256u + 45);
  EXPECT_EQ(r3[44], 'F');
  EXPECT_EQ(Bytes(r3.begin() + 45, r3.begin() + 45 + 224), Bytes(facture.begin(), facture.begin() + 224));
  EXPECT_NE(Bytes(r3.end() - 32, r3.end()), Bytes(32, 'F'));
  // Form 1.40: 77 bytes; certification type 1 has the mark at 1.
  const Bytes r46 = echanger(hex("03 01 2E 2E 00 01 01") + Bytes(43, 0));
  ASSERT_EQ(r46.size(), 77u);
  EXPECT_EQ(Bytes(r46.begin() + 1, r46.begin() + 44), kCtx);
  EXPECT_EQ(r46[44], 'F');
  const Bytes r56 = echanger(hex("03 01 2E 2E 01"));
  EXPECT_EQ(r56[1], 'F');

  // First-generation lots: the card part with the first lot only; the last
  // lot's answer carries the context.
  const Bytes premier = echanger(hex("03 01 09 09") + Bytes(57, 0) + hex("01 00") + Bytes(128, 'L'));
  EXPECT_EQ(premier.size(), 33u);
  const Bytes dernier = echanger(hex("03 01 09 09 01 01") + Bytes(128, 'L'));
  EXPECT_EQ(dernier.size(), 76u);
  EXPECT_EQ(Bytes(dernier.begin() + 1, dernier.begin() + 44), kCtx);
}

TEST_F(Facturation, AnswersFromAStreamAndRecordsItsOwn) {
  // The profile's own answers, recorded in the stream's format (the
  // configuration state answer is 122 bytes, the clock set 2).
  const Bytes etat = echanger(hex("03 01 2B 2B"), lecteur);
  const Bytes heure = echanger(hex("03 01 11 11") + texte("202402291745"), lecteur);
  ASSERT_EQ(etat.size(), 122u);
  Bytes donne(SIM_TremoBillingAnswersGiven("LEC1", nullptr, 0));
  SIM_TremoBillingAnswersGiven("CPS1", donne.data(), static_cast<uint32_t>(donne.size()));
  EXPECT_EQ(donne, Bytes{122} + etat + Bytes{2} + heure);

  // Answered again from the record, whatever the request, then records of
  // 255 and 256 bytes, one cut short: empty answers from there on. Card
  // commands still reach the card side.
  Bytes flux = donne + hex("FF 00 00") + Bytes(255, 0x5A) + hex("FF 00 01") + Bytes(256, 0xA5) + hex("03 00 01");
  ASSERT_EQ(SIM_TremoBillingAnswerStream("LEC1", flux.data(), static_cast<uint32_t>(flux.size())), 0);
  EXPECT_EQ(echanger(hex("03 01 14 14")), etat);
  EXPECT_EQ(echanger(hex("03 01 2B 2B"), lecteur), heure);
  EXPECT_EQ(echanger(hex("01 04 00 00 07 01")), Bytes(255, 0x5A));
  EXPECT_EQ(echanger(hex("03 01 12 12")), Bytes(256, 0xA5));
  EXPECT_EQ(echanger(hex("03 01 12 12")), Bytes{});
  EXPECT_EQ(echanger(hex("03 01 14 14")), Bytes{});
  EXPECT_EQ(echanger(hex("00 01 16 00")), hex("00 00 00"));
  EXPECT_EQ(SIM_TremoBillingAnswerStream("NONE", flux.data(), 1), 1);
}

}  // namespace
