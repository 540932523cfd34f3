// Reading the authorities' key table from its file.
#include "accre_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0) {
    fault = "cannot be opened";
  } else if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    fault = "is not a regular file";
  } else if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    // Anyone able to replace the keys could make a forged certificate pass.
    fault = "is owned neither by the running user nor by root";
  } else if (info.st_mode & (S_IWGRP | S_IWOTH)) {
    fault = "is writable by group or others";
  } else {
    std::size_t got = 0;
    uint8_t extra = 0;
    ssize_t r = 0;
    while (got < bytes_.size() && (r = ::read(fd, bytes_.data() + got, bytes_.size() - got)) > 0)
      got += static_cast<std::size_t>(r);
    if (r < 0) {
      fault = "cannot be read";
    } else if (got != kFileSize || ::read(fd, &extra, 1) != 0) {
      fault = "is not four rows of 134 bytes";
    } else {
      for (std::size_t i = 0; i < kRows && !fault; ++i) {
        const uint8_t len = bytes_[i * kRowSize + 2];
        if (len < 4 || len > kRowSize - 3) fault = "holds a key length outside its row";
      }
    }
  }
  if (fd >= 0) ::close(fd);
  report(path, fault);
  ok_ = fault == nullptr;
  return ok_;
}

}  // namespace cardsvc::accre
