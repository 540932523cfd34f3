// Saving: the modifications file and its rotation (with a failure injected
// at each step, and the directory as a crash would leave it between steps),
// and the writer of a whole referential checked byte for byte against the
// independent generator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <korva/crc16.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Outils.h"
#include "referent/LectureDonnees.h"
#include "tables/Lignes.h"

namespace tarifref {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> contenu(const std::string& repertoire) {
  std::map<std::string, std::string> fichiers;
  for (const auto& e : fs::directory_iterator(repertoire))
    fichiers[e.path().filename().string()] = test::read_text(e.path());
  return fichiers;
}

// The unit price of the modifications a fresh referential loads from the
// directory (0 when it loads none); the load must succeed.
double prixCharge(const test::ReferentielTest& f, const std::string& repertoireModification) {
  Referentiel r;
  EXPECT_EQ(r.chargerReferentiel(f.ref.c_str(), repertoireModification.c_str(), "0113", "0121"), CR_OK);
  const Table* table = r.lireTable(35);
  if (table == nullptr || table->lireNombreLignes() == 0) return 0;
  return table->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire;
}

// The referential with two generations of modifications: the previous one,
// "modif~.vkd", at the unit price 120, the current one at 140.
void ecrireDeuxGenerations(test::ReferentielTest& f) {
  f.ecrireReferentiel();
  const auto ancien = refgen::generer(test::sourceModifications(), {"ligne=035:0:4=120.00"});
  korva::test::write_file(f.modif + "/modif~.vkd", ancien.octets);
  f.ecrireModifications();
}

// The unit price "modif~.vkd" gives, loaded as the current modifications of
// a directory of its own.
double prixPrecedent(const test::ReferentielTest& f) {
  const std::string precedent = f.repertoire() / "precedent";
  fs::create_directories(precedent);
  fs::copy_file(f.modif + "/modif~.vkd", precedent + "/modifref.vkd");
  return prixCharge(f, precedent);
}

TEST(Sauvegarde, ModificationsFileAsTheGeneratorWritesIt) {
  test::ReferentielTest f;
  f.ecrireReferentiel();
  f.ecrireModifications();
  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  r.definirHorloge([] { return Date(2007, 1, 2); });
  ASSERT_EQ(r.sauvegarderModifications(), CR_OK);
  EXPECT_EQ(r.dateModification, Date(2007, 1, 2));
  const refgen::Fichier attendu = refgen::generer(test::sourceModifications(), {"entete=date:20070102"});
  EXPECT_EQ(test::read_text(f.modif + "/modifref.vkd"), std::string(attendu.octets.begin(), attendu.octets.end()));
  // The previous generation is kept; nothing of the save is left behind.
  auto fichiers = contenu(f.modif);
  EXPECT_EQ(fichiers.size(), 2u);
  EXPECT_EQ(fichiers.count("modif~.vkd"), 1u);
  ASSERT_EQ(r.sauvegarderModifications(), CR_OK);
  fichiers = contenu(f.modif);
  EXPECT_EQ(fichiers.size(), 2u);
  EXPECT_EQ(fichiers["modif~.vkd"], fichiers["modifref.vkd"]);
}

TEST(Sauvegarde, FirstSaveWritesNineEmptyFrames) {
  test::ReferentielTest f;
  f.ecrireReferentiel();
  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  r.definirHorloge([] { return Date(2007, 1, 2); });
  ASSERT_EQ(r.sauvegarderModifications(), CR_OK);
  std::string source = "entete modifref.vkd 0121 04000 20070102 0000 00001 STANDARD\ncommentaire Referentiel de test\n";
  for (int id = 35; id <= 43; ++id) source += "table 0" + std::to_string(id) + "\n";
  const refgen::Fichier attendu = refgen::generer(source);
  const auto fichiers = contenu(f.modif);
  ASSERT_EQ(fichiers.size(), 1u);
  EXPECT_EQ(fichiers.at("modifref.vkd"), std::string(attendu.octets.begin(), attendu.octets.end()));
  Referentiel relu;
  EXPECT_EQ(f.charger(relu), CR_OK);
}

TEST(Sauvegarde, DirectoryThatCannotTakeTheFileChangesNothing) {
  test::ReferentielTest f;
  f.ecrireReferentiel();
  Referentiel r;
  ASSERT_EQ(r.chargerReferentiel(f.ref.c_str(), (f.modif + "/absent").c_str(), "0113", "0121"), CR_OK);
  EXPECT_EQ(r.sauvegarderModifications(), CR_ECRITURE);
  EXPECT_TRUE(contenu(f.modif).empty());
}

// The current file cannot be read (a user without the right to it; as root
// the save runs in a child process that drops to an unprivileged user): no
// copy, so no save that would leave an empty previous generation.
TEST(Sauvegarde, CurrentFileThatCannotBeCopiedFailsTheSave) {
  test::ReferentielTest f;
  ecrireDeuxGenerations(f);
  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  const auto avant = contenu(f.modif);
  ::chmod(f.repertoire().str().c_str(), 0777);
  ::chmod(f.modif.c_str(), 0777);
  ::chmod((f.modif + "/modifref.vkd").c_str(), 0);
  ::chmod((f.modif + "/modif~.vkd").c_str(), 0666);
  const pid_t fils = ::fork();
  ASSERT_GE(fils, 0);
  if (fils == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::_exit(r.sauvegarderModifications() == CR_ECRITURE ? 0 : 1);
  }
  int etat = 0;
  ASSERT_EQ(::waitpid(fils, &etat, 0), fils);
  ::chmod((f.modif + "/modifref.vkd").c_str(), 0644);
  ASSERT_TRUE(WIFEXITED(etat));
  EXPECT_EQ(WEXITSTATUS(etat), 0);
  EXPECT_EQ(contenu(f.modif), avant);
}

// A link planted where a fixed temporary name used to be is never followed:
// its target keeps its bytes and "modifref.vkd" is a plain file.
TEST(Sauvegarde, PlantedLinkIsNotFollowed) {
  test::ReferentielTest f;
  f.ecrireReferentiel();
  f.ecrireModifications();
  const std::string cible = f.repertoire() / "cible.txt";
  test::write_text(cible, "a garder");
  for (const char* nom : {"modiftmp.vkd", "modifref.vkd.tmp"})
    ASSERT_EQ(::symlink(cible.c_str(), (f.modif + "/" + nom).c_str()), 0);
  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  ASSERT_EQ(r.sauvegarderModifications(), CR_OK);
  EXPECT_EQ(test::read_text(cible), "a garder");
  EXPECT_FALSE(fs::is_symlink(f.modif + "/modifref.vkd"));
  EXPECT_EQ(prixCharge(f, f.modif), 140.0);
}

// The copy of the current file into the previous generation follows no
// link planted under its name after start-up (the save fails and copies
// nothing), and keeps the permissions of the file it copies.
TEST(Sauvegarde, CopyFollowsNoLinkAndKeepsTheMode) {
  test::ReferentielTest f;
  f.ecrireReferentiel();
  f.ecrireModifications();
  const std::string courant = f.modif + "/modifref.vkd";
  {
    Referentiel r;
    ASSERT_EQ(f.charger(r), CR_OK);
    const std::string secret = f.repertoire() / "secret.txt";
    test::write_text(secret, "a ne pas copier");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string garde = f.repertoire() / "garde.vkd";
    fs::rename(courant, garde);
    ASSERT_EQ(::symlink(secret.c_str(), courant.c_str()), 0);
    EXPECT_EQ(r.sauvegarderModifications(), CR_ECRITURE);
    EXPECT_FALSE(fs::exists(f.modif + "/modif~.vkd"));
    EXPECT_TRUE(fs::is_symlink(courant));
    fs::remove(courant);
    fs::rename(garde, courant);
  }
  for (const mode_t mode : {0640, 0600}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(courant.c_str(), mode), 0);
    const mode_t masque = ::umask(0);
    Referentiel r;
    ASSERT_EQ(f.charger(r), CR_OK);
    const Statut cr = r.sauvegarderModifications();
    ::umask(masque);
    ASSERT_EQ(cr, CR_OK);
    struct stat etat {};
    ASSERT_EQ(::lstat((f.modif + "/modif~.vkd").c_str(), &etat), 0);
    EXPECT_TRUE(S_ISREG(etat.st_mode));
    EXPECT_EQ(etat.st_mode & 07777, mode);
    ASSERT_EQ(::chmod(courant.c_str(), mode), 0);  // the new file, for the next round
  }
}

