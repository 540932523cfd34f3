// Package files: the generator against a package worked out by hand, the
// reader against the generator, and malformed packages.
#include <unistd.h>

#include "support.h"
#include "trqgen.h"
#include "trqsi.h"

namespace {

// Checks the package reader and the generator against each other and against a byte layout written
// out by hand. The hand-made bytes anchor the generator, whose output then feeds the reader,
// either as it is or with chosen bytes overwritten. Altered packages normally have their CRC
// recomputed, so that the reader gets past that check to the rule under test. The fixture class
// writes each byte sequence to a temporary directory, opens it through the reader's C interface
// and compares the allocation counter before and after, so packages opened successfully must be
// released within the test.
Bytes be32(uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v)};
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The fixture package, byte by byte from the file layout.
Bytes hand_made_package() {
  // The header takes 79 bytes: fixed-width fields up to offset 59, the comment from offset 60,
  // then CR, LF and 0x1A. The padding blanks count, since the offsets used by the later tests
  // depend on them.
  Bytes b = text("7CD5 tablesu.trq  0102 00000 20240101 0100 00000 STANDARD   FIXTURE ENGINE U\r\n\x1A");
  // TFORM: 94 bytes of data, 2 lines, longest content 46, 9 fixed + 11 variable, index column 1.
  b = cat({b, text("TFORM     "), be32(94), be32(2), be32(46), hex("09 0B 01"), hex("41"), be32(3)});
  // Each column descriptor is one type letter and a four-byte size, so these 8 and the 11 below,
  // with the A column above, take 20 x 5 = 100 bytes.
  for (int i = 0; i < 8; ++i) b = cat({b, hex("49"), be32(4)});
  for (int i = 0; i < 11; ++i) b = cat({b, hex("45"), be32(40)});
  // 0x2E is 46, the bytes that follow it in the line: 3 for the key, 8 x 4 for the integers and 11
  // zero lengths for the empty variable values. With the length byte a line takes 47, and two
  // lines make the 94 declared above.
  b = cat({b, hex("2E"), text("F01"), be32(0), be32(0), be32(0), be32(0), be32(0), be32(20000), be32(0), be32(0),
           Bytes(11, 0)});
  b = cat({b, hex("2E"), text("F02"), be32(0), be32(1), be32(0), be32(0), be32(0), be32(0), be32(0), be32(0),
           Bytes(11, 0)});
  // TDIAGCOM: 13 lines of 21 bytes of content.
  b = cat({b, text("TDIAGCOM  "), be32(286), be32(13), be32(21), hex("02 01 01"), hex("41"), be32(4), hex("55"),
           be32(1), hex("45"), be32(40)});
  // Codes 100 to 112 give the 13 declared lines. Each holds 4 bytes of code, 1 number, 1 length
  // byte and 15 characters such as "Diagnostic 0100": 21 bytes, or 0x15. The line's own length
  // byte makes 22, and 13 x 22 = 286.
  for (int code = 100; code <= 112; ++code) {
    std::string c = "0" + std::to_string(code);
    bool blocks = code != 102 && code != 107 && code != 109;
    b = cat(
        {b, hex("15"), text(c), Bytes{static_cast<unsigned char>(blocks ? 2 : 1)}, hex("0F"), text("Diagnostic " + c)});
  }
  return b;
}

TEST(PackageGenerator, MatchesThePackageWorkedOutByHand) {
  Bytes expected = hand_made_package();
  // 79 for the header, 25 + 100 + 94 for TFORM and 25 + 15 + 286 for TDIAGCOM. A slip in the
  // hand-made bytes stops the test here, before the generator is compared with them.
  ASSERT_EQ(expected.size(), 624u);
  EXPECT_EQ(read_file(fixture("base")), expected);  // written at build time by trqgen
  // Building again from the source tells a fixture file that is out of date from a generator that
  // has changed.
  EXPECT_EQ(trqgen::build(fixture_source("tablesu")), expected);
}

