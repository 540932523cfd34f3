// The conversions of reader answers into output groups, on arbitrary bytes,
// by the layouts of the reader services' test tables: the first byte chooses
// the conversion, the rest is the answer (or its data).
//   0  professional card (function 20, data from offset 44)
//   1  first-generation rights (function 22: count, size, convert)
//   2  portable reader's patient of generation 131 (function 37)
//   3  identification (function 30), 4 the older one (function 42)
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "catalogue.h"
#include "lecteurs.h"
#include "tables.h"
#include "versions.h"
#include "zone_parametres.h"

namespace {

bool charger() {
  nkl::VersionsPdT versions;
  versions.reinitialiser();
  return nkl::usGTChargerTables(READER_ANSWERS_TABLES, versions) == 0;
}

// A mono output as a service's entry makes it; its block freed after.
struct Sortie {
  unsigned char* bloc = nullptr;
  uint32_t taille = 0;
  unsigned char* blocs[1] = {nullptr};
  nkl::T_MatriceZData matrice() { return {1, &bloc, &taille}; }
  ~Sortie() { nkl::vMEMLibererBloc(bloc); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without its tables the target would test nothing: that is a failure.
  static const bool pret = charger();
  if (!pret) __builtin_trap();
  if (size == 0 || size > 0xFFFF) return 0;
  const std::span<const uint8_t> reponse(data + 1, size - 1);
  Sortie s;
  switch (data[0] % 5) {
    case 0:
      if (reponse.size() >= 44) static_cast<void>(nkl::usLECConverMsgLecteurDataOut(20, reponse, 44, s.matrice()));
      break;
    case 1:
      static_cast<void>(nkl::usLECConverMsgDroitsDataOut(reponse, s.matrice()));
      break;
    default: {
      const uint8_t fonction = data[0] % 5 == 2 ? 37 : data[0] % 5 == 3 ? 30 : 42;
      std::vector<unsigned char> bloc(4096, 0);
      unsigned char* b = bloc.data();
      uint32_t t = static_cast<uint32_t>(bloc.size());
      const nkl::T_MatriceZData m{1, &b, &t};
      nkl::EcritureSortie e{m};
      if (fonction == 37) {
        nkl::ConversionDroits c;
        c.fonction = fonction;
        static_cast<void>(nkl::usLECConverDroits(c, reponse, e));
      } else {
        static_cast<void>(nkl::usLECConverMsgLecteurIdTlaDataOut(fonction, reponse, 0, e));
      }
    }
  }
  return 0;
}
