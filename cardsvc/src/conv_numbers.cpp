// Number and date conversions: packed BCD, hexadecimal and decimal text,
// Luhn check digit, month arithmetic, and the big-endian "UltraNumber"
// operations used to turn long packed-BCD numbers into binary.

#include "cardsvc_crypto.h"
#include "crypto_big.h"
#include "crypto_internal.h"
#include "conv_internal.h"

#include <algorithm>
#include <cstring>

namespace big = korva::cardsvc::big;

namespace {

// February stands at 28 here; each date function puts in 29 itself after its own leap test.
constexpr int kTabMonths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Nibbles above 9 are not refused: 0x1F gives 1 * 10 + 15 = 25.
int bcd_byte(uint8_t b) { return (b >> 4) * 10 + (b & 0xF); }
// Holds two decimal digits, so v must lie in 0..99.
uint8_t to_bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Stops at the first non-digit and leaves *value alone. A terminating NUL is a non-digit too, so a
// text that ends early fails without a read beyond it.
bool digits_at(const char* t, int pos, int n, int* value) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    char c = t[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// Fills from the right, pads with zeros and drops higher digits: 2024 in two places gives "24".
void put_digits(char* t, int pos, int n, int value) {
  for (int i = n - 1; i >= 0; --i) {
    t[pos + i] = char('0' + value % 10);
    value /= 10;
  }
}

// Bytes needed for a value (at least 1).
std::size_t byte_length(const big::Digits& d) {
  // Starts from all stored bytes and drops zero bytes from the top: the single digit 0x100 goes
  // from 4 down to 2.
  std::size_t n = d.size() * 4;
  while (n > 1) {
    std::size_t i = n - 1;
    if ((d[i / 4] >> (8 * (i % 4))) & 0xFF) break;
    --n;
  }
  return n == 0 ? 1 : n;
}

// Writes a value into the whole result buffer (12 when it does not fit).
[[nodiscard]] uint16_t write_result(const big::Digits& v, uint8_t* r, uint16_t lr) {
  if (!big::is_zero(v) && byte_length(v) > lr) return ZRM_REFUSE;
  // Fills all lr bytes with zeros on the left. The callers' length is not changed, so the number
  // ends at the end of their buffer.
  big::to_be_bytes(v, std::span<uint8_t>(r, lr));
  return ZRM_OK;
}

}  // namespace

void BcdToAsc(const uint8_t* bcd, char* out, uint16_t digits) {
  for (uint16_t i = 0; i < digits; ++i) {
    uint8_t nib = (i % 2 == 0) ? bcd[i / 2] >> 4 : bcd[i / 2] & 0xF;
    // A nibble above 9, such as an F filler, becomes a space. No terminator is written.
    out[i] = nib > 9 ? ' ' : char('0' + nib);
  }
}

void HexToAsc(const uint8_t* in, char* out, uint16_t count) {
  static const char d[] = "0123456789ABCDEF";
  for (uint16_t i = 0; i < count; ++i) {
    out[2 * i] = d[in[i] >> 4];
    out[2 * i + 1] = d[in[i] & 0xF];
  }
}

void HexToAscPad(const uint8_t* in, char* out, uint16_t count) {
  static const char d[] = "0123456789ABCDEF";
  for (uint16_t i = 0; i < count; ++i) {
    out[2 * i] = d[in[i] >> 4];
    // A low nibble F in the last byte is padding: 12 3F gives "123", and the fourth character of
    // out is left as it was.
    if (i + 1 == count && (in[i] & 0xF) == 0xF) break;
    out[2 * i + 1] = d[in[i] & 0xF];
  }
}

// Each byte is a binary value in 0..99, not BCD: 0x2A gives "42".
void DecToAsc(const uint8_t* in, char* out, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    out[2 * i] = char('0' + in[i] / 10);
    out[2 * i + 1] = char('0' + in[i] % 10);
  }
}

// Returns the bytes consumed, not the bytes copied: 01 02 FF with *remaining 5 and max 8 copies
// two, returns 3 and leaves *remaining at 2. When max is reached first, an FF that follows stays
// unread.
uint16_t MultiCpy(const uint8_t* src, uint16_t* remaining, uint16_t max, uint8_t* dst) {
  uint16_t i = 0;
  while (*remaining > 0 && i < max) {
    const uint8_t b = src[i];
    --*remaining;
    if (b == 0xFF) return uint16_t(i + 1);  // the end byte counts as consumed
    dst[i] = b;
    ++i;
  }
  return i;
}

