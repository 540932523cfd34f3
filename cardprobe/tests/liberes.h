#pragma once
// The search of released memory for a text: while a call runs on this
// thread, every block given back (a string's buffer, a list node, a vector's
// old storage, a stream's buffer) is searched, every byte of it, for the
// text before it goes. A program that uses it replaces the release of the
// whole process: it holds these tests alone.
#include <cstddef>
#include <functional>
#include <string_view>

namespace cptest {

// How many blocks released while `call` ran held `text` (at most 64 bytes).
std::size_t LiberesAvec(std::string_view text, const std::function<void()>& call);

// While it lives, what this thread releases is not searched (the work of a
// stand-in of the platform, which keeps the card's data as it pleases).
class HorsRecherche {
 public:
  HorsRecherche();
  ~HorsRecherche();
  HorsRecherche(const HorsRecherche&) = delete;
  HorsRecherche& operator=(const HorsRecherche&) = delete;

 private:
  bool avant_;
};

}  // namespace cptest
