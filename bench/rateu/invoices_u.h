#pragma once
// The rating benchmarks' invoices: zone groups of one-byte coded fields, and
// engine U's batch of direct-payment invoices of 1 to 4 acts over several
// formulas (the same invoices for every benchmark that rates with engine U).
#include <cstdint>
#include <string>
#include <vector>

namespace bench_rating {

using Zone = std::vector<unsigned char>;

inline void add_group(Zone& z, uint16_t id, const std::vector<std::string>& fields) {
  std::string content;
  for (const auto& f : fields) content += static_cast<char>(f.size()) + f;
  z.push_back(static_cast<unsigned char>(id >> 8));
  z.push_back(static_cast<unsigned char>(id));
  z.push_back(static_cast<unsigned char>(content.size()));
  z.insert(z.end(), content.begin(), content.end());
}

inline std::vector<Zone> invoices_u(size_t n) {
  const char* formulas[] = {"F01", "F06", "F03", "F07"};
  std::vector<Zone> out;
  for (size_t i = 0; i < n; ++i) {
    Zone z;
    add_group(z, 1410, {"0"});
    for (size_t a = 0; a <= i % 4; ++a) {
      std::vector<std::string> act(15);
      act[0] = std::to_string(a + 1), act[5] = std::to_string(10000 + i), act[11] = "10000", act[13] = "7000";
      add_group(z, 1610, act);
      if (a == 3) add_group(z, 2020, {"", "9000"});
      if (a == 2)
        add_group(z, 3710, {"", formulas[a], "1", "1", "4000"});
      else
        add_group(z, 3710, {"", formulas[a], "0"});
    }
    out.push_back(std::move(z));
  }
  return out;
}

}  // namespace bench_rating
