// The card's reserved zone: structure check, translation into DAF records,
// and the diagnostic list.
#include "unit_support.h"

namespace {

using namespace trq4;
using namespace rate4test;

using Engine4ReservedZone = Started;

struct Lecture {
  Facture f;
  Bytes zone;
  uint16_t analyse = 0, traduction = 0;
};

// Reads group 111 with `field` as the invoice analysis does, then translates it.
void lire(Lecture& l, const std::string& field) {
  l.zone = raw_group(111, {field});
  ASSERT_EQ(usTRQ4_InitNbCriteres(), 0);
  ASSERT_EQ(usTRQ4_InitFacture(l.f), 0);
  ASSERT_EQ(si.usTRQSIzon_ChargerZone(&l.f.zin, l.zone.data(), static_cast<int>(l.zone.size()), LECTURE_SEULE,
                                      usTRQ4_AllouerReAllouerZoneMem),
            0);
  t_ZONE_TLV z = l.f.zin;
  uint8_t n = 0;
  ASSERT_TRUE(si.bTRQSIzon_AtteindreGroupe(&z, 111, &n));
  l.analyse = usTRQ4_Analyse111(l.f, z);
  if (!l.f.bloquee()) l.traduction = usTRQ4_TraductionZoneRUF(l.f);
}

// One DAF as "dpc/display/conditions/formula/parameters": conditions one
// character per application criterion, '-' when absent, else its value.
std::string resume(const DAF& d) {
  std::string s = std::to_string(d.usDPC) + "/" + (d.cAffichage ? std::string(1, d.cAffichage) : "") + "/";
  for (const Condition& c : d.conditions) s += c.indicateur ? char('0' + c.valeur) : '-';
  s += "/" + std::string(d.desc.acNumero) + "/";
  for (const ParametreDesc& p : d.desc.param)
    if (p.numero) s += std::to_string(p.numero) + "=" + std::to_string(p.valeur) + ",";
  return s;
}

TEST_F(Engine4ReservedZone, DAFRecords) {
  const struct {
    const char* ruf;
    std::vector<std::string> dafs;
  } cases[] = {
      {"dpc 1 display 2 cond 2=1 category 1", {"1/2/-1000---/001/"}},
      // Rate identifier 5 ('E') takes its value from T8.
      {"dpc 4080 display 3 cond 1=1 cond 6=0 cond 8=1 category 2\nid rate 5", {"4080/3/100000-1/002/3=2500,"}},
      {"dpc 7 display 1 category 2\nid index 1\nvalue 7\nvalue 123456", {"7/1/-0000---/002/3=123456,"}},
      // A contract type: one DAF per T10 line, conditions from the masks,
      // parameter cells with bit 0 set replacing the formula's values.
      {"contract 0", {"1/2/-1------/001/"}},
      {"contract 1", {"1/2/-1------/002/3=3000,", "5/3/-1------/003/"}},
      // The identifier block is consumed by calculation formulas in entry order.
      {"dpc 2 display 2 cond 2=1 category 2\ncontract 0\ndpc 3 display 4 cond 3=1 category 2\n"
       "id index 0\nid rate 6\nvalue 40",
       {"2/2/-1000---/002/3=40,", "1/2/-1------/001/", "3/4/-0100---/002/3=7000,"}},
      // A coverage formula keeps T7's parameter definitions and takes no identifier.
      {"dpc 9 display 2 cond 2=1 category 4", {"9/2/-1000---/102/2=10000,"}},
      // No entry: the invoice's first DAF stays empty.
      {"", {"0//--------/0/"}},
  };
  for (const auto& c : cases) {
    Lecture l;
    lire(l, trq4gen::ruf(c.ruf));
    SCOPED_TRACE(c.ruf);
    EXPECT_EQ(l.analyse, 0);
    EXPECT_EQ(l.traduction, 0);
    EXPECT_FALSE(l.f.bCarteIllisible);
    EXPECT_TRUE(l.f.diags.entrees.empty());
    std::vector<std::string> dafs;
    for (const DAF& d : l.f.dafs) dafs.push_back(resume(d));
    EXPECT_EQ(dafs, c.dafs);
  }
}

TEST_F(Engine4ReservedZone, ContractTypeAndDPCEntryAreToldApartOnTheSixBitValues) {
  Lecture contrat, dpc;
  lire(contrat, std::string("0!_Q  "));  // '_' 63, 'Q' 49: contract type 0
  lire(dpc, std::string("0!_P2( !  "));  // '_' 63, 'P' 48: DPC 4080
  EXPECT_EQ(resume(contrat.f.dafs.at(0)), "1/2/-1------/001/");
  EXPECT_EQ(resume(dpc.f.dafs.at(0)), "4080/2/-1000---/001/");
  // Every condition bit of criteria 1 to 5 set.
  Lecture plein;
  lire(plein, std::string("0! !2_ !  "));
  EXPECT_EQ(resume(plein.f.dafs.at(0)), "1/2/11111---/001/");
}

TEST_F(Engine4ReservedZone, DamagedZonesAreUnreadable) {
  const std::string blancs(115, ' ');
  const struct {
    const char* what;
    std::string field;
  } cases[] = {
      {"version alone", "0"},
      {"version and one blank", "0 "},
      {"version other than '0'", "1   "},
      {"more than 15 entries", "0P  "},
      {"character below the alphabet", std::string("0\x01  ")},
      {"character above the alphabet", "0a  "},
      {"entry character outside the alphabet", "0! !2a!  "},
      // 15 entries and 15 identifiers put the values at 109: three do not fit.
      {"values past the zone", "0/" + std::string(90, '!') + "/" + std::string(15, '!') + "#"},
      {"more than 15 identifiers", "0 0 "},
      {"more than 15 values", "0  0"},
      {"identifier outside the alphabet", "0 !a "},
      {"value outside the alphabet", "0  !ab~"},
      {"display indicator '5'", "0! !5( !  "},
      {"display indicator outside the alphabet", "0! !b( !  "},
      {"category without formula", trq4gen::ruf("dpc 1 display 2 cond 2=1 category 20")},
      {"no identifier left", trq4gen::ruf("dpc 1 display 2 cond 2=1 category 2")},
      {"value index beyond the values", trq4gen::ruf("dpc 1 display 2 category 2\nid index 1\nvalue 5")},
      {"identifier 16 to 31", "0! !2(\"!0 "},
      {"rate identifier without T8 line", trq4gen::ruf("dpc 1 display 2 category 2\nid rate 7")},
      {"contract type without T10 line", trq4gen::ruf("contract 9")},
      {"contract line with display 7", trq4gen::ruf("contract 3")},
  };
  for (const auto& c : cases) {
    Lecture l;
    lire(l, c.field);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(l.analyse, 0);
    EXPECT_EQ(l.traduction, 0);
    EXPECT_TRUE(l.f.bCarteIllisible);
    EXPECT_EQ(codes(l.f.diags), std::vector<std::string>{"240505"});
  }
}

TEST_F(Engine4ReservedZone, ContractLineWithoutFormulaIsUnreadableWith0106) {
  Lecture l;
  lire(l, trq4gen::ruf("contract 2"));
  EXPECT_TRUE(l.f.bCarteIllisible);
  EXPECT_EQ(codes(l.f.diags), std::vector<std::string>{"240106"});
}

TEST_F(Engine4ReservedZone, EmptyOrOverlongFieldMeansNoReservedZone) {
  for (const std::string& field : {std::string(), std::string(116, '0')}) {
    Lecture l;
    lire(l, field);
    EXPECT_TRUE(l.f.b111);
    EXPECT_FALSE(l.f.bRUFRenseignee);
    EXPECT_FALSE(l.f.bCarteIllisible);
    EXPECT_TRUE(l.f.diags.entrees.empty());
  }
}

TEST_F(Engine4ReservedZone, FewerThanEightApplicationCriteriaIsAnInternalError) {
  Lecture l;
  lire(l, trq4gen::ruf("contract 0"));
  g.usNbMaxCritAppl = 7;
  Lecture m;
  m.zone = raw_group(111, {trq4gen::ruf("dpc 1 display 2 cond 2=1 category 1")});
  ASSERT_EQ(usTRQ4_InitFacture(m.f), 0);
  ASSERT_EQ(si.usTRQSIzon_ChargerZone(&m.f.zin, m.zone.data(), static_cast<int>(m.zone.size()), LECTURE_SEULE,
                                      usTRQ4_AllouerReAllouerZoneMem),
            0);
  t_ZONE_TLV z = m.f.zin;
  uint8_t n = 0;
  ASSERT_TRUE(si.bTRQSIzon_AtteindreGroupe(&z, 111, &n));
  ASSERT_EQ(usTRQ4_Analyse111(m.f, z), 0);
  EXPECT_EQ(usTRQ4_TraductionZoneRUF(m.f), 0xDFE2);
}

using Engine4Diagnostics = Started;

TEST_F(Engine4Diagnostics, ListOfTenAndBlockingFlag) {
  ListeDiagnostics l;
  ASSERT_EQ(usTRQ4_SoumettreDiagnostic(l, "0505"), 0);
  EXPECT_EQ(l.bBloquant, 1);
  ASSERT_EQ(usTRQ4_SoumettreDiagnostic(l, "0513", " en plus"), 0);
  EXPECT_EQ(l.bBloquant, 0);  // the last diagnostic decides
  EXPECT_EQ(l.entrees[1].libelle, "Pas de DPC applicable en plus");
  EXPECT_STREQ(l.entrees[1].acCode, "140513");
  for (int i = 2; i < 10; ++i) ASSERT_EQ(usTRQ4_SoumettreDiagnostic(l, "0503", std::to_string(i)), 0);
  EXPECT_EQ(usTRQ4_SoumettreDiagnostic(l, "0503", "10"), 0xDFE2);
  EXPECT_EQ(l.entrees.size(), 10u);
  // The same finding again takes no room: it only sets the blocking flag.
  ASSERT_EQ(usTRQ4_SoumettreDiagnostic(l, "0505"), 0);
  EXPECT_EQ(l.bBloquant, 1);
  EXPECT_EQ(l.entrees.size(), 10u);

  ListeDiagnostics m;
  EXPECT_EQ(usTRQ4_SoumettreDiagnostic(m, "0999"), 0xDFE2);  // not in TD4
  EXPECT_TRUE(m.entrees.empty());
}

TEST_F(Engine4Diagnostics, CodeInTD4ButNotGivenByTheEngine) {
  Workdir w(replace(source("tables4.trqsrc"), "line 0100 | 2 |", "line 0099 | 2 | x\nline 0100 | 2 |"));
  ASSERT_EQ(usTRQ4_TermLIB(), 0);
  ASSERT_EQ(usTRQ4_InitLIB(w.ini.c_str()), 0);
  ListeDiagnostics l;
  EXPECT_EQ(usTRQ4_SoumettreDiagnostic(l, "0099"), 0xDFE2);
  EXPECT_EQ(l.entrees.size(), 1u);  // the entry stays
}

}  // namespace
