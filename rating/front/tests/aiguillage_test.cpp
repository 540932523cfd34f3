// Routing on groups 3700, 107 and 109, front diagnostics, filtering of the
// engine's input and marking of its output (group 3790).
#include "support.h"

namespace ratetest {
namespace {

// The route the front chose (its trace line "identification module TRQ=n")
// and the answer of the request.
std::pair<unsigned, Reponse> aiguiller(const Installation& inst, const Bytes& z) {
  // The trace is opened just before the request and closed before the file is read, so the first
  // match of the key belongs to this request.
  const std::string t = (inst.racine() / "route.log").string();
  EXPECT_EQ(TRQ_InitTrace(t.c_str(), "w", TRQ_TRACE_FRONT, 1), 0);
  Reponse r = tarifer(z);
  EXPECT_EQ(TRQ_InitTrace(nullptr, nullptr, TRQ_TRACE_FRONT, 0), 0);
  const std::string trace = korva::test::read_text(t);
  const std::string cle = "identification module TRQ=";
  const size_t p = trace.find(cle);
  // 0 stands both for a missing trace line and for a traced route of 0, which the front writes
  // when routing fails. stoul stops at the first character that is not a digit.
  return {p == std::string::npos ? 0u : static_cast<unsigned>(std::stoul(trace.substr(p + cle.size()))), r};
}

// The marked default answer of a stand-in engine.
std::string sortie_simulee(char lettre) { return std::string("1450{") + lettre + "|0100} 3790{1450|O |O }"; }

// inst_ is a member, so the installation is in place before SetUp calls TRQ_InitLIB. A failed
// start-up ends the test there.
class Aiguillage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TRQ_InitLIB(), 0); }
  Installation inst_;
};

TEST_F(Aiguillage, Routes) {
  struct Cas {
    const char* zone;
    unsigned route;
  };
  const std::string acte = "; 1610/16 1=1 6=5000 12=4000 14=3000";
  // Routes 1 to 5 are the engines in the order of lettres; 17 to 20 are the front's diagnostics.
  // Without a one-character code in field 10 of group 109, the length of its field 1 decides: 9
  // characters give 4, 10 give 2, up to 2 give 19, and any other length goes by the third
  // character. So 12845678901, with 11 characters, takes '8' and gives route 3.
  const Cas cas[] = {
      {"107/6 6=8; 109/12 10=8; 3700/2 1=1", 1},  // universal coverage first
      {"107/6 6=8; 3700/2 1=0", 3},
      {"107/6 6=M; 3700/2 1=0", 4},
      {"107/6 6=4; 3700/2 1=0", 2},
      {"107/6 6=R; 3700/2 1=0", 5},
      {"107/6 6=\"\\x01\"; 3700/2 1=0", 1},
      {"107/6 6=\"\\x05\"; 3700/2 1=0", 5},
      {"107/6 6=\"\\x06\"; 3700/2 1=0", 20},
      {"107/6 6=X; 3700/2 1=0", 20},
      {"107/6 6=0; 3700/2 1=0", 20},
      {"107/6 6=RR; 3700/2 1=0", 5},  // any other length: engine R
      {"107/6; 3700/2 1=0", 5},
      {"109/12 10=8; 3700/2 1=0", 3},
      {"109/12 1=1234567890; 3700/2 1=0", 2},
      {"109/12 1=123456789; 3700/2 1=0", 4},
      {"109/12 1=12R45678901; 3700/2 1=0", 5},
      {"109/12 1=12845678901; 3700/2 1=0", 3},
      {"109/12 1=12Z45678901; 3700/2 1=0", 20},
      {"109/12 1=12M; 3700/2 1=0", 4},
      {"109/12 1=12; 3700/2 1=0", 19},
      {"109/12; 3700/2 1=0", 19},
      {"109/12 1=1234567890 10=MM; 3700/2 1=0", 2},  // a code of two characters is no code
      {"107/6 6=8; 109/12 10=8; 3700/2 1=0", 17},
      {"3700/2 1=0", 18},
  };
  const char* const lettres = "U48MR";
  const char* const diagnostics[] = {
      "3750{2I0001|Groupes 107 et 109 pr\\xE9sents ensemble|} 3790{3750|O |O |O }",
      "3750{2I0002|Ni groupe 107 ni groupe 109|} 3790{3750|O |O |O }",
      "3750{1I0003|Num\\xE9ro compl\\xE9mentaire trop court|} 3790{3750|O |O |O }",
      "3750{2I0004|Code d'aiguillage sans moteur|} 3790{3750|O |O |O }",
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.zone);
    const auto [route, r] = aiguiller(inst_, zone(c.zone + acte));
    EXPECT_EQ(route, c.route);
    // Route 17 reads diagnostics[0] and route 20 diagnostics[3]. For an engine route the answer is
    // compared only when that engine is present, while the route itself is checked in every case.
    if (c.route >= 17) {
      EXPECT_EQ(r, (Reponse{0, diagnostics[c.route - 17]}));
    } else if (Simule(kPrefixes[c.route - 1]).present()) {
      EXPECT_EQ(r, (Reponse{0, sortie_simulee(lettres[c.route - 1])}));
    }
  }
}

