// The VKD_ entries inside the library: start-up and shutdown from the
// configuration file, the trace keys, the argument checks of each entry in
// its order, the grammar lookups and faults of the grammar's data, the
// modify and cancel services with their checks, the yes/no controls over a
// regulation made for the test, and the save.
#include <gtest/gtest.h>

#include <korva/position.h>
#include <korva/safe_open.h>
#include <korva/test_rewrites.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "OutilsServices.h"
#include "Outils.h"
#include "basics/FichierIni.h"
#include "basics/Trace.h"
#include "interapp/Bibliotheque.h"
#include "manip/FonctionsModifier.h"
#include "manip/Operations.h"
#include "referent/LectureDonnees.h"

namespace tarifref {
namespace {

namespace ia = interapp;
using test::Bytes;
using test::GroupeZone;
using test::zoneDe;

// The library started on the services' fixture for one test, stopped after.
class Service : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, but gtest still calls TearDown, which
  // is why TearDown looks at the referential before it stops anything.
  void SetUp() override { ASSERT_EQ(demarrer(), CR_OK); }
  // Tests that stop the library themselves leave no referential behind. The check avoids a second
  // TermLIB, which would only answer CR_NON_CHARGE.
  void TearDown() override {
    if (ia::etat().referentiel) ia::TermLIB();
    // The factory sits in the library's global state, and the one Controle installs captures its
    // fixture by pointer. Left in place, it would point to a destroyed object when the next test
    // runs a control.
    ia::etat().fabriqueReglementation = nullptr;
  }
  // Also called inside tests to start again on the same directories, so that a restart finds the
  // files the previous run left there.
  Statut demarrer() {
    return installation_.demarrer([] { return ia::InitLIB(); });
  }

  // On failure the output stays null with size 0, so a given sortie becomes empty and the release
  // gets a null pointer, which LibererZoneMem accepts. The bytes are copied before the release, so
  // the caller owns what it receives.
  Statut consulter(const char* service, const char* date, const Bytes& entree, Bytes* sortie = nullptr) {
    void* out = nullptr;
    std::uint32_t taille = 0;
    const Statut cr =
        ia::ConsulterDonnee(service, date, entree.data(), static_cast<std::uint32_t>(entree.size()), &out, &taille);
    if (sortie != nullptr) sortie->assign(static_cast<const byte*>(out), static_cast<const byte*>(out) + taille);
    ia::LibererZoneMem(out);
    return cr;
  }
  // The encoded zone is a local that outlives the call, since the library is only given a pointer
  // and a size.
  Statut modifier(const char* service, const char* date, const std::vector<GroupeZone>& groupes) {
    const Bytes z = zoneDe(groupes);
    return ia::ModifierDonnee(service, date, z.data(), static_cast<std::uint32_t>(z.size()));
  }
  // No group at all is sent as a null pointer with size 0, the form used for cancel services that
  // take no input, such as TB13_1.
  Statut annuler(const char* service, const std::vector<GroupeZone>& groupes) {
    const Bytes z = zoneDe(groupes);
    return ia::AnnulerModification(service, z.empty() ? nullptr : z.data(), static_cast<std::uint32_t>(z.size()));
  }
  // A read access for checking what the services changed.
  template <class Requete>
  Statut lire(Requete requete) {
    // The query runs only once read access is granted, and the access is given back whatever the
    // query answered. An access left open would make later writes and the shutdown fail with
    // CR_ACCES_REFUSE.
    LectureDonnees acces(ia::etat().referentiel.get());
    Statut cr = acces.verrouillerLecture();
    if (cr == CR_OK) {
      cr = requete(acces);
      acces.libererAcces();
    }
    return cr;
  }

  // As a member it is constructed before SetUp and destroyed after TearDown, so the library is
  // stopped before its installation goes. Each test gets its own, and modifications do not pass
  // from one test to the next.
  test::Installation installation_;
};

// Input group of CCAM_37, for the consult service and the cancel service alike. The modify service
// takes group 3102 instead, which has the same three fields followed by the new value.
const GroupeZone PHASE_AAFA001{3101, {"AAFA001", "1", "0"}};

// SetUp has already started the library, so the version files exist when the body begins. The
// steps then depend on their order: a second start, the stop, the calls on a stopped library, and
// a new start.
TEST_F(Service, StartsOnceStopsAndWritesItsVersionFiles) {
  EXPECT_EQ(korva::test::read_text(installation_.travail + "/20.adm"), "0113");
  // The modifications file's variant "CABINET" and the referential's version.
  EXPECT_EQ(korva::test::read_text(installation_.travail + "/21.adm"), "C0121");
  // A start on a running library is told apart from a failed one by its own status, and the
  // referential already loaded stays in place.
  EXPECT_EQ(demarrer(), ia::CR_DEJA_CHARGE);
  EXPECT_NE(ia::etat().referentiel, nullptr);
  ASSERT_EQ(ia::TermLIB(), CR_OK);
  EXPECT_EQ(ia::TermLIB(), CR_NON_CHARGE);
  // With the library stopped, a consult with valid arguments, the version and the save all give
  // the same status. None of them loads the referential on demand.
  EXPECT_EQ(consulter("CCAM_37", "20060601", zoneDe({PHASE_AAFA001})), CR_NON_CHARGE);
  void* out = nullptr;
  std::uint32_t taille = 0;
  EXPECT_EQ(ia::LireVersion(&out, &taille), CR_NON_CHARGE);
  EXPECT_EQ(ia::SauvegarderReferentiel(nullptr), CR_NON_CHARGE);
  // Shows that a stopped library can start again in the same process. It also leaves it loaded, so
  // TearDown stops it as usual.
  EXPECT_EQ(demarrer(), CR_OK);
}

// Rewrites of the version files killed mid-way leave their temporaries; the
// next start-up removes them, and leaves those of rewrites still running.
TEST_F(Service, StartRemovesTheTemporariesOfKilledVersionFileRewrites) {
  // SetUp has started the library already. It has to be stopped first, because the clean-up under
  // test belongs to the start-up, and the temporaries must be there before that start-up begins.
  ASSERT_EQ(ia::TermLIB(), CR_OK);
  korva::test::RewritesLeft laissees({installation_.travail + "/20.adm", installation_.travail + "/21.adm"});
  ASSERT_TRUE(laissees.ready());
  EXPECT_EQ(demarrer(), CR_OK);
  // The fault is compared as text, so that a failure prints what went wrong and not just a false
  // condition.
  EXPECT_EQ(laissees.fault(), "");
  EXPECT_TRUE(laissees.finish());
}

// The reader is a second access object on the library's own referential, as a concurrent consult
// would hold. While it is admitted, writes and the shutdown are refused at once and other readers
// still get in.
TEST_F(Service, ShutdownRefusedWhileAReaderIsAdmitted) {
  LectureDonnees lecteur(ia::etat().referentiel.get());
  ASSERT_EQ(lecteur.verrouillerLecture(), CR_OK);
  EXPECT_EQ(ia::TermLIB(), CR_ACCES_REFUSE);
  // The missing input zone is found before write access is requested: the reader would otherwise
  // give CR_ACCES_REFUSE here, as it does two lines below with a valid zone.
  EXPECT_EQ(ia::ModifierDonnee("CCAM_37", "20060601", nullptr, 0), CR_ZONE_ENTREE);
  const Bytes z = zoneDe({{3102, {"AAFA001", "1", "0", "15000"}}});
  EXPECT_EQ(ia::ModifierDonnee("CCAM_37", "20060601", z.data(), static_cast<std::uint32_t>(z.size())), CR_ACCES_REFUSE);
  EXPECT_EQ(consulter("CCAM_37", "20060601", zoneDe({PHASE_AAFA001})), CR_OK);
  // Has to come before TearDown. With the reader still admitted TermLIB would refuse, and the
  // library would stay loaded for the tests that follow.
  lecteur.libererAcces();
}

// One configuration file and what InitLIB makes of it. The status and the loaded state are
// separate fields because a start-up can report an error and still leave the library running, as
// with CR_REPERTOIRE_TRAVAIL and CR_VERSION_NON_ECRITE.
struct CasDemarrage {
  const char* nom;
  const char* ini;  // null: no configuration file; "%s" parts filled by the installation
  Statut cr;
  bool demarre;
};

// gtest finds this by argument-dependent lookup and prints the case's name in its messages, where
// it would otherwise dump the bytes of the structure.
void PrintTo(const CasDemarrage& c, std::ostream* os) { *os << c.nom; }

// Not built on Service, whose SetUp requires a start-up with CR_OK; here the status of the
// start-up is what varies. TearDown stops the library only for the cases that loaded it.
class Demarrage : public ::testing::TestWithParam<CasDemarrage> {
 protected:
  void TearDown() override {
    if (ia::etat().referentiel) ia::TermLIB();
  }
};

TEST_P(Demarrage, GivesItsStatus) {
  const CasDemarrage& c = GetParam();
  test::Installation inst;
  std::string ini;
  if (c.ini != nullptr) {
    ini = c.ini;
    // Puts the installation's directories in place of the markers, so "repertoiretable=<REF>" ends
    // with the path of the tables. The search restarts from the beginning after each replacement,
    // which ends because the paths do not contain the markers.
    for (const auto& [cle, valeur] :
         {std::pair{"<REF>", inst.ref}, {"<MODIF>", inst.modif}, {"<TRAVAIL>", inst.travail}})
      for (auto p = ini.find(cle); p != std::string::npos; p = ini.find(cle)) ini.replace(p, std::strlen(cle), valeur);
  }
  Statut cr;
  {
    // The configuration object lives only around InitLIB. The checks after the block, LireVersion
    // included, therefore work from what the start-up loaded.
    test::ConfigurationKorva configuration(c.ini != nullptr ? ini.c_str() : nullptr);
    cr = ia::InitLIB();
  }
  EXPECT_EQ(cr, c.cr);
  EXPECT_EQ(ia::etat().referentiel != nullptr, c.demarre);
  // A library that reports a start-up error but stays loaded must really serve requests, so the
  // version is asked for in those cases too.
  if (c.demarre) {
    void* out = nullptr;
    std::uint32_t taille = 0;
    EXPECT_EQ(ia::LireVersion(&out, &taille), CR_OK);
    ia::LibererZoneMem(out);
  }
}

// Without the file or the table directory nothing is loaded. Trouble with the working directory
// only costs the version files: the library runs and the status tells why. A path below /proc is
// used because no directory can be created there, even by root. NoReferential names the working
// directory as table directory, where the referential is not found. The lambda at the end turns
// each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Configurations, Demarrage,
    ::testing::Values(
        CasDemarrage{"NoFile", nullptr, ia::CR_CONFIGURATION, false},
        CasDemarrage{"NoTableDirectory",
                     "[COMMUN]\nrepertoiretravail=<TRAVAIL>\n[VKD]\nrepertoireModification=<MODIF>\n",
                     ia::CR_CONFIGURATION, false},
        CasDemarrage{"NoWorkingDirectory", "[VKD]\nrepertoiretable=<REF>\nrepertoireModification=<MODIF>\n",
                     CR_REPERTOIRE_TRAVAIL, true},
        CasDemarrage{"UnwritableWorkingDirectory",
                     "[COMMUN]\nrepertoiretravail=/proc/nonexistent\n[VKD]\nrepertoiretable=<REF>\n",
                     CR_VERSION_NON_ECRITE, true},
        CasDemarrage{"ModificationsBesideTheTables",
                     "[COMMUN]\nrepertoiretravail=<TRAVAIL>\n[VKD]\nrepertoiretable=<REF>\n", CR_OK, true},
        CasDemarrage{"NoReferential", "[COMMUN]\nrepertoiretravail=<TRAVAIL>\n[VKD]\nrepertoiretable=<TRAVAIL>\n",
                     CR_FICHIER_REF, false}),
    [](const auto& i) { return std::string(i.param.nom); });

