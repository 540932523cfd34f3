// The logs: header lines, the line writer and its bound, eviction of full
// logs, hexadecimal dumps, the standard lines of a card-service call, codes
// kept out of the logs, and saving to the files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <korva/test_support.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "cardsvc.h"
#include "logs.h"
#include "wrappers.h"

namespace {

// Takes a copy of the log's lines, so what a test holds stays the same when it writes more lines
// afterwards. The two Lignes calls must refer to the same container, because their iterators are
// used as one range.
std::vector<std::string> Of(int log) { return {cp::Lignes(log).begin(), cp::Lignes(log).end()}; }

class Logs : public ::testing::Test {
 protected:
  // Clearing bFichiersInit lets InitialisationFichiers write its header lines again in each test.
  // The logs start without headers here, and a test that needs them calls InitialisationFichiers
  // itself.
  void SetUp() override {
    cp::InitLogs();
    cp::bFichiersInit = false;
  }
  void TearDown() override { cp::LibererLogs(); }
};

TEST_F(Logs, HeaderLinesOfEachLog) {
  cp::InitialisationFichiers();
  const struct {
    int log;
    const char* title;
  } cases[] = {{cp::kJournal, "*** Fichier ZRM-JOUR.TXT : Journal des manipulations"},
               {cp::kDonnees1, "*** Fichier ZRM-INFO.TXT : Données lues dans la ZRM"},
               {cp::kTrace, "*** Fichier ZRM-TRAC.TXT : Trace des Services ZRM"},
               {cp::kDiag, "*** Fichier ZRM-DIAG.TXT : Diagnostic des incidents rencontrés"}};
  for (const auto& c : cases) {
    const auto lines = Of(c.log);
    ASSERT_EQ(lines.size(), 4u) << c.log;
    EXPECT_EQ(lines[0], "*** Session NIVEX    Version v05.03");
    EXPECT_EQ(lines[1].rfind("*** Fichier créé le ", 0), 0u);
    // The date changes from run to run, so just the length is compared, against a sample date of
    // the same form. The trailing blank belongs to the line and is checked separately below.
    EXPECT_EQ(lines[1].size(), std::string("*** Fichier créé le 01-JAN-2000 00:00:00 ").size());
    EXPECT_EQ(lines[1].back(), ' ');
    EXPECT_EQ(lines[2], c.title);
    EXPECT_EQ(lines[3], "");
  }
  EXPECT_TRUE(Of(cp::kDonnees2).empty());
  cp::InitialisationFichiers();  // once only
  // A second set of headers would have brought the count to 8.
  EXPECT_EQ(cp::NbLignesJournal, 4);
}

// kDonnees and 7 are refused by the line writer, although kDonnees is accepted by SaveFile, which
// joins the two data logs under it.
TEST_F(Logs, LineWriterRefusesOtherLogsAndCutsAt255) {
  cp::EcrireFichier(cp::kDonnees, "%s", "nothing");
  cp::EcrireFichier(7, "%s", "nothing");
  // Every writable log is looked at, so a refused line that landed in a neighbouring log would
  // show up here.
  for (int log : {1, 3, 4, 5, 6}) EXPECT_EQ(cp::NbLignes(log), 0) << log;
  const std::string longer(300, 'x');
  cp::EcrireFichier(cp::kDiag, "%s", longer.c_str());
  EXPECT_EQ(Of(cp::kDiag).at(0), std::string(255, 'x'));
  cp::EcrireTousFichiers("all");
  // Log 4 is missing from this list because EcrireTousFichiers passes over it; it is also the log
  // that gets no header lines.
  for (int log : {1, 3, 5, 6}) EXPECT_EQ(Of(log).back(), "all") << log;
  EXPECT_TRUE(Of(cp::kDonnees2).empty());
}

// Text from a card or a reader may hold control bytes (a terminal's escape
// sequences, line breaks): the logs keep them as \xhh, so that a saved log
// shows them and never acts on the terminal that displays it; a line stays
// within 255 characters without cutting an escape in two.
TEST_F(Logs, ControlBytesAreEscaped) {
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {
      {"DUP\x1b[2JONT", "   Nom : DUP\\x1b[2JONT"},
      {"A\rB\nC\tD", "   Nom : A\\x0dB\\x0aC\\x09D"},
      {"\x7f\x9b\x80\x9f", "   Nom : \\x7f\\x9b\\x80\\x9f"},
      {"\xa0\xe9 ~ \\", "   Nom : \xa0\xe9 ~ \\"},  // printable ISO 8859-1 and ASCII kept
  };
  for (const auto& c : cases) {
    // The escaping applies to the arguments once formatted in. The cases fix its ranges: codes
    // below 0x20 and from 0x7f to 0x9f become four characters, while 0xa0 and above, and the
    // backslash itself, pass unchanged.
    cp::EcrireFichier(cp::kTrace, "   Nom : %s", c.text);
    EXPECT_EQ(Of(cp::kTrace).back(), c.logged) << c.logged;
  }
  // 250 characters, then escapes: the line ends before the escape that
  // would not fit whole.
  cp::EcrireFichier(cp::kDiag, "%s%s", std::string(250, 'x').c_str(), "\x1b\x1b");
  // 250 characters and one escape of four make 254; a second escape would reach 258, beyond 255,
  // so it is dropped whole and the line stays one short of the bound.
  EXPECT_EQ(Of(cp::kDiag).back(), std::string(250, 'x') + "\\x1b");
}

TEST_F(Logs, HexDumpGolden) {
  uint8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  // The arguments after the log are the indent, the bytes per line and the byte count: 20 bytes at
  // 16 a line give one full line and one of four. Each byte takes two lowercase digits and a
  // blank, including the last, so lines end in a blank.
  cp::EcrireFicHexList(cp::kTrace, 6, 16, 20, bytes);
  EXPECT_EQ(Of(cp::kTrace),
            (std::vector<std::string>{"      a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af ", "      b0 b1 b2 b3 "}));
  cp::EcrireFicHexList(cp::kTrace, 6, 16, 0, bytes);
  EXPECT_EQ(cp::NbLignesTrace, 2);
  // The count is still in bytes but the items are pairs: 6 bytes make 3 items, at 2 a line one
  // line of two and one of one. Each item takes 5 characters after the indent of 2. Just the
  // widths are checked, so the order of the bytes within a pair is not fixed by this test.
  cp::EcrireFicHexList16(cp::kTrace, 2, 2, 6, bytes);
  const auto lines = Of(cp::kTrace);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].size(), 2u + 2 * 5);
  EXPECT_EQ(lines[3].size(), 2u + 5);
}

