// libtarifref.so loaded by name as a host loads it: the worked example of
// the test referential byte for byte (consult at three dates, search by
// filter, modify then consult, save, restart, cancel), the library's
// exported names, and every session variant through the data-exchange
// stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <exchange.h>

#include "OutilsServices.h"
#include "include/tarifref.h"

namespace {

using tarifref::test::Bytes;
using tarifref::test::GroupeZone;
using tarifref::test::hex;
using tarifref::test::zoneDe;

// The exported functions, bound by name.
struct Vkd {
  // Each pointer takes its type from the declaration in tarifref.h, so a changed signature shows
  // at compile time, while a name missing from the exports shows only in the lookup done here. The
  // pointers hold only as long as the library stays loaded.
  explicit Vkd(const korva::test::Library& l) {
// One name serves three uses: the member to fill, the declared function whose type is taken, and,
// turned into text, the exported symbol.
#define VKD_LIER(nom) nom = l.get<decltype(&::nom)>(#nom)
    VKD_LIER(VKD_InitLIB);
    VKD_LIER(VKD_TermLIB);
    VKD_LIER(VKD_LibererZoneMem);
    VKD_LIER(VKD_LireVersion);
    VKD_LIER(VKD_ConsulterDonnee);
    VKD_LIER(VKD_RechercherParFiltre);
    VKD_LIER(VKD_ModifierDonnee);
    VKD_LIER(VKD_AnnulerModification);
    VKD_LIER(VKD_SauvegarderReferentiel);
    VKD_LIER(VKD_RechercherParMotCle_S);
    VKD_LIER(VKD_RechercherParFiltre_S);
    VKD_LIER(VKD_ConsulterDonnee_S);
    VKD_LIER(VKD_ModifierDonnee_S);
    VKD_LIER(VKD_AnnulerModification_S);
    VKD_LIER(VKD_ControlerDonnees_S);
    VKD_LIER(VKD_AppliquerRegle_S);
    VKD_LIER(VKD_ControleComplet_S);
    VKD_LIER(VKD_LireVersion_S);
#undef VKD_LIER
  }
  // A member bears the name of its function, so the type must be written with the leading :: to
  // reach the global declaration. A service added here also needs its line in the constructor,
  // else its pointer stays unset.
  decltype(&::VKD_InitLIB) VKD_InitLIB;
  decltype(&::VKD_TermLIB) VKD_TermLIB;
  decltype(&::VKD_LibererZoneMem) VKD_LibererZoneMem;
  decltype(&::VKD_LireVersion) VKD_LireVersion;
  decltype(&::VKD_ConsulterDonnee) VKD_ConsulterDonnee;
  decltype(&::VKD_RechercherParFiltre) VKD_RechercherParFiltre;
  decltype(&::VKD_ModifierDonnee) VKD_ModifierDonnee;
  decltype(&::VKD_AnnulerModification) VKD_AnnulerModification;
  decltype(&::VKD_SauvegarderReferentiel) VKD_SauvegarderReferentiel;
  decltype(&::VKD_RechercherParMotCle_S) VKD_RechercherParMotCle_S;
  decltype(&::VKD_RechercherParFiltre_S) VKD_RechercherParFiltre_S;
  decltype(&::VKD_ConsulterDonnee_S) VKD_ConsulterDonnee_S;
  decltype(&::VKD_ModifierDonnee_S) VKD_ModifierDonnee_S;
  decltype(&::VKD_AnnulerModification_S) VKD_AnnulerModification_S;
  decltype(&::VKD_ControlerDonnees_S) VKD_ControlerDonnees_S;
  decltype(&::VKD_AppliquerRegle_S) VKD_AppliquerRegle_S;
  decltype(&::VKD_ControleComplet_S) VKD_ControleComplet_S;
  decltype(&::VKD_LireVersion_S) VKD_LireVersion_S;
};

// The worked example's input: 3101 {"AAFA001", "1", "0"}.
const Bytes ENTREE = hex("0C 1D 0C 07 41 41 46 41 30 30 31 01 31 01 30");
// At 2006-06-01: 3117 {"14000"}, 3130 {"200603010000"} (the recorded price).
const Bytes JUIN_2006 = hex("0C 2D 06 05 31 34 30 30 30 0C 3A 0D 0C 32 30 30 36 30 33 30 31 30 30 30 30");
// Group 3000 (0B B8) of 18 bytes (12): the count "2" takes 2 bytes, then each act code takes 8,
// its length 07 and seven characters, and 2 + 8 + 8 = 18.
const Bytes FILTRE_AAFA = hex("0B B8 12 01 32 07 41 41 46 41 30 30 31 07 41 41 46 41 30 30 32");

// Every test gets a freshly started library on an installation of its own, so a modification made
// by one test does not reach the next.
class Hote : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, which would otherwise call through pointers of a
  // library that is not there.
  void SetUp() override {
    ASSERT_TRUE(bibliotheque_) << dlerror();
    ASSERT_EQ(demarrer(), VKD_OK);
  }
  void TearDown() override { vkd.VKD_TermLIB(); }
  // Also called by the worked example after VKD_TermLIB: the restart then runs on the same
  // installation and finds the files saved there.
  uint16_t demarrer() {
    return installation.demarrer([this] { return vkd.VKD_InitLIB(); });
  }

