#pragma once
// The rows of the fuzzed frames: one primitive after another in a fixed
// cycle, starting at the table identifier modulo the cycle's length, so that
// the seeds written by the library's writer read back field by field.
#include <cstddef>

namespace tarifref::fuzz {

enum class Primitive { Code13, U32, Texte, Date, Decimal, U16, U8, S16, S32 };

inline constexpr Primitive CYCLE[] = {Primitive::Code13, Primitive::U32,     Primitive::Texte,
                                      Primitive::Date,   Primitive::Decimal, Primitive::U16,
                                      Primitive::U8,     Primitive::S16,     Primitive::S32};
inline constexpr std::size_t LONGUEUR_CYCLE = sizeof CYCLE / sizeof CYCLE[0];

}  // namespace tarifref::fuzz
