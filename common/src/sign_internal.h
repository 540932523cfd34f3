#pragma once
// Signatures of binary table files, shared with the reader and the writer.
#include <cstdint>

namespace commod {
inline constexpr uint32_t kTailleSignature = 128;
// Bytes before the signed span: the CRC field, "0000" in signed files.
inline constexpr uint32_t kDebutSigne = 4;
}  // namespace commod
