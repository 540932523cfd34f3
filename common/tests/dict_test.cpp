// Dictionary lookups and the zone format control, over the generated
// dictionary "tablebin.qtb" of the control fixture.
#include <string>
#include <utility>
#include <vector>

#include "commod_testutil.h"

using namespace testutil;

namespace {

using Groupes = std::vector<std::pair<uint16_t, std::vector<std::string>>>;

// A created structured zone holding the groups; released with its buffer.
class Zone {
 public:
  // The checks are EXPECT and not ASSERT because a fatal assertion returns from its function,
  // which gtest does not allow in a constructor. A failed creation therefore does not stop the
  // groups from being added.
  explicit Zone(const Groupes& groupes, uint32_t taille = 4096) {
    EXPECT_EQ(MC_usCreerZoneMemoire(taille, 1, &numero_), 0);
    for (const auto& [id, champs] : groupes) {
      EXPECT_EQ(MC_usAjouterGroupe(numero_, id), 0);
      for (const std::string& c : champs)
        EXPECT_EQ(MC_usAjouterChamp(numero_, c.data(), static_cast<uint32_t>(c.size())), 0);
    }
  }
  // The buffer outlives its zone number, so its address is read while the number is still valid,
  // then the number is released and the buffer freed. Released first, the number could no longer
  // be used to find the buffer.
  ~Zone() {
    uint32_t lg = 0;
    uint8_t* buffer = nullptr;
    MC_pucLireBuffer(numero_, &lg, &buffer);
    MC_usLibererZoneMemoire(numero_);
    MC_Liberer(buffer);
  }
  uint16_t numero() const { return numero_; }

 private:
  uint16_t numero_ = 0xFFFF;
};

// The configuration must be in place before the library starts and stay until it has stopped. Its
// lock is held for the whole test, so tests using "korva.ini" wait for one another.
class DictionnaireTest : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    config_ = std::make_unique<ConfigurationKorva>("[commun]\nrepertoiretable=" COMMOD_FIXTURES_DIR "/controle\n");
    // With two null arguments this start-up is expected to answer 0xF6F1, not 0; the tests go on
    // to use the dictionary all the same.
    ASSERT_EQ(MC_usInitLIB(nullptr, nullptr), 0xF6F1);
  }
  void TearDown() override {
    MC_usTermLIB();
    config_.reset();
  }

 private:
  std::unique_ptr<ConfigurationKorva> config_;
};

