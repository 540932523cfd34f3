// Code texts, the card type from the answer to reset, situation slots, the
// continuation rule after a call, the card-state tests and the menu states
// each introduction outcome leaves.
#include <gtest/gtest.h>

#include <string>

#include "codetexts.h"
#include "menus.h"
#include "scenarios.h"
#include "wrappers.h"

#include <korva/codetab.h>

namespace {

// Both LibelleCR and LibelleCR_TREMO fall back to this one text for a value they have no entry
// for. NomAPI has its own fallback, which the first check below covers.
const std::string kNonReferencee = "Erreur non référencée (mauvaise version des logiciels).";

// Each result is wrapped in std::string so that the characters are compared, not the addresses of
// two literals.
TEST(Codes, TextsOfOperationsCodesAndManagerWords) {
  EXPECT_EQ(std::string(cp::NomAPI(14)), "Numéro d'API inconnue");
  EXPECT_EQ(std::string(cp::NomAPI(15)), "ZRM_LecSituationsPS");
  EXPECT_EQ(std::string(cp::NomAPI(41)), "ZRM_InformationPS2");
  EXPECT_EQ(std::string(cp::NomAPI(203)), "ZRM_InformationPoste");
  EXPECT_EQ(std::string(cp::LibelleCR(0)), "OK.");
  EXPECT_EQ(std::string(cp::LibelleCR(255)), "Résultat du contrôle effectué incorrect.");
  EXPECT_EQ(std::string(cp::LibelleCR(19)), kNonReferencee);
  EXPECT_EQ(std::string(cp::LibelleCR(20)), kNonReferencee);
  EXPECT_EQ(std::string(cp::LibelleCR_TREMO(0x0004)), "Exclusivité déjà en cours : commande impossible.");
  EXPECT_EQ(std::string(cp::LibelleCR_TREMO(0x8020)), "Valeur réservée (ancien TREMO V1)");
  // 0x0104 is 0x0100 and 0x0004 together. 0x0004 alone has a text, as checked above, so the word
  // is looked up as a whole and not bit by bit.
  EXPECT_EQ(std::string(cp::LibelleCR_TREMO(0x0104)), kNonReferencee);  // two bits: no text of its own
  EXPECT_EQ(std::string(cp::LibelleCR_TREMO(0)), kNonReferencee);
}

TEST(Codes, CharacterTableOfCardTexts) {
  // The array has no terminating zero: the conversion works on the length passed, and the result
  // is rebuilt with that same length.
  char text[] = {'\xD8', '\xD9', '\xDA', '\xDB', '\xDC', 'A'};
  cp::ConvertStr(text, sizeof text);
  // 0xD9, 0xDA and 0xDB each move up by one, while 0xD8 and 0xDC stay. A converted byte is not
  // converted again: 0xD9 gives 0xDA, not 0xDC. The literal is cut before the A because a
  // hexadecimal escape would otherwise take it as one more digit.
  EXPECT_EQ(std::string(text, sizeof text), std::string("\xD8\xDA\xDB\xDC\xDC"
                                                        "A"));
  // Outside the three moved bytes the table must be the identity, or other characters of the
  // card's texts would change.
  for (int i = 0; i < 256; ++i) {
    if (i < 0xD9 || i > 0xDB) {
      EXPECT_EQ(TABCODECHAR[i], i);
    }
  }
}

// The type depends on bytes 11 and 12 together with the length: 0x31 0x12 gives type 1 with 13
// bytes but 0 with 12, since byte 12 then lies past the end of the answer. Type 0 is the result
// for a pair or a length that is not recognised.
TEST(Codes, CardTypeFromTheAnswerToReset) {
  const struct {
    uint8_t b11, b12;
    uint16_t length, type;
  } cases[] = {{0x31, 0x12, 13, 1}, {0x30, 0x12, 13, 2}, {0x01, 0x02, 14, 1},
               {0x31, 0x13, 13, 3}, {0x00, 0x00, 14, 0}, {0x31, 0x12, 12, 0}};
  for (const auto& c : cases) {
    // Zeroed, so that the two bytes set below are the only ones that differ between cases.
    uint8_t atr[50] = {};
    atr[11] = c.b11;
    atr[12] = c.b12;
    EXPECT_EQ(cp::TypeCarteDepuisATR(atr, c.length), c.type) << int(c.b11) << "/" << int(c.b12) << "/" << c.length;
  }
}

// The slot is the identifier less 0x4010, so 0x4013 gives 3 and 0x401F gives 15. The identifiers
// just outside, 0x400F and 0x4020, give -1, which a caller must test before using the result as an
// index.
TEST(Codes, SituationSlotsOnlyWithinTheSixteen) {
  const struct {
    uint16_t id;
    int slot;
  } cases[] = {{0x4010, 0}, {0x4013, 3}, {0x401F, 15}, {0x400F, -1}, {0x4020, -1}, {0xFFFF, -1}, {0, -1}};
  for (const auto& c : cases) EXPECT_EQ(cp::SlotSituation(c.id), c.slot) << std::hex << c.id;
}

TEST(Codes, ContinuationAfterACall) {
  // 0 go on, 1 reset the card state and stop, 2 stop.
  for (uint16_t code : {0, 10, 11, 12, 17, 18, 255}) EXPECT_EQ(cp::RegleContinuation(code), 0) << code;
  // The groups are not one range each: 10 to 12 go on although they are not zero, 13 stops without
  // a reset, and 14 to 16 reset again. A change to one bound has to be checked against its
  // neighbours here.
  for (uint16_t code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 16}) EXPECT_EQ(cp::RegleContinuation(code), 1) << code;
  for (uint16_t code : {13, 19, 128, 254}) EXPECT_EQ(cp::RegleContinuation(code), 2) << code;
}

