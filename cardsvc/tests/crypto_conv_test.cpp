// Number and date conversions, UltraNumbers, and the profession and
// department tables with the card identifiers: the exact examples plus the
// refusals that matter.
#include "crypto_support.h"

#include "cardsvc_crypto.h"

#include <cstring>

namespace {
// The conversions report a length or fill a known width and add no terminator, so the count has to
// come from the caller.
std::string text(const char* p, std::size_t n) { return std::string(p, n); }
}  // namespace

TEST(Conversions, TextForms) {
  char out[16];
  // The '#' fill makes a byte written past the expected end show up in the comparisons below.
  std::memset(out, '#', sizeof out);
  const Bytes b = hex("123F");
  // The count here is in digits, not bytes: 4 reads both bytes of 123F, and the F nibble comes out
  // as a space.
  BcdToAsc(b.data(), out, 4);
  EXPECT_EQ(text(out, 5), "123 #");  // no terminator written
  HexToAscPad(b.data(), out, 2);
  EXPECT_EQ(text(out, 3), "123");
  std::memset(out, '#', sizeof out);
  // Here the count is in bytes, so 2 gives four characters, and F stays a letter instead of
  // becoming a space.
  HexToAsc(b.data(), out, 2);
  EXPECT_EQ(text(out, 5), "123F#");
  // Each byte is taken as a binary value and written as two decimal digits: 07 gives 07 and 0x63,
  // which is 99, gives 99.
  const Bytes d = hex("0763");
  DecToAsc(d.data(), out, 2);
  EXPECT_EQ(text(out, 4), "0799");
  BcdToAsc(hex("98").data(), out, 1);  // odd count: high nibble only
  EXPECT_EQ(out[0], '9');
}

TEST(Conversions, AscToBcdAndHexToAscDec) {
  uint8_t bcd[4];
  // The length goes in as the room in bytes and comes back as the bytes written, so it must be set
  // again before each call.
  uint16_t len = 4;
  ASSERT_EQ(ZRM_AscToBCD("123456", 6, bcd, &len), 0);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(to_hex(bcd, 3), "123456");
  struct Bad {
    const char* t;
    uint16_t digits;
    uint16_t cap;
  };
  // In order: an odd digit count, no digits, four digits that need two bytes with room for one, no
  // room at all, and a character that is no decimal digit.
  for (const Bad& c : {Bad{"12345", 5, 4}, Bad{"12", 0, 4}, Bad{"1234", 4, 1}, Bad{"1234", 4, 0}, Bad{"12A4", 4, 4}}) {
    len = c.cap;
    EXPECT_EQ(ZRM_AscToBCD(c.t, c.digits, bcd, &len), 12) << c.t;
  }

  char out[12];
  const Bytes n = hex("000004D2");
  struct Case {
    Bytes num;
    uint16_t cap;
    uint16_t width;
    uint16_t rc;
    const char* want;
  };
  // 0x4D2 is 1234. Width 0 asks for no padding, and a larger width pads with zeros on the left.
  // FFFFFFFF fills its ten characters exactly. Refused are too little room for the digits or the
  // width, a width of 11 even where 12 characters are free, and a number of five bytes.
  const Case cases[] = {
      {n, 12, 0, 0, "1234"},      {n, 12, 6, 0, "001234"},
      {hex("00"), 12, 0, 0, "0"}, {hex("FFFFFFFF"), 10, 0, 0, "4294967295"},
      {n, 3, 0, 12, ""},          {n, 12, 11, 12, ""},
      {n, 5, 6, 12, ""},          {hex("0102030405"), 12, 0, 12, ""},
      {n, 0, 0, 12, ""},
  };
  for (const Case& c : cases) {
    uint16_t l = c.cap;
    EXPECT_EQ(ZRM_HexToAscDec(c.num.data(), uint16_t(c.num.size()), out, &l, c.width), c.rc) << c.want;
    // After a refusal only the return code is checked, so the text wanted in those rows is not
    // used.
    if (c.rc == 0) {
      EXPECT_EQ(text(out, l), c.want);
    }
  }
}

