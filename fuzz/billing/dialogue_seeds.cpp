// Seeds of the billing-dialogue fuzz targets: each family of billing services
// run on the simulated reader of the sample host's road (and on an older
// reader), its own answers recorded in the stream format, written as
// <corpus root>/<family>/<reader>.
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include <korva/test_support.h>

#include "billing_dialogue.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <corpus root> <road data folder>\n", argv[0]);
    return 2;
  }
  const fs::path root(argv[1]), data(argv[2]);
  if (!billfuzz::start(data)) return 1;
  // The road's reader, then an older one that does not know the newer
  // requests (the services fall back to the older ones) with small blocks
  // and short certificates.
  const std::pair<const char*, const char*> readers[] = {
      {"road", ""}, {"older", "unknown 25 30 36:12 36:10 40:9 46\nblock 1\ncertificate131 short\n"}};
  for (const auto& [family, name] : billfuzz::kFamilies) {
    for (const auto& [reader, extra] : readers) {
      billfuzz::fresh_reader(data, extra);
      billfuzz::failures() = 0;
      billfuzz::run(family, true);
      if (billfuzz::failures() != 0 && *extra == '\0') {
        std::fprintf(stderr, "%s: %d services failed on the road's own answers\n", name, billfuzz::failures());
        return 1;
      }
      std::vector<uint8_t> answers(SIM_TremoBillingAnswersGiven(billfuzz::kReader, nullptr, 0));
      SIM_TremoBillingAnswersGiven(billfuzz::kReader, answers.data(), static_cast<uint32_t>(answers.size()));
      if (answers.empty()) {
        std::fprintf(stderr, "%s: no answer recorded\n", name);
        return 1;
      }
      fs::create_directories(root / name);
      korva::test::write_file(root / name / reader, answers);
    }
  }
  return 0;
}
