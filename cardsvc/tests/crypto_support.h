#pragma once
// Helpers shared by the tests of the computational half of libcardsvc.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <gtest/gtest.h>

#include <korva/test_support.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using korva::test::Bytes;
using korva::test::hex;

inline std::string to_hex(const uint8_t* p, std::size_t n) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 0xF];
  }
  return s;
}
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

inline Bytes random_bytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

inline Bytes reversed(Bytes b) { return Bytes(b.rbegin(), b.rend()); }
