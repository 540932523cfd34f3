// The tariff referential's services as the referential steps call them.
#include "vkd.h"

#include <string>

namespace host {

namespace fs = std::filesystem;

// One name gives both the symbol to look up and the pointer's type, so the two cannot differ.
#define KORVA_VKD(nom) lib.get<decltype(&::nom)>(#nom)

Vkd::Vkd(const Library& lib)
    : init(KORVA_VKD(VKD_InitLIB)),
      term(KORVA_VKD(VKD_TermLIB)),
      consulter(KORVA_VKD(VKD_ConsulterDonnee)),
      modifier(KORVA_VKD(VKD_ModifierDonnee)),
      sauvegarder(KORVA_VKD(VKD_SauvegarderReferentiel)),
      controle(KORVA_VKD(VKD_ControleComplet)),
      regle(KORVA_VKD(VKD_AppliquerRegle)),
      liberer(KORVA_VKD(VKD_LibererZoneMem)) {}

#undef KORVA_VKD

// The steps test this before calling anything, since the other methods call through these pointers
// unchecked.
bool Vkd::complete() const {
  return init && term && consulter && modifier && sauvegarder && controle && regle && liberer;
}

uint16_t Vkd::demarrer(const fs::path& referentiel, const fs::path& travail) const {
  std::error_code ec;
  fs::create_directories(travail, ec);
  // The object must be named: it lives until the return, so init() reads these settings before the
  // former file is put back.
  const EtcIni ini("[COMMUN]\nrepertoiretravail = " + travail.string() +
                   "\n[VKD]\nrepertoiretable = " + referentiel.string() + "\n");
  return init();
}

uint16_t Vkd::consulter_groupes(const char* identifiant, const char* date, const std::vector<Groupe>& entree,
                                std::vector<Groupe>& sortie) const {
  std::string z = zone(entree);
  // Null and zero keep the reading below defined if the service sets no output.
  void* out = nullptr;
  uint32_t taille = 0;
  const uint16_t cr = consulter(identifiant, date, z.data(), static_cast<uint32_t>(z.size()), &out, &taille);
  // Reading comes before liberer, which ends the block's life.
  sortie = lire_zone(out, taille);
  liberer(out);
  return cr;
}

}  // namespace host