TEST(Conversions, RecordHelpers) {
  // MultiCpy: stops at 0xFF (counted as consumed), at the count, at the maximum.
  const Bytes src = hex("4A45414EFF4D41");
  uint8_t dst[8] = {};
  uint16_t remaining = 7;
  // Four bytes are copied but five are consumed, because the FF marker counts; remaining therefore
  // drops from 7 to 2, and the next read can start just after the marker.
  EXPECT_EQ(MultiCpy(src.data(), &remaining, 8, dst), 5);
  EXPECT_EQ(remaining, 2);
  EXPECT_EQ(to_hex(dst, 4), "4A45414E");
  remaining = 2;
  EXPECT_EQ(MultiCpy(src.data() + 5, &remaining, 8, dst), 2);
  EXPECT_EQ(remaining, 0);
  remaining = 7;
  EXPECT_EQ(MultiCpy(src.data(), &remaining, 3, dst), 3);
  EXPECT_EQ(remaining, 4);

  // Cal_Lg_Donnees: tags in order 80.., the first one over the limit stops.
  const Bytes tlv = hex("8002AAAA 8101BB 8203CCCCCC 8001DD");
  // The sums are 17, 9 and 9: lowering either the maximum length to 10 or the last tag to 80
  // shortens the walk.
  EXPECT_EQ(Cal_Lg_Donnees(tlv.data(), uint16_t(tlv.size()), 100, 0x82), 2 + 4 + 3 + 3 + 5);
  EXPECT_EQ(Cal_Lg_Donnees(tlv.data(), uint16_t(tlv.size()), 10, 0x82), 2 + 4 + 3);
  EXPECT_EQ(Cal_Lg_Donnees(tlv.data(), uint16_t(tlv.size()), 100, 0x80), 2 + 4 + 3);
  // A length running past the list ends the walk.
  const Bytes cut = hex("8002AAAA 8109BB");
  // Tag 81 announces nine bytes where one is left, so it adds nothing to the 6 reached before it.
  EXPECT_EQ(Cal_Lg_Donnees(cut.data(), uint16_t(cut.size()), 100, 0x81), 6);
}

TEST(Conversions, Luhn) {
  // 99 can't be a check digit, so a call that wrote nothing would fail the test.
  uint8_t check = 99;
  // Doubling every second digit from the right, starting with the last, and taking 9 off results
  // above 9 gives 67; 3 more reaches 70.
  ZRM_LuhnCalculate(hex("7992739871").data(), 10, &check);
  EXPECT_EQ(check, 3);
  // Odd count: a filler nibble first; 0 1 9 weighs 0 + 1 + (18 -> 9) = 10.
  ZRM_LuhnCalculate(hex("F019").data(), 3, &check);
  EXPECT_EQ(check, 0);
}

TEST(Conversions, MonthArithmetic) {
  struct Add {
    const char* in;
    uint8_t months;
    const char* out;
  };
  // The day given is ignored and the result is the last day of the month reached: 10 January 2023
  // plus one month gives 28 February. 25 months from December 1999 cross two year ends and reach
  // January 2002.
  for (const Add& c : {Add{"20231115", 3, "20240229"}, Add{"20240131", 1, "20240229"}, Add{"20230110", 1, "20230228"},
                       Add{"19991201", 25, "20020131"}, Add{"20001101", 3, "20010228"}}) {
    Bytes d = hex(c.in);
    ZRM_DateAddMonths(d.data(), c.months);
    EXPECT_EQ(to_hex(d), c.out) << c.in;
  }
  Bytes bad = hex("20231315");  // month 13: left alone
  ZRM_DateAddMonths(bad.data(), 1);
  EXPECT_EQ(to_hex(bad), "20231315");

  struct Sub {
    const char* in;
    uint16_t months;
    uint16_t form;
    uint16_t rc;
    const char* out;
  };
  // Form 1 has a two-digit year and form 2 a four-digit one; other text after the date is kept.
  // Year 00 less 12 months wraps to 99 in form 1, while form 2 refuses to go below year 0000. 2000
  // is a leap year and 2100 is not.
  const Sub subs[] = {
      {"250315", 1, 1, 0, "250228"},     {"20240115", 1, 2, 0, "20231231"},
      {"000115", 12, 1, 0, "990131"},    {"301231235959Z", 1, 1, 0, "301130235959Z"},
      {"20000315", 1, 2, 0, "20000229"}, {"21000315", 1, 2, 0, "21000228"},
      {"00010115", 1, 2, 0, "00001231"}, {"00000115", 1, 2, 12, "00000115"},
      {"251315", 1, 1, 12, "251315"},    {"2503", 1, 3, 12, "2503"},
      {"2X0315", 1, 1, 12, "2X0315"},
  };
  for (const Sub& c : subs) {
    // The call rewrites the text in place, so it gets a copy; comparing that copy also shows that
    // a refused date is left unchanged.
    std::string t = c.in;
    EXPECT_EQ(ZRM_DateSubMonths(t.data(), c.months, c.form), c.rc) << c.in;
    EXPECT_EQ(t, c.out) << c.in;
  }
}

