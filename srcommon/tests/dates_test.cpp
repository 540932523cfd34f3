// Dates and periods: zone forms, month ends and leap years, differences,
// n days earlier, validity at a reference date.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Outils.h"
#include "types/Date.h"

namespace tarifref {
namespace {

const byte* octets(const char* s) { return reinterpret_cast<const byte*>(s); }

std::string texte(const Date& d) { return d.lireValeur(); }

TEST(Date, ZoneForms) {
  // Validity and construction are checked apart because they differ. A text of the right shape
  // with an impossible day, such as 20030229, is refused by estValide but still built with its
  // day, month and year, whereas a wrong length, a letter or a time that is not zero gives the
  // empty date.
  struct Cas {
    const char* champ;
    bool valide;
    const char* construite;  // DD/MM/YYYY
  } cas[] = {
      {"20040229", true, "29/02/2004"},     {"20030229", false, "29/02/2003"},      // not valid but built as it is
      {"200402290000", true, "29/02/2004"}, {"200402291200", false, "00/00/0000"},  // a time in the last four digits
      {"2004022", false, "00/00/0000"},                                             // seven digits
      {"20041300", false, "00/13/2004"},                                            // lunar month, day 0
      {"19001229", true, "29/12/1900"},     {"19000229", false, "29/02/1900"},      // 1900 is not leap
      {"20000229", true, "29/02/2000"},                                             // 2000 is
      {"20040431", false, "31/04/2004"},    {"20041231", true, "31/12/2004"},
      {"2004A231", false, "00/00/0000"},    {"", false, "00/00/0000"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.champ);
    const std::size_t n = std::strlen(c.champ);
    // The overload with a size and the one for C strings must agree on each text, so both are
    // called for validity and for construction.
    EXPECT_EQ(Date::estValide(octets(c.champ), n), c.valide);
    EXPECT_EQ(Date::estValide(c.champ), c.valide);
    EXPECT_EQ(texte(Date(octets(c.champ), n)), c.construite);
    EXPECT_EQ(texte(Date(c.champ)), c.construite);
  }
  EXPECT_TRUE(Date("20041300").estLunaire());
  // Lunar means a month above 12 or a day above 31, whatever the real length of the month: 32 June
  // is lunar, while 31 June is not, though June has 30 days.
  EXPECT_TRUE(Date(1990, 6, 32).estLunaire());
  EXPECT_FALSE(Date(1990, 6, 31).estLunaire());
}

TEST(Date, RendersTwelveDigitsOrNothing) {
  // Starts at a value that cannot be right, so the 0 expected for an empty date proves that the
  // call wrote the size.
  std::size_t n = 99;
  auto bytes = Date(2004, 3, 5).lireBytes(n);
  ASSERT_TRUE(bytes);
  // The string is built from the returned size and not up to a terminator. Eight digits of date
  // are followed by four zeros for the time.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), n), "200403050000");
  n = 99;
  EXPECT_FALSE(Date().lireBytes(n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(Date(2004, 0, 5).lireBytes(n));  // not set: month 0
}

TEST(Date, OrderIsYearMonthDay) {
  EXPECT_LT(Date(2003, 12, 31), Date(2004, 1, 1));
  EXPECT_LT(Date(2004, 1, 31), Date(2004, 2, 1));
  EXPECT_LT(Date(2004, 2, 1), Date(2004, 2, 2));
  EXPECT_EQ(Date(2004, 2, 1), Date(2004, 2, 1));
  EXPECT_NE(Date(2004, 2, 1), Date(2004, 2, 2));
  // Lunar dates compare by their stored values.
  EXPECT_GT(Date(1990, 13, 0), Date(1990, 12, 31));
}

// The cases cross month and year ends. From 10/03/2004, ten days back passes the 1st and lands on
// 29/02 as 2004 is a leap year; 366 days back from 01/01/2005 covers the whole of 2004.
TEST(Date, DaysEarlier) {
  struct Cas {
    Date date;
    std::uint16_t n;
    const char* resultat;
  } cas[] = {
      {Date(2004, 3, 10), 10, "29/02/2004"}, {Date(2004, 1, 1), 1, "31/12/2003"},
      {Date(2000, 3, 1), 1, "29/02/2000"},   {Date(1900, 3, 1), 1, "28/02/1900"},
      {Date(2004, 3, 10), 0, "10/03/2004"},  {Date(2004, 3, 31), 31, "29/02/2004"},
      {Date(2005, 1, 1), 366, "01/01/2004"}, {Date(2004, 12, 31), 365, "01/01/2004"},
      {Date(1, 1, 5), 10, "00/00/0000"},  // below year 1: the empty date
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(texte(c.date) + " - " + std::to_string(c.n));
    EXPECT_EQ(texte(c.date - c.n), c.resultat);
  }
}

// Whole years are taken first, then the days left over. From 15/06/1993 to 14/06/2003 there are 9
// years up to 15/06/2002, then 364 days. When that last stretch holds a 29 February the rest can
// be 365 without becoming another year.
TEST(Date, DifferenceIsAPeriod) {
  struct Cas {
    Date d1, d2;
    std::uint16_t annees, jours;
  } cas[] = {
      {Date(2000, 6, 15), Date(1990, 6, 15), 10, 0},
      {Date(2003, 6, 14), Date(1993, 6, 15), 9, 364},
      {Date(2000, 6, 14), Date(1990, 6, 15), 9, 365},  // the year from June 1999 holds 29/02/2000
      {Date(2001, 1, 1), Date(2000, 12, 31), 0, 1},
      {Date(2004, 3, 10), Date(2004, 3, 1), 0, 9},
      {Date(2004, 3, 1), Date(2004, 2, 28), 0, 2},  // leap year
      {Date(2003, 3, 1), Date(2003, 2, 28), 0, 1},
      {Date(2004, 12, 31), Date(2004, 1, 1), 0, 365},
      {Date(2005, 2, 28), Date(2004, 2, 29), 0, 365},
      {Date(2004, 5, 5), Date(1990, 13, 5), 14, 125},  // lunar birth date taken as 01/01/1990
      {Date(2004, 5, 5), Date(2004, 5, 5), 0, 0},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(texte(c.d1) + " - " + texte(c.d2));
    const Periode p = c.d1 - c.d2;
    EXPECT_EQ(p.lireNombreAnnees(), c.annees);
    EXPECT_EQ(p.lireNombreJours(), c.jours);
  }
}

TEST(Date, MonthLengthsAndDaysWithinAYear) {
  EXPECT_EQ(Date::nombreJoursParMois(2, 2004), 29);
  EXPECT_EQ(Date::nombreJoursParMois(2, 2100), 28);
  EXPECT_EQ(Date::nombreJoursParMois(2, 2000), 29);
  EXPECT_EQ(Date::nombreJoursParMois(4, 2004), 30);
  EXPECT_EQ(Date::nombreJoursParMois(12, 2004), 31);
  EXPECT_TRUE(Date::estAnneeBissextile(0));
  // The later day and month come first, then the earlier ones, then the year. The starting day is
  // not counted: 28/02 to 01/03/2004 gives 2, passing through the 29th.
  EXPECT_EQ(Date::nombreJours(1, 3, 28, 2, 2004), 2);
  EXPECT_EQ(Date::nombreJours(31, 12, 1, 1, 2003), 364);
}

TEST(Date, ValidityAtAReferenceDate) {
  const Date debut(2004, 1, 1);
  // Both ends of the period count as valid. An end date whose year or month is 0 is treated as no
  // end at all, even if its other parts are filled.
  struct Cas {
    Date fin, reference;
    bool valide;
  } cas[] = {
      {Date(), Date(2004, 1, 1), true},     // no end
      {Date(), Date(2003, 12, 31), false},  // before the start
      {Date(2004, 12, 31), Date(2004, 12, 31), true},
      {Date(2004, 12, 31), Date(2005, 1, 1), false},
      {Date(2004, 0, 31), Date(2030, 1, 1), true},  // month 0: the end is not set
      {Date(0, 12, 31), Date(2030, 1, 1), true},
      {Date(2004, 2, 29), Date(2004, 2, 29), true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(texte(c.fin));
    EXPECT_EQ(estValideALaDate(debut, c.fin, c.reference), c.valide);
  }
}

TEST(Periode, SumsFormsAndOrder) {
  // Days carry into years of 365: 300 + 100 = 400 leaves 35 days and one more year, so 2 years
  // become 3.
  const Periode somme = Periode(2, 300) + Periode(0, 100);
  EXPECT_EQ(somme, Periode(3, 35));
  EXPECT_EQ(Periode(0, 365) + Periode(0, 1), Periode(1, 1));
  EXPECT_LT(Periode(1, 364), Periode(2, 0));
  EXPECT_LT(Periode(2, 0), Periode(2, 1));
  EXPECT_FALSE(Periode().estRenseigne());
  EXPECT_TRUE(Periode(0, 1).estRenseigne());
  // A count of days above a year (an age in days read from a file) carries.
  EXPECT_EQ(Periode(1, 365).lireNombreJours(), 365);
  // The carry starts above 365, not at it, because a difference of dates may leave exactly 365
  // days. 65535, the largest 16-bit count, is 179 times 365 plus 200.
  EXPECT_EQ(Periode(1, 366), Periode(2, 1));
  EXPECT_EQ(Periode(0, 400), Periode(1, 35));
  EXPECT_EQ(Periode(0, 65535), Periode(179, 200));

  // The displayed form drops a part that is zero, except that an empty period still shows 0J. The
  // zone form keeps both parts and has no space.
  struct Cas {
    Periode p;
    const char* affiche;
    const char* zone;
  } cas[] = {
      {Periode(0, 15), "15J", "0A15J"},
      {Periode(2, 0), "2A", "2A0J"},
      {Periode(2, 15), "2A 15J", "2A15J"},
      {Periode(0, 0), "0J", "0A0J"},
  };
  test::TempDir dir;
  for (const auto& c : cas) {
    SCOPED_TRACE(c.affiche);
    std::FILE* f = std::fopen((dir / "p.txt").c_str(), "w");
    c.p.afficher(f);
    // Closing flushes the buffered text, so it must come before the file is read back. Opening
    // with "w" empties the file for each case.
    std::fclose(f);
    EXPECT_EQ(test::read_text(dir / "p.txt"), c.affiche);
    std::size_t n = 0;
    auto bytes = c.p.lireBytes(n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), n), c.zone);
  }
}

TEST(DateEtPeriode, DumpLines) {
  test::TraceCapturee trace({TR_REGLES}, 3);
  Date(2004, 2, 29).dump(TR_REGLES);
  Periode(0, 7).dump(TR_REGLES);
  Periode(3, 0).dump(TR_REGLES);
  Periode(3, 7).dump(TR_REGLES);
  // Must precede the comparison, since the expected text includes the closing line of the trace.
  trace.arreter();
  EXPECT_EQ(trace.texte(),
            "### DEBUT TRACE ###\n"
            "  date = 29/02/2004\n"
            "  p\xE9riode = 7J\n"
            "  p\xE9riode = 3A\n"
            "  p\xE9riode = 3A 7J\n"
            "### FIN TRACE ###\n\n");
}

using DateDeathTest = ::testing::Test;

TEST_F(DateDeathTest, ProgrammingErrorsEndTheProcess) {
  // This style runs the test program again for each death check instead of continuing in a forked
  // copy, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)(Date(2004, 1, 1) - Date(2004, 1, 2)), "date1 >= date2");
  // The explicit 16-bit type selects the subtraction of days, not the one between two dates.
  EXPECT_DEATH((void)(Date() - std::uint16_t{1}), "estRenseigne");
  EXPECT_DEATH(Date::nombreJoursParMois(13, 2004), "mois >= 1 && mois <= 12");
  // The patterns quote the text of the failed conditions, so rewording a condition breaks the
  // test. This one also depends on the compiler, as __null is what GCC and Clang put behind NULL
  // in C++.
  EXPECT_DEATH(Date(static_cast<const char*>(nullptr)), "valeur != __null");
}

}  // namespace
}  // namespace tarifref