// The first four lines are where the headers sit, so eviction starts at index 4. kTrace is left
// out because it drops whole calls instead, which the next tests cover.
TEST_F(Logs, FullLogsLoseTheirFifthLine) {
  for (int log : {cp::kJournal, cp::kDonnees1, cp::kDonnees2, cp::kDiag}) {
    SCOPED_TRACE(log);
    cp::InitLogs();
    for (unsigned i = 0; i < cp::kMaxLignes; ++i) cp::EcrireFichier(log, "line %u", i);
    ASSERT_EQ(cp::NbLignes(log), cp::kMaxLignes);
    cp::EcrireFichier(log, "%s", "one more");
    cp::EcrireFichier(log, "%s", "and another");
    const auto lines = Of(log);
    ASSERT_EQ(lines.size(), cp::kMaxLignes);
    EXPECT_EQ(cp::NbLignes(log), cp::kMaxLignes);
    EXPECT_EQ(lines[3], "line 3");
    EXPECT_EQ(lines[4], "line 6");
    EXPECT_EQ(lines.back(), "and another");
  }
}

// A call block as the wrappers write it: a blank line, then the call.
void Appel(unsigned k, int extra) {
  // The blank line is written before the block is marked, so a block runs from its call line to
  // the blank line preceding the next call. Evicting a block therefore takes the following blank
  // and leaves the one before it.
  cp::EcrireFichier(cp::kTrace, "%s", " ");
  cp::DebutBlocTrace();
  cp::EcrireFichier(cp::kTrace, "call %u", k);
  for (int i = 0; i < extra; ++i) cp::EcrireFichier(cp::kTrace, "   call %u line %d", k, i);
}

// Each call adds four lines: the blank, the call and two details. The filling loop stops with at
// most three places free, so nothing is evicted until the further call, which cannot fit without
// losing an old one.
TEST_F(Logs, FullTraceLosesWholeCallsOldestFirst) {
  cp::InitialisationFichiers();
  unsigned k = 0;
  while (cp::NbLignesTrace < cp::kMaxLignes - 3) Appel(k++, 2);
  // Taken before any eviction, so it equals the number of calls made so far. The same number at
  // the end means one block went out for the one that came in.
  const std::size_t blocks = cp::NbBlocsTrace();
  EXPECT_GT(blocks, 1000u);  // beyond the thousand calls a fixed table would hold
  Appel(k++, 2);
  const auto lines = Of(cp::kTrace);
  // An upper bound rather than an equality, because removing a whole block may free more lines
  // than the new ones need.
  EXPECT_LE(lines.size(), cp::kMaxLignes);
  EXPECT_EQ(lines[2], "*** Fichier ZRM-TRAC.TXT : Trace des Services ZRM");
  EXPECT_EQ(lines[4], " ");       // the very first blank line stays
  EXPECT_EQ(lines[5], "call 1");  // call 0 went whole
  EXPECT_EQ(lines[6], "   call 1 line 0");
  EXPECT_EQ(lines.back(), "   call " + std::to_string(k - 1) + " line 1");
  EXPECT_EQ(cp::NbBlocsTrace(), blocks);
}