  // One consultation as a host makes it, with the result copied out of the library's memory. The
  // pointer and size start at null and zero, so a refused call that gives no output leaves sortie
  // empty, which the refusal cases check.
  uint16_t consulter(const char* date, Bytes& sortie, const Bytes& entree = ENTREE) {
    Bytes copie = entree;  // the library never writes the host's input
    void* out = nullptr;
    uint32_t taille = 0;
    const uint16_t cr =
        vkd.VKD_ConsulterDonnee("CCAM_37", date, copie.data(), static_cast<uint32_t>(copie.size()), &out, &taille);
    EXPECT_EQ(copie, entree);
    // The bytes are copied before the release: the zone belongs to the library and must not be
    // read after VKD_LibererZoneMem.
    sortie.assign(static_cast<const uint8_t*>(out), static_cast<const uint8_t*>(out) + taille);
    vkd.VKD_LibererZoneMem(out);
    return cr;
  }

  // Members are built in the order of their declaration, so the library must stay ahead of vkd,
  // whose constructor looks the names up in it. They go in reverse order, the library last.
  korva::test::Library bibliotheque_{"libtarifref.so"};
  Vkd vkd{bibliotheque_};
  tarifref::test::Installation installation;
};

// The steps build on each other: the price changed in memory is saved, read back by a restarted
// library, then cancelled. Moving a step changes what the following consultations must answer.
TEST_F(Hote, WorkedExampleOfTheTestReferential) {
  Bytes sortie;
  ASSERT_EQ(consulter("20060601", sortie), VKD_OK);
  EXPECT_EQ(sortie, JUIN_2006);
  // The recorded price starts on 2006-03-01, so in January the referential's own 13000 answers,
  // and group 3130, which dates a recorded price, is absent.
  ASSERT_EQ(consulter("20060115", sortie), VKD_OK);
  EXPECT_EQ(sortie, hex("0C 2D 06 05 31 33 30 30 30"));
  // A date without a price gives the date status and no output at all, not an empty group.
  EXPECT_EQ(consulter("20050324", sortie), VKD_ERR_DATE);
  EXPECT_TRUE(sortie.empty());

  void* out = nullptr;
  uint32_t taille = 0;
  ASSERT_EQ(vkd.VKD_RechercherParFiltre("AAFA", &out, &taille), VKD_OK);
  EXPECT_EQ(Bytes(static_cast<const uint8_t*>(out), static_cast<const uint8_t*>(out) + taille), FILTRE_AAFA);
  vkd.VKD_LibererZoneMem(out);

  // 3102 {"AAFA001", "1", "0", "15000"} from 2006-06-01.
  Bytes prix = zoneDe({{3102, {"AAFA001", "1", "0", "15000"}}});
  // The new price starts on 2006-06-01 and stands beside the one of 2006-03-01: June answers 15000
  // dated 200606010000, while 15 March still answers 14000.
  ASSERT_EQ(vkd.VKD_ModifierDonnee("CCAM_37", "20060601", prix.data(), static_cast<uint32_t>(prix.size())), VKD_OK);
  const Bytes modifie = hex("0C 2D 06 05 31 35 30 30 30 0C 3A 0D 0C 32 30 30 36 30 36 30 31 30 30 30 30");
  ASSERT_EQ(consulter("20060601", sortie), VKD_OK);
  EXPECT_EQ(sortie, modifie);
  ASSERT_EQ(consulter("20060315", sortie), VKD_OK);
  EXPECT_EQ(sortie, JUIN_2006);

  // With a null argument the modifications go to the installation's own file, modifref.vkd, which
  // is read just below and again by the restart.
  ASSERT_EQ(vkd.VKD_SauvegarderReferentiel(nullptr), VKD_OK);
  // Two unit-price rows now (the frame "035", then its row count).
  const std::string fichier = korva::test::read_text(installation.modif + "/modifref.vkd");
  // The search starts at the first 1A byte, so that the characters "035" in the bytes before it
  // cannot be taken for the frame. Without a 1A byte the result is npos, which the next line
  // catches.
  const auto cadre = fichier.find("035", fichier.find('\x1A'));
  ASSERT_NE(cadre, std::string::npos);
  // The row count is the four bytes after the three characters of the identifier, high byte first:
  // one row for 14000 and one for 15000.
  EXPECT_EQ(Bytes(fichier.begin() + static_cast<long>(cadre) + 3, fichier.begin() + static_cast<long>(cadre) + 7),
            hex("00 00 00 02"));

  // Ending the library drops what it holds in memory, so the 15000 found after the restart can
  // come only from the saved file.
  ASSERT_EQ(vkd.VKD_TermLIB(), VKD_OK);
  ASSERT_EQ(demarrer(), VKD_OK);
  ASSERT_EQ(consulter("20060601", sortie), VKD_OK);
  EXPECT_EQ(sortie, modifie);

  // The call takes no date and removes both recorded prices of the key: June falls back to the
  // referential's 13000, not to the 14000 recorded before. The cast is there because the interface
  // takes a non-const pointer.
  ASSERT_EQ(
      vkd.VKD_AnnulerModification("CCAM_37", const_cast<uint8_t*>(ENTREE.data()), static_cast<uint32_t>(ENTREE.size())),
      VKD_OK);
  ASSERT_EQ(consulter("20060601", sortie), VKD_OK);
  EXPECT_EQ(sortie, hex("0C 2D 06 05 31 33 30 30 30"));
}

