#pragma once
// Helpers shared by the modules of the rating table library.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include <korva/safe_open.h>

#include "trqsi.h"

// Pointers go to the trace as 64-bit numbers ("0x%08llX"), never through %X.
#define TRQ_PTR(p) (static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)))

namespace trqsi {

// The zone detail switch (process-wide).
extern bool g_zone_trace;

using File = korva::FilePtr;

// Largest package file read: its tables are found by 32-bit offsets
// (`ulOffsetDonnees`), and the reader keeps every position it computes from
// them within a signed 32-bit number. A larger file is refused as malformed.
inline constexpr uint64_t kTaillePackageMax = INT32_MAX;

// Opens a package file for reading: a regular file only (a FIFO, a device or
// a link answers at once instead of blocking), at most kTaillePackageMax
// bytes; `st` receives its status.
inline korva::FileStatus ouvrir_package(const char* chemin, File& f, struct stat& st) {
  return korva::open_read_stream(chemin, korva::ReadRules{kTaillePackageMax, false}, f, &st);
}

// 0 while the package's file is the one instancing checked, unchanged in
// place since; else TRQSI_CR_FICHIER, traced naming the package.
[[nodiscard]] uint16_t controler_fichier(const T_CtxtPackage* pkg);

// Reads `n` bytes of the package's file at `offset` through the descriptor
// instancing checked: TRQSI_CR_FICHIER when they cannot all be read or the
// file changed in place since the check (what was read is then not to be
// used).
[[nodiscard]] uint16_t lire_package(const T_CtxtPackage* pkg, uint64_t offset, void* destination, size_t n);

inline uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Decodes a coded length within [p, end): false when it is malformed (bare
// 0x80 allowed: length 0) or runs past `end` (the value itself is not checked).
bool decode_length(const unsigned char* p, const unsigned char* end, uint32_t& len, uint32_t& size);

// Table lookup by exact name.
T_InfoTable* find_table(T_CtxtPackage* pkg, const char* name);

}  // namespace trqsi
