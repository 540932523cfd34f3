// Rating one invoice: analysis and checks, then automatic rating of the acts
// from the card's reserved zone or semi-manual rating, then the output zone.
#include <cstring>

#include "interne.h"

namespace trq4 {

namespace {

// A refused act: written with a nil AMC amount.
void diag_acte_montant_nul(Acte& a) {
  a.montantAMC = 0;
  a.bEcrireActe = true;
}

// Coverage formula: accepted when the act gives its own formula, "102" or the
// DAF's with a coverage reference, and that formula can be computed.
[[nodiscard]] uint16_t accepter_prise_en_charge(Facture& f, Acte& a, const DAF& daf, bool& accepte) {
  // Stays false unless a case below accepts the formula. A refusal returns 0, not an error, and
  // the caller turns it into diagnostic 0512.
  accepte = false;
  if (!a.b3710) {
    tracer(0, "Pas de formule en entrée");
  } else if (std::strcmp(a.formule.acNumero, "102") == 0) {
    tracer(0, "Formule en entrée (%s) = formule %s (HTP sur prise en charge)", a.formule.acNumero, "102");
    accepte = true;
  } else if (std::strcmp(a.formule.acNumero, daf.desc.acNumero) == 0) {
    accepte = f.bRefPriseEnCharge;
    if (!accepte) tracer(0, "Pas de reference de prise en charge");
  } else {
    tracer(0, "Formule en entrée (%s) différente de formule associé au DPC retenu (%s) et à la formule %s",
           a.formule.acNumero, daf.desc.acNumero, "102");
  }
  if (!accepte) return 0;
  // The check runs on a copy: the amounts given by the act and the invoice's pmss replace those of
  // the formula there, while a.formule is left as it was for the computation that follows.
  Formule essai = a.formule;
  if (a.dr.present) essai.dr = a.dr;
  if (a.tr.present) essai.tr = a.tr;
  if (a.mro.present) essai.mro = a.mro;
  if (a.tc.present) essai.tc = a.tc;
  if (f.pmss.present) essai.pmss = f.pmss;
  Table* t7 = nullptr;
  TRQ4_ESSAI(f.table(T7, t7));
  bool pmssManquant = false;
  return usTRQ4_ControleCoherenceFormule(essai, *t7, a.diags, pmssManquant, false, accepte);
}

// Two kinds of stop run side by side. A status in cr skips the later steps up to the output, while
// a blocking diagnostic skips the rating but still lets usTRQ4_FormaterZout run. Both end in
// rendre_zone_sortie; the three guards at the top return before it, with the output pointers
// untouched.
[[nodiscard]] uint16_t executer(void* pvZDonneesEntree, int iTailleDonneesEntree, void** ppvZDonneesSortie,
                                int* piTailleDonneesSortie) {
  if (!g.bG4InitDone) return kNonInit;
  if (!pvZDonneesEntree || iTailleDonneesEntree <= 0) return kZoneVide;
  if (!ppvZDonneesSortie || !piTailleDonneesSortie) return kPointeur;
  Facture f;
  uint16_t cr = lire_facture(f, pvZDonneesEntree, iTailleDonneesEntree, false);
  if (!cr && !f.bloquee()) cr = usTRQ4_VerifParamZin(f);
  if (!cr && !f.bloquee()) cr = usTRQ4_PresenceFormuleFacture(f);
  if (!cr && !f.bloquee()) {
    // Both flags are needed: usTRQ4_Analyse111 sets b111 even for an empty zone, and such an
    // invoice is rated semi-manually.
    if (f.b111 && f.bRUFRenseignee) {
      if (!f.donneesAMC.empty() && f.donneesAMC[0] == '2') cr = usTRQ4_SoumettreDiagnostic(f.diags, "0510");
      if (!cr && !f.bloquee()) {
        tracer(0, "DEBUT Traitement specifique AUTOMATIQUE");
        cr = usTRQ4_TraductionZoneRUF(f);
        if (!cr && !f.bloquee()) cr = usTRQ4_TraitementActesAuto(f);
        tracer(0, "FIN Traitement specifique AUTOMATIQUE");
      }
    } else {
      tracer(0, "DEBUT Traitement specifique SEMI MANUEL");
      cr = usTRQ4_ControleParcoursSoins(f);
      if (!cr) cr = usTRQ4_TraitementActesSemiManuel(f);
      tracer(0, "FIN Traitement specifique SEMI MANUEL");
    }
  }
  if (!cr && f.totalAMC == 0 && !f.bloquee() && !f.bActeBloque && reste_a_charge_avant_tarification_amc(f) <= 0)
    cr = usTRQ4_SoumettreDiagnostic(f.diags, "0521");
  // Blocking is tested again because the 0521 just submitted may have changed it.
  if (!cr && !f.bloquee() && !f.bActeBloque) f.bEcrire1450 = true;
  if (!cr) cr = usTRQ4_FormaterZout(f);
  return rendre_zone_sortie(f, usTRQ4_TranscrireCRSI(cr), ppvZDonneesSortie, piTailleDonneesSortie);
}

}  // namespace

[[nodiscard]] uint16_t usTRQ4_TraitementActesAuto(Facture& f) {
  for (Acte& a : f.actes) {
    bool ok = false;
    TRQ4_ESSAI(usTRQ4_VerifActeParamZin(f, a, ok));
    if (!ok || a.diags.bBloquant) {
      diag_acte_montant_nul(a);
      continue;
    }
    bool trouve = false;
    DAF daf;
    // A status error of the selection ends the call.
    TRQ4_ESSAI(usTRQ4_RechercheDPCApplicable(f, a, trouve, daf));
    // Three outcomes: an act blocked by its own data also marks the invoice; on a blocked invoice
    // nothing is added to the act; otherwise the act gets 0513 and a nil amount with bActeBloque
    // left as it is, so this refusal alone does not prevent the total.
    if (!trouve) {
      if (a.diags.bBloquant) {  // refused for its own data
        diag_acte_montant_nul(a);
        f.bActeBloque = true;
      } else if (!f.bloquee()) {
        TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0513"));
        diag_acte_montant_nul(a);
      }
      continue;
    }
    Table* t7 = nullptr;
    TRQ4_ESSAI(f.table(T7, t7));
    std::optional<int32_t> cle;
    // T7 is searched again because its cursor is shared and may stand on another formula by now.
    if (!chercher_formule(*t7, daf.desc.acNumero) || !(cle = t7->nombre(10))) return kInterne;
    // Column 10 holds twice the category, plus 1 for a coverage formula, as traduire_dpc searches
    // it: for category 5, 10 is the calculation formula and 11 the coverage one.
    if (*cle & 1) {
      bool accepte = false;
      TRQ4_ESSAI(accepter_prise_en_charge(f, a, daf, accepte));
      if (!accepte) {
        TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0512"));
        diag_acte_montant_nul(a);
        f.bActeBloque = true;
        continue;
      }
    } else {
      // The DAF's formula number replaces the act's, but only parameters with a non-zero number
      // are copied; the others keep what the act supplied.
      std::memcpy(a.formule.acNumero, daf.desc.acNumero, sizeof a.formule.acNumero);
      for (unsigned k = 0; k < 8; ++k)
        if (daf.desc.param[k].numero) a.formule.param[k] = {true, daf.desc.param[k].valeur};
    }
    if (f.bloquee() || a.diags.bBloquant) continue;
    // Both kinds of formula meet here: a coverage act is computed with its own input formula, a
    // calculation act with the one just copied from the DAF.
    const uint16_t crMontant = usTRQ4_CalculerMontantAMC(f, a);
    if (crMontant || a.bPMSSManquant || a.diags.bBloquant) {
      diag_acte_montant_nul(a);
      f.bActeBloque = true;
      if (a.bPMSSManquant) TRQ4_ESSAI(usTRQ4_SignalerPMSSManquant(f));
      continue;  // the computation's status is not the call's
    }
    ++f.nbActesTarifes;
    // The computed amount stands even when the act specifies one; the comparison only chooses
    // between 0503 for equal and 0504 for different.
    if (a.amcSpecifie.present) {
      tracer(0, "Montant specifié => indicateur de forçage à blanc");
      a.bEcrire2010 = true;
      a.bForcage = false;
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, a.amcSpecifie.val == a.montantAMC ? "0503" : "0504"));
    } else {
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0503"));
    }
    a.bEcrireActe = true;
    a.bEcrire3710 = true;
  }
  tracer(0, "Nombre d'actes tarifes=%u", unsigned{f.nbActesTarifes});
  if (f.bloquee()) return 0;
  if (!f.bActeBloque) TRQ4_ESSAI(usTRQ4_CalculerTotalAMC(f));
  std::string& d = f.donneesAMC;
  // A first character '0' or '2' is kept. With another one, a non-zero total changes it to '4' and
  // sets bReecrire1321, so "12" becomes "42"; a zero total leaves the data alone, even when it is
  // too short.
  if (d.size() >= 2 && (d[0] == '0' || d[0] == '2')) {
    if (f.b111 && d[0] == '2') TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(f.diags, "0510"));
  } else if (f.totalAMC != 0) {
    if (d.size() < 2) return kInterne;
    f.bReecrire1321 = true;
    d[0] = '4';
  }
  return 0;
}

