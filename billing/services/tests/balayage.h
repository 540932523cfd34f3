#pragma once
// The search of released memory for clear bytes: while a call runs, every
// block given back to the allocator (by the C++ allocator, the common
// module's release, the platform libraries, a growing vector, a realloc) is
// searched, every byte of it, for each of a few texts. A program that uses it
// replaces the release of the whole process: it holds these tests alone.
#include <functional>
#include <string>
#include <vector>

namespace nkltest {

struct Motif {
  std::string nom;     // what the bytes are, for the message
  std::string octets;  // at most 64 bytes
};

// The names of the texts found in a block released while `appel` ran, once
// per block that held them; a text longer than 8 bytes is also searched by
// its first 8 bytes (a block freed as a vector or a text grew holds only the
// start of the value), reported apart. At most 8 texts.
std::vector<std::string> liberes_en_clair(const std::vector<Motif>& motifs, const std::function<void()>& appel);

// While one lives, what is released is not searched: for the memory of the
// platform's stand-ins (the reader manager and its simulated reader), which
// the library does not hold.
class HorsBibliotheque {
 public:
  HorsBibliotheque();
  ~HorsBibliotheque();
  HorsBibliotheque(const HorsBibliotheque&) = delete;
  HorsBibliotheque& operator=(const HorsBibliotheque&) = delete;

 private:
  bool avant_;
};

// Makes the started library's exchanges with the reader manager go through a
// HorsBibliotheque: the buffers of the manager's stand-in and of its
// simulated reader are not searched, the answers the library keeps are.
void exclure_le_gestionnaire_de_lecteurs();

}  // namespace nkltest
