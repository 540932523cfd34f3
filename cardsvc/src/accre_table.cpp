// Reading the authorities' key table from its file.
#include "accre_table.h"

#include <korva/safe_open.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#ifndef KORVA_CARD_ACCRE_FILE
#define KORVA_CARD_ACCRE_FILE "/usr/local/korva/etc/zrmaccre.bin"
#endif

namespace cardsvc::accre {

namespace {

// A file that gives no key is reported on the standard error once, with
// its name and the reason, rather than at every verification: without it
// every authority looks unknown. The same fault is not repeated until the
// file has been read well or fails in another way.
void report(const char* path, const char* reason) {
  static std::mutex lock;
  static std::string last;
  const std::lock_guard<std::mutex> hold(lock);
  std::string now = reason ? std::string(path) + '\n' + reason : std::string();
  if (now == last) return;
  last.swap(now);
  if (reason) {
    std::fprintf(stderr, "libcardsvc: authority key file %s: %s; no authority key is known\n", path, reason);
    std::fflush(stderr);
  }
}

}  // namespace

bool Table::load() { return load(KORVA_CARD_ACCRE_FILE); }

bool Table::load(const char* path) {
  ok_ = false;
  const char* fault = nullptr;
  // Opened without waiting (a FIFO or a device in its place answers at
  // once), no link followed, a regular file of at most four rows, owned by
  // the running user or root and writable by no one else: anyone able to
  // replace the keys could make a forged certificate pass.
  std::string contents;
  switch (korva::read_file(path, korva::ReadRules{kFileSize, true}, contents)) {
    case korva::FileStatus::ok:
      break;
    case korva::FileStatus::absent:
    case korva::FileStatus::unreadable:
      fault = "cannot be opened or read";
      break;
    case korva::FileStatus::not_regular:
      fault = "is not a regular file (a link, a directory, a device or a FIFO)";
      break;
    case korva::FileStatus::unprotected:
      fault = "is owned neither by the running user nor by root, or writable by group or others";
      break;
    case korva::FileStatus::too_large:
    case korva::FileStatus::foreign:
      fault = "is not four rows of 134 bytes";
      break;
  }
  if (!fault && contents.size() != kFileSize) fault = "is not four rows of 134 bytes";
  if (!fault) {
    std::memcpy(bytes_.data(), contents.data(), kFileSize);
    for (std::size_t i = 0; i < kRows && !fault; ++i) {
      const uint8_t len = bytes_[i * kRowSize + 2];
      if (len < 4 || len > kRowSize - 3) fault = "holds a key length outside its row";
    }
  }
  report(path, fault);
  ok_ = fault == nullptr;
  return ok_;
}

}  // namespace cardsvc::accre
