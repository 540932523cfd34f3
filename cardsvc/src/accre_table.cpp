// Reading the authorities' key table from its file.
#include "accre_table.h"

#include <cstdio>

#ifndef KORVA_CARD_ACCRE_FILE
#define KORVA_CARD_ACCRE_FILE "/usr/local/korva/etc/zrmaccre.bin"
#endif

namespace cardsvc::accre {

bool Table::load() { return load(KORVA_CARD_ACCRE_FILE); }

bool Table::load(const char* path) {
  ok_ = false;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  const std::size_t got = std::fread(bytes_.data(), 1, bytes_.size(), f);
  const bool longer = std::fgetc(f) != EOF;
  std::fclose(f);
  if (got != kFileSize || longer) return false;
  for (std::size_t i = 0; i < kRows; ++i) {
    const uint8_t len = bytes_[i * kRowSize + 2];
    if (len < 4 || len > kRowSize - 3) return false;
  }
  ok_ = true;
  return true;
}

}  // namespace cardsvc::accre
