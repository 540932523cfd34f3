// Start-up and stop of the common module from "korva.ini", and the
// component version files.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "commod_testutil.h"

using namespace testutil;

namespace {

class DemarrageTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path travail = dir / "travail";
  fs::path tables = dir / "tables";

  void SetUp() override {
    fs::create_directories(travail);
    fs::create_directories(tables);
  }
  // Leaves the module stopped for the next test of the same process.
  void TearDown() override {
    for (int i = 0; i < 4; ++i) MC_usTermLIB();
  }

  static int groupesCharges() {
    uint16_t* liste = nullptr;
    uint16_t n = 0;
    if (MC_usDonnerListeGroupes(&liste, &n) != 0) return -1;
    MC_Liberer(liste);
    return n;
  }

  std::string ini(bool avecTravail = true) const {
    std::string s = "[commun]\n";
    if (avecTravail) s += "repertoiretravail=" + travail.string() + "\n";
    return s + "repertoiretable=" + tables.string() + "\n";
  }

  // A dictionary file in the table directory.
  template <typename Fn>
  void dictionnaire(Fn tablesDuFichier, const char* version = "0100", const char* minimum = "0100") {
    auto e = entete("tablebin.qtb", version, minimum);
    uint16_t f = 0;
    ASSERT_EQ(MC_usCreerFichierBinaire(tables.c_str(), "tablebin.qtb", MC_CONTROLE_CRC16, &e, &f), 0);
    tablesDuFichier(f);
    ASSERT_EQ(MC_usLibererFichierBinaire(f, nullptr), 0);
  }
};

TEST_F(DemarrageTest, StartsCountsUsersAndWritesTheVersionFiles) {
  dictionnaire(ecrireDictionnaire, "0101", "0100");
  ConfigurationKorva config(ini());
  char* vm = nullptr;
  char* vt = nullptr;
  ASSERT_EQ(MC_usInitLIB(&vm, &vt), 0);
  EXPECT_STREQ(vm, "0100");
  EXPECT_STREQ(vt, "0101");
  MC_Liberer(vm);
  MC_Liberer(vt);
  EXPECT_EQ(read_text(travail / "92.adm"), "0100");
  EXPECT_EQ(read_text(travail / "93.adm"), "0101");
  uint8_t* contenu = nullptr;
  uint32_t lg = 0;
  ASSERT_EQ(MC_usLireVersionComposant(93, &contenu, &lg), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(contenu), lg), "0101");
  MC_Liberer(contenu);

  // A second user is only counted; its outputs stay as they were.
  char* inchange = reinterpret_cast<char*>(&lg);
  vm = vt = inchange;
  EXPECT_EQ(MC_usInitLIB(&vm, &vt), 0);
  EXPECT_EQ(vm, inchange);
  EXPECT_EQ(vt, inchange);
  EXPECT_EQ(groupesCharges(), 2);
  EXPECT_EQ(MC_usTermLIB(), 0);
  EXPECT_EQ(groupesCharges(), 2);
  EXPECT_EQ(MC_usTermLIB(), 0);
  EXPECT_EQ(groupesCharges(), 0);
  EXPECT_EQ(MC_usTermLIB(), 0);  // not started: nothing
}

TEST_F(DemarrageTest, WithoutWorkingDirectoryTheModuleStartsWithAWarning) {
  dictionnaire(ecrireDictionnaire);
  ConfigurationKorva config(ini(false));
  char* vm = nullptr;
  char* vt = nullptr;
  EXPECT_EQ(MC_usInitLIB(&vm, &vt), 0xF6F1);
  MC_Liberer(vm);
  MC_Liberer(vt);
  EXPECT_EQ(groupesCharges(), 2);
  EXPECT_TRUE(fs::is_empty(travail));
  uint8_t* contenu = nullptr;
  uint32_t lg = 0;
  EXPECT_EQ(MC_usLireVersionComposant(92, &contenu, &lg), 0xF6F1);
  EXPECT_EQ(MC_usEcrireVersionComposant(92, "0100"), 0xF6F1);
  EXPECT_EQ(MC_usTermLIB(), 0);
  EXPECT_EQ(groupesCharges(), 0);
}

