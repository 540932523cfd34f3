// Writes the seed corpus of the referential file reader with the library's
// own writer: headers of both files, frames whose rows follow the fuzz
// target's cycle of primitives, packed decimals at their limits, and the CRC
// over the finished file. Usage: tarifref_fuzz_seeds <directory>
#include <korva/crc16.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "primitives.h"
#include "referent/Ecrivain.h"

using namespace tarifref;

namespace {

// Produces four referential files through Ecrivain, each made of a header, a list of tables and a
// CRC. main describes the files, ecrire writes one from its Table list, and ecrirePrimitive writes
// a single field whose value depends only on its kind and its position in the table. The order is
// fixed: each table's header, fields and data size, and the CRC last, once everything else is
// flushed.
struct Table {
  const char* identifiant;
  std::size_t primitives;  // fields written, following the cycle
};

// i picks the value, so the same list of tables gives the same fields on each run.
Statut ecrirePrimitive(Ecrivain& e, fuzz::Primitive p, std::size_t i) {
  static const double decimaux[] = {12.5, 0.0, -3.25, 1234.5, 99999999999999.0, 0.007, 19.06, 9.99999999999999};
  // \xE9 is one byte, e acute in Latin-1. The space after it ends the escape; a hexadecimal digit
  // there would be taken into it.
  static const char* const textes[] = {"", "libell\xE9 de l'acte", "ECHOGRAPHIE", "x"};
  switch (p) {
    case fuzz::Primitive::Code13:
      // Both literals are padded with spaces to the 13 characters announced.
      return e.ecrireChaineFixe(i % 2 ? "AAFA001      " : "ZZLP025      ", 13);
    case fuzz::Primitive::U32:
      return e.ecrireUnsignedLong(static_cast<std::uint32_t>(i * 7919));
    case fuzz::Primitive::Texte:
      return e.ecrireChaineVariable(textes[i % 4]);
    case fuzz::Primitive::Date:
      // Every third position, starting with 0, gets a default-constructed date.
      return e.ecrireDate(i % 3 ? Date(2005, 3, 25) : Date());
    case fuzz::Primitive::Decimal:
      return e.ecrireDouble(decimaux[i % 8]);
    case fuzz::Primitive::U16:
      return e.ecrireUnsignedShort(static_cast<std::uint16_t>(i));
    case fuzz::Primitive::U8:
      return e.ecrireUnsignedChar(static_cast<std::uint8_t>('0' + i % 10));
    case fuzz::Primitive::S16:
      // i becomes an int before the minus sign, as negating a std::size_t would wrap.
      return e.ecrireSignedShort(static_cast<std::int16_t>(-static_cast<int>(i)));
    case fuzz::Primitive::S32:
      // Beyond 16 bits from i = 1 on: -70000, then -140000.
      return e.ecrireSignedLong(-70000 * static_cast<std::int32_t>(i));
  }
  return CR_ECRITURE;
}

bool ecrire(const std::string& chemin, const char* nom, const char* commentaire, const std::vector<Table>& tables) {
  // Opened for reading as well, because the CRC is computed from the same stream.
  std::FILE* f = std::fopen(chemin.c_str(), "w+b");
  if (f == nullptr) return false;
  EnteteReferentiel r;
  // The counts of 5 and 6 include the terminating NUL of each literal.
  std::memcpy(r.version, "0121", 5);
  std::memcpy(r.versionBaseCCAM, "04000", 6);
  r.commentaire = commentaire;
  Ecrivain e(&r, f);
  const bool modifications = std::strcmp(nom, "modifref.vkd") == 0;
  bool bon = e.ecrireEntete(nom, Date(2005, 3, 25), modifications ? "0000" : "0100", 1, "STANDARD") == CR_OK;
  for (const Table& t : tables) {
    if (!bon) break;
    // The table number sets where the cycle starts. atoi reads base 10, so "035" is 35 despite its
    // leading zero.
    const std::size_t premier = static_cast<std::size_t>(std::atoi(t.identifiant)) % fuzz::LONGUEUR_CYCLE;
    bon = e.ecrireEnteteTable(t.identifiant, static_cast<std::uint32_t>(t.primitives)) == CR_OK;
    // A table of 0 fields skips this loop but still gets its header and its data size.
    for (std::size_t i = 0; bon && i < t.primitives; ++i)
      bon = ecrirePrimitive(e, fuzz::CYCLE[(premier + i) % fuzz::LONGUEUR_CYCLE], i) == CR_OK;
    bon = bon && e.ecrireTailleDonnees() == CR_OK;
  }
  std::uint16_t crc = 0;
  // The flush has to come before the stream is read back. The CRC is written only if every earlier
  // step succeeded.
  bon = bon && std::fflush(f) == 0 && korva::crc16_stream(f, 4, crc) && e.ecrireCRC(crc) == CR_OK;
  // fclose comes first in the test so that the stream is closed even after a failure.
  return std::fclose(f) == 0 && bon;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const std::string d = std::string(argv[1]) + "/";
  // The && chain stops at the first file that fails. The empty list of the first call gives a file
  // without tables.
  const bool bon =
      ecrire(d + "entete_seule", "tablebin.vkd", "", {}) &&
      ecrire(d + "tables", "tablebin.vkd", "Referentiel de test",
             {{"001", 10}, {"002", 27}, {"021", 12}, {"058", 18}, {"000", 9}}) &&
      ecrire(d + "decimaux", "tablebin.vkd", "decimaux", {{"004", 16}}) &&
      ecrire(
          d + "modifications", "modifref.vkd", "Mes tarifs",
          {{"035", 9}, {"036", 0}, {"037", 0}, {"038", 4}, {"039", 0}, {"040", 0}, {"041", 0}, {"042", 0}, {"043", 3}});
  return bon ? 0 : 1;
}