// Grammars of the referential's data that the start-up refuses: a status,
// nothing left loaded, no abort.
struct CasGrammaire {
  const char* nom;
  // Changes handed to the installation, which applies them to the referential's data before the
  // library is started. Several may be needed to build one faulty grammar.
  std::vector<std::string> mutations;
  Statut cr;
};

void PrintTo(const CasGrammaire& c, std::ostream* os) { *os << c.nom; }

class GrammaireRefusee : public ::testing::TestWithParam<CasGrammaire> {};

// Checks the two globals as well as the status. The referential and the grammar are held
// separately, and one left behind would make the next start-up begin from a half-loaded state. As
// nothing stays loaded, no TermLIB follows.
TEST_P(GrammaireRefusee, StopsTheStartUp) {
  test::Installation inst(GetParam().mutations);
  EXPECT_EQ(inst.demarrer([] { return ia::InitLIB(); }), GetParam().cr);
  EXPECT_EQ(ia::etat().referentiel, nullptr);
  EXPECT_FALSE(ia::etat().grammaire.estInitialise());
}

// Each case breaks the grammar in one way, yet all answer CR_PARAMETRE, so the case's name is what
// tells them apart in a failure. NestedRoot repeats the change of ChildOfUnknownKind and adds a
// second one. NestedInItself needs five changes, because the cycle has to be complete: following
// the children of such a super-group would not end.
INSTANTIATE_TEST_SUITE_P(
    Donnees, GrammaireRefusee,
    ::testing::Values(CasGrammaire{"UnknownFormat", {"ligne=051:0:0=Z"}, CR_PARAMETRE},
                      CasGrammaire{"UnknownType", {"ligne=051:3:1=Q"}, CR_PARAMETRE},
                      CasGrammaire{"GroupZero", {"ligne=050:0:0=0"}, CR_PARAMETRE},
                      CasGrammaire{"ChildOfUnknownKind", {"ligne=053:0:0=65535"}, CR_PARAMETRE},
                      CasGrammaire{"GroupPositionOutOfRange", {"ligne=053:0:0=18"}, CR_PARAMETRE},
                      CasGrammaire{"NestedRoot", {"ligne=053:0:0=65535", "ligne=053:0:1=1"}, CR_PARAMETRE},
                      // C_Autre made a plain super-group whose only child is itself,
                      // nested under C_Age_1.
                      CasGrammaire{"NestedInItself",
                                   {"ligne=049:29:2=\\x20", "ligne=053:12:0=65535", "ligne=053:12:1=29",
                                    "ligne=053:17:0=65535", "ligne=053:17:1=29"},
                                   CR_PARAMETRE}),
    [](const auto& i) { return std::string(i.param.nom); });

// A referential without a complete control service, or without any rule
// service, answers the lookups with a status.
TEST(GrammaireIncomplete, MissingSectionsAnswerNotFound) {
  // The same change as in NestedInItself's first mutation, made on two rows. Here it leaves a
  // grammar that is coherent but lacks sections, so the start-up accepts it and the lack shows
  // only when a lookup asks for them.
  test::Installation inst({"ligne=049:29:2=\\x20", "ligne=049:30:2=\\x20"});
  ASSERT_EQ(inst.demarrer([] { return ia::InitLIB(); }), CR_OK);
  const Bytes z = zoneDe({{3129, {"AAFA001"}}});
  void* out = nullptr;
  std::uint32_t taille = 0;
  EXPECT_EQ(ia::AppliquerRegle("C_Autre", z.data(), static_cast<std::uint32_t>(z.size()), &out, &taille),
            CR_REGLE_INCONNUE);
  EXPECT_EQ(ia::ControleComplet(z.data(), static_cast<std::uint32_t>(z.size()), &out, &taille), CR_REGLE_INCONNUE);
  // Neither failing call has set the output, so there is nothing to release.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ia::TermLIB(), CR_OK);
}

// "korva.ini" answers at once when it is no regular file (a FIFO, a link to
// /dev/zero: 0xD680), and is not read when another user could have written
// it (0xD681, with the path and the reason traced): nothing is started.
TEST(Demarrage, ConfigurationFileOfTrustOnly) {
  // A plain TEST that shares only its suite name with the parameterised fixture above. It gets no
  // TearDown from that class, so it has to stop the library itself at the end.
  test::Installation inst;
  const std::string chemin = test::ConfigurationKorva::chemin().string();
  {
    // A null content leaves no configuration file, which frees the path. mkfifo and symlink both
    // fail when the name exists, hence the removal after each attempt.
    test::ConfigurationKorva configuration(nullptr);
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero gives bytes
    // without end. A start-up that simply opened and read the path would hang on the first and not
    // finish on the second.
    ASSERT_EQ(::mkfifo(chemin.c_str(), 0600), 0);
    EXPECT_EQ(ia::InitLIB(), ia::CR_CONFIGURATION);
    std::filesystem::remove(chemin);
    ASSERT_EQ(::symlink("/dev/zero", chemin.c_str()), 0);
    EXPECT_EQ(ia::InitLIB(), ia::CR_CONFIGURATION);
    std::filesystem::remove(chemin);
    EXPECT_FALSE(ia::etat().referentiel);
  }
  test::ConfigurationKorva configuration(inst.ini().c_str());
  // 0666 lets everyone write the file and 0664 only its group; either is enough for a refusal. In
  // a failure message the mode appears in decimal, 438 for 0666 and 436 for 0664.
  for (const mode_t mode : {0666, 0664}) {
    ASSERT_EQ(::chmod(chemin.c_str(), mode), 0);
    // A new capture for each mode, stopped before its text is read, so the refusal found in it
    // belongs to this start-up and not to the previous one.
    test::TraceCapturee trace({TR_CHARGEMENT}, 1);
    EXPECT_EQ(ia::InitLIB(), ia::CR_CONFIGURATION_NON_PROTEGEE) << mode;
    trace.arreter();
    EXPECT_FALSE(ia::etat().referentiel);
    EXPECT_NE(trace.texte().find(chemin + " refus"), std::string::npos) << trace.texte();
    EXPECT_NE(trace.texte().find(korva::file_status_reason(korva::FileStatus::unprotected)), std::string::npos);
  }
  // The content has not changed since the refusals, only the mode. The success therefore shows
  // that the write permissions alone were the cause.
  ASSERT_EQ(::chmod(chemin.c_str(), 0644), 0);
  EXPECT_EQ(ia::InitLIB(), CR_OK);
  EXPECT_EQ(ia::TermLIB(), CR_OK);
}

