// Invoice masking over the fixture's sets (tables 900 to 903): byte-exact
// masking and restoring for both variants and restore flags, the set chosen by
// its conditions, the script's decision, invoices no set lists, and sets whose
// ranges fall outside a record.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <korva/test_support.h>

#include <string>

#include "billsvc.h"
#include "installation.h"
#include "masquage.h"

namespace nkl {
namespace {

using korva::test::Bytes;

const bool kGarde = [] {
  for (const char* nom : {"libtremoin.so", "libtremocl.so", "libqevapi.so"})
    korva::test::load_library(nom, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  return true;
}();

// Three records: "2A" (with "XYZ" at 40), "4 ", and "2A" again whose bytes at
// 40 are given.
Bytes facture(const std::string& condition = "XYZ") {
  auto enr = [](char type, char complement, std::initializer_list<std::pair<size_t, std::string>> champs) {
    std::string r(128, '.');
    r[0] = type;
    r[35] = complement;
    for (const auto& [o, t] : champs) r.replace(o, t.size(), t);
    return r;
  };
  const std::string f = enr('2', 'A', {{10, "ABCDE"}, {20, "FGH"}, {40, "XYZ"}, {50, "K"}}) +
                        enr('4', ' ', {{60, "k"}, {70, "WXYZ"}}) +
                        enr('2', 'A', {{10, "abcde"}, {20, "fgh"}, {40, condition}, {50, "L"}});
  return Bytes(f.begin(), f.end());
}

// The invoice with some bytes replaced.
Bytes avec(Bytes b, std::initializer_list<std::pair<size_t, std::string>> champs) {
  for (const auto& [o, t] : champs) std::copy(t.begin(), t.end(), b.begin() + static_cast<long>(o));
  return b;
}

class Masquage : public ::testing::Test {
 protected:
  void demarrer(const std::string& source = "") {
    if (!source.empty()) {
      ASSERT_TRUE(inst.fabriquer("tablebin.nkl", source));
    }
    ASSERT_EQ(NKL_InitLIB(), 0);
  }
  void TearDown() override { NKL_TermLIB(); }
  nkltest::Installation inst;
};

TEST_F(Masquage, MaskAndRestoreByteForByte) {
  demarrer();
  struct Cas {
    const char* nom;
    uint8_t variante, restaurer;
    Bytes masquee, restauree;
    uint8_t masquage2;
  } cas[] = {
      // Set 1: the ranges 10 (5 bytes, '*') and 20 (3 bytes, '#') of both "2A"
      // records; the marker byte 50 of the "2A" records.
      {"variante 1, marque remise", 1, 0,
       avec(facture(),
            {{10, "*****"}, {20, "###"}, {50, "1"}, {256 + 10, "*****"}, {256 + 20, "###"}, {256 + 50, "1"}}),
       avec(facture(), {{50, "1"}, {256 + 50, "1"}}), 0},
      {"variante 2, octet restaure", 2, 1,
       avec(facture(),
            {{10, "*****"}, {20, "###"}, {50, "0"}, {256 + 10, "*****"}, {256 + 20, "###"}, {256 + 50, "0"}}),
       // marker value 2 ORed with the low four bits of the byte it held ('L', the last saved)
       avec(facture(), {{50, std::string(1, 0x30 | ('L' & 0x0F))}, {256 + 50, std::string(1, 0x30 | ('L' & 0x0F))}}),
       'L' & 0x0F},
  };
  for (const auto& c : cas) {
    Bytes f = facture();
    ASSERT_EQ(usMasquageFactures('3', 1, f, 1, c.restaurer, c.variante), 0) << c.nom;
    EXPECT_EQ(sDernierIndiceMasque(), 0) << c.nom;
    EXPECT_EQ(ulTailleMasquage(), 16u) << c.nom;
    EXPECT_EQ(f, c.masquee) << c.nom;
    ASSERT_EQ(usMasquageFactures('3', 1, f, 2, c.restaurer, c.variante), 0) << c.nom;
    EXPECT_EQ(f, c.restauree) << c.nom;
    EXPECT_EQ(ucMasquage2(), c.masquage2) << c.nom;
    EXPECT_EQ(ulTailleMasquage(), 0u) << c.nom;
    // The decision stays until the next masking: its buffer is gone.
    EXPECT_EQ(usMasquageFactures('3', 1, f, 2, c.restaurer, c.variante), 0xFFFF) << c.nom;
  }
}

TEST_F(Masquage, TheSetWhoseConditionsHold) {
  demarrer();
  // A "2A" record without "XYZ" at 40 rules the first set out: the second
  // masks 10 (2 bytes, '-') of the "2A" records and 70 of the "4 " record.
  Bytes f = facture("XYW");
  ASSERT_EQ(usMasquageFactures('3', 1, f, 1, 0, 1), 0);
  EXPECT_EQ(sDernierIndiceMasque(), 1);
  EXPECT_EQ(f, avec(facture("XYW"), {{10, "--"}, {128 + 60, "M"}, {128 + 70, std::string(4, '\0')}, {256 + 10, "--"}}));
  ASSERT_EQ(usMasquageFactures('3', 1, f, 2, 0, 1), 0);
  EXPECT_EQ(f, avec(facture("XYW"), {{128 + 60, "M"}}));

  // Modes and kinds that no set lists: nothing masked, nothing restored.
  for (const auto& [mode, type] : {std::pair{'1', 1}, std::pair{'3', 2}, std::pair{'0', 1}}) {
    Bytes g = facture();
    bool masquee = true;
    int32_t ligne = 7;
    ASSERT_EQ(usEstMasquable(mode, static_cast<uint8_t>(type), g, masquee, ligne), 0);
    EXPECT_FALSE(masquee);
    EXPECT_EQ(ligne, -1);
    ASSERT_EQ(usMasquageFactures(mode, static_cast<uint8_t>(type), g, 1, 0, 1), 0);
    ASSERT_EQ(usMasquageFactures(mode, static_cast<uint8_t>(type), g, 2, 0, 1), 0);
    EXPECT_EQ(g, facture()) << mode << type;
  }
}

TEST_F(Masquage, TheScriptDecides) {
  const std::string src = inst.source("tablebin.nkl");
  demarrer(
      nkltest::remplacer(src, "u16:7 str:\"\" u8:1", "u16:7 str:\"\" u8:1\nu16:8 str:\"NKL_MasquageDecision\" u8:1"));
  struct Cas {
    char mode;
    uint8_t type;
    uint16_t statut;
    bool masquee;
    int32_t ligne;
  } cas[] = {
      {'3', 1, 0, true, 1},                                  // the script names the second set, its conditions aside
      {'3', 2, 0, false, -1},      {'5', 1, 77, false, -1},  // the script's error code
      {'9', 1, 0xFFFF, false, -1},                           // a row outside table 900
      {'4', 1, 0, false, -1},                                // "not masked" with output 0 alone
      {'6', 1, 0xFFFF, false, -1},                           // a result of 65536 is no success
  };
  for (const auto& c : cas) {
    bool masquee = false;
    int32_t ligne = -1;
    EXPECT_EQ(usEstMasquable(c.mode, c.type, facture(), masquee, ligne), c.statut) << c.mode;
    EXPECT_EQ(masquee, c.masquee) << c.mode;
    EXPECT_EQ(ligne, c.ligne) << c.mode;
  }
}

TEST_F(Masquage, ScriptThenTables) {
  const std::string src = inst.source("tablebin.nkl");
  demarrer(
      nkltest::remplacer(src, "u16:7 str:\"\" u8:1", "u16:7 str:\"\" u8:1\nu16:8 str:\"NKL_MasquageDecision\" u8:3"));
  bool masquee = false;
  int32_t ligne = -1;
  // The script says no for a DRE; no set lists a DRE either.
  ASSERT_EQ(usEstMasquable('3', 2, facture(), masquee, ligne), 0);
  EXPECT_FALSE(masquee);
  ASSERT_EQ(usEstMasquable('3', 1, facture(), masquee, ligne), 0);
  EXPECT_EQ(ligne, 1);
}

TEST_F(Masquage, ASetMaskingNoRecordLeavesTheInvoiceAsItIs) {
  // Set 1 chosen (its conditions hold: the invoice has no "2A" record), but
  // its ranges are of "2A" records only: nothing is masked, and unmasking
  // restores nothing and succeeds.
  demarrer();
  auto enr = [](char type, char complement) {
    std::string r(128, '.');
    r[0] = type;
    r[35] = complement;
    return r;
  };
  const std::string t = enr('4', ' ') + enr('7', 'B');
  const Bytes clair(t.begin(), t.end());
  Bytes f = clair;
  ASSERT_EQ(usMasquageFactures('3', 1, f, 1, 0, 1), 0);
  EXPECT_EQ(sDernierIndiceMasque(), 0);
  EXPECT_EQ(ulTailleMasquage(), 0u);
  EXPECT_EQ(f, clair);
  EXPECT_EQ(usMasquageFactures('3', 1, f, 2, 0, 1), 0);
  EXPECT_EQ(f, clair);
}

TEST_F(Masquage, RangesOutsideARecordAreRefused) {
  const std::string src = inst.source("tablebin.nkl");
  struct Cas {
    const char* nom;
    std::string de, par;
  } cas[] = {
      {"plage au-dela de l'enregistrement", "u16:20 u16:3 u8:0x23", "u16:126 u16:3 u8:0x23"},
      {"condition au-dela", "u16:40 u16:3 str:\"XYZ\"", "u16:127 u16:2 str:\"XYZ\""},
      {"marque au-dela", "s8:\"A\" u16:50 u8:0x31", "s8:\"A\" u16:128 u8:0x31"},
      {"plages hors de la table", "u16:1 s8:\"2\" s8:\"A\" u16:2 u16:0", "u16:1 s8:\"2\" s8:\"A\" u16:9 u16:0"},
  };
  for (const auto& c : cas) {
    demarrer(nkltest::remplacer(src, c.de, c.par));
    Bytes f = facture();
    EXPECT_EQ(usMasquageFactures('4', 1, f, 1, 0, 1), 0xFFFF) << c.nom;
    EXPECT_EQ(f, facture()) << c.nom;
    NKL_TermLIB();
  }
}

}  // namespace
}  // namespace nkl
