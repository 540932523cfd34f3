// Binary table files: writer and reader round trips, the golden file, the
// CRC-16, and malformed files.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "commod_testutil.h"

using namespace testutil;

namespace {

// The dictionary fixture worked out by hand: header line, three tables.
const std::vector<uint8_t> kGolden = {
    0x33, 0x41, 0x37, 0x34, 0x20, 0x74, 0x61, 0x62, 0x6C, 0x65, 0x62, 0x69, 0x6E, 0x2E, 0x71, 0x74, 0x62, 0x20,
    0x30, 0x31, 0x30, 0x30, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x32, 0x30, 0x32, 0x34, 0x30, 0x31, 0x30,
    0x31, 0x20, 0x30, 0x31, 0x30, 0x30, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x54, 0x45, 0x53, 0x54, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x66, 0x69, 0x78, 0x74, 0x75, 0x72, 0x65, 0x0D, 0x0A, 0x1A, 0x54, 0x47,
    0x52, 0x4F, 0x55, 0x50, 0x45, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x02, 0x00, 0x96, 0x00, 0x02, 0x00, 0x01, 0x54,
    0x43, 0x48, 0x41, 0x4D, 0x50, 0x20, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0x33, 0x00, 0x00, 0x00, 0x03, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x4E, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x41, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x08, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x54, 0x56, 0x41, 0x4C, 0x45, 0x55, 0x52, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0x08, 0x00,
    0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x4F, 0x55, 0x49, 0x03, 0x4E, 0x4F, 0x4E};

// Bytes of the header line of the files written by these tests.
constexpr std::size_t kLigneEntete = 70;

// Writes binary table files into a temporary directory, reads them back through the MC_us calls,
// and compares codes, values and raw bytes. Each test goes through a file number: creer obtains
// one, hands it to the test's writing function and closes it, while ouvrir obtains one for
// reading, which the test closes itself. Content checks on written files come after the close,
// because a table's size may be filled in only then. Sound files are compared with kGolden or read
// back; malformed ones are built by hand as byte vectors and written without the library's writer.
class FichierBinaireTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path chemin(const std::string& n) const { return dir / n; }

  // Creates a file, lets fn write its tables, closes it.
  template <typename Fn>
  void creer(const std::string& nom, uint16_t controle, Fn fn, const char* nomEntete = nullptr) {
    // The name in the header line follows the file name unless nomEntete gives another, because
    // opening compares the two and answers 0xF660 when they differ.
    auto e = entete(nomEntete ? nomEntete : nom.c_str());
    uint16_t f = 0;
    // An ASSERT here leaves only this helper, not the test that called it; the test then goes on
    // and fails at its own reads.
    ASSERT_EQ(MC_usCreerFichierBinaire(dir.str().c_str(), nom.c_str(), controle, &e, &f), 0);
    ASSERT_NE(f, 0);
    // An ASSERT that fails inside fn returns from fn alone, so the close below still runs and the
    // file number is given back.
    fn(f);
    ASSERT_EQ(MC_usLibererFichierBinaire(f, nullptr), 0);
  }

  // Returns the code instead of asserting it, so that tests can expect failures. f can be non-zero
  // even after a failure, and the caller must then still close it.
  uint16_t ouvrir(const std::string& nom, uint16_t controle, uint16_t& f, T_EnteteFichierBinaire& e) {
    return MC_usInitialiserFichierBinaire(dir.str().c_str(), nom.c_str(), controle, &f, &e);
  }
};

// Ties both directions to the same bytes: a mistake made alike in writer and reader would survive
// a plain round trip, but not the comparison with kGolden.
TEST_F(FichierBinaireTest, WriterProducesTheGoldenFileAndTheReaderReadsItBack) {
  creer("tablebin.qtb", MC_CONTROLE_CRC16, ecrireDictionnaire);
  EXPECT_EQ(read_file(chemin("tablebin.qtb")), kGolden);

  uint16_t f = 0;
  T_EnteteFichierBinaire e;
  ASSERT_EQ(ouvrir("tablebin.qtb", MC_CONTROLE_CRC16, f, e), 0);
  EXPECT_STREQ(e.pcNomFichier, "tablebin.qtb");
  EXPECT_STREQ(e.pcVersion, "0100");
  EXPECT_STREQ(e.pcReserve1, "     ");
  EXPECT_STREQ(e.pcDate, "20240101");
  EXPECT_STREQ(e.pcVersionMin, "0100");
  EXPECT_STREQ(e.pcVariante, "TEST      ");
  EXPECT_STREQ(e.pcCommentaire, "fixture");
  MC_EnteteTable t;
  // Opening leaves the position just after the 70-byte header line, so the first table header can
  // be read without a search.
  ASSERT_EQ(MC_usLireEnteteTable(f, &t), 0);
  EXPECT_STREQ(t.pcIdentifiantTable, "TGROUPE");
  // Two rows of 6 bytes each; the 25-byte table header is not counted.
  EXPECT_EQ(t.stTailleDonnees, 12u);
  EXPECT_EQ(t.ulNombreLignes, 2u);
  // Search from the first table's rows: found after going round once.
  ASSERT_EQ(MC_usRechercherTable(f, "TVALEUR", &t), 0);
  // Two rows of 4 bytes: a length byte of 3, then three letters.
  EXPECT_EQ(t.stTailleDonnees, 8u);
  // The reader hands back a buffer that the caller releases with MC_Liberer, once for each string
  // read.
  char* texte = nullptr;
  ASSERT_EQ(MC_usLireChaineVariable(f, &texte), 0);
  EXPECT_STREQ(texte, "OUI");
  MC_Liberer(texte);
  ASSERT_EQ(MC_usLireChaineVariable(f, &texte), 0);
  EXPECT_STREQ(texte, "NON");
  MC_Liberer(texte);
  // From the end of the file: back to the first table.
  ASSERT_EQ(MC_usRechercherTable(f, "TCHAMP", &t), 0);
  // The search leaves the position on the first row, whose first four bytes are 00 00 00 01, high
  // byte first, hence 1.
  int32_t presence = 0;
  ASSERT_EQ(MC_usLireSignedLong(f, &presence), 0);
  EXPECT_EQ(presence, 1);
  // An absent table, searched from the middle of the file, is not found.
  EXPECT_EQ(MC_usRechercherTable(f, "TABSENTE", &t), 0xF805);
  EXPECT_EQ(MC_usLibererFichierBinaire(f, nullptr), 0);
}

