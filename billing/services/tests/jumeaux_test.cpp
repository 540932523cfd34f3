// The YUB_ twins through the data-exchange stand-in: every twin gives what its
// plain service gives, the session's input in and its output out; the
// exchange service's refusals of the input and of the output; outputs freed
// when they cannot be handed over; the twins without a session; the trace
// switch in append mode.
#include <exchange.h>

#include <cstring>
#include <functional>

#include "banc_lots.h"

namespace nkltest {
namespace {

const char* const kCode = "1234";

// A lot of the fixtures that needs no reader: single and not secured.
Bytes lot_simple() {
  Bytes enr(128, ' ');
  enr[0] = '1';
  Bytes t6(128, 0);
  t6[0] = '6';
  return zone_group(200, {texte("LOTAPPLI"), texte("42"), texte("F"), texte("3"), hex("01"), texte("0"), texte("Nom"),
                          texte("L")}) +
         zone_group(210, {enr + t6}) + zone_group(220, {texte("1"), texte("100"), texte("L"), texte("H1")});
}

// A transmission file of the fixtures.
Bytes fichier_simple() {
  return zone_group(10, {texte("1"), texte("42"), texte("20240115")}) +
         zone_group(11, {texte("7"), texte("1"), texte("1")}) + zone_group(12, {texte("01"), {}, {}, {}, {}, {}}) +
         zone_group(13, {texte("000007001")}) + zone_group(14, {texte("256")});
}

// Invoices of two records for the portable reader, as loaded (group 152)
// or as the workstation keeps them (group 156: the three loads of the
// loading twin's entry).
Bytes factures_tla(uint16_t id, int n = 1) {
  Bytes f = texte("1FACTURE TLA");
  f.resize(256, ' ');
  Bytes z;
  for (int i = 0; i < n; ++i) z = z + zone_group(id, {texte("P"), f});
  return z;
}

// Software and data files to download.
Bytes appli_simple() { return zone_group(51, {texte("APPLI"), texte("1"), texte("CODE"), texte("TLA")}); }
Bytes donnees_simples() { return zone_group(52, {texte("DONNEES"), texte("PATIENTS"), texte("BEN")}); }

// One twin: how to call it on a session, how to call its plain service, the
// input the session holds (none when empty), and the status the service
// gives on these fixtures (the translations find none of their groups).
struct Jumeau {
  const char* nom;
  std::function<uint16_t(uint16_t)> yub;
  std::function<uint16_t(Bytes&)> nkl;
  Bytes entree;
  uint16_t statut = 0;  // what the plain service answers on these fixtures
  bool sortie = true;   // the service gives an output
};

uint16_t mono(Bytes& out, const std::function<uint16_t(void**, uint32_t*)>& f) {
  void* z = nullptr;
  uint32_t n = 0;
  const uint16_t r = f(&z, &n);
  out = z ? Bytes(static_cast<uint8_t*>(z), static_cast<uint8_t*>(z) + n) : Bytes{};
  NKL_LibererZoneMem(z);
  return r;
}
uint16_t multi(Bytes& out, const std::function<uint16_t(int16_t*, unsigned char**, uint32_t*)>& f) {
  int16_t nb = 1;
  unsigned char* blocs[1] = {nullptr};
  uint32_t tailles[1] = {0};
  const uint16_t r = f(&nb, blocs, tailles);
  out = nb > 0 && blocs[0] ? Bytes(blocs[0], blocs[0] + tailles[0]) : Bytes{};
  if (nb > 0) NKL_LibererZoneMem(blocs[0]);
  return r;
}

std::vector<Jumeau> jumeaux() {
  const Bytes lot = lot_simple();
  return {
      {"YUB_LireCartePS",
       [](uint16_t s) { return YUB_LireCartePS("CPS1", "LEC1", kCode, s); },
       [](Bytes& o) {
         return mono(o, [](void** z, uint32_t* n) { return NKL_LireCartePS("CPS1", "LEC1", kCode, z, n); });
       },
       {}},
      {"YUB_LireDroitsBrenel",
       [](uint16_t s) { return YUB_LireDroitsBrenel("CPS1", "LEC1", kCode, "20240601", s); },
       [](Bytes& o) {
         return mono(
             o, [](void** z, uint32_t* n) { return NKL_LireDroitsBrenel("CPS1", "LEC1", kCode, "20240601", z, n); });
       },
       {}},
      {"YUB_LireConfig",
       [](uint16_t s) { return YUB_LireConfig(s); },
       [](Bytes& o) { return mono(o, [](void** z, uint32_t* n) { return NKL_LireConfig(z, n); }); },
       {}},
      {"YUB_IdentifierTLA",
       [](uint16_t s) { return YUB_IdentifierTLA("LEC1", "V1", s); },
       [](Bytes& o) { return mono(o, [](void** z, uint32_t* n) { return NKL_IdentifierTLA("LEC1", "V1", z, n); }); },
       {}},
      {"YUB_DechargerBeneficiaires",
       [](uint16_t s) { return YUB_DechargerBeneficiaires("CPS1", "LEC1", kCode, "ID1", s); },
       [](Bytes& o) {
         return multi(o, [](int16_t* nb, unsigned char** b, uint32_t* t) {
           return NKL_DechargerBeneficiaires("CPS1", "LEC1", kCode, "ID1", nb, b, t);
         });
       },
       {}},
      {"YUB_FormaterLot", [](uint16_t s) { return YUB_FormaterLot("CPS1", "LEC1", kCode, s); },
       [lot](Bytes& o) {
         return multi(o, [&lot](int16_t* nb, unsigned char** b, uint32_t* t) {
           Entree e(lot);
           return NKL_FormaterLot("CPS1", "LEC1", kCode, 1, e.tz, e.tt, nb, b, t);
         });
       },
       lot},
      {"YUB_FormaterFichier", [](uint16_t s) { return YUB_FormaterFichier(s); },
       [](Bytes& o) {
         return mono(o, [](void** z, uint32_t* n) {
           const Bytes e = fichier_simple();
           return NKL_FormaterFichier(e.data(), static_cast<int32_t>(e.size()), z, n);
         });
       },
       fichier_simple()},
      {"YUB_ChargerAppli", [](uint16_t s) { return YUB_ChargerAppli("LEC1", s); },
       [](Bytes& o) {
         o.clear();
         Entree e(appli_simple());
         return NKL_ChargerAppli("LEC1", 1, e.tz, e.tt);
       },
       appli_simple(), 0, false},
      {"YUB_ChargerDonneesTLA", [](uint16_t s) { return YUB_ChargerDonneesTLA("LEC1", s); },
       [](Bytes& o) {
         o.clear();
         Entree e(donnees_simples());
         return NKL_ChargerDonneesTLA("LEC1", 1, e.tz, e.tt);
       },
       donnees_simples(), 0, false},
      {"YUB_ChargerFacturesPdT", [](uint16_t s) { return YUB_ChargerFacturesPdT("LEC1", "ID1", s); },
       [](Bytes& o) {
         return multi(o, [](int16_t* nb, unsigned char** b, uint32_t* t) {
           Entree e(factures_tla(152));
           return NKL_ChargerFacturesPdT("LEC1", "ID1", 1, e.tz, e.tt, nb, b, t);
         });
       },
       factures_tla(152)},
      {"YUB_DechargerFacturesPdT", [](uint16_t s) { return YUB_DechargerFacturesPdT("CPS1", "LEC1", kCode, "ID1", s); },
       [](Bytes& o) {
         return multi(o, [](int16_t* nb, unsigned char** b, uint32_t* t) {
           Entree e(factures_tla(156, 3));
           return NKL_DechargerFacturesPdT("CPS1", "LEC1", kCode, "ID1", 1, e.tz, e.tt, nb, b, t);
         });
       },
       factures_tla(156, 3)},
      {"YUB_DechargerFSETLA",
       [](uint16_t s) { return YUB_DechargerFSETLA("CPS1", "LEC1", kCode, "IDENT001", s); },
       [](Bytes& o) {
         return multi(o, [](int16_t* nb, unsigned char** b, uint32_t* t) {
           return NKL_DechargerFSETLA("CPS1", "LEC1", kCode, "IDENT001", nb, b, t);
         });
       },
       {}},
      {"YUB_FormaterFactures", [](uint16_t s) { return YUB_FormaterFactures("CPS1", "LEC1", kCode, '1', '0', s); },
       [](Bytes& o) {
         return mono(o, [](void** z, uint32_t* n) {
           const Bytes e = zone_group(100, {texte("1"), texte("OUI")});
           return NKL_FormaterFactures("CPS1", "LEC1", kCode, '1', '0', e.data(), static_cast<int32_t>(e.size()), z, n);
         });
       },
       zone_group(100, {texte("1"), texte("OUI")}), 0xFFFF},
      {"YUB_SecuriserFacture", [](uint16_t s) { return YUB_SecuriserFacture("CPS1", "LEC1", kCode, 1, "CTRL", s); },
       [](Bytes& o) {
         return mono(o, [](void** z, uint32_t* n) {
           const Bytes e = zone_group(100, {texte("1"), texte("OUI")});
           return NKL_SecuriserFacture("CPS1", "LEC1", kCode, 1, "CTRL", e.data(), static_cast<int32_t>(e.size()), z,
                                       n);
         });
       },
       zone_group(100, {texte("1"), texte("OUI")}), 0xFFFF},
      {"YUB_TraduireFSE", [](uint16_t s) { return YUB_TraduireFSE(s); },
       [](Bytes& o) {
         return mono(o, [](void** z, uint32_t* n) {
           const Bytes e = zone_group(100, {texte("1"), texte("OUI")});
           return NKL_TraduireFSE(e.data(), static_cast<int32_t>(e.size()), z, n);
         });
       },
       zone_group(100, {texte("1"), texte("OUI")}), 0xB000},
      {"YUB_TraduireARL", [](uint16_t s) { return YUB_TraduireARL(s); },
       [](Bytes& o) {
         return mono(o, [](void** z, uint32_t* n) {
           Entree e(zone_group(30, {texte("RECU")}));
           return NKL_TraduireARL(1, e.tz, e.tt, z, n);
         });
       },
       zone_group(30, {texte("RECU")}), 0xB064},
  };
}

class Jumeaux : public BancLots {
 protected:
  void SetUp() override {
    BancLots::SetUp();
    ASSERT_EQ(SIM_MBZ_OuvrirSession(&session), 0);
  }
  void TearDown() override {
    SIM_MBZ_FermerSession(session);
    BancLots::TearDown();
  }
  Bytes sortieSession() const {
    const void* z = nullptr;
    uint32_t n = 0;
    SIM_MBZ_LireZoneOut(session, &z, &n);
    return z ? Bytes(static_cast<const uint8_t*>(z), static_cast<const uint8_t*>(z) + n) : Bytes{};
  }
  uint32_t remises() const { return SIM_MBZ_NombreAppels("MBZ_EcrireZoneOut"); }
  uint16_t session = 0;
};

TEST_F(Jumeaux, EveryTwinGivesWhatItsServiceGives) {
  for (const Jumeau& j : jumeaux()) {
    // A first run settles what the library carries from call to call (the
    // configuration article goes with the first invoice only).
    Bytes premier;
    j.nkl(premier);
    if (!j.entree.empty()) {
      ASSERT_EQ(SIM_MBZ_DeposerZoneIn(session, j.entree.data(), static_cast<uint32_t>(j.entree.size())), 0);
    }
    const uint16_t r = j.yub(session);
    const Bytes viaSession = sortieSession();
    Bytes attendu;
    EXPECT_EQ(r, j.nkl(attendu)) << j.nom;
    EXPECT_EQ(r, j.statut) << j.nom;
    EXPECT_EQ(!viaSession.empty(), j.statut == 0 && j.sortie) << j.nom;
    EXPECT_EQ(viaSession, attendu) << j.nom;
    // The session releases the output with the library's function.
    const uint32_t liberations = SIM_MBZ_NombreLiberations();
    ASSERT_EQ(SIM_MBZ_FermerSession(session), 0);
    EXPECT_EQ(SIM_MBZ_NombreLiberations(), liberations + (viaSession.empty() ? 0 : 1)) << j.nom;
    ASSERT_EQ(SIM_MBZ_OuvrirSession(&session), 0);
  }
}

TEST_F(Jumeaux, RefusedInputs) {
  // Without an input zone the plain service is not run.
  uint32_t avant = remises();
  EXPECT_EQ(YUB_FormaterLot("CPS1", "LEC1", kCode, session), 0xF807);
  EXPECT_EQ(YUB_FormaterLot("CPS1", "LEC1", kCode, static_cast<uint16_t>(session + 100)), 0xF807);
  SIM_MBZ_InjecterStatut("MBZ_LireZoneIn", 0xF801, 1);
  EXPECT_EQ(YUB_FormaterLot("CPS1", "LEC1", kCode, session), 0xF801);
  EXPECT_EQ(remises(), avant);
  // Another code counts as no error: the service answers for the empty input.
  SIM_MBZ_InjecterStatut("MBZ_LireZoneIn", 0x1234, 1);
  EXPECT_EQ(YUB_FormaterLot("CPS1", "LEC1", kCode, session), NKL_ERR_ENTREE);
  EXPECT_EQ(remises(), avant);
  // A failure without output hands nothing over.
  EXPECT_EQ(YUB_LireCartePS("CPS1", "LEC1", "12", session), NKL_ERR_PARAMETRE);
  EXPECT_EQ(remises(), avant);
  EXPECT_EQ(echanges(), 0u);
}

TEST_F(Jumeaux, RefusedOutputsAreFreed) {
  struct Cas {
    uint16_t refus, statut;
  } cas[] = {{0xF801, 0xF801}, {0xF807, 0xF807}, {0x1111, 0x1111}};  // the output lost is never a success
  for (const Cas& c : cas) {
    const uint32_t liberations = SIM_MBZ_NombreLiberations();
    SIM_MBZ_InjecterStatut("MBZ_EcrireZoneOut", c.refus, 1);
    EXPECT_EQ(YUB_IdentifierTLA("LEC1", "V1", session), c.statut) << c.refus;
    // Not the session's: the twin freed it (the leak check sees the rest).
    EXPECT_TRUE(sortieSession().empty()) << c.refus;
    EXPECT_EQ(SIM_MBZ_NombreLiberations(), liberations) << c.refus;
  }
}

TEST_F(Jumeaux, OutputsThatComeWithAFailure) {
  // The configuration reading keeps its output whatever the status: a reader
  // that does not answer comes with the rest, handed over.
  sim.InjectStatus("Echange", 0x0400, 0, 1);
  const uint32_t avant = remises();
  EXPECT_EQ(YUB_LireConfig(session), 0x0400);
  EXPECT_EQ(remises(), avant + 1);
  EXPECT_FALSE(sortieSession().empty());
  // An empty block that a service keeps is freed by the twin, never handed
  // over: a reader error or the manager unavailable for the identification.
  ASSERT_EQ(SIM_MBZ_FermerSession(session), 0);
  ASSERT_EQ(SIM_MBZ_OuvrirSession(&session), 0);
  erreurLecteur(30, 0x15);
  EXPECT_EQ(YUB_IdentifierTLA("LEC1", "V1", session), 0xF015);
  nkl::etat().usEtatTREMO = 0x8FFF;
  EXPECT_EQ(YUB_IdentifierTLA("LEC1", "V1", session), 0x8FFF);
  nkl::etat().usEtatTREMO = 0;
  EXPECT_EQ(remises(), avant + 1);
  EXPECT_TRUE(sortieSession().empty());
}

TEST_F(Jumeaux, TwinsWithoutSession) {
  char viaJumeau[13] = {}, direct[13] = {};
  ASSERT_EQ(YUB_LireDateLecteur("LEC1", viaJumeau), 0);
  ASSERT_EQ(NKL_LireDateLecteur("LEC1", direct), 0);
  EXPECT_STREQ(viaJumeau, direct);
  ASSERT_EQ(YUB_MajDateLecteur("LEC1", "202502281745"), 0);
  ASSERT_EQ(YUB_LireDateLecteur("LEC1", viaJumeau), 0);
  EXPECT_STREQ(viaJumeau, "202502281745");
  EXPECT_EQ(YUB_EffacerTLA("CPS1", "LEC1", kCode, "ID1", "BEN"), 0);
  EXPECT_EQ(YUB_EffacerTLA("CPS1", "LEC1", kCode, "ID1", "XYZ"), NKL_ERR_PARAMETRE);
  nkl::etat().bSerieEnCours = true;
  EXPECT_EQ(YUB_LireDateLecteur("LEC1", viaJumeau), NKL_ERR_SERIE_EN_COURS);
  nkl::etat().bSerieEnCours = false;
}

TEST_F(Jumeaux, TraceSwitchAppends) {
  const std::filesystem::path trace = inst.travail() / "trace.txt";
  korva::test::write_text(trace, "avant\n");
  ASSERT_EQ(YUB_InitTrace(trace.c_str(), "w", 7, 1), 0);
  ASSERT_EQ(YUB_LireConfig(session), 0);
  NKL_TermLIB();
  const std::string contenu = korva::test::read_text(trace);
  EXPECT_EQ(contenu.rfind("avant\n", 0), 0u) << "the caller's mode did not empty the file";
  EXPECT_NE(contenu.find("YUB_LireConfig"), std::string::npos);
  ASSERT_EQ(NKL_InitLIB(), 0);
}

}  // namespace
}  // namespace nkltest