TEST_F(DemarrageTest, VersionFileNotWrittenIsAWarningOfAStartedModule) {
  dictionnaire(ecrireDictionnaire);
  fs::remove(travail);  // the working directory named does not exist
  ConfigurationKorva config(ini());
  char* vm = nullptr;
  char* vt = nullptr;
  EXPECT_EQ(MC_usInitLIB(&vm, &vt), 0xF6F2);
  MC_Liberer(vm);
  MC_Liberer(vt);
  EXPECT_EQ(groupesCharges(), 2);
  EXPECT_EQ(MC_usTermLIB(), 0);
}

// A file-size limit of 2 bytes makes the version files' writes short.
class EcrituresCourtes {
 public:
  EcrituresCourtes() {
    ancienSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &ancienne_);
    rlimit l = ancienne_;
    l.rlim_cur = 2;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~EcrituresCourtes() {
    setrlimit(RLIMIT_FSIZE, &ancienne_);
    std::signal(SIGXFSZ, ancienSignal_);
  }

 private:
  rlimit ancienne_{};
  void (*ancienSignal_)(int) = nullptr;
};

TEST_F(DemarrageTest, ShortVersionFileWritesAreReportedAndKeepTheOldFile) {
  dictionnaire(ecrireDictionnaire);
  ConfigurationKorva config(ini());
  ASSERT_EQ(MC_usEcrireVersionComposant(92, "ab"), 0);
  uint16_t cr;
  {
    EcrituresCourtes limite;
    cr = MC_usEcrireVersionComposant(92, "0100");
  }
  EXPECT_EQ(cr, 0xF6F2);
  EXPECT_EQ(read_text(travail / "92.adm"), "ab");
  {
    EcrituresCourtes limite;
    cr = MC_usInitLIB(nullptr, nullptr);
  }
  EXPECT_EQ(cr, 0xF6F2);  // a warning: the module is started
  EXPECT_EQ(groupesCharges(), 2);
  EXPECT_EQ(read_text(travail / "92.adm"), "ab");
  EXPECT_EQ(std::distance(fs::directory_iterator(travail), fs::directory_iterator()), 1);
  EXPECT_EQ(MC_usTermLIB(), 0);
}

