// Ini files: reader and writer case tables, refused injections, and the
// atomic rewrite.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "commod_testutil.h"

using namespace testutil;

// The writer's rename, made to fail on demand: a crash between writing the
// temporary file and putting it in place. (This file is compiled with
// default visibility, so that the library's calls reach this rename.)
namespace {
bool g_renameEchoue = false;
}
extern "C" int rename(const char* de, const char* vers) {
  if (g_renameEchoue) {
    errno = EIO;
    return -1;
  }
  using Fn = int (*)(const char*, const char*);
  static Fn reel = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
  return reel(de, vers);
}

namespace {

class IniTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string fichier = dir / "test.ini";

  void contenu(const std::string& s) { write_text(dir / "test.ini", s); }
  std::string contenu() const { return read_text(dir / "test.ini"); }
  std::optional<std::string> lireCle(const char* section, const char* cle, uint32_t taille = 256) {
    std::string buffer(taille, 'X');
    uint32_t lg = MC_ulLireChaineIni(section, cle, buffer.data(), taille, fichier.c_str());
    EXPECT_EQ(lg, std::strlen(buffer.c_str()));
    if (lg == 0) return std::nullopt;
    return std::string(buffer.c_str());
  }
};

TEST_F(IniTest, ReaderCases) {
  struct Cas {
    const char* fichier;
    const char* section;
    const char* cle;
    const char* valeur;  // null: absent or empty
  };
  const Cas cas[] = {
      {"[NKL]\nREPERTOIRETABLE=/tables\n", "nkl", "repertoiretable", "/tables"},
      {"[nkl]\nrepertoiretable=/tables\n", "NKL", "RepertoireTable", "/tables"},
      {"; commentaire\n# autre\n[ss]\n;ab=1\n#ab=2\nab=3\n", "ss", "ab", "3"},
      {"[ss]\nkey = v\n", "ss", "key", nullptr},            // blanks before '=' belong to the key
      {"[ss]\nkey = v\n", "ss", "key ", " v"},              // and the value keeps its leading blanks
      {"[ss]\na=1\n", "ss", "aa", nullptr},                 // one-character key
      {"[x]\nab=1\n", "x", "ab", nullptr},                  // one-character section
      {"[ss]\nab=1\n[ss]\nab=2\ncd=3\n", "ss", "ab", "1"},  // first one wins
      {"[ss]\nab=1\n[ss]\nab=2\ncd=3\n", "ss", "cd", "3"},
      {"[ss]\r\nab=v\r\n", "ss", "ab", "v"},          // CRLF
      {"[aa]\nab=1\n[bb]\nab=2\n", "bb", "ab", "2"},  // no blank line between sections
      {"[aa]\nab=1\n[bb]\nab=2\n", "aa", "ab", "1"},
      {"[aa]\nzz=1\n[bb]\nab=2\n", "aa", "ab", nullptr},  // only in another section
      {"[ss]\n   ab=1\n", "ss", "ab", "1"},               // leading blanks
      {"[ss]\n\xA0\xA0"
       "ab=1\n",
       "ss", "ab", "1"},                       // bytes from 0x80 count as blanks
      {"  [ss]\nab=1", "ss", "ab", "1"},       // no final LF
      {"[ss]\nab=\n", "ss", "ab", nullptr},    // empty value
      {"ab=1\n[ss]\n", "ss", "ab", nullptr},   // before any section
      {"[ss]\nab", "ss", "ab", nullptr},       // no '=' at end of file
      {"[ss]\nab=1\n[", "ss", "cd", nullptr},  // '[' without ']' at end of file
      {"[ss", "ss", "ab", nullptr},
      {"[ss]\nab=x=y\n", "ss", "ab", "x=y"},
      {"", "ss", "ab", nullptr},
  };
  for (const Cas& c : cas) {
    contenu(c.fichier);
    auto v = lireCle(c.section, c.cle);
    if (c.valeur) {
      EXPECT_EQ(v, std::string(c.valeur)) << c.fichier;
    } else {
      EXPECT_EQ(v, std::nullopt) << c.fichier;
    }
  }
}

