// The console in a terminal against the simulated reader: screens, menus,
// scenarios, the test of services, the logs saved when quitting, SIGTERM and
// a terminal too small. No cardholder code may appear on a screen or in a
// file.
#include <korva/paths.h>
#include <signal.h>

#include <algorithm>

#include "console_harness.h"

namespace {

using cptest::Console;
using cptest::Options;
using namespace std::chrono_literals;

// These constants are initialised from top to bottom within this file, and the card lines below
// are built from the two directories, so the directories have to stay first.
const std::string kProfiles = KORVA_PROFILES;
const std::string kFixtures = KORVA_FIXTURES;
// A complete line for sim.txt, newline included, so that a test can append further simulator lines
// to it, as in kType1 + "reader LECT2 2\n".
const std::string kType1 = "card " + kFixtures + "/zrm-type1.card\n";
const std::string kType2 = "card " + kFixtures + "/zrm-type2.card\n";
const std::string kRev1 = "card " + kProfiles + "/zrm-rev1.card\n";

// Dates and ctime stamps masked for comparisons.
std::string Masque(const std::string& text) {
  // "dd-MMM-yyyy hh:mm:ss"
  static const char kModel[] = "00-AAA-0000 00:00:00";
  // sizeof counts the terminating zero as well: 21 bytes for the array, hence a window of 20
  // characters.
  const std::size_t n = sizeof kModel - 1;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // A date can start here only if 20 characters remain. This test also keeps text[i + k] inside
    // the string, so a text shorter than a date is copied unchanged.
    bool date = i + n <= text.size();
    for (std::size_t k = 0; date && k < n; ++k) {
      const char c = text[i + k], m = kModel[k];
      // In the model '0' stands for any digit, 'A' for any capital letter, and the other
      // characters for themselves. "05-JAN-2024 08:15:00" matches; "05-Jan-2024 08:15:00" fails at
      // the fifth character, which ends the loop.
      date = m == '0' ? (c >= '0' && c <= '9') : m == 'A' ? (c >= 'A' && c <= 'Z') : c == m;
    }
    if (date) {
      // The replacement has 6 characters where the date had 20, so a masked text no longer has its
      // original column positions and can be compared only with another masked text. Log entries
      // that follow a date by three blanks have their name at offset 9, which is where the
      // substr(9) calls below come from.
      out += "<date>";
      i += n;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// Splits at line feeds and keeps empty lines. Text after the last line feed is dropped: "a\n\nb"
// gives "a" and "". A text ending in a line feed therefore gives no extra empty element, so back()
// is its last real line, and an empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  return out;
}

// Opens a pull-down: the bar starts on "Gestion Carte" (position 0) and stays
// where it was left.
void Ouvrir(Console& c, int from, int to, int item) {
  // At most one of the two loops runs, and neither when the bar is already there. The position is
  // not read from the screen: a wrong `from` opens another menu, so each test has to keep track of
  // where it left the bar.
  for (int i = from; i < to; ++i) c.Key("Right");
  for (int i = from; i > to; --i) c.Key("Left");
  c.Key("Down");
  // The first Down opens the pull-down on its item 0, and `item` more move below it, dimmed
  // entries counting as steps. Item 3 of "Gestion Carte" takes four Downs in all and lands on
  // "Saisir code". Enter is left to the caller.
  c.Key("Down", item);
}

// Quits from the bar position given, ticking the logs named by the bits
// 1 journal, 2 info, 4 diag, 8 trac (the dialog's order).
void Quitter(Console& c, int from, int boxes) {
  // Item 4 of the first menu is "Quitter". The key count assumes that no pull-down is open, which
  // is why tests that have looked into a menu send Escape before coming here.
  Ouvrir(c, from, 0, 4);
  c.Key("Enter");
  // A failed ASSERT returns from this helper alone; the calling test goes on unless it wraps the
  // call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(c.WaitFor("Fichiers à sauvegarder"));
  // The dialog opens with the focus on "Valider", so the first Tab reaches the first box. With
  // boxes = 5 (1 | 4), Space is sent on the first and third boxes and the other two are just
  // passed.
  for (int i = 0; i < 4; ++i) {
    c.Key("Tab");
    if (boxes & (1 << i)) c.Key("Space");
  }
  // After the fourth box come "Annuler" and then "Valider" again. One Tab fewer would press
  // "Annuler" and return to the bar with nothing saved.
  c.Keys({"Tab", "Tab", "Enter"});
  // The logs are written on the way out, so they may be read once the program has ended, not
  // before.
  ASSERT_TRUE(c.WaitDead());
}

// The SGR parameters that the terminal shows just before a text ("2" dim,
// "7" reverse, "2;7" both, "" none).
std::string Attributs(const std::string& screen, const std::string& text) {
  // Takes the first occurrence on the screen. Callers include the blanks around an entry in the
  // text, since the escape sequence stands before the leading blank and not before the word.
  const std::size_t at = screen.find(text);
  // A text that is absent gives "" exactly like one without attributes, so a test expecting ""
  // first has to wait until the menu is displayed.
  if (at == std::string::npos || at == 0 || screen[at - 1] != 'm') return "";
  const std::size_t esc = screen.rfind("\033[", at);
  // Cuts out what lies between "\033[" and 'm'. For "\033[2;7m Test lecteur " with the escape at
  // 10, the text starts at 16: the result begins at 12 and has 16 - 1 - 10 - 2 = 3 characters,
  // "2;7".
  return esc == std::string::npos ? "" : screen.substr(esc + 2, at - 1 - esc - 2);
}

// Whether those parameters turn reverse video on.
bool Inverse(const std::string& attributs) {
  // Compares whole parameters between semicolons, because a plain search for '7' would also accept
  // "27", which turns reverse video off, or the colour "37". "2;7" is read as "2" and then "7"; an
  // empty string makes one pass and gives false.
  std::size_t debut = 0;
  for (;;) {
    const std::size_t fin = attributs.find(';', debut);
    if (attributs.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut) == "7") return true;
    if (fin == std::string::npos) return false;
    debut = fin + 1;
  }
}

// A plain substring search: a code that also occurs within a legitimate number on the screen or in
// a log would be reported too. The check is not fatal, so the remaining codes are still searched
// after one has been found.
void SansCode(const std::string& text, std::initializer_list<const char*> codes) {
  for (const char* code : codes) EXPECT_EQ(text.find(code), std::string::npos) << code << " in:\n" << text;
}

// From the start-up screen: three wrong codes presented, up to the question
// the blocked card asks.
void BloquerParTroisCodes(Console& c) {
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  // Item 3 of the first menu is "Saisir code".
  Ouvrir(c, 0, 0, 3);
  c.Key("Enter");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.WaitFor("Code porteur : "));
    c.Type("8888");
    // Tab leaves the input field for the button, and Enter presses it.
    c.Keys({"Tab", "Enter"});
    // The question whether to try again follows the first and second wrong codes. After the third
    // the card is blocked and another question appears, so waiting for this one would run into the
    // time limit.
    if (i < 2) {
      ASSERT_TRUE(c.WaitFor("Voulez-vous réessayer ?"));
      c.Key("Enter");
    }
  }
  // Leaves the question open for the caller: Enter answers "Oui" and goes on to unblocking, Right
  // then Enter answers "Non".
  ASSERT_TRUE(c.WaitFor("Cette carte est bloquée (3 codes"));
}

TEST(Console, StartUpScreenGolden) {
  Console c({kType1});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  // Terminal output is compared byte by byte after conversion to ISO 8859-1, so the accented
  // literals of this test must also be one byte per character when it runs. Line drawings arrive
  // as '+', '-' and '|'.
  const std::vector<std::string> want = {
      "+-------------------------- NIVEX - Version 05.03 -----------------------------+",
      "|+----------------------------------------------------------------------------+|",
      "|| Gestion Carte  Services ZRM  Télé-MAJ  Gestion Lecteur  Afficher           ||",
      "|+----------------------------------------------------------------------------+|",
      "|                                                                              |",
      "|                                                                              |",
      "|                                                                              |",
      "|   IDENTIFICATION DU PORTEUR                                                  |",
      "|                                                                              |",
      "|   Docteur DR DUPONT JEAN JEAN                                                |",
      "|                                                                              |",
      "|   10001234567/0012                                                           |",
      "|                                                                              |",
      "|   IDENTIFICATION DE LA CARTE                                                 |",
      "|                                                                              |",
      "|   Carte de professionnel n° 0012345678 de test                               |",
      "|                                                                              |",
      "|   Expire fin 12/2028                                                         |",
      "|                                                                              |",
      "|                                                                              |",
      "|                                                                              |",
      "|------------------------------------------------------------------------------|",
      "| Sélection : <Entrée> | Déplacements : flèches, tabulation | Sortie : <Echap> |",
      "+------------------------------------------------------------------------------+"};
  // Compares the number of rows as well as their contents, so a row too many or too few fails.
  EXPECT_EQ(c.Rows(), want);
  // The bar's first entry is selected in reverse video.
  EXPECT_NE(c.ScreenWithAttributes().find("\033[7m Gestion Carte "), std::string::npos);
}

