// Help call: the invoice analysis of a rating, answered with what the invoice
// would get (formula descriptions, the amounts the display indicators allow,
// diagnostics) instead of a rating.
#include <cstring>

#include "interne.h"

namespace trq4 {

namespace {

// Reads the invoice, then takes one of two paths. With b111 set and the card zone filled, each act
// in scope is checked, matched to a card entry and priced; otherwise the engine only lists formula
// descriptions. Business refusals travel as diagnostics and flags on Facture and Acte while the
// functions return 0, so a non-zero status means the call itself failed. The flags set per act
// (bActeBloque, bAffichageSeul) later decide whether executer computes the invoice total and which
// closing diagnostic applies.
constexpr std::string_view kHorsTiersPayant = "Hors Tiers payant sur prise en Charge";

// Describes the line t7 currently stands on, so callers must position the table first. The
// description is built in a local and appended only on success, which keeps a half-filled one out
// of the list.
[[nodiscard]] uint16_t ajouter_description(std::vector<DescFormule>& descs, Table& t7) {
  DescFormule d;
  TRQ4_ESSAI(usTRQ4_EcrireDescFormule(d, t7));
  descs.push_back(std::move(d));
  return 0;
}

// Without a reserved zone: the formulas of the practitioner's speciality
// (T11), or every formula of T7 for a speciality T11 does not list.
[[nodiscard]] uint16_t assistance_semi_manuelle(Facture& f) {
  tracer(0, "DEBUT Traitement specifique SEMI MANUEL");
  Table *t11 = nullptr, *t7 = nullptr;
  TRQ4_ESSAI(f.table(T11, t11));
  TRQ4_ESSAI(f.table(T7, t7));
  const auto specialite = static_cast<uint32_t>(f.specialite.val);
  // The search also positions t11 on the speciality's first line, and the else branch starts from
  // that line without searching again.
  if (!f.specialite.present || !t11->chercher_nombre(1, specialite)) {
    for (bool l = t7->premiere(); l; l = t7->suivante()) TRQ4_ESSAI(ajouter_description(f.descs, *t7));
  } else {
    for (bool l = true; l; l = t11->chercher_nombre(1, specialite, true)) {
      const std::optional<int32_t> categorie = t11->nombre(2);
      // The range check makes the narrowing to uint8_t lossless. The first line with a missing,
      // out-of-range or unknown category ends the list without an error, and the descriptions
      // already added are kept.
      if (!categorie || *categorie < 0 || *categorie > 0x7F ||
          !chercher_categorie(*t7, static_cast<uint8_t>(*categorie)))
        break;
      TRQ4_ESSAI(ajouter_description(f.descs, *t7));
    }
  }
  f.bEcrireDescs = true;
  tracer(0, "FIN Traitement specifique SEMI MANUEL");
  return 0;
}

[[nodiscard]] uint16_t executer(uint16_t usPorteeAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,
                                void** ppvZDonneesSortie, int* piTailleDonneesSortie) {
  if (!g.bG4InitDone) return kNonInit;
  if (!pvZDonneesEntree || iTailleDonneesEntree <= 0) return kZoneVide;
  if (!ppvZDonneesSortie || !piTailleDonneesSortie) return kPointeur;
  Facture f;
  uint16_t cr = lire_facture(f, pvZDonneesEntree, iTailleDonneesEntree, true);
  if (!cr && !f.bloquee()) cr = usTRQ4_PresenceFormuleFacture(f);
  if (!cr && !f.bloquee()) {
    // The automatic path needs both flags; if either is missing, the call falls back to listing
    // formulas.
    if (f.b111 && f.bRUFRenseignee) {
      if (!f.donneesAMC.empty() && f.donneesAMC[0] == '2') cr = usTRQ4_SoumettreDiagnostic(f.diags, "0510");
      if (!cr && !f.bloquee()) {
        tracer(0, "DEBUT Traitement specifique AUTOMATIQUE");
        cr = usTRQ4_TraductionZoneRUF(f);
        if (!cr && !f.bloquee()) {
          bool passe = false;
          for (Acte& a : f.actes) {
            // Scope 0 takes every act; any other value takes only acts whose number converts to
            // it, so with scope 2 an act numbered "02" would be expected to match only if it
            // converts to 2.
            if (usPorteeAppel != 0 && convertir_nombre(a.numero) != usPorteeAppel) continue;
            const uint16_t crActe = usTRQ4_TraitementActesAutoAssistance(f, a);
            // With a scope given, an act's status error is not returned as such: the loop goes on,
            // and the call ends in kArgument if no matching act succeeds.
            if (crActe && usPorteeAppel == 0) {  // a status error ends the call
              cr = crActe;
              break;
            }
            if (!crActe) {
              passe = true;
              ++f.nbActesTarifes;
            }
          }
          if (!cr && usPorteeAppel != 0 && !passe) cr = kArgument;
          // A total is computed only when no act was blocked or limited to display, since those
          // acts bring no usable amount.
          if (!cr && !f.bloquee() && !f.bActeBloque && !f.bAffichageSeul) cr = usTRQ4_CalculerTotalAMC(f);
        }
        tracer(0, "FIN Traitement specifique AUTOMATIQUE");
      }
    } else {
      cr = assistance_semi_manuelle(f);
    }
  }
  // Reached by both paths, so a zero total from the formula listing is tested here too.
  if (!cr && f.totalAMC == 0 && !f.bloquee() && !f.bActeBloque && reste_a_charge_avant_tarification_amc(f) < 1)
    cr = usTRQ4_SoumettreDiagnostic(f.diags, "0522");
  if (!cr) cr = usTRQ4_FormaterZout(f);
  return rendre_zone_sortie(f, usTRQ4_TranscrireCRSI(cr), ppvZDonneesSortie, piTailleDonneesSortie);
}

}  // namespace

// Returns 0 for an act that is refused, unmatched or display only; the outcome is in its
// diagnostics and write flags. The order matters: the act's own data is checked before the card
// entry is searched, and the formula is copied into the act before its amount is calculated.
[[nodiscard]] uint16_t usTRQ4_TraitementActesAutoAssistance(Facture& f, Acte& a) {
  bool ok = false;
  TRQ4_ESSAI(usTRQ4_VerifActeParamZin(f, a, ok));
  if (!ok || a.diags.bBloquant) {
    a.montantAMC = 0;
    a.bEcrireActe = true;
    return 0;
  }
  bool trouve = false;
  DAF daf;
  TRQ4_ESSAI(usTRQ4_RechercheDPCApplicable(f, a, trouve, daf));
  // Must come before the plain "not found" case, otherwise an act already refused would also
  // receive 0513.
  if (!trouve && a.diags.bBloquant) {  // refused for its own data
    a.montantAMC = 0;
    a.bEcrireActe = true;
    f.bActeBloque = true;
    return 0;
  }
  if (!trouve) {
    TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0513"));
    a.montantAMC = 0;
    a.bEcrireActe = true;
    f.bReecrire1321 = false;
    return 0;
  }
  std::memcpy(a.formule.acNumero, daf.desc.acNumero, sizeof a.formule.acNumero);
  // Only parameters the card numbers are copied; a slot with number 0 leaves the act's own value
  // in place.
  for (unsigned k = 0; k < 8; ++k)
    if (daf.desc.param[k].numero) a.formule.param[k] = {true, daf.desc.param[k].valeur};

  Table* t7 = nullptr;
  TRQ4_ESSAI(f.table(T7, t7));
  std::optional<int32_t> cle;
  if (!chercher_formule(*t7, daf.desc.acNumero) || !(cle = t7->nombre(10))) return kInterne;
  // Bit 0 of T7 column 10 marks a coverage formula: a key of 3 gives 1 and enters here, a key of 2
  // gives 0 and goes on to pricing.
  if (*cle & 1) {  // coverage formula: answered out of direct payment
    TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0517"));
    f.bHorsTiersPayant = true;
    if (t7->chercher_texte(11, kHorsTiersPayant)) {
      TRQ4_ESSAI(ajouter_description(a.descs, *t7));
      if (daf.desc.libelle != kHorsTiersPayant) {
        // The search on column 11 moved t7 to another line, so the card's formula must be found
        // again before it is described. The label test above avoids describing the same formula
        // twice.
        if (!chercher_formule(*t7, daf.desc.acNumero)) return kInterne;
        TRQ4_ESSAI(ajouter_description(a.descs, *t7));
      }
    }
    a.bEcrireDescs = true;
    return 0;
  }

  const char affichage = daf.cAffichage;
  // Only indicators '2' and '3' reach the calculation. Indicator '1' still writes group 3710,
  // while other values do not.
  if (affichage != '2' && affichage != '3') {  // display only
    TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0500"));
    a.bEcrire3710 = affichage == '1';
    f.bAffichageSeul = true;
    return 0;
  }
  // A failed calculation is answered as a blocked act, not passed up as a status, so the other
  // acts are still processed.
  if (usTRQ4_CalculerMontantAMC(f, a) || a.bPMSSManquant || a.diags.bBloquant) {
    // The act is still answered, with amount 0, in the groups its display
    // indicator allows.
    a.montantAMC = 0;
    a.bEcrireActe = true;
    a.bEcrire3710 = affichage == '2';
    f.bActeBloque = true;
    if (a.bPMSSManquant) TRQ4_ESSAI(usTRQ4_SignalerPMSSManquant(f));
    return 0;
  }
  a.bEcrire3710 = affichage == '2';
  // An amount stated in the invoice must equal the calculated one exactly: 1500 against 1499 gives
  // 0504. An absent amount counts as agreement and gives 0503.
  if (a.amcSpecifie.present && a.amcSpecifie.val != a.montantAMC) {
    TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0504"));
  } else {
    TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0503"));
    a.bEcrireActe = true;
  }
  return 0;
}

[[nodiscard]] uint16_t usTRQ4_Assistance(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree,
                                         int iTailleDonneesEntree, void** ppvZDonneesSortie,
                                         int* piTailleDonneesSortie) {
  tracer_entete("TRQ4_Assistance");
  // The call reason is traced but never passed on, so it has no effect on the answer.
  tracer(1,
         "usTRQ4_Assistance cMotifAppel=%c usPorteeAppel=%u pvZDonneesEntree=0x%08llX iTailleDonneesEntree=%d "
         "ppvZDonneesSortie=0x%08llX piTailleDonneesSortie=0x%08llX",
         cMotifAppel ? cMotifAppel : ' ', unsigned{usPorteeAppel}, ptr(pvZDonneesEntree), iTailleDonneesEntree,
         ptr(ppvZDonneesSortie), ptr(piTailleDonneesSortie));
  const uint16_t cr =
      executer(usPorteeAppel, pvZDonneesEntree, iTailleDonneesEntree, ppvZDonneesSortie, piTailleDonneesSortie);
  if (cr) tracer(4, "ERREUR usTRQ4_Assistance usCr=0x%04X", unsigned{cr});
  tracer(2, "usCr=0x%04X ulG4NbAlloc=%u ulG4NbAllocErr=%u", unsigned{cr}, g.ulG4NbAlloc, g.ulG4NbAllocErr);
  return cr;
}

}  // namespace trq4
