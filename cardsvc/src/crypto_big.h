#pragma once
// Arbitrary-precision unsigned arithmetic on 32-bit digits (least significant
// first), used for remainders, the extended GCD and the generic (even
// modulus) exponentiation. Values are normalised: no leading zero digit.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korva::cardsvc::big {

using Digits = std::vector<uint32_t>;

void trim(Digits& a);
Digits from_be_bytes(std::span<const uint8_t> b);
Digits from_u16(std::span<const uint16_t> limbs);
void to_u16(const Digits& a, std::span<uint16_t> out);      // low limbs; the rest zero
void to_be_bytes(const Digits& a, std::span<uint8_t> out);  // right-aligned, truncated high
int cmp(const Digits& a, const Digits& b);
bool is_zero(const Digits& a);
Digits add(const Digits& a, const Digits& b);
Digits sub(const Digits& a, const Digits& b);  // requires a >= b
Digits mul(const Digits& a, const Digits& b);
// q = a / b, r = a % b; b must not be zero.
void divmod(const Digits& a, const Digits& b, Digits* q, Digits* r);
Digits mod(const Digits& a, const Digits& b);
// base^exp mod m by square-and-multiply with full remainders (any m > 0).
Digits modexp_generic(const Digits& base, const Digits& exp, const Digits& m);
// base^exp mod m: Montgomery's method for an odd modulus, the generic one
// otherwise; 0 for a modulus of 0 or 1.
Digits modexp(const Digits& base, const Digits& exp, const Digits& m);
void wipe(Digits& a);

}  // namespace korva::cardsvc::big
