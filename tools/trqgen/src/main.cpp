// trqgen <source> <package.trq>: writes a rating package from its source.
// trqgen --card-zone <symbols>: prints the 115-character text of a patient
// card's complementary zone carrying the symbols.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "trqgen.h"

// Both forms take two arguments, so --card-zone is tested first and that word can't serve as a
// source name. Status 2 stands for a wrong argument count, 1 for a fault in reading, building or
// writing.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--card-zone") {
    try {
      std::printf("%s\n", trqgen::card_zone_text(argv[2]).c_str());
      return 0;
    } catch (const trqgen::Error& e) {
      std::fprintf(stderr, "trqgen: %s\n", e.what());
      return 1;
    }
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: trqgen <source> <package.trq> | trqgen --card-zone <symbols>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "trqgen: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    std::vector<unsigned char> bytes = trqgen::build(source);
    // The package goes to a side file that takes the target's name only after close() has flushed
    // it without error, so a failed write leaves an existing package as it was. build has already
    // returned here, so a source fault creates no file.
    std::string tmp = std::string(argv[2]) + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out || std::rename(tmp.c_str(), argv[2]) != 0) {
      std::remove(tmp.c_str());
      std::fprintf(stderr, "trqgen: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const trqgen::Error& e) {
    std::fprintf(stderr, "trqgen: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