// A child process running f, which gives its exit status.
template <class F>
pid_t enfant(F f) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(f());
  return pid;
}

// The exit status of a child (-1 when killed or lost).
int attendre(pid_t pid) {
  int etat = 0;
  if (pid <= 0 || ::waitpid(pid, &etat, 0) != pid) return -1;
  return WIFEXITED(etat) ? WEXITSTATUS(etat) : -1;
}

// A save run in a child process that is killed by SIGKILL just before the
// step given (nothing of it cleans up).
void sauvegardeTuee(const test::ReferentielTest& f, EtapeSauvegarde etape) {
  const pid_t pid = enfant([&] {
    Referentiel r;
    if (f.charger(r) != CR_OK) return 1;
    r.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire = 150.0;
    r.definirControleSauvegarde([&](EtapeSauvegarde e) {
      if (e == etape) ::raise(SIGKILL);
      return true;
    });
    static_cast<void>(r.sauvegarderModifications());
    return 2;
  });
  int etat = 0;
  ASSERT_EQ(::waitpid(pid, &etat, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(etat));
}

std::vector<std::string> noms(const std::string& repertoire) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(repertoire)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

// Copies the practitioner named by hand, whatever their letters, survive a
// start-up and a save; the temporaries of saves killed midway go at the next
// start-up and at the next save (never through a link, never another user's
// file).
TEST(Sauvegarde, CopiesByHandStayTemporariesOfKilledSavesGo) {
  test::ReferentielTest f;
  ecrireDeuxGenerations(f);
  const std::string cible = f.repertoire() / "cible.txt";
  test::write_text(cible, "a garder");
  std::vector<std::string> attendus = {"modif~.vkd", "modifref.vkd"};
  for (const char* nom : {"modifref.vkd.202401021530", "modifref.vkd.sauvegarde01", "modif~.vkd.avantMAJ2024",
                          "modifref.vkd.Ab3dE9xQ2mPz", "modif~.vkd.Zk81Qw0aB7cD", "modifref.vkd.tmp",
                          "modifref.vkd.backup", "modif~.sav.copie", "autre.vkd.Ab3dE9xQ2mPz"}) {
    test::write_text(f.modif + "/" + nom, "garde");
    attendus.push_back(nom);
  }
  ASSERT_EQ(::symlink(cible.c_str(), (f.modif + "/modif~.vkd.LienLienLien").c_str()), 0);
  attendus.push_back("modif~.vkd.LienLienLien");
  if (::geteuid() == 0) {
    test::write_text(f.modif + "/modifref.vkd.AutreAutreAu", "a l'autre");
    ASSERT_EQ(::chown((f.modif + "/modifref.vkd.AutreAutreAu").c_str(), 65534, 65534), 0);
    attendus.push_back("modifref.vkd.AutreAutreAu");
  }
  std::sort(attendus.begin(), attendus.end());

  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  EXPECT_EQ(noms(f.modif), attendus);
  sauvegardeTuee(f, EtapeSauvegarde::Remplacement);
  EXPECT_GT(noms(f.modif).size(), attendus.size());  // its temporary is left
  {
    Referentiel demarre;
    ASSERT_EQ(f.charger(demarre), CR_OK);
  }
  EXPECT_EQ(noms(f.modif), attendus);
  sauvegardeTuee(f, EtapeSauvegarde::Remplacement);
  EXPECT_GT(noms(f.modif).size(), attendus.size());
  ASSERT_EQ(r.sauvegarderModifications(), CR_OK);
  EXPECT_EQ(noms(f.modif), attendus);
  EXPECT_EQ(test::read_text(cible), "a garder");
  EXPECT_EQ(test::read_text(f.modif + "/modifref.vkd.202401021530"), "garde");
}

// A save paused midway (its temporary written, "modif~.vkd" set aside) while
// another process starts, or saves: the paused save answers 0 and the other
// neither breaks it nor loses anything. The other process's save, made from
// what it loaded before, is refused (0xD700) with its modification still
// pending, and "modif~.vkd" holds a loadable earlier generation.
TEST(Sauvegarde, SaveAnswersZeroWhileAnotherProcessStartsOrSaves) {
  for (const bool autreSauvegarde : {false, true}) {
    SCOPED_TRACE(autreSauvegarde);
    test::ReferentielTest f;
    ecrireDeuxGenerations(f);
    Referentiel autre;
    ASSERT_EQ(f.charger(autre), CR_OK);
    int enPause[2], reprise[2];
    ASSERT_EQ(::pipe(enPause), 0);
    ASSERT_EQ(::pipe(reprise), 0);
    const pid_t premier = enfant([&] {
      Referentiel r;
      if (f.charger(r) != CR_OK) return 1;
      r.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire = 150.0;
      r.definirControleSauvegarde([&](EtapeSauvegarde e) {
        char c = 'p';
        if (e == EtapeSauvegarde::Copie) {
          if (::write(enPause[1], &c, 1) != 1 || ::read(reprise[0], &c, 1) != 1) return false;
        }
        return true;
      });
      return r.sauvegarderModifications() == CR_OK ? 0 : 2;
    });
    char c = 0;
    ASSERT_EQ(::read(enPause[0], &c, 1), 1);
    pid_t second = -1;
    if (autreSauvegarde) {
      second = enfant([&] {
        autre.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire = 160.0;
        test::TraceCapturee trace({TR_SAUVEGARDE}, 3);
        const Statut cr = autre.sauvegarderModifications();
        trace.arreter();
        const bool signale = trace.texte().find("un autre processus a sauvegarde") != std::string::npos;
        const bool garde = autre.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire == 160.0;
        return cr == CR_ECRITURE && signale && garde ? 0 : 3;
      });
      ::usleep(300 * 1000);  // the second save waits for the first
    } else {
      Referentiel demarre;
      EXPECT_EQ(f.charger(demarre), CR_OK);
    }
    ASSERT_EQ(::write(reprise[1], &c, 1), 1);
    EXPECT_EQ(attendre(premier), 0);
    if (autreSauvegarde) {
      EXPECT_EQ(attendre(second), 0);
    }
    for (int d : {enPause[0], enPause[1], reprise[0], reprise[1]}) ::close(d);
    EXPECT_EQ(prixCharge(f, f.modif), 150.0);
    EXPECT_EQ(noms(f.modif), (std::vector<std::string>{"modifref.vkd", "modif~.vkd"}));
    EXPECT_EQ(prixPrecedent(f), 140.0);
  }
}

// Process 1 saves a price; process 2, loaded before that save, saves its
// own: refused with a trace line, its modification pending, process 1's
// price kept (after a restart) and the previous generation loadable. A
// process started after process 1's save saves at once.
TEST(Sauvegarde, SecondProcessSaveNeverDiscardsTheFirst) {
  test::ReferentielTest f;
  f.ecrireReferentiel();
  f.ecrireModifications();
  Referentiel second;
  ASSERT_EQ(f.charger(second), CR_OK);
  const pid_t premier = enfant([&] {
    Referentiel r;
    if (f.charger(r) != CR_OK) return 1;
    r.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire = 150.0;
    return r.sauvegarderModifications() == CR_OK ? 0 : 2;
  });
  ASSERT_EQ(attendre(premier), 0);
  const std::string apresPremier = test::read_text(f.modif + "/modifref.vkd");
  second.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire = 160.0;
  for (int essai = 0; essai < 2; ++essai) {
    test::TraceCapturee trace({TR_SAUVEGARDE}, 3);
    EXPECT_EQ(second.sauvegarderModifications(), CR_ECRITURE);
    trace.arreter();
    EXPECT_NE(trace.texte().find("un autre processus a sauvegarde"), std::string::npos) << trace.texte();
    EXPECT_EQ(second.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire, 160.0);
    EXPECT_EQ(test::read_text(f.modif + "/modifref.vkd"), apresPremier);
  }
  EXPECT_EQ(prixCharge(f, f.modif), 150.0);
  EXPECT_EQ(prixPrecedent(f), 140.0);

  Referentiel troisieme;
  ASSERT_EQ(f.charger(troisieme), CR_OK);
  troisieme.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire = 170.0;
  ASSERT_EQ(troisieme.sauvegarderModifications(), CR_OK);
  ASSERT_EQ(troisieme.sauvegarderModifications(), CR_OK);  // its own save is no other's
  EXPECT_EQ(prixCharge(f, f.modif), 170.0);
}

// A save failing after it copied "modifref.vkd" to "modif~.vkd", when that
// file has meanwhile been replaced by another writer, leaves the other's file
// (only what this save wrote is removed) and drops its set-aside copy.
TEST(Sauvegarde, RollBackRemovesOnlyWhatTheSaveWrote) {
  test::ReferentielTest f;
  ecrireDeuxGenerations(f);
  const std::string courant = test::read_text(f.modif + "/modifref.vkd");
  const auto autre = refgen::generer(test::sourceModifications(), {"ligne=035:0:4=130.00"});
  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  r.definirControleSauvegarde([&](EtapeSauvegarde e) {
    if (e != EtapeSauvegarde::Remplacement) return true;
    fs::remove(f.modif + "/modif~.vkd");
    korva::test::write_file(f.modif + "/modif~.vkd", autre.octets);
    return false;
  });
  EXPECT_EQ(r.sauvegarderModifications(), CR_ECRITURE);
  EXPECT_EQ(test::read_text(f.modif + "/modif~.vkd"), std::string(autre.octets.begin(), autre.octets.end()));
  EXPECT_EQ(test::read_text(f.modif + "/modifref.vkd"), courant);
  EXPECT_EQ(noms(f.modif), (std::vector<std::string>{"modifref.vkd", "modif~.vkd"}));
}

// A save killed once "modif~.vkd" is set aside leaves "modif~.sav" and no
// "modif~.vkd": the next start-up, or the next save before anything else,
// puts it back. A "modif~.sav" left beside a "modif~.vkd" is removed.
TEST(Sauvegarde, SetAsideCopyOfAKilledSaveIsMended) {
  for (const bool parSauvegarde : {false, true}) {
    for (const bool vkdPresent : {false, true}) {
      SCOPED_TRACE(testing::Message() << "sauvegarde " << parSauvegarde << " modif~.vkd " << vkdPresent);
      test::ReferentielTest f;
      f.ecrireReferentiel();
      const auto ancien = refgen::generer(test::sourceModifications(), {"ligne=035:0:4=120.00"});
      const std::string ancienTexte(ancien.octets.begin(), ancien.octets.end());
      korva::test::write_file(f.modif + "/modif~.vkd", ancien.octets);
      f.ecrireModifications();
      const std::string courant = test::read_text(f.modif + "/modifref.vkd");
      Referentiel r;
      ASSERT_EQ(f.charger(r), CR_OK);
      if (vkdPresent) {
        test::write_text(f.modif + "/modif~.sav", "reste d'une sauvegarde");
      } else {
        sauvegardeTuee(f, EtapeSauvegarde::Copie);
        ASSERT_TRUE(fs::exists(f.modif + "/modif~.sav"));
        ASSERT_FALSE(fs::exists(f.modif + "/modif~.vkd"));
      }
      if (parSauvegarde) {
        bool repare = false;
        r.definirControleSauvegarde([&](EtapeSauvegarde e) {
          if (e == EtapeSauvegarde::EcritureTemporaire)
            repare = !fs::exists(f.modif + "/modif~.sav") && test::read_text(f.modif + "/modif~.vkd") == ancienTexte;
          return true;
        });
        ASSERT_EQ(r.sauvegarderModifications(), CR_OK);
        EXPECT_TRUE(repare);
        EXPECT_EQ(test::read_text(f.modif + "/modif~.vkd"), courant);
      } else {
        Referentiel demarre;
        ASSERT_EQ(f.charger(demarre), CR_OK);
        EXPECT_EQ(test::read_text(f.modif + "/modif~.vkd"), ancienTexte);
      }
      EXPECT_EQ(noms(f.modif), (std::vector<std::string>{"modifref.vkd", "modif~.vkd"}));
    }
  }
}

// A save killed before each of its steps: after the next start-up
// "modif~.vkd" holds the generation before the one "modifref.vkd" holds, the
// last one saved until the killed save's file is in place, which is then the
// current one.
TEST(Sauvegarde, KilledSaveKeepsThePreviousGeneration) {
  struct Cas {
    EtapeSauvegarde etape;
    double courant;    // "modifref.vkd" after the start-up
    double precedent;  // "modif~.vkd"
  } cas[] = {
      {EtapeSauvegarde::EcritureTemporaire, 140.0, 120.0},
      {EtapeSauvegarde::MiseDeCote, 140.0, 120.0},
      {EtapeSauvegarde::Copie, 140.0, 120.0},
      {EtapeSauvegarde::Remplacement, 140.0, 120.0},
      {EtapeSauvegarde::Synchronisation, 150.0, 140.0},
      {EtapeSauvegarde::Nettoyage, 150.0, 140.0},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(static_cast<int>(c.etape));
    test::ReferentielTest f;
    ecrireDeuxGenerations(f);
    sauvegardeTuee(f, c.etape);
    {
      Referentiel demarre;
      ASSERT_EQ(f.charger(demarre), CR_OK);
    }
    EXPECT_EQ(noms(f.modif), (std::vector<std::string>{"modifref.vkd", "modif~.vkd"}));
    EXPECT_EQ(prixCharge(f, f.modif), c.courant);
    EXPECT_EQ(prixPrecedent(f), c.precedent);
  }
}

// "modifref.vkd" written over in place with other bytes of the same size and
// its time stamps put back (as another process's save looks on a file system
// of 1-second stamps that gave the freed inode number again): the save is
// refused and writes nothing. A process that saves twice with nothing in
// between answers 0 both times.
TEST(Sauvegarde, SameSizeSameStampsOtherBytesIsAnotherSave) {
  test::ReferentielTest f;
  f.ecrireReferentiel();
  f.ecrireModifications();
  const std::string courant = f.modif + "/modifref.vkd";
  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  const auto autre = refgen::generer(test::sourceModifications(), {"ligne=035:0:4=150.00"});
  ASSERT_EQ(fs::file_size(courant), autre.octets.size());
  ASSERT_NE(test::read_text(courant), std::string(autre.octets.begin(), autre.octets.end()));
  struct stat avant {};
  ASSERT_EQ(::lstat(courant.c_str(), &avant), 0);
  const int fd = ::open(courant.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, autre.octets.data(), autre.octets.size(), 0), static_cast<ssize_t>(autre.octets.size()));
  const struct timespec temps[2] = {avant.st_atim, avant.st_mtim};
  ASSERT_EQ(::futimens(fd, temps), 0);
  ::close(fd);
  struct stat apres {};
  ASSERT_EQ(::lstat(courant.c_str(), &apres), 0);
  ASSERT_EQ(apres.st_ino, avant.st_ino);
  ASSERT_EQ(apres.st_mtim.tv_nsec, avant.st_mtim.tv_nsec);
  const auto ecrit = contenu(f.modif);

  r.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire = 160.0;
  test::TraceCapturee trace({TR_SAUVEGARDE}, 3);
  EXPECT_EQ(r.sauvegarderModifications(), CR_ECRITURE);
  trace.arreter();
  EXPECT_NE(trace.texte().find("un autre processus a sauvegarde"), std::string::npos) << trace.texte();
  EXPECT_EQ(contenu(f.modif), ecrit);
  EXPECT_EQ(prixCharge(f, f.modif), 150.0);

  Referentiel suivant;
  ASSERT_EQ(f.charger(suivant), CR_OK);
  suivant.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire = 170.0;
  EXPECT_EQ(suivant.sauvegarderModifications(), CR_OK);
  EXPECT_EQ(suivant.sauvegarderModifications(), CR_OK);
  EXPECT_EQ(prixCharge(f, f.modif), 170.0);
}

