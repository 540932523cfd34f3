// Semi-manual rating (no usable reserved zone) and the care-path check.
#include "engine_api.h"

namespace {

using namespace rate4test;

// The worked invoice without its group 111, the act replaced by `acte`.
std::string facture(const std::string& acte, const std::string& extra = "") {
  // Removing group 111 is what makes the rating semi-manual. `replace` throws when its text is
  // absent, so a reworded fixture stops the tests here instead of leaving the reserved zone in the
  // invoice.
  std::string s = replace(source("facture4.zinsrc"), "group 111 1 1=@ruf\n", "");
  // `acte` may hold several groups but must not end with a newline, which is added here. `extra`
  // lands after the whole invoice and brings its own newlines.
  s = replace(s, "group 1610 16 1=1 4=C 6=5000 12=4000 14=3000\n", acte + "\n");
  return s + extra;
}

// No newline at the end, so a case can append " 15=..." or " 16=..." to the same group. The
// declared size of 16 fields leaves room for both; a field number above the size is refused by the
// generator.
const std::string kActe = "group 1610 16 1=1 4=C 6=5000 12=4000 14=3000";

// A diagnostic code starting with 2 goes with an amount of 0 and without groups 1450 and 1910; one
// starting with 1 goes with a computed or accepted amount. Group 2010 comes out when the invoice
// gives field 15, and its second field is 1 only where that amount is kept without a formula.
TEST(Engine4SemiManual, Acts) {
  // The limit for undue gain is field 6 less field 14: 5000 - 3000 = 2000, so 2000 passes and 2001
  // gives 0. When a formula is present its result wins: 900 specified against 1000 computed pays
  // 1000 and only changes the diagnostic to 0506. Formula 002 at a rate of 2500 gives 4000 * 2500
  // / 10000 = 1000. Number "10" must not match "102", which is in the table.
  expect_outputs({
      {"specified amount without undue gain", facture(kActe + " 15=2000"),
       "1450{4|0100}\n1610{1||||||||||||||2000|}\n2010{1|1}\n3750{140503|Montant calcule|1}\n1910{||||2000|2000}\n"},
      {"specified amount with undue gain", facture(kActe + " 15=2001"),
       "1610{1||||||||||||||0|}\n2010{1|}\n3750{240507|Enrichissement sans cause|1}\n"},
      {"neither formula nor specified amount", facture(kActe),
       "1610{1||||||||||||||0|}\n3750{240103|Formule absente|1}\n"},
      {"formula and equal specified amount", facture(kActe + " 15=1000", "group 3710 3 1=1 2=001 3=0\n"),
       "1450{4|0100}\n1610{1||||||||||||||1000|}\n2010{1|}\n3710{1|001|0}\n3750{140503|Montant calcule|1}\n"
       "1910{||||1000|1000}\n"},
      {"formula and different specified amount", facture(kActe + " 15=900", "group 3710 3 1=1 2=001 3=0\n"),
       "1450{4|0100}\n1610{1||||||||||||||1000|}\n2010{1|}\n3710{1|001|0}\n"
       "3750{140506|Montant specifie different (semi-manuel)|1}\n1910{||||1000|1000}\n"},
      {"formula with a parameter from the invoice", facture(kActe, "group 3710 5 1=1 2=002 3=1 4=3 5=2500\n"),
       "1450{4|0100}\n1610{1||||||||||||||1000|}\n3710{1|002|1|3|2500}\n3750{140503|Montant calcule|1}\n"
       "1910{||||1000|1000}\n"},
      {"formula lacking its parameter", facture(kActe, "group 3710 3 1=1 2=002 3=0\n"),
       "1610{1||||||||||||||0|}\n3750{240104|Parametres manquants : Taux TR|1}\n"},
      {"formula given a fixed parameter", facture(kActe, "group 3710 5 1=1 2=003 3=1 4=7 5=100\n"),
       "1610{1||||||||||||||0|}\n3750{240112|Parametre non autorise : Montant du forfait|1}\n"},
      {"formula number that only begins another", facture(kActe, "group 3710 3 1=1 2=10 3=0\n"),
       "1610{1||||||||||||||0|}\n3750{240106|Formule inconnue|1}\n"},
      {"formula needing the PMSS, without it", facture(kActe, "group 3710 3 1=1 2=005 3=0\n"),
       "1610{1||||||||||||||0|}\n3750{240108|PMSS absent|}\n"},
      {"formula needing the PMSS, with it", facture(kActe, "group 3710 3 1=1 2=005 3=0\ngroup 3730 1 1=150000\n"),
       "1450{4|0100}\n1610{1||||||||||||||1500|}\n3710{1|005|0}\n3750{140503|Montant calcule|1}\n"
       "1910{||||1500|1500}\n"},
  });
}

TEST(Engine4SemiManual, EachActKeepsItsOwnGroup2010) {
  // The first act has no group 2010: a new one is written for it, not the
  // second act's, which is copied with its forcing indicator.
  Engine e;
  // Both amounts, 2000 and 500, are within the limit of 2000 and have no formula, so both acts are
  // forced. The only group 2010 of the invoice names act 2: its "X" has to become 1 while "suite"
  // is kept.
  const Output out = e.rate(zone(facture(kActe + " 15=2000\ngroup 1610 16 1=2 4=C 6=5000 12=4000 14=3000 15=500\n"
                                                 "group 2010 3 1=2 2=X 3=suite")));
  ASSERT_EQ(out.cr, 0);
  std::vector<std::string> groupes2010;
  for (const Group& g : out.groups)
    if (g.id == 2010)
      groupes2010.push_back(g.fields[0] + "|" + g.fields[1] + "|" + (g.fields.size() > 2 ? g.fields[2] : ""));
  // The exact list also fails on a third group 2010 or on a change of order.
  EXPECT_EQ(groupes2010, (std::vector<std::string>{"1|1|", "2|1|suite"}));
}

TEST(Engine4SemiManual, AMissingPMSSBlocksOnlyTheActsThatNeedIt) {
  // Act n with formula 005 (needs the PMSS, absent here) or 001.
  auto acte = [](int n, const char* formule) {
    // The formula group carries the act's own number, which ties it to that act when several are
    // chained.
    const std::string num = std::to_string(n);
    return "group 1610 16 1=" + num + " 4=C 6=5000 12=4000 14=3000\ngroup 3710 3 1=" + num + " 2=" + formule + " 3=0";
  };
  Engine e;
  // Act 1 cannot be computed and act 2 can, in the same invoice.
  const Output deux = e.rate(zone(facture(acte(1, "005") + "\n" + acte(2, "001"))));
  ASSERT_EQ(deux.cr, 0);
  // Act 1 gets 0 with no diagnostic of its own: 0108 has an empty act field. One act without a
  // result is enough for groups 1450 and 1910 to be left out, although act 2 keeps its 1000.
  EXPECT_EQ(describe(deux.groups),
            "1610{1||||||||||||||0|}\n1610{2||||||||||||||1000|}\n3710{2|001|0}\n"
            "3750{140503|Montant calcule|2}\n3750{240108|PMSS absent|}\n");
  // Eleven acts needing it: one 0108 for the invoice, never a full list.
  std::string onze;
  // The newline goes between acts only, since `facture` adds the last one.
  for (int n = 1; n <= 11; ++n) onze += (n > 1 ? "\n" : "") + acte(n, "005");
  // The diagnostic list holds ten entries and an eleventh different one is an internal error, so
  // one finding per act would make this call fail.
  const Output out = e.rate(zone(facture(onze)));
  ASSERT_EQ(out.cr, 0);
  EXPECT_EQ(diagnostics(out.groups), std::vector<std::string>{"240108@"});
  size_t actes = 0;
  // Each comparison adds 0 or 1. The acts must all come out even though none could be computed.
  for (const Group& g : out.groups) actes += g.id == 1610;
  EXPECT_EQ(actes, 11u);
}

TEST(Engine4SemiManual, CarePath) {
  // Left open after "5=" so that each case appends its rate of TM and the newline.
  const std::string tm = "group 3710 5 1=1 2=006 3=1 4=6 5=";
  // Group 1180 with "S" puts the invoice outside the care path. There the rate of TM may reach
  // 10000, that is 100 percent, but not 10001; inside, even 20000 passes. An increase in field 16
  // is refused even at 10000, and a 0 there counts as no increase.
  const struct {
    const char* what;
    std::string invoice;
    std::string diagnostics;
  } cases[] = {
      {"in the care path", facture(kActe, tm + "20000\n"), "140503@1"},
      {"outside, formula of type 1 and a rate of TM of 10000", facture(kActe, "group 1180 1 1=S\n" + tm + "10000\n"),
       "140503@1"},
      {"outside, a rate of TM of 10001", facture(kActe, "group 1180 1 1=S\n" + tm + "10001\n"), "240523@1"},
      {"outside, formula of another type", facture(kActe, "group 1180 1 1=S\ngroup 3710 5 1=1 2=002 3=1 4=3 5=10\n"),
       "240523@1"},
      {"outside, speciality listed in T12",
       replace(facture(kActe, "group 1180 1 1=S\ngroup 3710 5 1=1 2=002 3=1 4=3 5=10\n"), "6=1\n", "6=9\n"),
       "140503@1"},
      {"outside, increase of the insured's share", facture(kActe + " 16=100", "group 1180 1 1=S\n" + tm + "10000\n"),
       "240523@1"},
      {"outside, no increase", facture(kActe + " 16=0", "group 1180 1 1=S\n" + tm + "10000\n"), "140503@1"},
  };
  Engine e;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Output out = e.rate(zone(c.invoice));
    ASSERT_EQ(out.cr, 0);
    std::string d;
    // All codes are joined, so a 0523 added beside 0503 instead of replacing it would fail too.
    for (const auto& x : diagnostics(out.groups)) d += (d.empty() ? "" : " ") + x;
    EXPECT_EQ(d, c.diagnostics);
  }
}

}  // namespace
