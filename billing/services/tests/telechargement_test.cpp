// Software and data download end to end: the request and the blocks the
// simulated reader receives for files around the block size, what the reader
// keeps, and the refusals and faulty answers.
#include <string>

#include <korva/position.h>

#include "banc_lots.h"

namespace nkltest {
namespace {

// The i * 7 term alone repeats after 256 bytes, so i / 251 shifts it: byte 256 is 1 where byte 0
// is 0. A block sent twice or cut at the wrong offset then fails the comparison.
Bytes fichier(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}
// The first two fields and the file's length go into the request; the fourth field, "TLA", comes
// back in the head of the blocks.
Bytes zone_appli(const Bytes& f) { return zone_group(51, {texte("APPLI"), texte("0301"), f, texte("TLA")}); }
Bytes zone_donnees(const Bytes& f) { return zone_group(52, {texte("DONNEES"), f, texte("BEN")}); }

class Telechargement : public BancLots {
 protected:
  uint16_t appli(const Bytes& zone, const char* ressource = "LEC1") {
    Entree e(zone);
    return NKL_ChargerAppli(ressource, 1, e.tz, e.tt);
  }
  uint16_t donnees(const Bytes& zone, const char* ressource = "LEC1") {
    Entree e(zone);
    return NKL_ChargerDonneesTLA(ressource, 1, e.tz, e.tt);
  }
  // Reads in two steps: the call with a null buffer gives the length, the second fills a buffer of
  // that size.
  Bytes lecteur(const char* quoi) const {
    auto lire = sim.f<uint32_t (*)(const char*, const char*, uint8_t*, uint32_t)>("SIM_TremoBillingRead");
    Bytes b(lire("LEC1", quoi, nullptr, 0));
    lire("LEC1", quoi, b.data(), static_cast<uint32_t>(b.size()));
    return b;
  }
};

TEST_F(Telechargement, SoftwareInBlocks) {
  // K = 2: blocks of at most 2040 bytes of the file after an 8-byte head.
  struct Cas {
    size_t taille;
    // Bit 0x01 marks the first block and 0x10 the last. A file that fits in one block has both,
    // 0x11, and a middle block has neither.
    std::vector<std::pair<uint8_t, size_t>> blocs;  // position byte, data bytes
  } cas[] = {
      {0, {}},
      {1, {{0x11, 1}}},
      {2040, {{0x11, 2040}}},
      {2041, {{0x01, 2040}, {0x10, 1}}},
      {5000, {{0x01, 2040}, {0x00, 2040}, {0x10, 920}}},
  };
  for (const Cas& c : cas) {
    // Restarts the exchange numbering, so that requete(0) is this case's request and block j is
    // requete(j + 1).
    sim.LogClear();
    const Bytes f = fichier(c.taille);
    ASSERT_EQ(appli(zone_appli(f)), 0) << c.taille;
    ASSERT_EQ(echanges(), 1 + c.blocs.size()) << c.taille;
    // The length travels as six digits padded with zeros: 2041 becomes "002041", and the empty
    // file "000000".
    const std::string lg = std::string(6 - std::to_string(c.taille).size(), '0') + std::to_string(c.taille);
    EXPECT_EQ(requete(0), hex("FF 01 03 01") + texte("APPLI   0301" + lg)) << c.taille;
    // Offset in the file of the next expected block; it advances by the data bytes, without the
    // head.
    size_t envoye = 0;
    for (size_t j = 0; j < c.blocs.size(); ++j) {
      const auto [position, n] = c.blocs[j];
      EXPECT_EQ(requete(static_cast<uint32_t>(j + 1)),
                hex("FF 01 03 02") + texte("TLA") + Bytes{position} +
                    Bytes(f.begin() + static_cast<long>(envoye), f.begin() + static_cast<long>(envoye + n)))
          << c.taille << " block " << j;
      envoye += n;
    }
    EXPECT_EQ(lecteur("application"), f) << c.taille;
  }
}

TEST_F(Telechargement, DataInBlocks) {
  // K = 2: blocks of at most 2041 bytes after a 7-byte head; byte 6 marks
  // the last block.
  struct Cas {
    // 4100 bytes split as 2041 + 2041 + 18. An exact 2041 stays a single block, with no empty
    // block after it.
    size_t taille;
    std::vector<size_t> blocs;
  } cas[] = {{0, {}}, {2041, {2041}}, {2042, {2041, 1}}, {4100, {2041, 2041, 18}}};
  for (const Cas& c : cas) {
    sim.LogClear();
    const Bytes f = fichier(c.taille);
    ASSERT_EQ(donnees(zone_donnees(f)), 0) << c.taille;
    ASSERT_EQ(echanges(), 1 + c.blocs.size()) << c.taille;
    const std::string lg = std::string(6 - std::to_string(c.taille).size(), '0') + std::to_string(c.taille);
    // Here the length comes before the name, the reverse of the software request, and the name is
    // padded to eight characters.
    EXPECT_EQ(requete(0), hex("01 04 00 00 0B 01") + texte(lg + "DONNEES ")) << c.taille;
    size_t envoye = 0;
    for (size_t j = 0; j < c.blocs.size(); ++j) {
      // The flag depends on the block count, so a single block is at once first and last and
      // carries 1.
      const bool dernier = j + 1 == c.blocs.size();
      EXPECT_EQ(requete(static_cast<uint32_t>(j + 1)),
                hex("01 04 00 00 0B 02") + Bytes{static_cast<uint8_t>(dernier ? 1 : 0)} +
                    Bytes(f.begin() + static_cast<long>(envoye), f.begin() + static_cast<long>(envoye + c.blocs[j])))
          << c.taille << " block " << j;
      envoye += c.blocs[j];
    }
    // With an empty file no block is sent, so what the reader holds is compared for the other
    // sizes only.
    EXPECT_TRUE(c.taille == 0 || lecteur("data") == f) << c.taille;
  }
}

TEST_F(Telechargement, RefusalsBeforeTheReader) {
  const Bytes a = zone_appli(fichier(10));
  // Nine characters are one too many for a resource name, and the empty name below is refused with
  // the same status.
  EXPECT_EQ(appli(a, "LECTEUR12"), NKL_ERR_PARAMETRE);
  EXPECT_EQ(appli(a, ""), NKL_ERR_PARAMETRE);
  EXPECT_EQ(appli(a, "CPS1"), 0xF101);  // the card slot, not the reader's
  EXPECT_EQ(appli(zone_donnees(fichier(10))),
            korva::position(korva::kPosGroupeObligatoire, 51));  // not a software file
  EXPECT_EQ(donnees(zone_appli(fichier(10))), korva::position(korva::kPosGroupeObligatoire, 52));
  // The version must be numeric: the X in "03X1" gives a status of its own, not the general
  // parameter error.
  EXPECT_EQ(appli(zone_group(51, {texte("APPLI"), texte("03X1"), fichier(10), texte("TLA")})), 0x9002);
  Entree e(a);
  EXPECT_EQ(NKL_ChargerAppli("LEC1", 2, e.tz, e.tt), NKL_ERR_PARAMETRE);
  // This state outlives the call, so it is put back before the next check; otherwise the series
  // refusal would hide the status expected there.
  nkl::etat().bSerieEnCours = true;
  EXPECT_EQ(appli(a), NKL_ERR_SERIE_EN_COURS);
  EXPECT_EQ(donnees(zone_donnees(fichier(10))), NKL_ERR_SERIE_EN_COURS);
  nkl::etat().bSerieEnCours = false;
  nkl::etat().usEtatTREMO = 0x8FFF;
  EXPECT_EQ(appli(a), 0x8FFF);
  nkl::etat().usEtatTREMO = 0;
  // The log is not cleared in this test, so this one count covers every refusal above; a check
  // that does reach the reader would have to go after it.
  EXPECT_EQ(echanges(), 0u);
}

TEST_F(Telechargement, FaultyAnswers) {
  struct Cas {
    const char* nom;
    bool logiciel;
    void (*preparer)(Telechargement&);
    uint16_t statut;
    // Exchanges made before the service gives up: 1 stops at the request, 2 at the first block, 3
    // at the second. An error code from the reader is returned as 0xF000 plus the code, so 0x23
    // gives 0xF023; a malformed or empty answer gives 0xF0FF, and a dialogue ended too early
    // 0xF100.
    uint32_t echanges;
  } cas[] = {
      {"taille de bloc nulle", true, [](Telechargement& t) { t.sim.repondre(hex("00 02 00")); }, 0xF0FF, 1},
      {"autre reponse a la demande", true, [](Telechargement& t) { t.sim.repondre(hex("00 01 02")); }, 0xF001, 1},
      {"rapport d'erreur", true, [](Telechargement& t) { t.erreurLecteur(31, 0x23); }, 0xF023, 1},
      {"reponse vide", true, [](Telechargement& t) { t.sim.repondre({}); }, 0xF0FF, 1},
      {"fin avant le dernier bloc", true, [](Telechargement& t) { t.sim.InjectAnswer(1, hex("00 01").data(), 2); },
       0xF100, 2},
      {"bloc refuse", true, [](Telechargement& t) { t.erreurLecteur(32, 0x40, 1); }, 0xF040, 3},
      {"bloc sans reponse", true, [](Telechargement& t) { t.sim.InjectAnswer(2, nullptr, 0); }, 0xF0FF, 3},
      {"donnees: fin avant la fin", false, [](Telechargement& t) { t.sim.InjectAnswer(1, hex("01").data(), 1); },
       0xF100, 2},
      {"donnees: bloc refuse", false, [](Telechargement& t) { t.erreurLecteur(51, 0x41); }, 0xF041, 2},
      {"donnees: lecteur absent", false, [](Telechargement& t) { t.sim.InjectStatus("Echange", 0x0400, 1, 1); }, 0x0400,
       1},
  };
  for (const Cas& c : cas) {
    sim.LogClear();
    c.preparer(*this);
    // 5000 bytes need three blocks in either format (the data file splits as 2041 + 2041 + 918),
    // so a fault on the first or second block strikes while more remains to send.
    const uint16_t r = c.logiciel ? appli(zone_appli(fichier(5000))) : donnees(zone_donnees(fichier(5000)));
    EXPECT_EQ(r, c.statut) << c.nom;
    EXPECT_EQ(echanges(), c.echanges) << c.nom;
    // The reader is left free.
    char date[13];
    // Reading the clock exchanges with the reader too, so it comes after the count has been
    // checked.
    EXPECT_EQ(NKL_LireDateLecteur("LEC1", date), 0) << c.nom;
  }
  // A reader whose configuration changed answers 0x0040 once: the request
  // goes again.
  const uint32_t avant = appels("Echange");
  sim.InjectStatus("Echange", 0x0040, 0, 1);
  EXPECT_EQ(appli(zone_appli(fichier(10))), 0);
  // Ten bytes fit in one block: the request answered 0x0040, the same request again, then the
  // block make three calls.
  EXPECT_EQ(appels("Echange") - avant, 3u);
}

}  // namespace
}  // namespace nkltest
