// trq4gen ruf|zone|hex <source> <output>: writes a reserved zone (its 115
// characters) or an invoice zone from its readable source, the zone as bytes
// or as hexadecimal text (16 bytes a line).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "trq4gen.h"

// Loads the source whole, has trq4gen build the zone and writes the result through a temporary
// file. A wrong command line returns 2. An unreadable source, a rejected statement or a failed
// write returns 1.
int main(int argc, char** argv) {
  const std::string genre = argc == 4 ? argv[1] : "";
  if (genre != "ruf" && genre != "zone" && genre != "hex") {
    std::fprintf(stderr, "usage: trq4gen ruf|zone|hex <source> <output>\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "trq4gen: cannot read %s\n", argv[2]);
    return 1;
  }
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    std::string octets;
    if (genre == "ruf") {
      octets = trq4gen::ruf(source);
    } else if (genre == "zone") {
      const auto z = trq4gen::zone(source);
      octets.assign(z.begin(), z.end());
    } else {
      const auto z = trq4gen::zone(source);
      char h[4];
      for (size_t i = 0; i < z.size(); ++i) {
        std::snprintf(h, sizeof h, "%02X", z[i]);
        octets += h;
        // Breaks after 16 bytes and after the last one: 17 bytes give a full line and a line of
        // one byte.
        octets += (i % 16 == 15 || i + 1 == z.size()) ? '\n' : ' ';
      }
    }
    const std::string tmp = std::string(argv[3]) + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(octets.data(), static_cast<std::streamsize>(octets.size()));
    // Closing flushes, so the stream state tested next covers late write errors; the output name
    // is touched only by the rename of a complete file.
    out.close();
    if (!out || std::rename(tmp.c_str(), argv[3]) != 0) {
      std::remove(tmp.c_str());
      std::fprintf(stderr, "trq4gen: cannot write %s\n", argv[3]);
      return 1;
    }
  } catch (const trq4gen::Error& e) {
    std::fprintf(stderr, "trq4gen: %s: %s\n", argv[2], e.what());
    return 1;
  }
  return 0;
}
