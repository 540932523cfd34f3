// Session variants: the input comes from a session of the data-exchange
// service and the output, even a null one after a failure, goes back to it
// with the front's release function.
#include <korva/mbz.h>

#include "front.h"

namespace trqi {
namespace {

// Reads the session's input when avec_entree asks for it, runs service, then writes whatever
// output it left back to the session. A failed read returns at once, so neither the service nor
// the write takes place. A failed write's code replaces the service's own.
template <typename Service>
[[nodiscard]] uint16_t en_session(const char* nom, uint16_t session, bool avec_entree, Service service) {
  void* entree = nullptr;
  uint32_t taille = 0;
  if (avec_entree) {
    if (uint16_t cr = MBZ_LireZoneIn(session, &entree, &taille)) {
      TRQI_TRACE(4, " ... ERREUR %s MBZ_LireZoneIn cr=0x%04X", nom, unsigned{cr});
      return cr;
    }
  }
  // These start null and 0 so that a service failing before it sets them still gives the write
  // defined values.
  void* sortie = nullptr;
  uint32_t taille_sortie = 0;
  const uint16_t cr = service(entree, taille, &sortie, &taille_sortie);
  // vTRQI_free goes along with the buffer, so after a successful write nothing is freed here; only
  // the failure branch frees sortie itself.
  if (uint16_t crm = MBZ_EcrireZoneOut(session, sortie, taille_sortie, vTRQI_free)) {
    TRQI_TRACE(4, " ... ERREUR %s MBZ_EcrireZoneOut cr=0x%04X, zone d'echange de sortie invalide !", nom,
               unsigned{crm});
    if (sortie) vTRQI_free(sortie);
    return crm;
  }
  return cr;
}

}  // namespace
}  // namespace trqi

using namespace trqi;

uint16_t TRQ_Tarification_S(char cMotifAppel, uint16_t usNumeroSession) {
  return en_session("TRQ_Tarification_S", usNumeroSession, true,
                    [&](void* entree, uint32_t taille, void** sortie, uint32_t* taille_sortie) {
                      return TRQ_Tarification(cMotifAppel, entree, taille, sortie, taille_sortie);
                    });
}

uint16_t TRQ_Assistance_S(char cMotifAppel, uint16_t usPorteeAppel, uint16_t usNumeroSession) {
  return en_session("TRQ_Assistance_S", usNumeroSession, true,
                    [&](void* entree, uint32_t taille, void** sortie, uint32_t* taille_sortie) {
                      return TRQ_Assistance(cMotifAppel, usPorteeAppel, entree, taille, sortie, taille_sortie);
                    });
}

uint16_t TRQ_LireVersion_S(uint16_t usNumeroSession) {
  // With false the read is skipped, so the lambda gets a null input of size 0 and ignores both.
  return en_session(
      "TRQ_LireVersion_S", usNumeroSession, false,
      [](void*, uint32_t, void** sortie, uint32_t* taille_sortie) { return TRQ_LireVersion(sortie, taille_sortie); });
}