// Another user, who can read the directory and every file in it, holds a
// lock on the directory and on each file they can open: a save neither
// waits for them nor fails.
TEST(Sauvegarde, AnotherUsersLocksDelayNoSave) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is needed: run as root";
  test::ReferentielTest f;
  ecrireDeuxGenerations(f);
  ASSERT_EQ(::chmod(f.repertoire().str().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(f.modif.c_str(), 0755), 0);
  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  r.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire = 150.0;
  int tenus[2], fin[2];
  ASSERT_EQ(::pipe(tenus), 0);
  ASSERT_EQ(::pipe(fin), 0);
  const pid_t autre = enfant([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 1;
    std::vector<int> verrous;
    auto verrouiller = [&](const std::string& chemin, int options) {
      const int fd = ::open(chemin.c_str(), options | O_CLOEXEC);
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) verrous.push_back(fd);
    };
    verrouiller(f.modif, O_RDONLY | O_DIRECTORY);
    for (const auto& e : fs::directory_iterator(f.modif)) verrouiller(e.path().string(), O_RDONLY);
    const char n = static_cast<char>(verrous.size());
    char c = 0;
    if (::write(tenus[1], &n, 1) != 1 || ::read(fin[0], &c, 1) != 1) return 2;
    return 0;
  });
  char n = 0;
  ASSERT_EQ(::read(tenus[0], &n, 1), 1);
  EXPECT_GE(n, 1);  // the directory at least
  const auto debut = std::chrono::steady_clock::now();
  EXPECT_EQ(r.sauvegarderModifications(), CR_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(2));
  ASSERT_EQ(::write(fin[1], &n, 1), 1);
  EXPECT_EQ(attendre(autre), 0);
  for (int d : {tenus[0], tenus[1], fin[0], fin[1]}) ::close(d);
  EXPECT_EQ(prixCharge(f, f.modif), 150.0);
}