TEST(Conversions, UltraNumbers) {
  const Bytes a = hex("000005"), b = hex("05"), c = hex("06");
  // Numbers are big-endian and compared by value, so leading zero bytes make no difference.
  EXPECT_EQ(ZRM_UltraNumber_Cmp(a.data(), 3, b.data(), 1), 0);
  // 255 means that the first number is the smaller; it is a result, unlike 12, which refuses an
  // empty operand.
  EXPECT_EQ(ZRM_UltraNumber_Cmp(b.data(), 1, c.data(), 1), 255);
  EXPECT_EQ(ZRM_UltraNumber_Cmp(b.data(), 0, c.data(), 1), 12);

  uint8_t r[8];
  uint16_t lr = 2;
  const Bytes ff = hex("FF"), one = hex("01"), two = hex("02");
  ASSERT_EQ(ZRM_UltraNumber_Add(ff.data(), 1, one.data(), 1, r, &lr), 0);
  EXPECT_EQ(to_hex(r, 2), "0000");  // carry out of the longer operand dropped
  lr = 1;
  ASSERT_EQ(ZRM_UltraNumber_Add(ff.data(), 1, one.data(), 1, r, &lr), 0);
  EXPECT_EQ(to_hex(r, 1), "00");
  const Bytes big = hex("0100"), x = hex("01");
  lr = 1;
  EXPECT_EQ(ZRM_UltraNumber_Add(big.data(), 2, x.data(), 1, r, &lr), 12);  // 0101 does not fit
  lr = 1;
  // 1 - 2 wraps to FF in one byte, and 255 reports the borrow; the wrapped result is still
  // written.
  EXPECT_EQ(ZRM_UltraNumber_Sub(one.data(), 1, two.data(), 1, r, &lr), 255);
  EXPECT_EQ(r[0], 0xFF);
  // The result may be one of the operands.
  Bytes acc = hex("0010");
  lr = 2;
  ASSERT_EQ(ZRM_UltraNumber_Add(acc.data(), 2, hex("0F").data(), 1, acc.data(), &lr), 0);
  EXPECT_EQ(to_hex(acc), "001F");

  lr = 2;
  // 100 * 15 = 1500, or 05DC, which needs two bytes; the same product is refused below with room
  // for one.
  ASSERT_EQ(ZRM_UltraNumber_Mul(hex("64").data(), 1, hex("0F").data(), 1, r, &lr), 0);
  EXPECT_EQ(to_hex(r, 2), "05DC");
  lr = 1;
  EXPECT_EQ(ZRM_UltraNumber_Mul(hex("64").data(), 1, hex("0F").data(), 1, r, &lr), 12);
  lr = 4;
  ASSERT_EQ(ZRM_UltraNumber_Pow(hex("0A").data(), 1, hex("06").data(), 1, r, &lr), 0);
  // Ten to the sixth is 0F4240; the result is right-aligned and the spare byte in front is filled
  // with zero.
  EXPECT_EQ(to_hex(r, 4), "000F4240");
  lr = 2;
  // Zero to the power zero counts as 1, while zero to any other power tested here is 0.
  ASSERT_EQ(ZRM_UltraNumber_Pow(hex("00").data(), 1, hex("00").data(), 1, r, &lr), 0);
  EXPECT_EQ(to_hex(r, 2), "0001");
  lr = 2;
  ASSERT_EQ(ZRM_UltraNumber_Pow(hex("00").data(), 1, hex("05").data(), 1, r, &lr), 0);
  EXPECT_EQ(to_hex(r, 2), "0000");
  // A huge power overflows quickly instead of looping for its value.
  lr = 8;
  EXPECT_EQ(ZRM_UltraNumber_Pow(hex("02").data(), 1, hex("FFFFFFFFFFFFFFFF").data(), 8, r, &lr), 12);

  lr = 2;
  ASSERT_EQ(ZRM_UltraNumber_BcdToHex(hex("1234").data(), 2, r, &lr), 0);
  EXPECT_EQ(to_hex(r, 2), "04D2");
  lr = 5;
  ASSERT_EQ(ZRM_UltraNumber_BcdToHex(hex("1234567890").data(), 5, r, &lr), 0);
  EXPECT_EQ(to_hex(r, 5), "00499602D2");
  lr = 1;
  EXPECT_EQ(ZRM_UltraNumber_BcdToHex(hex("1234").data(), 2, r, &lr), 12);
  lr = 1;
  // Room is judged by the value and not by the input length: two BCD bytes holding 0099 fit in one
  // byte.
  ASSERT_EQ(ZRM_UltraNumber_BcdToHex(hex("0099").data(), 2, r, &lr), 0);
  EXPECT_EQ(r[0], 99);
}