// Adds up elements in tag order, not list order, by rescanning the list for each tag. For 81 01 AA
// 80 02 BB CC and last_tag 0x81 the total goes 2, 6, 9; with a limit of 8 the result is 6.
uint16_t Cal_Lg_Donnees(const uint8_t* tlv, uint16_t len, uint16_t limit, uint8_t last_tag) {
  uint32_t total = 2;
  // The counter is wider than a byte so that the loop still ends when last_tag is 0xFF.
  for (unsigned tag = 0x80; tag <= last_tag; ++tag) {
    // One-byte lengths; the walk stops at the end of the list.
    for (uint32_t pos = 0; pos + 2 <= len;) {
      const uint32_t l = tlv[pos + 1];
      if (pos + 2 + l > len) break;
      if (tlv[pos] == tag) {
        if (total + 2 + l > limit) return uint16_t(total);
        total += 2 + l;
      }
      pos += 2 + l;
    }
  }
  return uint16_t(total);
}

uint16_t ZRM_AscToBCD(const char* text, uint16_t digits, uint8_t* bcd, uint16_t* pusLg) {
  if (text == nullptr || bcd == nullptr || pusLg == nullptr) return ZRM_REFUSE;
  // *pusLg is the capacity in bytes on entry and the bytes written on success.
  if (digits == 0 || digits % 2 != 0 || *pusLg == 0 || *pusLg < digits / 2) return ZRM_REFUSE;
  // All characters are checked before the first write, so a refusal leaves bcd untouched.
  for (uint16_t i = 0; i < digits; ++i)
    if (text[i] < '0' || text[i] > '9') return ZRM_REFUSE;
  for (uint16_t i = 0; i < digits / 2; ++i) bcd[i] = uint8_t((text[2 * i] - '0') << 4 | (text[2 * i + 1] - '0'));
  *pusLg = uint16_t(digits / 2);
  return ZRM_OK;
}

uint16_t ZRM_HexToAscDec(const uint8_t* number, uint16_t count, char* out, uint16_t* pusLg, uint16_t min_width) {
  if (number == nullptr || out == nullptr || pusLg == nullptr) return ZRM_REFUSE;
  // Four bytes at most keep the value within 32 bits, whose largest value has ten digits, the size
  // of the local buffer.
  if (count < 1 || count > 4 || *pusLg == 0 || min_width > *pusLg || min_width > 10) return ZRM_REFUSE;
  uint32_t v = 0;
  for (uint16_t i = 0; i < count; ++i) v = v << 8 | number[i];
  char digits[10];
  int n = 0;
  // Digits come out lowest first; running the body once before the test gives zero its single "0".
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  // Example: 00 2A with min_width 5 has n = 2, so three zeros go in front and the text is "00042",
  // without a terminator.
  const int width = std::max<int>(n, min_width);
  if (width > *pusLg) return ZRM_REFUSE;
  int pos = 0;
  for (int i = n; i < width; ++i) out[pos++] = '0';
  while (n > 0) out[pos++] = digits[--n];
  *pusLg = uint16_t(pos);
  return ZRM_OK;
}

// Computes the digit to append after the given ones, so doubling starts at the last of them. For
// 12 34 with four digits the sum is 8 + 3 + 4 + 1 = 16 and the check digit 4. With an odd count
// the first high nibble is skipped.
void ZRM_LuhnCalculate(const uint8_t* bcd, uint16_t digits, uint8_t* check) {
  const unsigned bytes = (digits + 1u) / 2;
  unsigned sum = 0;
  for (unsigned k = 0; k < digits; ++k) {
    // k-th digit from the end: digits are right-aligned in the bytes.
    const unsigned pos = 2 * bytes - 1 - k;  // nibble index from the start
    unsigned d = (pos % 2 == 0) ? bcd[pos / 2] >> 4 : bcd[pos / 2] & 0xF;
    if (k % 2 == 0) {
      d *= 2;
      d = d / 10 + d % 10;
    }
    sum += d;
  }
  *check = uint8_t((10 - sum % 10) % 10);
}

