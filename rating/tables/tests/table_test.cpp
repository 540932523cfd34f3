// Package tables: cache sizing, moves, searches (with and without the
// first-byte index, preloaded and through the page cache), reads, transcriptions.
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "pieges.h"
#include "support.h"
#include "trqgen.h"
#include "trqsi.h"

namespace {

class Tables : public ::testing::Test {
 protected:
  TempDir dir;
  T_CtxtPackage* pkg = nullptr;
  void TearDown() override {
    if (pkg) usTRQSIpkg_LibererPackage(&pkg);
  }
  void load(const std::string& tables) {
    write_file(dir / "tablesu.trq", trqgen::build("package tablesu.trq\ncrc auto\n" + tables));
    ASSERT_EQ(usTRQSIpkg_InstancierPackage((dir / "tablesu.trq").c_str(), &pkg), 0);
  }
  T_CtxtTable* open(const char* name, uint8_t coverage) {
    T_CtxtTable* t = nullptr;
    EXPECT_EQ(usTRQSIpkg_OuvrirTable(name, coverage, pkg, &t), 0);
    return t;
  }
};

// A FIFO, /dev/zero or a link put where a package is read answers the file
// status at once when the package is instanced; put there once it is
// instanced, it is never read: a table preloaded or opened through its cache
// reads the file instancing checked.
TEST_F(Tables, PackageFileThatIsNotARegularFileAnswersAtOnce) {
  const std::string chemin = dir / "tablesu.trq";
  const std::string bon = dir / "copie.trq";
  write_file(bon, trqgen::build("package tablesu.trq\ncrc auto\n" + std::string("table F\nfixed A2\nline ab\n")));
  for (pieges::Piege p : pieges::kPieges) {
    SCOPED_TRACE(pieges::nom(p));
    ASSERT_TRUE(pieges::planter(p, chemin, bon));
    const auto cr = pieges::dans_un_enfant([&] {
      T_CtxtPackage* c = reinterpret_cast<T_CtxtPackage*>(this);
      const uint16_t r = usTRQSIpkg_InstancierPackage(chemin.c_str(), &c);
      return c == nullptr ? r : uint16_t{0xEEEE};
    });
    EXPECT_EQ(cr, std::optional<uint16_t>(0xD610));
  }
  for (pieges::Piege p : pieges::kPieges) {
    SCOPED_TRACE(pieges::nom(p));
    std::filesystem::remove(chemin);
    std::filesystem::copy_file(bon, chemin);
    ASSERT_EQ(usTRQSIpkg_InstancierPackage(chemin.c_str(), &pkg), 0);
    ASSERT_TRUE(pieges::planter(p, chemin, bon));
    // Line 1 of F as read from a context: 0 when it holds "ab".
    auto ligne_ab = [&]() -> uint16_t {
      T_CtxtTable* t = nullptr;
      if (const uint16_t r = usTRQSIpkg_OuvrirTable("F", 100, pkg, &t)) return r;
      char v[2] = {};
      uint32_t n = 0;
      const bool lu = bTRQSIpkg_AtteindreLigne(t, 1, nullptr, nullptr) && bTRQSIpkg_LireLigne(t, 1, v, 2, &n);
      vTRQSIpkg_FermerTable(&t);
      return lu && n == 2 && std::memcmp(v, "ab", 2) == 0 ? 0 : 0xEEEE;
    };
    EXPECT_EQ(pieges::dans_un_enfant(ligne_ab), std::optional<uint16_t>(0));
    EXPECT_EQ(pieges::dans_un_enfant([&]() -> uint16_t {
                if (const uint16_t r = usTRQSIpkg_PreChargerTable("F", pkg)) return r;
                return ligne_ab();
              }),
              std::optional<uint16_t>(0));
    usTRQSIpkg_LibererPackage(&pkg);
  }
}

// Fixed lines of 30 bytes: A10 key, U2 number, D4 date, I4 signed, B10.
std::string fixed_table(const char* name, unsigned lines) {
  std::string s = std::string("table ") + name + "\nfixed A10 U2 D4 I4 B10\nindex 1\n";
  for (unsigned i = 0; i < lines; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "K%03u", i);
    s += std::string("line ") + key + " | " + std::to_string(i * 3) + " | 20240131 | -" + std::to_string(i) +
         " | 0102\n";
  }
  return s;
}