TEST(Console, MenusFollowTheCardAndTheReaders) {
  // The same walk through the menus with one reader and with two; what differs is whether "Changer
  // lecteur" can be chosen.
  for (const bool two : {false, true}) {
    SCOPED_TRACE(two ? "two readers" : "one reader");
    Console c({kType1 + (two ? "reader LECT2 2\n" : "")});
    ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
    Ouvrir(c, 0, 3, 0);  // "Gestion Lecteur"
    ASSERT_TRUE(c.WaitFor("Changer lecteur"));
    const std::string attrs = c.ScreenWithAttributes();
    EXPECT_EQ(Attributs(attrs, " Test lecteur "), "2;7");  // dimmed, and selected
    // With a second reader the entry is neither dimmed nor selected, since the selection is on
    // item 0. With a single reader it is dimmed.
    EXPECT_EQ(Attributs(attrs, " Changer lecteur "), two ? "" : "2");
    EXPECT_EQ(Attributs(attrs, " Gestion Lecteur "), "7");  // its bar entry highlighted
    // Left and Right open the neighbouring pull-down, and the bar highlights
    // the neighbour's entry alone.
    c.Key("Right");
    ASSERT_TRUE(c.WaitFor("Données ZRM"));
    // Shows looks once, without waiting. That is enough here because WaitFor has just returned on
    // a screen that had stopped changing.
    EXPECT_FALSE(c.Shows("Changer lecteur"));
    const std::string afficher = c.ScreenWithAttributes();
    EXPECT_EQ(Attributs(afficher, " Afficher "), "7");
    // Asks just for the absence of reverse video, not for an empty string, so any other attribute
    // on the neighbouring entry would not matter.
    EXPECT_FALSE(Inverse(Attributs(afficher, " Gestion Lecteur ")));
    // Two steps left from "Afficher" (position 4) pass "Gestion Lecteur" and open "Télé-MAJ"
    // (position 2). The bar stays there after Escape, so two more Lefts reach "Gestion Carte".
    c.Key("Left");
    c.Key("Left");
    ASSERT_TRUE(c.WaitFor("Connexion"));
    const std::string teleMaj = c.ScreenWithAttributes();
    EXPECT_EQ(Attributs(teleMaj, " Connexion "), "2;7");
    EXPECT_EQ(Attributs(teleMaj, " Déconnexion "), "2");
    EXPECT_EQ(Attributs(teleMaj, " Télé-MAJ "), "7");
    EXPECT_FALSE(Inverse(Attributs(teleMaj, " Afficher ")));
    EXPECT_FALSE(Inverse(Attributs(teleMaj, " Gestion Lecteur ")));
    c.Key("Escape");
    ASSERT_TRUE(c.WaitGone("Connexion"));
    // "Gestion Carte": the card is in, its item reads "Changer carte" and
    // "Débloquer code" is dimmed; the dimmed item is passed over but selectable.
    c.Keys({"Left", "Left", "Down", "Down", "Down"});
    // Of the three Downs, the first opens the menu and the two others bring the selection to item
    // 2, "Débloquer code".
    ASSERT_TRUE(c.WaitFor("Changer carte"));
    const std::string carte = c.ScreenWithAttributes();
    EXPECT_EQ(Attributs(carte, " Débloquer code "), "2;7");
    EXPECT_EQ(Attributs(carte, " Changer carte "), "");
    // Had Enter started something, the Escape that follows would go to that panel instead of
    // closing the menu.
    c.Key("Enter");  // nothing on a dimmed item
    c.Key("Escape");
    ASSERT_TRUE(c.WaitGone("Changer carte"));
  }
}

TEST(Console, CodeWrongThenRightIsNeverShownNorLogged) {
  Console c({kType1});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  Ouvrir(c, 0, 0, 3);  // "Saisir code"
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Code porteur : "));
  c.Type("77775");  // the fifth digit is ignored
  ASSERT_TRUE(c.WaitFor("****"));
  // Four identical digits that the fixture card does not accept, so any echo of the typed code is
  // easy to find on the screen.
  SansCode(c.Screen(), {"7777"});
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("Il ne reste que 2 tentative(s)."));
  EXPECT_TRUE(c.Shows("Ce code porteur est erroné."));
  // "Oui" is the default answer, so Enter alone brings the code box back.
  c.Key("Enter");  // "Oui"
  ASSERT_TRUE(c.WaitFor("Code porteur : "));
  c.Type("5917");
  c.Keys({"Tab", "Enter"});
  // This is the start of the help line at the bottom of the start-up screen, awaited as the sign
  // that the bar is ready for keys again.
  ASSERT_TRUE(c.WaitFor("Sélection : <Entrée>"));
  Quitter(c, 0, 1 | 2 | 4 | 8);
  const std::string journal = c.File("zrm-jour.txt"), trace = c.File("zrm-trac.txt");
  int presentations = 0;
  for (const auto& l : Lines(Masque(journal))) presentations += l == "<date>  Présentation du code porteur";
  // The journal has one entry for the whole dialogue although two codes were presented, while the
  // trace below has one masked line for each of the two.
  EXPECT_EQ(presentations, 1);
  int stars = 0;
  for (const auto& l : Lines(trace)) stars += l == "   Code porteur : ****";
  EXPECT_EQ(stars, 2);
  // The verdict of the first, wrong code; the call's name and the verdict are joined by three
  // dots.
  EXPECT_NE(c.File("zrm-diag.txt").find("ZRM_PresCodePorteur...Résultat du contrôle effectué incorrect."),
            std::string::npos);
  for (const char* f : {"zrm-jour.txt", "zrm-trac.txt", "zrm-info.txt", "zrm-diag.txt", "stderr.txt"}) {
    SansCode(c.File(f), {"7777", "5917"});
  }
  // The program's error output is redirected to this file, so a message printed behind the screens
  // would be noticed here.
  EXPECT_EQ(c.File("stderr.txt"), "");
}

// A code that is not four digits never reaches the card: letters, blanks
// and three digits each get the four-digit message and the box again, the
// card's tries stay at three (the wrong code after them leaves two), and
// the trace holds one presentation only.
TEST(Console, CodeOfOtherThanFourDigitsCostsNoTry) {
  Console c({kType1});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  Ouvrir(c, 0, 0, 3);  // "Saisir code"
  c.Key("Enter");
  // Covers a blank in the middle, a letter among digits, a leading blank, a number too short and
  // letters alone. Each pass ends by closing the message, after which the next pass expects the
  // box again.
  for (const char* refused : {"59 x", "12a4", " 123", "123", "abcd"}) {
    SCOPED_TRACE(refused);
    ASSERT_TRUE(c.WaitFor("Code porteur : "));
    c.Type(refused);
    c.Keys({"Tab", "Enter"});
    // The message is wrapped, and a captured screen keeps its line breaks, so the sentence has to
    // be searched row by row rather than as one string.
    ASSERT_TRUE(c.WaitFor("Le code porteur est un code à quatre"));
    EXPECT_TRUE(c.Shows("chiffres. Saissisez à nouveau le"));
    EXPECT_FALSE(c.Shows("tentative(s)"));
    c.Key("Enter");
  }
  ASSERT_TRUE(c.WaitFor("Code porteur : "));
  c.Type("8888");
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("Voulez-vous réessayer ?"));
  // A card starts with three tries. The wrong code just typed leaves 3 - 1 = 2; had any of the
  // five refused entries been presented, fewer would remain.
  EXPECT_TRUE(c.Shows("Il ne reste que 2 tentative(s)."));
  c.Key("Right");  // "Non"
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Sélection : <Entrée>"));
  Quitter(c, 0, 8);
  int presentations = 0;
  for (const auto& l : Lines(Masque(c.File("zrm-trac.txt")))) presentations += l == "<date>   ZRM_PresCodePorteur";
  // Six entries were validated but one call was traced, the one for "8888".
  EXPECT_EQ(presentations, 1);
}

