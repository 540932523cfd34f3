// Semi-manual rating, for invoices without a usable reserved zone: each act
// is rated from the formula the invoice gives for it, or from the AMC amount
// it specifies; before that, the care-path check.
#include "interne.h"

namespace trq4 {

namespace {

// Gives the act a nil amount yet still marks it for output, so a refused act is written with 0.
// The diagnostic and f.bActeBloque stay with the caller.
void montant_nul(Acte& a) {
  a.montantAMC = 0;
  a.bEcrireActe = true;
}

// A missing rate counts as not above the limit, and the comparison is strict: 10000 passes, 10001
// does not.
bool taux_au_dessus(const Acte& a, Parametre p) { return a.formule.param[p].present && a.formule.param[p].val > 10000; }

}  // namespace

[[nodiscard]] uint16_t usTRQ4_ControleParcoursSoins(Facture& f) {
  if (f.cParcours != 'S') {
    tracer(0, "Facture dans le parcours de soins");
    return 0;
  }
  tracer(0, "Indicateur Parcours de soins = %c ", f.cParcours);
  Table *t12 = nullptr, *t7 = nullptr;
  TRQ4_ESSAI(f.table(T12, t12));
  // An absent specialty skips the search and is treated like one T12 does not list: the acts are
  // then checked.
  if (f.specialite.present && t12->chercher_nombre(1, static_cast<uint32_t>(f.specialite.val))) {
    tracer(0, "Specialite du PS (%d) presente dans la table T12", f.specialite.val);
    return 0;
  }
  tracer(0, "Specialite du PS (%d) non presente dans la table T12", f.specialite.val);
  TRQ4_ESSAI(f.table(T7, t7));
  for (Acte& a : f.actes) {
    // A positive surcharge is enough for 0523, without reading T7; an absent, zero or negative one
    // leads to the formula test.
    if (a.majoration.present && a.majoration.val > 0) {
      tracer(0, "Majoration participation assure = %d", a.majoration.val);
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0523"));
    } else {
      std::string type;
      if (!chercher_formule(*t7, a.formule.acNumero) || !t7->texte(21, type) || type.empty()) break;
      tracer(0, "Type de formule dans la table T7 = %c", type[0]);
      // 0523 is raised for a formula type other than '1', or for type '1' with one of the three
      // rates above 10000.
      if (type[0] != '1' || taux_au_dessus(a, kTauxTR) || taux_au_dessus(a, kTauxTM) || taux_au_dessus(a, kTauxTC))
        TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0523"));
    }
    if (a.diags.bBloquant) f.bActeBloque = true;
  }
  return 0;
}

[[nodiscard]] uint16_t usTRQ4_TraitementActesSemiManuel(Facture& f) {
  for (Acte& a : f.actes) {
    bool ok = false;
    TRQ4_ESSAI(usTRQ4_VerifActeParamZin(f, a, ok));
    if (!ok || a.diags.bBloquant) {
      montant_nul(a);
      continue;
    }
    // Without a formula nothing can be computed, so the act rests on its specified amount. The
    // tests run in order and stop at the first missing value, so the comparison is reached only
    // with all three other amounts present.
    if (!a.b3710 || !a.formule.acNumero[0]) {
      if (!a.amcSpecifie.present) {
        TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0103"));
        montant_nul(a);
        f.bActeBloque = true;
      } else if (!a.tr.present) {
        TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0105", " Tarif de responsabilité"));
      } else if (!a.mro.present) {
        TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0105", " Montant remboursable par l'AMO"));
      } else if (!a.dr.present) {
        // Accepted while the reimbursable amount plus the specified one stays within the expense:
        // with mro 7000 and dr 10000, 3000 passes and 3001 gets 0507. The sum is made in 64 bits
        // so that it cannot overflow.
        TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0105", " Dépense réelle"));
      } else if (int64_t{a.mro.val} + a.amcSpecifie.val <= a.dr.val) {
        TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0503"));
        a.montantAMC = a.amcSpecifie.val;
        tracer(0, "Montant specifié sans enrichissement sans cause  => indicateur de forçage à 1");
        a.bEcrire2010 = true;
        a.bForcage = true;
        a.bEcrireActe = true;
      } else {
        TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0507"));
        tracer(0, "Enrichissement sans cause => indicateur de forçage à blanc");
        a.bEcrire2010 = true;
        a.bForcage = false;
        montant_nul(a);
        f.bActeBloque = true;
      }
      continue;
    }
    Table* t7 = nullptr;
    TRQ4_ESSAI(f.table(T7, t7));
    bool complete = false;
    // A non-zero status here refuses this act only and is not returned, so the next acts are still
    // rated.
    if (usTRQ4_ControleParametreFormule3710(a.formule, *t7, a.diags, complete) || !complete) {
      montant_nul(a);
      f.bActeBloque = true;
      continue;
    }
    if (a.diags.bBloquant) continue;
    if (usTRQ4_CalculerMontantAMC(f, a) || a.bPMSSManquant || a.diags.bBloquant) {
      montant_nul(a);
      f.bActeBloque = true;
      if (a.bPMSSManquant) TRQ4_ESSAI(usTRQ4_SignalerPMSSManquant(f));
      continue;
    }
    ++f.nbActesTarifes;
    a.bEcrireActe = true;
    a.bEcrire3710 = true;
    if (a.amcSpecifie.present) {
      // The computed amount is kept either way; the specified one only selects the diagnostic,
      // 0503 when equal and 0506 when not.
      if (a.amcSpecifie.val == a.montantAMC) {
        TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0503"));
      } else {
        TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0506"));
        tracer(0, "Presence numero de formule + montant specifié => indicateur de forçage à blanc");
      }
      a.bEcrire2010 = true;
      a.bForcage = false;
    } else {
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0503"));
    }
  }
  tracer(0, "Nombre d'actes tarifes=%u", unsigned{f.nbActesTarifes});
  if (f.bloquee()) return 0;
  // One blocked act is enough to leave the total uncomputed.
  if (!f.bActeBloque) TRQ4_ESSAI(usTRQ4_CalculerTotalAMC(f));
  const std::string& d = f.donneesAMC;
  if (d.size() >= 2 && d[0] == '2' && f.b111) TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(f.diags, "0510"));
  return 0;
}

}  // namespace trq4