// A table header that cannot be read whole before the data end is a broken
// file, not the end of the tables: the search says so.
TEST_F(FichierBinaireTest, SearchStopsAtAnUnreadableTableHeader) {
  struct Cas {
    const char* nom;
    // Bytes added after the golden file's last table, where a search expects the next table
    // header.
    std::vector<uint8_t> queue;
    uint16_t cr;
  };
  // A table header takes 25 bytes: name 10, size 4, row count 4, then 7 more, of which the fifth
  // counts the descriptors. The first case stops after 6 bytes; the second is whole but announces
  // 9 descriptors with nothing behind them.
  const Cas cas[] = {
      {"header cut short", {'T', 'C', 'O', 'U', 'P', 'E'}, MC_CR_FORMAT},
      // A whole header whose descriptors run past the end leads to the end.
      {"descriptors past the end",
       {'T', 'D', 'E', 'S', 'C', ' ', ' ', ' ', ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0},
       MC_CR_FIN},
  };
  for (const auto& c : cas) {
    std::vector<uint8_t> v = kGolden;
    v.insert(v.end(), c.queue.begin(), c.queue.end());
    write_file(chemin("tablebin.qtb"), v);
    uint16_t f = 0;
    T_EnteteFichierBinaire e;
    // Opened without the CRC check, since the CRC in the header line was worked out without the
    // added bytes and the test must get past the opening.
    ASSERT_EQ(ouvrir("tablebin.qtb", MC_CONTROLE_AUCUN, f, e), 0) << c.nom;
    MC_EnteteTable t;
    // An absent name forces the search past the three sound tables and into the added tail.
    EXPECT_EQ(MC_usRechercherTable(f, "TABSENTE", &t), c.cr) << c.nom;
    MC_usLibererFichierBinaire(f, nullptr);
  }
}

// A search started inside a table's rows (after any number of them, or at the
// file's end) goes on from that table's end and finds every table of a sound
// file, and says an absent one is absent: rows are never read as a header.
TEST_F(FichierBinaireTest, SearchFromEveryRowOfEveryTable) {
  write_file(chemin("tablebin.qtb"), kGolden);
  struct Table {
    const char* nom;
    uint32_t taille, lignes, largeur;  // the golden file's tables, row width in bytes
  };
  // Each size is rows times width: 2 x 6 = 12, 3 x 17 = 51, 2 x 4 = 8. The widths let the loops
  // below stop exactly on a row boundary.
  const Table tables[] = {{"TGROUPE", 12, 2, 6}, {"TCHAMP", 51, 3, 17}, {"TVALEUR", 8, 2, 4}};
  // The first bytes of each table's first row, as written by hand above.
  const std::vector<uint8_t> premiers[] = {{0x00, 0x64}, {0x00, 0x00, 0x00, 0x01}, {0x03, 'O', 'U', 'I'}};
  uint16_t f = 0;
  T_EnteteFichierBinaire e;
  ASSERT_EQ(ouvrir("tablebin.qtb", MC_CONTROLE_CRC16, f, e), 0);
  MC_EnteteTable t;
  for (const Table& depart : tables) {
    // The bound is included: ligne equal to the row count puts the position at the table's end,
    // which for TVALEUR is also the end of the file.
    for (uint32_t ligne = 0; ligne <= depart.lignes; ++ligne) {
      // The bound is included here too: the index one past the last table stands for the search of
      // an absent name.
      for (std::size_t cherchee = 0; cherchee <= std::size(tables); ++cherchee) {
        // Goes back to the starting table on every round, because the previous search and read
        // have moved the position.
        ASSERT_EQ(MC_usRechercherTable(f, depart.nom, &t), 0) << depart.nom;
        std::vector<uint8_t> rangees(depart.largeur * ligne);
        // Reading whole rows as raw bytes moves the position into the table; row 2 of TCHAMP means
        // 34 of its 51 bytes. With ligne at 0 the length is 0, and the call must still answer 0.
        ASSERT_EQ(MC_usLireChampFixe(f, rangees.data(), static_cast<uint32_t>(rangees.size())), 0);
        const std::string lieu = std::string(depart.nom) + " row " + std::to_string(ligne);
        if (cherchee == std::size(tables)) {
          EXPECT_EQ(MC_usRechercherTable(f, "TABSENTE", &t), MC_CR_FIN) << lieu;
          continue;
        }
        const Table& x = tables[cherchee];
        ASSERT_EQ(MC_usRechercherTable(f, x.nom, &t), 0) << lieu << " -> " << x.nom;
        EXPECT_STREQ(t.pcIdentifiantTable, x.nom);
        EXPECT_EQ(t.stTailleDonnees, x.taille);
        EXPECT_EQ(t.ulNombreLignes, x.lignes);
        // Reading the first bytes of the row shows that the search stopped right after the header,
        // which the fields of t alone would not show.
        std::vector<uint8_t> debut(premiers[cherchee].size());
        ASSERT_EQ(MC_usLireChampFixe(f, debut.data(), static_cast<uint32_t>(debut.size())), 0);
        EXPECT_EQ(debut, premiers[cherchee]) << lieu << " -> " << x.nom;
      }
    }
  }
  // From the file's end, reached by the rows of the last table.
  ASSERT_EQ(MC_usPositionnerOffset(f, 0, SEEK_END), 0);
  ASSERT_EQ(MC_usRechercherTable(f, "TCHAMP", &t), 0);
  EXPECT_EQ(t.ulNombreLignes, 3u);
  EXPECT_EQ(MC_usLibererFichierBinaire(f, nullptr), 0);
}

