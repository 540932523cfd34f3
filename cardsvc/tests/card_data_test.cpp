// Identification of each card variant, the records, situations, cardholder
// code, files and topology, end to end over the simulated card.
#include <algorithm>

#include "card_support.h"

using namespace cardtest;

namespace {

// Space-filled field layout helper: places `v` at `off` in a record of `n`.
struct Rec {
  // Starts as n spaces, so a field the test does not place is expected to be blank in the record.
  std::string s;
  explicit Rec(size_t n) : s(n, ' ') {}
  // Overwrites as many characters as v holds, which keeps the length at n as long as off +
  // v.size() stays within it; a longer value would lengthen the string and the comparison would
  // fail. Returns the record itself so that placements can be chained.
  Rec& at(size_t off, const std::string& v) {
    s.replace(off, v.size(), v);
    return *this;
  }
};

// ---- identification and state checks ----

struct Variant {
  const char* profile;
  // result is what the introduction returns and detail the status expected in usStatusAPI.
  // revision and type are compared only when the card was identified, so the rows with result 9
  // carry 0 there.
  uint16_t result, detail, revision, type;
};

class Identification : public CardTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(Identification, IntroductionSettlesTheCard) {
  const Variant& v = GetParam();
  insert(v.profile);
  uint16_t s = open();
  EXPECT_EQ(intro(s), v.result);
  EXPECT_EQ(st.usStatusAPI, v.detail);
  uint8_t c[1076];
  ASSERT_EQ(SIM_TremoGetContext(2, s, c), 0);
  // Results 10, 17 and 18 report a state of a card that was still identified, so its context must
  // be filled as for 0. After a 9 the context is left unchecked.
  if (v.result == 0 || v.result == 10 || v.result == 17 || v.result == 18) {
    // Two-byte context values are stored high byte first: revision 3 is 00 03 at offsets 83 and
    // 84.
    EXPECT_EQ(c[83] << 8 | c[84], v.revision);
    EXPECT_EQ(c[81] << 8 | c[82], v.type);
    EXPECT_EQ(c[74], 9);
    // The same five bytes open the 4F element that other tests here write into file 2F00.
    EXPECT_EQ(std::memcmp(c + 76, "\x12\x34\x56\x78\x90", 5), 0);
  }
}

// Without a name generator the cases are numbered by position, so a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Variants, Identification,
    ::testing::Values(Variant{"zrm-rev1.card", 0, 0, 1, 2}, Variant{"zrm-rev2.card", 0, 0, 2, 2},
                      Variant{"zrm-rev3.card", 0, 0, 3, 2}, Variant{"zrm-rev4.card", 0, 0, 4, 2},
                      Variant{"zrm-type5.card", 0, 0, 5, 5}, Variant{"zrm-type3.card", 9, 1, 0, 0},
                      Variant{"zrm-type16.card", 9, 2, 0, 0}, Variant{"zrm-foreign.card", 9, 0, 0, 0},
                      Variant{"zrm-mute.card", 9, 0, 0, 0}, Variant{"zrm-invalidated.card", 17, 0, 1, 2},
                      Variant{"zrm-blocked.card", 10, 0, 1, 2}, Variant{"zrm-update-broken.card", 18, 34, 1, 2}));

TEST_F(CardTest, RevisionFourNeedsNoSelectionOf1110AndRevisionTwoFallsBack) {
  insert("zrm-rev4.card");
  uint16_t s = open();
  ASSERT_EQ(intro(s), 0);
  // In the raw command, byte 1 is the instruction (A4 selects a file) and bytes 5 and 6 the
  // identifier, high byte first. The test on A4 comes first, so that other commands are not
  // indexed that far.
  for (const Bytes& c : card_commands()) EXPECT_FALSE(c[1] == 0xA4 && c[5] == 0x11 && c[6] == 0x10);
  SIM_TremoLogClear();
  // The open session is kept across the change of card; introducing the new card is enough.
  insert("zrm-rev2.card");
  ASSERT_EQ(intro(s), 0);
  int tried = 0;
  // The whole condition is evaluated before the addition and adds 0 or 1. One attempt on 1110 is
  // expected, after which the introduction still succeeds.
  for (const Bytes& c : card_commands()) tried += c[1] == 0xA4 && c[5] == 0x11 && c[6] == 0x10;
  EXPECT_EQ(tried, 1);
}

