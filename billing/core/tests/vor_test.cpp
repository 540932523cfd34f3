// "tablebin.vor": a golden file worked out by hand, its tables field by field,
// and a table of damaged files with their codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <korva/crc16.h>
#include <korva/test_support.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "vor.h"

namespace nkl {
namespace {

using korva::test::Bytes;
using korva::test::hex;

// Settings of the tracking: delays (800), identifier characters (802), formats
// and switch (803), ini settings (804), the lot group (805), component types
// (806). 215 bytes, CRC 042B.
const Bytes kDore =
    hex("30 34 32 42 20 74 61 62 6C 65 62 69 6E 2E 76 6F 72 20 30 32 30 30 20 54 45 53 54 20 56 4F 52 20"
        "46 49 58 54 55 52 45 20 30 32 30 30 20 0D 0A 03 20 00 03 00 33 00 01 4C 30 30 30 31 30 30 00 30"
        "33 30 30 30 30 00 00 02 54 30 30 30 30 30 30 00 30 30 30 31 30 30 00 00 00 20 30 31 30 30 30 30"
        "00 30 31 30 30 30 30 00 03 22 00 02 00 08 00 01 41 00 00 02 42 00 03 23 00 03 00 1E 00 01 25 59"
        "25 6D 25 64 25 48 25 4D 00 00 02 25 59 25 6D 25 64 25 48 25 4D 00 00 03 31 00 03 24 00 04 00 23"
        "00 01 44 45 4C 41 49 53 00 00 02 4C 4F 54 00 00 03 54 45 53 54 00 00 04 64 65 6C 61 69 73 2E 69"
        "6E 69 00 03 25 00 01 00 04 00 01 04 D2 03 26 00 02 00 04 00 03 00 19");
// Offsets in the golden file. The header takes bytes 0 to 46, then each table has a 6-byte head
// (number, row count, data size, two bytes each, high byte first) and its data. Table 800 has 3
// rows of 17 bytes, hence 51, and ends before byte 104; table 806 is the last, from 205 to 214.
constexpr size_t kTable800 = 47, kFin800 = 47 + 6 + 51, kTable806 = 205;

// The file with its CRC field made right again.
Bytes avec_crc(Bytes b) {
  // Four hexadecimal digits and the terminator; only the digits are copied into the file. The CRC
  // runs from byte 4, so its own field is left out of the sum. The input must hold at least four
  // bytes.
  char t[5];
  std::snprintf(t, sizeof t, "%04X", korva::crc16_file(std::span<const uint8_t>(b).subspan(4)));
  std::copy(t, t + 4, b.begin());
  return b;
}

TEST(InstalledBaseTables, GoldenFileLoadsFieldByField) {
  ASSERT_EQ(kDore.size(), 215u);
  TablesVOR t;
  VersionsVOR v;
  ASSERT_EQ(usChargerTablesVOR(kDore, t, v), 0);
  EXPECT_EQ(v.libelle, "TEST VOR FIXTURE");
  EXPECT_EQ(v.tables, "0200");
  ASSERT_EQ(t.delais.size(), 3u);
  // Row bytes 00 01, 4C, then two zero-terminated texts: key 1, flow 'L', minimum and maximum.
  EXPECT_EQ(t.delais[0].cle, 1);
  EXPECT_EQ(t.delais[0].flux, 'L');
  EXPECT_EQ(t.delais[0].min, "000100");
  EXPECT_EQ(t.delais[0].max, "030000");
  EXPECT_EQ(t.delais[2].cle, 0);  // the default row
  EXPECT_EQ(t.delais[2].max, "010000");
  ASSERT_EQ(t.identifiants.size(), 2u);
  EXPECT_EQ(t.identifiants[1].texte, "B");
  ASSERT_EQ(t.valeurs.size(), 3u);
  EXPECT_EQ(t.valeurs[0].texte, "%Y%m%d%H%M");
  EXPECT_EQ(t.valeurs[2].texte, "1");
  ASSERT_EQ(t.sections.size(), 4u);
  EXPECT_EQ(t.sections[3].texte, "delais.ini");
  ASSERT_EQ(t.groupesLot.size(), 1u);
  // Stored as 04 D2, high byte first: 4 * 256 + 210 = 1234.
  EXPECT_EQ(t.groupesLot[0].second, 1234);
  EXPECT_EQ(t.typesComposants, (std::vector<uint16_t>{3, 25}));
}

TEST(InstalledBaseTables, DamagedFilesGiveTheirCodes) {
  // Overwrites bytes in place without changing the length, then renews the CRC, so that the loader
  // gets past the CRC check and answers for the damage itself.
  auto remplacer = [](Bytes b, size_t at, const Bytes& par) {
    std::copy(par.begin(), par.end(), b.begin() + static_cast<long>(at));
    return avec_crc(b);
  };
  // Byte 3 lies inside the CRC field, which the sum does not cover: "042b" is the same value as
  // "042B" and needs no renewal.
  Bytes minuscule = kDore;
  minuscule[3] = 'b';
  Bytes inconnue = kDore;
  // A whole extra table: number 999, one row, two bytes of data.
  for (uint8_t o : hex("03 E7 00 01 00 02 00 07")) inconnue.push_back(o);
  // Still six tables, but 800 comes twice and 806 is missing. The load succeeds, whereas the same
  // bytes without the second 800 give kVorNombreTables below.
  Bytes deux800(kDore.begin(), kDore.begin() + kTable806);
  deux800.insert(deux800.end(), kDore.begin() + kTable800, kDore.begin() + kFin800);
  Bytes crcFaux = kDore;
  crcFaux[3] = 'C';
  Bytes crcInvalide = kDore;
  crcInvalide[3] = 'G';
  Bytes tropGrande = kDore;
  // The low byte of table 806's data size goes from 4 to 6, and two bytes are added to match. The
  // file is long enough, but its two rows account for only 4 of the 6 bytes.
  tropGrande[kTable806 + 5] = 6;
  tropGrande.push_back(0);
  tropGrande.push_back(0);
  struct Cas {
    const char* nom;
    Bytes fichier;
    uint16_t statut;
  } cas[] = {
      {"CRC en minuscules", minuscule, 0},
      {"septieme table inconnue", avec_crc(inconnue), 0},
      {"800 une seconde fois au lieu de 806", avec_crc(deux800), 0},
      {"CRC faux", crcFaux, kVorCrc},
      {"chiffre du CRC invalide", crcInvalide, kVorCrc},
      {"nom", remplacer(kDore, 5, hex("54")), kVorNom},
      {"tables trop anciennes", remplacer(kDore, 18, hex("30 31 39 39")), kVorVersion},
      {"bibliotheque trop ancienne", remplacer(kDore, 40, hex("30 32 30 31")), kVorVersion},
      {"donnees plus grandes que les lignes", avec_crc(tropGrande), kVorFormat},
      {"delai minimum au-dela du maximum", remplacer(kDore, 56, hex("30 34 30 30 30 30")), kVorFormat},
      {"cinq tables", avec_crc(Bytes(kDore.begin(), kDore.begin() + kTable806)), kVorNombreTables},
      {"quatre octets", hex("30 30 30 30"), kVorFormat},
      {"en-tete coupe", avec_crc(Bytes(kDore.begin(), kDore.begin() + 30)), kVorFormat},
      {"table coupee", avec_crc(Bytes(kDore.begin(), kDore.end() - 1)), kVorFormat},
  };
  for (const auto& c : cas) {
    TablesVOR t;
    VersionsVOR v;
    EXPECT_EQ(usChargerTablesVOR(c.fichier, t, v), c.statut) << c.nom;
    // A failed load must leave no partial rows, even when the damage comes late, as in the file
    // cut by its last byte. The first and the last table of the golden file are the ones looked
    // at.
    if (c.statut != 0) {
      EXPECT_TRUE(t.delais.empty() && t.typesComposants.empty()) << c.nom;
    }
  }
}

// The generator of the project writes the golden file from the fixture's
// readable source, byte for byte.
TEST(InstalledBaseTables, GeneratorWritesTheGoldenFile) {
  korva::test::TempDir dir;
  const std::string sortie = dir / "tablebin.vor";
  // Leak detection is turned off because a leak report would change the generator's exit status.
  // The quotes keep paths with spaces in one piece for the shell.
  const std::string cmd = std::string("ASAN_OPTIONS=detect_leaks=0 '") + KORVA_VORGEN + "' '" + NKL_FIXTURES +
                          "/tablebin.vor.txt' '" + sortie + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(korva::test::read_file(sortie), kDore);
  // 99999 exceeds the 65535 that a u16 can hold: the generator must fail and leave no output file
  // behind.
  korva::test::write_text(dir / "faux.txt", "table 800\nu16:99999\n");
  const std::string refus =
      std::string("'") + KORVA_VORGEN + "' '" + (dir / "faux.txt") + "' '" + (dir / "x.vor") + "' 2>/dev/null";
  EXPECT_NE(std::system(refus.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.vor"));
}

TEST(InstalledBaseTables, LoadFromTheTableDirectorySetsTheState) {
  korva::test::TempDir dir;
  EXPECT_EQ(usVORInitTables(dir.str().c_str()), kVorLecture);  // no file
  // The status of the last load is kept and can be asked for again, failures included.
  EXPECT_EQ(usVOREtatInitialisation(), kVorLecture);
  korva::test::write_file(dir / "tablebin.vor", kDore);
  EXPECT_EQ(usVORInitTables(dir.str().c_str()), 0);
  EXPECT_EQ(usVOREtatInitialisation(), 0);
  EXPECT_EQ(tables_vor().typesComposants.size(), 2u);
  EXPECT_EQ(usSupprTablesVOR(), 0);
  // Releasing the tables puts the state at 0xF600, no longer the 0 of a good load; a second
  // release finds nothing and returns 1.
  EXPECT_EQ(usVOREtatInitialisation(), 0xF600);
  EXPECT_EQ(usSupprTablesVOR(), 0x1);
}

// A table file that is no regular file is refused at once, never followed
// nor waited on: a link (even to the good file), a FIFO, a link to an
// endless device.
TEST(InstalledBaseTables, TableFileThatIsNoRegularFileIsRefused) {
  korva::test::TempDir dir, ailleurs;
  // The link's target is a valid file, so the refusal can only be due to the link.
  korva::test::write_file(ailleurs / "tablebin.vor", kDore);
  const std::filesystem::path f = dir / "tablebin.vor";
  struct Cas {
    const char* nom;
    std::function<void()> poser;
  } cas[] = {
      {"lien", [&] { std::filesystem::create_symlink(ailleurs / "tablebin.vor", f); }},
      {"tube", [&] { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"peripherique", [&] { std::filesystem::create_symlink("/dev/zero", f); }},
  };
  for (const Cas& c : cas) {
    // Removes the entry of the previous case, the link itself and not its target; on the first
    // turn there is nothing to remove, which is no error.
    std::filesystem::remove(f);
    c.poser();
    // Not kVorLecture, the code of an absent file: an entry is there, but of the wrong kind.
    EXPECT_EQ(usVORInitTables(dir.str().c_str()), kVorFormat) << c.nom;
    EXPECT_TRUE(tables_vor().typesComposants.empty()) << c.nom;
  }
  static_cast<void>(usSupprTablesVOR());
}

}  // namespace
}  // namespace nkl