TEST_F(Tables, CacheSizeFollowsCoverage) {
  load(fixed_table("F100", 100) + fixed_table("F30", 30) + "table EMPTY\nfixed A1\n");
  struct {
    const char* table;
    uint8_t coverage;
    uint32_t cache;
  } cases[] = {{"F100", 0, 1024}, {"F30", 0, 900}, {"F100", 50, 2048}, {"F100", 100, 3000}, {"F30", 1, 900}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.coverage));
    T_CtxtTable* t = open(c.table, c.coverage);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->stCache.ulTailleCache, c.cache);
    vTRQSIpkg_FermerTable(&t);
    EXPECT_EQ(t, nullptr);
  }
  T_CtxtTable* e = open("EMPTY", 0);
  EXPECT_EQ(e->stCache.pcCache, nullptr);
  EXPECT_FALSE(bTRQSIpkg_AtteindreLigne(e, 0, nullptr, nullptr));
  EXPECT_FALSE(bTRQSIpkg_RechercherLigne(e, 1, "a", 1, nullptr, nullptr));
  vTRQSIpkg_FermerTable(&e);
  T_CtxtTable* none = reinterpret_cast<T_CtxtTable*>(this);
  EXPECT_EQ(usTRQSIpkg_OuvrirTable("NOPE", 0, pkg, &none), 0xD650);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(usTRQSIpkg_PreChargerTable("NOPE", pkg), 0xD650);
}

TEST_F(Tables, MovesAndReadsInHostOrder) {
  load(fixed_table("F100", 100));
  for (bool preload : {false, true}) {
    SCOPED_TRACE(preload ? "preloaded" : "cached");
    if (preload) {
      ASSERT_EQ(usTRQSIpkg_PreChargerTable("F100", pkg), 0);
    }
    T_CtxtTable* t = open("F100", 0);
    EXPECT_EQ(t->stCache.pcCache == nullptr, preload);
    T_Marqueur m{};
    ASSERT_TRUE(bTRQSIpkg_AtteindreLigne(t, 0, nullptr, &m));  // the line after "before the first"
    EXPECT_EQ(m.ulLigne, 1u);
    ASSERT_TRUE(bTRQSIpkg_AtteindreLigne(t, 95, nullptr, &m));  // beyond the first cached page
    EXPECT_EQ(m.ulOffset, 94u * 30u);
    uint16_t u = 0;
    uint32_t len = 0;
    ASSERT_TRUE(bTRQSIpkg_LireLigne(t, 2, &u, sizeof u, &len));
    EXPECT_EQ(u, 94 * 3);
    int32_t i = 0;
    ASSERT_TRUE(bTRQSIpkg_LireLigne(t, 4, &i, sizeof i, &len));
    EXPECT_EQ(i, -94);
    unsigned char d[4];
    ASSERT_TRUE(bTRQSIpkg_LireLigne(t, 3, d, sizeof d, &len));
    uint16_t year;
    std::memcpy(&year, d, 2);
    EXPECT_EQ(year, 2024);
    EXPECT_EQ(d[2], 1);
    EXPECT_EQ(d[3], 31);
    char small[4];
    EXPECT_FALSE(bTRQSIpkg_LireLigne(t, 1, small, sizeof small, &len));
    EXPECT_FALSE(bTRQSIpkg_LireLigne(t, 6, small, sizeof small, &len));
    T_Marqueur back{};
    ASSERT_TRUE(bTRQSIpkg_AtteindreLigne(t, 2, &m, &back));  // the marker's line + 1
    EXPECT_EQ(back.ulLigne, 96u);
    ASSERT_TRUE(bTRQSIpkg_AtteindreLigne(t, 3, nullptr, nullptr));  // backwards
    EXPECT_EQ(t->stMarqueur.ulLigne, 3u);
    ASSERT_TRUE(bTRQSIpkg_AtteindreLigne(t, 100, nullptr, nullptr));
    EXPECT_FALSE(bTRQSIpkg_AtteindreLigne(t, 0, nullptr, nullptr));
    EXPECT_EQ(t->stMarqueur.ulLigne, 100u);  // stays on the last line
    char key[10];
    ASSERT_TRUE(bTRQSIpkg_LireLigne(t, 1, key, sizeof key, &len));
    EXPECT_EQ(std::string(key, 4), "K099");
    vTRQSIpkg_FermerTable(&t);
  }
  EXPECT_EQ(usTRQSIpkg_DeChargerTable("F100", pkg), 0);
}