TEST(Console, BlockedThenUnblocked) {
  Console c({kType1});
  // Without this macro a failure inside the helper would leave the test running on an unexpected
  // screen, each later wait using up its time limit.
  ASSERT_NO_FATAL_FAILURE(BloquerParTroisCodes(c));
  c.Key("Enter");  // "Oui": no try left, straight to the unblocking code
  ASSERT_TRUE(c.WaitFor("Code de déblocage : "));
  c.Type("60283746");
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("Saisissez le nouveau code porteur puis validez"));
  c.Type("3184");
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("Confirmez le nouveau code porteur puis validez"));
  // Differs from the new code in the last digit, to bring up the confirmation error.
  c.Type("3185");
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("Code de confirmation éronné."));
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Confirmez le nouveau code porteur puis validez"));  // only the confirmation again
  c.Type("3184");
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("Sélection : <Entrée>"));
  Quitter(c, 0, 8);
  const std::string trace = c.File("zrm-trac.txt");
  // The mask keeps the length of what it hides: eight stars for the unblocking code, four for a
  // cardholder code.
  EXPECT_NE(trace.find("   Code recyclage : ********"), std::string::npos);
  EXPECT_NE(trace.find("   Nouveau code porteur : ****"), std::string::npos);
  const auto lines = Lines(Masque(trace));
  const auto recycle = std::find(lines.begin(), lines.end(), "<date>   ZRM_RecycleCodePorteur");
  ASSERT_NE(recycle, lines.end());
  EXPECT_EQ(*(recycle + 1), "   No Session : 1");  // succeeded: no status record
  // The mistyped confirmation "3185" is searched for as well, since a rejected entry must not be
  // logged either.
  for (const char* f : {"zrm-trac.txt", "stderr.txt"}) SansCode(c.File(f), {"8888", "60283746", "3184", "3185"});
}

TEST(Console, DefinitivelyBlockedCardIsRefusedBeforeAnyCode) {
  Console c({"card " + kFixtures + "/zrm-no-unblock.card\n"});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  Ouvrir(c, 0, 0, 3);
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Cette carte est définitivement"));
  // The refusal comes in place of the code box, so no code can be typed for such a card.
  EXPECT_FALSE(c.Shows("Code porteur : "));
  c.Key("Enter");
  ASSERT_TRUE(c.WaitGone("définitivement"));
  Ouvrir(c, 0, 0, 0);
  ASSERT_TRUE(c.WaitFor("Saisir code"));
  // The menu was opened on item 0, so "Saisir code" shows its own state, dimmed, without the
  // reverse video of the selection.
  EXPECT_EQ(Attributs(c.ScreenWithAttributes(), " Saisir code "), "2");
}

TEST(Console, DataAndSituationViews) {
  Console c({kType1});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  Ouvrir(c, 0, 1, 0);  // "Lecture données"
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("*** Identification du porteur"));
  // Tab gives the keyboard to the view; Escape closes it on the card picture.
  c.Key("Tab");
  c.Key("Escape");
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DU PORTEUR"));
  // The bar stayed on "Services ZRM" when the view was closed, hence a start from position 1.
  Ouvrir(c, 1, 1, 2);  // "Lecture situations": the code first
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Code porteur : "));
  c.Type("5917");
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("*** Situations d'exercice et de facturation"));
  EXPECT_TRUE(c.Shows("  * Exercice cabinet/libéral"));
  EXPECT_TRUE(c.Shows("   - CABINET DUPONT"));
  Quitter(c, 1, 2);
  const std::string info = c.File("zrm-info.txt");
  // The expected lines keep the trailing blanks of the card's fixed-width fields. An editor that
  // strips blanks inside these literals would break the comparison.
  const std::vector<std::string> want = {"*** Situations d'exercice et de facturation",
                                         " ",
                                         "  * Exercice cabinet/libéral",
                                         " ",
                                         "   Identification de la structure",
                                         "   - CABINET DUPONT                          ",
                                         "   - Structure n° 123456789A    ",
                                         "   Spécialité trois",
                                         "   Tableau de pharmacie : Liste AB",
                                         "   Identifiant du remplacé/remplaçant : 8100012345678                  ",
                                         " ",
                                         "   Facturation",
                                         "   Identifiant : 0123456789",
                                         "  Informations conventionnelles : Secteur douze",
                                         "      - Option trois",
                                         "      - Qualifiée quarante-cinq",
                                         "      - Zone six",
                                         "  Agréments : Agrément soixante-cinq",
                                         "  Autorisations de signature",
                                         "     - non autorisé à signer les FSE",  // 03: batches only
                                         "     - autorisé à signer les lots",
                                         " "};
  const auto lines = Lines(info);
  const auto at = std::find(lines.begin(), lines.end(), want[0]);
  ASSERT_NE(at, lines.end()) << info;
  // Keeps `at + want.size()` within the vector; a shorter file fails here instead of reading past
  // its end.
  ASSERT_GE(lines.end() - at, static_cast<long>(want.size()));
  // The block is located by its first line and must then follow without a gap, whatever stands
  // before or after it in the file.
  EXPECT_EQ(std::vector<std::string>(at, at + static_cast<long>(want.size())), want);
  // The line feeds on both sides make this a comparison of a whole line, trailing blanks included
  // in the next check.
  EXPECT_NE(info.find("\nProfession : Médecin\n"), std::string::npos);
  EXPECT_NE(info.find("\nNom d'exercice : DR DUPONT JEAN             \n"), std::string::npos);
}

TEST(Console, LogViewsFromTheAfficherMenu) {
  Console c({kType1});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  const struct {
    int item;
    const char* title;
  } views[] = {{0, "*** Fichier ZRM-JOUR.TXT : Journal des manipulations"},
               {1, "*** Fichier ZRM-DIAG.TXT : Diagnostic des incidents rencontrés"},
               {2, "*** Fichier ZRM-TRAC.TXT : Trace des Services ZRM"},
               {3, "*** Fichier ZRM-INFO.TXT : Données lues dans la ZRM"}};
  // The bar is on position 0 for the first view and on 4 for the following ones, because opening a
  // view does not move it.
  int position = 0;
  for (const auto& v : views) {
    Ouvrir(c, position, 4, v.item);
    position = 4;
    c.Key("Enter");
    // Each title names its own log, so the wait ends when the new view has replaced the one
    // before.
    ASSERT_TRUE(c.WaitFor(v.title));
  }
  EXPECT_TRUE(c.Shows("*** Identification du porteur"));
  // The trace view pages through its lines.
  Ouvrir(c, 4, 4, 2);
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Trace des Services ZRM"));
  c.Key("Tab");
  c.Key("NPage");
  // The title is the top part of the text: once it is gone, the view has moved on by a page.
  ASSERT_TRUE(c.WaitGone("Trace des Services ZRM"));
  c.Key("Enter");  // back to the bar, the view stays
  Ouvrir(c, 4, 0, 0);
  c.Key("Escape");
  // The card picture is not drawn again when the menu closes, since the log view is still the one
  // displayed.
  EXPECT_FALSE(c.Shows("IDENTIFICATION DU PORTEUR"));
}