// Every output pointer given is NULL and 0 once a service returns, however
// early it failed (before start-up, a bad identifier, date or filter): a
// host that releases every non-null output never frees a value of its own.
// The yes/no answer alone keeps its value until its control has run.
void sortiesViderDesLEntree(Statut attendu, const char* identifiant, const char* date, const char* filtre) {
  // A non-null input with a non-zero size, so that the status expected by the caller comes from an
  // earlier check and not from the input zone.
  const byte entree[] = {0x0C, 0x1D, 0x01, 0x41};
  // A recognisable non-null value, neither read nor released. If it is still there after a call,
  // the service left its output untouched.
  void* const ancienne = reinterpret_cast<void*>(std::uintptr_t{0x1234});
  void* zone = ancienne;
  std::uint32_t taille = 77;
  // The service call is an argument, so it has finished before these checks read zone and taille.
  // Both are then set back to stale values: without that, a service that ignored its outputs would
  // pass on the zeros left by the one before it.
  auto verifier = [&](Statut cr, const char* service) {
    EXPECT_EQ(cr, attendu) << service;
    EXPECT_EQ(zone, nullptr) << service;
    EXPECT_EQ(taille, 0u) << service;
    zone = ancienne;
    taille = 77;
  };
  verifier(ia::ConsulterDonnee(identifiant, date, entree, sizeof entree, &zone, &taille), "ConsulterDonnee");
  verifier(ia::RechercherParFiltre(filtre, &zone, &taille), "RechercherParFiltre");
  verifier(ia::RechercherParMotCle(identifiant, 0, &zone, &taille), "RechercherParMotCle");
  verifier(ia::AppliquerRegle(identifiant, entree, sizeof entree, &zone, &taille), "AppliquerRegle");
  // These two entries take no identifier, date or filter, so nothing in their arguments could
  // produce CR_PARAMETRE_INVALIDE. They are asked only when the expected failure is the library
  // not being started.
  if (attendu == CR_NON_CHARGE) {
    verifier(ia::ControleComplet(entree, sizeof entree, &zone, &taille), "ControleComplet");
    verifier(ia::LireVersion(&zone, &taille), "LireVersion");
  }
  // The yes/no answer follows the opposite rule to the zones: a failure before the control keeps
  // the caller's character.
  char reponse = 'X';
  EXPECT_EQ(ia::ControlerDonnees(identifiant, date, entree, sizeof entree, &reponse), attendu);
  EXPECT_EQ(reponse, 'X');
}

TEST(Sorties, NullAndZeroBeforeStartUp) {
  // The test depends on earlier ones having stopped the library. Otherwise valid arguments would
  // be served and the statuses below would be misleading.
  ASSERT_FALSE(ia::etat().referentiel);
  sortiesViderDesLEntree(CR_NON_CHARGE, "CCAM_37", "20060601", "AAFA");
  void* zone = reinterpret_cast<void*>(std::uintptr_t{0x1234});
  // Allocation needs no referential, so even before start-up the size of 0 is what it reports, and
  // it too clears the output it was given.
  EXPECT_EQ(ia::AllouerZoneMem(&zone, 0), CR_PARAMETRE_INVALIDE);
  EXPECT_EQ(zone, nullptr);
}

TEST_F(Service, OutputsNullAndZeroOnEarlyFailures) {
  // The library is started here, so the failure comes from the empty identifier and from the
  // filter "zz9", whose lower-case letters are refused. The date is valid.
  sortiesViderDesLEntree(CR_PARAMETRE_INVALIDE, "", "20060601", "zz9");
  void* zone = reinterpret_cast<void*>(std::uintptr_t{0x1234});
  std::uint32_t taille = 77;
  // The input zone is absent as well, but the status is the one for the date, which is therefore
  // checked before the input.
  EXPECT_EQ(ia::ConsulterDonnee("CCAM_37", "2006x601", nullptr, 0, &zone, &taille), CR_PARAMETRE_INVALIDE);
  EXPECT_EQ(zone, nullptr);
  EXPECT_EQ(taille, 0u);
  zone = reinterpret_cast<void*>(std::uintptr_t{0x1234});
  // One output pointer is missing and the other is given. The one given is still cleared, although
  // the call fails because of its neighbour.
  EXPECT_EQ(ia::ConsulterDonnee("CCAM_37", "20060601", nullptr, 0, &zone, nullptr), CR_POINTEUR_SORTIE);
  EXPECT_EQ(zone, nullptr);
}

TEST_F(Service, LookupsBySectionWithoutCase) {
  // Asks the grammar directly, without an entry and its argument checks in between. Each lookup
  // gives the root super-group and its number through its last two arguments.
  const Interface& g = ia::etat().grammaire;
  const SuperGroupe* racine = nullptr;
  Interface::Identifiant numero = 0;
  ASSERT_EQ(g.lireSuperGroupeConsulter("ccam_37", racine, numero), CR_OK);
  EXPECT_EQ(numero, 17);
  ASSERT_EQ(g.lireSuperGroupeModifier("Ccam_37", racine, numero), CR_OK);
  // The same service name has one number per section: CCAM_37 is 17 to consult and 51 to modify. A
  // lookup that forgot the section would return the wrong root.
  EXPECT_EQ(numero, 51);
  ASSERT_EQ(g.lireSuperGroupeAnnuler("tb13_1", racine, numero), CR_OK);
  EXPECT_EQ(numero, 93);
  ASSERT_EQ(g.lireSuperGroupeControler("C_RADIO", racine, numero), CR_OK);
  EXPECT_EQ(numero, 66);
  // The complete control is found without a name, so its number is read from the root itself.
  ASSERT_EQ(g.lireSuperGroupeControleComplet(racine), CR_OK);
  EXPECT_EQ(racine->lireNumero(), 95);
  EXPECT_EQ(g.lireSuperGroupeModifier("CCAM_99", racine, numero), CR_SERVICE_INCONNU);
  // A name is searched only in its own section. CCAM_37 is no control, and C_Radio, found as a
  // control above, is no rule.
  EXPECT_EQ(g.lireSuperGroupeControler("CCAM_37", racine, numero), CR_REGLE_INCONNUE);
  EXPECT_EQ(g.lireSuperGroupeRegle("C_Radio", racine, numero), CR_REGLE_INCONNUE);
  // The beginning of an existing name must not match: CCAM_3 is not taken for CCAM_37.
  EXPECT_EQ(g.lireSuperGroupeConsulter("CCAM_3", racine, numero), CR_SERVICE_INCONNU);
  EXPECT_EQ(g.lireSuperGroupeConsulter("ZZZ", racine, numero), CR_SERVICE_INCONNU);
}

// ---- argument checks in the entries' order