TEST(PackageGenerator, RefusesSourcesTheReaderWouldRefuse) {
  const char* bad[] = {
      "version 0100\n",                                  // no package name
      "package p.trq\nversion 1\n",                      // version not 4 digits
      "package p.trq\ntable T\nfixed U3\n",              // U of 3 bytes
      "package p.trq\ntable T\nfixed A2\nline abc\n",    // value longer than its column
      "package p.trq\ntable T\nfixed A2 U1\nline ab\n",  // too few values
      "package p.trq\ntable t\n",                        // lower-case table name
      "package p.trq\ntable T\nvariable U1\n",           // a U column cannot be variable
      "package p.trq\ntable T\nfixed U1\nline 256\n",    // number out of range
      "package p.trq\ntable T\nfixed A1\nline \"a\n",    // unterminated quote
  };
  for (const char* s : bad) {
    // Names the source being tried in a failure message, as the loop shares one expectation among
    // them all.
    SCOPED_TRACE(s);
    EXPECT_THROW(trqgen::build(s), trqgen::Error);
  }
}

class Package : public ::testing::Test {
 protected:
  TempDir dir;
  // Read when the fixture is constructed, before the test body runs. TearDown expects the same
  // count, so a package left open, or memory kept after a refused one, fails the test even if its
  // own expectations passed.
  uint32_t allocs_before = ulGPkgNbAlloc;
  void TearDown() override { EXPECT_EQ(ulGPkgNbAlloc, allocs_before); }

  // The file name is part of the input: the reader compares it with the name field in the header,
  // so the default must stay the name the fixture package carries.
  uint16_t open(const Bytes& bytes, T_CtxtPackage** out, const std::string& name = "tablesu.trq") {
    write_file(dir / name, bytes);
    return usTRQSIpkg_InstancierPackage((dir / name).c_str(), out);
  }
};

TEST_F(Package, ReadsTheGeneratedPackage) {
  T_CtxtPackage* p = nullptr;
  ASSERT_EQ(usTRQSIpkg_InstancierPackage(fixture("base").c_str(), &p), 0);
  const T_EnTetePackage& h = p->stEnTetePackage;
  EXPECT_STREQ(h.acNom, "tablesu.trq");
  // The four version digits are read as hexadecimal, so "0102" becomes 0x0102 and not 102.
  EXPECT_EQ(h.usVersion, 0x0102);
  EXPECT_EQ(h.usVersionMinAMC, 0x0100);
  // The date is packed with the year in the upper 16 bits, then the month and the day in one byte
  // each.
  EXPECT_EQ(h.ulDateCreation, (2024u << 16) | (1u << 8) | 1u);
  EXPECT_EQ(h.usCRC, 0x7CD5);
  EXPECT_STREQ(h.acVariante, "STANDARD");
  EXPECT_STREQ(h.acRUF1, "00000");
  EXPECT_STREQ(h.pcCommentaires, "FIXTURE ENGINE U");
  ASSERT_EQ(p->ucNombreTables, 2);
  const T_EnTeteTable& t = p->pstInfoTable->stEnTeteTable;
  EXPECT_STREQ(t.acNom, "TFORM");
  EXPECT_EQ(t.ulTaille, 94u);
  EXPECT_EQ(t.ulNombreLignes, 2u);
  // Header, then TFORM's 25-byte table header, then its 100 bytes of descriptors: the data starts
  // at 204.
  EXPECT_EQ(t.ulOffsetDonnees, 79u + 25u + 100u);
  EXPECT_EQ(std::string(t.pcTypeColonne, 20), "AIIIIIIIIEEEEEEEEEEE");
  EXPECT_EQ(p->pstInfoTable->pulIndexLignes, nullptr);  // too few lines for an index
  // 9 is neither answer, so the check below fails if the call leaves the flag unwritten.
  BOOLEEN exists = 9;
  uint32_t lines = 0;
  EXPECT_EQ(usTRQSIpkg_ConsulterTable("TDIAGCOM", p, &exists, &lines), 0);
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(lines, 13u);
  // A table that is not found still returns 0 and clears the flag, but leaves the line count
  // alone; 77 would show a write. An empty name, by contrast, is an argument error.
  lines = 77;
  EXPECT_EQ(usTRQSIpkg_ConsulterTable("tdiagcom", p, &exists, &lines), 0);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(lines, 77u);
  EXPECT_EQ(usTRQSIpkg_ConsulterTable("", p, &exists, &lines), 0xDFE0);
  EXPECT_EQ(usTRQSIpkg_LibererPackage(&p), 0);
  EXPECT_EQ(p, nullptr);
  // The first release set the pointer to null, so a second one is refused.
  EXPECT_EQ(usTRQSIpkg_LibererPackage(&p), 0xDFE0);
}