// Faults of the host's input as the host sees them.
TEST_F(Hote, MalformedInputs) {
  struct Cas {
    const char* nom;
    Bytes entree;
    uint16_t cr;
  };
  // Some statuses carry a position: VKD_ERR_CHAMP adds the rank of the field, 2 for the activity,
  // and VKD_ERR_OCCURRENCES the number of the group expected, 3101 even though 3102 was given. The
  // raw zones break the lengths: a group announcing 13 bytes where 12 follow, a field ending one
  // byte after its group, a length written on five bytes, half a group number. The last case is
  // well formed and fails on its key alone.
  const Cas cas[] = {
      {"ActCodeTooLong", zoneDe({{3101, {"AAFA001AAFA001", "1", "0"}}}), VKD_ERR_CHAMP + 1},
      {"ActivityLowerCase", zoneDe({{3101, {"AAFA001", "a", "0"}}}), VKD_ERR_CHAMP + 2},
      {"PhaseTwoCharacters", zoneDe({{3101, {"AAFA001", "1", "00"}}}), VKD_ERR_CHAMP + 3},
      {"FieldMissing", zoneDe({{3101, {"AAFA001", "1"}}}), VKD_ERR_NB_CHAMPS + 1},
      {"FieldMore", zoneDe({{3101, {"AAFA001", "1", "0", "0"}}}), VKD_ERR_NB_CHAMPS + 1},
      {"WrongGroup", zoneDe({{3102, {"AAFA001", "1", "0", "15000"}}}), VKD_ERR_OCCURRENCES + 3101},
      {"DataLeft", zoneDe({{3101, {"AAFA001", "1", "0"}}, {3101, {"AAFA001", "1", "0"}}}), VKD_ERR_GROUPE + 2},
      {"GroupPastData", hex("0C 1D 0D 07 41 41 46 41 30 30 31 01 31 01 30"), VKD_ERR_ZONE},
      {"FieldPastGroup", hex("0C 1D 0C 07 41 41 46 41 30 30 31 01 31 02 30 30"), VKD_ERR_ZONE},
      {"LengthOnFiveBytes", hex("0C 1D 85 00 00 00 00 0C"), VKD_ERR_ZONE},
      {"HeaderOnly", hex("0C"), VKD_ERR_ZONE},
      {"UnknownAct", zoneDe({{3101, {"AAAA001", "1", "0"}}}), VKD_ERR_CLE_ABSENTE},
  };
  // A refused input must also leave the output empty, whichever stage refused it; the case's name
  // tells the failures apart.
  for (const Cas& c : cas) {
    Bytes sortie;
    EXPECT_EQ(consulter("20060601", sortie, c.entree), c.cr) << c.nom;
    EXPECT_TRUE(sortie.empty()) << c.nom;
  }
}

