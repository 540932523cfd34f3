// The shared trace file: configuration, nesting and its depth limit, dumps.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <korva/test_support.h>

#include "pieges.h"
#include "support.h"
#include "trqsi.h"

namespace {

class Trace : public ::testing::Test {
 protected:
  TempDir dir;
  std::string file = dir / "t.log";
  void TearDown() override { usTRQSItrc_ConfigTrace(nullptr, nullptr, 0); }
  // The file without the opening line.
  std::string body() {
    std::string t = read_text(file);
    return t.substr(t.find('\n') + 1);
  }
};

TEST_F(Trace, ConfigurationChecksNameAndMode) {
  std::string long_name = dir / std::string(81 - (dir.str().size() + 1), 'n');
  ASSERT_EQ(long_name.size(), 81u);
  EXPECT_EQ(usTRQSItrc_ConfigTrace(long_name.c_str(), "w", 8), 0xDFE0);
  EXPECT_FALSE(std::filesystem::exists(long_name));
  EXPECT_EQ(usTRQSItrc_ConfigTrace(file.c_str(), "r+", 8), 0xDFE0);
  EXPECT_EQ(usTRQSItrc_ConfigTrace(file.c_str(), nullptr, 8), 0xDFE0);
  EXPECT_EQ(usTRQSItrc_ConfigTrace(nullptr, nullptr, 8), 0xDFE0);  // nothing open, no name
  EXPECT_EQ(usTRQSItrc_ConfigTrace((dir / "no/such/dir.log").c_str(), "w", 8), 0xD201);
  EXPECT_EQ(usTRQSItrc_Tracer(0, "not written"), 0);

  ASSERT_EQ(usTRQSItrc_ConfigTrace(file.c_str(), "wb", 8), 0);
  ASSERT_EQ(usTRQSItrc_ConfigTrace(file.c_str(), "a", 3), 0);  // same name: one opening line
  std::string other = dir / "u.log";
  ASSERT_EQ(usTRQSItrc_ConfigTrace(other.c_str(), "w", 3), 0);  // switched
  ASSERT_EQ(usTRQSItrc_ConfigTrace(nullptr, nullptr, 0), 0);
  EXPECT_EQ(read_text(file), "### DEBUT TRACES ### version 0102\n### FIN TRACES ###\n");
  EXPECT_EQ(read_text(other), "### DEBUT TRACES ### version 0102\n### FIN TRACES ###\n");
}

// The file holds health data: created for the owner alone, never through a
// link planted under its name, and written through the descriptor opened at
// configuration (a name switched to a link afterwards leads nowhere).
TEST_F(Trace, FileIsPrivateAndNeverFollowsALink) {
  const mode_t ancien = ::umask(022);
  ASSERT_EQ(usTRQSItrc_ConfigTrace(file.c_str(), "w", 8), 0);
  ::umask(ancien);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const std::string victime = dir / "victime.txt";
  write_text(victime, "intact\n");
  const std::string moved = dir / "t.old";
  ASSERT_EQ(::rename(file.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(victime.c_str(), file.c_str()), 0);
  EXPECT_EQ(usTRQSItrc_Tracer(0, "ligne %d", 1), 0);
  EXPECT_EQ(read_text(victime), "intact\n");
  EXPECT_NE(read_text(moved).find("ligne 1\n"), std::string::npos);
  ASSERT_EQ(usTRQSItrc_ConfigTrace(nullptr, nullptr, 0), 0);
  EXPECT_EQ(read_text(victime), "intact\n");

  // A link planted before the file is opened, in either mode.
  for (const char* mode : {"w", "a"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(usTRQSItrc_ConfigTrace(file.c_str(), mode, 8), 0xD201);
    EXPECT_EQ(read_text(victime), "intact\n");
    EXPECT_EQ(usTRQSItrc_Tracer(4, "rien"), 0);
  }
}

// An existing file is written only when it is a regular file of the running
// user, then made private; one planted by another user is neither emptied,
// written nor changed, and a FIFO or a device answers at once.
TEST_F(Trace, OnlyARegularFileOfOursIsWritten) {
  write_text(file, "ancien\n");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(usTRQSItrc_ConfigTrace(file.c_str(), "a", 8), 0);
  ASSERT_EQ(usTRQSItrc_ConfigTrace(nullptr, nullptr, 0), 0);
  EXPECT_EQ(pieges::etat(file).mode, 0600u);
  EXPECT_EQ(read_text(file).rfind("ancien\n### DEBUT TRACES ###", 0), 0u);

  for (pieges::Piege p : {pieges::Piege::fifo, pieges::Piege::dev_zero, pieges::Piege::lien_fifo}) {
    SCOPED_TRACE(pieges::nom(p));
    ASSERT_TRUE(pieges::planter(p, file));
    for (const char* mode : {"w", "a"}) {
      SCOPED_TRACE(mode);
      EXPECT_EQ(pieges::dans_un_enfant([&] { return usTRQSItrc_ConfigTrace(file.c_str(), mode, 8); }),
                std::optional<uint16_t>(0xD201));
    }
  }

  if (!pieges::root()) GTEST_SKIP() << "planting another user's file needs root";
  std::filesystem::remove(file);
  write_text(file, "a lui\n");
  ASSERT_EQ(::chown(file.c_str(), pieges::kAutreUtilisateur, pieges::kAutreUtilisateur), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  const pieges::Etat avant = pieges::etat(file);
  for (const char* mode : {"w", "a"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(usTRQSItrc_ConfigTrace(file.c_str(), mode, 8), 0xD201);
    EXPECT_EQ(usTRQSItrc_Tracer(4, "rien"), 0);
    EXPECT_EQ(read_text(file), "a lui\n");
    EXPECT_EQ(pieges::etat(file), avant);
  }
}

TEST_F(Trace, BlocksNestAndTheLimitFiltersAllButErrors) {
  ASSERT_EQ(usTRQSItrc_ConfigTrace(file.c_str(), "w", 2), 0);
  usTRQSItrc_Tracer(1, "f a=%d", 1);
  usTRQSItrc_Tracer(0, "inner %s", "x");
  usTRQSItrc_Tracer(1, "g");
  usTRQSItrc_Tracer(3, "too deep");
  usTRQSItrc_Tracer(4, "ERREUR g usCr=0x%04X", 0xDFE0u);
  usTRQSItrc_Tracer(2, "usCr=0x%04X", 0u);
  usTRQSItrc_Tracer(2, "usCr=0x%04X", 0u);
  EXPECT_EQ(usTRQSItrc_Tracer(2, "unmatched"), 1);
  EXPECT_EQ(body(),
            "{ f a=1\n"
            "  inner x\n"
            "  { g\n"
            "    ERREUR g usCr=0xDFE0\n"
            "    usCr=0x0000\n"
            "  }\n"
            "  usCr=0x0000\n"
            "}\n"
            "NIVEAU NEGATIF !\n");
}

TEST_F(Trace, DumpsSixteenBytesALine) {
  ASSERT_EQ(usTRQSItrc_ConfigTrace(file.c_str(), "w", 8), 0);
  unsigned char b[20];
  for (int i = 0; i < 20; ++i) b[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(usTRQSItrc_TracerBinaire(0, "zone", b, 20), 0);
  EXPECT_EQ(usTRQSItrc_TracerBinaire(4, "zone", b, 20), 1);
  EXPECT_EQ(usTRQSItrc_TracerBinaire(0, "zone", nullptr, 20), 1);
  EXPECT_EQ(body(),
            "zone : 20 octets\n"
            "    0x0000 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
            "    0x0010 10 11 12 13\n");
}

TEST_F(Trace, DeepNestingStaysWithinTheLineBuffers) {
  ASSERT_EQ(usTRQSItrc_ConfigTrace(file.c_str(), "w", 255), 0);
  for (int i = 0; i < 200; ++i) usTRQSItrc_Tracer(1, "level %d", i);
  char prefix[256], suffix[256];
  EXPECT_EQ(usIndenter(0, prefix, suffix), 1);
  EXPECT_LT(std::strlen(prefix), 256u);
  EXPECT_LT(std::strlen(suffix), 256u);
  for (int i = 0; i < 200; ++i) usTRQSItrc_Tracer(2, "end");
  EXPECT_EQ(usIndenter(2, prefix, suffix), 2);  // back at depth 0
  std::string t = body();
  EXPECT_NE(t.find("level 199"), std::string::npos);
  EXPECT_EQ(t.substr(t.size() - 2), "}\n");
}

TEST_F(Trace, HeaderIsWrittenWhateverTheDepth) {
  ASSERT_EQ(usTRQSItrc_ConfigTrace(file.c_str(), "w", 1), 0);
  usTRQSItrc_Tracer(1, "a");
  usTRQSItrc_Tracer(1, "b");
  EXPECT_EQ(usTRQSItrc_TracerEnTeteFonction("TRQU_%s", "InitLIB"), 0);
  std::string t = body();
  // "{ a", then an empty line, the ctime line and the title.
  ASSERT_EQ(t.rfind("{ a\n\n", 0), 0u);
  EXPECT_EQ(t.substr(t.size() - 13), "TRQU_InitLIB\n");
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 4);
}

// Two programs tracing into one file, each in mode "w": the second empties
// it while the first writes on. The first's lines then go to the end of the
// file, never at its old position past the new end (a run of NUL bytes).
TEST_F(Trace, TwoProcessesInModeWLeaveNoHole) {
  const int n = 200;
  ASSERT_TRUE(korva::test::two_processes_writing(
      [&](int) { return usTRQSItrc_ConfigTrace(file.c_str(), "w", 8) == 0; },
      [](int p, int i) { return usTRQSItrc_Tracer(0, "%s", korva::test::writer_line(p, i).c_str()) == 0; }, n));
  EXPECT_EQ(korva::test::two_writers_fault(read_text(file), n), "");
}

// The header's time stamp is formed in the trace's own buffers: what a host
// holds from ctime or localtime (the C library's shared buffers, which
// another thread of the host may be using) is left as it was, and the stamp
// bears the trace's own time.
TEST_F(Trace, HeaderTimeStampLeavesTheHostsBuffersAlone) {
  ASSERT_EQ(usTRQSItrc_ConfigTrace(file.c_str(), "w", 8), 0);
  const std::time_t lointain = (5 * 365 + 180) * 86400;  // mid-1975
  const char* texteHote = std::ctime(&lointain);
  ASSERT_NE(texteHote, nullptr);
  const std::string attendu = texteHote;
  ASSERT_NE(attendu.find("1975"), std::string::npos);
  const std::tm* heureHote = std::localtime(&lointain);
  ASSERT_NE(heureHote, nullptr);
  const std::time_t avant = std::time(nullptr);
  EXPECT_EQ(usTRQSItrc_TracerEnTeteFonction("TRQU_%s", "Tarification"), 0);
  const std::time_t apres = std::time(nullptr);
  EXPECT_EQ(std::string(texteHote), attendu);
  EXPECT_EQ(heureHote->tm_year, 75);

  // The stamp line ("Www Mmm dd hh:mm:ss yyyy") ends with this year.
  const std::string t = body();
  ASSERT_EQ(t.rfind("\n", 0), 0u) << t;
  const std::string tampon = t.substr(1, t.find('\n', 1) - 1);
  ASSERT_EQ(tampon.size(), 24u) << tampon;
  std::tm local{};
  ASSERT_NE(localtime_r(&avant, &local), nullptr);
  const std::string anneeAvant = std::to_string(local.tm_year + 1900);
  ASSERT_NE(localtime_r(&apres, &local), nullptr);
  const std::string anneeApres = std::to_string(local.tm_year + 1900);
  const std::string annee = tampon.substr(20);
  EXPECT_TRUE(annee == anneeAvant || annee == anneeApres) << tampon;
}

}  // namespace
