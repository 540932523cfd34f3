// Configuration articles and their history: a golden article with its CRC,
// the layout of triples across records, the invoice article given once per
// configuration, the lot step taking the invoices' articles into the history
// and appending it when its delay is exceeded, the delays and the history
// file read back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <korva/crc16.h>
#include <korva/test_support.h>

#include <filesystem>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "base_installee.h"
#include "catalogue.h"
#include "etat.h"
#include "installation.h"
#include "sysutil.h"
#include "tables.h"
#include "vor.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

namespace fs = std::filesystem;
using nkltest::read_text;
using nkltest::write_text;

// 15 January 2024, 10:30 UTC (the tests run with TZ=UTC).
constexpr uint64_t kMaintenant = 1705314600000ull;

std::string triple(uint8_t n, const std::string& v) {
  return std::string(1, static_cast<char>(n)) + std::string(1, static_cast<char>(v.size())) + v;
}

class Article : public ::testing::Test {
 protected:
  void SetUp() override {
    VersionsPdT v;
    v.reinitialiser();
    ASSERT_EQ(usGTChargerTables(inst.tables().c_str(), v), 0);
    ASSERT_EQ(usVORInitTables(inst.tables().c_str()), 0);
    etat().pcRepertoireTravail = inst.travail().string();
    horloge().millisecondes_epoque = [] { return kMaintenant; };
    liste_composants().vider();
    etat_article() = EtatArticle{};
    etat_article().bVORActif = true;
    charge_ini_delai();  // no ini file: the lot flow's maximum, three days
  }
  void TearDown() override {
    horloge().millisecondes_epoque = nullptr;
    liste_composants().vider();
    historique().vider();
    etat_article() = EtatArticle{};
    static_cast<void>(usSupprTablesVOR());
    static_cast<void>(usGTSupprTables());
    etat().pcRepertoireTravail.reset();
  }
  static std::string article(std::initializer_list<std::pair<const char*, std::string>> composants,
                             const std::string& triples = "") {
    ListeTriee l;
    for (const auto& [k, v] : composants) l.ajouter(k, v);
    std::string a;
    uint8_t marques = 0;
    EXPECT_EQ(usConstruireTypeAB(l, triples, a, marques), 0);
    return a;
  }
  nkltest::Installation inst;
};

TEST_F(Article, GoldenArticleWithItsCrc) {
  ListeTriee l;
  l.ajouter("8", "0401");
  l.ajouter("9", "0400");
  l.ajouter("10", "QEV");
  std::string a;
  uint8_t marques = 0xFF;
  ASSERT_EQ(usConstruireTypeAB(l, triple(40, "NOVA"), a, marques), 0);
  // The list in its order (10 before 8 and 9), the caller's triple, the date
  // triple of component 26; zero bytes to the record's end.
  std::string attendu = "A??" + triple(10, "QEV") + triple(8, "0401") + triple(9, "0400") + triple(40, "NOVA") +
                        triple(26, "202401151030");
  attendu.resize(128, '\0');
  // The CRC spans the working buffer from offset 3: two records here, (35
  // bytes of triples / 128 + 2) x 128; its register is stored high byte first.
  std::string tampon = attendu;
  tampon.resize(256, '\0');
  const uint16_t f =
      korva::crc16_file(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(tampon.data()) + 3, 253));
  attendu[1] = static_cast<char>(f & 0xFF);
  attendu[2] = static_cast<char>(f >> 8);
  EXPECT_EQ(a, attendu);
  EXPECT_EQ(marques, 0);

  std::string v;
  ASSERT_EQ(usGetComposant(a, 9, v), 0);  // type 9 is component 9
  EXPECT_EQ(v, "0400");
  EXPECT_EQ(usGetComposant(a, 3, v), 1);
  EXPECT_EQ(usConstruireTypeAB(ListeTriee{}, "", a, marques), 1);
}