// The ATR's historical bytes 6 and 7 may lie beyond a short ATR: they then
// count as absent, and the revision is 1.
TEST_F(CardTest, ShortAtrGivesRevisionOneWithoutReadingPastIt) {
  // The second byte, 0F, announces 15 historical bytes, but only three follow it.
  insert_text("include zrm-rev1.card\natr 3B 0F 00 00 25\n");
  uint16_t s = open();
  ASSERT_EQ(intro(s), 0);
  uint8_t c[1076];
  ASSERT_EQ(SIM_TremoGetContext(2, s, c), 0);
  EXPECT_EQ(c[83] << 8 | c[84], 1);
}

TEST_F(CardTest, InvalidatedCardStateAndShortIdentificationFile) {
  insert("zrm-invalidated.card");
  uint16_t s = open();
  EXPECT_EQ(intro(s), 17);
  // Bits 0, 1 and 3 must all be set; the other bits are free.
  EXPECT_EQ(etat & 0x000B, 0x000B);
  // An identification file shorter than its fixed 12 bytes is not a card of ours.
  insert_text("include zrm-rev1.card\nef 3F00/2F00 : 79 0A 4F 08 12 34 56 78\n");
  // The file has 8 bytes, while its own lengths (0A, then 08) announce more.
  EXPECT_EQ(intro(s), 9);
}

TEST_F(CardTest, AnalyseAtr) {
  // The low half of the second byte counts the historical bytes: 0C is 12, and 2 + 12 gives the 14
  // bytes passed.
  const uint8_t good[] = {0x3B, 0x0C, 0, 0, 0x25, 0x01, 0, 0x80, 0x81, 0, 0, 2, 0, 0};
  EXPECT_EQ(ZRM(analyseATR)(14, good), 0);
  // Same bytes, but one fewer than the ATR announces.
  EXPECT_EQ(ZRM(analyseATR)(13, good), 9);
  uint8_t bad[14];
  std::copy(good, good + 14, bad);
  bad[7] = 0x81;
  EXPECT_EQ(ZRM(analyseATR)(14, bad), 9);
  // Byte 7 is put back first, so that the next refusal can come only from the changed count.
  bad[7] = 0x80;
  bad[1] = 0x0B;  // K = 11
  EXPECT_EQ(ZRM(analyseATR)(14, bad), 9);
}

TEST_F(CardTest, WholeFileReads) {
  uint16_t s = ready();
  uint8_t c[1076];
  SIM_TremoGetContext(2, s, c);
  // e, cpt, prev and the rest are handed over by address and carried from one call to the next;
  // cpt starts from byte 20 of the session's context.
  uint16_t e = 0x3F33, cpt = c[20], prev = 0, g = 0, l = 0, sw = 0;
  uint8_t buf[300];
  uint16_t len = 10;  // the 0003 file is longer
  EXPECT_EQ(ZRM(ZRM_ReadFile)(s, 1, 0x0003, 1, 0, &len, buf, &e, &cpt, &prev, &g, &l, &sw), 15);
  // A refusal for lack of room still reports the length needed.
  EXPECT_EQ(len, 32);
  // len is the capacity on entry and the file's length on return, so it has to be set again before
  // each call.
  len = sizeof buf;
  ASSERT_EQ(ZRM(ZRM_ReadFile)(s, 1, 0x0003, 1, 0, &len, buf, &e, &cpt, &prev, &g, &l, &sw), 0);
  EXPECT_EQ(len, 32);
  EXPECT_EQ(buf[0], 0xE3);
  len = sizeof buf;
  ASSERT_EQ(ZRM(ZRM_ReadFirstSituationFile)(s, 1, &len, buf, &e, &cpt, &prev, &g, &l, &sw), 0);
  EXPECT_EQ(buf[0], 0xE8);
  EXPECT_EQ(buf[4], 0x01);  // 4010's first element
  // Only a protected situation: the search stops at its "code required".
  insert_text("include zrm-rev1.card\nremove 3F00/4010\nremove 3F00/4011\n");
  ASSERT_EQ(intro(s), 0);
  SIM_TremoGetContext(2, s, c);
  // The card has been introduced again since the last read, so cpt is taken from the new context.
  cpt = c[20];
  len = sizeof buf;
  EXPECT_EQ(ZRM(ZRM_ReadFirstSituationFile)(s, 1, &len, buf, &e, &cpt, &prev, &g, &l, &sw), 11);
  insert_text("include zrm-rev1.card\nremove 3F00/4010\nremove 3F00/4011\nremove 3F00/4012\n");
  ASSERT_EQ(intro(s), 0);
  SIM_TremoGetContext(2, s, c);
  cpt = c[20];
  // Cleared after the introduction, whose own commands would otherwise be counted below.
  SIM_TremoLogClear();
  len = sizeof buf;
  // With no situation file left the search runs to its end and answers 12, where a protected file
  // gave 11.
  EXPECT_EQ(ZRM(ZRM_ReadFirstSituationFile)(s, 1, &len, buf, &e, &cpt, &prev, &g, &l, &sw), 12);
  EXPECT_EQ(card_commands().size(), 17u);  // 3F00 once, then the sixteen files
}

