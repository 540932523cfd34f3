// Start-up, shutdown, trace control and version zone of the front.
#include <cstring>
#include <functional>

#include <korva/test_rewrites.h>

#include "pieges.h"
#include "support.h"

namespace ratetest {
namespace {

using Engine = uint16_t (*)(void**, int*);

// Every engine stopped: each answers its version call with 0xD600.
void tous_arretes() {
  // dlsym with RTLD_DEFAULT looks the function up by name among the libraries already loaded, so a
  // prefix with no such export fails here at run time, not at link time. ASSERT_NE returns from
  // this helper only: the calling test carries on after a missing symbol.
  for (const char* p : kPrefixes) {
    auto lire = reinterpret_cast<Engine>(dlsym(RTLD_DEFAULT, (std::string(p) + "LireVersion").c_str()));
    ASSERT_NE(lire, nullptr) << p;
    void* z = nullptr;
    int n = 0;
    EXPECT_EQ(lire(&z, &n), 0xD600) << p << " still started";
  }
}

// One start-up: preparer alters a freshly made installation, then TRQ_InitLIB must answer attendu.
// A preparer that does nothing leaves the installation complete and expects 0.
struct CasDemarrage {
  const char* nom;
  std::function<void(Installation&)> preparer;
  uint16_t attendu;
};

TEST(Demarrage, CodesDuDemarrage) {
  const std::string src = source_fixture("tablesi.trqsrc");
  const CasDemarrage cas[] = {
      {"complet", [](Installation&) {}, 0},
      {"repertoire termine par /",
       [](Installation& i) { i.fixer("trq", "repertoiretable", i.tables().string() + "/"); }, 0},
      {"sans korva.ini", [](Installation&) { fs::remove(fs::path(KORVA_ETC_DIR) / "korva.ini"); }, 0xD680},
      {"repertoiretable vide", [](Installation& i) { i.fixer("trq", "repertoiretable", ""); }, 0xD680},
      {"section d'une autre cle",
       [](Installation& i) {
         // Neither a near match of the key nor the right key in another section counts:
         // repertoiretable stands in [commun] and [trq] holds only repertoiretables, so the answer
         // is the same 0xD680 as for an empty value.
         i.ini_brut("[commun]\nrepertoiretable=" + i.tables().string() + "\n[trq]\nrepertoiretables=x\n");
       },
       0xD680},
      {"sans tablesi.trq", [](Installation& i) { fs::remove(i.tables() / "tablesi.trq"); }, 0xD610},
      {"nom du package",
       [&](Installation& i) { i.package("tablesi.trq", remplacer(src, "package tablesi.trq", "package tablesx.trq")); },
       0xD660},
      {"version 0099",
       [&](Installation& i) { i.package("tablesi.trq", remplacer(src, "version 0102", "version 0099")); }, 0xD620},
      {"lecteur 0106 demande",
       [&](Installation& i) { i.package("tablesi.trq", remplacer(src, "minversion 0105", "minversion 0106")); },
       0xD620},
      {"colonne de type I",
       [&](Installation& i) { i.package("tablesi.trq", remplacer(src, "fixed U2 B1 U2 U2", "fixed U2 B1 U2 I2")); },
       0xD640},
      {"colonne de 4 octets",
       [&](Installation& i) {
         // The table name is part of the searched text, which ties the wider column to TCHPZOUT.
         i.package("tablesi.trq", remplacer(src, "table TCHPZOUT\nfixed U2 B1", "table TCHPZOUT\nfixed U4 B1"));
       },
       0xD640},
      {"libelle fixe",
       [&](Installation& i) {
         // The column keeps its type E60 and only moves from the variable line to the fixed one,
         // which is enough for 0xD640.
         i.package("tablesi.trq", remplacer(src, "fixed A4 U1\nvariable E60", "fixed A4 U1 E60"));
       },
       0xD640},
      {"table vide",
       [&](Installation& i) { i.package("tablesi.trq", remplacer(src, "line 1 | 1511\nline 1 | 1512\n", "")); },
       0xD650},
      {"table vide d'autres types",
       [&](Installation& i) {
         // Two faults at once, no lines and other column types. The expected code is that of the
         // empty table, 0xD650, and not the 0xD640 of wrong columns.
         i.package("tablesi.trq",
                   remplacer(remplacer(src, "line 1 | 1511\nline 1 | 1512\n", ""), "fixed U1 U2", "fixed A3 B2"));
       },
       0xD650},
      {"table absente", [&](Installation& i) { i.package("tablesi.trq", remplacer(src, "table TEXC", "table TEXCL")); },
       0xD650},
      {"sans tablesu.trq", [](Installation& i) { fs::remove(i.tables() / "tablesu.trq"); }, 0xD611},
      {"sans repertoiretravail", [](Installation& i) { i.retirer("commun", "repertoiretravail"); }, 0xF6F1},
      {"repertoiretravail absent",
       [](Installation& i) { i.fixer("commun", "repertoiretravail", (i.racine() / "absent").string()); }, 0xF6F2},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Installation inst;
    c.preparer(inst);
    EXPECT_EQ(TRQ_InitLIB(), c.attendu);
    // 0xF6F1 and 0xF6F2 are warnings: the library runs despite them, so TRQ_TermLIB has something
    // to stop and answers 0. After another non-zero code in the table nothing may be left running,
    // and TRQ_TermLIB answers 0xD600.
    const bool demarre = c.attendu == 0 || c.attendu == 0xF6F1 || c.attendu == 0xF6F2;
    if (!demarre) tous_arretes();
    EXPECT_EQ(TRQ_TermLIB(), demarre ? 0 : 0xD600);
  }
}

// "korva.ini" names the directories and the trace file of the whole family.
// A FIFO, /dev/zero or a link in its place answers 0xD680 at once. A file
// that another user than root or the running user owns, or that its group or
// others may write, is refused with 0xD690 before anything in it is used: its
// [trq] fichiertrace with modetrace=w empties no file.
TEST(Demarrage, KorvaIniQueLuiSeulPeutEcrire) {
  Installation inst;
  const fs::path ini = fs::path(KORVA_ETC_DIR) / "korva.ini";
  const fs::path victime = inst.racine() / "victime.txt";
  korva::test::write_text(victime, "a garder\n");
  // These three settings make the ini file itself the witness: if a refused file were applied,
  // mode w would empty victime.txt and its text would be lost.
  inst.fixer("trq", "fichiertrace", victime.string());
  inst.fixer("trq", "modetrace", "w");
  inst.fixer("trq", "modulestrace", "6:1");
  // Copied once the trace settings are in, so that the file put back after the traps still carries
  // them.
  const fs::path copie = inst.racine() / "copie.ini";
  fs::copy_file(ini, copie);
  for (pieges::Piege p : pieges::kPieges) {
    SCOPED_TRACE(pieges::nom(p));
    ASSERT_TRUE(pieges::planter(p, ini, copie));
    // The result is an optional, so the call must both give an answer and give 0xD680; a call that
    // never answers cannot pass for a refusal.
    EXPECT_EQ(pieges::dans_un_enfant([] { return TRQ_InitLIB(); }), std::optional<uint16_t>(0xD680));
  }
  // The last trap still stands at this path. It has to go first, because copy_file without options
  // fails on an existing target.
  fs::remove(ini);
  fs::copy_file(copie, ini);
  // 0666 lets group and others write, 0646 others alone, 0620 the group alone, so both permission
  // bits are tested separately as well as together.
  for (mode_t mode : {0666, 0646, 0620}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(ini.c_str(), mode), 0);
    EXPECT_EQ(TRQ_InitLIB(), 0xD690);
    tous_arretes();
    EXPECT_EQ(TRQ_TermLIB(), 0xD600);
  }
  // Giving a file to another user needs root, hence the condition. The mode goes back to 0644
  // first, which leaves the owner as the sole ground for the refusal; the second chown restores
  // ownership for the steps below.
  if (pieges::root()) {
    ASSERT_EQ(::chmod(ini.c_str(), 0644), 0);
    ASSERT_EQ(::chown(ini.c_str(), pieges::kAutreUtilisateur, pieges::kAutreUtilisateur), 0);
    EXPECT_EQ(TRQ_InitLIB(), 0xD690);
    EXPECT_EQ(TRQ_TermLIB(), 0xD600);
    ASSERT_EQ(::chown(ini.c_str(), ::geteuid(), ::getegid()), 0);
  }
  EXPECT_EQ(korva::test::read_text(victime), "a garder\n");