// A lock file that is a link, open to other users or another user's is
// refused: the save answers 0xD700, writes nothing, the trace names the lock
// file, and a link's target keeps its bytes. The start-up still loads.
TEST(Sauvegarde, LockFileNotOursAloneIsRefusedAndNamed) {
  struct Cas {
    const char* nom;
    bool lien;
    mode_t mode;
    uid_t proprietaire;  // 0: the running user
  } cas[] = {
      {"lien", true, 0600, 0},
      {"modifiable par d'autres", false, 0666, 0},
      {"lisible par d'autres", false, 0644, 0},
      {"d'un autre utilisateur", false, 0600, 65534},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    if (c.proprietaire != 0 && ::geteuid() != 0) continue;
    test::ReferentielTest f;
    f.ecrireReferentiel();
    f.ecrireModifications();
    const std::string verrou = f.modif + "/modifref.vkd.korva-lock";
    const std::string cible = f.repertoire() / "cible.txt";
    test::write_text(cible, "a garder");
    if (c.lien) {
      ASSERT_EQ(::symlink(cible.c_str(), verrou.c_str()), 0);
    } else {
      test::write_text(verrou, "");
      ASSERT_EQ(::chmod(verrou.c_str(), c.mode), 0);
      if (c.proprietaire != 0) {
        ASSERT_EQ(::chown(verrou.c_str(), c.proprietaire, c.proprietaire), 0);
      }
    }
    Referentiel r;
    ASSERT_EQ(f.charger(r), CR_OK);
    r.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire = 150.0;
    const auto avant = noms(f.modif);
    const std::string courant = test::read_text(f.modif + "/modifref.vkd");
    test::TraceCapturee trace({TR_SAUVEGARDE}, 3);
    EXPECT_EQ(r.sauvegarderModifications(), CR_ECRITURE);
    trace.arreter();
    EXPECT_NE(trace.texte().find(verrou), std::string::npos) << trace.texte();
    EXPECT_EQ(noms(f.modif), avant);
    EXPECT_EQ(test::read_text(f.modif + "/modifref.vkd"), courant);
    EXPECT_EQ(test::read_text(cible), "a garder");
  }
}