TEST_F(Service, ConsultArguments) {
  const Bytes z = zoneDe({PHASE_AAFA001});
  // Starts as a non-null value that is not dereferenced, with a non-zero size beside it, so that
  // the null and 0 checked further down must have been written by the calls.
  void* out = reinterpret_cast<void*>(1);
  std::uint32_t taille = 7;
  auto c = [&](const char* id, const char* date, const void* in, std::uint32_t n, void** o, std::uint32_t* t) {
    return ia::ConsulterDonnee(id, date, in, n, o, t);
  };
  const auto n = static_cast<std::uint32_t>(z.size());
  EXPECT_EQ(c(nullptr, "20060601", z.data(), n, &out, &taille), CR_PARAMETRE_INVALIDE);
  EXPECT_EQ(c("", "20060601", z.data(), n, &out, &taille), CR_PARAMETRE_INVALIDE);
  // Eight digits but month 13: the date is checked as a calendar date and not only for its form.
  EXPECT_EQ(c("CCAM_37", "20061301", z.data(), n, &out, &taille), CR_PARAMETRE_INVALIDE);
  EXPECT_EQ(c("CCAM_37", nullptr, z.data(), n, &out, &taille), CR_PARAMETRE_INVALIDE);
  EXPECT_EQ(c("CCAM_37", "20060601", z.data(), n, nullptr, &taille), CR_POINTEUR_SORTIE);
  EXPECT_EQ(c("CCAM_37", "20060601", z.data(), n, &out, nullptr), CR_POINTEUR_SORTIE);
  // A null zone with a size of 5 and a real zone with a size of 0 are both refused, so the pointer
  // and the size must be present together.
  EXPECT_EQ(c("CCAM_37", "20060601", nullptr, 5, &out, &taille), CR_ZONE_ENTREE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(taille, 0u);
  EXPECT_EQ(c("CCAM_37", "20060601", z.data(), 0, &out, &taille), CR_ZONE_ENTREE);
  // Two different failures: CCAM_38 is not in the consult section, while CCAM_99 is found there
  // but has no operation behind its number.
  EXPECT_EQ(c("CCAM_38", "20060601", z.data(), n, &out, &taille), CR_SERVICE_INCONNU);
  EXPECT_EQ(c("CCAM_99", "20060601", z.data(), n, &out, &taille), CR_SANS_OPERATION);
  // The whole referential traced, nothing given back.
  EXPECT_EQ(c("dump", "20060601", nullptr, 0, &out, &taille), CR_OK);
  EXPECT_EQ(out, nullptr);
}

// Decodes the output of a search into its fields, the first being the number of codes. For example
// 0B B8 0A 01 31 07 followed by "ZZLP025" gives {"1", "ZZLP025"}: the group holds 2 + 8 = 10
// bytes. Anything that does not begin with 0B B8, such as the empty output of a failed search,
// gives an empty list.
std::vector<std::string> groupeRecherche(const Bytes& z) {
  // 0B B8, then coded lengths: below 0x80 the length itself, otherwise 0x80
  // plus the count of the big-endian bytes that follow.
  std::vector<std::string> champs;
  if (z.size() < 3 || z[0] != 0x0B || z[1] != 0xB8) return champs;
  std::size_t p = 2;
  // Reads one coded length and moves p past it. 82 01 2C announces two bytes and gives 1 * 256 +
  // 44 = 300. At the end of the zone it answers 0 without reading further.
  auto longueur = [&]() -> std::size_t {
    if (p >= z.size()) return 0;
    const byte b = z[p++];
    if (b < 0x80) return b;
    std::size_t n = 0;
    for (int i = 0; i < (b & 0x7F) && p < z.size(); ++i) n = (n << 8) | z[p++];
    return n;
  };
  const std::size_t taille = longueur();
  // The announced length is limited to the bytes really there, so a damaged output cannot lead the
  // loop outside the zone.
  const std::size_t fin = std::min(z.size(), p + taille);
  while (p < fin) {
    const std::size_t n = longueur();
    // A field that would pass the end of the group stops the decoding, and the fields read before
    // it are kept. The loop ends in any case, since each turn consumes at least the byte of a
    // length.
    if (p + n > fin) break;
    champs.emplace_back(z.begin() + static_cast<std::ptrdiff_t>(p), z.begin() + static_cast<std::ptrdiff_t>(p + n));
    p += n;
  }
  return champs;
}

TEST_F(Service, SearchByFilter) {
  struct Cas {
    const char* filtre;
    Statut cr;
    std::vector<std::string> resultat;
  };
  // The refused filters are malformed: lower case, a fifth letter, a digit. "AAFB" is well formed
  // but matches no act, which is a different status. An empty list in the last column stands for a
  // search that gives no output.
  const Cas cas[] = {
      {"", CR_OK, {"3", "AAFA001", "AAFA002", "ZZLP025"}},
      {"AAFA", CR_OK, {"2", "AAFA001", "AAFA002"}},
      {"Z", CR_OK, {"1", "ZZLP025"}},
      {"AAFB", CR_ACTE_NON_TROUVE, {}},
      {"aafa", CR_PARAMETRE_INVALIDE, {}},
      {"AAFAA", CR_PARAMETRE_INVALIDE, {}},
      {"AA1", CR_PARAMETRE_INVALIDE, {}},
  };
  for (const Cas& c : cas) {
    void* out = nullptr;
    std::uint32_t taille = 0;
    EXPECT_EQ(ia::RechercherParFiltre(c.filtre, &out, &taille), c.cr) << c.filtre;
    const Bytes z(static_cast<const byte*>(out), static_cast<const byte*>(out) + taille);
    EXPECT_EQ(groupeRecherche(z), c.resultat) << c.filtre;
    ia::LibererZoneMem(out);
  }
  void* out = nullptr;
  std::uint32_t taille = 0;
  // A null filter is an error, whereas the empty one tried first in the table selects every act.
  EXPECT_EQ(ia::RechercherParFiltre(nullptr, &out, &taille), CR_PARAMETRE_INVALIDE);
  EXPECT_EQ(ia::RechercherParFiltre("AAFA", nullptr, &taille), CR_POINTEUR_SORTIE);
}

// The empty filter gives every act code, past 65535 of them: a referential
// of the benchmarks' size (80,000 acts). A one-letter filter gives the codes
// of that list that begin with it.
TEST(RechercheParFiltre, EveryActOfAReferentialOfEightyThousandActs) {
  // Uses its own installation because the large referential has to replace the fixture's file
  // before the start-up reads it.
  test::Installation inst;
  const auto grand = refgen::generer(refgen::lireSource(test::fixtureServices("services.txt")), {}, 80000);
  korva::test::write_file(inst.ref + "/tablebin.vkd", grand.octets);
  ASSERT_EQ(inst.demarrer([] { return ia::InitLIB(); }), CR_OK);
  std::vector<std::string> tous;
  // The order matters: the empty filter fills tous, from which the expected count for "A" is then
  // worked out. With 80,000 codes of seven characters and the count "80000", the group holds
  // 80,000 * 8 + 6 = 640,006 bytes, so its length is coded on three bytes, 83 09 C4 06.
  for (const char* filtre : {"", "A"}) {
    void* out = nullptr;
    std::uint32_t taille = 0;
    ASSERT_EQ(ia::RechercherParFiltre(filtre, &out, &taille), CR_OK) << filtre;
    const Bytes z(static_cast<const byte*>(out), static_cast<const byte*>(out) + taille);
    // The bytes have been copied into z, so the zone is released before the assertions, which
    // could leave the test early.
    ia::LibererZoneMem(out);
    const auto codes = groupeRecherche(z);
    ASSERT_FALSE(codes.empty());
    // The first field must agree with the number of codes that really follow it.
    EXPECT_EQ(codes[0], std::to_string(codes.size() - 1)) << filtre;
    if (*filtre == '\0') {
      EXPECT_EQ(codes.size() - 1, 80000u);
      tous = codes;
    } else {
      // Each comparison adds 1 or 0. The index starts at 1 because the first field is the count
      // and not a code.
      std::size_t attendus = 0;
      for (std::size_t i = 1; i < tous.size(); ++i) attendus += tous[i][0] == 'A';
      EXPECT_EQ(codes.size() - 1, attendus);
      // Without this, a list with no code in "A" would make the comparison above hold for 0 and
      // prove nothing.
      EXPECT_GT(attendus, 0u);
    }
  }
  EXPECT_EQ(ia::TermLIB(), CR_OK);
}

TEST_F(Service, SearchByKeyword) {
  struct Cas {
    const char* motCle;
    // 0 does not restrict the search. Another value keeps only the acts that match it: 2 leaves
    // one of the two acts, and 4 leaves none.
    std::uint32_t cadre;
    Statut cr;
    std::vector<std::string> resultat;
  };
  // Accents and case do not count, since all three spellings of the same word are recognised.
  // Three failures are kept apart: a text with nothing usable as a keyword ("" or "?!"), a keyword
  // the referential does not know ("radio"), and a known keyword with no act for the requested
  // cadre.
  const Cas cas[] = {
      {"échographie", 0, CR_OK, {"2", "AAFA001", "AAFA002"}},
      {"ECHOGRAPHIE", 2, CR_OK, {"1", "AAFA002"}},
      {"Echographie", 4, CR_ACTE_NON_TROUVE, {}},
      {"?!", 0, CR_PARAMETRE_INVALIDE, {}},
      {"", 0, CR_PARAMETRE_INVALIDE, {}},
      {"radio", 0, CR_CLE_ABSENTE, {}},
  };
  for (const Cas& c : cas) {
    void* out = nullptr;
    std::uint32_t taille = 0;
    EXPECT_EQ(ia::RechercherParMotCle(c.motCle, c.cadre, &out, &taille), c.cr) << c.motCle;
    const Bytes z(static_cast<const byte*>(out), static_cast<const byte*>(out) + taille);
    EXPECT_EQ(groupeRecherche(z), c.resultat) << c.motCle;
    ia::LibererZoneMem(out);
  }
}

// ---- modify and cancel services: each one's status and what it changed

struct CasModification {
  // One call of a modify or a cancel service, chosen by annulation. A cancel takes no date, so its
  // cases carry a null one that is not passed on.
  const char* nom;
  bool annulation;
  const char* service;
  const char* date;
  std::vector<GroupeZone> entree;
  Statut cr;
};

void PrintTo(const CasModification& c, std::ostream* os) { *os << c.nom; }

// The parameter interface is added to Service, which already derives from the gtest base class.
// Each case thus runs on a newly started library and does not see the modifications of the others.
class ModificationService : public Service, public ::testing::WithParamInterface<CasModification> {};

TEST_P(ModificationService, GivesItsStatusAndSetsTheFlagOnSuccess) {
  const CasModification& c = GetParam();
  // Cleared by hand so that the final check depends on this call alone.
  ia::etat().modifie = false;
  const Statut cr = c.annulation ? annuler(c.service, c.entree) : modifier(c.service, c.date, c.entree);
  EXPECT_EQ(cr, c.cr) << std::hex << cr;
  // A cancel that found nothing recorded ends here without a check of the flag. In the other cases
  // the flag must be set exactly when the status is CR_OK.
  if (c.annulation && cr == CR_NON_MODIFIE) return;
  EXPECT_EQ(ia::etat().modifie, cr == CR_OK);
}

// 20050325 and 20050324 frame the creation of AAFA002: the day itself is accepted, the day before
// is refused. The status 0x9001 points to the first field of the input, here "5,00" with its
// comma. CancelUnitPrice succeeds without a prior modification because the fixture's file already
// records one, whereas CCAM_39 has none for the same act. ADA and ACO are both refused as new
// codes, with different statuses, one being a grouping code and the other a nature.
INSTANTIATE_TEST_SUITE_P(
    Services, ModificationService,
    ::testing::Values(
        CasModification{"UnitPrice", false, "CCAM_37", "20060601", {{3102, {"AAFA001", "1", "0", "15000"}}}, CR_OK},
        CasModification{
            "UnitPriceAtCreation", false, "CCAM_37", "20050325", {{3102, {"AAFA002", "1", "0", "6000"}}}, CR_OK},
        CasModification{"UnitPriceBeforeCreation",
                        false,
                        "CCAM_37",
                        "20050324",
                        {{3102, {"AAFA002", "1", "0", "6000"}}},
                        CR_DATE_EFFET_ACTE},
        CasModification{
            "AfterTheActsEnd", false, "CCAM_39", "20310101", {{3102, {"ZZLP025", "4", "", "100"}}}, CR_DATE_EFFET_ACTE},
        CasModification{"Supplement", false, "CCAM_39", "20060601", {{3102, {"AAFA001", "1", "", "250"}}}, CR_OK},
        CasModification{"GroupingCode", false, "CCAM_42", "20060601", {{3103, {"AAFA001", "1", "ADA"}}}, CR_OK},
        CasModification{"UnknownGroupingCode",
                        false,
                        "CCAM_42",
                        "20060601",
                        {{3103, {"AAFA001", "1", "XYZ"}}},
                        CR_REGROUPEMENT_INEXISTANT},
        CasModification{
            "OverseasMajoration", false, "CCAM_47a", "20060601", {{3105, {"973", "AAFA001", "1", "0", "1500"}}}, CR_OK},
        CasModification{"MajorationOfAFundNotOverseas",
                        false,
                        "CCAM_47a",
                        "20060601",
                        {{3105, {"975", "AAFA001", "1", "0", "1500"}}},
                        CR_CAISSE_NON_DOM},
        CasModification{"NonForeseenAssociation", false, "TB02_1", "20060601", {{3107, {"1", "800"}}}, CR_OK},
        CasModification{"Threshold", false, "TB07_1", "20060601", {{3109, {"975", "8000"}}}, CR_OK},
        CasModification{"ModifierFlatAmount", false, "TB11_1", "20060601", {{3109, {"F", "2500"}}}, CR_OK},
        CasModification{"ModifierRate", false, "TB11_2", "20060601", {{3107, {"P", "1400"}}}, CR_OK},
        CasModification{"NonConventionedAmount", false, "TB12_1", "20060601", {{3121, {"500"}}}, CR_OK},
        CasModification{"NonConventionedRate", false, "TB12_2", "20060601", {{3122, {"600"}}}, CR_OK},
        CasModification{"NewGroupingCode", false, "TB13_1", "20060601", {{3123, {"NEW", "Nouveau code"}}}, CR_OK},
        CasModification{
            "GroupingCodeKnown", false, "TB13_1", "20060601", {{3123, {"ADA", "Double"}}}, CR_REGROUPEMENT_EXISTANT},
        CasModification{
            "GroupingCodeIsANature", false, "TB13_1", "20060601", {{3123, {"ACO", "Nature"}}}, CR_REGROUPEMENT_NATURE},
        CasModification{"BadInput", false, "TB12_1", "20060601", {{3121, {"5,00"}}}, 0x9001},
        CasModification{"CancelUnitPrice", true, "CCAM_37", nullptr, {PHASE_AAFA001}, CR_OK},
        CasModification{"CancelNothingRecorded", true, "CCAM_39", nullptr, {PHASE_AAFA001}, CR_NON_MODIFIE},
        CasModification{"CancelMajorationNotOverseas",
                        true,
                        "CCAM_47a",
                        nullptr,
                        {{3106, {"975", "AAFA001", "1", "0"}}},
                        CR_CAISSE_NON_DOM},
        CasModification{"CancelThreshold", true, "TB07_1", nullptr, {{3108, {"975"}}}, CR_OK},
        CasModification{"CancelModifier", true, "TB11", nullptr, {{3108, {"F"}}}, CR_OK},
        CasModification{"CancelNewGroupingCodes", true, "TB13_1", nullptr, {}, CR_OK},
        CasModification{"CancelWithInputWhereNoneIsTaken", true, "TB12", nullptr, {{1, {"ABC"}}}, CR_GROUPE_INATTENDU},
        CasModification{"ServiceWithoutOperation", true, "TB10", nullptr, {}, CR_SANS_OPERATION},
        CasModification{"NotACancelService", true, "CCAM_99", nullptr, {PHASE_AAFA001}, CR_SERVICE_INCONNU}),
    [](const auto& i) { return std::string(i.param.nom); });

// A cancel that fails leaves the flag as it was: there is nothing new for
// the next save to write.
TEST(ModificationEchouee, LeavesTheModifiedFlagAsItWas) {
  // The second argument changes the modifications file, where the first changes the referential. A
  // recorded row now bears the act ZZZZ999, so the cancel gets past the search for a recorded
  // modification, which would have given CR_NON_MODIFIE, and fails later with CR_CLE_ABSENTE.
  test::Installation inst({}, {"ligne=035:0:0=ZZZZ999"});
  ASSERT_EQ(inst.demarrer([] { return ia::InitLIB(); }), CR_OK);
  const std::string avant = korva::test::read_text(inst.modif + "/modifref.vkd");
  ia::etat().modifie = false;
  const Bytes z = zoneDe({{3101, {"ZZZZ999", "1", "0"}}});
  EXPECT_EQ(ia::AnnulerModification("CCAM_37", z.data(), static_cast<std::uint32_t>(z.size())), CR_CLE_ABSENTE);
  EXPECT_FALSE(ia::etat().modifie);
  // With the flag down and no comment the save has nothing to write. Its CR_OK alone would not
  // show that, hence the comparison with the content read before.
  ASSERT_EQ(ia::SauvegarderReferentiel(nullptr), CR_OK);
  EXPECT_EQ(korva::test::read_text(inst.modif + "/modifref.vkd"), avant);
  EXPECT_EQ(ia::TermLIB(), CR_OK);
}

// The modified values are served from their effect date, through the same
// queries the consult and rule services use.
TEST_F(Service, ModificationsAreServed) {
  // The same day as the effect date of the modifications below: a new value applies from that day
  // on, not from the day after.
  const Date juin(2006, 6, 1);
  // Values travel as whole numbers and are read back scaled. Amounts are in hundredths, so 8000
  // becomes 80.0, and the coefficient is in thousandths, so 1500 becomes 1.5.
  ASSERT_EQ(modifier("TB07_1", "20060601", {{3109, {"972", "8000"}}}), CR_OK);
  ASSERT_EQ(modifier("TB07_1", "20060601", {{3109, {"975", "7000"}}}), CR_OK);
  ASSERT_EQ(modifier("CCAM_47a", "20060601", {{3105, {"974", "AAFA001", "1", "0", "1500"}}}), CR_OK);
  ASSERT_EQ(modifier("TB12_1", "20060601", {{3121, {"500"}}}), CR_OK);
  ASSERT_EQ(modifier("TB13_1", "20060601", {{3123, {"NEW", "Nouveau code"}}}), CR_OK);
  Montant seuil971, seuil1, forfait;
  Coefficient majoration;
  ASSERT_EQ(lire([&](LectureDonnees& a) { return a.rechercherSeuilExoTM(2, juin, seuil971); }), CR_OK);
  EXPECT_DOUBLE_EQ(seuil971.lireValeur(), 80.0);  // "971" and "972" share position 2
  ASSERT_EQ(lire([&](LectureDonnees& a) { return a.rechercherSeuilExoTM(1, juin, seuil1); }), CR_OK);
  EXPECT_DOUBLE_EQ(seuil1.lireValeur(), 70.0);
  ASSERT_EQ(
      lire([&](LectureDonnees& a) { return a.rechercherMajorationDOM("AAFA001", "1", "0", 4, juin, majoration); }),
      CR_OK);
  EXPECT_DOUBLE_EQ(majoration.lireValeur(), 1.5);
  ASSERT_EQ(lire([&](LectureDonnees& a) { return a.rechercherForfaitNonConventionnes(juin, forfait); }), CR_OK);
  EXPECT_DOUBLE_EQ(forfait.lireValeur(), 5.0);
  // The search answers with a boolean while lire carries a status, so the lambda converts it. A
  // refused read access then also counts as a failure.
  EXPECT_TRUE(lire([&](LectureDonnees& a) {
                return a.rechercherExistenceCodeRegroupement("NEW", juin) ? CR_OK : CR_CLE_ABSENTE;
              }) == CR_OK);
  // A second code of the same name is refused from then on.
  EXPECT_EQ(modifier("TB13_1", "20070101", {{3123, {"NEW", "Encore"}}}), CR_REGROUPEMENT_EXISTANT);
  // Cancelled under "971" although it was recorded under "972": the two funds share one threshold,
  // so either code withdraws it and the value read goes back to 91.0.
  ASSERT_EQ(annuler("TB07_1", {{3108, {"971"}}}), CR_OK);
  ASSERT_EQ(lire([&](LectureDonnees& a) { return a.rechercherSeuilExoTM(2, juin, seuil971); }), CR_OK);
  EXPECT_DOUBLE_EQ(seuil971.lireValeur(), 91.0);
}

// Whatever the write access accepts, the next start-up reads back: every
// kind of modification recorded, saved, the library restarted, each table
// of modifications holding its new row and the values served again. Codes
// the loader would refuse (blank, lower case) are refused at the write.
TEST_F(Service, EveryKindOfModificationIsReadBackAfterARestart) {
  // Row counts of the nine tables 35 to 43. They are read from the referential without an access
  // object, at moments when no other user is at work.
  auto lignes = [] {
    std::vector<std::uint32_t> n;
    for (unsigned short t = 35; t <= 43; ++t) n.push_back(ia::etat().referentiel->lireTable(t)->lireNombreLignes());
    return n;
  };
  const std::vector<std::uint32_t> avant = lignes();
  // Each case is sent in turn to the same library, so the modifications accumulate. Eleven are
  // accepted; the last three are refused and must not add a row.
  struct Cas {
    const char* service;
    GroupeZone groupe;
    Statut cr;
  } cas[] = {
      {"CCAM_37", {3102, {"AAFA001", "1", "0", "15000"}}, CR_OK},
      {"CCAM_39", {3102, {"AAFA001", "1", "", "250"}}, CR_OK},
      {"CCAM_47a", {3105, {"973", "AAFA001", "1", "0", "1500"}}, CR_OK},
      {"TB02_1", {3107, {"1", "800"}}, CR_OK},
      {"TB07_1", {3109, {"975", "8000"}}, CR_OK},
      {"TB11_1", {3109, {"F", "2500"}}, CR_OK},
      {"TB11_2", {3107, {"P", "1400"}}, CR_OK},
      {"TB12_1", {3121, {"500"}}, CR_OK},
      {"TB12_2", {3122, {"600"}}, CR_OK},
      {"CCAM_42", {3103, {"AAFA001", "1", "ADA"}}, CR_OK},
      {"TB13_1", {3123, {"NEW", "Nouveau code"}}, CR_OK},
      {"TB13_1", {3123, {"   ", "Blanc"}}, CR_PARAMETRE},  // blanks pass the input check, not the write
      {"TB13_1", {3123, {"", "Vide"}}, 0x9001},
      {"TB13_1", {3123, {"low", "Minuscules"}}, 0x9001},
  };
  for (const Cas& c : cas)
    EXPECT_EQ(modifier(c.service, "20060601", {c.groupe}), c.cr) << c.service << " " << c.groupe.champs[0];
  // What the services answer before the restart, they answer after it.
  auto servi = [&] {
    const Date juin(2006, 6, 1);
    Montant seuil, forfait;
    Coefficient taux;
    std::string texte;
    EXPECT_EQ(lire([&](LectureDonnees& a) { return a.rechercherSeuilExoTM(1, juin, seuil); }), CR_OK);
    EXPECT_EQ(lire([&](LectureDonnees& a) { return a.rechercherForfaitNonConventionnes(juin, forfait); }), CR_OK);
    EXPECT_EQ(lire([&](LectureDonnees& a) { return a.rechercherTauxNonConventionnes(juin, taux); }), CR_OK);
    // std::to_string writes six decimals, so a threshold of 80.0 becomes "80.000000", the text
    // searched for below.
    texte = std::to_string(seuil.lireValeur()) + " " + std::to_string(forfait.lireValeur()) + " " +
            std::to_string(taux.lireValeur());
    texte += lire([&](LectureDonnees& a) {
               return a.rechercherExistenceCodeRegroupement("NEW", juin) ? CR_OK : CR_CLE_ABSENTE;
             }) == CR_OK
                 ? " NEW"
                 : " -";
    Bytes sortie;
    EXPECT_EQ(consulter("CCAM_37", "20060601", zoneDe({PHASE_AAFA001}), &sortie), CR_OK);
    // The raw output is appended as it is. Its lengths are binary, but the price inside is written
    // in digits and can be found as "15000".
    texte += " " + std::string(sortie.begin(), sortie.end());
    return texte;
  };
  const std::string avantRedemarrage = servi();
  // Makes sure the string already shows the new values. Without these checks, modifications that
  // had no effect at all would still give equal strings before and after.
  EXPECT_NE(avantRedemarrage.find("80.000000"), std::string::npos) << avantRedemarrage;
  EXPECT_NE(avantRedemarrage.find(" NEW"), std::string::npos);
  EXPECT_NE(avantRedemarrage.find("15000"), std::string::npos);
  // The save comes before the stop, so that the start-up below reads the file holding the new rows
  // and not what was in memory.
  ASSERT_EQ(ia::SauvegarderReferentiel(nullptr), CR_OK);
  ASSERT_EQ(ia::TermLIB(), CR_OK);
  ASSERT_EQ(demarrer(), CR_OK);
  const std::vector<std::uint32_t> apres = lignes();
  // New rows expected in tables 35 to 43, in that order. They add up to 11, one for each accepted
  // modification.
  const std::vector<std::uint32_t> ajoutees{1, 1, 1, 1, 1, 2, 2, 1, 1};
  for (std::size_t i = 0; i < apres.size(); ++i) EXPECT_EQ(apres[i], avant[i] + ajoutees[i]) << "table " << 35 + i;
  EXPECT_EQ(servi(), avantRedemarrage);
}

// The two functions number the funds differently: 973 has zone 3 but threshold position 4, and 974
// the reverse. A fund that is not overseas gets a status from the first and position 1 from the
// second. "97" shows that the beginning of an overseas code is not enough.
TEST(Caisses, OverseasFundsAndThresholdPositions) {
  struct Cas {
    const char* caisse;
    Statut cr;
    std::uint16_t zone;
    std::uint16_t seuil;
  };
  for (const Cas& c :
       {Cas{"971", CR_OK, 1, 2}, Cas{"972", CR_OK, 2, 2}, Cas{"973", CR_OK, 3, 4}, Cas{"974", CR_OK, 4, 3},
        Cas{"975", CR_CAISSE_NON_DOM, 0, 1}, Cas{"97", CR_CAISSE_NON_DOM, 0, 1}}) {
    // 0 is also what the table expects for funds that are not overseas, so for them the check
    // covers a zone left as it was.
    std::uint16_t zone = 0;
    EXPECT_EQ(zoneMajorationDOM(Code(c.caisse), zone), c.cr) << c.caisse;
    EXPECT_EQ(zone, c.zone) << c.caisse;
    EXPECT_EQ(positionSeuilDOM(Code(c.caisse)), c.seuil) << c.caisse;
  }
}

// ---- yes/no controls over a regulation made for the test

class ReglementationTest : public ControlesReglementation {
 public:
  // The status and the answer that every control of this object gives, set by the factory before
  // the library uses it.
  Statut cr = CR_OK;
  bool conforme = true;
  // Not owned. It points to the list kept in the Controle fixture, so the recorded calls remain
  // readable once the library has let go of the regulation. It must be set before the first
  // control, as repondre uses it without a test.
  std::vector<std::string>* appels = nullptr;

  // The call is recorded even when it is going to fail, which lets a test tell a control that
  // failed from one that did not run. On failure the answer is not written and keeps the value the
  // library gave it.
  Statut repondre(std::string appel, Booleen& reponse) {
    appels->push_back(std::move(appel));
    if (cr == CR_OK) reponse = conforme;
    return cr;
  }
  // The date comes out as day/month/year: an input of "19800229" is recorded as "29/02/1980".
  static std::string d(const Date& date) { return date.lireValeur(); }
  // Like the other overrides, it writes its name and its arguments in the order received, so two
  // fields swapped by the library change the recorded text.
  Statut appliquerCAge1(const Date& n, const Code& m, const Date& date, Booleen& r) override {
    return repondre("Age1 " + d(n) + " " + m.lireValeur() + " " + d(date), r);
  }
  Statut appliquerCAge2(const Date& n, const Code& a, const Code& ac, const Code& p, const Date& date,
                        Booleen& r) override {
    return repondre(
        "Age2 " + d(n) + " " + a.lireValeur() + " " + ac.lireValeur() + " " + p.lireValeur() + " " + d(date), r);
  }
  // From here on the date is left out of the record; only the two age controls show it. The first
  // literal is made a std::string so that the additions begin with a string and not with a plain
  // character pointer.
  Statut appliquerCAssurance(const Code& n, const Code& a, const Date&, Booleen& r) override {
    return repondre(std::string("Assurance ") + n.lireValeur() + " " + a.lireValeur(), r);
  }
  Statut appliquerCCcam(const Code& s, const Code& n, const Date&, Booleen& r) override {
    return repondre(std::string("Ccam ") + s.lireValeur() + " " + n.lireValeur(), r);
  }
  Statut appliquerCExecutant(const Code& s, const Code& a, const Code& ac, const Date&, Booleen& r) override {
    return repondre(std::string("Executant ") + s.lireValeur() + " " + a.lireValeur() + " " + ac.lireValeur(), r);
  }
  Statut appliquerCRadio(const Code& g, const Code& a, const Code& ac, const Date&, Booleen& r) override {
    return repondre(std::string("Radio ") + g.lireValeur() + " " + a.lireValeur() + " " + ac.lireValeur(), r);
  }
};

// The services' fixture with a regulation that records what it is asked. A test sets cr_ and
// conforme_, calls controler, then reads the answer and appels_.
class Controle : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    // Installed after the start-up and removed by Service::TearDown. The lambda holds the
    // fixture's address and reads cr_ and conforme_ each time it builds a regulation, so a test
    // can change them between two calls.
    ia::etat().fabriqueReglementation = [this](LectureDonnees&) {
      auto r = std::make_unique<ReglementationTest>();
      r->cr = cr_;
      r->conforme = conforme_;
      r->appels = &appels_;
      return std::unique_ptr<ControlesReglementation>(std::move(r));
    };
  }
  Statut controler(const char* service, const char* date, const std::vector<GroupeZone>& groupes, char& resultat) {
    const Bytes z = zoneDe(groupes);
    // Emptied before each call, so appels_ holds what this one call asked and nothing older.
    appels_.clear();
    return ia::ControlerDonnees(service, date, z.data(), static_cast<std::uint32_t>(z.size()), &resultat);
  }
  Statut cr_ = CR_OK;
  bool conforme_ = true;
  std::vector<std::string> appels_;
};

