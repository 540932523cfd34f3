// Seeds of the translation fuzz target, written under the directory given:
// the B2 records of a physician's invoice (first byte 0) and a text of two
// return receipts (first byte 1), laid out as the invoice services' rule
// tables describe them.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <korva/test_support.h>

namespace {

// Starts from 128 blanks, sets the type at offset 0 and the complement at offset 35, then lays the
// fields over them at zero-based offsets. A field has to end by offset 127: replace would
// otherwise lengthen the string and shift the records joined after it, which have no separator.
std::string enregistrement(char type, char complement, const std::vector<std::pair<size_t, std::string>>& champs) {
  std::string r(128, ' ');
  r[0] = type;
  r[35] = complement;
  for (const auto& [o, t] : champs) r.replace(o, t.size(), t);
  return r;
}

std::string entite(int id, size_t lg, const std::vector<std::pair<size_t, std::string>>& champs, bool arobase) {
  std::string e(lg, ' ');
  char tete[6];
  // A three-digit id gives five characters and the terminator, which fill the six bytes: 200
  // becomes "20001".
  std::snprintf(tete, sizeof tete, "%03d01", id);
  e.replace(0, 5, tete);
  for (const auto& [o, t] : champs) e.replace(o, t.size(), t);
  // The mark goes in last, on the final character, so entity 299 of length 10 is "29901", four
  // blanks and '@'.
  if (arobase) e[lg - 1] = '@';
  return e;
}

// The size is passed explicitly because the first byte may be zero, which would end a C string at
// once.
void ecrire(const std::filesystem::path& f, char premier, const std::string& corps) {
  const std::string s = std::string(1, premier) + corps;
  korva::test::write_file(f, s.data(), s.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  // Eight records of 128 characters make 1024, so the file holds 1025 bytes with its first byte.
  const std::string b2 = enregistrement('2', 'A',
                                        {{1, "000004217"},
                                         {10, "240115"},
                                         {16, "AB1234567"},
                                         {25, "01"},
                                         {27, "1"},
                                         {36, "10"},
                                         {73, "DUPONT JEAN"}}) +
                         enregistrement('2', 'B', {{1, "1850578006084"}, {14, "MARTIN PAUL"}, {36, "850517"}}) +
                         enregistrement('4', 'A', {{1, "240115C    000100002500"}}) +
                         enregistrement('4', 'B', {{40, "K   001000240115"}, {56, "DEP 000350240115"}}) +
                         enregistrement('4', 'A', {{1, "240116V    000100003000"}, {24, "100234567"}, {36, "240110"}}) +
                         enregistrement('4', 'B', {{40, "K   000500240116"}}) + enregistrement('4', 'M', {{1, "MN"}}) +
                         enregistrement('5', 'A', {{1, "00000735002"}});
  ecrire(dir / "facture_medecin", '\0', b2);
  std::string accuses;
  // One receipt takes 50 + 120 + 10 = 180 characters, and the two differ only in their invoice
  // number.
  for (const char* facture : {" 000000004217", " 000000004218"})
    accuses += entite(200, 50, {{5, facture}, {20, "01931000000000"}, {34, "000"}}, true) +
               entite(300, 120, {{5, "160124"}, {11, "A"}, {12, "FACTURE ACCEPTEE"}}, true) + entite(299, 10, {}, true);
  // The lengths add up to 80 + 40 + 360 + 10 + 20 = 510; only the outermost entities, 000 and 999,
  // go without the '@'.
  const std::string texte = entite(0, 80, {{61, "930"}}, false) +
                            entite(100, 40, {{5, "150124"}, {11, "LOT0000042"}}, true) + accuses +
                            entite(199, 10, {}, true) + entite(999, 20, {}, false);
  ecrire(dir / "deux_accuses", '\1', texte);
  return 0;
}