TEST(Tables, Professions) {
  char out[40];
  uint16_t len = sizeof out;
  ASSERT_EQ(Table_Search_Profession(60, &len, out), 0);
  EXPECT_EQ(text(out, len), "Infirmier");
  // "Infirmier" has nine characters, so room for eight must be refused, not filled with a
  // shortened label.
  len = 8;
  EXPECT_EQ(Table_Search_Profession(60, &len, out), 12);
  for (uint8_t code : {0, 11}) {
    len = sizeof out;
    EXPECT_EQ(Table_Search_Profession(code, &len, out), 255) << int(code);
  }
  len = sizeof out;
  ASSERT_EQ(Table_Search_Profession(10, &len, out), 0);
  // The literal is split because a hex escape takes in every hex digit that follows, and the d, e
  // and c of "decin" are such digits.
  EXPECT_EQ(text(out, len),
            "M\xE9"
            "decin");  // ISO 8859-1 byte
  // The count relies on a closing row with a null label; without it the loop would run past the
  // table.
  int rows = 0;
  while (Table_Profession[rows].label != nullptr) ++rows;
  EXPECT_EQ(rows, 15);
}

TEST(Tables, Departments) {
  char out[64];
  struct Case {
    const char* code;
    uint16_t mode;
    uint8_t flag;
    uint16_t cap;
    uint16_t rc;
    const char* want;
  };
  // Two rows share code 00, and the flag picks between them. In mode 1 the text is an identifier
  // with the department after its first character: 175012345 gives 75, while 3123 gives "?". Room
  // must cover the label and the code in brackets, so the 11 characters of "ARMEES (00)" are
  // refused with 10.
  const Case cases[] = {
      {"00", 0, 0, 64, 0, "ARMEES (00)"},
      {"00", 0, 1, 64, 0, "TEST WOQ-ZRM (00)"},
      {"00", 0, 2, 64, 0, "TEST WOQ-ZRM (00)"},
      {"00", 0, 0, 10, 12, ""},
      {"20", 0, 0, 64, 255, ""},
      {"2A", 0, 0, 64, 0, "Corse-du-Sud (2A)"},
      {"971", 0, 0, 64, 0, "Guadeloupe (971)"},
      {"9A", 0, 0, 64, 0, "Guadeloupe (971)"},
      {"98000", 0, 0, 64, 0, "Monaco (98000)"},
      {"99", 0, 0, 64, 0, "TEST PLOM (99)"},
      {"07", 0, 0, 64, 0,
       "Ard\xE8"
       "che (07)"},
      {"175012345", 1, 1, 64, 0, "Paris (75)"},
      {"3123", 1, 1, 64, 0, "?"},
      {"3123", 1, 1, 0, 12, ""},
      {"1", 1, 1, 64, 255, ""},  // identifier too short: no overread, no row
      {"75", 0, 0, 5, 12, ""},
  };
  for (const Case& c : cases) {
    uint16_t len = c.cap;
    EXPECT_EQ(Table_Search_Departement(c.code, &len, out, c.mode, c.flag), c.rc) << c.code << " " << c.cap;
    if (c.rc == 0) {
      EXPECT_EQ(text(out, len), c.want);
    }
  }
  EXPECT_EQ(Table_Departement[0].card, 0x00);
  int a2 = -1, nine = -1;
  // 118 is the row count written out by hand; it and the last index 117 below must change with the
  // table.
  for (int i = 0; i < 118; ++i) {
    if (std::strcmp(Table_Departement[i].code, "2A") == 0) a2 = i;
    if (std::strcmp(Table_Departement[i].code, "971") == 0) nine = i;
  }
  ASSERT_GE(a2, 0);
  EXPECT_EQ(Table_Departement[a2].card, 0x2A);
  // 971 has three digits and can't be held as two nibbles like 2A; its row carries FF.
  EXPECT_EQ(Table_Departement[nine].card, 0xFF);
  EXPECT_EQ(std::strcmp(Table_Departement[117].code, "99"), 0);
}