// A fault code is a family base plus a rank counted from 1: 0x9000 for a field, 0xA000 for an
// unknown group, 0xA800 for a wrong field count. Field ranks run on through the zone: in the last
// case groups 210 and 100 hold two fields each, so the short date is field 5, hence 0x9005.
TEST_F(DictionnaireTest, FormatControlCodes) {
  struct Cas {
    const char* quoi;
    Groupes groupes;
    uint16_t attendu;
  };
  const Cas cas[] = {
      {"conforming zone", {{100, {"12", "OUI"}}, {150, {"20240229"}}, {100, {"7", ""}}}, 0},
      {"unknown third group", {{100, {"12", "OUI"}}, {150, {"20240229"}}, {9999, {"x"}}}, 0xA003},
      {"one field too few", {{150, {"20240229"}}, {100, {"12"}}}, 0xA802},
      {"one field too many", {{100, {"12", "OUI", "X"}}}, 0xA801},
      {"small letters in 'A', before its values", {{150, {"20240101"}}, {100, {"12", "oui"}}}, 0x9003},
      {"value outside the list", {{100, {"12", "OUX"}}}, 0x9002},
      {"'A' beyond its maximum", {{100, {"12", "OUIS"}}}, 0x9002},
      {"'N' with a letter", {{100, {"1A", "OUI"}}}, 0x9001},
      {"'N' beyond its maximum", {{100, {"1234", "NON"}}}, 0x9001},
      {"empty mandatory 'N'", {{100, {"", "OUI"}}}, 0x9001},
      {"empty optional field skips its values", {{100, {"5", ""}}}, 0},
      {"invalid date", {{150, {"20230229"}}}, 0x9001},
      {"date too short", {{100, {"12", "OUI"}}, {150, {"2024010"}}}, 0x9003},
      {"other type: value in small letters", {{200, {"ABC", "", "oui"}}}, 0},
      {"other type: a prefix of a value", {{200, {"ABC", "", "OU"}}}, 0x9003},
      {"'A' significant length 2, minimum 3", {{200, {"AB  ", "", ""}}}, 0x9001},
      {"'A' significant length 2, minimum 2", {{210, {"AB  ", ""}}}, 0},
      {"'L' with a digit", {{200, {"ABC", "A1", ""}}}, 0x9002},
      {"fields counted across groups", {{210, {"AB", "1"}}, {100, {"12", "NON"}}, {150, {"2024"}}}, 0x9005},
  };
  for (const Cas& c : cas) {
    Zone z(c.groupes);
    EXPECT_EQ(MC_usControlerFormatZoneMemoire(z.numero()), c.attendu) << c.quoi;
    // Starts at 99 so that a call that leaves it unwritten is not taken for a counter at 0.
    uint16_t compteur = 99;
    ASSERT_EQ(MC_usLireCompteurGroupe(z.numero(), &compteur), 0);
    EXPECT_EQ(compteur, 0) << c.quoi << ": left at its start";
  }
  Zone vide({});
  EXPECT_EQ(MC_usControlerFormatZoneMemoire(vide.numero()), 0xF810);
  EXPECT_EQ(MC_usControlerFormatZoneMemoire(100), 0xF807);
  // Created by hand because Zone passes 1 for the kind; 0 gives a zone without groups to control.
  // It is released in the same order as in Zone's destructor.
  uint16_t brute = 0;
  ASSERT_EQ(MC_usCreerZoneMemoire(16, 0, &brute), 0);
  EXPECT_EQ(MC_usControlerFormatZoneMemoire(brute), 0xF811);
  uint32_t lg;
  uint8_t* buffer;
  MC_pucLireBuffer(brute, &lg, &buffer);
  MC_usLibererZoneMemoire(brute);
  MC_Liberer(buffer);
}

// Far into a large zone the code of a fault stays in its family, at the
// family's last code once the rank no longer fits: a field at rank 4096 is
// not "group 0 unknown", a group at rank 2048 not "group 0 field count".
TEST_F(DictionnaireTest, FaultsFarIntoTheZone) {
  // The faulty group has rank avant + 1, and so has its field, since the groups before it hold one
  // field each. Rank 4095 is 0xFFF and gives 0x9FFF; rank 2047 is 0x7FF and gives 0xA7FF or
  // 0xAFFF. Unclamped, unknown group 2101 (0x835) would give 0xA835, a field count fault in group
  // 53. Rank 65537 would come back as 1 if cut to 16 bits.
  struct Cas {
    const char* quoi;
    uint32_t avant;  // conforming one-field groups before the faulty group
    std::pair<uint16_t, std::vector<std::string>> fautif;
    uint16_t attendu;
  };
  const std::pair<uint16_t, std::vector<std::string>> dateFausse{150, {"20230229"}};
  const std::pair<uint16_t, std::vector<std::string>> inconnu{9999, {"x"}};
  const std::pair<uint16_t, std::vector<std::string>> champManquant{100, {"12"}};
  const Cas cas[] = {
      {"field 4094", 4093, dateFausse, 0x9FFE},
      {"field 4095, the last exact one", 4094, dateFausse, 0x9FFF},
      {"field 4096", 4095, dateFausse, 0x9FFF},
      {"field 4200", 4199, dateFausse, 0x9FFF},
      {"field 8192", 8191, dateFausse, 0x9FFF},
      {"group 2047 unknown, the last exact one", 2046, inconnu, 0xA7FF},
      {"group 2048 unknown", 2047, inconnu, 0xA7FF},
      {"group 2101 unknown", 2100, inconnu, 0xA7FF},
      {"group 8192 unknown", 8191, inconnu, 0xA7FF},
      {"group 65537 unknown", 65536, inconnu, 0xA7FF},
      {"group 2047 short of a field", 2046, champManquant, 0xAFFF},
      {"group 2048 short of a field", 2047, champManquant, 0xAFFF},
      {"group 8192 short of a field", 8191, champManquant, 0xAFFF},
  };
  for (const Cas& c : cas) {
    Groupes groupes(c.avant, {150, {"20240101"}});
    groupes.push_back(c.fautif);
    // Sixteen bytes a group, twice the eight characters of a date. The default 4096 could not hold
    // the longest case, which asks for 1,048,592 bytes.
    Zone z(groupes, 16 * (c.avant + 1));
    EXPECT_EQ(MC_usControlerFormatZoneMemoire(z.numero()), c.attendu) << c.quoi;
  }
}