TEST_F(DemarrageTest, FailedStartsLeaveTheModuleStopped) {
  auto sansTable = [](uint16_t) {};
  auto autreTable = [](uint16_t f) {
    auto t = enteteTable("TAUTRE", 0);
    ASSERT_EQ(MC_usEcrireEnteteTable(f, &t), 0);
  };
  struct Cas {
    const char* quoi;
    std::function<void(uint16_t)> tables;
    const char* version;
    const char* minimum;
    uint16_t attendu;
  };
  // One group of one field whose values run one row past TVALEUR.
  auto valeursHorsTable = [](uint16_t f) {
    auto tg = enteteTable("TGROUPE", 1);
    ASSERT_EQ(MC_usEcrireEnteteTable(f, &tg), 0);
    for (uint16_t v : {100, 0, 1}) ASSERT_EQ(MC_usEcrireUnsignedShort(f, v), 0);
    auto tc = enteteTable("TCHAMP", 1);
    ASSERT_EQ(MC_usEcrireEnteteTable(f, &tc), 0);
    ASSERT_EQ(MC_usEcrireSignedLong(f, 1), 0);
    for (uint16_t v : {1, 3}) ASSERT_EQ(MC_usEcrireUnsignedShort(f, v), 0);
    ASSERT_EQ(MC_usEcrireSignedChar(f, 'A'), 0);
    ASSERT_EQ(MC_usEcrireSignedLong(f, 0), 0);
    for (uint16_t v : {1, 2}) ASSERT_EQ(MC_usEcrireUnsignedShort(f, v), 0);
    auto tv = enteteTable("TVALEUR", 2);
    ASSERT_EQ(MC_usEcrireEnteteTable(f, &tv), 0);
    ASSERT_EQ(MC_usEcrireChaineVariable(f, "OUI"), 0);
    ASSERT_EQ(MC_usEcrireChaineVariable(f, "NON"), 0);
  };
  // TGROUPE twice: TCHAMP would never be loaded.
  auto tableEnDouble = [](uint16_t f) {
    for (int i = 0; i < 2; ++i) {
      auto tg = enteteTable("TGROUPE", 0);
      ASSERT_EQ(MC_usEcrireEnteteTable(f, &tg), 0);
    }
    auto tv = enteteTable("TVALEUR", 0);
    ASSERT_EQ(MC_usEcrireEnteteTable(f, &tv), 0);
  };
  const Cas cas[] = {
      {"version below the module's", ecrireDictionnaire, "0099", "0099", 0xF620},
      {"field values outside TVALEUR", valeursHorsTable, "0100", "0100", 0xF640},
      {"the same table twice", tableEnDouble, "0100", "0100", 0xF640},
      {"minimum above the module's", ecrireDictionnaire, "0101", "0101", 0xF620},
      {"no table", sansTable, "0100", "0100", 0xF640},
      {"another table first", autreTable, "0100", "0100", 0xF640},
  };
  for (const Cas& c : cas) {
    dictionnaire(c.tables, c.version, c.minimum);
    ConfigurationKorva config(ini());
    char* vm = nullptr;
    EXPECT_EQ(MC_usInitLIB(&vm, nullptr), c.attendu) << c.quoi;
    EXPECT_EQ(vm, nullptr) << c.quoi;
    EXPECT_EQ(groupesCharges(), 0) << c.quoi;
    EXPECT_FALSE(fs::exists(travail / "92.adm")) << c.quoi;
  }

  // Group indices outside TCHAMP, checked at load.
  auto e = entete("tablebin.qtb");
  uint16_t f = 0;
  ASSERT_EQ(MC_usCreerFichierBinaire(tables.c_str(), "tablebin.qtb", MC_CONTROLE_CRC16, &e, &f), 0);
  auto tg = enteteTable("TGROUPE", 1);
  ASSERT_EQ(MC_usEcrireEnteteTable(f, &tg), 0);
  for (uint16_t v : {100, 1, 5}) ASSERT_EQ(MC_usEcrireUnsignedShort(f, v), 0);
  auto tc = enteteTable("TCHAMP", 0);
  ASSERT_EQ(MC_usEcrireEnteteTable(f, &tc), 0);
  auto tv = enteteTable("TVALEUR", 0);
  ASSERT_EQ(MC_usEcrireEnteteTable(f, &tv), 0);
  ASSERT_EQ(MC_usLibererFichierBinaire(f, nullptr), 0);
  {
    ConfigurationKorva config(ini());
    EXPECT_EQ(MC_usInitLIB(nullptr, nullptr), 0xF640);
    EXPECT_EQ(groupesCharges(), 0);
  }
  // A row count the file cannot hold is refused before allocating.
  ASSERT_EQ(MC_usCreerFichierBinaire(tables.c_str(), "tablebin.qtb", MC_CONTROLE_CRC16, &e, &f), 0);
  auto enorme = enteteTable("TCHAMP", 0xFFFFFFF0u);
  ASSERT_EQ(MC_usEcrireEnteteTable(f, &enorme), 0);
  ASSERT_EQ(MC_usLibererFichierBinaire(f, nullptr), 0);
  {
    ConfigurationKorva config(ini());
    EXPECT_EQ(MC_usInitLIB(nullptr, nullptr), 0xF640);
  }
  // A CRC that does not match.
  dictionnaire(ecrireDictionnaire);
  auto octets = read_file(tables / "tablebin.qtb");
  octets.back() ^= 1;
  write_file(tables / "tablebin.qtb", octets);
  {
    ConfigurationKorva config(ini());
    EXPECT_EQ(MC_usInitLIB(nullptr, nullptr), 0xF630);
  }
  // No table directory, no file.
  {
    ConfigurationKorva config("[commun]\nrepertoiretravail=" + travail.string() + "\n");
    EXPECT_EQ(MC_usInitLIB(nullptr, nullptr), 0xF680);
  }
  fs::remove(tables / "tablebin.qtb");
  {
    ConfigurationKorva config(ini());
    EXPECT_EQ(MC_usInitLIB(nullptr, nullptr), 0xF610);
  }
  // And a good file starts it again from the beginning.
  dictionnaire(ecrireDictionnaire);
  ConfigurationKorva config(ini());
  EXPECT_EQ(MC_usInitLIB(nullptr, nullptr), 0);
  EXPECT_EQ(groupesCharges(), 2);
  EXPECT_EQ(MC_usTermLIB(), 0);
}