// A failure at each step: the save reports it (0xD700 up to the final
// rename, 0 once the new file is in place) and the directory loads the old
// or the new modifications, never none, with the previous generation kept.
// Between steps, the directory as a crash would leave it loads too.
TEST(Sauvegarde, RotationWithAFailureAtEachStep) {
  struct Cas {
    EtapeSauvegarde etape;
    Statut cr;
    double prix;  // modifications loaded afterwards
  } cas[] = {
      {EtapeSauvegarde::EcritureTemporaire, CR_ECRITURE, 140.0},
      {EtapeSauvegarde::MiseDeCote, CR_ECRITURE, 140.0},
      {EtapeSauvegarde::Copie, CR_ECRITURE, 140.0},
      {EtapeSauvegarde::Remplacement, CR_ECRITURE, 140.0},
      {EtapeSauvegarde::Synchronisation, CR_OK, 150.0},
      {EtapeSauvegarde::Nettoyage, CR_OK, 150.0},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(static_cast<int>(c.etape));
    test::ReferentielTest f;
    ecrireDeuxGenerations(f);
    const auto avant = contenu(f.modif);
    Referentiel r;
    ASSERT_EQ(f.charger(r), CR_OK);
    r.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire = 150.0;

    int instantane = 0;
    r.definirControleSauvegarde([&](EtapeSauvegarde e) {
      // What a crash before this step leaves on disk must load.
      const std::string copie = f.repertoire() / ("crash" + std::to_string(instantane++));
      fs::copy(f.modif, copie);
      const double prix = prixCharge(f, copie);
      EXPECT_TRUE(prix == 140.0 || prix == 150.0) << prix;
      return e != c.etape;
    });
    EXPECT_EQ(r.sauvegarderModifications(), c.cr);
    EXPECT_EQ(contenu(f.modif).count("modif~.sav"), c.etape == EtapeSauvegarde::Nettoyage ? 1u : 0u);
    // The next start-up removes a set-aside copy whose removal failed.
    EXPECT_EQ(prixCharge(f, f.modif), c.prix);
    const auto apres = contenu(f.modif);
    EXPECT_EQ(apres.count("modiftmp.vkd"), 0u);
    EXPECT_EQ(apres.count("modif~.sav"), 0u);
    if (c.cr != CR_OK) {
      EXPECT_EQ(apres, avant);  // exactly as before the save
    } else {
      EXPECT_EQ(apres.at("modif~.vkd"), avant.at("modifref.vkd"));
    }
  }
}

