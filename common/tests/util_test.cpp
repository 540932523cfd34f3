// Text, date and number utilities, the counting allocator and the file services.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <korva/test_support.h>

#include "commod.h"

namespace fs = std::filesystem;

namespace {

// Blocks the library hands back go through MC_Liberer, not delete or free. Holding them in a
// BlocMC also releases them when a failed ASSERT leaves the test early.
struct LibererMC {
  void operator()(char* p) const { MC_Liberer(p); }
};
using BlocMC = std::unique_ptr<char, LibererMC>;

TEST(Allocation, CountersOnlyGrow) {
  // The counters are shared by the whole process and other tests allocate too, so only the
  // difference from this starting value is compared.
  const uint32_t depart = ulMemAllouee;
  std::vector<void*> blocs;
  for (int i = 0; i < 10; ++i) blocs.push_back(MC_Allouer(100));
  for (void* b : blocs) {
    ASSERT_NE(b, nullptr);
    MC_Liberer(b);
  }
  MC_Liberer(nullptr);
  // Ten blocks of 100 bytes add 1000, and neither the ten releases nor the null one takes anything
  // off: the total is cumulative, not the memory in use.
  EXPECT_EQ(ulMemAllouee - depart, 1000u);
  EXPECT_EQ(ulMaxAlloue, ulMemAllouee);
}

// The texts the allocator and the checks write: byte count 0 and a tab
// before the unchanged total on release; addresses are the blocks'.
TEST(Allocation, TraceTexts) {
  const korva::test::TempDir dir("commod-util");
  const fs::path chemin = dir.path() / "trace.txt";
  ASSERT_EQ(MC_usActiverTrace(chemin.c_str(), "w", 1, 5, 2), 0);
  ASSERT_EQ(MC_usActiverTrace(chemin.c_str(), "w", 1, 6, 2), 0);
  // Read after the trace is switched on, so that the only allocation between this value and the
  // expected total is the 100 bytes below.
  const unsigned long avant = ulMemAllouee;
  void* bloc = MC_Allouer(100);
  ASSERT_NE(bloc, nullptr);
  char adresse[32];
  // Formatted while the block is still allocated, since a pointer's value may not be relied on
  // after release. The trace must show the same %p text.
  std::snprintf(adresse, sizeof adresse, "%p", bloc);
  MC_Liberer(bloc);
  // From here to the end of the trace, the calls matter for the lines they leave: a valid and an
  // invalid text, an invalid and a valid date, and a number conversion.
  EXPECT_EQ(MC_bEstNumerique("12"), 1);
  EXPECT_EQ(MC_bEstNumerique("1a"), 0);
  EXPECT_EQ(MC_bEstDateNumeriqueValide(2023, 2, 29), 0);
  EXPECT_EQ(bOUTILSEstDateValide(2024, 2, 29, 12, 0), 1);
  char texte[4];
  EXPECT_EQ(MC_bLongAChaine(7, texte, 3), 1);
  // Ends the trace before its file is read and the directory goes away, so later tests do not
  // write to it.
  ASSERT_EQ(MC_usActiverTrace(nullptr, nullptr, 0, 0, 0), 0);
  const std::string t = korva::test::read_text(chemin);

  const std::string total = std::to_string(avant + 100);
  // One joined string fixes the order and adjacency of the lines, from the header to the total
  // after release. It is searched for, not compared with the whole file, because the checks add
  // lines after it.
  EXPECT_NE(t.find("### DEBUT TRACE ###\nAllocation de 100 (100) a l'adresse " + std::string(adresse) +
                   "\nTaille Memoire cumulee = " + total + "\nLiberation de 0 octets a l'adresse " + adresse +
                   "\nTaille Memoire cumulee = \t" + total + "\n"),
            std::string::npos)
      << t;
  // Only presence counts here, not order or number. The last text has no newline, so the rest of
  // its line is left open.
  for (const char* ligne :
       {"  chaine valide\n", "  chaine invalide\n", "Date invalide\n", "Date valide\n", "{ MC_usLongAChaine"}) {
    EXPECT_NE(t.find(ligne), std::string::npos) << ligne;
  }
}

TEST(CharacterClasses, Table) {
  struct Cas {
    const char* texte;
    int32_t numerique, alphanumerique, alphabetique;
  };
  // A blank passes the alphanumeric and alphabetic checks but not the numeric one, and a lowercase
  // letter fails all three. An empty text passes all three, while null fails them.
  const Cas cas[] = {
      {"", 1, 1, 1},      {"0123", 1, 1, 0}, {"AB 12", 0, 1, 0},     {"AB Z", 0, 1, 1},
      {"ABc", 0, 0, 0},   {"12-3", 0, 0, 0}, {"\xC9T\xC9", 0, 0, 0},  // accents: not in the C locale
      {nullptr, 0, 0, 0},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte ? c.texte : "(null)");
    EXPECT_EQ(MC_bEstNumerique(c.texte), c.numerique);
    EXPECT_EQ(MC_bEstAlphaNumerique(c.texte), c.alphanumerique);
    EXPECT_EQ(MC_bEstAlphabetique(c.texte), c.alphabetique);
  }
  // Case is ignored but length is not, and two null texts do not count as equal.
  EXPECT_EQ(MC_bCompareChaine("oui", "OUI"), 1);
  EXPECT_EQ(MC_bCompareChaine("OU", "OUI"), 0);
  EXPECT_EQ(MC_bCompareChaine(nullptr, nullptr), 0);
}

