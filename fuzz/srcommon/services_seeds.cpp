// Writes the seed corpus of the service input zones: for each service of
// the services' test referential, a sound input as the fuzz target reads
// it (family byte, name, NUL, zone). Usage: tarifref_services_seeds <directory>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Writes one small file per service call, ready to be fed to the fuzz target. main holds the calls
// in a table and puts the family byte, the name and a NUL before the zone; coder lays out the
// groups, with longueur giving the size of each field and group. The target finds the end of the
// name by that NUL, and takes all the bytes after it as the zone.
struct Groupe {
  std::uint16_t identifiant;
  std::vector<std::string> champs;
};

struct Graine {
  // The target keeps the two low bits as the family, so 0x80 is still a consult.
  unsigned famille;  // 0 consult, 1 modify, 2 cancel, 3 control; 0x80: not exhaustive
  const char* nom;
  std::vector<Groupe> zone;
};

// From 128 to 255 the length takes two bytes, 0x81 first: 130 gives 81 82. Larger values do not
// fit this form.
void longueur(std::string& z, std::size_t n) {
  if (n >= 128) z += static_cast<char>(0x81);
  z += static_cast<char>(n);
}

// Group 3101 with "AAFA001", "1" and "0" has 8 + 2 + 2 = 12 bytes of content, so it starts with 0C
// 1D 0C.
std::string coder(const std::vector<Groupe>& groupes) {
  std::string z;
  for (const auto& g : groupes) {
    std::string contenu;
    for (const auto& c : g.champs) {
      longueur(contenu, c.size());
      contenu += c;
    }
    z += static_cast<char>(g.identifiant >> 8);
    z += static_cast<char>(g.identifiant & 0xFF);
    longueur(z, contenu.size());
    z += contenu;
  }
  return z;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // The second entry differs from the first by its high bit, an empty last field and a repeated
  // group 3101.
  const std::vector<Graine> graines = {
      {0, "CCAM_37", {{3101, {"AAFA001", "1", "0"}}}},
      {0x80, "CCAM_37", {{3101, {"AAFA001", "1", ""}}, {3101, {"AAFA002", "1", "0"}}}},
      {1, "CCAM_37", {{3102, {"AAFA001", "1", "0", "15000"}}}},
      {1, "CCAM_39", {{3102, {"AAFA001", "1", "0", "250"}}}},
      {1, "CCAM_42", {{3103, {"AAFA001", "1", "ADA"}}}},
      {1, "CCAM_47a", {{3105, {"971", "AAFA001", "1", "0", "1200"}}}},
      {1, "TB02_1", {{3107, {"1", "800"}}}},
      {1, "TB07_1", {{3109, {"972", "8000"}}}},
      {1, "TB11_1", {{3109, {"F", "2500"}}}},
      {1, "TB11_2", {{3107, {"P", "1400"}}}},
      {1, "TB12_1", {{3121, {"500"}}}},
      {1, "TB12_2", {{3122, {"600"}}}},
      {1, "TB13_1", {{3123, {"NEW", "Nouveau code"}}}},
      {2, "CCAM_37", {{3101, {"AAFA001", "1", "0"}}}},
      {2, "CCAM_42", {{3104, {"AAFA001", "1"}}}},
      {2, "CCAM_47a", {{3106, {"973", "AAFA001", "1", "0"}}}},
      {2, "TB07_1", {{3108, {"975"}}}},
      {2, "TB11", {{3108, {"F"}}}},
      {3, "C_Age_1", {{3124, {"19800229", "F"}}}},
      {3, "C_Age_2", {{3125, {"19800229", "AAFA001", "1", ""}}}},
      {3, "C_Assurance", {{3126, {"10", "AAFA001"}}}},
      {3, "C_Ccam", {{3127, {"01", "ACO"}}}},
      {3, "C_Executant", {{3128, {"01", "AAFA001", "1"}}}},
      {3, "C_Radio", {{3128, {"R1", "AAFA001", "4"}}}},
  };
  int n = 0;
  for (const Graine& g : graines) {
    std::string octets(1, static_cast<char>(g.famille));
    // Appending a C string stops before its terminator, hence the NUL added by hand.
    octets += g.nom;
    octets += '\0';
    octets += coder(g.zone);
    const std::string chemin = std::string(argv[1]) + "/graine-" + std::to_string(++n);
    std::FILE* f = std::fopen(chemin.c_str(), "wb");
    // The file opens only if the directory already exists, as nothing here creates it. A short
    // write or a failed close also ends the run with 1.
    if (f == nullptr || std::fwrite(octets.data(), 1, octets.size(), f) != octets.size() || std::fclose(f) != 0)
      return 1;
  }
  return 0;
}