TEST(Console, QuitWritesTheChosenLogsAndAppends) {
  // Both passes begin by cancelling. The first then saves two logs and checks appending; the
  // second leaves through "Valider" with no box ticked.
  for (int run = 1; run <= 2; ++run) {
    Options o{kType1};
    Console c(o);
    ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
    // "Quitter" then "Annuler" goes back to the bar with nothing saved.
    Ouvrir(c, 0, 0, 4);
    c.Key("Enter");
    ASSERT_TRUE(c.WaitFor("Fichiers à sauvegarder"));
    // From "Valider", where the dialog opens, four Tabs pass the boxes and the fifth reaches
    // "Annuler".
    c.Key("Tab", 5);
    c.Key("Enter");
    ASSERT_TRUE(c.WaitGone("Fichiers à sauvegarder"));
    EXPECT_FALSE(c.Dead());
    EXPECT_FALSE(c.Exists("zrm-jour.txt"));
    if (run == 2) {
      // "Valider" with nothing ticked leaves at once.
      Ouvrir(c, 0, 0, 4);
      c.Key("Enter");
      ASSERT_TRUE(c.WaitFor("Fichiers à sauvegarder"));
      // No Tab is sent, so Enter presses "Valider", which has the focus when the dialog opens.
      c.Key("Enter");
      ASSERT_TRUE(c.WaitDead());
      for (const char* f : {"zrm-jour.txt", "zrm-trac.txt", "zrm-info.txt", "zrm-diag.txt"}) EXPECT_FALSE(c.Exists(f));
      continue;
    }
    Quitter(c, 0, 1 | 4);
    const std::vector<std::string> journal = {"*** Session NIVEX    Version v05.03", "*** Fichier créé le <date> ",
                                              "*** Fichier ZRM-JOUR.TXT : Journal des manipulations", "",
                                              "*** Description de la Plate-forme:"};
    const auto got = Lines(Masque(c.File("zrm-jour.txt")));
    ASSERT_GE(got.size(), journal.size());
    // The masked creation date allows an exact comparison of the five header lines; the size check
    // above makes begin() + 5 valid.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5), journal);
    // The last section of the journal is empty: neither the start-up nor the cancelled "Quitter"
    // counts as an operation.
    EXPECT_EQ(got.back(), "*** Manipulations:");
    const std::vector<std::string> diag = {"*** Session NIVEX    Version v05.03",
                                           "*** Fichier créé le <date> ",
                                           "*** Fichier ZRM-DIAG.TXT : Diagnostic des incidents rencontrés",
                                           "",
                                           "<date>   ZRM_InformationPoste...OK.",
                                           "<date>   ZRM_OuvertureSession...OK.",
                                           "<date>   ZRM_TestPresenceCarte...Carte hors tension.",
                                           "<date>   ZRM_IntroductionCarte...OK.",
                                           "<date>   ZRM_InformationPS2...OK.",
                                           "<date>   ZRM_InformationsPorteur...OK.",
                                           "<date>   ZRM_InformationsCarte...OK."};
    // Compares the whole file: four header lines and the seven calls of a start-up with a card in
    // the reader.
    EXPECT_EQ(Lines(Masque(c.File("zrm-diag.txt"))), diag);
    EXPECT_FALSE(c.Exists("zrm-trac.txt"));
    EXPECT_FALSE(c.Exists("zrm-info.txt"));
    // A second session in the same directory appends after the first.
    const std::string first = c.File("zrm-diag.txt");
    // A second console beside the first, with its own temporary directory and its own tmux server,
    // so the earlier log is copied into its directory before it quits.
    Console again(o);
    korva::test::write_text(again.dir() / "zrm-diag.txt", first);
    ASSERT_TRUE(again.WaitFor("IDENTIFICATION DE LA CARTE"));
    Quitter(again, 0, 4);
    // Two sessions of 11 lines each make 22, the second one repeating the header.
    EXPECT_EQ(Lines(Masque(again.File("zrm-diag.txt"))).size(), 2 * diag.size());
    // Compared unmasked from position 0: the bytes of the first session must still be there,
    // unaltered, ahead of the new ones.
    EXPECT_EQ(again.File("zrm-diag.txt").rfind(first, 0), 0u);
  }
}

TEST(Console, TraceOfTheStartUpGolden) {
  // The doubled backslashes put the characters \r and \n into sim.txt as written, so the whole
  // setting stays on one line of that file; the last \n is the real end of line.
  Console c({kRev1 + "workstation-config [TREMO]\\r\\nNBCANAUX=1\\n\\nPROTOCOLE=DNR\\n\\n\n"});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  Quitter(c, 0, 8);
  const auto lines = Lines(Masque(c.File("zrm-trac.txt")));
  const std::vector<std::string> head = {"*** Session NIVEX    Version v05.03",
                                         "*** Fichier créé le <date> ",
                                         "*** Fichier ZRM-TRAC.TXT : Trace des Services ZRM",
                                         "",
                                         " ",
                                         "<date>   ZRM_InformationPoste",
                                         "   No Session : 0"};
  ASSERT_GE(lines.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(head.size())), head);
  // Returns n lines starting with the first one equal to `first`. EXPECT is used because ASSERT
  // cannot return from a function that has a result. If the line is missing or too close to the
  // end, the empty vector makes the caller's comparison fail.
  auto after = [&](const std::string& first, std::size_t n) {
    const auto at = std::find(lines.begin(), lines.end(), first);
    EXPECT_NE(at, lines.end()) << first;
    if (lines.end() - at < static_cast<long>(n)) return std::vector<std::string>{};
    return std::vector<std::string>(at, at + static_cast<long>(n));
  };
  // Two break characters in a row count as one; empty lines are left out.
  const auto contenu = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    // rfind with position 0 tests for a prefix, as the rest of this line is not fixed here.
    return l.rfind("   Contenu du fichier TREMO.INI ( ", 0) == 0;
  });
  ASSERT_GE(lines.end() - contenu, 5);
  // Skips the heading and takes three settings plus the line with one blank that opens the next
  // block. That blank line shows that nothing follows the last setting.
  EXPECT_EQ(std::vector<std::string>(contenu + 1, contenu + 5),
            (std::vector<std::string>{"   [TREMO]", "   NBCANAUX=1", "   PROTOCOLE=DNR", " "}));
  EXPECT_EQ(after("<date>   ZRM_OuvertureSession", 5),
            (std::vector<std::string>{"<date>   ZRM_OuvertureSession", "   NomLAD = ZRM", "   NomAppli = NIVEX",
                                      "   NoSession = 1", "   NoFU = 1"}));
  // The answer to reset is printed ten bytes to a row, each byte followed by a blank: 10 + 4 = 14,
  // the length announced by LgATR.
  EXPECT_EQ(after("<date>   ZRM_IntroductionCarte", 7),
            (std::vector<std::string>{"<date>   ZRM_IntroductionCarte", "   No Session : 1", "   EtatCarte = 3f33",
                                      "   LgATR = 14", "   ATR", "      3b 0c 00 00 25 01 00 80 81 00 ",
                                      "      00 02 00 00 "}));
  EXPECT_EQ(after("<date>   ZRM_InformationsCarte", 7),
            (std::vector<std::string>{"<date>   ZRM_InformationsCarte", "   No Session : 1",
                                      "   IdEmetteur : 12345678907", "   IdCarteLog : 0012345678",
                                      "   CategorieCarte : 0A", "   DateEmis : 20231215", "   DateFinVal : 20281231"}));
}

TEST(Console, NoCardAtStartThenIntroduction) {
  Console c({""});
  ASSERT_TRUE(c.WaitFor("Veuillez introduire votre carte"));
  // With an empty reader the item is named "Introduction carte"; once a card is in, the same item
  // reads "Changer carte".
  EXPECT_TRUE(c.Shows("Introduction carte"));
  c.Keys({"Right", "Enter"});  // "Annuler"
  ASSERT_TRUE(c.WaitGone("Veuillez introduire"));
  Ouvrir(c, 0, 0, 0);
  ASSERT_TRUE(c.WaitFor("Introduction carte"));
  EXPECT_EQ(Attributs(c.ScreenWithAttributes(), " Changer code "), "2");
  // The command must be written before Enter is sent, since that key starts the exchange at which
  // the simulator puts the card in.
  c.Sim(kType2);  // the card goes in before the next exchange
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  EXPECT_TRUE(c.Shows("Carte de professionnel n° 0012345678"));
  // This card is displayed without the words "de test", unlike the one of kType1, which tells the
  // two apart although both numbers are 0012345678.
  EXPECT_FALSE(c.Shows("de test"));
  Ouvrir(c, 0, 0, 0);
  ASSERT_TRUE(c.WaitFor("Changer carte"));
  // Closes the pull-down, because Quitter counts its keys from the bar.
  c.Key("Escape");
  Quitter(c, 0, 1);
  EXPECT_NE(Masque(c.File("zrm-jour.txt")).find("<date>  Introduction carte"), std::string::npos);
}

TEST(Console, CardChange) {
  Console c({kRev1});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  EXPECT_FALSE(c.Shows("de test"));
  Ouvrir(c, 0, 0, 0);  // "Changer carte"
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Veuillez changer la carte"));
  // The exchange of cards happens while the prompt is displayed and before it is confirmed, as a
  // user would do it.
  c.Sim("remove\ncard " + kFixtures + "/zrm-type1.card\n");
  c.Key("Enter");
  // The number alone would also match the first card; the added "de test" shows that the new one
  // has been read.
  ASSERT_TRUE(c.WaitFor("0012345678 de test"));
  Quitter(c, 0, 1);
  EXPECT_NE(Masque(c.File("zrm-jour.txt")).find("<date>  Changement carte"), std::string::npos);
}

TEST(Console, NotAProfessionalCard) {
  Console c({"card " + kProfiles + "/zrm-type3.card\n"});
  ASSERT_TRUE(c.WaitFor("une ZRM"));
  c.Key("Enter");
  ASSERT_TRUE(c.WaitGone("une ZRM"));
  Ouvrir(c, 0, 0, 0);
  ASSERT_TRUE(c.WaitFor("Changer carte"));  // the card is still in the reader
  // A refused card leaves the code entry dimmed even though the menu counts it as present.
  EXPECT_EQ(Attributs(c.ScreenWithAttributes(), " Saisir code "), "2");
}