TEST_F(Controle, EachServiceAsksItsControlWithTheFieldsInOrder) {
  struct Cas {
    const char* service;
    GroupeZone entree;
    const char* appel;
  };
  // The last field of C_Age_2 is sent empty and reaches the control as "0", the value used when it
  // is not given. The dates arrive converted, the birth date as well as the reference date.
  const Cas cas[] = {
      {"C_Age_1", {3124, {"19800229", "F"}}, "Age1 29/02/1980 F 01/06/2006"},
      {"C_Age_2", {3125, {"19800229", "AAFA001", "1", ""}}, "Age2 29/02/1980 AAFA001 1 0 01/06/2006"},
      {"C_Assurance", {3126, {"10", "AAFA001"}}, "Assurance 10 AAFA001"},
      {"C_Ccam", {3127, {"01", "ACO"}}, "Ccam 01 ACO"},
      {"C_Executant", {3128, {"01", "AAFA001", "1"}}, "Executant 01 AAFA001 1"},
      {"C_Radio", {3128, {"R1", "AAFA001", "4"}}, "Radio R1 AAFA001 4"},
  };
  for (const Cas& c : cas) {
    char resultat = '?';
    EXPECT_EQ(controler(c.service, "20060601", {c.entree}, resultat), CR_OK) << c.service;
    EXPECT_EQ(resultat, 'O') << c.service;
    // Compares the whole list, so a control asked twice, or another one asked besides, fails as
    // much as wrong fields do.
    EXPECT_EQ(appels_, std::vector<std::string>{c.appel}) << c.service;
  }
}

