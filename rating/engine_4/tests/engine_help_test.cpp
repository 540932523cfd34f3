// Help calls: what the invoice would get.
#include "engine_api.h"

namespace {

using namespace rate4test;

// Sends variants of the worked invoice through the help call and checks which groups describe what
// each act would get. The helpers edit the invoice text: facture() swaps the card's reserved-zone
// entry and can append groups, while sans_carte() takes the card group out. Full outputs are
// compared through expect_outputs(); the tests that need a scope or only some of the groups call
// help() on their own engine.
std::string facture(const std::string& ruf, const std::string& extra = "") {
  return replace(source("facture4.zinsrc"), "ruf dpc 1 display 2 cond 2=1 category 1", "ruf " + ruf) + extra;
}

// Group 111 is what refers to the reserved zone, so removing it leaves the invoice without one.
// The second replacement sets the practitioner's speciality, field 6.
std::string sans_carte(const std::string& specialite) {
  return replace(replace(source("facture4.zinsrc"), "group 111 1 1=@ruf\n", ""), "5=1 6=1\n",
                 "5=1 6=" + specialite + "\n");
}

TEST(Engine4Help, AutomaticByDisplayIndicator) {
  const std::string acte = "group 1610 16 1=1 4=C 6=5000 12=4000 14=3000";
  // Displays 2 and 3 give the amount in group 1610, displays 1 and 2 the formula in group 3710,
  // and display 4 only a diagnostic. A specified amount of 999 against the computed 1000 drops
  // group 1610 but keeps the total of 1000. Coverage formulas are listed in groups 3760 without an
  // amount. Refusals have codes of their own: 240502 here where rating gives 240100.
  expect_outputs(
      {
          {"display 2", facture("dpc 1 display 2 cond 2=1 category 1"),
           "1610{1||||||||||||||1000|}\n3710{1|001|0}\n3750{140503|Montant calcule|1}\n1910{||||1000|1000}\n"},
          {"display 3 with an equal specified amount",
           replace(facture("dpc 1 display 3 cond 2=1 category 1"), acte, acte + " 15=1000"),
           "1610{1||||||||||||||1000|}\n3750{140503|Montant calcule|1}\n1910{||||1000|1000}\n"},
          {"display 2 with a different specified amount",
           replace(facture("dpc 1 display 2 cond 2=1 category 1"), acte, acte + " 15=999"),
           "3710{1|001|0}\n3750{140504|Montant specifie different|1}\n1910{||||1000|1000}\n"},
          {"display 2 with a failed amount",
           replace(facture("dpc 1 display 2 cond 2=1 category 1"), "6=5000", "6=2000"),
           "1610{1||||||||||||||0|}\n3710{1|001|0}\n3750{240110|DR inferieure au MRO|1}\n"},
          {"display 3 with a failed amount",
           replace(facture("dpc 1 display 3 cond 2=1 category 1"), "6=5000", "6=2000"),
           "1610{1||||||||||||||0|}\n3750{240110|DR inferieure au MRO|1}\n"},
          {"display 1", facture("dpc 1 display 1 cond 2=1 category 1"),
           "3710{1|001|0}\n3750{140500|Affichage seul|1}\n"},
          {"display 4", facture("dpc 1 display 4 cond 2=1 category 1"), "3750{140500|Affichage seul|1}\n"},
          {"coverage formula 102", facture("dpc 1 display 2 cond 2=1 category 4"),
           "3760{1|102|Hors Tiers payant sur prise en Charge|HTP|1|2|Taux DR|P|10000}\n"
           "3750{140517|Prise en charge hors tiers payant|1}\n"},
          {"coverage formula with a label of its own", facture("dpc 1 display 2 cond 2=1 category 5"),
           "3760{1|102|Hors Tiers payant sur prise en Charge|HTP|1|2|Taux DR|P|10000}\n"
           "3760{1|004|Prise en charge|PEC|2|1|Plafond|M||2|Taux DR|P|}\n"
           "3750{140517|Prise en charge hors tiers payant|1}\n"},
          {"no applicable DPC", facture("dpc 99 display 2 cond 2=1 category 1"),
           "1610{1||||||||||||||0|}\n3750{140513|Pas de DPC applicable|1}\n1910{||||0|0}\n"},
          {"nothing left to pay", replace(facture("dpc 1 display 2 cond 2=1 category 1"), "6=5000", "6=3000"),
           "1610{1||||||||||||||0|}\n3710{1|001|0}\n3750{140503|Montant calcule|1}\n1910{||||0|0}\n"
           "3750{140522|Rien a payer (assistance)|}\n"},
          {"no direct-payment information", replace(facture("dpc 1 display 2 cond 2=1 category 1"), "5=\"1 T0\"", ""),
           "3750{240515|Pas d'information de tiers payant (assistance)|}\n"},
          {"direct payment refused", replace(facture("dpc 1 display 2 cond 2=1 category 1"), "1 T0", "1 H0"),
           "1450{4|0100}\n3750{240502|Tiers payant refuse par l'AMC|}\n"},
      },
      /*help=*/true);
}

TEST(Engine4Help, ScopeNamesOneAct) {
  Engine e;
  const std::string trois =
      facture("dpc 1 display 2 cond 2=1 category 1", "group 1610 16 1=3 4=C 6=6000 12=4000 14=3000\n");
  // The scope is matched with the act's number, not its position: the invoice holds acts 1 and 3,
  // so 2 is refused although there are two acts.
  EXPECT_EQ(e.help(zone(trois), 2).cr, 0xF802);
  const Output un = e.help(zone(trois), 3);
  ASSERT_EQ(un.cr, 0);
  EXPECT_EQ(diagnostics(un.groups), std::vector<std::string>{"140503@3"});
  ASSERT_NE(find(un.groups, 1910), nullptr);
  // Act 3 alone gives 4000 - 3000 = 1000; with act 1 the total would be 2000.
  EXPECT_EQ(find(un.groups, 1910)->fields.at(4), "1000");  // act 1 went through nothing
  const Output tous = e.help(zone(trois), 0);
  EXPECT_EQ(diagnostics(tous.groups), (std::vector<std::string>{"140503@1", "140503@3"}));
}

TEST(Engine4Help, WithoutReservedZoneTheFormulasOfTheSpeciality) {
  Engine e;
  // Joins the first two fields of each group 3760. The first is the act number, empty here because
  // the formulas belong to no act, so an entry reads ":001".
  auto formules = [](const Output& out) {
    std::string s;
    for (const Group& g : out.groups)
      if (g.id == 3760) s += (s.empty() ? "" : " ") + g.fields[0] + ":" + g.fields[1];
    return s;
  };
  const Output listee = e.help(zone(sans_carte("1")));
  ASSERT_EQ(listee.cr, 0);
  EXPECT_EQ(formules(listee), ":001 :003");
  // A speciality absent from T11: every formula of T7, in table order.
  const Output absente = e.help(zone(sans_carte("5")));
  ASSERT_EQ(absente.cr, 0);
  // Table order is not numeric order: 102 comes before 004.
  EXPECT_EQ(formules(absente), ":001 :002 :003 :102 :004 :005 :006");
}

}  // namespace
