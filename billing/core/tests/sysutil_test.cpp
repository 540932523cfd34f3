// System utilities: pattern matching, the directory search, file reads, time.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <korva/test_support.h>

#include "memoire.h"
#include "sysutil.h"

namespace nkl {
namespace {

using korva::test::TempDir;
using korva::test::write_text;

TEST(SystemUtilities, PatternMatching) {
  struct Cas {
    const char* motif;
    const char* nom;
    bool ok;
  } cas[] = {{"*.adm", "10.adm", true},
             {"*.adm", ".adm", true},
             {"*.adm", "10.ADM", false},
             {"*.adm", "10.adm.bak", false},
             {"?.adm", "2.adm", true},
             {"?.adm", "10.adm", false},
             {"a*b*c", "aXbYbZc", true},
             {"a*b*c", "aXbYbZ", false},
             {"*", "", true},
             {"", "", true},
             {"", "x", false},
             {"**x", "abx", true}};
  for (const auto& c : cas) EXPECT_EQ(pat_match(c.motif, c.nom), c.ok) << c.motif << " / " << c.nom;
}

TEST(SystemUtilities, DirectorySearchReturnsEachMatchThenOne) {
  TempDir d;
  write_text(d / "2.adm", "");
  write_text(d / "10.adm", "");
  write_text(d / "notes.txt", "");
  write_text(d / "3.adm.old", "");
  std::set<std::string> vus;
  char* nom = nullptr;
  ASSERT_EQ(usRechercherPremierFichier(d.str().c_str(), "*.adm", &nom), 0);
  vus.insert(nom);
  liberer(nom);
  ASSERT_EQ(usRechercherFichierSuivant(&nom), 0);
  vus.insert(nom);
  liberer(nom);
  EXPECT_EQ(usRechercherFichierSuivant(&nom), 1);
  EXPECT_EQ(vus, (std::set<std::string>{"2.adm", "10.adm"}));
  EXPECT_EQ(usRechercherFichierFermer(), 0);
  EXPECT_EQ(usRechercherFichierSuivant(&nom), 1);

  TempDir vide;
  EXPECT_EQ(usRechercherPremierFichier(vide.str().c_str(), "*.adm", &nom), 1);
  EXPECT_EQ(usRechercherPremierFichier((d / "absent").c_str(), "*.adm", &nom), 1);
  EXPECT_EQ(usRechercherPremierFichier(nullptr, "*.adm", &nom), 1);
}

TEST(SystemUtilities, FileReadsAndLength) {
  TempDir d;
  write_text(d / "f", std::string(40, 'x'));
  FILE* f = nullptr;
  ASSERT_EQ(usOuvrirFichier((d / "f").c_str(), "rb", &f), 0);
  uint32_t lg = 0;
  ASSERT_EQ(usLongueurFichier(f, &lg), 0);
  EXPECT_EQ(lg, 40u);
  char buf[100];
  uint16_t n = 100;
  EXPECT_EQ(usLireBufferFichier(f, buf, &n), 0);  // a short read at the end is no error
  EXPECT_EQ(n, 40);
  char c = 0;
  EXPECT_EQ(usLireCaractereFichier(f, &c), 0xF610);
  EXPECT_EQ(usFermerFichier(f), 0);
  EXPECT_EQ(usOuvrirFichier((d / "absent").c_str(), "rb", &f), 0xF610);
  EXPECT_EQ(usSupprimerFichier((d / "f").c_str()), 0);
  EXPECT_EQ(usSupprimerFichier((d / "f").c_str()), 1);
}

TEST(SystemUtilities, TimeStampAndPauseUseTheInjectedClock) {
  horloge().millisecondes_epoque = [] { return uint64_t{1700000000007}; };
  static uint16_t dormi = 0;
  horloge().dormir = [](uint16_t s) { dormi = s; };
  char buf[32];
  ASSERT_EQ(usDonneTempsCourant(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "1700000000007");
  uint32_t t = sizeof buf;
  EXPECT_EQ(donne_date_heure(buf, &t, "%Y"), 4u);
  EXPECT_EQ(t, 4u);
  t = 3;  // does not fit
  EXPECT_EQ(donne_date_heure(buf, &t, "%Y%m%d"), 0u);
  attendre(3);
  EXPECT_EQ(dormi, 3);
  horloge() = HorlogeSysteme{};
}

TEST(SystemUtilities, LibraryLoading) {
  EXPECT_EQ(ChargeLibrairie("libnkl-absente.so"), nullptr);
  void* h = ChargeLibrairie("libc.so.6");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(AdresseProcedure(h, "strlen"), nullptr);
  EXPECT_EQ(AdresseProcedure(h, "pas_de_telle_fonction"), nullptr);
  EXPECT_EQ(DechargeLibrairie(h), 0);
}

}  // namespace
}  // namespace nkl