[[nodiscard]] uint16_t usTRQ4_Tarification(char cMotifAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,
                                           void** ppvZDonneesSortie, int* piTailleDonneesSortie) {
  tracer_entete("TRQ4_Tarification");
  // A NUL in cMotifAppel is shown as a blank: tracer hands the line on as a C string, which would
  // end at that character.
  tracer(1,
         "usTRQ4_Tarification cMotifAppel=%c pvZDonneesEntree=0x%08llX iTailleDonneesEntree=%d "
         "ppvZDonneesSortie=0x%08llX piTailleDonneesSortie=0x%08llX",
         cMotifAppel ? cMotifAppel : ' ', ptr(pvZDonneesEntree), iTailleDonneesEntree, ptr(ppvZDonneesSortie),
         ptr(piTailleDonneesSortie));
  const uint16_t cr = executer(pvZDonneesEntree, iTailleDonneesEntree, ppvZDonneesSortie, piTailleDonneesSortie);
  if (cr) tracer(4, "ERREUR usTRQ4_Tarification usCr=0x%04X", unsigned{cr});
  tracer(2, "usCr=0x%04X ulG4NbAlloc=%u ulG4NbAllocErr=%u", unsigned{cr}, g.ulG4NbAlloc, g.ulG4NbAllocErr);
  return cr;
}

}  // namespace trq4