TEST_F(Article, TriplesNeverReachARecordsLastByte) {
  // A triple of 125 bytes from offset 3 would end on byte 127: it starts the
  // next record; a value above 124 bytes is left out.
  const std::string a = article({{"8", std::string(123, 'x')}, {"9", std::string(125, 'y')}});
  ASSERT_EQ(a.size(), 3u * 128);
  EXPECT_EQ(a[3], '\0');
  EXPECT_EQ(a[128], 'B');
  EXPECT_EQ(a[129], 8);
  EXPECT_EQ(a[130], 123);
  EXPECT_EQ(a[256], 'B');
  EXPECT_EQ(a[257], 26);  // the date: no room left after the 125 bytes from offset 1
  EXPECT_EQ(a.find('y'), std::string::npos);
  // Six values of 62 bytes take a record each: more than the working buffer
  // of the format holds (5 records), which grows to what they need.
  const std::string b = article({{"11", std::string(62, '1')},
                                 {"12", std::string(62, '2')},
                                 {"13", std::string(62, '3')},
                                 {"14", std::string(62, '4')},
                                 {"15", std::string(62, '5')},
                                 {"16", std::string(62, '6')}});
  ASSERT_EQ(b.size(), 6u * 128);
  EXPECT_EQ(b[5 * 128 + 1], 16);
  EXPECT_EQ(b[5 * 128 + 65], 26);
}

TEST_F(Article, InvoiceArticleOncePerConfiguration) {
  liste_composants().ajouter("3", "PERMANENT");
  liste_composants().ajouter("25", "PROVISOIRE");
  std::string a;
  const std::string lecteur = triple(40, "SIM00001");
  ASSERT_EQ(usVOR_DonneArticleConfiguration(lecteur, a), 0);
  EXPECT_EQ(a.size(), 128u);
  EXPECT_EQ(etat_article().ucIdentPoste, 0x11);  // both workstation identifiers carried
  ASSERT_EQ(usVOR_DonneArticleConfiguration(lecteur, a), 0);
  EXPECT_TRUE(a.empty());  // the same reader: no article
  EXPECT_EQ(etat_article().ucIdentPoste, 0);
  ASSERT_EQ(usVOR_DonneArticleConfiguration(triple(40, "SIM00002"), a), 0);
  EXPECT_FALSE(a.empty());
  static_cast<void>(usSupprTablesVOR());  // tracking not started: no article
  ASSERT_EQ(usVOR_DonneArticleConfiguration(triple(40, "SIM00003"), a), 0);
  EXPECT_TRUE(a.empty());
}