// ---- records ----

TEST_F(CardTest, InformationsCarte) {
  uint16_t s = ready();
  char rec[39];
  ASSERT_EQ(ZRM(ZRM_InformationsCarte)(s, rec, &st, &etat), 0);
  // The fields touch each other, at offsets 0, 11, 21, 23 and 31: 11 + 10 + 2 + 8 + 8 = 39
  // characters with no room for a terminator, hence the explicit length.
  EXPECT_EQ(text(rec, 39),
            "12345678907"
            "0012345678"
            "0A"
            "20231215"
            "20281231");
  EXPECT_EQ(st.usNumeroAPI, 7);
  EXPECT_EQ(etat, 0x3F33);
  // A half-byte F of a BCD value is a space.
  insert_text("include zrm-rev1.card\nef 3F00/0003 : [E3 [82 0A] [83 2026 1F 31]]\n");
  ASSERT_EQ(intro(s), 0);
  ASSERT_EQ(ZRM(ZRM_InformationsCarte)(s, rec, &st, &etat), 0);
  // 20 26 1F 31 is read half-byte by half-byte as 2 0 2 6 1 F 3 1 and gives "20261 31". Elements
  // missing from the file leave their fields blank.
  EXPECT_EQ(text(rec, 39), Rec(39).at(21, "0A").at(23, "20261 31").s);
}

TEST_F(CardTest, InformationsPorteur) {
  uint16_t s = ready();
  char rec[172];
  ASSERT_EQ(ZRM(ZRM_InformationsPorteur)(s, rec, &st, &etat), 0);
  // After two characters come six fields of 27 (offsets 2, 29, 56, 83, 110 and 137), then eight
  // characters of languages at 164.
  EXPECT_EQ(text(rec, 172), Rec(172)
                                .at(0, "01")
                                .at(2, "DUPONT")
                                .at(29, "MARTIN")
                                .at(56, "JEAN")
                                .at(83, "MARIE")
                                .at(110, "PAUL")
                                .at(137, "JEAN")
                                .at(164, "FRENDE")
                                .s);
  // Without the languages file the operation still succeeds.
  insert_text("include zrm-rev1.card\nremove 3F00/0006\n");
  ASSERT_EQ(intro(s), 0);
  ASSERT_EQ(ZRM(ZRM_InformationsPorteur)(s, rec, &st, &etat), 0);
  // The same buffer held FRENDE after the previous call, so the blanks also show that old content
  // does not survive.
  EXPECT_EQ(text(rec + 164, 8), "        ");
}

TEST_F(CardTest, ProfessionalRecords) {
  uint16_t s = ready();
  char ps[86], ps2[100];
  ASSERT_EQ(ZRM(ZRM_InformationsPS)(s, ps, &st, &etat), 0);
  EXPECT_EQ(text(ps, 86), Rec(86)
                              .at(0, "00ONONNNNN")
                              .at(10, "810001234567/0012")
                              .at(41, "1001")
                              .at(45, "DR DUPONT JEAN")
                              .at(72, "01020304")
                              .at(80, "0205")
                              .s);
  // The two records agree up to offset 72; from there this one has its own, longer layout.
  ASSERT_EQ(ZRM(ZRM_InformationsPS2)(s, ps2, &st, &etat), 0);
  EXPECT_EQ(st.usVersionAPI, 0x041E);
  EXPECT_EQ(st.usNumeroAPI, 41);
  EXPECT_EQ(text(ps2, 100), Rec(100)
                                .at(0, "00ONONNNNN")
                                .at(10, "810001234567/0012")
                                .at(41, "1001")
                                .at(45, "DR DUPONT JEAN")
                                .at(72, "010607080910")
                                .at(84, "0203")
                                .at(88, "04")
                                .at(90, "02")
                                .at(92, "0511")
                                .s);
}