// ---- session variants

struct CasSession {
  // Also the suffix of the generated test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* nom;
  // Runs the variant on the session; `resultat` for the yes/no control.
  uint16_t (*appel)(const Vkd&, uint16_t session, char* resultat);
  Bytes entree;  // deposited before the call (none when empty)
  // Either a status of the library or one of the exchange, such as 0xF807, which the variant
  // passes on unchanged.
  uint16_t cr;
  Bytes sortie;         // what the session holds after the call
  char resultat = '?';  // the control's answer ('?': not written)
};

// The test framework finds this by the type's namespace and prints the case's name in its messages
// instead of a dump of the structure's bytes.
void PrintTo(const CasSession& c, std::ostream* os) { *os << c.nom; }

// Hote derives from the plain test class, so the parameter comes from the separate interface.
class Session : public Hote, public ::testing::WithParamInterface<CasSession> {};

// One path for every variant: deposit the input, run, read what the session holds, close, then
// count the releases. The output is read before the close because the close releases it.
TEST_P(Session, ReadsRunsAndHandsOver) {
  const CasSession& c = GetParam();
  uint16_t session = 0;
  ASSERT_EQ(SIM_MBZ_OuvrirSession(&session), 0);
  // An empty entree means that nothing is deposited, not that an empty zone is: this is what makes
  // the cases without input answer 0xF807.
  if (!c.entree.empty()) {
    ASSERT_EQ(SIM_MBZ_DeposerZoneIn(session, c.entree.data(), static_cast<uint32_t>(c.entree.size())), 0);
  }
  // Only the difference matters, as earlier tests may already have moved the counter.
  const uint32_t liberations = SIM_MBZ_NombreLiberations();
  // The same mark as the default in CasSession, so a variant that leaves the answer alone passes
  // the last check and one that writes it by mistake does not.
  char resultat = '?';
  EXPECT_EQ(c.appel(vkd, session, &resultat), c.cr);
  const void* out = nullptr;
  uint32_t taille = 0;
  ASSERT_EQ(SIM_MBZ_LireZoneOut(session, &out, &taille), 0);
  EXPECT_EQ(Bytes(static_cast<const uint8_t*>(out), static_cast<const uint8_t*>(out) + taille), c.sortie);
  // The session releases the output it took, once, through the library.
  ASSERT_EQ(SIM_MBZ_FermerSession(session), 0);
  // One release for a case with output, none for the others: a second release or a forgotten one
  // both show here.
  EXPECT_EQ(SIM_MBZ_NombreLiberations() - liberations, c.sortie.empty() ? 0u : 1u);
  EXPECT_EQ(resultat, c.resultat);
}

// In order: version 0121, CCAM base 04000, modification date with its time, variant, comment and
// revision 7, as the header queries of the referential give them.
Bytes groupe3600() { return zoneDe({{3600, {"0121", "04000", "200602150000", "CABINET", "Mes tarifs", "7", "0113"}}}); }

