#pragma once
// refgen: referential files ("tablebin.vkd", "modifref.vkd") from small
// readable sources. Written apart from the library's writer, from the file
// format alone, so that the library's reader and writer are checked against
// an independent encoder. Mutations change the model before it is encoded
// (the CRC is then computed over the mutated bytes), except "crc", which
// alters the stored CRC afterwards.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace refgen {

struct Fichier {
  std::vector<std::uint8_t> octets;
  std::vector<std::size_t> cadres;  // offset of each table frame, in file order
  std::vector<std::size_t> actes;   // offset of each act record, in index order
};

// A source that cannot be read ("line N: ...").
struct ErreurSource : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Mutations, applied in order:
//   sans=NNN          the table is left out
//   double=NNN        the table is written twice in a row
//   ajout=NNN         an empty table of that identifier is added before the last table
//   vide=NNN          the table is written with no row
//   lignes=NNN:n      the frame announces n rows whatever it holds
//   premier=NNN       the table is moved first (e.g. premier=000: index not last)
//   ligne=NNN:i:j=v   field j (from 0) of row i of the table takes the value v
//   entete=champ:v    header field nom, version, base, date, minimum, revision,
//                     variante or commentaire takes the raw text v ("\r" and "\xHH" escapes)
//   tronquer=N        the file is cut to its first N bytes (before the CRC is computed)
//   crc               the first CRC digit is changed after the CRC is written
//   prix=N[:M]        N rows added to table 035 (a modifications source):
//                     unit prices of generated acts 0, M, 2M... (M = 3),
//                     activity 1, phase 0, from 2007-01-01
// actesSynthetiques: when not 0, the source's acts are repeated under
// generated codes up to that many acts (a referential of realistic size).
// The text of the source file at that path, its "inclure FILE" lines
// replaced by the text of those files (relative to the including file).
std::string lireSource(const std::string& chemin);

Fichier generer(const std::string& source, const std::vector<std::string>& mutations = {},
                unsigned actesSynthetiques = 0);

}  // namespace refgen
