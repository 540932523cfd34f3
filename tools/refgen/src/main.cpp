// refgen SOURCE OUTPUT [--actes N] [MUTATION...]
// Writes the referential file described by SOURCE (see refgen.h and the
// README) to OUTPUT.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "refgen.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOURCE OUTPUT [--actes N] [MUTATION...]\n", argv[0]);
    return 2;
  }
  std::string source;
  try {
    // Errors thrown here already name the file concerned. Those from generer may carry just a line
    // number, so the source name is added to them below.
    source = refgen::lireSource(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "refgen: %s\n", e.what());
    return 1;
  }
  std::vector<std::string> mutations;
  unsigned actes = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    // A last --actes without a number falls through to the mutations, where generer refuses it as
    // unknown.
    if (a == "--actes" && i + 1 < argc)
      actes = static_cast<unsigned>(std::stoul(argv[++i]));
    else
      mutations.push_back(a);
  }
  try {
    // The whole file is built in memory before OUTPUT is opened, so an error in the source leaves
    // an existing OUTPUT untouched.
    const refgen::Fichier f = refgen::generer(source, mutations, actes);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f.octets.data()), static_cast<std::streamsize>(f.octets.size()));
    // Flushing here also reveals a failed open or write, before success is returned.
    if (!out.flush()) {
      std::fprintf(stderr, "refgen: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "refgen: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