// Each counter is one hexadecimal digit, so 0x3F23 reads as 3 unblocking tries, third counter at
// 15 and 2 code tries. The lowest digit is 3 in every word tried here.
TEST(Codes, CardStateWord) {
  // Bits 4-7 code tries, 8-11 third counter, 12-15 unblocking tries.
  EXPECT_FALSE(cp::DefinitivementBloquee(0x3F33));
  EXPECT_TRUE(cp::DefinitivementBloquee(0x0F33));   // no unblocking try left
  EXPECT_TRUE(cp::DefinitivementBloquee(0x3003));   // no counter and no code try
  EXPECT_FALSE(cp::DefinitivementBloquee(0x3103));  // blocked but unblockable
  EXPECT_EQ(cp::EssaisCode(0x3F23), 2);
  EXPECT_EQ(cp::EssaisDeblocage(0x3F23), 3);
}

// States of the items after an outcome, from a menu with every item dimmed.
struct Etats {
  // Apres and the table of cases fill these fields by position, so a new or moved field must be
  // changed in all three places. A state is 1 for an active item and -1 for a dimmed one.
  int introduction, changerCode, debloquer, saisir, x509, situations, changerLecteur, testLecteur, connexion;
  const char* premier;
};

// The reader count is set before the states are computed because "Changer lecteur" depends on it.
// The menus are globals and keep the outcome after the return, which the checks after the loop
// use.
Etats Apres(int outcome, int readers) {
  cp::InitMenus();
  cp::NbLAD = readers;
  cp::EnableAllModules(false);
  cp::UpControls(outcome);
  return {cp::MenuCarte[0].state,    cp::MenuCarte[1].state,    cp::MenuCarte[2].state,   cp::MenuCarte[3].state,
          cp::MenuServices[1].state, cp::MenuServices[2].state, cp::MenuLecteur[1].state, cp::MenuLecteur[0].state,
          cp::MenuTeleMaj[0].state,  cp::MenuCarte[0].label};
}