// 'N' once the control ran, whatever its status; nothing when an earlier
// step failed; the referential's search statuses converted.
TEST_F(Controle, AnswerAndStatus) {
  char resultat = '?';
  // A refusal by the control is a normal result: the status stays CR_OK and only the answer
  // becomes 'N'.
  conforme_ = false;
  EXPECT_EQ(controler("C_Ccam", "20060601", {{3127, {"01", "ACO"}}}, resultat), CR_OK);
  EXPECT_EQ(resultat, 'N');
  conforme_ = true;
  // The regulation would answer yes, but it returns a status first and leaves the answer alone.
  // The caller gets 'N' with that status, which is not converted.
  cr_ = 0xD113;
  resultat = '?';
  EXPECT_EQ(controler("C_Age_1", "20060601", {{3124, {"20070101", "F"}}}, resultat), 0xD113);
  EXPECT_EQ(resultat, 'N');
  // The two search statuses are translated into the 0xD1.. range: CR_CLE_ABSENTE becomes 0xD102
  // and CR_AUCUN_HISTORIQUE becomes 0xD103.
  cr_ = CR_CLE_ABSENTE;
  EXPECT_EQ(controler("C_Ccam", "20060601", {{3127, {"01", "ACO"}}}, resultat), 0xD102);
  cr_ = CR_AUCUN_HISTORIQUE;
  EXPECT_EQ(controler("C_Ccam", "20060601", {{3127, {"01", "ACO"}}}, resultat), 0xD103);
  cr_ = CR_OK;
  // An empty birth date, first field of the input: the control never runs.
  resultat = '?';
  // 0x9001 points to field 1. The answer is 'N' although the regulation was not asked: the input
  // had already been handed to the control's operation when the field was refused.
  EXPECT_EQ(controler("C_Age_1", "20060601", {{3124, {"", "F"}}}, resultat), 0x9001);
  EXPECT_EQ(resultat, 'N');
  EXPECT_TRUE(appels_.empty());
  resultat = '?';
  // An unknown control is refused before any operation is chosen, so the caller's '?' stays.
  EXPECT_EQ(controler("C_Inconnu", "20060601", {{3124, {"20070101", "F"}}}, resultat), CR_REGLE_INCONNUE);
  EXPECT_EQ(resultat, '?');
  const Bytes z = zoneDe({{3127, {"01", "ACO"}}});
  EXPECT_EQ(ia::ControlerDonnees("C_Ccam", "20060601", z.data(), static_cast<std::uint32_t>(z.size()), nullptr),
            CR_PARAMETRE_INVALIDE);
  // Without the regulation no control runs and nothing is written.
  ia::etat().fabriqueReglementation = nullptr;
  // The answer still holds the '?' set before the unknown control, which the calls in between have
  // not changed.
  EXPECT_EQ(controler("C_Ccam", "20060601", {{3127, {"01", "ACO"}}}, resultat), CR_SANS_OPERATION);
  EXPECT_EQ(resultat, '?');
}