  // The refusal is traced with the path and the reason.
  const fs::path t = inst.racine() / "t.log";
  ASSERT_EQ(::chmod(ini.c_str(), 0666), 0);
  // The trace is opened by a direct call before the start-up, since a refused ini file cannot open
  // one itself.
  ASSERT_EQ(TRQ_InitTrace(t.c_str(), "w", TRQ_TRACE_FRONT, 1), 0);
  EXPECT_EQ(TRQ_InitLIB(), 0xD690);
  const std::string trace = korva::test::read_text(t);
  EXPECT_NE(trace.find(ini.string() + " refuse : "), std::string::npos) << trace;
  EXPECT_NE(trace.find("modifiable par d'autres"), std::string::npos) << trace;
  // While a module traces, the stored file name serves for later requests too. Without switching
  // everything off here, the start-up below would go on writing to t.log and victime.txt would
  // stay as it was.
  ASSERT_EQ(TRQ_InitTrace(nullptr, nullptr, TRQ_TRACE_TOUS, 0), 0);

  // Made ours again and private, the same file is read and its trace applied.
  ASSERT_EQ(::chmod(ini.c_str(), 0644), 0);
  EXPECT_EQ(TRQ_InitLIB(), 0);
  // rfind from position 0 matches only at the start of the text: the trace header has replaced "a
  // garder", as mode w asks.
  EXPECT_EQ(korva::test::read_text(victime).rfind("### DEBUT TRACES ###", 0), 0u);
}

// Rewrites of the version files killed mid-way leave their temporaries; the
// next start-up removes them, and leaves those of rewrites still running.
TEST(Demarrage, RetireLesTemporairesDesReecrituresInterrompues) {
  Installation inst;
  // The leftovers must exist before TRQ_InitLIB, which does the removal. fault() is read after it,
  // and an empty text means that nothing was found wrong.
  korva::test::RewritesLeft laissees({inst.travail() / "25.adm", inst.travail() / "26.adm"});
  ASSERT_TRUE(laissees.ready());
  ASSERT_EQ(TRQ_InitLIB(), 0);
  EXPECT_EQ(laissees.fault(), "");
  EXPECT_TRUE(laissees.finish());
  EXPECT_EQ(TRQ_TermLIB(), 0);
}

TEST(Demarrage, FichiersDeVersionEtSecondDemarrage) {
  Installation inst;
  ASSERT_EQ(TRQ_InitLIB(), 0);
  // 25.adm holds 0105, the first number of the front's own 3780 group in the version zone; 26.adm
  // holds 0102, the version written in tablesi.trqsrc.
  EXPECT_EQ(korva::test::read_text(inst.travail() / "25.adm"), "0105");
  EXPECT_EQ(korva::test::read_text(inst.travail() / "26.adm"), "0102");
  // Two changes that would show if the second start-up did any work: the deleted file would come
  // back, and the empty directory would give 0xD680 instead of 0xD670.
  fs::remove(inst.travail() / "25.adm");
  inst.fixer("trq", "repertoiretable", "");
  EXPECT_EQ(TRQ_InitLIB(), 0xD670);  // nothing read or written again
  EXPECT_FALSE(fs::exists(inst.travail() / "25.adm"));
  void* z = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(TRQ_LireVersion(&z, &n), 0);
  TRQ_LibererZoneMem(z);
  // Start-ups are not counted: one TRQ_TermLIB ends the library although TRQ_InitLIB was called
  // twice, and the next one finds it stopped.
  EXPECT_EQ(TRQ_TermLIB(), 0);
  EXPECT_EQ(TRQ_TermLIB(), 0xD600);
}

// The engine that fails its start-up ends it: the engines started before it
// are stopped again, the later ones are never started, the front stays stopped.
TEST(Demarrage, UnMoteurQuiEchoueArreteLesAutres) {
  for (int m = 0; m < 5; ++m) {
    SCOPED_TRACE(kPrefixes[m]);
    Installation inst;
    Simule s(kPrefixes[m]);
    uint16_t attendu;
    if (m == 0) {
      fs::remove(inst.tables() / "tablesu.trq");
      attendu = 0xD611;
    } else if (s.present()) {
      // The code depends on the engine's rank, so the answer also shows which one failed: m = 2
      // gives 0xDFE0 + 3 = 0xDFE3.
      attendu = static_cast<uint16_t>(0xDFE0 + m + 1);
      s.forcer(SIM_TRQ_OP_INITLIB, attendu);
    } else {  // a real engine without its package
      fs::remove(inst.tables() / (m == 1 ? "tables4.trq" : "tablesr.trq"));
      // A missing package gives 0xD610 plus the engine's rank counted from 1: 0xD612 for
      // tables4.trq, 0xD615 for tablesr.trq, in line with the 0xD611 of tablesu.trq.
      attendu = static_cast<uint16_t>(0xD610 + (m == 1 ? 2 : 5));
    }
    EXPECT_EQ(TRQ_InitLIB(), attendu);
    tous_arretes();
    EXPECT_EQ(TRQ_TermLIB(), 0xD600);
    if (s.present()) s.reinitialiser();
    // Puts back whichever package was removed. skip_existing leaves those still in place alone,
    // and the exists test passes over a package that has no source file here.
    for (const fs::path& p : {fs::path(RATE_FIXTURES) / "tablesu.trq", fs::path(RATE_PAQUETS_HOTE) / "tables4.trq",
                              fs::path(RATE_PAQUETS_HOTE) / "tablesr.trq"})
      if (fs::exists(p)) fs::copy_file(p, inst.tables() / p.filename(), fs::copy_options::skip_existing);
    EXPECT_EQ(TRQ_InitLIB(), 0) << "a new start-up once the engine is sound";
  }
}

TEST(Demarrage, AvertissementDunMoteur) {
  Installation inst;
  Simule m("TRQM_"), huit("TRQ8_");
  ASSERT_TRUE(m.present() && huit.present());
  // Both codes are warnings when an engine returns them: the start-up goes on and TRQ_TermLIB then
  // answers 0. Engine 8 comes before engine M, so its 0xF6F2 is the one reported.
  m.forcer(SIM_TRQ_OP_INITLIB, 0xD670);
  huit.forcer(SIM_TRQ_OP_INITLIB, 0xF6F2);
  EXPECT_EQ(TRQ_InitLIB(), 0xF6F2) << "the first warning is kept";
  EXPECT_EQ(TRQ_TermLIB(), 0);
  inst.retirer("commun", "repertoiretravail");
  EXPECT_EQ(TRQ_InitLIB(), 0xF6F1) << "the front's own warning comes first";
}

TEST(Demarrage, ArretDesMoteurs) {
  struct Cas {
    uint16_t huit, m, attendu;
  };
  // 0xDFE3, 0xDFE4 and 0xD600 are passed on as they are, while 0x1234 and 0xD651 come out as
  // 0xDFE0. In the third row 0x1234 is therefore turned into 0xDFE0 first, and that replaces the
  // 0xDFE3 of engine 8.
  const Cas cas[] = {
      {0, 0, 0},
      {0xDFE3, 0, 0xDFE3},
      {0xDFE3, 0x1234, 0xDFE0},  // the later failure replaces the earlier
      {0x1234, 0xDFE4, 0xDFE4},
      {0, 0xD600, 0xD600},
      {0xD651, 0, 0xDFE0},
  };
  Simule huit("TRQ8_"), m("TRQM_");
  ASSERT_TRUE(huit.present() && m.present());
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.attendu);
    Installation inst;
    ASSERT_EQ(TRQ_InitLIB(), 0);
    huit.forcer(SIM_TRQ_OP_TERMLIB, c.huit);
    m.forcer(SIM_TRQ_OP_TERMLIB, c.m);
    EXPECT_EQ(TRQ_TermLIB(), c.attendu);
    // Holds for the failing rows too: an engine that reports a failure on stopping does not keep
    // the others running.
    tous_arretes();
  }
}

