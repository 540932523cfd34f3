// Texts and codes: ownership and reuse of the array, canonical forms, word
// splitting, code forms and comparisons.
#include <gtest/gtest.h>

#include <string>

#include "Outils.h"
#include "types/ListeCodes.h"
#include "types/Texte.h"

namespace tarifref {
namespace {

// The cast picks the overloads taking zone bytes, which do not behave like the const char* ones:
// Code("AB  ", 4) loses its trailing blanks, Code(octets("AB  "), 4) keeps them.
const byte* octets(const char* s) { return reinterpret_cast<const byte*>(s); }

// The literals are cut after a \x escape because the escape takes in every hexadecimal digit that
// follows: in "\xC9chographie" the c would become part of the number.
TEST(Texte, CanonicalForms) {
  struct Cas {
    const char* entree;  // ISO 8859-1 bytes
    bool motCle;
    const char* sortie;
  } cas[] = {
      {"\xC9"
       "chographie (rein)",
       false, "ECHOGRAPHIE  REIN "},
      {"l'oeil", true, "LOEIL"},
      {"l'oeil", false, "L OEIL"},
      {"--", true, "--"},  // every byte dropped: left as it was
      {"stra\xDF"
       "e",
       true, "STRABE"},
      {"\xE0\xE7\xE8\xEF\xF1\xF6\xF8\xFC\xFD\xFF\xF0", true, "ACEINOOUYYD"},
      {"a\xD7"
       "b\xF7"
       "c\xDE"
       "d\xFE",
       false, "A B C D "},
      {"Abc 12", true, "ABC12"},
      {"ABC", true, "ABC"},
      {"a\tb\x01"
       "c",
       false, "A B C"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.sortie);
    Texte t(c.entree);
    t.transformerFormeCanonique(c.motCle);
    EXPECT_STREQ(t.lireValeur(), c.sortie);
  }
  Texte vide;
  vide.transformerFormeCanonique(true);
  EXPECT_STREQ(vide.lireValeur(), "");
}

TEST(Texte, CopyReusesTheArrayOnlyWhenNotLonger) {
  Texte t("ABCDEF");
  const char* tableau = t.lireValeur();
  t = "ABC";
  EXPECT_EQ(t.lireValeur(), tableau);
  EXPECT_STREQ(t.lireValeur(), "ABC");
  // Seven characters exceed the six first held, so the array cannot serve again. Only the content
  // and size are checked: the allocator is free to return any address.
  t = "ABCDEFG";
  EXPECT_STREQ(t.lireValeur(), "ABCDEFG");
  EXPECT_EQ(t.lireTaille(), 7u);

  // Empty texts share one array that is never written.
  Texte a, b;
  EXPECT_EQ(a.lireValeur(), b.lireValeur());
  EXPECT_TRUE(a.estTexteVidePartage());
  // A length of 0 wins over the bytes given: nothing of XYZ is read into the text.
  Texte c(octets("XYZ"), 0);
  EXPECT_TRUE(c.estTexteVidePartage());
  t.liberer();
  EXPECT_EQ(t.lireValeur(), a.lireValeur());
  Texte copie(a);
  copie = "";
  EXPECT_TRUE(copie.estTexteVidePartage());
  EXPECT_STREQ(a.lireValeur(), "");
}

TEST(Texte, ValueOperations) {
  const Texte t(octets("AB\0CD"), 5);  // zone bytes up to a NUL
  EXPECT_EQ(t.lireTaille(), 2u);
  EXPECT_EQ(Texte("AB") + Texte("CD"), Texte("ABCD"));
  Texte s("x");
  s += Texte("yz");
  s += Texte();
  EXPECT_STREQ(s.lireValeur(), "xyz");
  EXPECT_EQ(s[2], 'z');
  EXPECT_NE(Texte("a"), Texte("A"));
  EXPECT_FALSE(Texte("  \t").estRenseigne());
  EXPECT_TRUE(Texte(".").estRenseigne());
  EXPECT_FALSE(Texte().estRenseigne());
  std::size_t n = 0;
  // The length comes back through n and the string is built from it, so the test does not rely on
  // a closing NUL. The returned object owns the bytes and must outlive their use.
  auto bytes = Texte("abc").lireBytes(n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), n), "abc");
}