// Keeps the fixture on disk and the bytes above in step: a change of format has to be made in
// both, or this test fails.
TEST_F(FichierBinaireTest, GeneratedDictionaryFixtureIsTheGoldenFile) {
  EXPECT_EQ(read_file(fs::path(COMMOD_FIXTURES_DIR) / "tablebin.qtb"), kGolden);
}

// The CRC has no initial value or final mask, so it is linear: two files
// differing only in nine bytes that are "123456789" in one and zeros in the
// other have CRCs whose XOR is the CRC of "123456789" alone.
TEST_F(FichierBinaireTest, CrcMatchesItsCheckValues) {
  struct Cas {
    const char* texte;
    uint16_t attendu;
  };
  for (const Cas& c : {Cas{"123456789", 0x7F50}, Cas{"abc", 0xED11}}) {
    // Same length as the text, so that the two files have the same size and differ in the payload
    // bytes alone.
    std::string zeros(std::strlen(c.texte), '\0');
    // Both calls use the same file name, so the header lines match and cancel out in the XOR. The
    // payload is also the last thing in the file: bytes after it would carry the difference
    // further through the CRC, and the result would no longer be the plain check value.
    auto ecrireAvec = [&](const std::string& nom, const std::string& octets) {
      creer(nom, MC_CONTROLE_CRC16, [&](uint16_t f) {
        auto t = enteteTable("T", 1);
        ASSERT_EQ(MC_usEcrireEnteteTable(f, &t), 0);
        ASSERT_EQ(MC_usEcrireChampFixe(f, octets.data(), static_cast<uint32_t>(octets.size())), 0);
      });
      auto v = read_file(chemin(nom));
      // The file starts with its CRC as four hexadecimal digits, so "3A74" would give 0x3A74.
      return static_cast<uint16_t>(std::stoul(std::string(v.begin(), v.begin() + 4), nullptr, 16));
    };
    uint16_t a = ecrireAvec("c.bin", c.texte);
    uint16_t b = ecrireAvec("c.bin", zeros);
    EXPECT_EQ(a ^ b, c.attendu) << c.texte;
  }
}