// A lot input: a leading group, the invoices' group 1234 (one field of
// records) holding an article between two ordinary records, a trailing group.
std::string zone_lot(const std::string& config) {
  const std::string r1(128, '1'), r2(128, '2');
  const std::string enregistrements = r1 + config + r2;
  auto longueur = [](size_t n) {
    return n < 128 ? std::string(1, static_cast<char>(n))
                   : std::string{'\x82', static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
  };
  const std::string champ = longueur(enregistrements.size()) + enregistrements;
  return std::string("\x00\x64\x04\x03LOT", 7) + std::string("\x04\xD2", 2) + longueur(champ.size()) + champ +
         std::string("\x00\xC8\x02\x01Z", 5);
}

TEST_F(Article, LotStepTakesTheArticlesOutIntoTheHistory) {
  liste_composants().ajouter("8", "0401");
  liste_composants().ajouter("3", "POSTE");
  // An article an invoice carried: another version of component 8 (a key
  // type), so another configuration.
  const std::string ancien = article({{"8", "0300"}, {"3", "POSTE"}});
  std::string entree = zone_lot(ancien);
  unsigned char* b[] = {reinterpret_cast<unsigned char*>(entree.data())};
  uint32_t t[] = {static_cast<uint32_t>(entree.size())};
  unsigned char* sb[1] = {};
  uint32_t st[1] = {};
  T_MatriceZData sortie{1, sb, st};
  std::string histo;
  ASSERT_EQ(usVOR_DonneArticleConfigurationLot(triple(40, "SIM"), 'L', T_MatriceZData{1, b, t}, sortie, histo), 0);
  ASSERT_EQ(sortie.sNbZData, 1);
  // The invoices' group without the article, its lengths coded again.
  const std::string attendu = std::string("\x00\x64\x04\x03LOT", 7) +
                              std::string("\x04\xD2\x82\x01\x03\x82\x01\x00", 8) + std::string(128, '1') +
                              std::string(128, '2') + std::string("\x00\xC8\x02\x01Z", 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sb[0]), st[0]), attendu);
  vMEMLibererBloc(sb[0]);

  // No history file yet: created 1990, so its delay is exceeded and the two
  // configurations (the invoice's, completed with the extracted component 3,
  // and the current one) go with the lot.
  ASSERT_EQ(histo.size(), 2u * 128);
  EXPECT_TRUE(etat_article().bPurgeHisto);
  std::string v;
  EXPECT_EQ(usGetComposant(histo.substr(0, 128), 8, v), 0);
  EXPECT_EQ(v, "0401");
  const std::string complete = histo.substr(128);
  EXPECT_EQ(usGetComposant(complete, 8, v), 0);
  EXPECT_EQ(v, "0300");
  EXPECT_EQ(complete.substr(30, 7), triple(3, "POSTE"));  // the extracted triple after the article's own
  const std::string fichier = read_text(inst.travail() / "historique.txt");
  EXPECT_EQ(fichier.substr(0, 12), "199001010000");
  EXPECT_EQ(fichier.size(), 12u + 256);

  // The lot went: the history starts again from now.
  ASSERT_EQ(usVOR_NKLTraitement(1), 0);
  EXPECT_EQ(read_text(inst.travail() / "historique.txt"), "202401151030");
  EXPECT_FALSE(etat_article().bPurgeHisto);

  // A history younger than the delay stays on the workstation; the same
  // configuration met again keeps one article, with the later date.
  ASSERT_EQ(usVOR_DonneArticleConfigurationLot(triple(40, "SIM"), 'L', T_MatriceZData{1, b, t}, sortie, histo), 0);
  vMEMLibererBloc(sb[0]);
  EXPECT_TRUE(histo.empty());
  horloge().millisecondes_epoque = [] { return kMaintenant + 60000; };
  ASSERT_EQ(usVOR_DonneArticleConfigurationLot(triple(40, "SIM"), 'L', T_MatriceZData{1, b, t}, sortie, histo), 0);
  vMEMLibererBloc(sb[0]);
  ASSERT_EQ(usChargeHistoConfig(), 0);
  EXPECT_EQ(historique().taille(), 3u);  // the date and two configurations
  for (const auto& e : historique().elements())
    if (e.cle != std::string(1, '\0') && usGetComposant(e.valeur, 8, v) == 0 && v == "0401") {
      static_cast<void>(usGetComposant(e.valeur, 26, v));
      EXPECT_EQ(v, "202401151031");
    }

  // A failed lot keeps the history for the next.
  etat_article().bPurgeHisto = true;
  ASSERT_EQ(usVOR_NKLTraitement(0), 0);
  EXPECT_GT(read_text(inst.travail() / "historique.txt").size(), 12u);

  // Tracking not started: 0xF600, no output.
  static_cast<void>(usSupprTablesVOR());
  EXPECT_EQ(usVOR_DonneArticleConfigurationLot("", 'L', T_MatriceZData{1, b, t}, sortie, histo), 0xF600);
  EXPECT_EQ(sortie.sNbZData, 0);
}