// A refused card left in the reader and introduced again through "Changer
// carte" is refused again the same way, never shown as blocked by three
// wrong codes.
TEST(Console, RefusedCardIntroducedAgainIsRefusedAgain) {
  Console c({"card " + kProfiles + "/zrm-type3.card\n"});
  ASSERT_TRUE(c.WaitFor("une ZRM"));
  c.Key("Enter");
  ASSERT_TRUE(c.WaitGone("une ZRM"));
  Ouvrir(c, 0, 0, 0);  // "Changer carte", the same card left in
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Veuillez changer la carte"));
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("une carte PS"));
  // The shortened word covers every ending of "bloqué".
  EXPECT_FALSE(c.Shows("bloqu"));
  c.Key("Enter");
  ASSERT_TRUE(c.WaitGone("une carte PS"));
  Quitter(c, 0, 4);
  std::vector<std::string> introductions;
  for (const auto& l : Lines(Masque(c.File("zrm-diag.txt")))) {
    // Position 9 skips "<date>" and the three blanks, leaving the call and its verdict.
    if (l.rfind("<date>   ZRM_IntroductionCarte...", 0) == 0) introductions.push_back(l.substr(9));
  }
  // Two identical verdicts are expected, one from the start-up and one from "Changer carte".
  EXPECT_EQ(introductions, std::vector<std::string>(2, "ZRM_IntroductionCarte...Carte non reconnue comme une ZRM."));
}

TEST(Console, ReaderChange) {
  // The first reader holds a test card and LECT2 one that is not, so the words "de test" tell
  // which reader is being shown.
  Console c({kType1 + "reader LECT2 2\ncard-in LECT2 " + kFixtures + "/zrm-type2.card\n"});
  ASSERT_TRUE(c.WaitFor("0012345678 de test"));
  Ouvrir(c, 0, 3, 1);  // "Changer lecteur"
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Choix du lecteur"));
  c.Keys({"Tab", "Down", "Enter"});  // Tab is ignored
  ASSERT_TRUE(c.WaitGone("Choix du lecteur"));
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  // The identification is displayed again without "de test", so it comes from the card in LECT2.
  EXPECT_FALSE(c.Shows("de test"));
  // The bar is still on "Gestion Lecteur", position 3.
  Quitter(c, 3, 1 | 8);
  EXPECT_NE(Masque(c.File("zrm-jour.txt")).find("<date>  Changement de lecteur"), std::string::npos);
  const std::string trace = c.File("zrm-trac.txt");
  EXPECT_NE(trace.find("   NomLAD = LECT2"), std::string::npos);
  // Changing readers closes the current session as well as opening one on LECT2; the order of the
  // two is not checked here.
  EXPECT_NE(trace.find("ZRM_FermetureSession"), std::string::npos);
}

TEST(Console, CardStateChangeResetsTheMenus) {
  // The start-up already reads this information once, so the count of 2 makes the card change at
  // the call that "Lecture données" makes.
  Console c({kType1 + "on ZRM_InformationsPS2 2 repower\n"});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  Ouvrir(c, 0, 1, 0);  // "Lecture données": the card changed meanwhile
  c.Key("Enter");
  ASSERT_TRUE(c.WaitGone("IDENTIFICATION DE LA CARTE"));
  Ouvrir(c, 1, 0, 0);
  // The menu is back to the state without a card: the item no longer reads "Changer carte".
  ASSERT_TRUE(c.WaitFor("Introduction carte"));
  c.Key("Escape");
  Quitter(c, 0, 4);
  EXPECT_NE(c.File("zrm-diag.txt").find("ZRM_InformationPS2...Arrêt du service (modification de l'état de la carte)."),
            std::string::npos);
}

TEST(Console, SigtermRestoresTheTerminalAndWritesNothing) {
  Options o{kType1};
  // The exit status is recorded by the surrounding shell; without it ExitStatus has nothing to
  // read and gives -1.
  o.shell = true;
  Console c(o);
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  Ouvrir(c, 0, 0, 3);
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Code porteur : "));
  // Under the shell, the number comes from "pid.txt", written before the inner shell becomes the
  // program. The signal therefore reaches the program itself, while its code box is open, and not
  // the shell around it.
  ASSERT_EQ(::kill(static_cast<pid_t>(c.Pid()), SIGTERM), 0);
  ASSERT_TRUE(c.WaitDead());
  // A shell reports a death by signal as 128 plus its number, here 128 + 15 = 143. A handler that
  // merely exited would give another status.
  EXPECT_EQ(c.ExitStatus(), 128 + SIGTERM);  // ended by the signal, handed on
  // The pane can still be captured after the program's end because tmux is configured with
  // remain-on-exit.
  EXPECT_FALSE(c.Shows("NIVEX - Version"));  // the screen was ended
  for (const char* f : {"zrm-jour.txt", "zrm-trac.txt", "zrm-info.txt", "zrm-diag.txt"}) EXPECT_FALSE(c.Exists(f));
  EXPECT_EQ(c.File("stderr.txt"), "");
}

TEST(Console, SmallTerminalGetsAMessage) {
  Options o{kType1};
  // Both dimensions are under the minimum of 80 columns by 24 rows.
  o.width = 60;
  o.height = 20;
  o.shell = true;
  Console c(o);
  ASSERT_TRUE(c.WaitDead());
  EXPECT_EQ(c.ExitStatus(), 1);
  // The message goes to the error output and gives the size found.
  EXPECT_NE(c.File("stderr.txt").find("terminal trop petit (60 colonnes x 20 lignes)"), std::string::npos);
}

// Runs "Test des services" from the start-up screen, presenting the code.
void TestDesServices(Console& c) {
  // Item 3 of "Services ZRM". The bar stays on position 1, from which the callers continue.
  Ouvrir(c, 0, 1, 3);
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Code porteur : "));
  c.Type("5917");
  c.Keys({"Tab", "Enter"});
  // The run ends by displaying the diagnostics, so their title marks its completion. It makes many
  // card calls, hence 60 seconds instead of the usual 15.
  ASSERT_TRUE(c.WaitFor("*** Fichier ZRM-DIAG.TXT : Diagnostic", 60s));
}

TEST(Console, TestOfServicesStopsWhenTheCardChanges) {
  Console c({kType2 + "on ZRM_ListeApplications 1 repower\n"});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  TestDesServices(c);
  Ouvrir(c, 1, 0, 0);  // back in the introduction state
  ASSERT_TRUE(c.WaitFor("Introduction carte"));
  c.Key("Escape");
  Quitter(c, 0, 1 | 4);
  const auto diag = Lines(Masque(c.File("zrm-diag.txt")));
  // back() on an empty vector is undefined, so an empty log has to stop the test here.
  ASSERT_FALSE(diag.empty());
  // As the last line of the log, this verdict also shows that no further service was called after
  // the card changed.
  EXPECT_EQ(diag.back(), "<date>   ZRM_ListeAppli...Arrêt du service (modification de l'état de la carte).");
  EXPECT_NE(Masque(c.File("zrm-jour.txt")).find("<date>  Test des services ZRM"), std::string::npos);
}

TEST(Console, TestOfServicesOnACardOfType2) {
  Console c({kType2});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  TestDesServices(c);
  Quitter(c, 1, 4 | 8);
  const auto diag = Lines(Masque(c.File("zrm-diag.txt")));
  // One verdict line per call, after the start-up calls and the code.
  std::vector<std::string> calls;
  for (const auto& l : diag) {
    // Keeps the dated lines, each a call with its verdict, and drops the header and undated
    // remarks such as the one naming an absent file.
    if (l.rfind("<date>   ", 0) == 0) calls.push_back(l.substr(9));
  }
  // The presentation of the code marks the start of the run; the calls before it belong to the
  // start-up.
  const auto first = std::find(calls.begin(), calls.end(), "ZRM_PresCodePorteur...OK.");
  ASSERT_NE(first, calls.end());
  const std::vector<std::string> want = {"ZRM_PresCodePorteur...OK.",
                                         "ZRM_DirSituationPS...OK.",
                                         "ZRM_LecSituationsPS...OK.",
                                         "ZRM_LecSituationsPS...OK.",
                                         "ZRM_LecSituationsPS...OK.",
                                         "ZRM_LecSitFacturation...OK.",
                                         "ZRM_ListeAppli...OK.",
                                         "ZRM_LectureTopoCarte...OK.",
                                         "ZRM_CondenseFichier",  // the reader manager's configuration file, below
                                         "ZRM_CondenseMessage...OK.",
                                         "ZRM_CondenseMessage...OK.",
                                         "ZRM_CondenseMessage...OK.",
                                         "ZRM_CondenseMessage...OK.",
                                         "ZRM_LectureX509...OK.",
                                         "ZRM_VerificationX509...Certificat non vérifié.",
                                         "ZRM_InterpretationX509_ZRM...OK.",
                                         "ZRM_CalculSign2...OK.",
                                         "ZRM_VerifSign2...OK.",
                                         "ZRM_GenereDefiAuthen...OK.",
                                         "ZRM_LectureX509...OK.",
                                         "ZRM_VerificationX509...Certificat non vérifié.",
                                         "ZRM_InterpretationX509_ZRM...OK.",
                                         "ZRM_CalculAuthen2...OK.",
                                         "ZRM_VerifAuthen2...OK.",
                                         "ZRM_LectureX509...OK.",
                                         "ZRM_VerificationX509...Certificat non vérifié.",
                                         "ZRM_InterpretationX509_ZRM...OK.",
                                         "ZRM_Genere_Alea_ZRM...OK."};
  // Without the reader manager's configuration file the first digest fails
  // and the other algorithms of that step are skipped.
  std::vector<std::string> expected;
  // Copies the expected calls in order and replaces the single ZRM_CondenseFichier placeholder by
  // what the log shows: four successes or one refusal.
  for (const auto& w : want) {
    if (w != "ZRM_CondenseFichier") {
      expected.push_back(w);
      continue;
    }
    // The file is there or not (another test plants it for a while): four
    // digests, or the first one refused.
    const auto at = std::find_if(first, calls.end(),
                                 [](const std::string& l) { return l.rfind("ZRM_CondenseFichier...", 0) == 0; });
    ASSERT_NE(at, calls.end());
    if (*at == "ZRM_CondenseFichier...OK.") {
      // Expects four lines as soon as the first digest has succeeded, so a later failure among
      // them is still caught by the comparison below.
      expected.insert(expected.end(), 4, "ZRM_CondenseFichier...OK.");
    } else {
      EXPECT_EQ(*at, "ZRM_CondenseFichier...Carte non prévue pour ce service.");
      expected.push_back(*at);
    }
  }
  // Compares up to the end of the log, so an additional call or a different order fails as well.
  EXPECT_EQ(std::vector<std::string>(first, calls.end()), expected);
  const std::string trace = c.File("zrm-trac.txt");
  // One line for each of the three certificate reads in the list above.
  for (const char* use : {"   TypeCle: S", "   TypeCle: A", "   TypeCle: R"}) {
    EXPECT_NE(trace.find(use), std::string::npos) << use;
  }
  SansCode(trace, {"5917"});
}