// Rows carry no type marks, so the reads below must follow the writes one for one; a column added
// to one side needs its twin at the same place on the other.
TEST_F(FichierBinaireTest, EveryColumnKindRoundTrips) {
  // The lengths sit on both sides of each change in the coded length: 127 is the last to fit in
  // one byte, 255 the last with one length byte after the prefix, 65535 the last with two.
  const std::string s127(127, 'a'), s128(128, 'b'), s255(255, 'c'), s256(256, 'd'), s65535(65535, 'e'),
      s65536(65536, 'f');
  // None of these values reads the same with its two bytes swapped, so a mix-up of byte order
  // would show.
  const uint16_t unicode[3] = {0x0041, 0x00E9, 0xFFFE};
  creer("types.bin", MC_CONTROLE_CRC16, [&](uint16_t f) {
    auto t = enteteTable("TYPES", 1);
    ASSERT_EQ(MC_usEcrireEnteteTable(f, &t), 0);
    ASSERT_EQ(MC_usEcrireUnsignedChar(f, 0xFF), 0);
    ASSERT_EQ(MC_usEcrireUnsignedShort(f, 0xFFFE), 0);
    ASSERT_EQ(MC_usEcrireUnsignedLong(f, 0xFFFFFFFD), 0);
    ASSERT_EQ(MC_usEcrireSignedChar(f, -128), 0);
    ASSERT_EQ(MC_usEcrireSignedShort(f, -32768), 0);
    ASSERT_EQ(MC_usEcrireSignedLong(f, std::numeric_limits<int32_t>::min()), 0);
    ASSERT_EQ(MC_usEcrireDate(f, 2024, 2, 29), 0);
    // A fixed field goes by its given length, not by a terminator: the NUL in the middle and the X
    // after it must both come back.
    ASSERT_EQ(MC_usEcrireChampFixe(f, "FIXE\0X", 6), 0);
    ASSERT_EQ(MC_usEcrireChampUnicodeFixe(f, unicode, 3), 0);
    // A null string is written as an empty one; the read loop below gets "" for it, not a null
    // pointer.
    ASSERT_EQ(MC_usEcrireChaineVariable(f, nullptr), 0);
    for (const std::string* s : {&s127, &s128, &s255, &s256, &s65535, &s65536})
      ASSERT_EQ(MC_usEcrireChaineVariable(f, s->c_str()), 0);
    // Fourteen nines, the most integer digits that the packed decimal form can hold.
    ASSERT_EQ(MC_usEcrireDouble(f, 99999999999999.0), 0);
    ASSERT_EQ(MC_usEcrireDouble(f, -99999999999999.0), 0);
    ASSERT_EQ(MC_usEcrireDouble(f, -0.000123), 0);
  });

  uint16_t f = 0;
  T_EnteteFichierBinaire e;
  ASSERT_EQ(ouvrir("types.bin", MC_CONTROLE_CRC16, f, e), 0);
  MC_EnteteTable t;
  ASSERT_EQ(MC_usLireEnteteTable(f, &t), 0);
  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  int8_t s8;
  int16_t s16;
  int32_t s32;
  ASSERT_EQ(MC_usLireUnsignedChar(f, &u8), 0);
  EXPECT_EQ(u8, 0xFF);
  ASSERT_EQ(MC_usLireUnsignedShort(f, &u16), 0);
  EXPECT_EQ(u16, 0xFFFE);
  ASSERT_EQ(MC_usLireUnsignedLong(f, &u32), 0);
  EXPECT_EQ(u32, 0xFFFFFFFDu);
  ASSERT_EQ(MC_usLireSignedChar(f, &s8), 0);
  EXPECT_EQ(s8, -128);
  ASSERT_EQ(MC_usLireSignedShort(f, &s16), 0);
  EXPECT_EQ(s16, -32768);
  ASSERT_EQ(MC_usLireSignedLong(f, &s32), 0);
  EXPECT_EQ(s32, std::numeric_limits<int32_t>::min());
  uint8_t mois, jour;
  ASSERT_EQ(MC_usLireDate(f, &u16, &mois, &jour), 0);
  EXPECT_EQ(u16, 2024);
  EXPECT_EQ(mois, 2);
  EXPECT_EQ(jour, 29);
  char fixe[6];
  ASSERT_EQ(MC_usLireChampFixe(f, fixe, 6), 0);
  EXPECT_EQ(std::string(fixe, 6), std::string("FIXE\0X", 6));
  uint16_t lu[3];
  ASSERT_EQ(MC_usLireChampUnicodeFixe(f, lu, 3), 0);
  EXPECT_EQ(std::vector<uint16_t>(lu, lu + 3), std::vector<uint16_t>(unicode, unicode + 3));
  // The null entry stands for the string written from nullptr and comes first, as it did when
  // writing; the cast gives the list a single element type.
  for (const std::string* s :
       {static_cast<const std::string*>(nullptr), &s127, &s128, &s255, &s256, &s65535, &s65536}) {
    char* texte = nullptr;
    ASSERT_EQ(MC_usLireChaineVariable(f, &texte), 0);
    EXPECT_EQ(std::string(texte), s ? *s : std::string());
    MC_Liberer(texte);
  }
  double d;
  for (double attendu : {99999999999999.0, -99999999999999.0, -0.0001230000000}) {
    ASSERT_EQ(MC_usLireDouble(f, &d), 0);
    EXPECT_DOUBLE_EQ(d, attendu);
  }
  // Nothing left but end of file.
  EXPECT_EQ(MC_usLireUnsignedChar(f, &u8), 0xF640);
  EXPECT_EQ(MC_usLibererFichierBinaire(f, nullptr), 0);
}

// Coded lengths at the writer's bounds, as bytes in the file.
TEST_F(FichierBinaireTest, CodedLengthsUseTheFileWritersBounds) {
  struct Cas {
    uint32_t longueur;
    std::vector<uint8_t> code;
  };
  // Up to 127 the length is its own single byte. From 128 the first byte is 0x80 plus the number
  // of length bytes, which follow high byte first: 256 gives 82 01 00.
  const Cas cas[] = {{0, {0x00}},
                     {127, {0x7F}},
                     {128, {0x81, 0x80}},
                     {255, {0x81, 0xFF}},
                     {256, {0x82, 0x01, 0x00}},
                     {65535, {0x82, 0xFF, 0xFF}},
                     {65536, {0x83, 0x01, 0x00, 0x00}},
                     {16777215, {0x83, 0xFF, 0xFF, 0xFF}},
                     {16777216, {0x84, 0x01, 0x00, 0x00, 0x00}}};
  for (const Cas& c : cas) {
    std::string s(c.longueur, 'x');
    // No table header is written, so the coded length comes straight after the header line and the
    // expected file size is 70 + code + text.
    creer("l.bin", MC_CONTROLE_AUCUN, [&](uint16_t f) { ASSERT_EQ(MC_usEcrireChaineVariable(f, s.c_str()), 0); });
    auto v = read_file(chemin("l.bin"));
    const std::size_t entete = kLigneEntete;  // header line of these files
    ASSERT_EQ(v.size(), entete + c.code.size() + c.longueur) << c.longueur;
    EXPECT_EQ(std::vector<uint8_t>(v.begin() + entete, v.begin() + entete + c.code.size()), c.code) << c.longueur;
  }
}

