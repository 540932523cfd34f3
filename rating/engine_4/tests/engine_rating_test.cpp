// Rating through librate4 loaded by name, as the front loads it: the worked
// invoice 4 and the invoice checks around it.
#include "engine_api.h"

namespace {

using namespace rate4test;

// Rates the worked invoice and variants of it, and compares the output groups as text, so that
// their order and their fields are both checked. Most variants change one passage of the source
// through variant(), which needs the exact wording held in kActe and kAMC. An invoice that cannot
// be rated still returns code 0: the reason is in a group 3750, whose last field is the act
// number, or empty when the whole invoice is concerned.
std::string worked() { return source("facture4.zinsrc"); }

// The worked invoice with one line replaced (or, with an empty `from`, a line added).
std::string variant(const std::string& from, const std::string& to) {
  // An empty `to` takes the passage out but leaves its line ending in the source.
  return from.empty() ? worked() + to + "\n" : replace(worked(), from, to);
}

// The amounts behind most results: 4000 in field 12 less 3000 in field 14 gives the 1000 expected.
// Field 6, the DR, must not be below field 14.
const std::string kActe = "group 1610 16 1=1 4=C 6=5000 12=4000 14=3000";
// The tests vary single characters of field 5. A leading 1 comes back as 4 once the act is rated,
// a leading 0 is left alone and a leading 2 conflicts with the card; T allows direct payment and H
// refuses it.
const std::string kAMC = "group 1321 13 5=\"1 T0\"";

TEST(Engine4Rating, WorkedInvoice4GivesItsOutputGroupsInOrder) {
  Engine e;
  const Output out = e.rate(zone(worked()));
  ASSERT_EQ(out.cr, 0);
  EXPECT_EQ(describe(out.groups),
            "1321{||||4 T0||||||||}\n"
            "1450{4|0100}\n"
            "1610{1||||||||||||||1000|}\n"
            "3710{1|001|0}\n"
            "3750{140503|Montant calcule|1}\n"
            "1910{||||1000|1000}\n");
}

TEST(Engine4Rating, InvoiceChecks) {
  // One engine rates the cases in turn, so nothing may carry over from a refused invoice to the
  // next. An act that fails gets group 1610 with amount 0 and no total in group 1910, whereas an
  // act with nothing left to pay does get a total of 0. A specified amount adds group 2010, and
  // whether it equals the computed one changes only the diagnostic. The label with \xE8 is split
  // in two because the letters "ce" after it would be read as more hexadecimal digits.
  expect_outputs({
      {"complementary zone present", variant("", "group 107 1 1=4567"), "3750{240511|Zone mutuelle presente|}\n"},
      {"direct payment refused by the AMC data", variant(kAMC, "group 1321 13 5=\"1 H0\""),
       "1450{4|0100}\n3750{240100|Tiers payant refuse|}\n"},
      {"no AMC data", variant(kAMC, "group 1321 13"), "3750{240101|Pas d'information de tiers payant|}\n"},
      {"blank direct-payment indicator", variant(kAMC, "group 1321 13 5=\"1 \x20\x30\""),
       "3750{240101|Pas d'information de tiers payant|}\n"},
      {"processing indicator absent", variant("group 109 10 4=25 10=4", "group 109 10 10=4"),
       "1321{||||1 T0||||||||}\n1450{4|0100}\n3750{240514|Donnee absente : Indicateur de traitement AMC|}\n"},
      {"blank nature of the supporting document", variant(kAMC, "group 1321 13 5=\" 2T0\""),
       "3750{240514|Donnee absente : Nature de la pi\xE8"
       "ce justificative AMC|}\n"},
      {"no practitioner", variant("group 1120 6 1=12345678 5=1 6=1", ""),
       "3750{240514|Donnee absente : Identification PS|}\n"},
      {"practitioner without identification", variant("1=12345678 ", ""),
       "3750{240514|Donnee absente : Num\xE9ro d'identification PS|}\n"},
      {"no insurance nature", variant("group 1511 2", ""), "3750{240514|Donnee absente : Nature d'assurance|}\n"},
      {"no AMO frame", variant("group 1410 1 1=0", "group 1410 1"),
       "3750{240514|Donnee absente : Cadre de remboursement AMO|}\n"},
      {"no act", variant(kActe, ""), "3750{240520|Pas d'acte|}\n"},
      {"invoice-level formula", variant("", "group 3720 2 1=001"), "3750{240102|Formule de facture interdite|}\n"},
      {"AMC data starting with 2 beside the card", variant(kAMC, "group 1321 13 5=\"2 T0\""),
       "3750{240510|Donnees AMC incompatibles avec la carte|}\n"},
      {"act code of four blanks", variant(kActe, "group 1630 12 1=1 3=\"    \" 5=5000 7=4000 9=3000"),
       "1630{1|||||||||0||}\n3750{240514|Donnee absente : Type de l'indemnit\xE9 kilom\xE9trique|1}\n"},
      {"act without TR", variant(kActe, "group 1610 16 1=1 4=C 6=5000 14=3000"),
       "1610{1||||||||||||||0|}\n3750{240514|Donnee absente : Tarif de responsabilit\xE9|1}\n"},
      {"parameter given twice", variant("", "group 3710 7 1=1 2=001 3=2 4=3 5=100 6=3 7=200"),
       "1610{1||||||||||||||0|}\n3750{240112|Parametre non autorise : Pourcentage TR|1}\n"},
      {"parameter number out of range", variant("", "group 3710 5 1=1 2=001 3=1 4=9 5=100"),
       "1610{1||||||||||||||0|}\n3750{240112|Parametre non autorise : n\xB0 9|1}\n"},
      {"nothing left to pay", variant(kActe, "group 1610 16 1=1 4=C 6=3000 12=4000 14=3000"),
       "1610{1||||||||||||||0|}\n3710{1|001|0}\n3750{140503|Montant calcule|1}\n1910{||||0|0}\n"
       "3750{240521|Rien a payer|}\n"},
      {"specified amount equal to the computed one", variant(kActe, kActe + " 15=1000"),
       "1321{||||4 T0||||||||}\n1450{4|0100}\n1610{1||||||||||||||1000|}\n2010{1|}\n3710{1|001|0}\n"
       "3750{140503|Montant calcule|1}\n1910{||||1000|1000}\n"},
      {"specified amount different", variant(kActe, kActe + " 15=900"),
       "1321{||||4 T0||||||||}\n1450{4|0100}\n1610{1||||||||||||||1000|}\n2010{1|}\n3710{1|001|0}\n"
       "3750{140504|Montant specifie different|1}\n1910{||||1000|1000}\n"},
      {"AMC data starting with 0 is not rewritten", variant(kAMC, "group 1321 13 5=\"0 T0\""),
       "1450{4|0100}\n1610{1||||||||||||||1000|}\n3710{1|001|0}\n3750{140503|Montant calcule|1}\n"
       "1910{||||1000|1000}\n"},
  });
}

// The input has X, neither T nor H, so the H in the output can only come from the engine. The
// leading 1 stays because the act is not rated, and the diagnostic is 240502, not the 240100 that
// an H in the input gives.
TEST(Engine4Rating, ProcessingIndicatorOutOfRangeRewritesTheDirectPaymentIndicator) {
  Engine e;
  const Output out = e.rate(zone(replace(replace(worked(), "4=25", "4=45"), "1 T0", "1 X0")));
  ASSERT_EQ(out.cr, 0);
  EXPECT_EQ(describe(out.groups),
            "1321{||||1 H0||||||||}\n1450{4|0100}\n3750{240502|Tiers payant refuse par l'AMC|}\n");
  // The same in a help call.
  const Output help = e.help(zone(replace(replace(worked(), "4=25", "4=45"), "1 T0", "1 X0")));
  ASSERT_EQ(help.cr, 0);
  EXPECT_EQ(describe(help.groups),
            "1321{||||1 H0||||||||}\n1450{4|0100}\n3750{240502|Tiers payant refuse par l'AMC|}\n");
}

TEST(Engine4Rating, UnreadableCardGivesAnEmptyGroup111) {
  Engine e;
  const Output out = e.rate(zone(replace(worked(), "group 111 1 1=@ruf", "group 111 1 1=\"1! !2( !\"")));
  ASSERT_EQ(out.cr, 0);
  // The card group comes back without fields, and no act group follows because rating stops there.
  EXPECT_EQ(describe(out.groups), "111{}\n3750{240505|Zone carte illisible|}\n");
}

// The group holds five fields, so the announced count cannot serve as the loop's only limit. The
// one parameter present is accepted and the act is rated as usual.
TEST(Engine4Rating, ParameterCountBeyondTheGroupEndsWithItsFields) {
  Engine e;
  // 99999999 parameters announced, one given: read as far as the group goes.
  const Output out = e.rate(zone(variant("", "group 3710 5 1=1 2=001 3=99999999 4=6 5=10000")));
  ASSERT_EQ(out.cr, 0);
  EXPECT_EQ(diagnostics(out.groups), std::vector<std::string>{"140503@1"});
}

TEST(Engine4Rating, ActsAreRatedInInputOrderWithTheirOwnGroups) {
  Engine e;
  // The second act has 400 in field 7 and 0 in field 9, so it gives 400. Its specified amount of
  // 300 differs, hence 140504 for act 2 only.
  const std::string two =
      variant(kActe, kActe + "\ngroup 2020 2 2=4000\ngroup 1620 12 1=2 3=IFD 4=400 7=400 9=0 10=300");
  const Output out = e.rate(zone(two));
  ASSERT_EQ(out.cr, 0);
  // Each act's groups stay together, between the invoice's groups 1321 and 1450 and the single
  // total, 1000 + 400 = 1400.
  EXPECT_EQ(describe(out.groups),
            "1321{||||4 T0||||||||}\n1450{4|0100}\n"
            "1610{1||||||||||||||1000|}\n3710{1|001|0}\n3750{140503|Montant calcule|1}\n"
            "1620{2|||||||||400||}\n2010{2|}\n3710{2|001|0}\n3750{140504|Montant specifie different|2}\n"
            "1910{||||1400|1400}\n");
}

}  // namespace