TEST(Dates, TextTable) {
  struct Cas {
    const char* texte;
    int32_t valide;
  };
  // Length selects the layout: 6, 8 or 12 characters are checked as a date, the last with hour and
  // minute. The 7-character rows and the empty one are accepted whatever they hold, so a result of
  // 1 alone does not prove that the text is a date.
  const Cas cas[] = {
      {"20000229", 1},
      {"19000229", 0},
      {"20240229", 1},
      {"20230229", 0},
      {"000229", 1},
      {"010229", 0},
      {"20240431", 0},
      {"20241231", 1},
      {"20241301", 0},
      {"20240100", 0},
      {"202401011259", 1},
      {"202401012400", 0},
      {"202401012360", 0},
      {"2024013", 1},
      {"abcdefg", 1},
      {"2024O101", 0},
      {"", 1},
  };
  for (const auto& c : cas) EXPECT_EQ(MC_bEstDateChaineValide(c.texte), c.valide) << c.texte;
  EXPECT_EQ(bOUTILSEstDate6("991231"), 1);
  EXPECT_EQ(bOUTILSEstDate8("99991231"), 1);
  EXPECT_EQ(bOUTILSEstDate12("999912312359"), 1);
  // Year 0 counts as a leap year, in line with the "000229" row. The next two lines go one past
  // the limits: a fifth year digit and minute 60.
  EXPECT_EQ(bOUTILSEstDateValide(0, 2, 29, 0, 0), 1);
  EXPECT_EQ(bOUTILSEstDateValide(10000, 1, 1, 0, 0), 0);
  EXPECT_EQ(bOUTILSEstDateValide(2024, 6, 30, 23, 60), 0);
  // 2100 divides by 100 but not by 400, so it has no 29 February; 2400 divides by 400 and has one.
  EXPECT_EQ(MC_bEstDateNumeriqueValide(2100, 2, 29), 0);
  EXPECT_EQ(MC_bEstDateNumeriqueValide(2400, 2, 29), 1);
}