TEST_F(FichierBinaireTest, PackedDecimalBytesBothWays) {
  struct Cas {
    double valeur;
    std::vector<uint8_t> octets;
    // Value expected on reading, kept apart from valeur because rounding can change it.
    double relu;
  };
  // Eight bytes make 16 half-bytes: a sign (0 plus, 1 minus), the integer digits, an F as decimal
  // mark, then decimals filled up with zeros. So -3.25 is 1, 3, F, 2, 5, or 13 F2 50. Sign and
  // mark leave 14 digits: 9.99999999999999 has room for 13 decimals only and rounds up to 10,
  // which then takes two integer digits.
  const Cas cas[] = {
      {12.5, {0x01, 0x2F, 0x50, 0, 0, 0, 0, 0}, 12.5},
      {-3.25, {0x13, 0xF2, 0x50, 0, 0, 0, 0, 0}, -3.25},
      {0, {0x00, 0xF0, 0, 0, 0, 0, 0, 0}, 0},
      {0.05, {0x00, 0xF0, 0x50, 0, 0, 0, 0, 0}, 0.05},
      {-0.5, {0x10, 0xF5, 0, 0, 0, 0, 0, 0}, -0.5},
      {99999999999999.0, {0x09, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9F}, 99999999999999.0},
      {9.99999999999999, {0x01, 0x0F, 0, 0, 0, 0, 0, 0}, 10},
  };
  creer("bcd.bin", MC_CONTROLE_AUCUN, [&](uint16_t f) {
    for (const Cas& c : cas) ASSERT_EQ(MC_usEcrireDouble(f, c.valeur), 0) << c.valeur;
    // Beyond 14 integer digits, and values that are no number, write nothing.
    for (double refuse : {1e14, -1e14, std::nan(""), std::numeric_limits<double>::infinity()})
      EXPECT_EQ(MC_usEcrireDouble(f, refuse), 0xF610) << refuse;
  });
  auto v = read_file(chemin("bcd.bin"));
  const std::size_t entete = kLigneEntete;
  // Counts only the accepted values at 8 bytes each; a refused value that had left even one byte
  // behind would make the file longer.
  ASSERT_EQ(v.size(), entete + 8 * std::size(cas));
  for (std::size_t i = 0; i < std::size(cas); ++i)
    EXPECT_EQ(std::vector<uint8_t>(v.begin() + entete + 8 * i, v.begin() + entete + 8 * i + 8), cas[i].octets)
        << cas[i].valeur;
  uint16_t f = 0;
  T_EnteteFichierBinaire e;
  ASSERT_EQ(ouvrir("bcd.bin", MC_CONTROLE_AUCUN, f, e), 0);
  for (const Cas& c : cas) {
    // Starts at a value that no case expects, so a read that answers 0 without storing anything is
    // caught.
    double d = -1;
    ASSERT_EQ(MC_usLireDouble(f, &d), 0);
    EXPECT_DOUBLE_EQ(d, c.relu);
  }
  MC_usLibererFichierBinaire(f, nullptr);
}

// Sizes are patched per file: two files written at once keep their own.
TEST_F(FichierBinaireTest, TwoFilesWrittenAtOnceGetTheirOwnTableSizes) {
  auto e1 = entete("un.bin");
  auto e2 = entete("deux.bin");
  uint16_t f1 = 0, f2 = 0;
  ASSERT_EQ(MC_usCreerFichierBinaire(dir.str().c_str(), "un.bin", MC_CONTROLE_CRC16, &e1, &f1), 0);
  ASSERT_EQ(MC_usCreerFichierBinaire(dir.str().c_str(), "deux.bin", MC_CONTROLE_CRC16, &e2, &f2), 0);
  auto t = enteteTable("T", 1);
  ASSERT_EQ(MC_usEcrireEnteteTable(f1, &t), 0);
  ASSERT_EQ(MC_usEcrireEnteteTable(f2, &t), 0);
  // The writes to the two files are interleaved on purpose: 4 bytes for f1, then 2 and 1 for f2. A
  // byte count shared between files would mix the two sizes.
  ASSERT_EQ(MC_usEcrireUnsignedLong(f1, 1), 0);
  ASSERT_EQ(MC_usEcrireUnsignedShort(f2, 2), 0);
  // Settles the size of f1 while the table of f2 is still being filled; f2 gets its size from its
  // close.
  ASSERT_EQ(MC_usEcrireTaille(f1), 0);
  ASSERT_EQ(MC_usEcrireUnsignedChar(f2, 3), 0);
  // Closed in the order opposite to MC_usEcrireTaille, so that neither close can lean on the other
  // file's state.
  ASSERT_EQ(MC_usLibererFichierBinaire(f2, nullptr), 0);
  ASSERT_EQ(MC_usLibererFichierBinaire(f1, nullptr), 0);
  for (auto [nom, taille] : {std::pair{"un.bin", 4u}, std::pair{"deux.bin", 3u}}) {
    uint16_t f = 0;
    T_EnteteFichierBinaire e;
    ASSERT_EQ(ouvrir(nom, MC_CONTROLE_CRC16, f, e), 0) << nom;
    MC_EnteteTable lu;
    ASSERT_EQ(MC_usLireEnteteTable(f, &lu), 0);
    EXPECT_EQ(lu.stTailleDonnees, taille) << nom;
    MC_usLibererFichierBinaire(f, nullptr);
  }
}