// Routing fields the front's table lets through but the routing needs.
TEST(AiguillageTables, GroupesOuChampsManquants) {
  // Built by hand rather than through the fixture, because the altered package must be installed
  // before TRQ_InitLIB: the front decodes its tables once at start-up.
  Installation inst;
  std::string src = source_fixture("tablesi.trqsrc");
  src = remplacer(src, "line 3700 | C4 | 1 | 1", "line 3700 | C0 | 0 | 1");
  src = remplacer(src, "line 107 | C0 | 0 | 0\n", "");
  for (int i = 0; i < 3; ++i) src = remplacer(src, "line 109 | C0 | 0 | 0\n", "");
  inst.package("tablesi.trq", src);
  ASSERT_EQ(TRQ_InitLIB(), 0);
  EXPECT_EQ(aiguiller(inst, zone("107/5; 1610/16 1=1")).first, 0u);
  // In turn: no group 3700, a group 107 without field 6, a group 109 without field 10. The last
  // fails although its ten-character number would choose engine 4 if field 10 were there but
  // empty.
  for (const char* z : {"107/5; 1610/16 1=1", "107/5; 3700/2 1=0", "109/9 1=1234567890; 3700/2 1=0"}) {
    SCOPED_TRACE(z);
    EXPECT_EQ(tarifer(zone(z)), (Reponse{0xDFE0, ""}));
  }
  // Field 1 of group 3700 is present but empty, so it does not select engine U, and routing goes
  // on to find neither 107 nor 109.
  EXPECT_EQ(tarifer(zone("3700/2")), (Reponse{0, "3750{2I0002|Ni groupe 107 ni groupe 109|} 3790{3750|O |O |O }"}));
}

TEST_F(Aiguillage, FiltrageDeLEntreeDuMoteur) {
  Simule huit("TRQ8_");
  ASSERT_TRUE(huit.present());
  Bytes z = facture("facture_8");
  const Bytes non_liste = zone("9999/2 1=X 2=Y");
  z.insert(z.begin(), non_liste.begin(), non_liste.end());
  // The counters are read before the request because the checks below compare differences, not
  // totals.
  const uint32_t vivants = huit.vivants(), liberations = huit.liberations();
  ASSERT_EQ(tarifer(z), (Reponse{0, sortie_simulee('8')}));
  // Not listed groups are left out, fields of flag 08 are emptied (group 2 field 1).
  EXPECT_EQ(huit.entree(), zonetexte::decrire(zone(
                               "2/14 4=1 14=1; 107/6 1=4567 6=8; 1120/6 5=1 6=1; 3700/2 1=0;"
                               "1610/16 1=1 2=20240115 6=5000 12=4000 14=3000; 2020/2 1=1 2=20240115;"
                               "1610/16 1=2 2=20240116 6=2500 12=2500 14=1750;"
                               "3710/7 1=2 2=F01 3=2 4=1 5=10000 6=6 7=-500; 1620/12 1=3 2=20240116 4=IFD 6=250")));
  // The engine's input and output zones both went back through the engine.
  EXPECT_EQ(huit.vivants(), vivants);
  EXPECT_EQ(huit.liberations(), liberations + 2);
  char motif = 0;
  // Starts at 1 so that the 0 expected below shows the engine's value was really stored.
  uint16_t portee = 1;
  huit.derniere_entree(nullptr, nullptr, &motif, &portee);
  EXPECT_EQ(motif, 'P');
  EXPECT_EQ(portee, 0);
  ASSERT_EQ(assister(facture("facture_8"), 42, 'E').cr, 0);
  huit.derniere_entree(nullptr, nullptr, &motif, &portee);
  EXPECT_EQ(motif, 'E');
  EXPECT_EQ(portee, 42);
}