// The date is four BCD bytes: century, year, month, day. The day passed in is not read; the result
// is the month's last day, even for zero months. Example: 20 23 11 plus 14 gives index 10 + 14 =
// 24, so two years on, index 0: 20 25 01 31.
void ZRM_DateAddMonths(uint8_t* date, uint8_t months) {
  const int month = bcd_byte(date[2]);
  if (month < 1 || month > 12) return;  // not a month: nothing to compute from
  int year = bcd_byte(date[0]) * 100 + bcd_byte(date[1]);
  int m = month - 1 + months;
  if (m > 11) {
    year += m / 12;
    m %= 12;
    date[0] = to_bcd((year / 100) % 100);
    date[1] = to_bcd(year % 100);
  }
  int day = kTabMonths[m];
  if (m == 1 && (year % 100) % 4 == 0) day = 29;
  date[2] = to_bcd(m + 1);
  date[3] = to_bcd(day);
}

uint16_t korva::cardsvc::date_sub_months(char* text, uint16_t months, uint16_t form) {
  if (text == nullptr || (form != 1 && form != 2)) return ZRM_REFUSE;
  const int year_digits = form == 1 ? 2 : 4;
  int yy, month;
  if (!digits_at(text, 0, year_digits, &yy) || !digits_at(text, year_digits, 2, &month)) return ZRM_REFUSE;
  if (month < 1 || month > 12) return ZRM_REFUSE;
  // Two-digit years pivot at 90: "90" is 1990, "89" is 2089.
  int year = form == 2 ? yy : (yy >= 90 ? 1900 + yy : 2000 + yy);
  // Counting in whole months makes the year borrow automatic: 2024-03 less 14 is 24288 + 2 - 14 =
  // 24276, which is year 2023, index 0, so January.
  int total = year * 12 + (month - 1) - int(months);
  if (total < 0) return ZRM_REFUSE;
  year = total / 12;
  const int m = total % 12;
  int day = kTabMonths[m];
  if (m == 1 && ((year % 4 == 0 && year % 100 != 0) || year % 1000 == 0)) day = 29;
  // Writing starts only after the last check, so a refused text is unchanged. The old day is not
  // read, but its two places must exist.
  put_digits(text, year_digits + 2, 2, day);
  put_digits(text, 0, year_digits, form == 2 ? year : year % 100);
  put_digits(text, year_digits, 2, m + 1);
  return ZRM_OK;
}

uint16_t ZRM_DateSubMonths(char* text, uint16_t months, uint16_t form) {
  return korva::cardsvc::date_sub_months(text, months, form);
}

// Tests equality only and gives no order. Leading zeros are skipped, so 00 05 equals 05, and two
// zeros of different lengths both shrink to length 0 and match.
uint16_t ZRM_UltraNumber_Cmp(const uint8_t* a, uint16_t la, const uint8_t* b, uint16_t lb) {
  if (a == nullptr || b == nullptr || la == 0 || lb == 0) return ZRM_REFUSE;
  while (la > 0 && *a == 0) {
    ++a;
    --la;
  }
  while (lb > 0 && *b == 0) {
    ++b;
    --lb;
  }
  return (la == lb && std::memcmp(a, b, la) == 0) ? ZRM_OK : ZRM_CONTROLE_INCORRECT;
}

namespace {
// Add (sign +1) or subtract (sign -1) over the longer operand's length;
// returns the final carry or borrow.
[[nodiscard]] uint16_t add_sub(const uint8_t* a, uint16_t la, const uint8_t* b, uint16_t lb, uint8_t* r, uint16_t* plr,
                               bool subtract) {
  if (a == nullptr || b == nullptr || r == nullptr || plr == nullptr || la == 0 || lb == 0 || *plr == 0)
    return ZRM_REFUSE;
  const std::size_t w = std::max(la, lb);
  // The result is built apart from r, so r may overlap an operand and stays untouched when the
  // result is refused.
  std::vector<uint8_t> work;
  try {
    work.resize(w);
  } catch (...) {
    return ZRM_MANQUE_RESSOURCE;
  }
  int carry = 0;
  for (std::size_t i = 0; i < w; ++i) {
    // Both numbers are read from their last byte, and the shorter one counts as zero-extended.
    // Example: 01 00 less 01 gives FF with a borrow, then 1 - 0 - 1 = 0, so 00 FF.
    int x = i < la ? a[la - 1 - i] : 0;
    int y = i < lb ? b[lb - 1 - i] : 0;
    int v = subtract ? x - y - carry : x + y + carry;
    carry = subtract ? (v < 0) : (v > 255);
    work[w - 1 - i] = uint8_t(v & 0xFF);
  }
  const std::size_t lr = *plr;
  // A shorter result buffer is accepted as long as the bytes cut off the top are zero.
  if (w > lr)
    for (std::size_t i = 0; i < w - lr; ++i)
      if (work[i]) return ZRM_REFUSE;
  for (std::size_t i = 0; i < lr; ++i) r[lr - 1 - i] = i < w ? work[w - 1 - i] : 0;
  // After a borrow r already holds the wrapped difference: 01 less 02 leaves FF along with the
  // error code.
  return (subtract && carry) ? ZRM_CONTROLE_INCORRECT : ZRM_OK;
}
}  // namespace