TEST_F(FichierBinaireTest, TableSizeRulesOfTheWriter) {
  creer("t.bin", MC_CONTROLE_CRC16, [&](uint16_t f) {
    EXPECT_EQ(MC_usEcrireTaille(f), 0xF811);  // no table yet
    auto a = enteteTable("A", 1);
    auto b = enteteTable("B", 1);
    ASSERT_EQ(MC_usEcrireEnteteTable(f, &a), 0);
    ASSERT_EQ(MC_usEcrireUnsignedShort(f, 7), 0);
    // A second table header while the first size is pending: the first
    // table keeps size 0, the second gets its size at close.
    ASSERT_EQ(MC_usEcrireEnteteTable(f, &b), 0);
    ASSERT_EQ(MC_usEcrireUnsignedLong(f, 8), 0);
  });
  auto v = read_file(chemin("t.bin"));
  const std::size_t entete = kLigneEntete;
  // The size field lies 10 bytes into a table header, after the name, and is 4 bytes long, high
  // byte first.
  EXPECT_EQ(std::vector<uint8_t>(v.begin() + entete + 10, v.begin() + entete + 14), (std::vector<uint8_t>{0, 0, 0, 0}));
  // The first table takes its 25-byte header and one 2-byte value, so the second header starts at
  // 70 + 27 = 97. Its own size is 4, for the one unsigned long.
  const std::size_t second = entete + 25 + 2;
  EXPECT_EQ(std::vector<uint8_t>(v.begin() + second + 10, v.begin() + second + 14), (std::vector<uint8_t>{0, 0, 0, 4}));

  // A file open for reading takes no writes.
  uint16_t f = 0;
  T_EnteteFichierBinaire e;
  ASSERT_EQ(ouvrir("t.bin", MC_CONTROLE_CRC16, f, e), 0);
  EXPECT_EQ(MC_usEcrireUnsignedChar(f, 1), 0xF811);
  auto a = enteteTable("A", 1);
  EXPECT_EQ(MC_usEcrireEnteteTable(f, &a), 0xF811);
  EXPECT_EQ(MC_usLibererFichierBinaire(f, nullptr), 0);
}

TEST_F(FichierBinaireTest, CrcFilesFailAfterAnyOneByteChange) {
  write_file(chemin("tablebin.qtb"), kGolden);
  for (std::size_t i = 0; i < kGolden.size(); ++i) {
    auto v = kGolden;
    // Bytes 0-3 stay hexadecimal digits; any other byte has its low bit flipped.
    v[i] = i < 4 ? (v[i] == '3' ? '4' : '3') : static_cast<uint8_t>(v[i] ^ 0x01);
    if (i >= 5 && i < 17) continue;  // the name: refused as 0xF660 instead
    write_file(chemin("tablebin.qtb"), v);
    uint16_t f = 0;
    T_EnteteFichierBinaire e;
    uint16_t cr = ouvrir("tablebin.qtb", MC_CONTROLE_CRC16, f, e);
    // Two codes are possible because the damage may hit the layout before the CRC matters: 0xF630
    // is the CRC's own refusal, 0xF640 a file that cannot be read as laid out, such as a header
    // line without its CR.
    EXPECT_TRUE(cr == 0xF630 || cr == 0xF640) << "byte " << i << " cr " << std::hex << cr;
    // A refused file can keep its number. Without this close, the 204 openings of the loop could
    // use up the 100 numbers and later ones would fail for another reason.
    if (f) MC_usLibererFichierBinaire(f, nullptr);
  }
}

