// The referential file reader on outside bytes: the CRC digits and the
// version, the header line of either file, then the table frames and their
// rows read as primitives (big-endian numbers, fixed and variable texts,
// dates, packed decimals). Trace lines are written (to /dev/null) so that
// every value read also goes through its trace format.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "basics/Trace.h"
#include "primitives.h"
#include "referent/Lecteur.h"

using namespace tarifref;

namespace {

// Reads the frame's rows primitive by primitive until its data size is used
// up or a read fails.
void lireLignes(Lecteur& l, std::FILE* f, std::int32_t debut, std::size_t premier) {
  const long fin = static_cast<long>(debut) + static_cast<long>(l.lireTailleTable());
  for (std::size_t i = premier; std::ftell(f) < fin; ++i) {
    Statut cr = CR_OK;
    switch (fuzz::CYCLE[i % fuzz::LONGUEUR_CYCLE]) {
      case fuzz::Primitive::Code13: {
        char code[13];
        cr = l.lireChaineFixe(code, sizeof code);
        if (cr == CR_OK) (void)(Lecteur::codeRenseigne(code, 13) && Lecteur::controlerCode(code, 13));
        break;
      }
      case fuzz::Primitive::U32: {
        std::uint32_t v;
        cr = l.lireUnsignedLong(&v);
        break;
      }
      case fuzz::Primitive::Texte: {
        Texte t;
        cr = l.lireChaineVariable(t);
        if (cr == CR_OK) Trace::ecrire(TR_CHARGEMENT, "texte : %s", t.lireValeur());
        break;
      }
      case fuzz::Primitive::Date: {
        Date d;
        cr = l.lireDate(&d);
        if (cr == CR_OK) Trace::ecrire(TR_CHARGEMENT, "date : %s", d.lireValeur());
        break;
      }
      case fuzz::Primitive::Decimal: {
        double d;
        cr = l.lireDouble(&d);
        if (cr == CR_OK) Trace::ecrire(TR_CHARGEMENT, "decimal : %f", d);
        break;
      }
      case fuzz::Primitive::U16: {
        std::uint16_t v;
        cr = l.lireUnsignedShort(&v);
        break;
      }
      case fuzz::Primitive::U8: {
        std::uint8_t v;
        cr = l.lireUnsignedChar(&v);
        break;
      }
      case fuzz::Primitive::S16: {
        std::int16_t v;
        cr = l.lireSignedShort(&v);
        break;
      }
      case fuzz::Primitive::S32: {
        std::int32_t v;
        cr = l.lireSignedLong(&v);
        break;
      }
    }
    if (cr != CR_OK) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Trace::activer("/dev/null", "w", TR_CHARGEMENT, 3);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return 0;
  if (size > 0 && std::fwrite(data, 1, size, f) != size) {
    std::fclose(f);
    return 0;
  }
  std::rewind(f);
  EnteteReferentiel referentiel;
  Lecteur l(&referentiel, f);
  std::uint16_t crc = 0;
  (void)l.lireCRC(&crc);
  char version[5];
  Statut cr = l.lireVersion(version);
  if (cr == CR_OK) {
    // A modifications file is read against the version it carries.
    std::memcpy(referentiel.version, version, sizeof referentiel.version);
    cr = l.lireEnteteModif();
  }
  if (cr != CR_OK) cr = l.lireEnteteRef();
  for (int tables = 0; cr == CR_OK && tables < 64; ++tables) {
    char identifiant[4];
    std::uint32_t lignes = 0;
    std::int32_t position = 0;
    if (l.lireEnteteTable(identifiant, &lignes, position) != CR_OK) break;
    const long debut = std::ftell(f);
    const std::size_t numero =
        static_cast<std::size_t>((identifiant[0] - '0') * 100 + (identifiant[1] - '0') * 10 + (identifiant[2] - '0'));
    lireLignes(l, f, position, numero);
    if (std::fseek(f, debut, SEEK_SET) != 0 || l.tableSuivante() != CR_OK) break;
  }
  std::fclose(f);
  return 0;
}