TEST_F(Package, HeaderEdgeCases) {
  std::string src = fixture_source("tablesu");
  T_CtxtPackage* p = nullptr;
  // 62 characters with an empty comment; a date on the 31st of February.
  ASSERT_EQ(open(trqgen::build(
                     replace(replace(src, "comment FIXTURE ENGINE U", "comment"), "date 20240101", "date 20240231")),
                 &p),
            0);
  EXPECT_EQ(p->stEnTetePackage.pcCommentaires, nullptr);
  usTRQSIpkg_LibererPackage(&p);
  // No tables after the header line.
  ASSERT_EQ(open(trqgen::build(src.substr(0, src.find("table TFORM"))), &p), 0);
  EXPECT_EQ(p->ucNombreTables, 0);
  usTRQSIpkg_LibererPackage(&p);
  // The name field must begin with the file's base name.
  EXPECT_EQ(open(read_file(fixture("base")), &p, "tablesx.trq"), 0xD660);
  EXPECT_EQ(usTRQSIpkg_InstancierPackage((dir / "none.trq").c_str(), &p), 0xD610);
  EXPECT_EQ(usTRQSIpkg_InstancierPackage("", &p), 0xDFE0);
  EXPECT_EQ(usTRQSIpkg_InstancierPackage((dir / "x").c_str(), nullptr), 0xDFE0);
}

// Offsets in the fixture package.
constexpr size_t kTform = 79, kTformData = 204, kDiag = 298, kDiagDesc = 323;

// Tables are found by 32-bit offsets: a package file past 2 GiB - 1 bytes is
// refused as malformed at once, before a byte of it is read.
TEST_F(Package, FileBeyondTheFormatsBoundIsRefusedUnread) {
  const std::string path = dir / "tablesu.trq";
  write_file(path, read_file(fixture("base")));
  T_CtxtPackage* p = nullptr;
  // Widening to off_t before adding 1 keeps the sum from overflowing an int. The size becomes
  // 2147483648, one byte past the bound.
  ASSERT_EQ(::truncate(path.c_str(), off_t{INT32_MAX} + 1), 0);  // sparse: nothing is written
  EXPECT_EQ(usTRQSIpkg_InstancierPackage(path.c_str(), &p), 0xD640);
  EXPECT_EQ(p, nullptr);
}