// A card already in and powered when the console starts is not introduced
// again: its type comes from the answer to reset of the presence test, so a
// card of type 2 gets the test of services of its type (three certificates,
// verdicts "not verified").
TEST(Console, CardPoweredBeforeTheStartKeepsItsType) {
  // The simulator powers the card at the first presence test, which makes it look as if it had
  // been in use before the console started.
  Console c({kType2 + "on ZRM_TestPresenceCarte 1 introduce\n"});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  TestDesServices(c);
  Quitter(c, 1, 4);
  const std::string diag = c.File("zrm-diag.txt");
  // The absence of this call shows that the type was not obtained by introducing the card.
  EXPECT_EQ(diag.find("ZRM_IntroductionCarte"), std::string::npos) << diag;
  std::size_t lectures = 0, nonVerifies = 0;
  for (const auto& l : Lines(diag)) {
    // The comparison counts as 0 or 1, so this adds up the lines that contain the text.
    lectures += l.find("ZRM_LectureX509...OK.") != std::string::npos;
    nonVerifies += l.find("ZRM_VerificationX509...Certificat non vérifié.") != std::string::npos;
  }
  EXPECT_EQ(lectures, 3u) << diag;
  EXPECT_EQ(nonVerifies, 3u) << diag;
}

// The test of services digests the reader manager's configuration file,
// "tremo.ini" in the reader manager's directory (a setting whose final '/'
// the build may drop). Without the file, the digest's verdict keeps its own
// text and the missing file is named on a line of its own, in the
// diagnostics and in the trace; with it, the four digests succeed.
TEST(Console, ReaderManagerConfigurationDigestedOrNamed) {
  // The path's '/' operator adds a separator when the directory does not end with one, so both
  // forms of the setting give the same name.
  const std::filesystem::path fichier = std::filesystem::path(KORVA_TREMO_DIR) / "tremo.ini";
  // A file already present on the machine is used as it is and never removed. The run without the
  // file is then skipped.
  const bool planted = !std::filesystem::exists(fichier);
  if (planted) {
    Console c({kType1});
    ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
    TestDesServices(c);
    Quitter(c, 1, 4 | 8);
    const std::string nomme = "   Fichier absent : " + fichier.string();
    for (const char* log : {"zrm-diag.txt", "zrm-trac.txt"}) {
      SCOPED_TRACE(log);
      const auto lignes = Lines(Masque(c.File(log)));
      const auto at = std::find(lignes.begin(), lignes.end(), nomme);
      ASSERT_NE(at, lignes.end()) << c.File(log);
      if (std::string(log) == "zrm-diag.txt") {
        // Makes sure that a line exists before the one found, which the next check reads.
        ASSERT_NE(at, lignes.begin());
        // Fixes the order in the diagnostics: the verdict first, the absent file on the line right
        // after it.
        EXPECT_EQ(*(at - 1), "<date>   ZRM_CondenseFichier...Carte non prévue pour ce service.");
      }
      // The name must not be repeated inside a verdict line.
      for (const auto& l : lignes) EXPECT_EQ(l.find("(fichier absent"), std::string::npos) << l;
    }
  }
  // Planted for the second run only, and removed whatever happens.
  struct Plante {
    const std::filesystem::path& fichier;
    bool planted;
    // Runs on every way out of the test, a failed ASSERT included. The guard is declared before
    // the console, so it is destroyed after it and the file stays in place as long as the console
    // runs.
    ~Plante() {
      if (planted) std::filesystem::remove(fichier);
    }
  } plante{fichier, planted};
  // Written after the guard exists, so that a failure while writing still ends in the removal.
  if (planted) korva::test::write_text(fichier, "[Ressources]\nZRM=1\n");
  Console c({kType1});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  TestDesServices(c);
  Quitter(c, 1, 4 | 8);
  const auto diag = Lines(Masque(c.File("zrm-diag.txt")));
  // One digest for each of the four algorithms, all with the same file.
  EXPECT_EQ(std::count(diag.begin(), diag.end(), "<date>   ZRM_CondenseFichier...OK."), 4) << c.File("zrm-diag.txt");
  EXPECT_NE(c.File("zrm-trac.txt").find("   Fichier : \"" + fichier.string() + "\""), std::string::npos);
}

// Without the certification authorities' keys (the default build), the
// certificates of a card of type 1 cannot be verified: the test of services
// shows the verification's own verdicts, as the README says.
TEST(Console, CertificatesOfACardOfType1WithoutAuthorityKeys) {
#ifdef KORVA_AVEC_CLES_ACCRE
  // Leaves the test at once and reports it as skipped, because with the keys the verdicts would be
  // different.
  GTEST_SKIP() << "built with the authorities' keys";
#endif
  Console c({kType1});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  TestDesServices(c);
  Quitter(c, 1, 4);
  std::vector<std::string> verdicts;
  for (const auto& l : Lines(Masque(c.File("zrm-diag.txt")))) {
    // The prefix has 32 characters: 6 for "<date>", 3 blanks, 20 for the call's name and 3 dots.
    // What remains is the verdict.
    if (l.rfind("<date>   ZRM_VerificationX509...", 0) == 0) verdicts.push_back(l.substr(32));
  }
  // Two verdicts, in the order of the calls, for the two certificates of such a card.
  const std::vector<std::string> attendus = {"Résultat du contrôle effectué incorrect.",
                                             "Erreur applicative (mauvais paramètres d'appel)."};
  EXPECT_EQ(verdicts, attendus);
}

TEST(Console, CertificatesOfACardOfType1) {
  Console c({kType1});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  Ouvrir(c, 0, 1, 1);  // "Lecture X509"
  c.Key("Enter");
  // Reading and displaying the certificates gets the longer time limit, like the test of services.
  ASSERT_TRUE(c.WaitFor("Données du certificat X.509 en Authentification", 60s));
  Quitter(c, 1, 1 | 2);
  const std::string journal = Masque(c.File("zrm-jour.txt"));
  // The journal's wording is matched letter by letter, with a single blank after the date where
  // the other entries have two.
  EXPECT_NE(journal.find("<date> Données du certificat X.509 de Docteur DR DUPONT JEAN JEAN en authentificaton"),
            std::string::npos);
  EXPECT_NE(journal.find("<date> Données du certificat X.509 de Docteur DR DUPONT JEAN JEAN en signature"),
            std::string::npos);
  EXPECT_EQ(journal.find("confidentialité"), std::string::npos);  // two certificates on a card of type 1
  const std::string info = c.File("zrm-info.txt");
  EXPECT_NE(info.find("**** Données du certificat X.509 en signature lu dans la carte ****"), std::string::npos);
}

