// The package engine 4 rates from: the file its start-up checked, until the
// shutdown.
#include <sstream>

#include "engine_api.h"

namespace {

using namespace rate4test;
namespace fs = std::filesystem;

// The worked invoice without its group 111, outside the care path, for a
// practitioner of speciality 9: the care-path check looks it up in T12,
// which the engine reads from the package file at each rating.
Bytes facture_specialite_9() {
  std::string s = replace(source("facture4.zinsrc"), "group 111 1 1=@ruf\n", "");
  s += "group 1180 1 1=S\ngroup 3710 5 1=1 2=002 3=1 4=3 5=10\n";
  return zone(replace(s, "6=1\n", "6=9\n"));
}

std::string codes(const Output& out) {
  std::string d;
  for (const auto& x : diagnostics(out.groups)) d += (d.empty() ? "" : " ") + x;
  return d;
}

// A package renamed over the one in use changes nothing: here one whose CRC
// start-up refuses, whose T12 no longer lists speciality 9 (the act would
// then be refused, 240523). The package changed in place since (another
// valid package, one speciality more) answers the file code, never an
// amount, with a trace line naming it.
TEST(Engine4Package, RatesOnlyFromThePackageStartUpChecked) {
  const std::string t12 = "table T12\n# specialities outside the care-path check\nfixed U1\nline 9\n";
  {
    Workdir w;
    Engine e(&w);
    const Output avant = e.rate(facture_specialite_9());
    ASSERT_EQ(avant.cr, 0);
    ASSERT_EQ(codes(avant), "140503@1");
    auto sans_9 = trqgen::build(replace(source("tables4.trqsrc"), t12, replace(t12, "line 9", "line 8")));
    sans_9[0] = sans_9[0] == 'F' ? 'E' : 'F';  // the CRC field no longer matches
    korva::test::write_file(w.tables + "/nouveau.trq", sans_9.data(), sans_9.size());
    fs::rename(w.tables + "/nouveau.trq", w.tables + "/tables4.trq");
    for (int i = 0; i < 2; ++i) {
      const Output apres = e.rate(facture_specialite_9());
      EXPECT_EQ(apres.cr, 0);
      EXPECT_EQ(describe(apres.groups), describe(avant.groups));
    }
  }
  Workdir w;
  Engine e(&w);
  const std::string trace = w.dir / "t.log";
  ASSERT_EQ(e.api().InitTrace(trace.c_str(), "w", 2, 1), 0);
  const auto autre = trqgen::build(replace(source("tables4.trqsrc"), t12, t12 + "line 12\n"));
  korva::test::write_file(w.tables + "/tables4.trq", autre.data(), autre.size());
  EXPECT_EQ(e.rate(facture_specialite_9()).cr, 0xD612);
  EXPECT_EQ(e.help(facture_specialite_9()).cr, 0xD612);
  EXPECT_EQ(e.api().InitTrace(trace.c_str(), "a", 2, 0), 0);
  std::istringstream lignes(korva::test::read_text(trace));
  bool nomme = false;
  for (std::string l; std::getline(lignes, l);)
    nomme = nomme || (l.find(w.tables + "/tables4.trq") != std::string::npos && l.find("0xD610") != std::string::npos);
  EXPECT_TRUE(nomme);
}

}  // namespace