TEST_F(IniTest, ReaderLimitsAndNumbers) {
  contenu("[ss]\nlong=abcdef\nn1=+12abc\nn2=  -7\nn3=abc\nn4=99999999999\nn5=-99999999999\n");
  EXPECT_EQ(lireCle("ss", "long", 4), "abc");  // cut to size - 1
  struct Cas {
    const char* cle;
    int32_t valeur;
  };
  for (const Cas& c :
       {Cas{"n1", 12}, Cas{"n2", -7}, Cas{"n3", 0}, Cas{"n4", INT32_MAX}, Cas{"n5", INT32_MIN}, Cas{"absente", -1}})
    EXPECT_EQ(MC_lLireLongIni("ss", c.cle, fichier.c_str()), c.valeur) << c.cle;
  EXPECT_EQ(MC_lLireLongIni("autre", "n1", fichier.c_str()), -1);
  char buffer[8] = "zzz";
  EXPECT_EQ(MC_ulLireChaineIni("ss", "long", buffer, 0, fichier.c_str()), 0u);
  EXPECT_EQ(MC_ulLireChaineIni(nullptr, "long", buffer, sizeof buffer, fichier.c_str()), 0u);
  EXPECT_EQ(MC_ulLireChaineIni("ss", "long", buffer, sizeof buffer, (dir / "absent.ini").c_str()), 0u);
  EXPECT_STREQ(buffer, "");
  std::string tropLong = dir.str() + "/" + std::string(300, 'x');
  EXPECT_EQ(MC_ulLireChaineIni("ss", "long", buffer, sizeof buffer, tropLong.c_str()), 0u);
}

// Only regular files are read: a FIFO or a link (to a file or to /dev/zero)
// reads as no file, at once. "korva.ini" is read only when no one but root
// or the running user could have written it.
TEST_F(IniTest, ReaderTakesRegularFilesOnlyAndKorvaIniWhenTrusted) {
  contenu("[ss]\ncle=valeur\n");
  const fs::path tube = dir / "tube.ini", lien = dir / "lien.ini", zero = dir / "zero.ini";
  ASSERT_EQ(mkfifo(tube.c_str(), 0600), 0);
  fs::create_symlink(dir / "test.ini", lien);
  fs::create_symlink("/dev/zero", zero);
  for (const fs::path& p : {tube, lien, zero}) {
    const auto lg = sansBlocage([&] {
      char buffer[16] = "x";
      return static_cast<uint16_t>(MC_ulLireChaineIni("ss", "cle", buffer, sizeof buffer, p.c_str()) +
                                   (MC_lLireLongIni("ss", "cle", p.c_str()) == -1 ? 0 : 100));
    });
    ASSERT_TRUE(lg.has_value()) << p << ": hung";
    EXPECT_EQ(*lg, 0) << p;
  }
  ConfigurationKorva config("[ss]\ncle=valeur\n");
  char buffer[16] = "";
  EXPECT_EQ(MC_ulLireChaineKorva("ss", "cle", buffer, sizeof buffer), 6u);
  fs::permissions(ConfigurationKorva::chemin(), fs::perms(0666));
  EXPECT_EQ(MC_ulLireChaineKorva("ss", "cle", buffer, sizeof buffer), 0u);
  EXPECT_EQ(MC_ulLireChaineIni("ss", "cle", buffer, sizeof buffer, "korva.ini"), 0u);
  EXPECT_EQ(MC_lLireLongKorva("ss", "cle"), -1);
}