TEST_F(Service, RuleAndCompleteControlEntries) {
  const Bytes z = zoneDe({{3129, {"AAFA001"}}});
  const auto n = static_cast<std::uint32_t>(z.size());
  void* out = nullptr;
  std::uint32_t taille = 0;
  // C_Autre is a rule the grammar knows but no operation is attached to it, while C_Pu is not
  // known as a rule at all.
  EXPECT_EQ(ia::AppliquerRegle("C_Autre", z.data(), n, &out, &taille), CR_SANS_OPERATION);
  EXPECT_EQ(ia::AppliquerRegle("C_Pu", z.data(), n, &out, &taille), CR_REGLE_INCONNUE);
  EXPECT_EQ(ia::AppliquerRegle("C_Autre", z.data(), 0, &out, &taille), CR_ZONE_ENTREE);
  EXPECT_EQ(ia::AppliquerRegle("C_Autre", z.data(), n, nullptr, &taille), CR_POINTEUR_SORTIE);
  EXPECT_EQ(ia::ControleComplet(nullptr, n, &out, &taille), CR_ZONE_ENTREE);
  EXPECT_EQ(out, nullptr);
  // Only certain statuses are converted: an unknown service is reported as an unknown rule, and
  // 0xD112 goes through as it is.
  EXPECT_EQ(ia::convertirCodeRetour(CR_SERVICE_INCONNU), CR_REGLE_INCONNUE);
  EXPECT_EQ(ia::convertirCodeRetour(0xD112), 0xD112);
}

// This program offers no data-exchange service: a variant finds none to
// bind, runs nothing and says so with a status of its own (not the one of a
// service number without operation).
TEST_F(Service, SessionVariantsWithoutTheExchangeService) {
  EXPECT_EQ(ia::ConsulterDonnee_S("CCAM_37", "20060601", 1, ia::LibererZoneMem), CR_ECHANGE_ABSENT);
  EXPECT_EQ(ia::ModifierDonnee_S("CCAM_37", "20060601", 1), CR_ECHANGE_ABSENT);
  EXPECT_EQ(ia::LireVersion_S(1, ia::LibererZoneMem), CR_ECHANGE_ABSENT);
  EXPECT_NE(CR_ECHANGE_ABSENT, CR_SANS_OPERATION);
  // The modify variant was given a valid service and date, and still nothing has been modified.
  EXPECT_FALSE(ia::etat().modifie);
}

// ---- save

TEST_F(Service, SaveWritesOnlyWhatThereIsToWrite) {
  const std::string fichier = installation_.modif + "/modifref.vkd";
  const auto avant = korva::test::read_file(fichier);
  // No modification and no comment: the save succeeds without rewriting the file, and no
  // modif~.vkd appears beside it.
  EXPECT_EQ(ia::SauvegarderReferentiel(nullptr), CR_OK);
  EXPECT_EQ(korva::test::read_file(fichier), avant);
  EXPECT_FALSE(std::filesystem::exists(installation_.modif + "/modif~.vkd"));
  // 200 characters is the longest comment accepted, as the save further down shows; 201 is
  // refused. A line break is refused as well, and neither attempt touches the file.
  EXPECT_EQ(ia::SauvegarderReferentiel(std::string(201, 'c').c_str()), CR_PARAMETRE_INVALIDE);
  EXPECT_EQ(ia::SauvegarderReferentiel("deux\r\nlignes"), CR_PARAMETRE_INVALIDE);
  EXPECT_EQ(korva::test::read_file(fichier), avant);
  // A comment alone is written, with the next revision.
  ASSERT_EQ(ia::SauvegarderReferentiel(std::string(200, 'c').c_str()), CR_OK);
  // The header has 60 fixed characters followed by the comment. The revision takes the five digits
  // from position 43, and "00008" means the file was at revision 7.
  const std::string entete = korva::test::read_text(fichier).substr(0, 60 + 200);
  EXPECT_EQ(entete.substr(43, 5), "00008");
  EXPECT_EQ(entete.substr(60), std::string(200, 'c'));
  EXPECT_TRUE(std::filesystem::exists(installation_.modif + "/modif~.vkd"));
}

// Outputs are sized from what they hold: a comment of the modifications
// file longer than any fixed width, an amount of nine digits.
TEST(Sortie, SizedFromTheValues) {
  // 300 characters need a length on two bytes, 82 01 2C, since 0x012C is 300. The save refuses a
  // comment this long, so it has to be put straight into the file.
  const std::string commentaire(300, 'c');
  test::Installation inst({}, {"entete=commentaire:" + commentaire});
  ASSERT_EQ(inst.demarrer([] { return ia::InitLIB(); }), CR_OK);
  void* out = nullptr;
  std::uint32_t taille = 0;
  ASSERT_EQ(ia::LireVersion(&out, &taille), CR_OK);
  // Built from a pointer and a size, because the zone is binary and may hold zero bytes that would
  // cut a C string short.
  const std::string version(static_cast<const char*>(out), taille);
  EXPECT_NE(version.find("\x82\x01\x2C" + commentaire), std::string::npos);
  ia::LibererZoneMem(out);
  const Bytes prix = zoneDe({{3102, {"AAFA001", "1", "0", "999999999"}}});
  ASSERT_EQ(ia::ModifierDonnee("CCAM_37", "20060601", prix.data(), static_cast<std::uint32_t>(prix.size())), CR_OK);
  const Bytes entree = zoneDe({PHASE_AAFA001});
  ASSERT_EQ(ia::ConsulterDonnee("CCAM_37", "20060601", entree.data(), static_cast<std::uint32_t>(entree.size()), &out,
                                &taille),
            CR_OK);
  // Must be fatal: the next check reads 13 bytes, which would go past the end of a shorter output.
  ASSERT_GE(taille, 13u);
  // Group 3117 (0C 2D), 10 bytes long (0A), whose first field has 9 characters (09), each a '9'
  // (39). That makes 2 + 1 + 1 + 9 = 13 bytes.
  EXPECT_EQ(Bytes(static_cast<const byte*>(out), static_cast<const byte*>(out) + 13),
            test::hex("0C 2D 0A 09 39 39 39 39 39 39 39 39 39"));
  ia::LibererZoneMem(out);
  EXPECT_EQ(ia::TermLIB(), CR_OK);
}

