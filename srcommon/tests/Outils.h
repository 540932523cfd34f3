#pragma once
// Helpers of the referential's tests: the shared test support (temporary
// directories, whole files) and a trace file that a test switches on and
// reads back.
#include <korva/test_support.h>

#include <string>
#include <vector>

#include "basics/Trace.h"

namespace tarifref::test {

using korva::test::read_text;
using korva::test::TempDir;
using korva::test::write_text;

// Switches the given modules to a level on a trace file of its own and
// switches them off (closing the file) at the end of the scope.
class TraceCapturee {
 public:
  TraceCapturee(std::vector<unsigned short> modules, unsigned char niveau)
      : modules_(std::move(modules)), chemin_(repertoire_ / "trace.txt") {
    for (unsigned short m : modules_) Trace::activer(chemin_.c_str(), "w", m, niveau);
  }
  ~TraceCapturee() { arreter(); }
  void arreter() {
    for (unsigned short m : modules_) Trace::activer(chemin_.c_str(), "w", m, 0);
    modules_.clear();
  }
  std::string texte() const { return read_text(chemin_); }
  const std::string& chemin() const { return chemin_; }

 private:
  TempDir repertoire_{"tarifref"};
  std::vector<unsigned short> modules_;
  std::string chemin_;
};

inline std::string fixture(const std::string& nom) { return std::string(TARIFREF_FIXTURES) + "/" + nom; }

}  // namespace tarifref::test