// The single block is the one still being written, so it cannot be dropped whole and the trace
// falls back on removing index 4. That line is the blank written by Appel, after which "call 0"
// moves from index 5 to index 4.
TEST_F(Logs, FullTraceWithoutTwoCallsLosesItsFifthLine) {
  cp::InitialisationFichiers();
  Appel(0, 0);
  while (cp::NbLignesTrace < cp::kMaxLignes) cp::EcrireFichier(cp::kTrace, "%s", "filler");
  cp::EcrireFichier(cp::kTrace, "%s", "last");
  const auto lines = Of(cp::kTrace);
  EXPECT_EQ(lines.size(), cp::kMaxLignes);
  EXPECT_EQ(lines.back(), "last");
  EXPECT_EQ(lines[4], "call 0");
}

TEST_F(Logs, StandardLinesOfACall) {
  // UpdateFichiers takes its result from these globals, not from arguments. They outlive a test,
  // so each one is set here rather than relied on from the test before.
  cp::TypeCarteZrm = 0;
  cp::NoSession = 3;
  std::memset(&cp::sStService, 0, sizeof cp::sStService);
  cp::CR = 0;
  cp::UpdateFichiers(7, 0);
  EXPECT_EQ(Of(cp::kDiag).size(), 1u);
  // Searched for rather than compared, because the line has other text in front of the service's
  // name.
  EXPECT_NE(Of(cp::kDiag)[0].find("   ZRM_InformationsCarte...OK."), std::string::npos);
  EXPECT_EQ(Of(cp::kTrace).size(), 3u);  // blank, name, session: no status record
  EXPECT_EQ(Of(cp::kTrace)[2], "   No Session : 3");

  // Codes 8 and 1 give a verdict without a status record, while 9 and 255 bring one. For service
  // 38, card types 2 and 3 change the verdict to "Certificat non vérifié.", even with code 0; type
  // 1 keeps the ordinary text for 255.
  const struct {
    uint16_t number, code, type;
    bool record;
    const char* verdict;
  } cases[] = {{6, 8, 0, false, "Pas de carte présente dans le lecteur."},
               {6, 1, 0, false, "Arrêt du service (modification de l'état de la carte)."},
               {6, 9, 0, true, "Carte non reconnue comme une ZRM."},
               {10, 255, 0, true, "Résultat du contrôle effectué incorrect."},
               {38, 255, 2, true, "Certificat non vérifié."},
               {38, 0, 3, false, "Certificat non vérifié."},
               {38, 255, 1, true, "Résultat du contrôle effectué incorrect."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + "/" + std::to_string(c.code));
    cp::InitLogs();
    cp::CR = c.code;
    cp::TypeCarteZrm = c.type;
    cp::UpdateFichiers(c.number, 0);
    const auto diag = Of(cp::kDiag);
    ASSERT_EQ(diag.size(), 1u);
    EXPECT_EQ(diag[0].substr(diag[0].find("...") + 3), c.verdict);
    bool record = false;
    // A status record is recognised by the "CR" line that opens it, at the very start of a line.
    for (const auto& l : Of(cp::kTrace)) record |= l.rfind("   CR = ", 0) == 0;
    EXPECT_EQ(record, c.record);
  }
}