// The lambdas capture nothing, which lets them convert to the plain function pointer of
// CasSession. The control writes 'N' even when it returns a field error, but leaves '?' when the
// input is missing or the control unknown. The keyword case passes mask 2, which keeps AAFA002
// alone: 2 bytes for the count and 8 for the code make the length 0A.
INSTANTIATE_TEST_SUITE_P(
    Variantes, Session,
    ::testing::Values(
        CasSession{"Consult",
                   [](const Vkd& v, uint16_t s, char*) { return v.VKD_ConsulterDonnee_S("CCAM_37", "20060601", s); },
                   ENTREE, VKD_OK, JUIN_2006},
        CasSession{"ConsultWithoutInput",
                   [](const Vkd& v, uint16_t s, char*) { return v.VKD_ConsulterDonnee_S("CCAM_37", "20060601", s); },
                   {},
                   0xF807,
                   {}},
        CasSession{"ConsultFailing",
                   [](const Vkd& v, uint16_t s, char*) { return v.VKD_ConsulterDonnee_S("CCAM_37", "20050324", s); },
                   ENTREE,
                   VKD_ERR_DATE,
                   {}},
        CasSession{"Filter",
                   [](const Vkd& v, uint16_t s, char*) { return v.VKD_RechercherParFiltre_S("AAFA", s); },
                   {},
                   VKD_OK,
                   FILTRE_AAFA},
        CasSession{"Keyword",
                   [](const Vkd& v, uint16_t s, char*) { return v.VKD_RechercherParMotCle_S("Echographie", 2, s); },
                   {},
                   VKD_OK,
                   hex("0B B8 0A 01 31 07 41 41 46 41 30 30 32")},
        CasSession{"Version",
                   [](const Vkd& v, uint16_t s, char*) { return v.VKD_LireVersion_S(s); },
                   {},
                   VKD_OK,
                   groupe3600()},
        CasSession{"Modify",
                   [](const Vkd& v, uint16_t s, char*) { return v.VKD_ModifierDonnee_S("CCAM_37", "20060601", s); },
                   zoneDe({{3102, {"AAFA001", "1", "0", "15000"}}}),
                   VKD_OK,
                   {}},
        CasSession{"ModifyWithoutInput",
                   [](const Vkd& v, uint16_t s, char*) { return v.VKD_ModifierDonnee_S("CCAM_37", "20060601", s); },
                   {},
                   0xF807,
                   {}},
        CasSession{"Cancel",
                   [](const Vkd& v, uint16_t s, char*) { return v.VKD_AnnulerModification_S("CCAM_37", s); },
                   ENTREE,
                   VKD_OK,
                   {}},
        CasSession{
            "ControlAnswersYes",
            [](const Vkd& v, uint16_t s, char* r) { return v.VKD_ControlerDonnees_S("C_Ccam", "20060601", s, r); },
            zoneDe({{3127, {"02", "ACO"}}}),
            VKD_OK,
            {},
            'O'},
        // The birth date, first field, is empty: the control answers no.
        CasSession{
            "Control",
            [](const Vkd& v, uint16_t s, char* r) { return v.VKD_ControlerDonnees_S("C_Age_1", "20060601", s, r); },
            zoneDe({{3124, {"", "F"}}}),
            VKD_ERR_CHAMP + 1,
            {},
            'N'},
        CasSession{
            "ControlWithoutInput",
            [](const Vkd& v, uint16_t s, char* r) { return v.VKD_ControlerDonnees_S("C_Age_1", "20060601", s, r); },
            {},
            0xF807,
            {}},
        CasSession{"ControlUnknown",
                   [](const Vkd& v, uint16_t s, char* r) { return v.VKD_ControlerDonnees_S("C_Pu", "20060601", s, r); },
                   zoneDe({{3127, {"01", "ACO"}}}),
                   VKD_ERR_REGLE_SERVICE,
                   {}},
        CasSession{"Rule",
                   [](const Vkd& v, uint16_t s, char*) { return v.VKD_AppliquerRegle_S("C_Autre", s); },
                   zoneDe({{3129, {"AAFA001"}}}),
                   VKD_ERR_SANS_OPERATION,
                   {}},
        CasSession{"RuleWithoutInput",
                   [](const Vkd& v, uint16_t s, char*) { return v.VKD_AppliquerRegle_S("C_Autre", s); },
                   {},
                   0xF807,
                   {}},
        CasSession{"CompleteControlWithoutInput",
                   [](const Vkd& v, uint16_t s, char*) { return v.VKD_ControleComplet_S(s); },
                   {},
                   0xF807,
                   {}}),
    [](const auto& i) { return std::string(i.param.nom); });

