// Value lists: growth, the 16-bit count limit, copies, and the code-list set
// operations.
#include <gtest/gtest.h>

#include <string>

#include "Outils.h"
#include "types/Date.h"
#include "types/ListeCodes.h"
#include "types/Numeriques.h"

namespace tarifref {
namespace {

// Appends in the order given and keeps repeats, so a test can build a list with duplicates such as
// {"B", "C", "C"}; an empty braced list gives an empty ListeCodes.
ListeCodes liste(std::initializer_list<const char*> codes) {
  ListeCodes l;
  for (const char* c : codes) l.ajouterElement(Code(c));
  return l;
}

// Puts a comma after each code, the last one included, so one string comparison checks order,
// repeats and count together. An empty list gives "".
std::string texte(const ListeCodes& l) {
  std::string s;
  for (std::uint16_t i = 0; i < l.lireNombreElements(); ++i) s += std::string(l[i].lireValeur()) + ",";
  return s;
}

TEST(TypeListe, CapacityDoublesFromFive) {
  TypeListe<Nombre> l;
  std::size_t capacites[12] = {};
  for (int i = 0; i < 11; ++i) {
    ASSERT_EQ(l.ajouterElement(Nombre(i)), CR_OK);
    // The capacity is read after the append, so capacites[n] is the capacity while the list holds
    // n + 1 elements: index 5 belongs to the sixth append.
    capacites[i] = l.lireCapacite();
  }
  EXPECT_EQ(capacites[4], 5u);
  EXPECT_EQ(capacites[5], 10u);  // the sixth append
  EXPECT_EQ(capacites[9], 10u);
  EXPECT_EQ(capacites[10], 20u);  // the eleventh
  for (int i = 0; i < 11; ++i) EXPECT_EQ(l[static_cast<std::uint16_t>(i)].lireValeur(), i);

  // The second argument decides whether the slots count as elements: with true the list starts
  // with three unset dates, with false it starts empty. A requested size of 0 still gets room for
  // 5.
  TypeListe<Date> pleine(3, true);
  EXPECT_EQ(pleine.lireNombreElements(), 3u);
  EXPECT_FALSE(pleine[2].estRenseigne());
  TypeListe<Date> vide(0, false);
  EXPECT_EQ(vide.lireCapacite(), 5u);
  EXPECT_TRUE(vide.estVide());
}

TEST(TypeListe, CountNeverWrapsPastSixteenBits) {
  // Doubling from 5 passes 40960 -> 81920; the count goes on past 65535 (a
  // search gives every act code of the referential) without wrapping.
  TypeListe<Nombre> l;
  // 65537 elements put the last one at index 65536, the first index that 16 bits cannot hold. The
  // capacity gets there by doubling: 5 x 2^13 = 40960, then 81920.
  for (std::int32_t i = 0; i < 65537; ++i) ASSERT_EQ(l.ajouterElement(Nombre(i)), CR_OK) << i;
  EXPECT_EQ(l.lireNombreElements(), 65537u);
  EXPECT_EQ(l.lireCapacite(), 81920u);
  // An index cut to 16 bits would turn 65536 into 0 and read the first element, whose value is 0.
  EXPECT_EQ(l[65536].lireValeur(), 65536);
  EXPECT_EQ(l[65535].lireValeur(), 65535);
  // Element 40960 is the first one stored after the last growth, when the 40960 slots before it
  // were full.
  EXPECT_EQ(l[40960].lireValeur(), 40960);
  EXPECT_EQ(l[0].lireValeur(), 0);
}

TEST(TypeListe, RemoveCopyAndAssign) {
  TypeListe<Texte> l;
  for (const char* t : {"a", "b", "c"}) l.ajouterElement(Texte(t));
  // Removing position 0 moves the later elements down one place and keeps their order.
  l.supprimerElement(0);
  ASSERT_EQ(l.lireNombreElements(), 2u);
  EXPECT_STREQ(l[0].lireValeur(), "b");
  EXPECT_STREQ(l[1].lireValeur(), "c");
  EXPECT_TRUE(l.contient(Texte("c")));
  EXPECT_FALSE(l.contient(Texte("a")));

  // Deep copies: changing the copy leaves the original.
  TypeListe<Texte> copie(l);
  copie[0] = "z";
  EXPECT_STREQ(l[0].lireValeur(), "b");

  TypeListe<Nombre> sept;
  for (int i = 0; i < 7; ++i) sept.ajouterElement(Nombre(i));
  // Assignment keeps an array that is large enough: seven elements fit in the 8 slots of huit. The
  // list cinq has to grow for them and ends at 10.
  TypeListe<Nombre> huit(8, false);
  huit = sept;
  EXPECT_EQ(huit.lireCapacite(), 8u);
  EXPECT_EQ(huit.lireNombreElements(), 7u);
  TypeListe<Nombre> cinq;
  cinq = sept;
  EXPECT_EQ(cinq.lireCapacite(), 10u);
  EXPECT_EQ(cinq[6].lireValeur(), 6);

  // Emptying resets the count but keeps the array, so the capacity stays at 10.
  cinq.reinitialiser();
  EXPECT_TRUE(cinq.estVide());
  EXPECT_EQ(cinq.lireCapacite(), 10u);
}

TEST(TypeListe, AppendsOneOfItsOwnElementsWhileGrowing) {
  // The sixth append reallocates: the element passed is a slot of the array
  // being replaced and must be copied before that array goes.
  TypeListe<Texte> l;
  for (const char* t : {"premier texte assez long pour un tableau", "b", "c", "d", "e"})
    ASSERT_EQ(l.ajouterElement(Texte(t)), CR_OK);
  ASSERT_EQ(l.ajouterElement(l[0]), CR_OK);
  EXPECT_EQ(l.lireCapacite(), 10u);
  EXPECT_STREQ(l[5].lireValeur(), "premier texte assez long pour un tableau");
  ASSERT_EQ(l.ajouterElement(l[4]), CR_OK);  // no growth this time
  EXPECT_STREQ(l[6].lireValeur(), "e");
}

TEST(ListeCodes, TheListItselfAsAnOperand) {
  // l = l AND other, l = a OR l: the operand is read before the list changes.
  ListeCodes l = liste({"A", "B", "C"});
  // The result follows the order of the first operand, so filtering A,B,C by {C, A} gives A,C. The
  // next call swaps the roles and gives C,A.
  EXPECT_EQ(l.intersectionListe(l, liste({"C", "A"})), CR_OK);
  EXPECT_EQ(texte(l), "A,C,");
  EXPECT_EQ(l.intersectionListe(liste({"C", "B", "A"}), l), CR_OK);
  EXPECT_EQ(texte(l), "C,A,");
  // The first operand comes first, then what the second one adds: D,A, then C, since A is already
  // there.
  EXPECT_EQ(l.unionListe(liste({"D", "A"}), l), CR_OK);
  EXPECT_EQ(texte(l), "D,A,C,");
  EXPECT_EQ(l.unionListe(l), CR_OK);
  EXPECT_EQ(texte(l), "D,A,C,");
}

TEST(ListeCodes, SetOperations) {
  ListeCodes u;
  EXPECT_EQ(u.unionListe(liste({"A", "B"}), liste({"B", "C", "C"})), CR_OK);
  EXPECT_EQ(texte(u), "A,B,C,");
  ListeCodes inter;
  // Intersection filters the first operand without removing repeats, so both A's stay. Union,
  // above, adds C once although its operand has it twice.
  EXPECT_EQ(inter.intersectionListe(liste({"A", "B", "A"}), liste({"A"})), CR_OK);
  EXPECT_EQ(texte(inter), "A,A,");
  // The target still holds A,A from the call before, so an empty result also shows that the old
  // content goes.
  EXPECT_EQ(inter.intersectionListe(liste({"A"}), liste({})), CR_OK);
  EXPECT_EQ(texte(inter), "");

  // Equality compares which codes occur: both lists hold A and B, and neither the order nor which
  // code is repeated matters.
  EXPECT_TRUE(liste({"A", "A", "B"}) == liste({"A", "B", "B"}));
  EXPECT_TRUE(liste({"B", "A"}) == liste({"A", "B"}));
  EXPECT_FALSE(liste({"A", "B"}) == liste({"A", "B", "C"}));
  EXPECT_FALSE(liste({"A", "C"}) == liste({"A", "B"}));

  EXPECT_TRUE(liste({"A", "B"}).estValide());
  // An empty code or a repeated code makes a list invalid, while a list with no codes is valid.
  EXPECT_FALSE(liste({"A", ""}).estValide());
  EXPECT_FALSE(liste({"A", "B", "A"}).estValide());
  EXPECT_TRUE(liste({}).estValide());
}

TEST(TypeListe, PrintAndDump) {
  test::TempDir dir;
  std::FILE* f = std::fopen((dir / "l.txt").c_str(), "w");
  ListeCodes().afficher(f);
  std::fputc('|', f);
  liste({"A", "B"}).afficher(f);
  std::fclose(f);
  EXPECT_EQ(test::read_text(dir / "l.txt"), "{\n}|{\n  A\n  B\n}");

  test::TraceCapturee trace({TR_CONSULTATION}, 3);
  liste({"AAFA001"}).dump();
  // The capture is stopped before its text is read, because the expected text includes the closing
  // marker.
  trace.arreter();
  EXPECT_EQ(trace.texte(),
            "### DEBUT TRACE ###\n"
            "{ TypeListe::dump : \n"
            "    code = AAFA001\n"
            "  \n"
            "}\n"
            "### FIN TRACE ###\n\n");
}

using ListeDeathTest = ::testing::Test;

TEST_F(ListeDeathTest, ProgrammingErrorsEndTheProcess) {
  // The threadsafe style runs the test binary again for the death test instead of continuing in a
  // plain fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TypeListe<Nombre> l;
  l.ajouterElement(Nombre(1));
  // With one element, position 1 equals the count and is the first one out of range. The pattern
  // is matched against what the dying process writes to its error output.
  EXPECT_DEATH(l[1], "position < nombreElements");
  EXPECT_DEATH(l.supprimerElement(1), "position < nombreElements");
}

}  // namespace
}  // namespace tarifref