// "korva.ini" is taken only under the rule of the verification key: a
// regular file owned by root or the running user that no one else may write.
// Otherwise the start-up stops at once with 0xF690, its trace naming the
// file and the reason, and the module stays stopped; a FIFO, a link to
// /dev/zero or to a FIFO never hang it.
TEST_F(DemarrageTest, KorvaIniThatCouldBeAnotherUsersIsRefused) {
  dictionnaire(ecrireDictionnaire);
  const fs::path traceFichier = dir / "trace.txt";
  const fs::path tube = dir / "tube";
  ASSERT_EQ(mkfifo(tube.c_str(), 0600), 0);
  const fs::path copie = dir / "copie.ini";
  write_text(copie, ini());
  fs::permissions(copie, fs::perms(0644));
  struct Cas {
    const char* quoi;
    std::function<void()> preparer;
    const char* raison;
  };
  const fs::path k = ConfigurationKorva::chemin();
  auto remplacer = [k](const std::function<void()>& f) {
    return [k, f] {
      fs::remove(k);
      f();
    };
  };
  std::vector<Cas> cas = {
      {"writable by all", [k] { fs::permissions(k, fs::perms(0666)); }, "modifiable par d'autres"},
      {"writable by its group", [k] { fs::permissions(k, fs::perms(0664)); }, "modifiable par d'autres"},
      {"a FIFO", remplacer([k] { ASSERT_EQ(mkfifo(k.c_str(), 0600), 0); }), "pas un fichier ordinaire"},
      {"a link to a FIFO", remplacer([k, tube] { fs::create_symlink(tube, k); }), "pas un fichier ordinaire"},
      {"a link to /dev/zero", remplacer([k] { fs::create_symlink("/dev/zero", k); }), "pas un fichier ordinaire"},
      {"a link to a sound file", remplacer([k, copie] { fs::create_symlink(copie, k); }), "pas un fichier ordinaire"},
  };
  if (geteuid() == 0)  // planting another user's file needs root
    cas.push_back({"another user's", [k] { ASSERT_EQ(chown(k.c_str(), 65534, 65534), 0); }, "autre utilisateur"});
  for (const Cas& c : cas) {
    ConfigurationKorva config(ini());
    c.preparer();
    std::error_code ec;
    fs::remove(traceFichier, ec);
    const auto cr = sansBlocage([&] {
      if (MC_usActiverTrace(traceFichier.c_str(), "w", 1, 5, 1) != 0) return uint16_t{1};
      const uint16_t r = MC_usInitLIB(nullptr, nullptr);
      MC_usActiverTrace(nullptr, nullptr, 0, 0, 0);
      return groupesCharges() == 0 ? r : uint16_t{2};
    });
    ASSERT_TRUE(cr.has_value()) << c.quoi << ": hung";
    EXPECT_EQ(*cr, MC_CR_CLE_VERIFICATION) << c.quoi;
    const std::string trace = read_text(traceFichier);
    EXPECT_NE(trace.find(k.string()), std::string::npos) << c.quoi << "\n" << trace;
    EXPECT_NE(trace.find(c.raison), std::string::npos) << c.quoi << "\n" << trace;
    EXPECT_FALSE(fs::exists(travail / "92.adm")) << c.quoi;
  }
  // A file of ours that no one else may write starts it.
  ConfigurationKorva config(ini());
  EXPECT_EQ(MC_usInitLIB(nullptr, nullptr), 0);
  EXPECT_EQ(MC_usTermLIB(), 0);
}

// The dictionary file "tablebin.qtb" as a FIFO, a link to /dev/zero or to a
// FIFO, or a directory: the start-up answers at once that the file cannot be
// opened (0xF610).
TEST_F(DemarrageTest, TableFileThatIsNoRegularFileAnswersAtOnce) {
  ConfigurationKorva config(ini());
  const fs::path qtb = tables / "tablebin.qtb";
  const fs::path tube = dir / "tube";
  ASSERT_EQ(mkfifo(tube.c_str(), 0600), 0);
  const std::function<void()> cas[] = {
      [&] { ASSERT_EQ(mkfifo(qtb.c_str(), 0600), 0); },
      [&] { fs::create_symlink("/dev/zero", qtb); },
      [&] { fs::create_symlink(tube, qtb); },
      [&] { fs::create_directory(qtb); },
  };
  int n = 0;
  for (const auto& preparer : cas) {
    std::error_code ec;
    fs::remove_all(qtb, ec);
    preparer();
    const auto cr = sansBlocage([] { return MC_usInitLIB(nullptr, nullptr); });
    ASSERT_TRUE(cr.has_value()) << "case " << n << ": hung";
    EXPECT_EQ(*cr, MC_CR_FICHIER) << "case " << n;
    ++n;
  }
  std::error_code ec;
  fs::remove_all(qtb, ec);
}