uint16_t ZRM_UltraNumber_Add(const uint8_t* a, uint16_t la, const uint8_t* b, uint16_t lb, uint8_t* r, uint16_t* plr) {
  return add_sub(a, la, b, lb, r, plr, false);
}

uint16_t ZRM_UltraNumber_Sub(const uint8_t* a, uint16_t la, const uint8_t* b, uint16_t lb, uint8_t* r, uint16_t* plr) {
  return add_sub(a, la, b, lb, r, plr, true);
}

uint16_t ZRM_UltraNumber_Mul(const uint8_t* a, uint16_t la, const uint8_t* b, uint16_t lb, uint8_t* r, uint16_t* plr) {
  if (a == nullptr || b == nullptr || r == nullptr || plr == nullptr || la == 0 || lb == 0 || *plr == 0)
    return ZRM_REFUSE;
  try {
    // The product is complete before r is written, so r may overlap a or b.
    big::Digits p = big::mul(big::from_be_bytes({a, la}), big::from_be_bytes({b, lb}));
    return write_result(p, r, *plr);
  } catch (...) {
    return ZRM_MANQUE_RESSOURCE;
  }
}

uint16_t ZRM_UltraNumber_Pow(const uint8_t* a, uint16_t la, const uint8_t* b, uint16_t lb, uint8_t* r, uint16_t* plr) {
  if (a == nullptr || b == nullptr || r == nullptr || plr == nullptr || la == 0 || lb == 0 || *plr == 0)
    return ZRM_REFUSE;
  try {
    const big::Digits base = big::from_be_bytes({a, la});
    const big::Digits ex = big::from_be_bytes({b, lb});
    // Tested before the base, so zero to the power zero gives 1.
    if (big::is_zero(ex)) return write_result(big::Digits{1}, r, *plr);
    if (big::is_zero(base) || big::cmp(base, big::Digits{1}) == 0) return write_result(base, r, *plr);
    // base >= 2: the power passes the result size after at most 8 * size steps.
    const uint64_t bound = uint64_t(8) * *plr + 1;
    // Caps the loop for huge exponents. With *plr = 2 the bound is 17, and even base 2 is refused
    // at step 16, where 0x10000 needs three bytes.
    uint64_t count = bound;
    // from_be_bytes trims leading zeros, so more than two digits means an exponent of at least
    // 2^64, and the bound stands.
    if (ex.size() <= 2) count = std::min<uint64_t>(bound, ex.size() == 2 ? (uint64_t(ex[1]) << 32 | ex[0]) : ex[0]);
    big::Digits acc{1};
    for (uint64_t i = 0; i < count; ++i) {
      acc = big::mul(acc, base);
      if (byte_length(acc) > *plr) return ZRM_REFUSE;
    }
    return write_result(acc, r, *plr);
  } catch (...) {
    return ZRM_MANQUE_RESSOURCE;
  }
}

uint16_t ZRM_UltraNumber_BcdToHex(const uint8_t* bcd, uint16_t lbcd, uint8_t* bin, uint16_t* plbin) {
  if (bcd == nullptr || bin == nullptr || plbin == nullptr || lbcd == 0 || *plbin == 0) return ZRM_REFUSE;
  try {
    // Sum of nibble x 10^position, computed digit by digit from the left.
    big::Digits acc;
    const big::Digits ten{10};
    for (uint16_t i = 0; i < lbcd; ++i) {
      for (int half = 0; half < 2; ++half) {
        const uint32_t nib = half == 0 ? bcd[i] >> 4 : bcd[i] & 0xF;
        // Example: 02 56 runs through 0, 2, 25, 256 and is written as 01 00. Nibbles above 9 are
        // added as they are.
        acc = big::add(big::mul(acc, ten), big::Digits{nib});
        big::trim(acc);
      }
    }
    return write_result(acc, bin, *plbin);
  } catch (...) {
    return ZRM_MANQUE_RESSOURCE;
  }
}
