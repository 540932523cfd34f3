// Saving: the modifications file and its rotation (with a failure injected
// at each step, and the directory as a crash would leave it between steps),
// and the writer of a whole referential checked byte for byte against the
// independent generator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <korva/crc16.h>

#include <algorithm>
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
  f.ecrireReferentiel();
  const auto ancien = refgen::generer(test::sourceModifications(), {"ligne=035:0:4=120.00"});
  korva::test::write_file(f.modif + "/modif~.vkd", ancien.octets);
  f.ecrireModifications();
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

// The temporaries that a save killed midway leaves ("modifref.vkd." or
// "modif~.vkd." and a random suffix) go at the next start-up and at the next
// save: only the user's own regular files of that pattern.
TEST(Sauvegarde, TemporariesOfAKilledSaveAreRemoved) {
  test::ReferentielTest f;
  f.ecrireReferentiel();
  f.ecrireModifications();
  const std::string cible = f.repertoire() / "cible.txt";
  test::write_text(cible, "a garder");
  auto planter = [&] {
    for (const char* nom : {"modifref.vkd.Ab3dE9xQ2mPz", "modif~.vkd.Zk81Qw0aB7cD", "modifref.vkd.q1W2e3r4T5y6"})
      test::write_text(f.modif + "/" + nom, "reste");
    // Copies kept by hand are not temporaries, whatever their letters.
    for (const char* nom : {"modifref.vkd.tmp", "modifref.vkd.a-b-c-d", "autre.vkd.Ab3dE9xQ2mPz", "modifref.vkd.backup",
                            "modifref.vkd.20070102", "modif~.vkd.sauvegarde", "modifref.vkd.Ab3dE9xQ2mPzX"})
      test::write_text(f.modif + "/" + nom, "garde");
    std::error_code ec;
    fs::remove(f.modif + "/modif~.vkd.LienLienLien", ec);
    ASSERT_EQ(::symlink(cible.c_str(), (f.modif + "/modif~.vkd.LienLienLien").c_str()), 0);
    if (::geteuid() == 0) {
      test::write_text(f.modif + "/modifref.vkd.AutreAutreAu", "a l'autre");
      ASSERT_EQ(::chown((f.modif + "/modifref.vkd.AutreAutreAu").c_str(), 65534, 65534), 0);
    }
  };
  auto restants = [&] {
    std::vector<std::string> noms;
    for (const auto& e : fs::directory_iterator(f.modif)) noms.push_back(e.path().filename().string());
    std::sort(noms.begin(), noms.end());
    return noms;
  };
  std::vector<std::string> attendus = {
      "autre.vkd.Ab3dE9xQ2mPz", "modif~.vkd.LienLienLien", "modifref.vkd",
      "modifref.vkd.a-b-c-d",   "modifref.vkd.tmp",        "modifref.vkd.backup",
      "modifref.vkd.20070102",  "modif~.vkd.sauvegarde",   "modifref.vkd.Ab3dE9xQ2mPzX"};
  if (::geteuid() == 0) attendus.push_back("modifref.vkd.AutreAutreAu");
  std::sort(attendus.begin(), attendus.end());
  planter();
  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  EXPECT_EQ(restants(), attendus);
  planter();
  ASSERT_EQ(r.sauvegarderModifications(), CR_OK);
  attendus.push_back("modif~.vkd");
  std::sort(attendus.begin(), attendus.end());
  EXPECT_EQ(restants(), attendus);
  EXPECT_EQ(test::read_text(cible), "a garder");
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
    f.ecrireReferentiel();
    // The generation before the current one: another price.
    const auto ancien = refgen::generer(test::sourceModifications(), {"ligne=035:0:4=120.00"});
    korva::test::write_file(f.modif + "/modif~.vkd", ancien.octets);
    f.ecrireModifications();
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
    EXPECT_EQ(prixCharge(f, f.modif), c.prix);
    const auto apres = contenu(f.modif);
    EXPECT_EQ(apres.count("modiftmp.vkd"), 0u);
    if (c.cr != CR_OK) {
      EXPECT_EQ(apres, avant);  // exactly as before the save
    } else {
      EXPECT_EQ(apres.at("modif~.vkd"), avant.at("modifref.vkd"));
      EXPECT_EQ(apres.count("modif~.sav"), c.etape == EtapeSauvegarde::Nettoyage ? 1u : 0u);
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