TEST_F(IniTest, WriterCases) {
  struct Cas {
    const char* avant;  // null: no file
    const char* section;
    const char* cle;
    const char* apres;
    const char* relu = "v";  // what the reader then finds
  };
  const Cas cas[] = {
      {nullptr, "ss", "kk", "[ss]\nkk=v\n"},
      {"[aa]\nx=1\n", "bb", "kk", "[aa]\nx=1\n\n[bb]\nkk=v\n"},
      {"[ss]\nkk=1\nz=2\n", "ss", "kk", "[ss]\nkk=v\nz=2\n"},
      {"[ss]\nkk=1\n[tt]\nlast=9", "ss", "kk", "[ss]\nkk=v\n[tt]\nlast=9\n"},
      {"[ss]\nkey2=1\n", "ss", "key", "[ss]\nkey2=1\nkey=v\n"},
      // The writer matches the section line with case; the reader, without
      // case, stops at the first one.
      {"[NKL]\nkk=1\n", "nkl", "kk", "[NKL]\nkk=1\n\n[nkl]\nkk=v\n", "1"},
      {"[aa]\nx=1\n\n[bb]\ny=2\n", "aa", "kk", "[aa]\nx=1\nkk=v\n\n[bb]\ny=2\n"},
      {"[aa]\nx=1\n[bb]\ny=2\n", "aa", "kk", "[aa]\nx=1\nkk=v\n[bb]\ny=2\n"},  // no blank line before the next section
      {"[aa]\nx=1\n[bb]\nkk=2\n", "aa", "kk", "[aa]\nx=1\nkk=v\n[bb]\nkk=2\n"},  // the next section's key stays
      {"[nkl]\r\nkk=1\r\nz=2\r\n", "nkl", "kk", "[nkl]\r\nkk=v\r\nz=2\r\n"},     // CRLF file
      {"[nkl]\r\nz=2\r\n", "nkl", "kk", "[nkl]\r\nz=2\r\nkk=v\r\n"},
      {"[ss]\n", "ss", "kk", "[ss]\nkk=v\n"},
      {"\xE9t\xE9=1\n[ss]\nkk=1\n", "ss", "kk", "\xE9t\xE9=1\n[ss]\nkk=v\n"},
  };
  for (const Cas& c : cas) {
    std::error_code ec;
    fs::remove(dir / "test.ini", ec);
    if (c.avant) contenu(c.avant);
    EXPECT_EQ(MC_bEcrireChaineIni(c.section, c.cle, "v", fichier.c_str()), 1u) << (c.avant ? c.avant : "(none)");
    EXPECT_EQ(contenu(), c.apres) << (c.avant ? c.avant : "(none)");
    EXPECT_EQ(lireCle(c.section, c.cle), c.relu) << (c.avant ? c.avant : "(none)");
  }
  // Nothing is left behind in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(IniTest, WriterRefusesLineInjectionsAndLeavesTheFileUnchanged) {
  const std::string avant = "[ss]\nkk=1\n";
  struct Cas {
    const char* section;
    const char* cle;
    const char* valeur;
  };
  const Cas cas[] = {
      {"ss", "kk", "v\n[admin]\nmotdepasse=x"},
      {"ss", "kk", "v\r"},
      {"ss", "kk\nk2", "v"},
      {"ss", "kk=x", "v"},
      {"ss", "kk]", "v"},
      {"ss]\n[tt", "kk", "v"},
      {"ss\r", "kk", "v"},
      {"ss=x", "kk", "v"},
      {"ss", "", "v"},
      {"", "kk", "v"},
      {nullptr, "kk", "v"},
      {"ss", nullptr, "v"},
      {"ss", "kk", nullptr},
  };
  for (const Cas& c : cas) {
    contenu(avant);
    EXPECT_EQ(MC_bEcrireChaineIni(c.section, c.cle, c.valeur, fichier.c_str()), 0u)
        << (c.section ? c.section : "") << "|" << (c.cle ? c.cle : "") << "|" << (c.valeur ? c.valeur : "");
    EXPECT_EQ(contenu(), avant);
  }
  // '[' and '=' are ordinary bytes in a value.
  EXPECT_EQ(MC_bEcrireChaineIni("ss", "kk", "a=b[c]", fichier.c_str()), 1u);
  EXPECT_EQ(lireCle("ss", "kk"), "a=b[c]");
}

