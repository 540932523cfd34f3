// Formula kernel: formula records and descriptions from T7, the coherence
// checks that decide whether a formula can be computed, and the AMC amount of
// an act (cents; rates in hundredths of a percent, 10000 is 100 percent).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "interne.h"

namespace trq4 {

// Turns a T7 line into the eight parameters of a formula, checks that none is missing and computes
// the AMC amount of an act. usTRQ4_CalculerMontantAMC drives the path: it copies the act's amounts
// into its formula, has the coherence check fill the fixed parameters, then runs the computation
// unless a blocking diagnostic or a missing PMSS stops it. T7 keeps a current line, so a search
// must come before its cells are read; usTRQ4_EcrireDescFormule leaves that search to its caller.
// Parameter k, from 1 to 8, sits at index k - 1 here and in param.
const char* const kNomsParametres[8] = {
    " Plafond",        " Pourcentage DR",     " Pourcentage TR", " Pourcentage montant RO", " Pourcentage du PMSS",
    " Pourcentage TM", " Montant du forfait", " Pourcentage TC"};

namespace {

// Column of parameter k (1 to 8) in T7, and of its label.
uint8_t colonne_cellule(unsigned k) { return static_cast<uint8_t>(k + 1); }
// Values fill columns 2 to 9 and labels 13 to 20; k must stay within 1 to 8 to keep clear of the
// other columns.
uint8_t colonne_libelle(unsigned k) { return static_cast<uint8_t>(k + 12); }

// Keeps at most three characters; the zero fill guarantees the terminator, even for an empty
// source.
void copier_numero(char (&dst)[4], std::string_view src) {
  std::memset(dst, 0, sizeof dst);
  std::memcpy(dst, src.data(), std::min<size_t>(src.size(), 3));
}

}  // namespace

void usTRQ4_InitFormule(Formule& f) { f = Formule{}; }

void usTRQ4_InitDescFormule(DescFormule& d) { d = DescFormule{}; }

// An empty number is refused before any search, so the current line of t7 does not move.
bool chercher_formule(Table& t7, std::string_view numero) { return !numero.empty() && t7.chercher_texte(1, numero); }

// The number is stored doubled, with either value of bit 0: category 3 is searched as 6, then as
// 7.
bool chercher_categorie(Table& t7, uint8_t categorie) {
  return t7.chercher_nombre(10, 2u * categorie) || t7.chercher_nombre(10, 2u * categorie + 1);
}

// Describes the line t7 stands on. The parameters keep their own index, so param can have gaps and
// nbParam is a count, not a bound for scanning it.
[[nodiscard]] uint16_t usTRQ4_EcrireDescFormule(DescFormule& d, Table& t7) {
  std::string numero;
  if (!t7.texte(1, numero)) {
    d.acNumero[0] = '\0';
    return kInterne;
  }
  copier_numero(d.acNumero, numero);
  TRQ4_ESSAI(t7.usTRQ4_LireChaineEtendue(11, d.libelle));
  TRQ4_ESSAI(t7.usTRQ4_LireChaineEtendue(12, d.texte2));
  d.nbParam = 0;
  for (unsigned k = 1; k <= 8; ++k) {
    const std::optional<int32_t> cellule = t7.nombre(colonne_cellule(k));
    if (!cellule) return kInterne;
    ParametreDesc& p = d.param[k - 1];
    // A cell holds twice the value plus the flag in bit 0: 14001 is valorised with 7000, which is
    // 70 percent. A skipped entry keeps its former content, so d must come in freshly initialised
    // for numero 0 to mark it.
    if (!cellule_valorisee(*cellule)) continue;
    p.numero = static_cast<uint8_t>(k);
    p.valeur = *cellule / 2;
    // The ceiling (1) and the flat amount (7) are amounts; the other six are rates.
    p.type = (k == 1 || k == 7) ? 'M' : 'P';
    TRQ4_ESSAI(t7.usTRQ4_LireChaineEtendue(colonne_libelle(k), p.libelle));
    ++d.nbParam;
  }
  return 0;
}

// Missing parameters alone make the formula incoherent. An unknown number or a missing amount only
// gives a diagnostic, so a formula absent from T7 still passes when all eight parameters were
// given. With bDiag false the result is the same, without diagnostics.
[[nodiscard]] uint16_t usTRQ4_ControleCoherenceFormule(Formule& f, Table& t7, ListeDiagnostics& diags,
                                                       bool& pmssManquant, bool bDiag, bool& coherente) {
  auto diag = [&](const char* code, std::string_view complement) -> uint16_t {
    return bDiag ? usTRQ4_SoumettreDiagnostic(diags, code, complement) : 0;
  };
  coherente = false;
  tracer(1, "usTRQ4_ControleCoherenceFormule Formule=%s bDiag=%u", f.acNumero, bDiag ? 1u : 0u);
  if (!f.acNumero[0]) {
    TRQ4_ESSAI(diag("0103", {}));
  } else if (!chercher_formule(t7, f.acNumero)) {
    TRQ4_ESSAI(diag("0106", {}));
  } else {
    for (unsigned k = 1; k <= 8; ++k) {  // a fixed parameter replaces any given value
      const std::optional<int32_t> cellule = t7.nombre(colonne_cellule(k));
      if (!cellule) return kInterne;
      if (!cellule_valorisee(*cellule)) f.param[k - 1] = {true, *cellule / 2};
    }
  }
  bool manque = false;
  for (unsigned k = 0; k < 8; ++k) {
    if (f.param[k].present) continue;
    manque = true;
    TRQ4_ESSAI(diag("0104", kNomsParametres[k]));
  }
  if (!f.dr.present) TRQ4_ESSAI(diag("0105", "DR"));
  // A rate is only meaningful once all parameters are there, so the amounts they apply to are
  // checked after that; a zero rate needs no amount.
  if (!manque) {
    if (!f.mro.present) TRQ4_ESSAI(diag("0105", "MRO"));
    if (f.param[kTauxTR].val != 0 && !f.tr.present) TRQ4_ESSAI(diag("0105", " Tarif de responsabilité"));
    if (f.param[kTauxTM].val != 0 && !f.tr.present) TRQ4_ESSAI(diag("0105", " Tarif de responsabilité"));
    if (f.param[kTauxTC].val != 0 && !f.tc.present) TRQ4_ESSAI(diag("0105", " Tarif de convention"));
  }
  // The flag is only ever raised here; the caller must clear it first.
  if (f.param[kTauxPMSS].val != 0 && !f.pmss.present) pmssManquant = true;
  // TM is derived, not read: TR 2500 and MRO 1750 give 750. It can be negative when MRO exceeds
  // TR.
  if (f.param[kTauxTM].val != 0) f.tm = {true, f.tr.val - f.mro.val};
  coherente = !manque;
  tracer(2, "coherente=%u", coherente ? 1u : 0u);
  return 0;
}

// Stricter than the coherence check: a value given for a fixed parameter is refused with 0112
// instead of replaced. Fixed parameters are marked present on the way, so a second run on the same
// formula would refuse them.
[[nodiscard]] uint16_t usTRQ4_ControleParametreFormule3710(Formule& f, Table& t7, ListeDiagnostics& diags,
                                                           bool& complete) {
  complete = false;
  if (!f.acNumero[0]) return usTRQ4_SoumettreDiagnostic(diags, "0104", "");
  if (!chercher_formule(t7, f.acNumero)) return usTRQ4_SoumettreDiagnostic(diags, "0106");
  std::string manquants;
  bool refuse = false;
  for (unsigned k = 1; k <= 8; ++k) {
    const std::optional<int32_t> cellule = t7.nombre(colonne_cellule(k));
    if (!cellule) break;
    Valeur& p = f.param[k - 1];
    if (cellule_valorisee(*cellule)) {
      if (p.present) continue;
      std::string libelle;
      if (t7.usTRQ4_LireChaineEtendue(colonne_libelle(k), libelle)) break;
      if (libelle.size() > 1024) libelle.resize(1024);
      // The missing labels are gathered into a single 0104 after the loop, whereas 0112 is given
      // per parameter.
      manquants += manquants.empty() ? " " : ", ";
      manquants += libelle;
    } else if (p.present) {
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(diags, "0112", kNomsParametres[k - 1]));
      refuse = true;
    } else {
      p = {true, *cellule / 2};
    }
  }
  if (!manquants.empty()) {
    TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(diags, "0104", manquants));
    refuse = true;
  }
  complete = !refuse;
  return 0;
}

