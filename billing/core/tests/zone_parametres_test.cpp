// Zone arguments, output sizing per function, block allocation and the trace
// and memory exports.
#include <gtest/gtest.h>

#include <commod.h>
#include <korva/test_support.h>

#include <map>
#include <string>

#include "billsvc.h"
#include "installation.h"
#include "catalogue.h"
#include "tables.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

TEST(ParametresZones, InputAndOutputChecks) {
  uint8_t octet = 0;
  void* zone = &octet;
  struct CasMono {
    const void* zone;
    int32_t taille;
    uint16_t statut;
  } mono[] = {{&octet, 1, 0},
              {&octet, 0x7FFFFFFF, 0},
              {&octet, 0, 0xF803},
              {&octet, static_cast<int32_t>(0x80000000u), 0xF803},
              {nullptr, 5, 0xF803}};
  for (const auto& c : mono) EXPECT_EQ(usIAControleParametresEntreeMono(c.zone, c.taille), c.statut) << c.taille;

  uint32_t une = 5, nulle = 0, grande = 0x80000000u;
  void* rien = nullptr;
  struct CasMulti {
    int16_t nb;
    void* const* zones;
    const uint32_t* tailles;
    uint16_t statut;
  } multi[] = {{1, &zone, &une, 0},        {2, &zone, &une, 0xF802},    {0, &zone, &une, 0xF802},
               {1, nullptr, &une, 0xF802}, {1, &zone, nullptr, 0xF802}, {1, &rien, &une, 0xF803},
               {1, &zone, &nulle, 0xF803}, {1, &zone, &grande, 0xF803}};
  for (const auto& c : multi) EXPECT_EQ(usIAControleParametresEntreeMulti(c.nb, c.zones, c.tailles), c.statut) << c.nb;

  // Outputs: what can be reached is cleared, a missing pointer refused.
  void* p = &octet;
  uint32_t t = 9;
  EXPECT_EQ(usIAControleParametresSortieMono(&p, nullptr), 0xF800);
  EXPECT_EQ(p, nullptr);
  t = 9;
  EXPECT_EQ(usIAControleParametresSortieMono(nullptr, &t), 0xF800);
  EXPECT_EQ(t, 0u);
  unsigned char* blocs[2] = {&octet, &octet};
  uint32_t tailles[2] = {3, 4};
  int16_t nb = 2;
  EXPECT_EQ(usIAControleParametresSortieMulti(&nb, blocs, tailles), 0);
  EXPECT_EQ(blocs[1], nullptr);
  EXPECT_EQ(tailles[1], 0u);
  nb = 0;
  EXPECT_EQ(usIAControleParametresSortieMulti(&nb, blocs, tailles), 0xF800);
  nb = 1;
  EXPECT_EQ(usIAControleParametresSortieMulti(&nb, nullptr, tailles), 0xF800);
  EXPECT_EQ(usIAControleParametresSortieMulti(nullptr, blocs, tailles), 0xF800);
}

TEST(ParametresZones, CodedLengthBounds) {
  const std::map<uint64_t, uint32_t> cas = {{0, 1},     {127, 1},   {128, 2},      {254, 2},     {255, 3},
                                            {65534, 3}, {65535, 4}, {16777214, 4}, {16777215, 5}};
  for (const auto& [lg, octets] : cas) EXPECT_EQ(ulTailleLongueurCodee(lg), octets) << lg;
}

// Sizes over the fixture's rule tables, each worked out by hand.
TEST(ParametresZones, OutputSizePerFunction) {
  nkltest::Installation inst;
  VersionsPdT v;
  v.reinitialiser();
  ASSERT_EQ(usGTChargerTables(inst.tables().c_str(), v), 0);
  struct Cas {
    uint8_t fonction;
    uint32_t argument, taille;
    uint16_t statut;
  } cas[] = {
      // Lots: group 500 of fields 2+2 and 6 bytes (1 + 4 + 1 + 6 = 12 inside,
      // 15 whole); group 510 of one field of the volume and two records, 1256
      // bytes (3 + 1256 inside, 2 + 3 + 1259 whole).
      {50, 1000, 15 + 1264, 0},
      {50, 0xFFFFFF9Cu, 0, 1},  // volume too large
      {51, 10, 0, 1},           // no table-300 rows
      {2, 0, 2 + 1 + 9, 0},
      // Invoices: portions 10 + 5 and 20 of table 292, then the given length.
      {3, 1000, (2 + 1 + 16) + (2 + 1 + 21) + (2 + 3 + 1003), 0},
      {3, 0x7FFFFFF0u, 0, 1},
      {4, 3, 3 * 161, 0},
      {4, 0x7FFFFFFF, 0x7FFFFFFF, 0},
      // Reader configuration: group 60 (9 + 5 + 3 inside) and group 61 with 8
      // applications of four fields (29 bytes each, 232 inside).
      {13, 1, (2 + 1 + 17) + (2 + 2 + 232), 0},
      {13, 0, 0, 0xF0FF},
      // Professional card: group 201 (3 + 10 + 21 + 13) and, per situation,
      // group 202 (3 + 3 + 3 + 21); at most 16 situations.
      {20, 2, (2 + 1 + 47) + 2 * (2 + 1 + 30), 0},
      {20, 40, (2 + 1 + 47) + 16 * (2 + 1 + 30), 0},
      {22, 1, 0, 1},  // no layout rows
      // The older identification: group 66 of the configuration fields its
      // answer is converted with (8 and 4 bytes, 9 + 5 inside).
      {42, 1, 2 + 1 + 14, 0},
      {42, 3, 3 * (2 + 1 + 14), 0},
      {23, 4242, 4242, 0},
      {32, 7, 7, 0},
      {99, 1, 0, 0xFFFF},
  };
  for (const auto& c : cas) {
    uint32_t taille = 0;
    EXPECT_EQ(usMEMCalculerTailleDataOut(c.fonction, c.argument, taille), c.statut) << +c.fonction << "/" << c.argument;
    if (c.statut == 0) {
      EXPECT_EQ(taille, c.taille) << +c.fonction << "/" << c.argument;
    }
  }
  static_cast<void>(usGTSupprTables());
}