// [trq] modulestrace at start-up, seen from the stand-in engines 8 (module 3)
// and M (module 4).
TEST(Demarrage, ModulesTrace) {
  struct Cas {
    const char* texte;
    int huit, m;  // level asked of each, -1 when not called
  };
  // Entries are module:level. Module 6 reaches both engines, 7 reaches neither, level 0 makes no
  // call and 999 is held at 255. Stray characters, empty entries and spaces are passed over. In
  // "3:1,6:2" the later entry wins, and engine 8 is still called just once, with level 2.
  const Cas cas[] = {
      {"3:2,4:1", 2, 1},  {"6:1", 1, 1},   {"3:25", 25, -1},     {"7:1", -1, -1},   {"3:999", 255, -1},
      {"3:255", 255, -1}, {"3:0", -1, -1}, {"x3:1,,4 :2", 1, 2}, {"3:1,6:2", 2, 2},
  };
  Simule huit("TRQ8_"), m("TRQM_");
  ASSERT_TRUE(huit.present() && m.present());
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.texte);
    Installation inst;
    inst.fixer("trq", "fichiertrace", (inst.racine() / "t.log").string());
    inst.fixer("trq", "modulestrace", c.texte);
    uint32_t a8 = 0, am = 0, b8 = 0, bm = 0;
    huit.niveau_trace(&a8);
    m.niveau_trace(&am);
    ASSERT_EQ(TRQ_InitLIB(), 0);
    const uint8_t n8 = huit.niveau_trace(&b8), nm = m.niveau_trace(&bm);
    EXPECT_EQ(b8 - a8, c.huit < 0 ? 0u : 1u);
    EXPECT_EQ(bm - am, c.m < 0 ? 0u : 1u);
    if (c.huit >= 0) {
      EXPECT_EQ(n8, c.huit);
    }
    if (c.m >= 0) {
      EXPECT_EQ(nm, c.m);
    }
  }
}