TEST_F(Package, MalformedPackagesGiveTheirCodes) {
  const Bytes base = read_file(fixture("base"));
  // Takes the package by value and returns the changed copy, so base stays intact for the other
  // cases and calls can be nested. It overwrites in place and never grows the package: the offset
  // plus the new bytes must fit.
  auto put = [](Bytes b, size_t at, const Bytes& v) {
    std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(at));
    return b;
  };
  // fix_crc is false where the CRC itself is the subject, and for the empty file, which has no
  // offset 4 to compute from. Elsewhere it must be true, or 0xD630 would hide the structural
  // error. Example: 21 at kTform + 24 names an index column past the table's 20 columns, which
  // should give 0xD640.
  struct Case {
    const char* name;
    Bytes bytes;
    bool fix_crc;
    uint16_t cr;
  } cases[] = {
      {"bad CRC", put(base, 400, {'x'}), false, 0xD630},
      {"lower-case CRC", put(base, 0, text("7cd5")), false, 0xD630},
      {"empty file", {}, false, 0xD630},
      {"TEST accepts any content", put(put(base, 0, text("TEST")), 70, {'x'}), false, 0},
      {"version not digits", put(base, 19, {'x'}), true, 0xD640},
      {"blank missing", put(base, 17, {'x'}), true, 0xD640},
      {"name begins with a blank", put(base, 5, {' '}), true, 0xD640},
      {"year out of range", put(base, 29, text("2200")), true, 0xD640},
      {"no 0x1A after the line", put(base, 78, {0}), true, 0xD640},
      {"line shorter than 62", put(base, 40, text("\r\n\x1A")), true, 0xD640},
      {"table name in lower case", put(base, kTform, {'t'}), true, 0xD640},
      {"table without columns", put(base, kTform + 22, {0, 0}), true, 0xD640},
      {"index column beyond the columns", put(base, kTform + 24, {21}), true, 0xD640},
      {"wrong fixed column count", put(base, kTform + 22, {8}), true, 0xD640},
      {"wrong variable column count", put(base, kTform + 23, {10}), true, 0xD640},
      {"letter not among UIAEDB", put(base, kDiagDesc, {'X'}), true, 0xD640},
      {"U column of 3 bytes", put(base, kDiagDesc + 5 + 4, {3}), true, 0xD640},
      {"line longer than the table's line size", put(base, kTformData, {0x2F}), true, 0xD640},
      {"long-form line marker of 5 bytes", put(base, kTformData, {0x85}), true, 0xD640},
      {"variable value past its line", put(base, kTformData + 1 + 35, {0x30}), true, 0xD640},
      {"variable value above its declared size", put(base, kDiagDesc + 10 + 1, be32(10)), true, 0xD640},
      {"truncated last line", Bytes(base.begin(), base.end() - 10), true, 0xD640},
      {"bytes after the last table", cat({base, hex("54 00 00")}), true, 0xD640},
      {"data size beyond the file", put(base, kTform + 10, be32(0xFFFFFFF0)), true, 0xD640},
      {"line count beyond the file", put(base, kTform + 14, be32(0x7FFFFFFF)), true, 0xD640},
      {"lines times columns past 32 bits", put(put(base, kTform + 10, be32(0xFFFFFFFF)), kTform + 14, be32(0x10000000)),
       true, 0xD640},
      {"line size beyond the data", put(base, kDiag + 18, be32(0x10000)), true, 0xD640},
      {"fixed table whose size is not lines times line", put(base, kDiag + 23, {0}), true, 0xD640},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = c.bytes;
    if (c.fix_crc) {
      set_crc(b);
    }
    // Starts from a non-null address that is not a package, so the null check below proves that a
    // refusal clears the output pointer.
    T_CtxtPackage* p = reinterpret_cast<T_CtxtPackage*>(&c);
    EXPECT_EQ(open(b, &p), c.cr);
    if (c.cr == 0) {
      usTRQSIpkg_LibererPackage(&p);
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
}

// A table of `n` lines whose indexed column holds the given first bytes.
std::string indexed_source(const std::string& columns, unsigned n, const std::function<std::string(unsigned)>& value) {
  // The TEST mark stands in place of a computed CRC; the reader accepts it whatever the content,
  // as a case above shows.
  std::string s = "package tablesu.trq\ncrc TEST\ntable T\n" + columns + "\nindex 1\n";
  for (unsigned i = 0; i < n; ++i) s += "line " + value(i) + "\n";
  return s;
}

TEST_F(Package, FirstByteIndexRules) {
  // Gives "A0" to "A9", then "B10" and so on to "F59": the first byte never goes down as i grows,
  // which the index requires, and the values fit in 4 characters.
  auto letter = [](unsigned i) { return std::string(1, static_cast<char>('A' + i / 10)) + std::to_string(i); };
  T_CtxtPackage* p = nullptr;
  ASSERT_EQ(open(trqgen::build(indexed_source("fixed A4", 59, letter)), &p), 0);
  EXPECT_EQ(p->pstInfoTable->pulIndexLignes, nullptr);
  usTRQSIpkg_LibererPackage(&p);
  // One line more than the case above, with the same column, is enough for the index to be built.
  ASSERT_EQ(open(trqgen::build(indexed_source("fixed A4", 60, letter)), &p), 0);
  ASSERT_NE(p->pstInfoTable->pulIndexLignes, nullptr);
  EXPECT_EQ(p->pstInfoTable->pulIndexLignes['A'], 1u);
  EXPECT_EQ(p->pstInfoTable->pulIndexLignes['C'], 21u);
  EXPECT_EQ(p->pstInfoTable->pulIndexLignes['Z'], 0xFFFFFFFFu);
  // Lines of a fixed table all have one size, so an offset follows from the line number and no
  // offset index is kept.
  EXPECT_EQ(p->pstInfoTable->pulIndexOffsets, nullptr);
  usTRQSIpkg_LibererPackage(&p);

  // A variable indexed column: empty values only before the first non-empty one.
  auto leading_empties = [&](unsigned i) { return "1 | " + (i < 3 ? std::string() : letter(i)); };
  ASSERT_EQ(open(trqgen::build(indexed_source("fixed U1\nvariable A8\nindex 2", 20, leading_empties)), &p), 0);
  usTRQSIpkg_LibererPackage(&p);
  std::string src =
      indexed_source("variable A8", 20, [&](unsigned i) { return i == 10 ? std::string("\"\"") : letter(i); });
  EXPECT_EQ(open(trqgen::build(src), &p), 0xD640);  // detail 337
  // Values run from 99 down to 40, so the first byte drops from '9' to '8' at the eleventh line.
  EXPECT_EQ(open(trqgen::build(indexed_source("fixed A4", 60, [](unsigned i) { return std::to_string(99 - i); })), &p),
            0xD640);  // detail 336: first bytes going down
}

}  // namespace