// Blocks of 0x7FFFFFFF bytes at most: an injected allocator records the sizes
// asked (the blocks are never touched).
std::map<uintptr_t, uint32_t> g_alloues;
uintptr_t g_prochain = 0x1000;
int g_echecAu = -1;
void* fausse_allocation(uint32_t taille) {
  if (g_echecAu == 0) return nullptr;
  if (g_echecAu > 0) --g_echecAu;
  g_prochain += 0x1000;
  g_alloues[g_prochain] = taille;
  return reinterpret_cast<void*>(g_prochain);
}
void fausse_liberation(void* p) { g_alloues.erase(reinterpret_cast<uintptr_t>(p)); }

TEST(ParametresZones, AllocationInBlocks) {
  allocateur_sortie() = {fausse_allocation, fausse_liberation};
  struct Cas {
    uint32_t taille;
    int16_t places;
    int echecAu;
    uint16_t statut;
    std::vector<uint32_t> blocs;
  } cas[] = {
      {0x7FFFFFFF, 1, -1, 0, {0x7FFFFFFF}},
      {0x80000000u, 2, -1, 0, {0x7FFFFFFF, 1}},
      {0x80000000u, 1, -1, 0xF801, {}},  // too few slots: nothing allocated
      {0xFFFFFFFFu, 3, -1, 0, {0x7FFFFFFF, 0x7FFFFFFF, 1}},
      {0xFFFFFFFFu, 3, 1, 0xF801, {}},  // the second block fails: the first goes back
      {10, 4, -1, 0, {10}},
  };
  for (const auto& c : cas) {
    g_alloues.clear();
    g_echecAu = c.echecAu;
    unsigned char* blocs[4] = {};
    uint32_t tailles[4] = {};
    T_MatriceZData m{c.places, blocs, tailles};
    EXPECT_EQ(usMEMAllouerZoneSortie(c.taille, m), c.statut) << c.taille;
    EXPECT_EQ(m.sNbZData, static_cast<int16_t>(c.blocs.size())) << c.taille;
    EXPECT_EQ(g_alloues.size(), c.blocs.size()) << c.taille;
    for (size_t i = 0; i < c.blocs.size(); ++i) EXPECT_EQ(tailles[i], c.blocs[i]) << c.taille << "/" << i;
    for (unsigned char* b : blocs)
      if (b) vMEMLibererBloc(b);
  }
  allocateur_sortie() = {};
  unsigned char* bloc = nullptr;
  uint32_t taille = 0;
  T_MatriceZData m{1, &bloc, &taille};
  EXPECT_EQ(usMEMCalculeEtAlloueZoneSortie(23, 0, m), 0xFFFF);  // a size of 0
  ASSERT_EQ(usMEMCalculeEtAlloueZoneSortie(23, 5, m), 0);
  EXPECT_EQ(korva::test::Bytes(bloc, bloc + 5), korva::test::Bytes(5, 0));  // zero-filled
  NKL_LibererZoneMem(bloc);
}

TEST(ParametresZones, TraceSwitchAndHostMemory) {
  korva::test::TempDir dir;
  const std::string chemin = dir / "trace.txt";
  ASSERT_EQ(NKL_InitTrace(chemin.c_str(), "w", 12, 2), 0);
  MC_TraceEcrire(1, 5, 1, "module un, sous-module cinq");
  MC_TraceEcrire(2, 8, 1, "module deux non active");
  MC_TraceEcrire(8, 12, 1, "facturation douze");
  ASSERT_EQ(NKL_InitTrace(chemin.c_str(), "a", 13, 2), 0);
  MC_TraceEcrire(2, 8, 1, "module deux active");
  for (uint16_t sm = 1; sm <= 8; ++sm) MC_usActiverTrace(chemin.c_str(), "a", 1, sm, 0);
  MC_usActiverTrace(chemin.c_str(), "a", 2, 8, 0);
  MC_usActiverTrace(chemin.c_str(), "a", 8, 12, 0);
  MC_usActiverTrace(chemin.c_str(), "a", 8, 13, 0);
  const std::string t = korva::test::read_text(chemin);
  EXPECT_NE(t.find("module un, sous-module cinq"), std::string::npos);
  EXPECT_NE(t.find("facturation douze"), std::string::npos);
  EXPECT_EQ(t.find("module deux non active"), std::string::npos);
  EXPECT_NE(t.find("module deux active"), std::string::npos);
  EXPECT_NE(NKL_InitTrace(chemin.c_str(), "r+", 12, 2), 0);  // a mode the trace refuses

  void* p = nullptr;
  EXPECT_EQ(NKL_AllouerZoneMem(nullptr, 10), 0xF800);
  ASSERT_EQ(NKL_AllouerZoneMem(&p, 10), 0);
  ASSERT_NE(p, nullptr);
  NKL_LibererZoneMem(p);
  NKL_LibererZoneMem(nullptr);
}

}  // namespace
}  // namespace nkl