TEST(Demarrage, TraceDuFrontDepuisLIni) {
  Installation inst;
  const fs::path t = inst.racine() / "t.log";
  inst.fixer("trq", "fichiertrace", t.string());
  inst.fixer("trq", "modetrace", "w");
  // Module 0 is the front at level 2 and module 5 is engine R at level 1. The invoice goes to
  // engine 8, which the front's trace names as module 3.
  inst.fixer("trq", "modulestrace", "0:2,5:1");
  ASSERT_EQ(TRQ_InitLIB(), 0);
  EXPECT_EQ(tarifer(facture("facture_8")).cr, 0);
  const std::string trace = korva::test::read_text(t);
  EXPECT_EQ(trace.rfind("### DEBUT TRACES ### version 0102\n", 0), 0u);
  EXPECT_NE(trace.find("TRQ_Tarification"), std::string::npos);
  EXPECT_NE(trace.find("identification module TRQ=3"), std::string::npos);
  if (Simule r("TRQR_"); r.present()) {
    EXPECT_EQ(r.niveau_trace(nullptr), 1);
  }
}

TEST(Demarrage, TraceSansFichierNeBloquePas) {
  Installation inst;
  inst.fixer("trq", "modulestrace", "6:1");  // no fichiertrace: every trace call fails
  // A trace that cannot be opened does not change the start-up code, whereas a missing
  // repertoiretravail is reported as a warning.
  EXPECT_EQ(TRQ_InitLIB(), 0);
}

