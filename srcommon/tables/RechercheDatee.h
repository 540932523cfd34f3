#pragma once
// The dated search shared by the master rows: the first row of a run of a
// history table valid at the reference date, in file order.
#include <cstdint>

#include "../basics/Trace.h"
#include "../referent/Referentiel.h"
#include "ChampsCommuns.h"
#include "Table.h"

namespace tarifref {

// 0 with the row, or 0xD003 ("pas d'historique trouve a la date de
// reference") with the output untouched. Rows past the end of the child
// table are never read.
template <class H>
[[nodiscard]] Statut rechercherHistoriqueDate(const char* operation, const Referentiel* referentiel, IdTable table,
                                              std::uint32_t position, std::uint32_t nombre, const Date& reference,
                                              H** sortie) {
  Trace::debut(TR_CONSULTATION, "%s : recherche de l'historique a la date du %04u/%02u/%02u", operation,
               unsigned{reference.lireAnnee()}, unsigned{reference.lireMois()}, unsigned{reference.lireJour()});
  Statut cr = CR_AUCUN_HISTORIQUE;
  const Table* enfant = referentiel != nullptr ? referentiel->lireTable(table) : nullptr;
  if (enfant != nullptr && enfant->etatTable() == Table::ETAT_CHARGEE) {
    const std::uint64_t fin = std::uint64_t{position} + nombre;
    for (std::uint64_t i = position; i < fin && i < enfant->lireNombreLignes(); ++i) {
      H* ligne = enfant->ligneDe<H>(static_cast<std::uint32_t>(i));
      if (ligne != nullptr && champs::valideALaDate(*ligne, reference)) {
        *sortie = ligne;
        cr = CR_OK;
        break;
      }
    }
  }
  if (cr != CR_OK) Trace::ecrire(TR_CONSULTATION, "ERREUR : pas d'historique trouve a la date de reference");
  Trace::fin(TR_CONSULTATION, "Code retour %s : 0x%04X", operation, unsigned{cr});
  return cr;
}

}  // namespace tarifref
