// The ten stages of the DPC selection, each shown by the formula that the act
// is rated with (group 3710) or by its diagnostics. The fixture package gives
// formula 001 the patient's share (1000 here), 003 a flat 7 euros (700), 002
// a rate of TR from the card, and 102 a coverage formula.
#include "engine_api.h"

namespace {

using namespace rate4test;

// The worked invoice with its reserved zone, act code and extra lines.
std::string facture(const std::string& ruf, const std::string& code = "C", const std::string& extra = "") {
  std::string lignes;
  for (size_t p = 0; p < ruf.size();) {
    const size_t fin = std::min(ruf.find('\n', p), ruf.size());
    lignes += "ruf " + ruf.substr(p, fin - p) + "\n";
    p = fin + 1;
  }
  std::string s = replace(source("facture4.zinsrc"), "ruf dpc 1 display 2 cond 2=1 category 1\n", lignes);
  s = replace(s, "4=C ", "4=" + code + " ");
  return s + extra;
}

struct Stage {
  const char* what;
  std::string invoice;
  std::string result;  // the act's group 3710, or its diagnostics and the invoice's
};

std::string result(const Output& out) {
  if (const Group* g = find(out.groups, 3710)) {
    std::string s = "3710";
    for (const auto& f : g->fields) s += " " + f;
    return s;
  }
  std::string s;
  for (const auto& d : diagnostics(out.groups)) s += (s.empty() ? "" : " ") + d;
  return s;
}

TEST(Engine4Selection, Stages) {
  const std::string c1 = "dpc 1 display 2 cond 2=1 category 1";
  const Stage cases[] = {
      // 1. Definition criteria.
      {"1: no rule holds for a criterion", facture(c1, "C", ""), "3710 1 001 0"},
      {"1: no rule holds (AMO frame 3)", replace(facture(c1), "group 1410 1 1=0", "group 1410 1 1=3"), "240516@"},
      {"1: a rule finds no value", facture(c1, "C", "group 1180 1\n"), "240514@"},
      // 2. Elementary DPCs whose definition matches.
      {"2: definition value met", facture("dpc 2 display 2 cond 2=1 category 1", "K"), "3710 1 001 0"},
      {"2: definition value not met", facture("dpc 2 display 2 cond 2=1 category 1", "C"), "140513@1"},
      {"2: exclusion value met", replace(facture("dpc 3 display 2 cond 2=1 category 1"), "6=1\n", "6=2\n"), "140513@1"},
      {"2: exclusion value not met", facture("dpc 3 display 2 cond 2=1 category 1"), "3710 1 001 0"},
      // 3. A second line of the DPC excludes the act code.
      {"3: excluded by another line", facture("dpc 4 display 2 cond 2=1 category 1", "X"), "140513@1"},
      {"3: not excluded", facture("dpc 4 display 2 cond 2=1 category 1", "C"), "3710 1 001 0"},
      // 4. Compound DPCs, also a compound of a compound.
      {"4: compound of a compound found", facture("dpc 60 display 2 cond 2=1 category 1", "K"), "3710 1 001 0"},
      {"4: compound without matching member", facture("dpc 60 display 2 cond 2=1 category 1", "C"), "140513@1"},
      // 5. Comparison with the card.
      {"5: DPC not among the candidates", facture("dpc 99 display 2 cond 2=1 category 1"), "140513@1"},
      {"5: one DPC twice gives two entries", facture(c1 + "\ndpc 1 display 2 cond 2=1 category 3"), "3710 1 003 0"},
      // 6. Application conditions of the DAF.
      {"6: none of criteria 2 to 5 met", facture("dpc 1 display 2 category 1"), "140513@1"},
      {"6: criterion 1 rejects", facture("dpc 1 display 2 cond 1=1 cond 2=1 category 1"), "140513@1"},
      {"6: criterion 1 holds", facture("dpc 1 display 2 cond 1=1 cond 2=1 category 1", "C", "group 1180 1 1=S\n"),
       "3710 1 001 0"},
      {"6: criterion 6 rejects", facture("dpc 1 display 2 cond 2=1 cond 6=0 category 1"), "140513@1"},
      {"6: contract line without conditions", facture("contract 4"), "140513@1"},
      // 7. Definition-criterion priority beats the lower amount.
      {"7: elementary DPCs", facture("dpc 5 display 2 cond 2=1 category 3\ndpc 6 display 2 cond 2=1 category 1", "K"),
       "3710 1 001 0"},
      {"7: compound DPC", facture("dpc 5 display 2 cond 2=1 category 3\ndpc 60 display 2 cond 2=1 category 1", "K"),
       "3710 1 001 0"},
      // 8. Action-criterion priority: the coverage formula beats the calculation.
      {"8: coverage formula kept, refused without the act's formula",
       facture(c1 + "\ndpc 1 display 2 cond 2=1 category 4"), "240512@1"},
      {"8: coverage formula kept and accepted with formula 102",
       facture(c1 + "\ndpc 1 display 2 cond 2=1 category 4", "C", "group 3710 5 1=1 2=102 3=1 4=2 5=5000\n"),
       "3710 1 102 1 2 5000"},
      // 9. Lowest amount, whatever the order.
      {"9: lowest amount", facture(c1 + "\ndpc 1 display 2 cond 2=1 category 3"), "3710 1 003 0"},
      {"9: lowest amount listed first", facture("dpc 1 display 2 cond 2=1 category 3\n" + c1), "3710 1 003 0"},
      // 10. Equal in everything: the first in order.
      {"10: first of equals",
       facture("dpc 1 display 2 cond 2=1 category 2\ndpc 1 display 2 cond 2=1 category 2\n"
               "id index 0\nid index 1\nvalue 5000\nvalue 6000"),
       "3710 1 002 1 3 5000"},
      {"10: first of equals, other order",
       facture("dpc 1 display 2 cond 2=1 category 2\ndpc 1 display 2 cond 2=1 category 2\n"
               "id index 1\nid index 0\nvalue 5000\nvalue 6000"),
       "3710 1 002 1 3 6000"},
  };
  Engine e;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Output out = e.rate(zone(c.invoice));
    ASSERT_EQ(out.cr, 0);
    EXPECT_EQ(result(out), c.result);
  }
}

