// Bytes from outside met by the installed-base tracking and the reader
// dialogue, over the rule tables and installed-base settings of the billing
// tests: a reader configuration answer (function 13) converted into output
// groups, the configuration history file read back, and a lot's input whose
// invoices' articles go to the history.
#include <korva/test_support.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base_installee.h"
#include "catalogue.h"
#include "etat.h"
#include "lecteur.h"
#include "tables.h"
#include "versions.h"
#include "vor.h"
#include "zone_parametres.h"

namespace {
const korva::test::TempDir& travail() {
  static const korva::test::TempDir d("fuzz-nkl-vor");
  return d;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nkl::VersionsPdT versions;
  versions.reinitialiser();
  static_cast<void>(nkl::usGTChargerTables(FUZZ_TABLES_NKL, versions));
  static_cast<void>(nkl::usVORInitTables(FUZZ_TABLES_VOR));
  nkl::etat().pcRepertoireTravail = travail().str();
  nkl::etat_article().bVORActif = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> octets(data, size);

  // A reader configuration answer.
  std::vector<unsigned char> bloc(4096, 0);
  unsigned char* blocs[] = {bloc.data()};
  uint32_t tailles[] = {static_cast<uint32_t>(bloc.size())};
  nkl::T_PositionMatrice fin;
  uint16_t nb = 0;
  if (size > 1 && nkl::usLECCalculerNbAppli(static_cast<uint32_t>(size - 1), nb) == 0)
    static_cast<void>(nkl::usLECConverMsgLecteurCfgDataOut(13, octets, "0402", "0107", 1, static_cast<uint16_t>(nb + 2),
                                                           nkl::T_MatriceZData{1, blocs, tailles}, fin));

  // The history file.
  korva::test::write_file(travail() / "historique.txt", data, size);
  static_cast<void>(nkl::usChargeHistoConfig());
  nkl::historique().vider();

  // A lot's input.
  std::vector<unsigned char> lot(data, data + size);
  if (!lot.empty()) {
    unsigned char* in[] = {lot.data()};
    uint32_t tin[] = {static_cast<uint32_t>(lot.size())};
    unsigned char* out[1] = {};
    uint32_t tout[1] = {};
    nkl::T_MatriceZData sortie{1, out, tout};
    std::string historique;
    static_cast<void>(
        nkl::usVOR_DonneArticleConfigurationLot("", 'L', nkl::T_MatriceZData{1, in, tin}, sortie, historique));
    for (int16_t i = 0; i < sortie.sNbZData; ++i) nkl::vMEMLibererBloc(out[i]);
  }
  return 0;
}