TEST_F(Tables, SearchesByColumn) {
  load(fixed_table("F100", 100));
  T_CtxtTable* t = open("F100", 0);
  // A U2 value is given as the host's number.
  uint16_t v = 150;
  T_Marqueur m{};
  ASSERT_TRUE(bTRQSIpkg_RechercherLigne(t, 2, &v, sizeof v, nullptr, &m));
  EXPECT_EQ(m.ulLigne, 51u);
  // A prefix on an A10 column matches every line starting with it; a resumed
  // search never gives the current line again.
  std::vector<uint32_t> found;
  const T_Marqueur* in = nullptr;
  while (bTRQSIpkg_RechercherLigne(t, 1, "K05", 3, in, &m)) {
    found.push_back(m.ulLigne);
    in = &m;
  }
  EXPECT_EQ(found, (std::vector<uint32_t>{51, 52, 53, 54, 55, 56, 57, 58, 59, 60}));
  EXPECT_EQ(t->stMarqueur.ulLigne, 60u);                                          // a miss leaves the position
  EXPECT_FALSE(bTRQSIpkg_RechercherLigne(t, 1, "K05", 0, nullptr, &m));           // empty value on a fixed column
  EXPECT_FALSE(bTRQSIpkg_RechercherLigne(t, 1, "K0500000000", 11, nullptr, &m));  // longer than the column
  EXPECT_FALSE(bTRQSIpkg_RechercherLigne(t, 0, "K", 1, nullptr, &m));
  EXPECT_FALSE(bTRQSIpkg_RechercherLigne(t, 1, "Z", 1, nullptr, &m));
  vTRQSIpkg_FermerTable(&t);
}

TEST_F(Tables, IndexedVariableTableCachedAndPreloadedAgree) {
  // 300 variable lines, indexed on a variable column, with duplicates; a 1 %
  // cache forces page loads, including the clamped last page.
  std::string s = "table V\nfixed U2\nvariable A12 B4\nindex 2\n";
  std::vector<std::string> keys;
  for (unsigned i = 0; i < 300; ++i) {
    std::string k = std::string(1, static_cast<char>('A' + i / 15)) + std::string(i % 7, 'x') + std::to_string(i / 2);
    keys.push_back(k);
    s += "line " + std::to_string(i) + " | " + k + " | " + (i % 2 ? "0A0B" : "") + "\n";
  }
  load(s);
  ASSERT_NE(pkg->pstInfoTable->pulIndexOffsets, nullptr);
  T_CtxtTable* cached = open("V", 1);
  ASSERT_EQ(usTRQSIpkg_PreChargerTable("V", pkg), 0);
  T_CtxtTable* mem = open("V", 1);
  ASSERT_NE(cached->stCache.pcCache, nullptr);
  ASSERT_EQ(mem->stCache.pcCache, nullptr);
  for (unsigned i = 0; i < keys.size(); i += 13) {
    SCOPED_TRACE(keys[i]);
    for (T_CtxtTable* t : {cached, mem}) {
      std::vector<uint32_t> lines;
      T_Marqueur m{};
      const T_Marqueur* in = nullptr;
      while (bTRQSIpkg_RechercherLigne(t, 2, keys[i].data(), static_cast<uint32_t>(keys[i].size()), in, &m)) {
        lines.push_back(m.ulLigne);
        in = &m;
        uint16_t n = 0;
        uint32_t len = 0;
        ASSERT_TRUE(bTRQSIpkg_LireLigne(t, 1, &n, sizeof n, &len));
        EXPECT_EQ(n, m.ulLigne - 1);
      }
      std::vector<uint32_t> want;
      for (unsigned j = 0; j < keys.size(); ++j)
        if (keys[j] == keys[i]) want.push_back(j + 1);
      EXPECT_EQ(lines, want);
    }
  }
  // Column 0 of a variable line starts with its coded length.
  ASSERT_TRUE(bTRQSIpkg_AtteindreLigne(cached, 300, nullptr, nullptr));
  unsigned char line[64];
  uint32_t len = 0;
  ASSERT_TRUE(bTRQSIpkg_LireLigne(cached, 0, line, sizeof line, &len));
  EXPECT_EQ(line[0], len - 1);
  // An empty value is searched only in a variable column (the B4 column is not indexed).
  T_Marqueur m{};
  ASSERT_TRUE(bTRQSIpkg_RechercherLigne(mem, 3, "", 0, nullptr, &m));
  EXPECT_EQ(m.ulLigne, 1u);
  vTRQSIpkg_FermerTable(&cached);
  vTRQSIpkg_FermerTable(&mem);
}