// A read that fails stops the variant before its service: the modification
// it carried is not made.
TEST_F(Hote, FailedReadRunsNothing) {
  Bytes sortie;
  // Session 999 was not opened, so reading its input fails and the variant returns the exchange's
  // status.
  EXPECT_EQ(vkd.VKD_ModifierDonnee_S("CCAM_37", "20060601", 999), 0xF807);
  ASSERT_EQ(consulter("20060601", sortie), VKD_OK);
  EXPECT_EQ(sortie, JUIN_2006);
  EXPECT_EQ(vkd.VKD_SauvegarderReferentiel(nullptr), VKD_OK);
  // The save has nothing to write: it still answers VKD_OK and leaves no modif~.vkd behind.
  EXPECT_FALSE(std::filesystem::exists(installation.modif + "/modif~.vkd"));
}

// A zone the exchange service refuses stays the library's and is released
// at once (the sanitizer's leak check would see it otherwise): the host gets
// the exchange's status and no output.
TEST_F(Hote, RefusedOutputIsReleased) {
  const uint32_t liberations = SIM_MBZ_NombreLiberations();
  // These three variants read no input, so on a session that was not opened the first refusal
  // comes when they hand over an output already built.
  EXPECT_EQ(vkd.VKD_RechercherParFiltre_S("AAFA", 999), 0xF807);
  EXPECT_EQ(vkd.VKD_LireVersion_S(998), 0xF807);
  EXPECT_EQ(vkd.VKD_RechercherParMotCle_S("ECHOGRAPHIE", 0, 997), 0xF807);
  uint16_t session = 0;
  ASSERT_EQ(SIM_MBZ_OuvrirSession(&session), 0);
  ASSERT_EQ(SIM_MBZ_DeposerZoneIn(session, ENTREE.data(), static_cast<uint32_t>(ENTREE.size())), 0);
  // The status is forced on one call of the write alone: the session is open and its input
  // readable, so the service runs fully before the refusal.
  SIM_MBZ_InjecterStatut("MBZ_EcrireZoneOut", 0xF801, 1);
  EXPECT_EQ(vkd.VKD_ConsulterDonnee_S("CCAM_37", "20060601", session), 0xF801);
  const void* out = nullptr;
  uint32_t taille = 0;
  ASSERT_EQ(SIM_MBZ_LireZoneOut(session, &out, &taille), 0);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(SIM_MBZ_FermerSession(session), 0);
  // Closing the session adds no release, since it did not take the zone.
  EXPECT_EQ(SIM_MBZ_NombreLiberations(), liberations);
}

// The services that give no output never hand one over; a failing read
// runs nothing.
TEST_F(Hote, VariantsWithoutOutputNeverWrite) {
  uint16_t session = 0;
  ASSERT_EQ(SIM_MBZ_OuvrirSession(&session), 0);
  const Bytes prix = zoneDe({{3102, {"AAFA001", "1", "0", "15000"}}});
  ASSERT_EQ(SIM_MBZ_DeposerZoneIn(session, prix.data(), static_cast<uint32_t>(prix.size())), 0);
  const uint32_t ecritures = SIM_MBZ_NombreAppels("MBZ_EcrireZoneOut");
  // The forced status applies to one read, so the same call succeeds further down with the zone
  // still deposited.
  SIM_MBZ_InjecterStatut("MBZ_LireZoneIn", 0xF801, 1);
  EXPECT_EQ(vkd.VKD_ModifierDonnee_S("CCAM_37", "20060601", session), 0xF801);
  Bytes sortie;
  ASSERT_EQ(consulter("20060601", sortie), VKD_OK);
  EXPECT_EQ(sortie, JUIN_2006);
  EXPECT_EQ(vkd.VKD_ModifierDonnee_S("CCAM_37", "20060601", session), VKD_OK);
  // The cancellation takes the key group 3101, so this deposit takes the place of the price group
  // 3102.
  ASSERT_EQ(SIM_MBZ_DeposerZoneIn(session, ENTREE.data(), static_cast<uint32_t>(ENTREE.size())), 0);
  EXPECT_EQ(vkd.VKD_AnnulerModification_S("CCAM_37", session), VKD_OK);
  char resultat = '?';
  // The session still holds group 3101 where this control expects 3124, and the status names the
  // group expected.
  EXPECT_EQ(vkd.VKD_ControlerDonnees_S("C_Age_1", "20060601", session, &resultat), VKD_ERR_OCCURRENCES + 3124);
  // The count covers a failed read, two successes and a refused control, none of which may call
  // the write.
  EXPECT_EQ(SIM_MBZ_NombreAppels("MBZ_EcrireZoneOut"), ecritures);
  ASSERT_EQ(SIM_MBZ_FermerSession(session), 0);
}

