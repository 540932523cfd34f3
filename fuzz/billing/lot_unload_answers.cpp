// What the lots and the portable reader's unloading read of reader answers,
// on arbitrary bytes, by the lots' test tables: the first byte chooses the
// reading, the rest is the answer.
//   0  a lot certificate composed by table 312 from a second-generation answer
//   1  an unload request's answer announcing invoices
//   2  a block of invoices made on the reader, the first of its invoice
//   3  the same, a following block
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dechargement.h"
#include "lots.h"
#include "tables.h"
#include "versions.h"

namespace {

bool charger() {
  nkl::VersionsPdT versions;
  versions.reinitialiser();
  return nkl::usGTChargerTables(LOT_ANSWERS_TABLES, versions) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without its tables the target would test nothing: that is a failure.
  static const bool pret = charger();
  if (!pret) __builtin_trap();
  if (size == 0 || size > 0xFFFF) return 0;
  const std::span<const uint8_t> reponse(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      std::vector<uint8_t> certif;
      if (nkl::usLECConstitueCertif(reponse, certif) == 0 && certif.size() > 32) __builtin_trap();
      break;
    }
    case 1: {
      nkl::Annonce a;
      static_cast<void>(nkl::usLireAnnonce(reponse, a));
      break;
    }
    default: {
      nkl::BlocFSETLA b;
      if (nkl::usLireBlocFSETLA(reponse, data[0] % 4 == 2, b) == 0 &&
          (b.donnees.data() < reponse.data() || b.donnees.data() + b.donnees.size() > reponse.data() + reponse.size()))
        __builtin_trap();
    }
  }
  return 0;
}