// A second reader changes only "Changer lecteur", and not for every outcome: after kPasCartePS and
// kFichierInvalide it stays dimmed even with two. The first item is active in every row and only
// its label varies, so the card can be introduced or changed after any of these outcomes.
TEST(Codes, MenusAfterEachIntroductionOutcome) {
  const struct {
    int outcome;
    Etats one, several;  // one reader, two readers
  } cases[] = {
      {cp::kIntroRefusee,
       {1, -1, -1, -1, -1, -1, -1, -1, -1, "Introduction carte"},
       {1, -1, -1, -1, -1, -1, 1, -1, -1, "Introduction carte"}},
      {cp::kCartePrete,
       {1, 1, -1, 1, 1, 1, -1, -1, -1, "Changer carte"},
       {1, 1, -1, 1, 1, 1, 1, -1, -1, "Changer carte"}},
      {cp::kPasCartePS,
       {1, -1, -1, -1, -1, -1, -1, -1, -1, "Changer carte"},
       {1, -1, -1, -1, -1, -1, -1, -1, -1, "Changer carte"}},
      {cp::kDefautLecteur,
       {1, -1, -1, -1, -1, -1, -1, -1, -1, "Introduction carte"},
       {1, -1, -1, -1, -1, -1, 1, -1, -1, "Introduction carte"}},
      {cp::kHorsTension,
       {1, -1, -1, -1, -1, -1, -1, -1, -1, "Introduction carte"},
       {1, -1, -1, -1, -1, -1, 1, -1, -1, "Introduction carte"}},
      {cp::kCarteInvalidee,
       {1, 1, 1, 1, 1, 1, -1, -1, -1, "Changer carte"},
       {1, 1, 1, 1, 1, 1, 1, -1, -1, "Changer carte"}},
      {cp::kCodeBloque,
       {1, -1, 1, -1, -1, 1, -1, -1, -1, "Changer carte"},
       {1, -1, 1, -1, -1, 1, 1, -1, -1, "Changer carte"}},
      {cp::kFichierInvalide,
       {1, -1, -1, -1, -1, -1, -1, -1, -1, "Changer carte"},
       {1, -1, -1, -1, -1, -1, -1, -1, -1, "Changer carte"}},
  };
  for (const auto& c : cases) {
    for (int readers : {1, 2}) {
      SCOPED_TRACE(std::to_string(c.outcome) + " with " + std::to_string(readers) + " reader(s)");
      const Etats got = Apres(c.outcome, readers);
      const Etats& want = readers == 1 ? c.one : c.several;
      EXPECT_EQ(got.introduction, want.introduction);
      EXPECT_EQ(got.changerCode, want.changerCode);
      EXPECT_EQ(got.debloquer, want.debloquer);
      EXPECT_EQ(got.saisir, want.saisir);
      EXPECT_EQ(got.x509, want.x509);
      EXPECT_EQ(got.situations, want.situations);
      EXPECT_EQ(got.changerLecteur, want.changerLecteur);
      EXPECT_EQ(got.testLecteur, want.testLecteur);
      EXPECT_EQ(got.connexion, want.connexion);
      EXPECT_STREQ(got.premier, want.premier);
    }
  }
  // "Test des services" has no bit: never dimmed.
  EXPECT_EQ(cp::MenuServices[3].state, 1);
  // Called for its effect on the global menus; the returned states are not needed. The expected
  // label ends with a space, which the comparison counts.
  Apres(cp::kDefautLecteur, 2);
  EXPECT_STREQ(cp::MenuLecteur[1].label, "Changer lecteur ");
}

// Starting from no bit set, enabling everything sets the 18 low bits less the four masked out,
// that is 0x27DDF. With two readers "Changer lecteur" is among those enabled.
TEST(Codes, ItemsThatStayDimmedAndTheEnabledSet) {
  cp::InitMenus();
  cp::NbLAD = 2;
  cp::EnabledModules = 0;
  cp::EnableAllModules(true);
  EXPECT_EQ(cp::EnabledModules, 0x3FFFFu & ~(0x0200u | 0x0020u | 0x8000u | 0x10000u));
  EXPECT_EQ(cp::MenuLecteur[0].state, -1);
  EXPECT_EQ(cp::MenuTeleMaj[0].state, -1);
  EXPECT_EQ(cp::MenuTeleMaj[1].state, -1);
  EXPECT_EQ(cp::MenuLecteur[1].state, 1);
  // The item is active at this point. Asking to enable it with one reader does not merely leave it
  // as it was: it becomes dimmed and its bit is cleared.
  cp::NbLAD = 1;
  cp::EnableModule(cp::kBitChangerLecteur, true);
  EXPECT_EQ(cp::MenuLecteur[1].state, -1);
  EXPECT_EQ(cp::EnabledModules & cp::kBitChangerLecteur, 0u);
}

}  // namespace
