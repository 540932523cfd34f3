// Formula kernel: the computation, the coherence checks and the description
// of a formula written as group 3760.
#include <cstring>

#include "unit_support.h"

namespace {

using namespace trq4;
using namespace rate4test;

// Builds a formula with nothing missing, so that a case states only the figures that matter to it.
Formule formule(int32_t dr, int32_t mro, std::initializer_list<std::pair<Parametre, int32_t>> params, int32_t tr = 0,
                int32_t tm = 0) {
  Formule f;
  // Four bytes, to copy the terminating zero as well.
  std::memcpy(f.acNumero, "001", 4);
  f.dr = {true, dr};
  f.mro = {true, mro};
  f.tr = {true, tr};
  f.tm = {true, tm};
  // Every parameter is marked present with value 0 before the given ones overwrite it. The ceiling
  // is thus 0 by default, and the computation cases rely on 0 meaning no cap.
  for (int k = 0; k < 8; ++k) f.param[k] = {true, 0};
  for (auto [p, v] : params) f.param[p] = {true, v};
  return f;
}

using Engine4Formula = Started;

// Rates are in hundredths of a percent: 4000 * 3000 / 10000 = 1200. The result is rounded to the
// nearest unit, so 123.5 gives 124 and 123.4 gives 123, then held between 0 and DR - MRO: a flat
// 700 with 3500 - 3000 becomes 500.
TEST_F(Engine4Formula, Computation) {
  const struct {
    const char* what;
    Formule f;
    int32_t amount;
  } cases[] = {
      {"worked example", formule(5000, 3000, {{kTauxTR, 3000}}, 4000), 1200},
      {"S = 1235 rounds up", formule(100000, 0, {{kTauxTR, 1235}}, 1000), 124},
      {"S = 1234 rounds down", formule(100000, 0, {{kTauxTR, 1234}}, 1000), 123},
      {"ceiling 0 does not cap", formule(5000, 3000, {{kTauxTR, 3000}, {kPlafond, 0}}, 4000), 1200},
      {"ceiling 500 caps", formule(5000, 3000, {{kTauxTR, 3000}, {kPlafond, 500}}, 4000), 500},
      {"flat amount", formule(5000, 3000, {{kForfait, 700}}), 700},
      {"flat amount capped by DR - MRO", formule(3500, 3000, {{kForfait, 700}}), 500},
      {"DR equal to MRO", formule(3000, 3000, {{kTauxDR, 10000}}), 0},
      {"share at 100 percent", formule(5000, 3000, {{kTauxTM, 10000}}, 4000, 1000), 1000},
      {"negative term gives 0", formule(5000, 3000, {{kForfait, -10}}), 0},
  };
  for (const auto& c : cases) {
    ListeDiagnostics diags;
    // A computed amount is never negative, so -1 shows whether the function wrote its result.
    int32_t amount = -1;
    EXPECT_EQ(usTRQ4_CalculFormule(diags, c.f, amount), 0) << c.what;
    EXPECT_EQ(amount, c.amount) << c.what;
    EXPECT_TRUE(diags.entrees.empty()) << c.what;
  }
}

// One unit below MRO is an error, whereas equality is accepted with an amount of 0. The caller's
// amount must stay untouched.
TEST_F(Engine4Formula, DRBelowMROIsAnErrorWithItsDiagnostic) {
  ListeDiagnostics diags;
  int32_t amount = -1;
  EXPECT_EQ(usTRQ4_CalculFormule(diags, formule(2999, 3000, {}), amount), 0xDFE2);
  EXPECT_EQ(amount, -1);
  EXPECT_EQ(codes(diags), std::vector<std::string>{"240110"});
}

TEST_F(Engine4Formula, CoherenceFixesParametersAndReportsWhatIsMissing) {
  Table t7;
  ASSERT_EQ(t7.ouvrir("T7"), 0);
  // "003" fixes the flat amount at 700 whatever the invoice gives.
  Formule f = formule(5000, 3000, {{kForfait, 100}});
  // Replaces the "001" set by `formule`; the number selects the T7 line to check against.
  std::memcpy(f.acNumero, "003", 4);
  ListeDiagnostics diags;
  bool pmss = false, ok = false;
  // The return value is 0 even for an incoherent formula; the verdict is in `ok`. The argument
  // before it turns diagnostics on or off.
  ASSERT_EQ(usTRQ4_ControleCoherenceFormule(f, t7, diags, pmss, true, ok), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(f.param[kForfait].val, 700);

  // "002" leaves the rate of TR to the card: missing, it is named.
  Formule g;
  std::memcpy(g.acNumero, "002", 4);
  g.dr = {true, 5000};
  // `diags = {}` empties the list within the call, so the checks below see only this call's
  // findings.
  ASSERT_EQ(usTRQ4_ControleCoherenceFormule(g, t7, diags = {}, pmss, true, ok), 0);
  EXPECT_FALSE(ok);
  ASSERT_EQ(diags.entrees.size(), 1u);
  EXPECT_EQ(diags.entrees[0].libelle, "Parametres manquants : Pourcentage TR");
  // Without diagnostics the answer is the same.
  ListeDiagnostics silence;
  ASSERT_EQ(usTRQ4_ControleCoherenceFormule(g, t7, silence, pmss, false, ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(silence.entrees.empty());

  // Unknown or missing formula numbers, a missing PMSS.
  Formule h = formule(5000, 3000, {});
  // A number absent from T7 gives 0106, an empty one 0103; the parameters are the same in both
  // calls.
  std::memcpy(h.acNumero, "999", 4);
  ASSERT_EQ(usTRQ4_ControleCoherenceFormule(h, t7, diags = {}, pmss, true, ok), 0);
  EXPECT_EQ(codes(diags), std::vector<std::string>{"240106"});
  h.acNumero[0] = '\0';
  ASSERT_EQ(usTRQ4_ControleCoherenceFormule(h, t7, diags = {}, pmss, true, ok), 0);
  EXPECT_EQ(codes(diags), std::vector<std::string>{"240103"});
  Formule p;
  std::memcpy(p.acNumero, "005", 4);
  p.dr = {true, 5000};
  p.mro = {true, 3000};
  // A needed PMSS is not a fault of the formula: `ok` is true and only the flag is raised, leaving
  // the caller to report it once for the whole invoice. The flag is reset first so that its value
  // comes from this call.
  ASSERT_EQ(usTRQ4_ControleCoherenceFormule(p, t7, diags = {}, pmss = false, true, ok), 0);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(pmss);
}

TEST_F(Engine4Formula, DescriptionGroup3760) {
  Table t7;
  ASSERT_EQ(t7.ouvrir("T7"), 0);
  // Must come before the description is written, which takes the formula from the table's current
  // line.
  ASSERT_TRUE(chercher_formule(t7, "004"));
  DescFormule d;
  ASSERT_EQ(usTRQ4_EcrireDescFormule(d, t7), 0);
  EXPECT_EQ(d.nbParam, 2);
  // Only the second parameter gets a value; the ceiling stays at 0 to show the empty field.
  d.param[1].valeur = 2500;
  t_ZONE_TLV z{};
  ASSERT_EQ(si.usTRQSIzon_CreerZone(&z, 0, usTRQ4_AllouerReAllouerZoneMem), 0);
  const std::string acte = "2";
  // After the act, number, two labels and the count come four fields per parameter, the value
  // last: "2|Taux DR|P|2500".
  ASSERT_EQ(usTRQ4_Formate3760(&acte, d, z), 0);
  // A valorised ceiling of 0 is written as an empty field.
  EXPECT_EQ(describe(decode(z.pcBuffer, z.ulTailleDonnees)),
            "3760{2|004|Prise en charge|PEC|2|1|Plafond|M||2|Taux DR|P|2500}\n");
  // The zone's buffer comes from the engine's allocator and belongs to the test, so it is released
  // with the engine's own function.
  vTRQ4_free(z.pcBuffer);
}

}  // namespace