TEST_F(Logs, StatusRecordLines) {
  // Every field has its own value, so two lines swapped in the output would fail. The values also
  // show the formats: 0x0503 becomes 5.03, 0x0004 becomes 0004h, and 60 stays decimal. The result
  // code 13 appears both in decimal and as dh.
  cp::sStService = StatusService{0x0503, 2, 10, 7, 0x0004, 60, 0x9000, 0x6982};
  cp::CR = 13;
  cp::NoSession = 1;
  cp::UpdateFichiers(10, 0);
  const auto trace = Of(cp::kTrace);
  const std::vector<std::string> want = {"   CR = 13 (dh)   Lecteur occupé par une autre application.",
                                         "   Version APIs : 5.03",
                                         "   Version API  : 2",
                                         "   Numéro API : 10",
                                         "   Status API : 7",
                                         "   Status Gestionnaire : 0004h",
                                         "   (Exclusivité déjà en cours : commande impossible.)",
                                         "   Status Interne : 60",
                                         "   Status Lecteur : 9000h",
                                         "   Status Carte : 6982h",
                                         "   No Session : 1"};
  // The first two trace lines are the blank and the service's name, as in the test above; the
  // record starts at index 2.
  ASSERT_EQ(trace.size(), 2 + want.size());
  EXPECT_EQ(std::vector<std::string>(trace.begin() + 2, trace.end()), want);
  const auto diag = Of(cp::kDiag);
  ASSERT_EQ(diag.size(), 2u);
  // The explanation of the manager's status is repeated in the diagnostic log, with an indent of
  // one blank instead of three.
  EXPECT_EQ(diag[1], " (Exclusivité déjà en cours : commande impossible.)");
}

TEST_F(Logs, CodesAppearOnlyAsStars) {
  // No session: the services refuse, and the wrappers still trace the call.
  cp::NoSession = 0;
  cp::NIVEX_PresCodePorteur("1234");
  cp::NIVEX_ModifCodePorteur("1234", "5678");
  cp::NIVEX_RecycleCodePorteur("12345678", "4321");
  const auto trace = Of(cp::kTrace);
  // There is one star per digit, so the recycling code of eight digits gives eight stars and the
  // others four.
  for (const char* line : {"   Code porteur : ****", "   Ancien code porteur : ****", "   Nouveau code porteur : ****",
                           "   Code recyclage : ********"}) {
    EXPECT_NE(std::find(trace.begin(), trace.end(), line), trace.end()) << line;
  }
  for (int log : {1, 3, 4, 5, 6}) {
    for (const auto& l : Of(log)) {
      // The recycling code needs no entry of its own, since it contains both "1234" and "5678".
      for (const char* code : {"1234", "5678", "4321"}) EXPECT_EQ(l.find(code), std::string::npos) << l;
    }
  }
}

TEST_F(Logs, SituationOutsideTheSixteenSlotsIsRefused) {
  // A known filling makes any stray write visible: a refused number must leave every byte of the
  // sixteen records as it was.
  std::memset(cp::sSituationPS, 'x', sizeof cp::sSituationPS);
  // The slots are numbered from 0x4010 to 0x401F. 0x400F and 0x4020 are the nearest numbers
  // outside, where the slot index would be -1 and 16, so the refusal has to come before any
  // indexing.
  for (uint16_t id : {0xFFFF, 0x4020, 0x400F}) {
    cp::NIVEX_LecSituationPS(id);
    EXPECT_EQ(cp::CR, 15);
  }
  for (std::size_t i = 0; i < sizeof cp::sSituationPS; ++i) {
    ASSERT_EQ(reinterpret_cast<const char*>(cp::sSituationPS)[i], 'x');
  }
  const auto trace = Of(cp::kTrace);
  // A refused call is still traced, with the number it was given.
  EXPECT_NE(std::find(trace.begin(), trace.end(), "   Situation : ffffh"), trace.end());
}

class Files : public Logs {
 protected:
  // SaveFile uses bare file names, so the working directory decides where the logs land. Moving
  // into a directory of the test's own keeps runs apart from each other and from any real logs.
  void SetUp() override {
    Logs::SetUp();
    ASSERT_EQ(::getcwd(old_, sizeof old_), old_);
    ASSERT_EQ(::chdir(dir_.str().c_str()), 0);
  }
  void TearDown() override {
    // The old directory is restored before dir_ is destroyed, which happens after TearDown, so the
    // process does not stay in the test's directory. The working directory belongs to the whole
    // process and would carry over to later tests.
    ASSERT_EQ(::chdir(old_), 0);
    Logs::TearDown();
  }
  korva::test::TempDir dir_{"cardprobe-files"};
  char old_[4096];
};

