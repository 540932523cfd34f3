#pragma once
// The tariff referential's VKD_ services as the referential steps call them:
// libtarifref loaded by bare name, its functions typed by its public header.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "../../srcommon/include/tarifref.h"
#include "host.h"

namespace host {

struct Vkd {
  explicit Vkd(const Library& lib);
  // Every service found in the library.
  bool complete() const;
  // VKD_InitLIB with the configuration directory's "korva.ini" pointing at
  // `referentiel` and the working directory `travail` (created when
  // missing), put back after.
  uint16_t demarrer(const std::filesystem::path& referentiel, const std::filesystem::path& travail) const;
  // One consult service on `entree` at `date`: its output's groups, read and
  // released whatever the status.
  uint16_t consulter_groupes(const char* identifiant, const char* date, const std::vector<Groupe>& entree,
                             std::vector<Groupe>& sortie) const;

  decltype(&::VKD_InitLIB) init;
  decltype(&::VKD_TermLIB) term;
  decltype(&::VKD_ConsulterDonnee) consulter;
  decltype(&::VKD_ModifierDonnee) modifier;
  decltype(&::VKD_SauvegarderReferentiel) sauvegarder;
  decltype(&::VKD_ControleComplet) controle;
  decltype(&::VKD_AppliquerRegle) regle;
  decltype(&::VKD_LibererZoneMem) liberer;
};

}  // namespace host
