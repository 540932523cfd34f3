// front_graines <invoices> <directory>: writes each invoice of the front's
// test fixtures (zones written as text) as one seed file of the corpus.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "zonetexte.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: front_graines <invoices> <directory>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string texte((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    std::fprintf(stderr, "front_graines: cannot read %s\n", argv[1]);
    return 1;
  }
  try {
    std::filesystem::create_directories(argv[2]);
    for (const auto& [nom, zone] : zonetexte::zones(texte)) {
      std::ofstream out(std::filesystem::path(argv[2]) / nom, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(zone.data()), static_cast<std::streamsize>(zone.size()));
      if (!out) {
        std::fprintf(stderr, "front_graines: cannot write %s\n", nom.c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "front_graines: %s\n", e.what());
    return 1;
  }
  return 0;
}
