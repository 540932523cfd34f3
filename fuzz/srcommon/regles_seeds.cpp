// Writes the seed corpus of the rule services and of the complete control:
// a sound input of each, as the fuzz target reads it (0 and the service's
// name, or 1 and an empty name, then the zone). Usage:
// tarifref_regles_seeds <directory>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Turns a table of hand-written zones into one binary file per entry. main builds the table, coder
// serialises an entry's groups, and longueur puts a length in front of each field and each group's
// content. The family byte, the name and a NUL precede the zone. Files are numbered by position in
// the table, so an entry inserted in the middle shifts the names of those after it.
struct Groupe {
  std::uint16_t identifiant;
  std::vector<std::string> champs;
};

struct Graine {
  unsigned famille;  // 0 rule service, 1 complete control
  const char* nom;
  // Groups are written in the order listed, and an identifier may come back, as 3420 and 3422 do
  // for C_Base.
  std::vector<Groupe> zone;
};

// One byte below 128, otherwise 0x81 and then the length: 200 gives 81 C8. Only one length byte
// follows the 0x81, so n must stay below 256.
void longueur(std::string& z, std::size_t n) {
  if (n >= 128) z += static_cast<char>(0x81);
  z += static_cast<char>(n);
}

// The content is built apart because its length goes before it. Group 3400 with "1" and "971"
// gives 0D 48 (identifier, high byte first), 06, then 01 31 03 39 37 31. An empty field still
// takes its zero length byte, which keeps the later fields in place.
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

const char* const J = "20060601";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // The 14 entries left empty are still written, so group 3302 carries 17 fields in 22 bytes.
  std::vector<std::string> dents(17);
  dents[0] = "1";
  dents[1] = "21";
  dents[2] = "22";
  const std::vector<Graine> graines = {
      {0, "C_Pu", {{3400, {"1", "971"}}, {3410, {"1", J, "HAAA001", "1", "0"}}, {3530, {"1", "R850"}}}},
      {0,
       "C_Base",
       {{3400, {"0", "751"}},
        {3420, {"1", J, "1", "", "HAAA001", "1", "0", "A", "B", "", "", "", "", "C", "1234567", "8"}},
        {3422, {"1", "10000"}},
        {3420, {"2", J, "0", "", "HBBB002", "1", "0", "", "", "", "", "", "", "", "1234567", "8"}},
        {3422, {"2", "9000"}}}},
      {0,
       "C_Association",
       {{3310, {"1", J, "HAAA001", "1", "1234567", "8"}}, {3310, {"2", J, "HBBB002", "1", "1234567", "8"}}}},
      {0,
       "C_Compatibilite",
       {{3310, {"1", J, "HPPP015", "1", "1234567", "8"}}, {3310, {"2", J, "HQQQ016", "1", "1234567", "8"}}}},
      {0, "C_Dent", {{3300, {"1", J, "HDDD004", "1", "0"}}, {3302, dents}}},
      {0, "C_ExoActe", {{3435, {"1", "972", "1", J, "HEEE005", ""}}, {3436, {"1", "0", "12000", "0"}}}},
      {0, "C_ExoPrevention", {{3430, {"1", J, "HIII009", "N"}}}},
      {0,
       "C_ExoFacture",
       {{3440, {"1", "751"}},
        {3450, {"1", J, "HEEE005"}},
        {3451, {"1", "6000", "6000", "0"}},
        {3452, {"1", "080", "0"}},
        {3441, {"1", "N"}},
        {3460, {"2", J, "C"}},
        {3463, {"2", "070", "0"}},
        {3462, {"3", J, "DEP", "070"}}}},
      {1,
       "",
       {{1000, {"1234567", "8", "", "", "1", "01", "", "", "1", "", "", "", "19700101"}},
        {1511, {"AS"}},
        {1610, {"1", J, "1", "ADC", "", "", "", "", "", "", "10000", "12000", "070"}},
        {1820, {"1", "0"}},
        {2020, {"1", "12000"}},
        {2100, {"1", "HAAA001", "", "1", "0", "A", "", "", "", "", "", "", "Y"}},
        {3530, {"1", "R850"}},
        {1620, {"2", J, "DEP", "", "", "", "", "070", "", "", ""}},
        {1900, {"751"}}}},
  };
  int n = 0;
  for (const Graine& g : graines) {
    // Built by count, since family 0 is itself a NUL byte that a C string would lose.
    std::string octets(1, static_cast<char>(g.famille));
    octets += g.nom;
    octets += '\0';
    octets += coder(g.zone);
    const std::string chemin = std::string(argv[1]) + "/graine-" + std::to_string(++n);
    std::FILE* f = std::fopen(chemin.c_str(), "wb");
    // fclose is tested too, as buffered bytes may fail to reach the disk only then. The first
    // failure ends the run and leaves the earlier files in place.
    if (f == nullptr || std::fwrite(octets.data(), 1, octets.size(), f) != octets.size() || std::fclose(f) != 0)
      return 1;
  }
  return 0;
}