TEST_F(FichierBinaireTest, MalformedFilesGetTheirCodes) {
  // A hand-made header line with 0000 in place of a CRC, good for openings without the check; its
  // last three bytes are CR, LF and 0x1A, which one case below cuts off.
  const std::string ligne = "0000 t.bin        0100       20240101 0100       TEST       c\r\n\x1A";
  auto avec = [&](std::string s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  struct Cas {
    const char* nom;
    std::vector<uint8_t> contenu;
    uint16_t controle;
    uint16_t attendu;
  };
  std::string minuscule = "3a74" + std::string(kGolden.begin() + 4, kGolden.end());
  std::string majuscules = std::string(kGolden.begin(), kGolden.end());
  // Replaces the 12 name characters after the CRC and its space. The CRC is not worked out again,
  // so this case is opened without the check.
  majuscules.replace(5, 12, "TABLEBIN.QTB");
  const Cas cas[] = {
      {"tablebin.qtb", avec(minuscule), MC_CONTROLE_CRC16, 0},                        // lower-case CRC accepted
      {"tablebin.qtb", avec(majuscules), MC_CONTROLE_AUCUN, 0xF660},                  // name differs by case
      {"t.bin", avec(ligne.substr(0, 40)), MC_CONTROLE_AUCUN, 0xF640},                // header cut short
      {"t.bin", avec(ligne.substr(0, ligne.size() - 3)), MC_CONTROLE_AUCUN, 0xF640},  // comment without CR
      {"t.bin", avec("0000 t.bin"), MC_CONTROLE_AUCUN, 0xF640},
      {"t.bin", avec("zz00" + ligne.substr(4)), MC_CONTROLE_CRC16, 0xF630},  // CRC not hexadecimal
  };
  for (const Cas& c : cas) {
    write_file(chemin(c.nom), c.contenu);
    uint16_t f = 0;
    T_EnteteFichierBinaire e;
    EXPECT_EQ(ouvrir(c.nom, c.controle, f, e), c.attendu) << std::string(c.contenu.begin(), c.contenu.end());
    // A failure after the open leaves the file under its number.
    if (f) {
      EXPECT_EQ(MC_usLibererFichierBinaire(f, nullptr), 0);
    }
  }
  // Starts at a non-zero value to show that a failed open sets the number to 0 and does not leave
  // the old one in place.
  uint16_t f = 99;
  T_EnteteFichierBinaire e;
  EXPECT_EQ(ouvrir("absent.bin", MC_CONTROLE_AUCUN, f, e), 0xF610);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(MC_usInitialiserFichierBinaire(nullptr, "t.bin", 0, &f, &e), 0xF802);
  EXPECT_EQ(MC_usInitialiserFichierBinaire(dir.str().c_str(), "t.bin", 0, nullptr, &e), 0xF800);
  // The file number is judged before the output pointer: with both bad, the code is the one for
  // the number. Valid numbers run from 1 to 100, so 0 and 101 are the nearest wrong ones.
  EXPECT_EQ(MC_usLireUnsignedChar(0, nullptr), 0xF807);
  EXPECT_EQ(MC_usLireUnsignedChar(101, nullptr), 0xF807);
  // A number within the range but with no open file gets the same code as one outside it.
  EXPECT_EQ(MC_usLibererFichierBinaire(5, nullptr), 0xF807);
}

// Rows whose contents lie about their lengths.
TEST_F(FichierBinaireTest, MalformedRowsAreRefusedBeforeAnyAllocation) {
  const std::string ligne = "0000 t.bin        0100       20240101 0100       TEST       c\r\n\x1A";
  struct Cas {
    std::vector<uint8_t> rangee;
    uint16_t attendu;
    const char* texte;  // expected text when read
  };
  // The announced length is held against the bytes really left in the file. 84 FF FF FF FF with a
  // single byte behind it must fail as a short file, not as a request for 4 GiB of memory. A
  // length coded in more bytes than needed is accepted, though the writer does not produce it.
  const Cas cas[] = {
      {{0x84, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 0xF640, nullptr},  // 4 GiB announced
      {{0x84, 0xFF, 0xFF, 0xFF}, 0xF640, nullptr},             // length bytes cut
      {{0x81, 0x05, 'a', 'b'}, 0xF640, nullptr},               // 5 announced, 2 there
      {{0x85, 0, 0, 0, 0, 0}, 0xF802, nullptr},                // more than 4 length bytes
      {{}, 0xF640, nullptr},                                   // end of file
      {{0x81, 0x02, 'o', 'k'}, 0, "ok"},                       // longer form than needed
  };
  for (const Cas& c : cas) {
    std::vector<uint8_t> v(ligne.begin(), ligne.end());
    v.insert(v.end(), c.rangee.begin(), c.rangee.end());
    write_file(chemin("t.bin"), v);
    uint16_t f = 0;
    T_EnteteFichierBinaire e;
    ASSERT_EQ(ouvrir("t.bin", MC_CONTROLE_AUCUN, f, e), 0);
    char* texte = nullptr;
    EXPECT_EQ(MC_usLireChaineVariable(f, &texte), c.attendu);
    if (c.texte) {
      EXPECT_STREQ(texte, c.texte);
    }
    MC_Liberer(texte);
    MC_usLibererFichierBinaire(f, nullptr);
  }
  // 0x80 is 128 bytes in one length byte.
  std::vector<uint8_t> v(ligne.begin(), ligne.end());
  // The writer codes this length as 81 80, so this form can only be tested from hand-made bytes.
  // The 128 letters that follow end the file exactly, which sets up the last check.
  v.push_back(0x80);
  v.insert(v.end(), 128, 'z');
  write_file(chemin("t.bin"), v);
  uint16_t f = 0;
  T_EnteteFichierBinaire e;
  ASSERT_EQ(ouvrir("t.bin", MC_CONTROLE_AUCUN, f, e), 0);
  char* texte = nullptr;
  ASSERT_EQ(MC_usLireChaineVariable(f, &texte), 0);
  EXPECT_EQ(std::string(texte), std::string(128, 'z'));
  MC_Liberer(texte);
  // Nothing is left for a table header.
  MC_EnteteTable t;
  // A direct header read at the end answers 0xF640, whereas a search that finds nothing answers
  // MC_CR_FIN.
  EXPECT_EQ(MC_usLireEnteteTable(f, &t), 0xF640);
  MC_usLibererFichierBinaire(f, nullptr);
}

TEST_F(FichierBinaireTest, LongCommentIsCutToTheRecordAndTheTablesStillRead) {
  std::string commentaire(300, 'c');
  // The comment is 100 characters longer than the record keeps. The reader must still run through
  // all 300 and the CR, LF and 0x1A behind them, or the table would be looked for inside the
  // comment.
  std::string s = "0000 t.bin        0100       20240101 0100       TEST       " + commentaire + "\r\n\x1A";
  std::vector<uint8_t> v(s.begin(), s.end());
  // Name in 10 bytes, size 1, one row, then 7 bytes whose fifth announces one descriptor; the 5
  // bytes from 'x' are that descriptor, and 0x2A is the only row.
  const uint8_t table[] = {'T', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0, 0, 1, 0,   0,
                           0,   1,   0,   0,   0,   0,   1,   0,   0,   'x', 0, 0, 0, 1, 0x2A};
  v.insert(v.end(), std::begin(table), std::end(table));
  write_file(chemin("t.bin"), v);
  uint16_t f = 0;
  T_EnteteFichierBinaire e;
  ASSERT_EQ(ouvrir("t.bin", MC_CONTROLE_AUCUN, f, e), 0);
  EXPECT_EQ(std::string(e.pcCommentaire), std::string(200, 'c'));
  MC_EnteteTable t;
  ASSERT_EQ(MC_usRechercherTable(f, "T", &t), 0);
  EXPECT_EQ(t.ucNbColonnesFixes, 1);  // its descriptor is skipped
  uint8_t u = 0;
  ASSERT_EQ(MC_usLireUnsignedChar(f, &u), 0);
  // A search that left the descriptor unread would give 'x' here instead of 0x2A.
  EXPECT_EQ(u, 0x2A);
  MC_usLibererFichierBinaire(f, nullptr);
}

TEST_F(FichierBinaireTest, HundredFilesAtOnceThenTheLowestFreeNumber) {
  write_file(chemin("tablebin.qtb"), kGolden);
  std::vector<uint16_t> ouverts;
  T_EnteteFichierBinaire e;
  for (int i = 0; i < 100; ++i) {
    uint16_t f = 0;
    ASSERT_EQ(ouvrir("tablebin.qtb", MC_CONTROLE_AUCUN, f, e), 0);
    // Numbers are handed out from 1 upwards, and the same file may be open many times at once.
    EXPECT_EQ(f, i + 1);
    ouverts.push_back(f);
  }
  uint16_t f = 0;
  // The 101st opening finds no free number and must set f to 0, which the next line checks.
  EXPECT_EQ(ouvrir("tablebin.qtb", MC_CONTROLE_AUCUN, f, e), 0xF80A);
  EXPECT_EQ(f, 0);
  ASSERT_EQ(MC_usLibererFichierBinaire(37, nullptr), 0);
  ASSERT_EQ(ouvrir("tablebin.qtb", MC_CONTROLE_AUCUN, f, e), 0);
  EXPECT_EQ(f, 37);
  // The list still holds 37, which is valid again because the reopening above took it, so each
  // number is closed once.
  for (uint16_t n : ouverts) EXPECT_EQ(MC_usLibererFichierBinaire(n, nullptr), 0);
}

TEST_F(FichierBinaireTest, PositioningAndRawReads) {
  write_file(chemin("tablebin.qtb"), kGolden);
  uint16_t f = 0;
  T_EnteteFichierBinaire e;
  ASSERT_EQ(ouvrir("tablebin.qtb", MC_CONTROLE_CRC16, f, e), 0);
  uint32_t l = 0, pos = 0;
  ASSERT_EQ(MC_usLongueurFichierBinaire(f, &l), 0);
  EXPECT_EQ(l, kGolden.size());
  ASSERT_EQ(MC_usLirePositionFichier(f, &pos), 0);
  EXPECT_EQ(pos, 70u);  // first table header
  uint8_t* bloc = nullptr;
  // 208 is where the rows of the last table start: 216 bytes in all, less its 8 bytes of rows. The
  // block is a buffer to be released with MC_Liberer.
  ASSERT_EQ(MC_usLireFichierBinaire(f, 208, 8, &bloc), 0);
  EXPECT_EQ(std::vector<uint8_t>(bloc, bloc + 8), std::vector<uint8_t>(kGolden.end() - 8, kGolden.end()));
  MC_Liberer(bloc);
  ASSERT_EQ(MC_usLirePositionFichier(f, &pos), 0);
  // A read at a given offset leaves the current position alone, so it can be mixed with row-by-row
  // reading.
  EXPECT_EQ(pos, 70u);
  // 210 + 7 = 217, one byte past the end of the 216-byte file: the read is refused whole, not
  // shortened.
  EXPECT_EQ(MC_usLireFichierBinaire(f, 210, 7, &bloc), 0xF610);
  // Offset plus length would wrap round to 1 in 32 bits and look like a place inside the file; it
  // must be refused all the same.
  EXPECT_EQ(MC_usLireFichierBinaire(f, 0xFFFFFFFF, 2, &bloc), 0xF610);
  // Eight bytes back from the end is offset 208 again, so the next string read is the first value
  // of TVALEUR.
  ASSERT_EQ(MC_usPositionnerOffset(f, -8, SEEK_END), 0);
  char* texte = nullptr;
  ASSERT_EQ(MC_usLireChaineVariable(f, &texte), 0);
  EXPECT_STREQ(texte, "OUI");
  MC_Liberer(texte);
  EXPECT_EQ(MC_usPositionnerOffset(f, -1, SEEK_SET), 0xF610);
  MC_usLibererFichierBinaire(f, nullptr);
}

}  // namespace