TEST(Sauvegarde, RevisionStaysAtItsMaximum) {
  // 65535 is the largest value of 16 bits. Adding one would wrap to 0 and make the newest file
  // look like the oldest.
  test::Installation inst({}, {"entete=revision:65535"});
  ASSERT_EQ(inst.demarrer([] { return ia::InitLIB(); }), CR_OK);
  // Nothing has been modified, so the comment is what makes this save write the file.
  ASSERT_EQ(ia::SauvegarderReferentiel("encore"), CR_OK);
  EXPECT_EQ(korva::test::read_text(inst.modif + "/modifref.vkd").substr(43, 5), "65535");
  ASSERT_EQ(ia::TermLIB(), CR_OK);
}

TEST_F(Service, ModifiedFlagFollowsTheModificationsUntilSaved) {
  // Follows the flag through a whole cycle: down after the start, unchanged by a refused input, up
  // after a modification, down again once saved.
  EXPECT_FALSE(ia::etat().modifie);
  EXPECT_EQ(modifier("TB12_1", "20060601", {{3121, {"ABC"}}}), 0x9001);
  EXPECT_FALSE(ia::etat().modifie);
  ASSERT_EQ(modifier("TB12_1", "20060601", {{3121, {"500"}}}), CR_OK);
  EXPECT_TRUE(ia::etat().modifie);
  ASSERT_EQ(ia::SauvegarderReferentiel(nullptr), CR_OK);
  EXPECT_FALSE(ia::etat().modifie);
  EXPECT_TRUE(std::filesystem::exists(installation_.modif + "/modif~.vkd"));
}

// Every module traced in full while the services run, failures included:
// each block closes where it opened and host text lands as text.
TEST(Bibliotheque, TracedRunClosesEveryBlock) {
  test::TempDir dir("tarifref-trace");
  const std::string trace = dir / "vkd.trc";
  // Done before the start-up so that the loading is traced as well. The modules share one trace
  // file, all at level 3.
  for (std::uint16_t m = 0; m < Trace::TRACE_NB_MODULES; ++m) ASSERT_EQ(ia::InitTrace(trace.c_str(), "w", m, 3), CR_OK);
  test::Installation inst;
  ASSERT_EQ(inst.demarrer([] { return ia::InitLIB(); }), CR_OK);
  const Bytes z = zoneDe({PHASE_AAFA001});
  // The second field holds printf conversions. Taken as a format by the trace it would read
  // arguments that do not exist, and %n would write to memory. It is refused as field 2, hence
  // 0x9002 below.
  const Bytes mauvaise = zoneDe({{3101, {"AAFA001", "%n%s%s", "0"}}});
  const Bytes prix = zoneDe({{3102, {"AAFA001", "1", "0", "15000"}}});
  void* out = nullptr;
  std::uint32_t taille = 0;
  char r = 0;
  // 15 is the encoded size of the group: 2 bytes for its number, 1 for its length, 8 for "AAFA001"
  // with its length, and 2 each for "1" and "0".
  EXPECT_EQ(ia::ConsulterDonnee("CCAM_37", "20060601", z.data(), 15, &out, &taille), CR_OK);
  ia::LibererZoneMem(out);
  EXPECT_EQ(ia::ConsulterDonnee("%s%n", "20060601", z.data(), 15, &out, &taille), CR_SERVICE_INCONNU);
  EXPECT_EQ(ia::ConsulterDonnee("CCAM_37", "20060601", mauvaise.data(), static_cast<std::uint32_t>(mauvaise.size()),
                                &out, &taille),
            0x9002);
  EXPECT_EQ(ia::ModifierDonnee("CCAM_37", "20060601", prix.data(), static_cast<std::uint32_t>(prix.size())), CR_OK);
  EXPECT_EQ(ia::RechercherParFiltre("%s", &out, &taille), CR_PARAMETRE_INVALIDE);
  // Unlike "?!", this text contains letters, so it counts as a keyword that is simply not known.
  EXPECT_EQ(ia::RechercherParMotCle("%s%s%n", 0, &out, &taille), CR_CLE_ABSENTE);
  // Another service's input: its group is missing.
  EXPECT_EQ(ia::ControlerDonnees("C_Ccam", "20060601", z.data(), 15, &r),
            korva::position(korva::kPosGroupeObligatoire, 3127));
  EXPECT_EQ(ia::AppliquerRegle("C_Autre", z.data(), 15, &out, &taille), CR_SANS_OPERATION);
  EXPECT_NE(ia::ControleComplet(z.data(), 15, &out, &taille), CR_OK);
  EXPECT_EQ(ia::LireVersion(&out, &taille), CR_OK);
  ia::LibererZoneMem(out);
  EXPECT_EQ(ia::SauvegarderReferentiel("%n%s"), CR_OK);
  EXPECT_EQ(ia::AnnulerModification("CCAM_37", z.data(), 15), CR_OK);
  EXPECT_EQ(ia::ConsulterDonnee("Dump", "20060601", nullptr, 0, &out, &taille), CR_OK);
  EXPECT_EQ(ia::TermLIB(), CR_OK);
  // Each block opened in the trace raises the indentation and its end lowers it. A value of 0
  // after successes and failures alike means that no early return left a block open.
  EXPECT_EQ(Trace::lireIndentation(), 0);
  // Level 0 turns the modules off again, so the tests that follow do not write to this file.
  for (std::uint16_t m = 0; m < Trace::TRACE_NB_MODULES; ++m) ia::InitTrace(trace.c_str(), "w", m, 0);
  const std::string texte = korva::test::read_text(trace);
  // The conversions sent by the caller must appear letter for letter, which shows they were
  // written as text and not interpreted.
  for (const char* ligne : {"VKD_ConsulterDonnee : identifiant = %s%n, dateReference = 20060601",
                            "VKD_SauvegarderReferentiel : commentaire = %n%s", "identifiant %s%n non trouve",
                            "Groupe 3101, champ 1 (1) :", "FonctionsModifier::CCAM_37"})
    EXPECT_NE(texte.find(ligne), std::string::npos) << ligne;
}

// ---- library services that need no referential

TEST(Bibliotheque, TraceAndMemoryServices) {
  // Modules are numbered 0 to 9, so 10 is the first one refused.
  EXPECT_EQ(ia::InitTrace("/tmp/x", "w", 10, 3), ia::CR_MODULE_TRACE);
  void* zone = nullptr;
  // A missing pointer and a size of 0 have different statuses; in the second case there is an
  // output to clear, in the first there is none.
  EXPECT_EQ(ia::AllouerZoneMem(nullptr, 10), CR_POINTEUR_SORTIE);
  EXPECT_EQ(ia::AllouerZoneMem(&zone, 0), CR_PARAMETRE_INVALIDE);
  ASSERT_EQ(ia::AllouerZoneMem(&zone, 10), CR_OK);
  EXPECT_NE(zone, nullptr);
  ia::LibererZoneMem(zone);
  // Releasing a null zone does nothing. Callers can therefore release an output without looking at
  // the status first, as the helpers above do.
  ia::LibererZoneMem(nullptr);
}

// The module list of [VKD] ModulesTrace: pairs module:level, blanks
// skipped, a module out of 0-9 or a level out of 0-255 refused, a letter
// read as 0; applied once per process.
TEST(Bibliotheque, TraceKeysOfTheConfigurationFile) {
  // The list mixes accepted and refused pairs. 12:1 names no module and 7:300 no valid level, so
  // module 7 keeps the 1 it got first. "x:5" sets module 0 to 5, and "8" without a level is
  // refused, leaving that module at 0.
  test::TempDir dir("tarifref-trace");
  const std::string trace = dir / "vkd.trc";
  korva::test::write_text(
      dir / "korva.ini",
      "[VKD]\nFichierTrace = " + trace + "\nModeTrace = w\nModulesTrace = 7:1, 1:3, 4:2, 12:1, x:5, 7:300, 8\n");
  FichierIni ini;
  ASSERT_EQ(ini.parserFichier((dir / "korva.ini").c_str()), CR_OK);
  // This global flag makes the trace keys apply once. A start-up made earlier in the same process
  // may have raised it, and the keys would then be ignored.
  ia::etat().traceInitialisee = false;
  ia::initialiserTrace(ini);
  EXPECT_EQ(Trace::lireNiveau(1), 3);
  EXPECT_EQ(Trace::lireNiveau(4), 2);
  EXPECT_EQ(Trace::lireNiveau(0), 5);
  EXPECT_EQ(Trace::lireNiveau(7), 1);
  EXPECT_EQ(Trace::lireNiveau(8), 0);
  // Once only.
  Trace::activer(trace.c_str(), "w", 1, 0);
  ia::initialiserTrace(ini);
  EXPECT_EQ(Trace::lireNiveau(1), 0);
  // Turns off the other modules the list had enabled; module 1 is off already. The levels are
  // global and would otherwise stay for later tests.
  for (unsigned short m : {0, 4, 7}) Trace::activer(trace.c_str(), "w", m, 0);
  const std::string texte = korva::test::read_text(trace);
  // The refused values are reported in the trace. The empty parentheses belong to "8", which gives
  // no level.
  for (const char* ligne :
       {"numéro de module (12) incorrect", "niveau de profondeur (300) incorrect", "niveau de profondeur () incorrect"})
    EXPECT_NE(texte.find(ligne), std::string::npos) << ligne;
}

}  // namespace
}  // namespace tarifref