TEST(Console, CodeChangeThenTheNewCode) {
  Console c({kType1});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  Ouvrir(c, 0, 0, 1);  // "Changer code"
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Code porteur : "));
  c.Type("59");  // too short: the four-digit message, then asked again
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("code à quatre"));
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Code porteur : "));
  c.Type("5917");
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("Saisissez le nouveau code porteur"));
  c.Type("2468");
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("Confirmez le nouveau code porteur"));
  c.Type("2468");
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("Sélection : <Entrée>"));
  // Presenting the new code is the proof that the card itself took the change, beyond what the
  // dialogs say.
  Ouvrir(c, 0, 0, 3);  // "Saisir code" with the new code
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Code porteur : "));
  c.Type("2468");
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("Sélection : <Entrée>"));
  Quitter(c, 0, 1 | 4 | 8);
  const auto journal = Lines(Masque(c.File("zrm-jour.txt")));
  // The attempt with two digits adds no entry of its own.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "<date>  Modification du code porteur"), 1);
  const std::string diag = c.File("zrm-diag.txt");
  EXPECT_NE(diag.find("ZRM_ModifCodePorteur...OK."), std::string::npos);
  EXPECT_NE(diag.find("ZRM_PresCodePorteur...OK."), std::string::npos);
  const std::string trace = c.File("zrm-trac.txt");
  EXPECT_NE(trace.find("   Ancien code porteur : ****"), std::string::npos);
  // Neither the old code nor the new one may appear, though both passed through several dialogs.
  for (const char* f : {"zrm-jour.txt", "zrm-trac.txt", "zrm-diag.txt", "stderr.txt"})
    SansCode(c.File(f), {"5917", "2468"});
}

// A resize lays every window out again: made smaller than the screens need
// and grown back, or grown larger, the whole screen (text and attributes) is
// the one a fresh start at that size shows.
TEST(Console, TerminalMadeSmallerWhileRunning) {
  Options grand{kType1};
  grand.width = 100;
  grand.height = 30;
  std::string debutGrand;
  {
    // The reference console lives in a block of its own, so its terminal is closed before the one
    // under test is started.
    Console g(grand);
    ASSERT_TRUE(g.WaitFor("IDENTIFICATION DE LA CARTE"));
    debutGrand = g.ScreenWithAttributes();
  }
  Console c({kType1});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  // Captured with its attributes, so a selection drawn in the wrong place would show up as well as
  // a wrong text.
  const std::string debut = c.ScreenWithAttributes();
  c.Tmux("resize-window -t cp -x 60 -y 20");
  ASSERT_TRUE(c.WaitFor("Terminal trop petit : 80 colonnes x 24 lignes au minimum."));
  // The later comparison with the first screen proves it: had these keys been kept, a menu would
  // be open by then.
  c.Keys({"Down", "Enter"});  // ignored meanwhile
  // The terminal keeps what it showed until the program has redrawn: the
  // whole screen is awaited.
  auto attendre = [&c](const std::string& ecran) {
    // Polls for up to 15 seconds until the capture is identical, then compares once more so that a
    // failure prints both screens. Waiting for one text would not do, since it can be there before
    // the rest is redrawn.
    const auto fin = std::chrono::steady_clock::now() + 15s;
    std::string vu = c.ScreenWithAttributes();
    while (vu != ecran && std::chrono::steady_clock::now() < fin) {
      std::this_thread::sleep_for(50ms);
      vu = c.ScreenWithAttributes();
    }
    EXPECT_EQ(vu, ecran);
  };
  c.Tmux("resize-window -t cp -x 80 -y 24");
  attendre(debut);
  // From here the size goes up to 100 x 30 and back to 80 x 24 without the passage through the
  // "too small" message, which checks direct growing and shrinking.
  c.Tmux("resize-window -t cp -x 100 -y 30");
  attendre(debutGrand);
  c.Tmux("resize-window -t cp -x 80 -y 24");
  attendre(debut);
  // Quitting through the dialog, with no log saved, shows that the console still takes keys after
  // the resizes.
  Quitter(c, 0, 0);
  EXPECT_EQ(c.File("stderr.txt"), "");
}

// Every panel that can be open while the console waits for a key, and how
// to open it from the start-up screen: after a resize it is laid out as a
// fresh start at that size lays it out (dates aside).
struct Panneau {
  // Becomes the end of the test's name, for which GoogleTest accepts letters and digits; it also
  // has to be unique among the panels.
  const char* nom;
  // A plain function pointer: the lambdas below convert to it because they capture nothing.
  void (*ouvrir)(Console&);
  // The default keeps the entries short; "ChoixLecteur" is the one that sets it, as its dialog
  // needs a second reader.
  const char* lecteurs = "";  // more lines for the simulated readers
};

void Afficher(Console& c, int item, const char* titre) {
  // Starts from position 0, so it fits a console that has just started.
  Ouvrir(c, 0, 4, item);
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor(titre));
}

const Panneau kPanneaux[] = {
    {"Journal", [](Console& c) { Afficher(c, 0, "Journal des manipulations"); }},
    {"Diagnostics", [](Console& c) { Afficher(c, 1, "Diagnostic des incidents"); }},
    {"Traces", [](Console& c) { Afficher(c, 2, "Trace des Services ZRM"); }},
    {"DonneesZRM", [](Console& c) { Afficher(c, 3, "Données lues dans la ZRM"); }},
    {"TracesParcourues",
     [](Console& c) {
       Afficher(c, 2, "Trace des Services ZRM");
       // Gives the keyboard to the view and moves down two lines, so that the resize meets a view
       // that is no longer in its initial state.
       c.Keys({"Tab", "Down", "Down"});
       ASSERT_TRUE(c.WaitFor("Trace des Services ZRM"));
     }},
    {"MenuAfficher",
     [](Console& c) {
       // No Enter follows: the open pull-down with its second item selected is itself the panel.
       Ouvrir(c, 0, 4, 1);
       ASSERT_TRUE(c.WaitFor("Données ZRM"));
     }},
    {"SaisieCode",
     [](Console& c) {
       Ouvrir(c, 0, 0, 3);
       c.Key("Enter");
       ASSERT_TRUE(c.WaitFor("Code porteur : "));
       // Leaves the field half filled, so the masked digits must also come back after the resize.
       c.Type("12");
     }},
    {"ChangementCarte",
     [](Console& c) {
       Ouvrir(c, 0, 0, 0);
       c.Key("Enter");
       ASSERT_TRUE(c.WaitFor("Veuillez changer la carte"));
     }},
    {"Quitter",
     [](Console& c) {
       Ouvrir(c, 0, 0, 4);
       c.Key("Enter");
       ASSERT_TRUE(c.WaitFor("Fichiers à sauvegarder"));
       // Ticks the first box, which makes the focus and the tick part of the compared screen.
       c.Keys({"Tab", "Space"});
     }},
    {"ChoixLecteur",
     [](Console& c) {
       Ouvrir(c, 0, 3, 1);
       c.Key("Enter");
       ASSERT_TRUE(c.WaitFor("Choix du lecteur"));
       // Moves the selection to the second reader without confirming it.
       c.Key("Down");
     },
     "reader LECT2 2\n"},
};

// GoogleTest finds this function through the parameter's namespace and uses it in its messages;
// otherwise it would print the bytes of the structure.
void PrintTo(const Panneau& panneau, std::ostream* os) { *os << panneau.nom; }

// Needs no members: the base class supplies GetParam, and each test starts its own consoles.
class Redimension : public ::testing::TestWithParam<Panneau> {};

// The screen (text and attributes, dates masked) becomes the one expected.
void Attendre(const Console& c, const std::string& ecran) {
  const auto fin = std::chrono::steady_clock::now() + 15s;
  // Dates are masked because the two consoles being compared started at different moments, and log
  // views and traces display the time.
  std::string vu = Masque(c.ScreenWithAttributes());
  while (vu != ecran && std::chrono::steady_clock::now() < fin) {
    std::this_thread::sleep_for(50ms);
    vu = Masque(c.ScreenWithAttributes());
  }
  EXPECT_EQ(vu, ecran);
}

