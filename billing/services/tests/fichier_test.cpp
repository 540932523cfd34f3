// Transmission files end to end: the files of invoices and of reimbursement
// requests against golden files, the file report checks, the volume in
// records, the recipient kind, and the refusals.
#include <sstream>
#include <string>

#include <korva/position.h>

#include "banc_lots.h"

namespace nkltest {
namespace {

// A golden file: hex pairs, '#' comments.
Bytes golden(const std::string& nom) {
  std::istringstream in(korva::test::read_text(std::filesystem::path(NKL_FIXTURES) / "fichiers" / nom));
  std::string tout;
  for (std::string ligne; std::getline(in, ligne);) tout += ligne.substr(0, ligne.find('#')) + "\n";
  return hex(tout);
}

struct Fichier {
  std::string genre = "1", numero = "42";
  std::string lot = "123", nombre = "12";
  std::string crf = "000123012RESTE";
  std::string regime = "01", destinataire = "  ";
  std::string volume = "1280";
};

Bytes zone_fichier(const Fichier& f) {
  const uint16_t destinataire = f.genre == "1" ? 12 : 92;
  Bytes z = zone_group(10, {texte(f.genre), texte(f.numero), texte("20240115")}) +
            zone_group(11, {texte(f.lot), texte(f.nombre), texte("12345")}) +
            zone_group(destinataire, {texte(f.regime), texte("123"), texte("4567"), {}, {}, texte(f.destinataire)}) +
            zone_group(13, {texte(f.crf)});
  if (f.genre == "1") z = z + zone_group(14, {texte(f.volume)});
  return z;
}

class Fichiers : public BancLots {
 protected:
  uint16_t formater(const Bytes& entree, Bytes& sortie) {
    void* z = reinterpret_cast<void*>(0x1);
    uint32_t n = 77;
    const uint16_t r = NKL_FormaterFichier(entree.data(), static_cast<int32_t>(entree.size()), &z, &n);
    sortie = z ? Bytes(static_cast<uint8_t*>(z), static_cast<uint8_t*>(z) + n) : Bytes{};
    EXPECT_TRUE(r == 0 || z == nullptr);
    NKL_LibererZoneMem(z);
    return r;
  }
  uint16_t formater(const Fichier& f) {
    Bytes s;
    return formater(zone_fichier(f), s);
  }
};

TEST_F(Fichiers, GoldenFiles) {
  Bytes s;
  ASSERT_EQ(formater(zone_fichier({}), s), 0);
  EXPECT_EQ(s, golden("fse.hex"));
  // A file of reimbursement requests: table 322 and the rows of function
  // 46, sized as a file of invoices.
  Fichier dre;
  dre.genre = "2";
  dre.numero = "77";
  dre.nombre = "1";
  dre.crf = "000123";
  dre.regime = "02";
  ASSERT_EQ(formater(zone_fichier(dre), s), 0);
  EXPECT_EQ(s, golden("dre.hex"));
  // Not refused while a lot series is open; no reader work.
  nkl::etat().bSerieEnCours = true;
  EXPECT_EQ(formater(zone_fichier({}), s), 0);
  nkl::etat().bSerieEnCours = false;
  EXPECT_EQ(echanges(), 0u);
}

TEST_F(Fichiers, FileReportChecks) {
  struct Cas {
    std::string crf, lot, nombre;
    uint16_t statut;
  } cas[] = {
      {"000123012", "123", "12", 0},      {"000000012", "000", "12", 0},  // each keeps one '0'
      {"000123000", "123", "0", 0},       {"000123120", "123", "12", 0xFC01},
      {"000124012", "123", "12", 0xFC01}, {"00012301", "123", "12", 0xFFFF},  // the portion runs past the report field
  };
  for (const Cas& c : cas) {
    Fichier f;
    f.crf = c.crf;
    f.lot = c.lot;
    f.nombre = c.nombre;
    EXPECT_EQ(formater(f), c.statut) << c.crf << " " << c.lot << " " << c.nombre;
  }
}

TEST_F(Fichiers, VolumeAndRecipient) {
  struct Cas {
    std::string volume, regime, destinataire;
    uint16_t statut;
    Bytes g502, g503;
  } cas[] = {
      {"1280", "01", "  ", 0, texte("0011"), texte("AM")},
      {"127", "01", "  ", 0, texte("0001"), texte("AM")},
      {"1280", "02", "  ", 0, texte("0011"), texte("MS")},
      {"1280", "09", "XY", 0, texte("0011"), texte("XY")},
      // Regime 09 is not in table 320: the status points at field 6 of the
      // recipient group, after the 6 fields of groups 10 and 11.
      {"1280", "09", "  ", 0x9006 + 6, {}, {}},
      {"12A0", "01", "  ", 0x900E, {}, {}},  // the dictionary refuses it first (field 14)
  };
  for (const Cas& c : cas) {
    Fichier f;
    f.volume = c.volume;
    f.regime = c.regime;
    f.destinataire = c.destinataire;
    Bytes s;
    ASSERT_EQ(formater(zone_fichier(f), s), c.statut) << c.volume << " " << c.regime;
    if (c.statut != 0) continue;
    const std::vector<GroupeLu> g = lire_zone(s);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[2].champs, std::vector<Bytes>{c.g502}) << c.volume;
    EXPECT_EQ(g[3].champs, std::vector<Bytes>{c.g503}) << c.regime;
  }
  // The recipient group missing from the input: its regime field is not found.
  Bytes sans = zone_group(10, {texte("1"), texte("42"), texte("20240115")}) +
               zone_group(11, {texte("123"), texte("12"), texte("1")}) + zone_group(13, {texte("000123012")}) +
               zone_group(14, {texte("1280")});
  Bytes s;
  EXPECT_EQ(formater(sans, s), korva::position(korva::kPosGroupeObligatoire, 12));
}

// A dictionary and file scripts where the volume may be left empty.
class FichiersVolumeFacultatif : public Fichiers {
 protected:
  void preparer() override {
    ASSERT_TRUE(inst.fabriquer("tablebin.qtb",
                               remplacer(inst.source("tablebin.qtb"), "# 14 volume in bytes\ns32:1 u16:1 u16:10",
                                         "# 14 volume in bytes\ns32:0 u16:0 u16:10")));
    const fs::path js = inst.racine() / "scripts" / "CTLFICH_FF.js";
    write_text(js, remplacer(read_text(js), "if (genre == 1 && nklEntier", "if (false && nklEntier"));
    ASSERT_TRUE(inst.fabriquer("scripts.nkl", inst.source("scripts.nkl")));
  }
};

TEST_F(FichiersVolumeFacultatif, AnEmptyVolumeCountsNoRecord) {
  // An empty value read as a number is 0: the volume is the value to add.
  Fichier f;
  f.volume = "";
  Bytes s;
  ASSERT_EQ(formater(zone_fichier(f), s), 0);
  const std::vector<GroupeLu> g = lire_zone(s);
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[2].champs, std::vector<Bytes>{texte("0001")});
}

TEST_F(Fichiers, Refusals) {
  Bytes s;
  const Bytes vide;
  void* z = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(NKL_FormaterFichier(nullptr, 10, &z, &n), NKL_ERR_ENTREE);
  const Bytes e = zone_fichier({});
  EXPECT_EQ(NKL_FormaterFichier(e.data(), 0, &z, &n), NKL_ERR_ENTREE);
  EXPECT_EQ(NKL_FormaterFichier(e.data(), static_cast<int32_t>(e.size()), nullptr, &n), NKL_ERR_SORTIE);
  // The scripts' own refusals: no kind, no volume.
  EXPECT_EQ(formater(zone_group(11, {texte("123"), texte("12"), texte("1")}), s), 0xFB03);
  Fichier f;
  f.volume = "0";
  EXPECT_EQ(formater(f), 0xFB06);
  // An unknown group for the dictionary.
  EXPECT_EQ(formater(e + zone_group(9999, {texte("X")}), s), 0xA006);
}

}  // namespace
}  // namespace nkltest