TEST(Texte, SplitsIntoWordsOfCapitalsAndDigits) {
  struct Cas {
    const char* texte;
    std::vector<std::string> mots;
  } cas[] = {
      {"ECHOGRAPHIE  REIN ", {"ECHOGRAPHIE", "REIN"}},
      {"AB12-cd34EF", {"AB12", "34EF"}},  // lower case separates words
      {"", {}},
      {" -- ", {}},
      {"A B C D E F G", {"A", "B", "C", "D", "E", "F", "G"}},  // past the first capacity
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    TypeListe<Texte> liste;
    liste.ajouterElement(Texte("ancien"));  // emptied first
    // The text split here is a temporary, gone before the words are read below, so the list must
    // hold its own copies.
    EXPECT_EQ(Texte(c.texte).decouperListeTextes(liste), CR_OK);
    ASSERT_EQ(liste.lireNombreElements(), c.mots.size());
    for (std::uint16_t i = 0; i < liste.lireNombreElements(); ++i)
      EXPECT_STREQ(liste[i].lireValeur(), c.mots[i].c_str());
  }
}

TEST(Code, FormsAndParts) {
  EXPECT_STREQ(Code("AB  ", 4).lireValeur(), "AB");
  EXPECT_STREQ(Code(" ", 1).lireValeur(), "");
  EXPECT_STREQ(Code("AB  CD", 2).lireValeur(), "AB");
  EXPECT_STREQ(Code(octets("AB  "), 4).lireValeur(), "AB  ");  // zone bytes kept
  EXPECT_STREQ(Code('7').lireValeur(), "7");
  Code c;
  c = static_cast<unsigned char>('Z');
  EXPECT_STREQ(c.lireValeur(), "Z");

  // Validity allows capitals, digits and the empty code; lower case, an inner blank or an accented
  // letter fails.
  EXPECT_FALSE(Code::estValide("ab1"));
  EXPECT_TRUE(Code::estValide(""));
  EXPECT_TRUE(Code::estValide("AAFA001"));
  EXPECT_FALSE(Code::estValide("AB C"));
  EXPECT_FALSE(Code("\xC9"
                    "A")
                   .estValide());

  const Code acte("AAFA001");
  struct Cas {
    std::size_t position, longueur;
    const char* partie;
  } cas[] = {{1, 4, "AAFA"}, {5, 10, "001"}, {7, 1, "1"}, {8, 1, ""}, {0, 3, ""}, {1, 0, ""}};
  for (const auto& p : cas) {
    SCOPED_TRACE(p.position);
    EXPECT_STREQ(acte.extrairePartie(p.position, p.longueur).lireValeur(), p.partie);
  }
}

TEST(Code, ComparesAsUnsignedBytes) {
  // The order is by bytes, not by number: '1' is below '9', so 10 comes before 9.
  EXPECT_LT(Code("10"), Code("9"));
  EXPECT_LT(Code("A"), Code("AB"));
  EXPECT_LT(Code("Z"), Code("\xC9"));  // 0xC9 above 'Z' as unsigned
  EXPECT_EQ(Code("AB"), Code("AB  ", 4));
  EXPECT_GE(Code("B"), Code("AZZZ"));
}

TEST(Texte, DumpLines) {
  // Level 3 is needed for detail lines, which level 2 leaves out.
  test::TraceCapturee trace({TR_CONSULTATION}, 3);
  Texte("libell\xE9 100%").dump(TR_CONSULTATION);  // a '%' in the text is data, not format
  Code("AAFA001").dump(TR_CONSULTATION);
  // Stopping comes before reading, since the expected text includes the closing mark.
  trace.arreter();
  EXPECT_EQ(trace.texte(),
            "### DEBUT TRACE ###\n"
            "  texte = libell\xE9 100%\n"
            "  code = AAFA001\n"
            "### FIN TRACE ###\n\n");
}

using TexteDeathTest = ::testing::Test;

// The patterns quote the text of the failed conditions, so rewording a condition breaks the test.
// The "threadsafe" style runs the test program afresh for each death.
TEST_F(TexteDeathTest, ProgrammingErrorsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Index 2 equals the length of AB: even the place of the closing NUL is refused.
  EXPECT_DEATH(Texte("AB")[2], "position < lireTaille");
  // The one-character constructor ends the process on a bad character, while the string one
  // accepts "\xC9A" and leaves the verdict to estValide.
  EXPECT_DEATH(Code('a'), "estCaractereCode");
  // __null is what NULL expands to under GCC and Clang, so this pattern depends on the compiler.
  EXPECT_DEATH(Texte(static_cast<const byte*>(nullptr), 1), "champ != __null");
}

}  // namespace
}  // namespace tarifref