// Whatever the loader accepts, the writer writes: a modifications file with
// a few bytes changed (its CRC put right) either fails to load or saves
// again and loads back. A file that loads but cannot be saved would refuse
// every later save, new modifications included.
TEST(Sauvegarde, EveryModificationsFileThatLoadsSavesAgain) {
  test::ReferentielTest f;
  f.ecrireReferentiel();
  const refgen::Fichier base = refgen::generer(test::sourceModifications());
  const std::size_t debutTables = std::string(base.octets.begin(), base.octets.end()).find("\r\n\x1A") + 3;
  ASSERT_LT(debutTables, base.octets.size());
  std::mt19937 alea(20070102);
  int charges = 0;
  for (int essai = 0; essai < 800; ++essai) {
    std::vector<std::uint8_t> octets(base.octets.begin(), base.octets.end());
    const int changes = 1 + essai % 3;
    for (int i = 0; i < changes; ++i) {
      const std::size_t p = debutTables + alea() % (octets.size() - debutTables);
      octets[p] = static_cast<std::uint8_t>(alea());
    }
    char crc[4];
    korva::crc16_hex(korva::crc16_file(std::span<const std::uint8_t>(octets.data() + 4, octets.size() - 4)), crc);
    std::copy(crc, crc + 4, octets.begin());
    for (const auto& e : fs::directory_iterator(f.modif)) fs::remove(e.path());
    korva::test::write_file(f.modif + "/modifref.vkd", octets);
    Referentiel r;
    if (f.charger(r) != CR_OK) continue;
    ++charges;
    ASSERT_EQ(r.sauvegarderModifications(), CR_OK) << "essai " << essai;
    Referentiel relu;
    ASSERT_EQ(f.charger(relu), CR_OK) << "essai " << essai;
  }
  EXPECT_GT(charges, 40);
}