// The complete control of an invoice with errors of both levels, on the
// rules' referential: the session receives the output that the plain
// service gives with its level, and the level comes back.
TEST(HoteRegles, CompleteControlHandsItsOutputOverWithItsLevel) {
  korva::test::Library bibliotheque("libtarifref.so");
  ASSERT_TRUE(bibliotheque) << dlerror();
  const Vkd vkd(bibliotheque);
  // The plain service is not among the members of Vkd, so it is bound here by the same means.
  const auto controleComplet = bibliotheque.get<decltype(&::VKD_ControleComplet)>("VKD_ControleComplet");
  tarifref::test::Installation installation({}, {}, "services_regles.txt", "regles_modifications.txt");
  ASSERT_EQ(installation.demarrer([&] { return vkd.VKD_InitLIB(); }), VKD_OK);
  // Two acts on one date, incompatible with each other (level 1), the
  // first with a grouping code its activity does not have (level 2).
  std::vector<std::string> dents = {"2", "21", "22"};
  // Three values followed by 14 empty strings give group 2200 its 17 fields.
  dents.resize(17);
  // The first field of groups 1610, 1870, 2020 and 2100 ties them to act 1 or act 2. Both acts are
  // dated 20060601: HAAA001 with the grouping code ADA and HDDD004 with ADC.
  Bytes facture = zoneDe({
      {1000, {"1234567", "8", "", "", "1", "01", "", "", "1", "", "", "", "19700101"}},
      {1511, {"AS"}},
      {1610, {"1", "20060601", "1", "ADA", "", "", "", "", "", "", "10000", "10000", "070"}},
      {2020, {"1", "10000"}},
      {2100, {"1", "HAAA001", "", "1", "0", "", "", "", "", "", "", "", ""}},
      {1610, {"2", "20060601", "1", "ADC", "", "", "", "", "", "", "3000", "3000", "070"}},
      {1870, {"2", "7654321", "9", "01"}},
      {2020, {"2", "3000"}},
      {2100, {"2", "HDDD004", "", "1", "0", "", "", "", "", "", "", "", ""}},
      {2200, dents},
      {1900, {"751"}},
  });
  void* out = nullptr;
  uint32_t taille = 0;
  // Errors of both levels are present and the status gives the higher one.
  ASSERT_EQ(controleComplet(facture.data(), static_cast<uint32_t>(facture.size()), &out, &taille),
            VKD_CONTROLE_NIVEAU_2);
  const Bytes attendu(static_cast<const uint8_t*>(out), static_cast<const uint8_t*>(out) + taille);
  vkd.VKD_LibererZoneMem(out);
  // Without this guard two empty outputs would compare equal below and prove nothing.
  ASSERT_FALSE(attendu.empty());

  uint16_t session = 0;
  ASSERT_EQ(SIM_MBZ_OuvrirSession(&session), 0);
  ASSERT_EQ(SIM_MBZ_DeposerZoneIn(session, facture.data(), static_cast<uint32_t>(facture.size())), 0);
  EXPECT_EQ(vkd.VKD_ControleComplet_S(session), VKD_CONTROLE_NIVEAU_2);
  const void* sortie = nullptr;
  ASSERT_EQ(SIM_MBZ_LireZoneOut(session, &sortie, &taille), 0);
  EXPECT_EQ(Bytes(static_cast<const uint8_t*>(sortie), static_cast<const uint8_t*>(sortie) + taille), attendu);
  const uint32_t liberations = SIM_MBZ_NombreLiberations();
  ASSERT_EQ(SIM_MBZ_FermerSession(session), 0);
  // The second output belongs to the session, so the test does not release it: closing does, once.
  EXPECT_EQ(SIM_MBZ_NombreLiberations(), liberations + 1);
  // This test has no fixture to end the library. The end comes after the close, which still
  // releases through the library.
  EXPECT_EQ(vkd.VKD_TermLIB(), VKD_OK);
}

}  // namespace