TEST_F(CardTest, ProfessionalRecordOfAnotherCardTypeAndAttributeOrder) {
  insert_text("include zrm-rev1.card\nef 3F00/4000 : [E6 [80 01] [81 \"X\"]]\n");
  uint16_t s = open();
  ASSERT_EQ(intro(s), 0);
  SIM_TremoLogClear();
  char ps2[100];
  ASSERT_EQ(ZRM(ZRM_InformationsPS2)(s, ps2, &st, &etat), 0);
  // Type 01 is followed by eight flags, all N, in offsets 2 to 9; the X of element 81 lands at 10.
  EXPECT_EQ(text(ps2, 100), Rec(100).at(0, "01NNNNNNNNX").s);
  // For this card type file 4001 is not even selected.
  for (const Bytes& c : card_commands()) EXPECT_FALSE(c[1] == 0xA4 && c[5] == 0x40 && c[6] == 0x01);

  insert_text(
      "include zrm-rev1.card\n"
      "ef 3F00/4001 : [E7 [83 01] [83 02] [83 03] [86 04] [86 05]]\n");
  ASSERT_EQ(intro(s), 0);
  ASSERT_EQ(ZRM(ZRM_InformationsPS2)(s, ps2, &st, &etat), 0);
  // Five elements compete for four places of two digits: 01 to 04 fill offsets 92 to 99 and 05 is
  // dropped.
  EXPECT_EQ(text(ps2 + 92, 8), "01020304");
  insert_text("include zrm-rev1.card\nef 3F00/4001 : [E7 [83 07 08]]\n");
  ASSERT_EQ(intro(s), 0);
  ASSERT_EQ(ZRM(ZRM_InformationsPS2)(s, ps2, &st, &etat), 0);
  // A single element of two bytes takes two places; the other two stay blank.
  EXPECT_EQ(text(ps2 + 92, 8), "0708    ");
}

// Files in another template, or whose elements claim more bytes than the file
// holds: 255, nothing read past the data.
TEST_F(CardTest, MalformedRecordFiles) {
  insert_text("include zrm-rev1.card\nef 3F00/0003 : [E4 [80 01]]\n");
  uint16_t s = open();
  ASSERT_EQ(intro(s), 0);
  char rec[172];
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(s, rec, &st, &etat), 255);
  // The record is blanked even when the operation fails, so the caller does not see leftover
  // bytes.
  EXPECT_EQ(text(rec, 39), std::string(39, ' '));
  insert_text("include zrm-rev1.card\nef 3F00/0004 : E4 40 80 01 07 81 7F 41 42\n");
  ASSERT_EQ(intro(s), 0);
  ASSERT_EQ(ZRM(ZRM_InformationsPorteur)(s, rec, &st, &etat), 0);
  // 80 01 07 is complete and is kept. 81 then announces 7F, 127 bytes, where two remain, so the
  // element is dropped whole and "AB" does not show up in the name; the operation itself still
  // answers 0.
  EXPECT_EQ(text(rec, 29), Rec(29).at(0, "07").s);
}

// ---- situations ----