TEST(Trace, ControleDesNiveaux) {
  Installation inst;
  Simule huit("TRQ8_"), m("TRQM_");
  ASSERT_TRUE(huit.present() && m.present());
  const std::string t = (inst.racine() / "t.log").string();
  const std::string autre = (inst.racine() / "autre.log").string();
  EXPECT_EQ(TRQ_InitTrace(t.c_str(), "w", 7, 1), 0xD200);
  // No name is stored yet, so a null name or mode is refused here; the same nulls are accepted
  // further down once a module traces. A name of 81 characters is too long.
  EXPECT_EQ(TRQ_InitTrace(nullptr, "w", 3, 1), 0xF802);
  EXPECT_EQ(TRQ_InitTrace(t.c_str(), nullptr, 3, 1), 0xF802);
  EXPECT_EQ(TRQ_InitTrace(std::string(81, 'x').c_str(), "w", 3, 1), 0xF802);
  uint32_t avant = 0, apres = 0;
  huit.niveau_trace(&avant);
  EXPECT_EQ(TRQ_InitTrace(t.c_str(), "w", 3, 1), 0);
  EXPECT_EQ(TRQ_InitTrace(t.c_str(), "w", 3, 1), 0) << "same level: no call";
  EXPECT_EQ(huit.niveau_trace(&apres), 1);
  EXPECT_EQ(apres - avant, 1u);
  // Once a module traces, the stored name serves every other module.
  EXPECT_EQ(TRQ_InitTrace(autre.c_str(), "w", 4, 2), 0);
  EXPECT_EQ(m.niveau_trace(nullptr), 2);
  EXPECT_FALSE(fs::exists(autre));
  EXPECT_EQ(TRQ_InitTrace(nullptr, nullptr, 0, 1), 0);
  // Level 0 switches every module off, whatever module is named.
  EXPECT_EQ(TRQ_InitTrace(nullptr, nullptr, 42, 0), 0);
  // The call named module 42, yet both engines are off: with level 0 the module number is not
  // checked, while module 7 with level 1 was refused above.
  EXPECT_EQ(huit.niveau_trace(nullptr), 0);
  EXPECT_EQ(m.niveau_trace(nullptr), 0);
  const std::string trace = korva::test::read_text(t);
  EXPECT_NE(trace.find("### FIN TRACES ###"), std::string::npos);
  // All off: a new name is taken again.
  EXPECT_EQ(TRQ_InitTrace(autre.c_str(), "w", 6, 1), 0);
  EXPECT_TRUE(fs::exists(autre));
}

