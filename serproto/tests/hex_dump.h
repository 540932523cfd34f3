#pragma once
// Bytes written as the exchange trace dumps them, for the tests that look for
// them in a trace.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace serproto_test {

// `n` bytes from `debut` as a dump shows them: "41 0D".
inline std::string Hex(const std::vector<uint8_t>& o, std::size_t debut, std::size_t n) {
  std::string t;
  char b[4];
  for (std::size_t i = debut; i < debut + n; ++i) {
    std::snprintf(b, sizeof b, i == debut ? "%02X" : " %02X", o[i]);
    t += b;
  }
  return t;
}

// The trace with the rows of each dump joined: a dump is cut into rows of 16
// bytes ("<title> [16]  41 0D ...<blanks>\t<text>"), so that a run of bytes
// across two rows shows in neither. Each dump becomes one line, its bytes
// one run ("<title> [00]  41 0D 7E ...") and its text column one text after
// a tab; every other line is left as it is. Search this for what must not
// be there.
inline std::string DumpsJoints(std::string_view trace) {
  std::string sortie, octets, texte;
  auto fermer = [&] {
    if (!octets.empty()) sortie += octets + "\t" + texte + "\n";
    octets.clear();
    texte.clear();
  };
  for (std::size_t debut = 0; debut <= trace.size();) {
    const std::size_t fin = std::min(trace.find('\n', debut), trace.size());
    const std::string_view ligne = trace.substr(debut, fin - debut);
    debut = fin + 1;
    // A row: "<title> [<offset>]  <bytes><blanks>\t<text>".
    const std::size_t crochet = ligne.find(" [");
    const std::size_t ferme = crochet == std::string_view::npos ? crochet : ligne.find("] ", crochet);
    const std::size_t tab = ligne.rfind('\t');
    const std::string_view position =
        ferme == std::string_view::npos ? std::string_view{} : ligne.substr(crochet + 2, ferme - crochet - 2);
    if (position.empty() || position.find_first_not_of("0123456789") != std::string_view::npos ||
        tab == std::string_view::npos || tab < ferme) {
      fermer();
      sortie += std::string(ligne) + "\n";
      continue;
    }
    std::string_view hex = ligne.substr(ferme + 1, tab - ferme - 1);
    while (!hex.empty() && hex.front() == ' ') hex.remove_prefix(1);
    while (!hex.empty() && hex.back() == ' ') hex.remove_suffix(1);
    if (position == "00" || octets.empty()) {
      fermer();
      octets = std::string(ligne.substr(0, ferme + 1)) + " ";
    }
    octets += " " + std::string(hex);
    texte += ligne.substr(tab + 1);
  }
  fermer();
  return sortie;
}

}  // namespace serproto_test