TEST_F(CardTest, SituationDirectoryAndSituations) {
  uint16_t s = ready();
  uint16_t n = 0, dir[16];
  ASSERT_EQ(ZRM(ZRM_DirSituationPS)(s, &n, dir, &st, &etat), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(dir[0], 0x4010);
  // 4012 is listed although reading it requires the cardholder code.
  EXPECT_EQ(dir[2], 0x4012);
  // The slots after the last situation are filled with FFFF; the first and the last of them are
  // checked.
  EXPECT_EQ(dir[3], 0xFFFF);
  EXPECT_EQ(dir[15], 0xFFFF);

  char rec[120];
  // Set to a value the test does not expect, so that the 0 below proves the call wrote it.
  uint16_t fstate = 9;
  ASSERT_EQ(ZRM(ZRM_LecSituationPS)(s, 0x4010, &fstate, rec, &st, &etat), 0);
  EXPECT_EQ(fstate, 0);
  Rec want(120);
  want.at(0, "0102030401").at(8, "0123456789A").at(23, "0102").at(27, "CABINET DUPONT").at(67, "AB");
  want.at(72, "8100012345678").at(103, "2023010120291231");
  // Offsets 70 and 71 hold a binary number, low byte first, not digits. The record therefore
  // contains a zero byte and must be compared by length.
  want.s[70] = 1;
  want.s[71] = 0;
  EXPECT_EQ(text(rec, 120), want.s);
  ASSERT_EQ(ZRM(ZRM_LecSituationPS)(s, 0x4011, &fstate, rec, &st, &etat), 0);
  want = Rec(120);  // sector and legal form FF: left blank
  want.at(0, "02").at(4, "05").at(8, "0987654321").at(27, "CLINIQUE DU PARC");
  want.s[70] = 2;
  want.s[71] = 0;
  EXPECT_EQ(text(rec, 120), want.s);
  // 4012 needs the cardholder code.
  EXPECT_EQ(ZRM(ZRM_LecSituationPS)(s, 0x4012, &fstate, rec, &st, &etat), 11);
  ASSERT_EQ(ZRM(ZRM_PresCodePorteur)(s, "1234", &st, &etat), 0);
  // The code accepted by the previous call stays in force for the session, so the same read now
  // succeeds.
  EXPECT_EQ(ZRM(ZRM_LecSituationPS)(s, 0x4012, &fstate, rec, &st, &etat), 0);
  EXPECT_EQ(text(rec + 27, 12), "HOPITAL NORD");

  SIM_TremoLogClear();
  EXPECT_EQ(ZRM(ZRM_LecSituationPS)(s, 0x4020, &fstate, rec, &st, &etat), 15);
  // An identifier outside the situations is refused before anything is sent to the card.
  EXPECT_EQ(SIM_TremoLogCount(), 0u);
}

TEST_F(CardTest, InvalidatedOrEmptySituationFile) {
  insert_text(
      "include zrm-rev1.card\n"
      "ef 3F00/4010 invalidated : [E8 [80 07]]\n"
      "ef 3F00/4011 : E8 00\n");
  uint16_t s = open();
  ASSERT_EQ(intro(s), 0);
  char rec[120];
  uint16_t fstate = 0;
  // Both cases answer 255; fstate tells them apart, 1 for an invalidated file and 2 for an empty
  // one. The invalidated file's content is still delivered.
  EXPECT_EQ(ZRM(ZRM_LecSituationPS)(s, 0x4010, &fstate, rec, &st, &etat), 255);
  EXPECT_EQ(fstate, 1);
  EXPECT_EQ(text(rec, 2), "07");
  EXPECT_EQ(ZRM(ZRM_LecSituationPS)(s, 0x4011, &fstate, rec, &st, &etat), 255);
  EXPECT_EQ(fstate, 2);
}

TEST_F(CardTest, BillingSituations) {
  uint16_t s = ready();
  char rec[208];
  uint16_t nb = 0, rows = 0, fstate = 0;
  ASSERT_EQ(ZRM(ZRM_LecSitFacturation)(s, 0, rec, &nb, &rows, &fstate, &st, &etat), 0);
  EXPECT_EQ(nb, 3);
  EXPECT_EQ(rows, 3);
  // The record is eight rows of 26 bytes: a binary number at 0, low byte first, 22 characters at
  // 2, a binary byte at 24 and a space at 25. Row 1 thus starts at 26 and row 2 at 52; unused rows
  // stay blank.
  Rec want(208);
  want.at(2, "0123456789123456654321").at(28, "1111111111000001000002").at(54, "2222222222");
  want.s[0] = 1, want.s[1] = 0, want.s[24] = 3;
  want.s[26] = 2, want.s[27] = 0, want.s[50] = 1;
  want.s[52] = 3, want.s[53] = 0, want.s[76] = 0;
  EXPECT_EQ(text(rec, 208), want.s);
}

TEST_F(CardTest, TenBillingSituationsReadFromAnIndex) {
  std::string e0;
  // For i = 3 this adds [A0 [80 03] [81 0000000030]]. i must stay a single digit, or the hex
  // digits would no longer pair into bytes.
  for (int i = 0; i < 10; ++i) e0 += " [A0 [80 0" + std::to_string(i) + "] [81 00000000" + std::to_string(i) + "0]]";
  insert_text("include zrm-rev1.card\nef 3F00/7F10/4000 : [E0" + e0 + "]\n");
  uint16_t s = open();
  ASSERT_EQ(intro(s), 0);
  char rec[208];
  uint16_t nb = 0, rows = 0, fstate = 0;
  ASSERT_EQ(ZRM(ZRM_LecSitFacturation)(s, 0, rec, &nb, &rows, &fstate, &st, &etat), 0);
  EXPECT_EQ(nb, 10);
  // nb counts the situations on the card, rows those delivered by this call, at most the eight
  // that fit.
  EXPECT_EQ(rows, 8);
  // Row 7 starts at 26 * 7 = 182 and its text two bytes later.
  EXPECT_EQ(text(rec + 26 * 7 + 2, 10), "0000000070");
  ASSERT_EQ(ZRM(ZRM_LecSitFacturation)(s, 9, rec, &nb, &rows, &fstate, &st, &etat), 0);
  // From index 9 only 10 - 9 = 1 situation remains, and it is placed in the first row.
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(text(rec + 2, 10), "0000000090");
  // An index equal to the number of situations is already past the end; nb is reported all the
  // same.
  EXPECT_EQ(ZRM(ZRM_LecSitFacturation)(s, 10, rec, &nb, &rows, &fstate, &st, &etat), 12);
  EXPECT_EQ(nb, 10);
  EXPECT_EQ(rows, 0);
}

TEST_F(CardTest, BillingApplicationFoundPastAMismatchAndMissing) {
  // The first matching record has no path: the search goes on.
  insert_text(
      "include zrm-rev1.card\n"
      "ef 3F00/2F00 : [79 [4F 1234567890 FF 0002]] [61 [4F F000000001 01 1000]]\n"
      "  [61 [4F F000000001 01 2000] [51 7F20]] [61 [4F F000000001 05 1000] [51 7F10]]\n");
  uint16_t s = open();
  ASSERT_EQ(intro(s), 0);
  char rec[208];
  uint16_t nb = 0, rows = 0, fstate = 0;
  // The first 61 record has no element 51 and the second, ending in 2000, leads to 7F20; the third
  // is the one used. Its 05, where the others have 01, does not prevent the match.
  EXPECT_EQ(ZRM(ZRM_LecSitFacturation)(s, 0, rec, &nb, &rows, &fstate, &st, &etat), 0);
  EXPECT_EQ(nb, 3);
  insert_text("include zrm-rev1.card\nef 3F00/2F00 : [79 [4F 1234567890 FF 0002]]\n");
  ASSERT_EQ(intro(s), 0);
  EXPECT_EQ(ZRM(ZRM_LecSitFacturation)(s, 0, rec, &nb, &rows, &fstate, &st, &etat), 12);
  EXPECT_EQ(st.usStatusInterne, 130);
}

// ---- cardholder code ----

TEST_F(CardTest, CardholderCodeUntilBlockedThenUnblocked) {
  uint16_t s = ready();
  ASSERT_EQ(ZRM(ZRM_PresCodePorteur)(s, "1234", &st, &etat), 0);
  // Bit 2 marks an accepted code: 3F33 becomes 3F37.
  EXPECT_EQ(etat, 0x3F37);
  EXPECT_EQ(st.usNumeroAPI, 10);
  struct Try {
    const char* code;
    uint16_t result, etat;
  };
  // The second hex digit from the right counts the tries left. The first wrong code turns 3F37
  // into 3F23, clearing bit 2 and using one try; the third reaches 0 and answers 10, and from then
  // on even the right code is refused.
  const Try tries[] = {{"0000", 255, 0x3F23}, {"1111", 255, 0x3F13}, {"2222", 10, 0x3F03}, {"1234", 10, 0x3F03}};
  for (const Try& t : tries) {
    EXPECT_EQ(ZRM(ZRM_PresCodePorteur)(s, t.code, &st, &etat), t.result) << t.code;
    EXPECT_EQ(etat, t.etat) << t.code;
  }
  atr_len = sizeof atr;
  SIM_PlatAdvance(2000);
  EXPECT_EQ(ZRM(ZRM_TestPresenceCarte)(s, 'O', &st, &etat, &atr_len, atr), 10);
  // A wrong unblocking code costs one of its tries.
  EXPECT_EQ(ZRM(ZRM_RecycleCodePorteur)(s, "00000000", "4321", &st, &etat), 255);
  // The top hex digit counts the tries of the unblocking code, here down from 3 to 2.
  EXPECT_EQ(etat >> 12, 2);
  EXPECT_EQ(ZRM(ZRM_RecycleCodePorteur)(s, "12345678", "4321", &st, &etat), 0);
  // Success restores both counters to 3 and leaves the new code already accepted, as bit 2 shows.
  EXPECT_EQ(etat, 0x3F37);
  EXPECT_EQ(ZRM(ZRM_PresCodePorteur)(s, "1234", &st, &etat), 255);
  EXPECT_EQ(ZRM(ZRM_PresCodePorteur)(s, "4321", &st, &etat), 0);
  // Change: a wrong current code leaves bit 2 clear.
  EXPECT_EQ(ZRM(ZRM_ModifCodePorteur)(s, "9999", "5555", &st, &etat), 255);
  EXPECT_EQ(etat & 4, 0);
  EXPECT_EQ(ZRM(ZRM_ModifCodePorteur)(s, "4321", "5555", &st, &etat), 0);
  EXPECT_EQ(ZRM(ZRM_PresCodePorteur)(s, "5555", &st, &etat), 0);
  EXPECT_EQ(ZRM(ZRM_PresCodePorteur)(s, nullptr, &st, &etat), 15);
}

TEST_F(CardTest, BlockedUnblockingCodeAnswers12AndInvalidatedCard17) {
  insert_text("include zrm-rev1.card\nunblock 12345678 tries=0\n");
  uint16_t s = open();
  ASSERT_EQ(intro(s), 0);
  EXPECT_EQ(ZRM(ZRM_RecycleCodePorteur)(s, "12345678", "4321", &st, &etat), 12);
  EXPECT_EQ(st.usStatusCarte, 0x9840);
  insert("zrm-invalidated.card");
  EXPECT_EQ(intro(s), 17);
  EXPECT_EQ(ZRM(ZRM_PresCodePorteur)(s, "1234", &st, &etat), 17);
}

// The codes never outlive the call in memory the library gives back.
TEST_F(CardTest, CodesAreWipedFromFreedMemory) {
  uint16_t s = ready();
  // The code as an eight-byte block, its four digits followed by FF; this is the pattern looked
  // for in freed memory.
  const uint8_t code[] = {'7', '3', '9', '1', 0xFF, 0xFF, 0xFF, 0xFF};
  SIM_PlatWatchFreed(code, sizeof code);
  EXPECT_EQ(ZRM(ZRM_PresCodePorteur)(s, "7391", &st, &etat), 255);
  // Second wrong try out of three, so the card still compares the code instead of answering that
  // it is blocked.
  EXPECT_EQ(ZRM(ZRM_ModifCodePorteur)(s, "7391", "7391", &st, &etat), 255);
  EXPECT_EQ(SIM_PlatWatchHits(), 0u);
  const char unblock[] = "86420975";
  // The eight digits fill the block without FF. The length is given by hand because sizeof would
  // count the terminator.
  SIM_PlatWatchFreed(unblock, 8);
  EXPECT_EQ(ZRM(ZRM_RecycleCodePorteur)(s, unblock, "1234", &st, &etat), 255);
  EXPECT_EQ(SIM_PlatWatchHits(), 0u);
  SIM_PlatWatchFreed(nullptr, 0);
}

// ---- files, applications, topology ----

TEST_F(CardTest, FileReading) {
  // 600 hex digits make 300 bytes of AA.
  insert_text("include zrm-rev1.card\nef 3F00/0002 : " + std::string(600, 'A').substr(0, 600) + "\n");
  uint16_t s = open();
  ASSERT_EQ(intro(s), 0);
  // Layout: path at 0, last identifier at 8, length of the selection answer at 10, the answer at
  // 12 (50 bytes), its status at 62, length of the data at 64, the data at 66 (1000 bytes) and its
  // status at 1066.
  uint8_t rec[1068] = {};
  auto path = [&](std::initializer_list<uint16_t> fids, uint16_t cap, uint16_t wanted) {
    std::memset(rec, 0, sizeof rec);
    // Identifiers not written below stay FFFF and end the path. There is room for four; a fifth
    // would run into byte 8.
    std::memset(rec, 0xFF, 8);
    size_t i = 0;
    for (uint16_t f : fids) {
      rec[i++] = static_cast<uint8_t>(f >> 8);
      rec[i++] = static_cast<uint8_t>(f);
    }
    std::memcpy(rec + 10, &cap, 2);
    std::memcpy(rec + 64, &wanted, 2);
  };
  // Reads the lengths low byte first, unlike the identifiers and status words, which are high byte
  // first.
  auto u16 = [&](size_t off) { return static_cast<uint16_t>(rec[off] | rec[off + 1] << 8); };
  path({0x3F00, 0x0002, 0xFFFF}, 80, 1000);  // 300-byte file; capacities cut to the record
  SIM_TremoLogClear();
  ASSERT_EQ(ZRM(ZRM_LectureFichier)(s, rec, &st, &etat), 0);
  EXPECT_EQ(rec[8] << 8 | rec[9], 0x0002);
  EXPECT_EQ(u16(10), 20);
  EXPECT_EQ(rec[12 + 4] << 8 | rec[12 + 5], 0x0002);
  EXPECT_EQ(u16(64), 300);
  EXPECT_EQ(rec[62] << 8 | rec[63], 0x9000);
  EXPECT_EQ(rec[1066] << 8 | rec[1067], 0x9000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 66), 4), std::string(4, '\xAA'));
  std::vector<size_t> reads;
  for (const Bytes& c : card_commands())
    if (c[1] == 0xB0) reads.push_back(c[4]);
  // Byte 4 of a read command (B0) is the length asked for: 300 bytes are fetched as 240 + 60.
  EXPECT_EQ(reads, (std::vector<size_t>{240, 60}));
  // A folder: the selection answer only, 255.
  path({0x3F00, 0x7F20}, 50, 10);
  EXPECT_EQ(ZRM(ZRM_LectureFichier)(s, rec, &st, &etat), 255);
  EXPECT_EQ(u16(10), 20);
  EXPECT_EQ(u16(64), 0);
  // Four identifiers without 0xFFFF; a missing one stops at it.
  path({0x3F00, 0x7F20, 0xBF01, 0x0002}, 50, 2);
  EXPECT_EQ(ZRM(ZRM_LectureFichier)(s, rec, &st, &etat), 0);
  EXPECT_EQ(rec[66], 4);
  path({0x3F00, 0x1234}, 50, 2);
  EXPECT_EQ(ZRM(ZRM_LectureFichier)(s, rec, &st, &etat), 12);
  // On failure bytes 8 and 9 name the identifier that was not found.
  EXPECT_EQ(rec[8] << 8 | rec[9], 0x1234);
  EXPECT_EQ(rec[62] << 8 | rec[63], 0x9404);
  EXPECT_EQ(st.usStatusInterne, 90);
  path({0xFFFF}, 50, 2);
  EXPECT_EQ(ZRM(ZRM_LectureFichier)(s, rec, &st, &etat), 15);
}