namespace {

// Every byte of the package altered in turn (CRC recomputed): the reader
// either refuses it with a package code or gives tables that read safely.
TEST_F(Package, EveryAlteredByteIsReadSafely) {
  const Bytes base = read_file(fixture("base"));
  // Starts after the four CRC characters, which set_crc rewrites anyway. That leaves 620 positions
  // with three values each.
  for (size_t at = 4; at < base.size(); ++at) {
    // The inverted byte always differs from the original; 0x00 and 0x7F may equal it, in which
    // case the package is simply the valid one.
    for (unsigned char v : {static_cast<unsigned char>(base[at] ^ 0xFF), static_cast<unsigned char>(0x00),
                            static_cast<unsigned char>(0x7F)}) {
      Bytes b = base;
      b[at] = v;
      set_crc(b);
      T_CtxtPackage* p = nullptr;
      uint16_t cr = open(b, &p);
      if (cr != 0) {
        // 0xD660 is allowed because the altered byte may lie in the name field, which then no
        // longer matches the file.
        EXPECT_TRUE(cr == 0xD640 || cr == 0xD660) << at << " " << cr;
        continue;
      }
      for (T_InfoTable* t = p->pstInfoTable; t; t = t->pstSuivante) {
        for (uint8_t coverage : {0, 100}) {
          T_CtxtTable* ct = nullptr;
          // A refusal to open is accepted here, as are failed reads and searches below: the loop
          // exercises the access paths on altered tables and does not check the values.
          if (usTRQSIpkg_OuvrirTable(t->stEnTeteTable.acNom, coverage, p, &ct) != 0) continue;
          unsigned char buf[512];
          uint32_t len;
          T_Marqueur m{};
          while (bTRQSIpkg_AtteindreLigne(ct, 0, nullptr, &m))
            for (uint8_t c = 0; c <= t->stEnTeteTable.ucNombreColonnesFixe + t->stEnTeteTable.ucNombreColonnesVariable;
                 ++c)
              bTRQSIpkg_LireLigne(ct, c, buf, sizeof buf, &len);
          // Without an input marker the search starts again from the first line, although the loop
          // has just reached the end. "0106" is a key of TDIAGCOM and is longer than TFORM's
          // 3-byte key, so both outcomes are tried.
          bTRQSIpkg_RechercherLigne(ct, 1, "0106", 4, nullptr, &m);
          vTRQSIpkg_FermerTable(&ct);
        }
        // Done after both contexts are closed, so the reads above went through the cache. Nothing
        // unloads the table here; that is left to the package release below.
        usTRQSIpkg_PreChargerTable(t->stEnTeteTable.acNom, p);
      }
      usTRQSIpkg_LibererPackage(&p);
    }
  }
}

}  // namespace