// Every table and act, written by the library's writer, gives the bytes the
// independent generator gives for the same source.
// With the user's modifications loaded (their overrides replayed into the
// tables and acts), the file is still the referential as read: they stay in
// their own file, or they would be applied twice after a reload.
TEST(Sauvegarde, WholeReferentialAsTheGeneratorWritesIt) {
  for (const bool modifications : {false, true}) {
    SCOPED_TRACE(modifications);
    test::ReferentielTest f;
    const refgen::Fichier attendu = refgen::generer(test::sourceReferentiel(), {"entete=revision:00000"});
    f.ecrireReferentiel();
    if (modifications) f.ecrireModifications();
    Referentiel r;
    ASSERT_EQ(f.charger(r), CR_OK);
    if (modifications) {
      LectureDonnees l(&r);
      Texte libelle;
      ASSERT_EQ(l.rechercherLibelleCourt("AAFA001", libelle), CR_OK);  // an act read with its overrides
    }
    r.definirHorloge([] { return Date(2005, 3, 25); });
    const std::string copie = f.repertoire() / "copie";
    fs::create_directories(copie);
    ASSERT_EQ(r.sauvegarderReferentiel(copie.c_str()), CR_OK);
    const std::string ecrit = test::read_text(copie + "/tablebin.vkd");
    EXPECT_EQ(ecrit, std::string(attendu.octets.begin(), attendu.octets.end()));
    EXPECT_EQ(contenu(copie).size(), 1u);
    EXPECT_EQ(r.lireRepertoire(), copie);
    Referentiel relu;
    EXPECT_EQ(relu.chargerReferentiel(copie.c_str(), f.modif.c_str(), "0113", "0121"), CR_OK);
  }
}

TEST(Sauvegarde, WholeReferentialRefusedWhenAnActCannotBeRead) {
  test::ReferentielTest f;
  const refgen::Fichier complet = f.ecrireReferentiel();
  f.ecrireReferentiel({"tronquer=" + std::to_string(complet.actes[2] + 10)});
  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  const std::string copie = f.repertoire() / "copie";
  fs::create_directories(copie);
  EXPECT_EQ(r.sauvegarderReferentiel(copie.c_str()), CR_FORMAT_REF);
  EXPECT_TRUE(contenu(copie).empty());
  EXPECT_EQ(r.lireRepertoire(), f.ref);
}

}  // namespace
}  // namespace tarifref