// The result is in tenths of a cent, truncated: rate 7000 on 2500 cents gives 17500, that is 1750
// cents. The extra digit lets the caller round once, on the sum.
int64_t usTRQ4_CalculPourcentage(int32_t taux, int32_t montant) {
  if (taux == 0) return 0;
  return static_cast<int64_t>(std::trunc(static_cast<double>(taux) * static_cast<double>(montant) / 1000.0));
}

[[nodiscard]] uint16_t usTRQ4_CalculFormule(ListeDiagnostics& diags, const Formule& f, int32_t& montant) {
  tracer(1, "usTRQ4_CalculFormule %s", f.acNumero);
  tracer(0, "DR  =%d", f.dr.val);
  tracer(0, "MRO =%d", f.mro.val);
  const Valeur* p = f.param;
  if (p[kPlafond].val) tracer(0, "Plafond=%d", p[kPlafond].val);
  if (p[kTauxDR].val) tracer(0, "%%DR    =%d%% %d", p[kTauxDR].val, f.dr.val);
  if (p[kTauxTR].val) tracer(0, "%%TR    =%d%% %d", p[kTauxTR].val, f.tr.val);
  if (p[kTauxMRO].val) tracer(0, "%%MRO   =%d%% %d", p[kTauxMRO].val, f.mro.val);
  if (p[kTauxPMSS].val) tracer(0, "%%PMSS  =%d%% %d", p[kTauxPMSS].val, f.pmss.val);
  if (p[kTauxTM].val) tracer(0, "%%TM    =%d%% %d", p[kTauxTM].val, f.tm.val);
  if (p[kForfait].val) tracer(0, "Forfait=%d", p[kForfait].val);
  if (p[kTauxTC].val) tracer(0, "%%TC    =%d%% %d", p[kTauxTC].val, f.tc.val);
  // Widened before subtracting so that two 32-bit amounts cannot overflow.
  int64_t d = int64_t{f.dr.val} - f.mro.val;
  tracer(0, "DR-MRO=%lld", static_cast<long long>(d));
  if (d < 0) {
    TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(diags, "0110"));
    tracer(4, "ERREUR usTRQ4_CalculFormule usCr=0x%04X", unsigned{kInterne});
    tracer(2, "usCr=0x%04X", unsigned{kInterne});
    return kInterne;
  }
  // When blocked, montant is left untouched and the status is still 0, so the caller must
  // initialise it.
  if (!diags.bBloquant) {
    // A zero ceiling means no ceiling, not a zero amount.
    if (p[kPlafond].val != 0) d = std::min<int64_t>(d, p[kPlafond].val);
    // Every term is in tenths of a cent, hence the flat amount multiplied by 10.
    const int64_t s =
        usTRQ4_CalculPourcentage(p[kTauxDR].val, f.dr.val) + usTRQ4_CalculPourcentage(p[kTauxTR].val, f.tr.val) +
        usTRQ4_CalculPourcentage(p[kTauxMRO].val, f.mro.val) + usTRQ4_CalculPourcentage(p[kTauxPMSS].val, f.pmss.val) +
        usTRQ4_CalculPourcentage(p[kTauxTM].val, f.tm.val) + int64_t{10} * p[kForfait].val +
        usTRQ4_CalculPourcentage(p[kTauxTC].val, f.tc.val);
    int64_t t = s / 10;
    // Rounds half up: 15165 becomes 1517 and 15164 becomes 1516. A negative sum has no positive
    // remainder and ends at 0 below.
    if (s % 10 >= 5) ++t;
    tracer(0, "Terme de droite=%lld", static_cast<long long>(t));
    // The amount never exceeds what is left after MRO, nor the ceiling: with DR 2500, MRO 1750, a
    // ceiling of 500 and a sum of 750 cents, the result is 500.
    d = std::max<int64_t>(std::min(d, t), 0);
    montant = static_cast<int32_t>(d);
    tracer(0, "Resultat du calcul de la formule = %d", montant);
  }
  tracer(2, "usCr=0x%04X", 0u);
  return 0;
}