TEST(Dates, TextToNumbersAndBack) {
  uint16_t a = 77;
  uint8_t m = 0, j = 0;
  EXPECT_EQ(MC_bDateChaineANumerique("20240315", &a, &m, &j), 1);
  EXPECT_EQ(a, 2024);
  EXPECT_EQ(m, 3);
  EXPECT_EQ(j, 15);
  EXPECT_EQ(MC_bDateChaineANumerique("240316", &a, &m, &j), 1);
  // The six-digit form gives the year as its two digits, with no century added.
  EXPECT_EQ(a, 24);
  EXPECT_EQ(j, 16);
  EXPECT_EQ(MC_bDateChaineANumerique("202403170830", &a, &m, &j), 1);
  EXPECT_EQ(j, 17);
  EXPECT_EQ(MC_bDateChaineANumerique("2024-03-15", &a, &m, &j), 0);
  // The previous call left 2024 here: a refusal clears the year, so a caller cannot count on the
  // old value.
  EXPECT_EQ(a, 0);
  EXPECT_EQ(MC_bDateChaineANumerique("20240230", &a, &m, &j), 0);

  struct Cas {
    uint16_t annee;
    uint8_t mois, jour, longueur;
    const char* attendu;  // null: refused
  };
  // Refusals come from widths, not from the calendar: month 100 needs three digits, year 10000
  // needs five, and length 7 matches no layout. Length 12 writes the time as 0000.
  const Cas cas[] = {
      {2024, 3, 5, 8, "20240305"},      {24, 3, 5, 6, "240305"},
      {2024, 3, 5, 12, "202403050000"}, {2024, 2, 31, 8, "20240231"},  // invalid dates are still written
      {2024, 3, 5, 7, nullptr},         {124, 3, 5, 6, nullptr},       // a year above 99 does not fit 6 digits
      {10000, 1, 1, 8, nullptr},        {2024, 100, 1, 8, nullptr},
  };
  for (const auto& c : cas) {
    // An area of exactly length + 1 bytes on the heap: a write past it is
    // caught by the address sanitizer.
    auto zone = std::make_unique<char[]>(c.longueur + 1u);
    std::memset(zone.get(), '#', c.longueur + 1u);
    const int32_t ok = MC_bDateNumeriqueAChaine(c.annee, c.mois, c.jour, c.longueur, zone.get());
    if (c.attendu == nullptr) {
      // The length is a uint8_t, which a stream would print as a character; int{} makes it a
      // number.
      EXPECT_EQ(ok, 0) << c.annee << " " << int{c.longueur};
      // The mark set before the call is still there, so a refusal has not begun writing.
      EXPECT_EQ(zone[0], '#');
    } else {
      EXPECT_EQ(ok, 1);
      EXPECT_STREQ(zone.get(), c.attendu);
    }
  }
}

TEST(Numbers, LongToTextRefusesWhatDoesNotFit) {
  struct Cas {
    int32_t valeur;
    uint32_t chiffres;
    const char* attendu;  // null: refused
  };
  // The lowest int32_t is written as -2147483647 - 1 because 2147483648 does not fit an int. Its
  // text takes 11 characters with the sign, hence the refusal at 10.
  const Cas cas[] = {
      {0, 1, "0"},
      {9, 1, "9"},
      {10, 1, nullptr},
      {99999, 5, "99999"},
      {100000, 5, nullptr},
      {-5, 1, nullptr},  // sign included in the width
      {-5, 2, "-5"},
      {2147483647, 10, "2147483647"},
      {2147483647, 9, nullptr},
      {-2147483647 - 1, 10, nullptr},
      {-2147483647 - 1, 11, "-2147483648"},
      {123, 0, nullptr},
  };
  for (const auto& c : cas) {
    // Room for the digits and the terminator; at width 0 that is one byte, which a refusal must
    // leave alone.
    auto zone = std::make_unique<char[]>(c.chiffres + 1);
    zone[0] = '#';
    const int32_t ok = MC_bLongAChaine(c.valeur, zone.get(), c.chiffres);
    if (c.attendu == nullptr) {
      EXPECT_EQ(ok, 0) << c.valeur << " in " << c.chiffres;
      EXPECT_EQ(zone[0], '#');
    } else {
      EXPECT_EQ(ok, 1) << c.valeur;
      EXPECT_STREQ(zone.get(), c.attendu);
    }
  }
}