TEST_F(DictionnaireTest, Lookups) {
  uint16_t* groupes = nullptr;
  uint16_t n = 0;
  ASSERT_EQ(MC_usDonnerListeGroupes(&groupes, &n), 0);
  EXPECT_EQ(std::vector<uint16_t>(groupes, groupes + n), (std::vector<uint16_t>{100, 150, 200, 210}));
  MC_Liberer(groupes);

  uint8_t* infos = nullptr;
  ASSERT_EQ(MC_usDonnerInformationChamp(200, &infos, &n), 0);
  // Fatal, because the pointer arithmetic below reads the third record.
  ASSERT_EQ(n, 3);
  const uint8_t* troisieme = infos + 2 * MC_INFO_CHAMP_TAILLE;
  int32_t reserve = 0;
  uint16_t nbValeurs = 0;
  // Copied out with memcpy because a number inside a byte record may not be aligned for its type.
  std::memcpy(&reserve, troisieme + MC_INFO_CHAMP_RESERVE, 4);
  std::memcpy(&nbValeurs, troisieme + MC_INFO_CHAMP_NB_VAL, 2);
  EXPECT_EQ(troisieme[MC_INFO_CHAMP_TYPE], '?');
  EXPECT_EQ(reserve, 7);
  EXPECT_EQ(nbValeurs, 2);
  MC_Liberer(infos);
  // Any non-null address will do: it shows that the refused call itself sets the pointer to null.
  // It is never read through or freed.
  infos = reinterpret_cast<uint8_t*>(&n);
  EXPECT_EQ(MC_usDonnerInformationChamp(9999, &infos, &n), 0xF805);
  EXPECT_EQ(infos, nullptr);

  struct Cas {
    uint16_t groupe;
    uint8_t champ, valeur;
    const char* texte;  // null: 0xF805
  };
  // Fields and values count from 1, so field 0 is refused. Group 100 has two fields: the first has
  // no list of values, and the second has two, so value 3 is refused.
  const Cas cas[] = {{100, 2, 1, "OUI"},   {200, 3, 2, "NON"},   {100, 2, 3, nullptr}, {100, 3, 1, nullptr},
                     {100, 1, 1, nullptr}, {100, 0, 1, nullptr}, {9999, 1, 1, nullptr}};
  for (const Cas& c : cas) {
    char* texte = nullptr;
    uint16_t cr = MC_usDonnerChampValeur(c.groupe, c.champ, c.valeur, &texte);
    if (c.texte) {
      ASSERT_EQ(cr, 0);
      EXPECT_STREQ(texte, c.texte);
    } else {
      // The uint8_t ranks are widened to int because a stream would print them as characters.
      EXPECT_EQ(cr, 0xF805) << c.groupe << "/" << int(c.champ) << "/" << int(c.valeur);
      EXPECT_EQ(texte, nullptr);
    }
    MC_Liberer(texte);
  }
}

}  // namespace