[[nodiscard]] uint16_t usTRQ4_SignalerPMSSManquant(Facture& f) {
  if (f.bPMSSManquant) return 0;
  // Set before submitting, so a failed submission is not tried again.
  f.bPMSSManquant = true;
  return usTRQ4_SoumettreDiagnostic(f.diags, "0108");
}

[[nodiscard]] uint16_t usTRQ4_CalculerMontantAMC(Facture& f, Acte& a) {
  Formule& fo = a.formule;
  // Only the amounts present overwrite the formula's; an absent one leaves what the formula
  // already held.
  if (a.dr.present) fo.dr = a.dr;
  if (a.tr.present) fo.tr = a.tr;
  if (a.mro.present) fo.mro = a.mro;
  if (a.tc.present) fo.tc = a.tc;
  if (f.pmss.present) fo.pmss = f.pmss;
  Table* t7 = nullptr;
  TRQ4_ESSAI(f.table(T7, t7));
  bool coherente = false;
  a.bPMSSManquant = false;
  TRQ4_ESSAI(usTRQ4_ControleCoherenceFormule(fo, *t7, a.diags, a.bPMSSManquant, true, coherente));
  // Only the valorised parameters go to group 3710, whatever the computation gives.
  auto garder_valorises = [&] {
    // A coherent formula may still be unknown to T7; its parameters then all stay present.
    if (!chercher_formule(*t7, fo.acNumero)) return;
    for (unsigned k = 1; k <= 8; ++k) {
      const std::optional<int32_t> cellule = t7->nombre(colonne_cellule(k));
      // Only the presence mark goes; val keeps the fixed value used by the computation.
      if (cellule && !cellule_valorisee(*cellule)) fo.param[k - 1].present = false;
    }
  };
  if (!coherente) {
    a.montantAMC = 0;
    return kInterne;
  }
  int32_t montant = 0;
  uint16_t cr = 0;
  // Skipping the computation gives amount 0 with status 0; the act's diagnostics and bPMSSManquant
  // tell this apart from a computed zero.
  if (!a.diags.bBloquant && !a.bPMSSManquant) cr = usTRQ4_CalculFormule(a.diags, fo, montant);
  a.montantAMC = cr ? 0 : montant;
  garder_valorises();
  return cr;
}

}  // namespace trq4
