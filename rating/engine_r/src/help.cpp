// Engine R's help call: the first decisions of a rating call on the invoice
// groups, then the formula catalogue of T4 (or only diagnostic 0109 when the
// invoice can be rated automatically and the call reason is 'P').
#include "internal.h"

namespace trqr {
namespace {

// Builds the answer to the help call. usTRQZP5_Assistance analyses the input into one Facture,
// which the decision steps then read and update. A non-zero code skips the remaining steps except
// the package check, while a blocking diagnostic skips the catalogue but is still written out. The
// catalogue is produced here, one 3760 group per T4 line. The output zone is handed over last, so
// a failing call delivers no partial answer.
[[nodiscard]] uint16_t usTRQZP5_RestituerListeFormule(Facture& f, ZoneSortie& sortie) {
  if (uint16_t cr = ouvrir_commune(f, f.t4, "T4")) return cr;
  for (uint32_t l = 1; l <= f.t4.nombre_lignes(); ++l) {
    if (!f.t4.ligne(l)) return TRQR_CR_INTERNE;
    // A new record per line, because usTRQZP5_EcrireDescFormule appends to the entries it is
    // given.
    DescFormule d;
    if (uint16_t cr = usTRQZP5_EcrireDescFormule(f.t4, d)) return cr;
    if (uint16_t cr = usTRQZP5_Formate3760(d, nullptr, sortie)) return cr;
  }
  return 0;
}

}  // namespace

[[nodiscard]] uint16_t usTRQZP5_Assistance(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree,
                                           int iTailleDonneesEntree, void** ppvZDonneesSortie,
                                           int* piTailleDonneesSortie) {
  tracer(TRQSI_TRC_LIGNE, "cMotifAppel=%c usPorteeAppel=%u iTailleDonneesEntree=%d", cMotifAppel ? cMotifAppel : ' ',
         unsigned{usPorteeAppel}, iTailleDonneesEntree);
  if (!g.init) return TRQR_CR_NON_INIT;
  if (!pvZDonneesEntree || iTailleDonneesEntree <= 0) return TRQR_CR_ZONE_VIDE;
  if (!ppvZDonneesSortie || !piTailleDonneesSortie) return TRQR_CR_POINTEUR;
  if (cMotifAppel != 'P' && cMotifAppel != 'E') return TRQR_CR_ARGUMENT;
  t_ZONE_TLV z;
  ZoneSortie sortie;
  uint16_t cr = preparer(pvZDonneesEntree, iTailleDonneesEntree, ppvZDonneesSortie, piTailleDonneesSortie, z, sortie);
  if (cr) return cr;
  Facture f;
  cr = usTRQZP5_AnalyserFacture(z, f);
  auto bloque = [&] { return f.diagnostics.bloquant; };
  if (!cr && !bloque()) cr = usTRQZP5_DeterminerFamillePS(f);
  if (!cr) {
    if (!f.famille) {
      cr = usTRQZP5_VerifTiersPayant(f);
    } else {
      if (!bloque()) cr = usTRQZP5_IdentifierRegime(f);
      if (!cr && !bloque()) {
        cr = usTRQZP5_TesterCaractereTiersPayant(f);
        // These are the values with bit 0x20 set and the five lower bits clear, whatever 0x40 and
        // 0x80 hold.
        if (!cr && (f.activation == 0x20 || f.activation == 0x60 || f.activation == 0xA0 || f.activation == 0xE0))
          cr = usTRQZP5_VerifTiersPayant(f);
      }
      if (!cr && !bloque()) cr = usTRQZP5_ModeFonctionnement(f);
    }
  }
  if (!cr && !bloque()) {
    if (f.automatique && cMotifAppel == 'P')
      cr = usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0109");
    else
      cr = usTRQZP5_RestituerListeFormule(f, sortie);
  }
  if (!cr) cr = usTRQZP5_FormateDiagnostic(f.diagnostics, nullptr, sortie);
  // Checked even after an error, and its code replaces the earlier one.
  if (const uint16_t fichier = usTRQZP5_ControlerPackages()) cr = fichier;
  if (!cr) cr = sortie.remettre(ppvZDonneesSortie, piTailleDonneesSortie);
  return usTRQZP5_EncoderCrSI(cr);
}

}  // namespace trqr