TEST_F(DemarrageTest, ComponentVersionFiles) {
  ConfigurationKorva config(ini());
  EXPECT_EQ(MC_usEcrireVersionComposant(7, "05.03"), 0);
  EXPECT_EQ(read_text(travail / "7.adm"), "05.03");
  EXPECT_EQ(MC_usEcrireVersionComposant(7, "1"), 0);  // rewritten whole
  EXPECT_EQ(read_text(travail / "7.adm"), "1");
  EXPECT_EQ(MC_usEcrireVersionComposant(127, "x"), 0);
  EXPECT_EQ(MC_usEcrireVersionComposant(0, "x"), 0xF6F2);
  EXPECT_EQ(MC_usEcrireVersionComposant(128, "x"), 0xF6F2);
  EXPECT_EQ(std::distance(fs::directory_iterator(travail), fs::directory_iterator()), 2);  // no temporary left
  uint8_t* contenu = nullptr;
  uint32_t lg = 0;
  EXPECT_EQ(MC_usLireVersionComposant(8, &contenu, &lg), 0xF610);
  EXPECT_EQ(contenu, nullptr);
  // A version file holds a few characters: up to 4096 bytes are read, more,
  // or anything but a regular file, is refused without reading it whole or
  // waiting on it.
  struct Cas {
    const char* quoi;
    std::function<void(const fs::path&)> faire;
    uint16_t cr;
  };
  const Cas cas[] = {
      {"4096 bytes", [](const fs::path& p) { write_text(p, std::string(4096, '1')); }, 0},
      {"4097 bytes", [](const fs::path& p) { write_text(p, std::string(4097, '1')); }, 0xF610},
      {"sparse 512 MB",
       [](const fs::path& p) {
         write_text(p, "1");
         fs::resize_file(p, 512u << 20);
       },
       0xF610},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, 0xF610},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, 0xF610},
  };
  for (const Cas& c : cas) {
    const fs::path p = travail / "9.adm";
    std::error_code ec;
    fs::remove(p, ec);
    c.faire(p);
    contenu = nullptr;
    lg = 0;
    EXPECT_EQ(MC_usLireVersionComposant(9, &contenu, &lg), c.cr) << c.quoi;
    if (c.cr == 0) {
      EXPECT_EQ(lg, 4096u) << c.quoi;
    }
    MC_Liberer(contenu);
  }
  fs::remove(travail / "9.adm");
  char* rep = nullptr;
  ASSERT_EQ(MC_usDonnerRepertoireTravail(&rep), 0);
  EXPECT_EQ(std::string(rep), travail.string());
  MC_Liberer(rep);
}

}  // namespace

// Rewrites killed mid-way leave their temporaries; the next start-up removes
// those of the files the module rewrites ("korva.ini" and the ini files named
// without a directory, in the configuration directory; the version files of
// the working directory), and leaves those of rewrites still running.
TEST_F(DemarrageTest, StartUpRemovesTheTemporariesOfKilledRewrites) {
  dictionnaire(ecrireDictionnaire);
  ConfigurationKorva config(ini());
  const fs::path lecteurs = fs::path(KORVA_ETC_DIR) / "lecteurs-demarrage.ini";
  {
    korva::test::RewritesLeft laissees({ConfigurationKorva::chemin(), lecteurs, travail / "92.adm", travail / "7.adm"});
    ASSERT_TRUE(laissees.ready());
    ASSERT_EQ(MC_usInitLIB(nullptr, nullptr), 0);
    EXPECT_EQ(laissees.fault(), "");
    EXPECT_TRUE(laissees.finish());
  }
  std::error_code ec;
  fs::remove(lecteurs, ec);
}