TEST_F(IniTest, FailedRenameLeavesTheOldFileIntact) {
  const std::string avant = "[ss]\nkk=1\n";
  contenu(avant);
  ::chmod(fichier.c_str(), 0640);
  g_renameEchoue = true;
  uint32_t r = MC_bEcrireChaineIni("ss", "kk", "2", fichier.c_str());
  g_renameEchoue = false;
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(contenu(), avant);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left
  // Once the rename works the file is replaced, keeping its permissions.
  EXPECT_EQ(MC_bEcrireChaineIni("ss", "kk", "2", fichier.c_str()), 1u);
  EXPECT_EQ(contenu(), "[ss]\nkk=2\n");
  struct stat st;
  ASSERT_EQ(::stat(fichier.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A directory that cannot take the temporary file: nothing written.
  EXPECT_EQ(MC_bEcrireChaineIni("ss", "kk", "3", (dir.path() / "absent" / "x.ini").c_str()), 0u);
}

// Two processes writing 200 keys each into one file: every write answers 1
// and the 400 keys are there.
TEST_F(IniTest, TwoProcessesWritingOneFileLoseNoKey) {
  contenu("[ss]\naa=0\n");
  constexpr int kCles = 200;
  pid_t enfants[2] = {};
  for (int n = 0; n < 2; ++n) {
    enfants[n] = ::fork();
    ASSERT_GE(enfants[n], 0);
    if (enfants[n] == 0) {
      for (int i = 0; i < kCles; ++i) {
        const std::string cle = "p" + std::to_string(n) + "k" + std::to_string(i);
        if (MC_bEcrireChaineIni("ss", cle.c_str(), "v", fichier.c_str()) != 1) ::_exit(1);
      }
      ::_exit(0);
    }
  }
  for (pid_t e : enfants) {
    int etat = 0;
    ASSERT_EQ(::waitpid(e, &etat, 0), e);
    EXPECT_TRUE(WIFEXITED(etat) && WEXITSTATUS(etat) == 0);
  }
  int presentes = 0;
  for (int n = 0; n < 2; ++n)
    for (int i = 0; i < kCles; ++i)
      presentes += lireCle("ss", ("p" + std::to_string(n) + "k" + std::to_string(i)).c_str()).has_value();
  EXPECT_EQ(presentes, 2 * kCles);
  // The lock file went with its last writer.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A lock file no other user may open is the only one used: a link, or a
// file open to others, in its place makes the write answer 0 and leaves the
// file unchanged (never 1 with the key lost).
TEST_F(IniTest, WriteRefusedWhenItsLockFileIsNotOursAlone) {
  const std::string avant = "[ss]\nkk=1\n";
  const std::string verrou = fichier + ".korva-lock";
  const std::string cible = dir / "cible";
  write_text(cible, "");
  for (const bool lien : {true, false}) {
    contenu(avant);
    if (lien) {
      ASSERT_EQ(::symlink(cible.c_str(), verrou.c_str()), 0);
    } else {
      write_text(verrou, "");
      ASSERT_EQ(::chmod(verrou.c_str(), 0666), 0);
    }
    EXPECT_EQ(MC_bEcrireChaineIni("ss", "kk", "2", fichier.c_str()), 0u) << lien;
    EXPECT_EQ(contenu(), avant);
    ASSERT_EQ(::unlink(verrou.c_str()), 0);
  }
  EXPECT_EQ(MC_bEcrireChaineIni("ss", "kk", "2", fichier.c_str()), 1u);
  EXPECT_EQ(contenu(), "[ss]\nkk=2\n");
}

}  // namespace