// The copy codes lengths in their shortest form: a field length the input
// coded as the single byte 0x80 takes two bytes. When the longer copy does
// not fit the input's blocks, the lot is refused rather than cut.
TEST_F(Article, ALotCopyThatWouldNotFitIsRefused) {
  liste_composants().ajouter("8", "0401");
  const std::string tete = std::string("\x00\x64\x04\x03LOT", 7);
  std::string entree = tete + std::string("\x04\xD2\x81\x81\x80", 5) + std::string(128, '1');
  unsigned char* sb[1] = {};
  uint32_t st[1] = {};
  T_MatriceZData sortie{1, sb, st};
  std::string histo;
  {
    unsigned char* b[] = {reinterpret_cast<unsigned char*>(entree.data())};
    uint32_t t[] = {static_cast<uint32_t>(entree.size())};
    EXPECT_EQ(usVOR_DonneArticleConfigurationLot("", 'L', T_MatriceZData{1, b, t}, sortie, histo), 0xFB04);
    EXPECT_EQ(sortie.sNbZData, 0);
  }
  // One byte of room more: the copy goes whole.
  entree.push_back('\0');
  unsigned char* b[] = {reinterpret_cast<unsigned char*>(entree.data())};
  uint32_t t[] = {static_cast<uint32_t>(entree.size())};
  sortie = T_MatriceZData{1, sb, st};
  ASSERT_EQ(usVOR_DonneArticleConfigurationLot("", 'L', T_MatriceZData{1, b, t}, sortie, histo), 0);
  ASSERT_EQ(sortie.sNbZData, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sb[0]), st[0]),
            tete + std::string("\x04\xD2\x81\x82\x81\x80", 6) + std::string(128, '1'));
  vMEMLibererBloc(sb[0]);
}

TEST_F(Article, DelaysOfTheFlows) {
  struct CasSecondes {
    const char* texte;
    uint32_t secondes;
  } secondes[] = {{"010203", 86400 + 7200 + 180}, {"xx0100", 30 * 86400 + 3600}, {"00zz01", 60}, {"01", 86400}};
  for (const auto& c : secondes) EXPECT_EQ(donne_delai_seconde(c.texte), c.secondes) << c.texte;

  // History created two days ago; the lot flow's delay read from the ini
  // file within its bounds (1 hour to 3 days), the test flow's (0 to 1 hour).
  historique().ajouter(std::string(1, '\0'), "202401131030");
  struct Cas {
    const char* ini;
    char flux;
    bool depasse;
  } cas[] = {
      {"LOT=010000\n", 'L', true},                     // one day
      {"LOT=030000\n", 'L', false},                    // three days
      {"LOT=0100\n", 'L', false},                      // not six characters: the maximum, three days
      {"LOT=100000\n", 'L', false},                    // ten days held at three
      {"LOT=000000\n", 'L', true},                     // held at one hour
      {"TEST=000030\n", 'T', true}, {"", 'Z', false},  // a flow without a row: the lot flow, its maximum
  };
  for (const auto& c : cas) {
    write_text(inst.travail() / "delais.ini", std::string("[DELAIS]\n") + c.ini);
    charge_ini_delai();
    EXPECT_EQ(est_delai_depasse(c.flux), c.depasse) << c.ini;
  }
  historique().vider();
  historique().ajouter(std::string(1, '\0'), "2024011310");  // not 12 characters
  EXPECT_TRUE(est_delai_depasse('L'));
}