TEST_F(CardTest, ApplicationList) {
  uint16_t s = ready();
  char rec[658];
  ASSERT_EQ(ZRM(ZRM_ListeApplications)(s, 0, rec, &st, &etat), 0);
  // The count leaves out the card's own identifier, which stands alone at offset 2.
  EXPECT_EQ(rec[0] | rec[1] << 8, 2);
  Rec want(658);
  // After the count and that 16-character identifier come rows of 40: identifier (16), label (16),
  // path (8). The second row therefore starts at 18 + 40 = 58.
  want.at(2, "1234567890FF0002");
  want.at(18, "F000000001011000").at(34, "FACTURATION").at(50, "7F10");
  want.at(58, "F000000001022000").at(74, "GESTION").at(90, "7F20");
  EXPECT_EQ(text(rec + 2, 656), want.s.substr(2));
  EXPECT_EQ(ZRM(ZRM_ListeApplications)(s, 1, rec, &st, &etat), 15);
}

TEST_F(CardTest, TopologyOfASmallCard) {
  insert_text(
      "include zrm-rev1.card\n"
      "remove 3F00/7F10\nremove 3F00/7F20\nremove 3F00/0003\nremove 3F00/0004\nremove 3F00/0006\n"
      "remove 3F00/4000\nremove 3F00/4001\nremove 3F00/4002\nremove 3F00/4010\nremove 3F00/4011\n"
      "remove 3F00/4012\n"
      "df 3F00/7F30\nef 3F00/7F30/0001 ac=112233 : 01\nef 3F00/7F30/0002 : 01 02\nef 3F00/7F30/0003 : 03\n");
  uint16_t s = open();
  ASSERT_EQ(intro(s), 0);
  char rec[1921];
  uint16_t len = 0;
  ASSERT_EQ(ZRM(ZRM_LectureTopoCarte)(s, &len, rec, &st, &etat), 0);
  // Seven lines of 30 characters (the master file, 2F00, 0002, 7F30 and its three files) and a
  // closing 0C.
  EXPECT_EQ(len, 211);
  EXPECT_EQ(rec[210], 0x0C);
  EXPECT_EQ(text(rec, 30), "3F00 0000 01 000000 01       \r");
  EXPECT_EQ(text(rec + 30, 30), "2F00 0042 04 000000 01       \r");
  EXPECT_EQ(text(rec + 90, 30), "7F30 0000 02 000000 01       \r");
  // The third column is 01 for the master file, 02 for a folder and 04 for a file; the fourth
  // repeats the access conditions given as ac=112233.
  EXPECT_EQ(text(rec + 120, 30), "0001 0001 04 112233 01       \r");
}

TEST_F(CardTest, TopologyOfTheRichCardAndOfOneWithTooManyFiles) {
  uint16_t s = ready();
  char rec[1921];
  uint16_t len = 0;
  ASSERT_EQ(ZRM(ZRM_LectureTopoCarte)(s, &len, rec, &st, &etat), 0);
  EXPECT_EQ(len, 30 * 19 + 1);  // MF, 11 files, 7F10 + 2, 7F20 + 1, BF01 + 1
  std::string many = "include zrm-rev1.card\n";
  char line[64];
  for (int i = 0; i < 60; ++i) {
    std::snprintf(line, sizeof line, "ef 3F00/7F10/%04X : 00\n", 0x1000 + i);
    many += line;
  }
  insert_text(many);
  ASSERT_EQ(intro(s), 0);
  std::memset(rec, 0, sizeof rec);
  len = 77;
  // The 1921 bytes hold 64 lines of 30 and the closing byte. This card already takes 19 lines, so
  // sixty more files cannot fit, and the length is set to 0 instead of reporting a partial list.
  EXPECT_EQ(ZRM(ZRM_LectureTopoCarte)(s, &len, rec, &st, &etat), 16);
  EXPECT_EQ(len, 0);
}

}  // namespace