TEST(Version, ZoneJointe) {
  Installation inst;
  void* z = nullptr;
  // Starts at a non-zero value so that the check below proves the size is cleared even when the
  // call is refused.
  uint32_t n = 7;
  EXPECT_EQ(TRQ_LireVersion(&z, &n), 0xD600);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(TRQ_InitLIB(), 0);
  EXPECT_EQ(TRQ_LireVersion(nullptr, &n), 0xF800);
  EXPECT_EQ(TRQ_LireVersion(&z, nullptr), 0xF800);
  ASSERT_EQ(TRQ_LireVersion(&z, &n), 0);
  const std::string v = reponse(0, z, n).sortie;
  EXPECT_EQ(v.rfind("3780{I|0105|0102|STANDARD|FIXTURE RATING FRONT} 3780{U|0103|0102|STANDARD|FIXTURE ENGINE U} ", 0),
            0u)
      << v;
  EXPECT_NE(v.find("3780{8|0100|0100|SIMULE|Moteur simule 8} 3780{M|0100|0100|SIMULE|Moteur simule M}"),
            std::string::npos)
      << v;
  // The letters in the order I, U, 4, 8, M, R (engine R gives one group per package).
  std::string lettres;
  // The letter stands right after the five characters of "3780{", hence p + 5. A letter equal to
  // the previous one is skipped, so two groups of engine R in a row add a single R.
  for (size_t p = v.find("3780{"); p != std::string::npos; p = v.find("3780{", p + 1))
    if (lettres.empty() || lettres.back() != v[p + 5]) lettres += v[p + 5];
  EXPECT_EQ(lettres, "IU48MR");
}

TEST(Version, UnMoteurEnEchecFaitEchouerLAppel) {
  Installation inst;
  Simule huit("TRQ8_"), quatre("TRQ4_");
  ASSERT_TRUE(huit.present());
  ASSERT_EQ(TRQ_InitLIB(), 0);
  // Counted after the start-up, so that the comparison covers only zones handed out by the failing
  // version call.
  const uint32_t vivants = huit.vivants();
  const uint32_t vivants4 = quatre.present() ? quatre.vivants() : 0;
  huit.forcer(SIM_TRQ_OP_LIREVERSION, 0xDFE3);
  void* z = reinterpret_cast<void*>(1);
  uint32_t n = 1;
  EXPECT_EQ(TRQ_LireVersion(&z, &n), 0xDFE3);
  EXPECT_EQ(z, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(huit.vivants(), vivants);
  if (quatre.present()) {
    // Engine 4 is asked before engine 8, so its zone has already been obtained when engine 8
    // fails, and the front must give it back.
    EXPECT_EQ(quatre.vivants(), vivants4) << "the zones already given are released";
  }
}

TEST(Memoire, AllocateurDuFront) {
  void* z = nullptr;
  EXPECT_EQ(TRQ_AllouerZoneMem(nullptr, 10), 0xF800);
  EXPECT_EQ(TRQ_AllouerZoneMem(&z, 0), 0xF800);
  z = reinterpret_cast<void*>(&z);  // not read: a new block is given
  ASSERT_EQ(TRQ_AllouerZoneMem(&z, 10), 0);
  ASSERT_NE(z, reinterpret_cast<void*>(&z));
  // Writes the full ten bytes asked for, so the block must be usable over its whole length before
  // it is released.
  std::memset(z, 0, 10);
  TRQ_LibererZoneMem(z);
  TRQ_LibererZoneMem(nullptr);
}

}  // namespace
}  // namespace ratetest