// Two processes running the lot step 40 times each, each time with a
// configuration of its own: the history read, changed and written by one is
// never written over by the other's, so it keeps all 80.
TEST_F(Article, TwoProcessesLoseNoConfigurationOfTheHistory) {
  constexpr int kFois = 40;
  const std::string ancien = article({{"8", "0300"}, {"3", "POSTE"}});
  std::string entree = zone_lot(ancien);
  liste_composants().ajouter("3", "POSTE");
  auto version = [](int n, int i) {
    char v[5];
    std::snprintf(v, sizeof v, "%c%03d", 'A' + n, i);
    return std::string(v);
  };
  pid_t fils[2] = {};
  for (int n = 0; n < 2; ++n) {
    fils[n] = ::fork();
    ASSERT_GE(fils[n], 0);
    if (fils[n] == 0) {
      for (int i = 0; i < kFois; ++i) {
        liste_composants().remplacer("8", version(n, i));
        unsigned char* b[] = {reinterpret_cast<unsigned char*>(entree.data())};
        uint32_t t[] = {static_cast<uint32_t>(entree.size())};
        unsigned char* sb[1] = {};
        uint32_t st[1] = {};
        T_MatriceZData sortie{1, sb, st};
        std::string histo;
        if (usVOR_DonneArticleConfigurationLot(triple(40, "SIM"), 'L', T_MatriceZData{1, b, t}, sortie, histo) != 0)
          ::_exit(1);
        vMEMLibererBloc(sb[0]);
      }
      ::_exit(0);
    }
  }
  for (pid_t f : fils) {
    int etat = 0;
    ASSERT_EQ(::waitpid(f, &etat, 0), f);
    EXPECT_TRUE(WIFEXITED(etat) && WEXITSTATUS(etat) == 0);
  }
  ASSERT_EQ(usChargeHistoConfig(), 0);
  std::set<std::string> versions;
  for (const auto& e : historique().elements()) {
    std::string v;
    if (e.cle != std::string(1, '\0') && usGetComposant(e.valeur, 8, v) == 0) versions.insert(v);
  }
  for (int n = 0; n < 2; ++n)
    for (int i = 0; i < kFois; ++i) EXPECT_EQ(versions.count(version(n, i)), 1u) << version(n, i);
  EXPECT_FALSE(fs::exists(inst.travail() / "historique.txt.korva-lock"));
}

TEST_F(Article, HistoryFileReadBack) {
  liste_composants().ajouter("8", "0401");
  const std::string a1 = article({{"8", "0100"}}), a2 = article({{"8", "0200"}, {"9", std::string(110, 'n')}});
  ASSERT_EQ(a2.size(), 256u);
  struct Cas {
    const char* nom;
    std::string fichier;
    size_t elements;
    const char* date;
  } cas[] = {
      {"deux articles", "202401010000" + a1 + a2, 3, "202401010000"},
      {"article coupe", "202401010000" + a1 + a2.substr(0, 200), 1, "199001010000"},
      {"suite sans debut", "202401010000" + a2.substr(128), 1, "199001010000"},
      {"enregistrement inconnu", "202401010000" + std::string(128, 'Q'), 1, "199001010000"},
      {"trop court", "2024", 1, "199001010000"},
  };
  for (const auto& c : cas) {
    write_text(inst.travail() / "historique.txt", c.fichier);
    ASSERT_EQ(usChargeHistoConfig(), 0) << c.nom;
    EXPECT_EQ(historique().taille(), c.elements) << c.nom;
    EXPECT_EQ(historique().trouver(std::string(1, '\0'))->valeur, c.date) << c.nom;
  }
  // A history that is no regular file is not read (nor waited on): a link,
  // even to a good history, a FIFO, a link to an endless device.
  const fs::path h = inst.travail() / "historique.txt", bon = inst.travail() / "bon.txt";
  write_text(bon, "202401010000" + a1 + a2);
  struct Refus {
    const char* nom;
    std::function<void()> poser;
  } refus[] = {
      {"lien", [&] { fs::create_symlink(bon, h); }},
      {"tube", [&] { ASSERT_EQ(::mkfifo(h.c_str(), 0600), 0); }},
      {"peripherique", [&] { fs::create_symlink("/dev/zero", h); }},
  };
  for (const auto& c : refus) {
    fs::remove(h);
    c.poser();
    ASSERT_EQ(usChargeHistoConfig(), 0) << c.nom;
    EXPECT_EQ(historique().taille(), 1u) << c.nom;
    EXPECT_EQ(historique().trouver(std::string(1, '\0'))->valeur, "199001010000") << c.nom;
  }
}

}  // namespace
}  // namespace nkl