TEST(Engine4Selection, RepeatedActGroups) {
  // Quantities of the act's groups 1720: at most one zero and one non-zero.
  const std::string q0 = "group 1720 4 1=1 2=123 4=0\n", q3 = "group 1720 4 1=1 2=124 4=3\n",
                    q2 = "group 1720 4 1=1 2=125 4=2\n";
  const std::string c1 = "dpc 1 display 2 cond 2=1 category 1";
  // Criterion 2 is read from group 1720 for these cases.
  Workdir w(replace(source("tables4.trqsrc"), "line 2 | 1610 | 4 | A | + | *",
                    "line 2 | 1720 | 2 | A | + | *\nline 2 | 1610 | 4 | A | + | *"));
  Engine e(&w);
  const struct {
    std::string extra;
    std::string result;
  } cases[] = {
      {q0 + q3, "3710 1 001 0"},
      {q0 + q0, "240519@1"},
      {q3 + q2, "240519@1"},
      {q0 + q3 + q2, "240519@1"},
      {"group 1710 2 1=1 2=5\ngroup 1710 2 1=1 2=6\n", "3710 1 001 0"},  // 1710 is not read here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const Output out = e.rate(zone(facture(c1, "C", c.extra)));
    ASSERT_EQ(out.cr, 0);
    EXPECT_EQ(result(out), c.result);
    if (c.result == "240519@1") {
      EXPECT_EQ(find(out.groups, 1610)->fields.at(14), "0");
    }
  }
}

TEST(Engine4Selection, ADataErrorAtTheLowestAmountIsTheActsDiagnostic) {
  // Two entries reach the amount comparison and the act's own data (DR below
  // the MRO) make a formula fail: the act is refused with that diagnostic and
  // the next act is rated, as with a single entry.
  const std::string c1 = "dpc 1 display 2 cond 2=1 category 1";
  const std::string second = "group 1610 16 1=2 4=C 6=5000 12=4000 14=3000\n";
  const struct {
    const char* what;
    std::string invoice;
    std::vector<std::string> diagnostics;
  } cases[] = {
      {"DR below the MRO, one entry", replace(facture(c1, "C", second), "6=5000", "6=2000"), {"240110@1", "140503@2"}},
      {"DR below the MRO, two entries",
       replace(facture(c1 + "\ndpc 1 display 2 cond 2=1 category 3", "C", second), "6=5000", "6=2000"),
       {"240110@1", "140503@2"}},
  };
  Engine e;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool aide : {false, true}) {
      const Output out = aide ? e.help(zone(c.invoice)) : e.rate(zone(c.invoice));
      ASSERT_EQ(out.cr, 0);
      EXPECT_EQ(diagnostics(out.groups), c.diagnostics);
      ASSERT_NE(find(out.groups, 1610), nullptr);
      EXPECT_EQ(find(out.groups, 1610)->fields.at(0), "1");
      EXPECT_EQ(find(out.groups, 1610)->fields.at(14), "0");
    }
  }
}

TEST(Engine4Selection, AnErrorOfOneActEndsTheCallWithoutOutput) {
  // Without a priority for coverage formulas, the first act's selection fails
  // at stage 8; the second act alone would be rated.
  Workdir w(replace(source("tables4.trqsrc"), "line P | 2\n", ""));
  Engine e(&w);
  const std::string card =
      "dpc 2 display 2 cond 2=1 category 4\ndpc 6 display 2 cond 2=1 category 1\ndpc 1 display 2 cond 2=1 category 1";
  const std::string second = "group 1610 16 1=2 4=C 6=5000 12=4000 14=3000\n";
  EXPECT_EQ(e.rate(zone(facture(card, "C", second))).cr, 0);
  EXPECT_EQ(e.rate(zone(facture(card, "K", second))).cr, 0xDFE2);
  EXPECT_EQ(e.help(zone(facture(card, "K", second))).cr, 0xDFE2);
}

}  // namespace