TEST(Numbers, LongToTextIgnoresTheLocale) {
  const char* avant = std::setlocale(LC_ALL, nullptr);
  // Copied into a string because the next setlocale call may overwrite the text behind the
  // returned pointer.
  const std::string sauve = avant ? avant : "C";
  // Whatever locale the host chose (if this one is installed), no grouping.
  std::setlocale(LC_ALL, "fr_FR.UTF-8");
  char zone[12];
  EXPECT_EQ(MC_bLongAChaine(1234567, zone, 11), 1);
  EXPECT_STREQ(zone, "1234567");
  // The locale belongs to the whole process. The checks above use EXPECT, so a failure still
  // reaches this restore.
  std::setlocale(LC_ALL, sauve.c_str());
}

TEST(Reductions, InPlaceByType) {
  struct Cas {
    const char* texte;
    uint32_t longueur;
    char type;
    int32_t ok;
    const char* reduit;
  };
  // 'N' drops leading zeros but keeps a last one, so "000" gives "0". 'A' and 'L' drop trailing
  // blanks, and 'L' also refuses digits; 'X' keeps its trailing blank.
  const Cas cas[] = {
      {"000", 3, 'N', 1, "0"},      {"00120", 5, 'N', 1, "120"}, {"0012x", 5, 'N', 0, nullptr},
      {"   ", 3, 'A', 1, ""},       {"AB1  ", 5, 'A', 1, "AB1"}, {"Ab", 2, 'A', 0, nullptr},
      {"AB 1", 4, 'L', 0, nullptr}, {"AB  ", 4, 'L', 1, "AB"},   {"2024", 4, 'D', 1, "2024"},
      {"20a4", 4, 'D', 0, nullptr}, {"a-b ", 4, 'X', 1, "a-b "}, {"ABCDEF", 3, 'A', 1, "ABC"},
  };
  for (const auto& c : cas) {
    std::string tampon(c.texte);
    // Leaves exactly the length plus one byte. "ABCDEF" with length 3 becomes "ABCD", so the call
    // must put its own terminator over the 'D' to give "ABC".
    tampon.resize(c.longueur + 1);
    uint32_t n = 999;
    EXPECT_EQ(MC_bReduireChaine(tampon.data(), c.longueur, static_cast<uint32_t>(c.type), &n), c.ok) << c.texte;
    if (c.reduit) {
      EXPECT_STREQ(tampon.c_str(), c.reduit);
      EXPECT_EQ(n, std::strlen(c.reduit));
    }
  }
}

TEST(Reductions, ControlOnFieldBytes) {
  struct Cas {
    // A std::string with an explicit size, since two rows hold NUL bytes that a plain C string
    // would stop at.
    std::string octets;
    char type;
    int32_t ok;
    uint32_t significatif;
  };
  // The count leaves out trailing blanks but includes leading zeros: "AB  " gives 2, "0012" gives
  // 4. An eight-digit 'D' must be a real date, seven digits pass, and the unlisted type 'Z' is
  // accepted.
  const Cas cas[] = {
      {"AB  ", 'A', 1, 2},
      {"    ", 'L', 1, 0},
      {"0012", 'N', 1, 4},
      {"20240229", 'D', 1, 8},
      {"20230229", 'D', 0, 0},
      {"2023022", 'D', 1, 7},
      {"ab", 'Z', 1, 2},
      {std::string("12\0x", 4), 'N', 0, 0},  // NUL inside fails
      {std::string("AB\0\0", 4), 'A', 0, 0},
  };
  for (const auto& c : cas) {
    uint32_t n = 0;
    EXPECT_EQ(
        bChaineCtrlFormat(c.octets.data(), static_cast<uint32_t>(c.octets.size()), static_cast<uint32_t>(c.type), &n),
        c.ok)
        << c.octets;
    if (c.ok) {
      EXPECT_EQ(n, c.significatif) << c.octets;
    }
  }

  // The control copy: 'D' checks digits only; 'N' keeps its zeros.
  const char* source = "OUI  ";
  char* copie = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(MC_bReduireChaineCtrl(source, &copie, 5, 'A', &n), 1);
  BlocMC garde(copie);
  EXPECT_STREQ(copie, "OUI");
  EXPECT_EQ(n, 3u);
  // The reduction works on the new block; the source keeps its blanks, unlike with
  // MC_bReduireChaine.
  EXPECT_STREQ(source, "OUI  ");
  char* copie2 = nullptr;
  EXPECT_EQ(MC_bReduireChaineCtrl("20230229", &copie2, 8, 'D', &n), 1);
  BlocMC garde2(copie2);
  char* copie3 = nullptr;
  EXPECT_EQ(MC_bReduireChaineCtrl("007", &copie3, 3, 'N', &n), 1);
  BlocMC garde3(copie3);
  EXPECT_STREQ(copie3, "007");
  char* copie4 = nullptr;
  EXPECT_EQ(MC_bReduireChaineCtrl("oui", &copie4, 3, 'A', &n), 0);
  // A refusal still hands back a block, holding the unreduced text, so the caller must release it
  // in both cases.
  BlocMC garde4(copie4);
  EXPECT_STREQ(copie4, "oui");
}