// Group 3790 of the marking example: flags A0, 80 and C8 on a group 1610 of
// three fields whose second is empty, worked out byte by byte.
TEST_F(Aiguillage, Marquage3790Golden) {
  Simule huit("TRQ8_");
  ASSERT_TRUE(huit.present());
  huit.sortie(zone("1610/3 1=1 3=x"));
  Bytes z = facture("facture_8");
  void* s = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(TRQ_Tarification('P', z.data(), static_cast<uint32_t>(z.size()), &s, &n), 0);
  // The bytes are copied out before TRQ_LibererZoneMem releases the block they come from.
  const Bytes sortie(static_cast<unsigned char*>(s), static_cast<unsigned char*>(s) + n);
  TRQ_LibererZoneMem(s);
  // 06 4A is 1610 with 5 data bytes, and 0E CE is 3790 with 0C, or 12: one length byte, the four
  // characters of "1610", then tops of 3, 1 and 3 bytes. A0 has 1 in bits 6-5 and 0 in bits 4-3,
  // giving "O "; 80 has none of these bits, giving an empty top; C8 has 2 and 1, giving "FF".
  EXPECT_EQ(sortie, korva::test::hex("06 4A 05 01 31 00 01 78"
                                     "0E CE 0C 04 31 36 31 30 02 4F 20 00 02 46 46"));
}

TEST_F(Aiguillage, Marquage) {
  Simule huit("TRQ8_");
  ASSERT_TRUE(huit.present());
  struct Cas {
    const char* nom;
    Bytes sortie_moteur;
    Reponse attendue;
  };
  // In the A8 codes the low byte is the rank of the faulty group, hence A801 and A802. Field 5 of
  // group 3760 counts blocks of four fields: one block makes 9 fields, two need 13, so 11 is too
  // short. Field 3 of group 3710 is also a count, so three fields are enough with 0 but not with
  // 1.
  const Cas cas[] = {
      {"deux groupes",
       zone("1450/2 1=8 2=0100; 1910/6 5=10 6=10"),
       {0, "1450{8|0100} 3790{1450|O |O } 1910{||||10|10} 3790{1910|O |O |O |O |O |O }"}},
      {"champs de fin absents", zone("1450/1 1=8"), {0xA801, ""}},
      {"champs de fin absents apres un groupe", zone("1450/2 1=8 2=0100; 1910/5 5=10"), {0xA802, ""}},
      {"second top",
       zone("1610/15 1=1 15=3000"),
       {0, "1610{1||||||||||||||3000} 3790{1610|O ||FF|O |O |O |O |O |O |O |O |O |O |O |ON}"}},
      {"groupe non liste", zone("1450/2 1=8; 4321/1 1=x"), {1, ""}},
      {"valeur sans top", zone("1610/3 1=1 2=x"), {0xDFE0, ""}},
      {"champ de trop", zone("1450/3"), {0xDFE0, ""}},
      {"un bloc",
       zone("3760/9 1=a 2=b 3=c 4=d 5=1 6=p 7=q 8=r 9=s"),
       {0, "3760{a|b|c|d|1|p|q|r|s} 3790{3760|O |O |O |O |O |O |O |O |O }"}},
      {"aucun bloc", zone("3710/3 1=1 2=001 3=0"), {0, "3710{1|001|0} 3790{3710|O |O |O }"}},
      {"bloc manquant", zone("1450/2 1=8; 3760/11 5=2"), {0xA802, ""}},
      {"compte non numerique", zone("3760/9 5=x"), {0x9005, ""}},
      {"blocs annonces absents", zone("3710/3 3=1"), {0xA801, ""}},
      {"zone malformee", korva::test::hex("00 00 01"), {0xF810, ""}},
      {"zone vide", {}, {0xF810, ""}},
  };
  const Bytes z = facture("facture_8");
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    huit.sortie(c.sortie_moteur);
    const uint32_t vivants = huit.vivants(), liberations = huit.liberations();
    EXPECT_EQ(tarifer(z), c.attendue);
    EXPECT_EQ(huit.vivants(), vivants);
    // Two releases are expected even when the marking refuses the output, so an error return must
    // not skip either zone.
    EXPECT_EQ(huit.liberations(), liberations + 2) << "input and output released through the engine";
  }
}

TEST_F(Aiguillage, EchecDuMoteur) {
  Simule huit("TRQ8_");
  ASSERT_TRUE(huit.present());
  const Bytes z = facture("facture_8");
  const uint32_t vivants = huit.vivants(), liberations = huit.liberations();
  // A failing engine call leaves no output zone to give back, so one release is expected here
  // instead of two.
  huit.forcer(SIM_TRQ_OP_TARIFICATION, 0xD653);
  EXPECT_EQ(tarifer(z), (Reponse{0xD653, ""})) << "the engine's code unchanged";
  EXPECT_EQ(huit.vivants(), vivants);
  EXPECT_EQ(huit.liberations(), liberations + 1) << "the input zone released through the engine";
  huit.reinitialiser();
  // Here the engine's allocation fails: its code must reach the caller unchanged and no zone may
  // stay alive.
  huit.forcer(SIM_TRQ_OP_ALLOUER, 0xF801);
  EXPECT_EQ(tarifer(z), (Reponse{0xF801, ""}));
  EXPECT_EQ(huit.vivants(), vivants);
}

}  // namespace
}  // namespace ratetest
