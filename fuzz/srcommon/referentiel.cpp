// The whole load of a referential from outside bytes: the input is the
// referential file ("tablebin.vkd"), loaded beside the generated test
// modifications, then its deferred tables and its acts are read and
// everything is dumped (to /dev/null). The harness puts the input's CRC
// right first, so that mutations reach the tables and acts instead of
// stopping at the CRC check.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "crc_fuzz.h"
#include "referent/ArbreActe.h"
#include "referent/Referentiel.h"
#include "tables/Lignes.h"

using namespace tarifref;

namespace {
std::string g_ref;
std::string g_modif;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory when the system offers it: the saves sync their files.
  char modele[] = "/dev/shm/tarifref-fuzz-XXXXXX";
  char repli[] = "/tmp/tarifref-fuzz-XXXXXX";
  const char* cree = mkdtemp(modele);
  if (cree == nullptr) cree = mkdtemp(repli);
  if (cree == nullptr) std::abort();
  const std::string racine = cree;
  g_ref = racine + "/ref";
  g_modif = racine + "/modif";
  std::filesystem::create_directories(g_ref);
  std::filesystem::create_directories(g_modif);
  std::filesystem::copy_file(MODIFICATIONS_FIXTURE, g_modif + "/modifref.vkd");
  static const std::string nettoyer = racine;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(nettoyer, ec);
  });
  // The dump writes every value read through its trace format; the load
  // itself is left untraced so that more inputs run.
  Trace::activer("/dev/null", "w", TR_CONSULTATION, 3);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!tarifref::fuzz::ecrireAvecCrc(g_ref + "/tablebin.vkd", data, size)) return 0;
  Referentiel r;
  const Statut cr = r.chargerReferentiel(g_ref.c_str(), g_modif.c_str(), "0113", "0121");
  if (cr == CR_OK) {
    for (unsigned short id : {30, 31, 58}) {
      const Table* t = r.lireTable(id);
      if (t != nullptr && t->etatTable() == Table::ETAT_NON_CHARGEE) (void)r.chargerTable(id);
    }
    Table* index = r.lireTable(0);
    for (std::uint32_t i = 0; index != nullptr && i < index->lireNombreLignes() && i < 32; ++i) {
      Index* ligne = index->ligneDe<Index>(i);
      auto acte = std::make_unique<NiveauActe>();
      if (r.chargerActe(ligne->positionActe, acte.get(), ligne->codeActe.c) != CR_OK) continue;
      NiveauActivite* activite = nullptr;
      HistoriqueNiveauActe* historique = nullptr;
      (void)acte->chercherActivite('1', &activite);
      (void)acte->chercherHistorique(&historique, Date(2006, 1, 1));
      ligne->acte = std::move(acte);
      ligne->etatActe = EtatActe::Charge;
    }
  }
  // Every trace line is flushed: the dump of a large input would slow the
  // campaign down for little gain.
  if (size < 4096) r.dump(TR_CONSULTATION);
  return 0;
}