TEST(Folding, CapitalsDigitsAndBlanks) {
  struct Cas {
    const char* texte;
    int32_t supprimer;
    const char* attendu;
  };
  // Letters become capitals, and other characters become blanks or, with the flag at 1, are
  // dropped. A blank already in the text survives the flag: "A b" followed by a tab and \xE9 gives
  // "A B".
  const Cas cas[] = {
      {"ab-1", 0, "AB 1"},
      {"ab-1", 1, "AB1"},
      {"A b\t\xE9", 0, "A B  "},
      {"A b\t\xE9", 1, "A B"},
  };
  for (const auto& c : cas) {
    char* copie = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(MC_bConvertirEtenduEnAlpha(c.texte, &copie, &n, c.supprimer), 1);
    BlocMC garde(copie);
    EXPECT_STREQ(copie, c.attendu);
    EXPECT_EQ(n, std::strlen(c.attendu));
  }
  // Starts as a non-null value that is never followed, to show that the refusal of an empty text
  // sets the pointer to null.
  char* copie = reinterpret_cast<char*>(1);
  uint32_t n = 0;
  EXPECT_EQ(MC_bConvertirEtenduEnAlpha("", &copie, &n, 0), 0);
  EXPECT_EQ(copie, nullptr);
}

TEST(Files, LengthKeepsThePositionAndFullNameJoins) {
  const korva::test::TempDir temp("commod-util");
  const fs::path dir = temp.path();
  char* chemin = nullptr;
  ASSERT_EQ(MC_usCreerNomCompletFichier(dir.c_str(), "92.adm", &chemin), 0);
  BlocMC garde(chemin);
  EXPECT_EQ(std::string(chemin), (dir / "92.adm").string());

  FILE* f = std::fopen(chemin, "w+b");
  ASSERT_NE(f, nullptr);
  std::fputs("0100abc", f);
  // Moved off both ends, so that a measurement that left the file at its start or end would show
  // up in the ftell check.
  std::fseek(f, 2, SEEK_SET);
  uint32_t longueur = 0;
  EXPECT_EQ(MC_usLongueurFichier(f, &longueur), 0);
  EXPECT_EQ(longueur, 7u);
  EXPECT_EQ(std::ftell(f), 2);
  std::fclose(f);
  EXPECT_EQ(MC_usLongueurFichier(nullptr, &longueur), 0xF802);
  // A pipe has no position to tell.
  int tubes[2];
  ASSERT_EQ(pipe(tubes), 0);
  // The stream takes over the read end and fclose closes it, so only the write end is closed by
  // hand.
  FILE* tube = fdopen(tubes[0], "rb");
  ASSERT_NE(tube, nullptr);
  EXPECT_EQ(MC_usLongueurFichier(tube, &longueur), 0xF610);
  std::fclose(tube);
  close(tubes[1]);
  // The first name still belongs to garde, so whatever happens to chemin here does not lose that
  // block.
  EXPECT_EQ(MC_usCreerNomCompletFichier(nullptr, "x", &chemin), 0xF802);
}

}  // namespace