TEST_F(Files, SavedLogsAreAppendedAndPrivate) {
  cp::EcrireFichier(cp::kJournal, "%s", "first");
  cp::SaveFile(cp::kJournal);
  // Saving does not empty the store: the second save appends the same line again.
  cp::SaveFile(cp::kJournal);
  EXPECT_EQ(korva::test::read_text(dir_ / "zrm-jour.txt"), "first\nfirst\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "zrm-jour.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  korva::test::write_text(dir_ / "zrm-diag.txt", "earlier\n");
  cp::EcrireFichier(cp::kDiag, "%s", "diag");
  cp::SaveFile(cp::kDiag);
  EXPECT_EQ(korva::test::read_text(dir_ / "zrm-diag.txt"), "earlier\ndiag\n");

  // Written in the reverse order on purpose: the saved file puts kDonnees1 before kDonnees2
  // whichever was filled first.
  cp::EcrireFichier(cp::kDonnees2, "%s", "second half");
  cp::EcrireFichier(cp::kDonnees1, "%s", "first half");
  cp::SaveFile(cp::kDonnees);
  EXPECT_EQ(korva::test::read_text(dir_ / "zrm-info.txt"), "first half\nsecond half\n");

  cp::SaveFile(cp::kTrace);  // empty store
  EXPECT_EQ(korva::test::read_text(dir_ / "zrm-trac.txt"), "");
  cp::SaveFile(cp::kDonnees1);  // not a saved log
  EXPECT_FALSE(std::filesystem::exists(dir_ / "zrm-data.txt"));
}

TEST_F(Files, AFileThatCannotBeOpenedDoesNotStopTheOthers) {
  // A directory cannot be opened for writing, even by root, so this failure does not depend on who
  // runs the tests.
  std::filesystem::create_directory(dir_ / "zrm-jour.txt");
  cp::EcrireFichier(cp::kJournal, "%s", "journal");
  cp::EcrireFichier(cp::kDiag, "%s", "diag");
  cp::SaveFile(cp::kJournal);
  cp::SaveFile(cp::kDiag);
  EXPECT_EQ(korva::test::read_text(dir_ / "zrm-diag.txt"), "diag\n");
}

// A saved log holds the cardholder's identity: it is never written through
// a link (the link's target stays as it was), nor into another user's file,
// nor into a FIFO or a device; an existing file of ours is tightened to
// 0600 before the lines are appended.
TEST_F(Files, SaveFollowsNoLinkAndWritesOnlyAFileOfOurs) {
  cp::EcrireFichier(cp::kTrace, "%s", "DUPONT JEAN");
  const std::string name = "zrm-trac.txt";
  const std::string other = dir_ / "other.txt";
  // Each case plants something at the log's path. The function returns void because a gtest ASSERT
  // can be used only in such functions; a failed one leaves the function, not the whole test.
  struct Case {
    const char* what;
    bool root_only;
    std::function<void()> plant;
    std::string expected;  // what the log's path holds afterwards
  } cases[] = {
      {"a link to another file of the user", false,
       [&] {
         korva::test::write_text(other, "untouched\n");
         ASSERT_EQ(::symlink(other.c_str(), name.c_str()), 0);
       },
       "untouched\n"},
      {"a dangling link", false, [&] { ASSERT_EQ(::symlink((dir_ / "nowhere").c_str(), name.c_str()), 0); }, ""},
      {"a FIFO", false, [&] { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); }, ""},
      {"another user's file, writable by all", true,
       [&] {
         korva::test::write_text(dir_ / name, "theirs\n");
         ASSERT_EQ(::chmod(name.c_str(), 0666), 0);
         // A group of -1 leaves the group unchanged. With mode 0666 the permissions alone would
         // allow the write, so it is the owner that must make the save refuse.
         ASSERT_EQ(::chown(name.c_str(), 65534, gid_t(-1)), 0);
       },
       "theirs\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.root_only && ::geteuid() != 0) continue;  // only root can give a file away
    // Removes a link itself and not its target, and a missing file is no error, so each case
    // starts from an empty path.
    std::filesystem::remove(dir_ / name);
    std::filesystem::remove(other);
    c.plant();
    cp::SaveFile(cp::kTrace);  // returns at once: nothing waits for a reader
    struct stat st {};
    // lstat looks at the link itself where stat would follow it. A FIFO enters neither branch: for
    // it, the check is that SaveFile came back.
    if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (!c.expected.empty()) {
        EXPECT_EQ(korva::test::read_text(other), c.expected);
      }
      // Opening a dangling link with creation would have made its target, so the target must still
      // be absent.
      EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
    } else if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(korva::test::read_text(dir_ / name), c.expected);
    }
  }
  // An existing file of ours, readable by others: tightened, then appended.
  std::filesystem::remove(dir_ / name);
  korva::test::write_text(dir_ / name, "before\n");
  ASSERT_EQ(::chmod(name.c_str(), 0644), 0);
  cp::SaveFile(cp::kTrace);
  // The line appears once although the store has been through several saves, since each earlier
  // case worked on a path that was removed.
  EXPECT_EQ(korva::test::read_text(dir_ / name), "before\nDUPONT JEAN\n");
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