TEST(Tables, CardAndStructureIdentifiers) {
  char out[32];
  uint16_t len = sizeof out;
  ASSERT_EQ(Build_woqCardID(hex("1234567890").data(), hex("0000000007").data(), &len, out), 0);
  EXPECT_EQ(text(out, len), "1234567890/0000000007");
  // Two numbers of ten digits and the slash take 21 characters, so 20 is one too few.
  len = 20;
  EXPECT_EQ(Build_woqCardID(hex("1234567890").data(), hex("0000000007").data(), &len, out), 12);
  len = 21;
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(Build_woqCardID(hex("12A4567890").data(), hex("0000000007").data(), &len, out), 12);
  // The refusal comes at the A nibble, after two digits were written: out may hold a partial text
  // on failure, while the length stays as it was.
  EXPECT_EQ(text(out, 3), "12#");
  EXPECT_EQ(len, 21);

  struct Case {
    const char* id;
    uint16_t cap;
    uint16_t rc;
    const char* want;
  };
  // The result is the part before the slash with its first digit replaced: 8 becomes 0, 3 becomes
  // 1, 4 becomes 2, and 9 stays. An identifier with no slash, or with nothing before it, is
  // refused.
  for (const Case& c : {Case{"812345678/99", 32, 0, "012345678"}, Case{"/12", 32, 12, ""}, Case{"8123", 32, 12, ""},
                        Case{"12", 32, 12, ""}, Case{"312/4", 32, 0, "112"}, Case{"412/4", 32, 0, "212"},
                        Case{"912/4", 32, 0, "912"}, Case{"812345678/99", 8, 12, ""}}) {
    uint16_t l = c.cap;
    EXPECT_EQ(Extract_IdStruct_From_IdNatPS(c.id, uint16_t(std::strlen(c.id)), out, &l), c.rc) << c.id;
    if (c.rc == 0) {
      EXPECT_EQ(text(out, l), c.want);
    }
  }

  struct Struct {
    Bytes id;
    uint16_t cap;
    uint16_t rc;
    const char* want;
  };
  // The first two bytes are left out of the text and a closing F nibble is dropped, but other hex
  // letters stay, as in 1234AB. Those two bytes alone give an empty text with success, yet 010F is
  // refused, so the second byte's value matters too.
  for (const Struct& c : {Struct{hex("0102123456789F"), 32, 0, "123456789"}, Struct{hex("01021234AB"), 32, 0, "1234AB"},
                          Struct{hex("0102"), 32, 0, ""}, Struct{hex("01"), 32, 12, ""},
                          Struct{hex("01021234"), 3, 12, ""}, Struct{hex("010F"), 32, 12, ""}}) {
    uint16_t l = c.cap;
    EXPECT_EQ(Conv_Ascii_StructCarac_ID(c.id.data(), uint16_t(c.id.size()), &l, out), c.rc) << to_hex(c.id);
    if (c.rc == 0) {
      EXPECT_EQ(text(out, l), c.want);
    }
  }
  uint16_t l = 10;
  // The length decides and not the pointer: with a count of 0 the call is refused although a byte
  // is there.
  EXPECT_EQ(Conv_Ascii_StructCarac_ID(hex("01").data(), 0, &l, out), 12);
}
