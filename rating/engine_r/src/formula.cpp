// The formula of engine R: checks, the AMC amount with its rounding, the
// label and the formula description taken from T4.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "internal.h"

namespace trqr {
namespace {

// Computes an act's AMC amount from a formula line of T4. usTRQZP5_CalculerMontantAMC copies the
// amounts into the act's formula, the coherence check finds the T4 line and settles the eight
// parameters, then the calculation combines them, rounds the result and builds the label. The
// check has to come first, because the calculation dereferences the parameters without testing
// them. Slot p is held in T4 column 2 + p, and the enumerators index these slots.
// usTRQZP5_EcrireDescFormule reads the same columns to describe a formula instead of applying it.
enum Parametre { kPlafond = 0, kPctDR, kPctTR, kPctMRO, kPctPMSS, kPctTM, kForfait, kPctTC };

int32_t borne(long double v) {
  // NaN would pass both bounds below and reach the cast, which is undefined for it.
  if (!(v == v)) return 0;
  if (v >= static_cast<long double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<long double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// p x base in extended precision, / 1000, kept as a double and truncated
// toward zero to 32 bits (bounded instead of overflowing).
int64_t usTRQZP5_CalculPourcentage(int32_t p, int32_t base) {
  if (p == 0) return 0;
  // The result is in tenths of the base's unit, so 10000 stands for 100 %: p = 6500 on 2500 gives
  // 16250, that is 1625.0.
  const long double produit = static_cast<long double>(p) * static_cast<long double>(base);
  const double quotient = static_cast<double>(produit / 1000.0L);
  return borne(std::trunc(static_cast<long double>(quotient)));
}

// An amount in cents as euros: "15" for 1500, "15.50" for 1550, always with a
// point whatever the host's locale.
std::string montant_euros(int32_t v) {
  // Widened before the negation, since the lowest 32-bit value has no positive counterpart in 32
  // bits.
  const int64_t absolu = v < 0 ? -int64_t{v} : int64_t{v};
  std::string out = v < 0 ? "-" : "";
  char b[24];
  const auto fin = std::to_chars(b, b + sizeof b, absolu / 100).ptr;
  out.append(b, fin);
  if (const int64_t centimes = absolu % 100) {
    out += '.';
    out += static_cast<char>('0' + centimes / 10);
    out += static_cast<char>('0' + centimes % 10);
  }
  return out;
}

// The label: each '$' and digit 1 to 8 replaced by that parameter as an
// amount in euros. The string grows as the expansion needs; a '$' not
// followed by such a digit expands to nothing.
std::string libelle(const FormuleR& fo) {
  std::string out;
  const std::string& m = fo.modele_libelle;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] != '$') {
      out += m[i];
      continue;
    }
    // "$3" reads parametres[2]. In "$9" the '$' is dropped and the 9 is copied by the next turn.
    if (i + 1 < m.size() && m[i + 1] >= '1' && m[i + 1] <= '8') {
      out += montant_euros(fo.parametres[static_cast<size_t>(m[i + 1] - '1')].value_or(0));
      ++i;
    }
  }
  return out;
}

[[nodiscard]] uint16_t usTRQZP5_ControleCoherenceFormule(Facture& f, ActeR& a, bool& arret) {
  FormuleR& fo = a.formule;
  auto stop = [&](ListeDiagnostics& liste, const char* code, std::string_view complement = {}) {
    arret = true;
    return usTRQZP5_SoumettreDiagnostic(f, liste, code, complement);
  };
  if (fo.numero.empty()) return stop(a.diagnostics, "0103");
  if (uint16_t cr = ouvrir_commune(f, f.t4, "T4")) return cr;
  // The line found here stays current, and the column reads below depend on it.
  if (!f.t4.rechercher_texte(1, fo.numero, 3, false)) return stop(a.diagnostics, "0106");
  if (fo.mauvais_parametre) {
    arret = true;
    return usTRQZP5_SoumettreDiagnosticParametre(f, a.diagnostics, "0112", fo.numero_mauvais_parametre);
  }
  std::array<int32_t, 8> cellules{};
  for (uint8_t p = 0; p < 8; ++p) {
    uint32_t taille = 0;
    if (!f.t4.lire_i32(static_cast<uint8_t>(2 + p), cellules[p], taille)) return TRQR_CR_INTERNE;
  }
  // An odd cell marks a parameter to be supplied, an even one holds twice a fixed value: 13000
  // fixes 6500. The contract's values fill the odd slots in order, so with slots 1 and 6 open its
  // second value goes to slot 6.
  if (fo.ligne_contrat) {
    const LigneContrat& l = *fo.ligne_contrat;
    unsigned pris = 0;
    for (size_t p = 0; p < 8; ++p) {
      if (cellules[p] & 1) {
        // The contract has run out of values; a slot left empty is reported as 0104 below.
        if (pris >= l.nb_parametres) break;
        fo.parametres[p] = l.parametres[pris++];
      } else {
        fo.parametres[p] = cellules[p] / 2;
      }
    }
    if (l.nb_parametres > pris) return stop(f.diagnostics, "0218");
  } else {
    for (uint8_t p = 0; p < 8; ++p) {
      if (cellules[p] & 1) continue;
      // A fixed parameter may not also be given by the invoice, even with the same value.
      if (fo.parametres[p]) {
        arret = true;
        return usTRQZP5_SoumettreDiagnosticParametre(f, a.diagnostics, "0112", p + 1u);
      }
      fo.parametres[p] = cellules[p] / 2;
    }
  }
  if (!f.t4.lire(11, fo.modele_libelle)) return TRQR_CR_INTERNE;
  for (uint8_t p = 0; p < 8; ++p)
    if (!fo.parametres[p]) {
      arret = true;
      return usTRQZP5_SoumettreDiagnosticParametre(f, a.diagnostics, "0104", p + 1u);
    }
  if (!fo.dr)
    return stop(a.diagnostics, "0105",
                "D\xE9pense r\xE9"
                "elle");
  if (!fo.mro) return stop(a.diagnostics, "0105", "Montant remboursable par l'AMO");
  if ((*fo.parametres[kPctTR] != 0 || *fo.parametres[kPctTM] != 0) && !fo.tr)
    return stop(a.diagnostics, "0105", "Tarif de responsabilit\xE9");
  if (*fo.parametres[kPctTC] != 0 && !fo.tc) return stop(a.diagnostics, "0105", "Tarif de convention");
  // No diagnostic on the act: the flag makes usTRQZP5_TraiterFacture submit a single 0108 for the
  // invoice, and later acts are no longer calculated.
  if (*fo.parametres[kPctPMSS] != 0 && !fo.pmss) {
    f.pmss_manquant = true;
    arret = true;
    return 0;
  }
  if (*fo.parametres[kPctTM] != 0) {
    fo.tm = *fo.tr - *fo.mro;
    tracer(TRQSI_TRC_LIGNE, "TM=%d", *fo.tm);
  }
  return 0;
}

[[nodiscard]] uint16_t usTRQZP5_CalculFormule(Facture& f, ActeR& a) {
  FormuleR& fo = a.formule;
  int64_t d = int64_t{*fo.dr} - *fo.mro;
  // If 0110 does not block, the calculation goes on and the negative amount ends up as 0.
  if (d < 0)
    if (uint16_t cr = usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0110")) return cr;
  if (a.diagnostics.bloquant) return 0;
  auto p = [&](Parametre n) { return *fo.parametres[n]; };
  // A ceiling of 0 means no ceiling.
  if (p(kPlafond) != 0 && p(kPlafond) < d) d = p(kPlafond);
  // The sum is in tenths, hence the factor 10 on the fixed amount. The 64-bit terms keep the
  // addition from overflowing.
  const int64_t s =
      usTRQZP5_CalculPourcentage(p(kPctDR), *fo.dr) + usTRQZP5_CalculPourcentage(p(kPctTR), fo.tr.value_or(0)) +
      usTRQZP5_CalculPourcentage(p(kPctMRO), *fo.mro) + usTRQZP5_CalculPourcentage(p(kPctPMSS), fo.pmss.value_or(0)) +
      usTRQZP5_CalculPourcentage(p(kPctTM), fo.tm.value_or(0)) + 10 * int64_t{p(kForfait)} +
      usTRQZP5_CalculPourcentage(p(kPctTC), fo.tc.value_or(0));
  int64_t r = s / 10;
  // Rounds half up: 12345 gives 1234 with 5 left over, hence 1235. The result then counts only if
  // it is below d.
  if (s - 10 * r >= 5) ++r;
  if (r < d) d = r;
  if (d < 0) {
    tracer(TRQSI_TRC_LIGNE, "Montant negatif %lld ramene a 0", static_cast<long long>(d));
    d = 0;
  }
  const int32_t amount = borne(static_cast<long double>(d));
  tracer(TRQSI_TRC_LIGNE, "Resultat du calcul de la formule = %d", amount);
  a.montant_amc = amount;
  a.libelle = libelle(fo);
  return 0;
}

}  // namespace

[[nodiscard]] uint16_t usTRQZP5_CalculerMontantAMC(Facture& f, ActeR& a) {
  FormuleR& fo = a.formule;
  fo.dr = a.dr;
  fo.tr = a.tr;
  fo.mro = a.mro;
  fo.tc = a.tc;
  fo.pmss = f.pmss;
  bool arret = false;
  if (uint16_t cr = usTRQZP5_ControleCoherenceFormule(f, a, arret)) return cr;
  if (arret || a.diagnostics.bloquant || f.diagnostics.bloquant || f.pmss_manquant) return 0;
  if (uint16_t cr = usTRQZP5_CalculFormule(f, a)) return cr;
  // The amount may have come with the act's group; a blocked calculation must not return it.
  if (a.diagnostics.bloquant) {
    a.montant_amc.reset();
    return 0;
  }
  a.calcule = true;
  a.montant_tables = true;
  return 0;
}

[[nodiscard]] uint16_t usTRQZP5_EcrireDescFormule(Table& t4, DescFormule& d) {
  std::string numero;
  if (!t4.lire(1, numero)) return TRQR_CR_INTERNE;
  d.numero = numero;
  if (!t4.lire(10, d.texte1) || !t4.lire(12, d.texte2)) return TRQR_CR_INTERNE;
  for (uint8_t p = 0; p < 8; ++p) {
    int32_t cellule = 0;
    uint32_t taille = 0;
    if (!t4.lire_i32(static_cast<uint8_t>(2 + p), cellule, taille)) return TRQR_CR_INTERNE;
    // Fixed parameters are left out. For an odd cell the half is still returned as the entry's
    // value: 13001 gives 6500.
    if (!(cellule & 1)) continue;
    DescFormule::Entree e{static_cast<uint8_t>(p + 1), cellule / 2, {}, (p == kPlafond || p == kForfait) ? 'M' : 'P'};
    if (!t4.lire(static_cast<uint8_t>(13 + p), e.nom)) return TRQR_CR_INTERNE;
    d.entrees.push_back(std::move(e));
  }
  return 0;
}

}  // namespace trqr
