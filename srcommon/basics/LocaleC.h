#pragma once
// Formats numbers with the "C" conventions for the duration of a scope, so that
// a host calling setlocale() never changes a byte written to a trace or a file.
#include <clocale>
#include <locale.h>

namespace tarifref {

class LocaleC {
 public:
  LocaleC() noexcept {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    precedente_ = c ? uselocale(c) : locale_t{};
  }
  ~LocaleC() {
    if (precedente_) uselocale(precedente_);
  }
  LocaleC(const LocaleC&) = delete;
  LocaleC& operator=(const LocaleC&) = delete;

 private:
  locale_t precedente_{};
};

}  // namespace tarifref
