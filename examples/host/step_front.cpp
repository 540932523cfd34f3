// Sample host step: rates invoices through the rating front (librate loaded
// by bare name), which checks each invoice, routes it to its engine and
// marks the engine's output with the tops of group 3790. The packages come
// from the build (share/host); the configuration directory's "korva.ini" is
// taken for the start-up and put back afterwards.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <korva/paths.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host.h"

namespace {

namespace fs = std::filesystem;

fs::path built_packages() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "share" / "host";
}

// One group of a zone (fields of at most 126 bytes, groups of at most 255):
// the fields given by number, the others empty.
void add_group(std::vector<unsigned char>& z, uint16_t id, size_t count,
               const std::vector<std::pair<size_t, std::string>>& values) {
  std::vector<std::string> fields(count);
  for (const auto& [n, v] : values) fields.at(n - 1) = v;
  std::string content;
  for (const auto& f : fields) content += static_cast<char>(f.size()) + f;
  z.push_back(static_cast<unsigned char>(id >> 8));
  z.push_back(static_cast<unsigned char>(id));
  if (content.size() > 126) z.push_back(0x81);
  z.push_back(static_cast<unsigned char>(content.size()));
  z.insert(z.end(), content.begin(), content.end());
}

// Prints each group as "id: field|field|..."; a group 3790 as the tops of the
// group before it.
void print_zone(const unsigned char* z, uint32_t size) {
  uint32_t pos = 0;
  auto length = [&](uint32_t& p) {
    uint32_t n = z[p++];
    if (n & 0x80) {
      const uint32_t k = n & 0x7F;
      n = 0;
      for (uint32_t i = 0; i < k; ++i) n = (n << 8) | z[p++];
    }
    return n;
  };
  while (pos + 3 <= size) {
    const unsigned id = (z[pos] << 8) | z[pos + 1];
    pos += 2;
    const uint32_t end = length(pos) + pos;
    std::string line;
    for (bool first = true; pos < end; first = false) {
      const uint32_t n = length(pos);
      if (!first) line += '|';
      for (uint32_t i = 0; i < n; ++i) {
        const unsigned char c = z[pos + i];
        line += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
      }
      pos += n;
    }
    if (id == 3790)
      std::printf("      tops %s\n", line.c_str());
    else
      std::printf("    group %u: %s\n", id, line.c_str());
    pos = end;
  }
}

struct Invoice {
  const char* name;
  std::vector<unsigned char> zone;
};

std::vector<Invoice> invoices() {
  std::vector<Invoice> all;
  {  // universal coverage: engine U, formula F01 (the patient's share)
    std::vector<unsigned char> z;
    add_group(z, 1410, 1, {{1, "0"}});
    add_group(z, 3700, 2, {{1, "1"}});
    add_group(z, 1610, 16, {{1, "1"}, {2, "20240115"}, {6, "10000"}, {12, "10000"}, {14, "7000"}});
    add_group(z, 3710, 3, {{1, "1"}, {2, "F01"}, {3, "0"}});
    all.push_back({"universal coverage (engine U)", z});
  }
  {  // group 107 with the routing code 'R': engine R
    std::vector<unsigned char> z;
    add_group(z, 2, 14, {{4, "1"}, {14, "1"}});
    add_group(z, 101, 12, {{10, "1"}, {11, "123"}, {12, "1"}});
    add_group(z, 107, 6, {{1, "4567"}, {6, "R"}});
    add_group(z, 1120, 6, {{5, "1"}, {6, "1"}});
    add_group(z, 3700, 2, {{1, "0"}, {2, "N"}});
    add_group(z, 1610, 16, {{1, "1"}, {2, "20240115"}, {4, "C"}, {6, "5000"}, {12, "4000"}, {14, "3000"}});
    all.push_back({"complementary insurer of group 107 (engine R)", z});
  }
  {  // group 109 alone with the routing code '4': engine 4
    std::vector<unsigned char> z;
    add_group(z, 109, 12, {{4, "25"}, {10, "4"}});
    add_group(z, 111, 1, {{1, "0! !2( !" + std::string(107, ' ')}});
    add_group(z, 1120, 6, {{1, "12345678"}, {5, "1"}, {6, "1"}});
    add_group(z, 1321, 13, {{5, "1 T0"}});
    add_group(z, 1410, 1, {{1, "0"}});
    add_group(z, 1511, 2, {});
    add_group(z, 3700, 2, {{1, "0"}});
    add_group(z, 1610, 16, {{1, "1"}, {4, "C"}, {6, "5000"}, {12, "4000"}, {14, "3000"}});
    all.push_back({"patient card's reserved zone (engine 4)", z});
  }
  {  // neither group 107 nor 109: the front answers with its diagnostic
    std::vector<unsigned char> z;
    add_group(z, 3700, 2, {{1, "0"}});
    add_group(z, 1610, 16, {{1, "1"}, {6, "5000"}, {12, "4000"}, {14, "3000"}});
    all.push_back({"no complementary insurer (front diagnostic)", z});
  }
  return all;
}