// Tables are read from the file instancing checked until the package is
// released: another file renamed over it is never read. Once that file has
// changed in place (its size, or its modification time), every read of it
// answers the file status, with an error line naming the package.
TEST_F(Tables, ReadOnlyFromTheFileInstancingChecked) {
  const std::string chemin = dir / "tablesu.trq";
  const std::string trace = dir / "t.log";
  ASSERT_EQ(usTRQSItrc_ConfigTrace(trace.c_str(), "w", 8), 0);
  load(fixed_table("F100", 100));
  T_CtxtTable* t = open("F100", 0);  // pages of 1024 bytes
  std::string autre = fixed_table("F100", 100);
  for (size_t p = 0; (p = autre.find("line K", p)) != std::string::npos;) autre[p += 5] = 'Z';
  write_file(dir / "autre.trq", trqgen::build("package tablesu.trq\ncrc auto\n" + autre));
  std::filesystem::rename(dir / "autre.trq", chemin);
  EXPECT_EQ(usTRQSIpkg_ControlerFichier(pkg), 0);
  char cle[10];
  uint32_t n = 0;
  ASSERT_TRUE(bTRQSIpkg_AtteindreLigne(t, 95, nullptr, nullptr));  // a page loaded after the rename
  ASSERT_TRUE(bTRQSIpkg_LireLigne(t, 1, cle, sizeof cle, &n));
  EXPECT_EQ(std::string(cle, 4), "K094");
  vTRQSIpkg_FermerTable(&t);
  ASSERT_EQ(usTRQSIpkg_PreChargerTable("F100", pkg), 0);
  t = open("F100", 0);
  ASSERT_TRUE(bTRQSIpkg_AtteindreLigne(t, 100, nullptr, nullptr));
  ASSERT_TRUE(bTRQSIpkg_LireLigne(t, 1, cle, sizeof cle, &n));
  EXPECT_EQ(std::string(cle, 4), "K099");
  vTRQSIpkg_FermerTable(&t);
  usTRQSIpkg_LibererPackage(&pkg);

  using namespace std::chrono_literals;
  const struct {
    const char* quoi;
    std::function<void(const std::filesystem::file_time_type&)> changer;
  } cas[] = {
      {"one byte changed, modification time moved on",
       [&](const std::filesystem::file_time_type& avant) {
         std::fstream f(chemin, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(-1, std::ios::end);
         f.put('x');
         f.close();
         std::filesystem::last_write_time(chemin, avant + 1s);
       }},
      {"one byte more, modification time put back",
       [&](const std::filesystem::file_time_type& avant) {
         std::ofstream(chemin, std::ios::binary | std::ios::app).put('x');
         std::filesystem::last_write_time(chemin, avant);
       }},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.quoi);
    load(fixed_table("F100", 100));
    t = open("F100", 0);
    c.changer(std::filesystem::last_write_time(chemin));
    EXPECT_EQ(usTRQSIpkg_ControlerFichier(pkg), 0xD610);
    EXPECT_FALSE(bTRQSIpkg_AtteindreLigne(t, 95, nullptr, nullptr));  // its page cannot be loaded
    T_CtxtTable* autre_contexte = reinterpret_cast<T_CtxtTable*>(this);
    EXPECT_EQ(usTRQSIpkg_OuvrirTable("F100", 0, pkg, &autre_contexte), 0xD610);
    EXPECT_EQ(autre_contexte, nullptr);
    EXPECT_EQ(usTRQSIpkg_PreChargerTable("F100", pkg), 0xD610);
    EXPECT_EQ(pkg->pstInfoTable->pcTablePreChargee, nullptr);
    vTRQSIpkg_FermerTable(&t);
    usTRQSIpkg_LibererPackage(&pkg);
  }
  ASSERT_EQ(usTRQSItrc_ConfigTrace(nullptr, nullptr, 0), 0);
  std::istringstream lignes(read_text(trace));
  unsigned nommee = 0;
  for (std::string l; std::getline(lignes, l);)
    nommee += l.find(chemin) != std::string::npos && l.find("0xD610") != std::string::npos;
  EXPECT_GE(nommee, 2u);
}

TEST(Transcriptions, BigEndianValues) {
  const unsigned char b[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  const unsigned char neg[] = {0xFF, 0xFE};
  EXPECT_EQ(usTRQSIpkg_TranscrireUShort(b, 3), 0x1234);
  EXPECT_EQ(usTRQSIpkg_TranscrireUShort(b, 1), 0x12);
  EXPECT_EQ(usTRQSIpkg_TranscrireUShort(nullptr, 2), 0);
  EXPECT_EQ(ulTRQSIpkg_TranscrireULong(b, 3), 0x123456u);
  EXPECT_EQ(ulTRQSIpkg_TranscrireULong(b, 5), 0x12345678u);
  EXPECT_EQ(lTRQSIpkg_TranscrireLong(neg, 2), -2);
  EXPECT_EQ(lTRQSIpkg_TranscrireLong(neg, 1), -1);
  EXPECT_EQ(sTRQSIpkg_TranscrireShort(neg, 2), -2);
  EXPECT_EQ(sTRQSIpkg_TranscrireShort(neg, 0), 0);
  unsigned char out[4] = {};
  vTRQSIpkg_TranscrirePourTable(-2, out, 3);
  EXPECT_EQ(Bytes(out, out + 3), hex("FF FF FE"));
  vTRQSIpkg_TranscrireUPourTable(0x01020304, out, 9);
  EXPECT_EQ(Bytes(out, out + 4), hex("01 02 03 04"));
}

}  // namespace