TEST_P(Redimension, PanelOpenWhileTheTerminalChangesSize) {
  const Panneau& panneau = GetParam();
  Options grand{kType1 + panneau.lecteurs};
  grand.width = 100;
  grand.height = 30;
  std::string ecranGrand;
  {
    Console g(grand);
    ASSERT_TRUE(g.WaitFor("IDENTIFICATION DE LA CARTE"));
    ASSERT_NO_FATAL_FAILURE(panneau.ouvrir(g));
    // The reference is the same panel opened in a terminal that had the large size from the start.
    ecranGrand = Masque(g.ScreenWithAttributes());
  }
  Console c({kType1 + panneau.lecteurs});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  ASSERT_NO_FATAL_FAILURE(panneau.ouvrir(c));
  const std::string ecran = Masque(c.ScreenWithAttributes());
  c.Tmux("resize-window -t cp -x 60 -y 20");
  // The panel is still open behind this message; the steps below expect it back without any key
  // being sent.
  ASSERT_TRUE(c.WaitFor("Terminal trop petit : 80 colonnes x 24 lignes au minimum."));
  c.Tmux("resize-window -t cp -x 80 -y 24");
  Attendre(c, ecran);
  // The large screen is compared with the other console's capture, the small one with this
  // console's own earlier capture.
  c.Tmux("resize-window -t cp -x 100 -y 30");
  Attendre(c, ecranGrand);
  c.Tmux("resize-window -t cp -x 80 -y 24");
  Attendre(c, ecran);
  EXPECT_EQ(c.File("stderr.txt"), "");
}

// Makes one test per panel and ends its name with `nom`, for example ".../Journal", so a single
// panel can be selected with a filter.
INSTANTIATE_TEST_SUITE_P(Panneaux, Redimension, ::testing::ValuesIn(kPanneaux),
                         [](const ::testing::TestParamInfo<Panneau>& info) { return std::string(info.param.nom); });

TEST(Console, LogsOfAScriptedSessionLineByLine) {
  Console c({kType1});
  ASSERT_TRUE(c.WaitFor("IDENTIFICATION DE LA CARTE"));
  Ouvrir(c, 0, 1, 0);  // "Lecture données"
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("*** Identification du porteur"));
  // The bar is on position 1 after "Lecture données" and has to go back to 0.
  Ouvrir(c, 1, 0, 3);  // "Saisir code"
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Code porteur : "));
  c.Type("5917");
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("Sélection : <Entrée>"));
  Ouvrir(c, 0, 1, 2);  // "Lecture situations": the code is presented, none asked
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("*** Situations d'exercice et de facturation"));
  Quitter(c, 1, 1 | 2 | 4 | 8);

  const auto journal = Lines(Masque(c.File("zrm-jour.txt")));
  const auto manipulations = std::find(journal.begin(), journal.end(), "*** Manipulations:");
  ASSERT_NE(manipulations, journal.end());
  // Compares everything from the heading to the end of the file: three operations in the order
  // they were carried out, and nothing else.
  EXPECT_EQ(std::vector<std::string>(manipulations, journal.end()),
            (std::vector<std::string>{"*** Manipulations:", "<date>  Lecture données",
                                      "<date>  Présentation du code porteur", "<date>  Lecture des situations"}));

  // Sixteen calls: seven for the start-up, three for "Lecture données", one for the code and five
  // for the situations. The diagnostics and the trace are both checked against this list.
  const std::vector<std::string> calls = {
      "ZRM_InformationPoste...OK.",  "ZRM_OuvertureSession...OK.", "ZRM_TestPresenceCarte...Carte hors tension.",
      "ZRM_IntroductionCarte...OK.", "ZRM_InformationPS2...OK.",   "ZRM_InformationsPorteur...OK.",
      "ZRM_InformationsCarte...OK.", "ZRM_InformationPS2...OK.",   "ZRM_InformationsPorteur...OK.",
      "ZRM_InformationsCarte...OK.", "ZRM_PresCodePorteur...OK.",  "ZRM_DirSituationPS...OK.",
      "ZRM_LecSituationsPS...OK.",   "ZRM_LecSituationsPS...OK.",  "ZRM_LecSituationsPS...OK.",
      "ZRM_LecSitFacturation...OK."};
  std::vector<std::string> diag = {"*** Session NIVEX    Version v05.03", "*** Fichier créé le <date> ",
                                   "*** Fichier ZRM-DIAG.TXT : Diagnostic des incidents rencontrés", ""};
  for (const auto& call : calls) diag.push_back("<date>   " + call);
  EXPECT_EQ(Lines(Masque(c.File("zrm-diag.txt"))), diag);

  // The trace: the header, then one block per call, each opened by a line
  // holding one blank and the call's dated name, then its session.
  const auto trace = Lines(Masque(c.File("zrm-trac.txt")));
  ASSERT_GT(trace.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 4),
            (std::vector<std::string>{"*** Session NIVEX    Version v05.03", "*** Fichier créé le <date> ",
                                      "*** Fichier ZRM-TRAC.TXT : Trace des Services ZRM", ""}));
  std::vector<std::string> names;
  // Starts after the four header lines, the last of which is empty and not a blank, so it does not
  // count as the start of a block.
  for (std::size_t i = 4; i + 1 < trace.size(); ++i) {
    if (trace[i] != " ") continue;
    ASSERT_EQ(trace[i + 1].rfind("<date>   ZRM_", 0), 0u) << i;
    // Drops "<date>" and three blanks, nine characters, to leave the bare name.
    names.push_back(trace[i + 1].substr(9));
    // Opening a session is the exception: it starts with the names of reader and application and
    // gives the session number among its results.
    if (names.back() != "ZRM_OuvertureSession") {
      EXPECT_EQ(trace[i + 2].rfind("   No Session : ", 0), 0u);
    }
  }
  std::vector<std::string> want;
  // Cuts the verdict off: "ZRM_TestPresenceCarte...Carte hors tension." becomes
  // "ZRM_TestPresenceCarte".
  for (const auto& call : calls) want.push_back(call.substr(0, call.find("...")));
  EXPECT_EQ(names, want);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "   Code porteur : ****"), 1);
  // A trace line may have at most 255 characters.
  for (const auto& l : trace) EXPECT_LE(l.size(), 255u);

  const auto info = Lines(c.File("zrm-info.txt"));
  EXPECT_EQ(info[2], "*** Fichier ZRM-INFO.TXT : Données lues dans la ZRM");
  EXPECT_EQ(std::count(info.begin(), info.end(), "*** Identification du porteur"), 1);  // rebuilt, not appended
  for (const char* f : {"zrm-jour.txt", "zrm-trac.txt", "zrm-info.txt", "zrm-diag.txt"}) SansCode(c.File(f), {"5917"});
}

TEST(Console, UnblockingFromItsMenuAfterDecliningIt) {
  Console c({kType1});
  ASSERT_NO_FATAL_FAILURE(BloquerParTroisCodes(c));
  c.Keys({"Right", "Enter"});  // "Non"
  ASSERT_TRUE(c.WaitGone("(3 codes"));
  Ouvrir(c, 0, 0, 2);  // "Débloquer code" is now offered, "Saisir code" dimmed
  ASSERT_TRUE(c.WaitFor("Débloquer code"));
  std::string menu = c.ScreenWithAttributes();
  // Reverse video without dimming: the item is selected and can be used. The two other code items
  // are dimmed for as long as the card is blocked.
  EXPECT_EQ(Attributs(menu, " Débloquer code "), "7");
  EXPECT_EQ(Attributs(menu, " Saisir code "), "2");
  EXPECT_EQ(Attributs(menu, " Changer code "), "2");
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Code de déblocage : "));
  // Four digits would do for a cardholder code, but the unblocking code has eight.
  c.Type("1234");  // too short: the eight-digit message
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("huit chiffres"));
  c.Key("Enter");
  ASSERT_TRUE(c.WaitFor("Code de déblocage : "));
  c.Type("60283746");
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("Saisissez le nouveau code porteur"));
  c.Type("1357");
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("Confirmez le nouveau code porteur"));
  c.Type("1357");
  c.Keys({"Tab", "Enter"});
  ASSERT_TRUE(c.WaitFor("Sélection : <Entrée>"));
  Ouvrir(c, 0, 0, 0);
  ASSERT_TRUE(c.WaitFor("Débloquer code"));
  menu = c.ScreenWithAttributes();
  // The two items have changed places: with the card unblocked, entering the code is possible
  // again and unblocking is not.
  EXPECT_EQ(Attributs(menu, " Débloquer code "), "2");
  EXPECT_EQ(Attributs(menu, " Saisir code "), "");
  c.Key("Escape");
  Quitter(c, 0, 1 | 4 | 8);
  const auto journal = Lines(Masque(c.File("zrm-jour.txt")));
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "<date>  Recyclage du code porteur"), 1);
  // The three wrong codes belong to one dialogue and leave a single entry.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "<date>  Présentation du code porteur"), 1);
  EXPECT_NE(c.File("zrm-diag.txt").find("ZRM_RecycleCodePorteur...OK."), std::string::npos);
  // The short entry "1234" is not in the list of codes: those digits are also part of the card
  // number 0012345678, so a search would match wherever that number is logged.
  for (const char* f : {"zrm-jour.txt", "zrm-trac.txt", "zrm-diag.txt"})
    SansCode(c.File(f), {"8888", "60283746", "1357"});
}

}  // namespace