bool rate_through_the_front(host::Context& ctx) {
  const fs::path tables = ctx.run_dir / "front";
  std::error_code ec;
  fs::create_directories(tables, ec);
  for (const auto& e : fs::directory_iterator(built_packages(), ec))
    if (e.path().extension() == ".trq")
      fs::copy_file(e.path(), tables / e.path().filename(), fs::copy_options::overwrite_existing, ec);
  if (!fs::exists(tables / "tablesi.trq")) {
    std::printf("  no generated tablesi.trq in %s\n", built_packages().c_str());
    return false;
  }

  host::Library lib("librate.so");
  if (!lib) return false;
  auto init = lib.get<uint16_t (*)()>("TRQ_InitLIB");
  auto term = lib.get<uint16_t (*)()>("TRQ_TermLIB");
  auto rate = lib.get<uint16_t (*)(char, void*, uint32_t, void**, uint32_t*)>("TRQ_Tarification");
  auto version = lib.get<uint16_t (*)(void**, uint32_t*)>("TRQ_LireVersion");
  auto release = lib.get<void (*)(void*)>("TRQ_LibererZoneMem");
  if (!init || !term || !rate || !version || !release) return false;

  // The start-up reads the configuration directory's "korva.ini".
  fs::create_directories(KORVA_ETC_DIR, ec);
  const std::string lock_path = std::string(KORVA_ETC_DIR) + "/.korva.ini.lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  const fs::path ini = fs::path(KORVA_ETC_DIR) / "korva.ini";
  std::optional<std::string> previous;
  if (std::ifstream f(ini, std::ios::binary); f) previous = std::string(std::istreambuf_iterator<char>(f), {});
  std::ofstream(ini, std::ios::trunc) << "[commun]\nrepertoiretravail=" << tables.string()
                                      << "\n[trq]\nrepertoiretable=" << tables.string() << "\n";
  const uint16_t started = init();
  if (previous)
    std::ofstream(ini, std::ios::trunc) << *previous;
  else
    fs::remove(ini, ec);
  if (lock >= 0) ::close(lock);
  std::printf("  TRQ_InitLIB: 0x%04X\n", started);
  if (started != 0) return false;

  bool ok = true;
  void* out = nullptr;
  uint32_t size = 0;
  uint16_t cr = version(&out, &size);
  std::printf("  TRQ_LireVersion: 0x%04X\n", cr);
  if (cr == 0) print_zone(static_cast<unsigned char*>(out), size);
  release(out);
  ok = ok && cr == 0;
  for (auto& invoice : invoices()) {
    out = nullptr;
    size = 0;
    cr = rate('P', invoice.zone.data(), static_cast<uint32_t>(invoice.zone.size()), &out, &size);
    std::printf("  TRQ_Tarification, %s: 0x%04X, %u bytes\n", invoice.name, cr, size);
    if (cr == 0) print_zone(static_cast<unsigned char*>(out), size);
    release(out);
    ok = ok && cr == 0;
  }
  std::printf("  TRQ_TermLIB: 0x%04X\n", term());
  return ok && fs::exists(tables / "25.adm");
}

host::Step step{45, "rating front: invoices rated and marked", rate_through_the_front};

}  // namespace
