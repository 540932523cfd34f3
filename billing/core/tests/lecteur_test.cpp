// Reader dialogue and requests against the reader-manager stand-in, with
// scripted answers and faults: exclusivity retries, the resend after an
// abort by the reader, error reports and their lengths, the card-context
// segment both ways, the resource and cardholder-code checks, request sizes,
// inserted input fields and the fixed requests.
#include <gtest/gtest.h>

#include <korva/test_support.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalogue.h"
#include "etat.h"
#include "installation.h"
#include "lecteur.h"
#include "sysutil.h"
#include "tables.h"

namespace nkl {
namespace {

namespace ctx = korva::contexte_zrm;
using korva::test::Bytes;
using korva::test::hex;

// The stand-in's test functions, bound from the loaded libraries.
struct Simulateur {
  // The two handles come first because the pointers below are initialised in declaration order and
  // call client.get. With RTLD_NODELETE the libraries stay mapped after a Simulateur is destroyed,
  // so pointers taken from them remain valid.
  korva::test::Library client{"libtremocl.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE};
  korva::test::Library information{"libtremoin.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE};
  void (*Reset)() = client.get<void (*)()>("SIM_TremoReset");
  void (*InjectStatus)(const char*, uint16_t, uint32_t, uint32_t) =
      client.get<void (*)(const char*, uint16_t, uint32_t, uint32_t)>("SIM_TremoInjectStatus");
  void (*InjectAnswer)(uint32_t, const uint8_t*,
                       uint32_t) = client.get<void (*)(uint32_t, const uint8_t*, uint32_t)>("SIM_TremoInjectAnswer");
  int (*Busy)(const char*, uint32_t) = client.get<int (*)(const char*, uint32_t)>("SIM_TremoBusy");
  uint32_t (*CallCount)(const char*) = client.get<uint32_t (*)(const char*)>("SIM_TremoCallCount");
  uint32_t (*LogCount)() = client.get<uint32_t (*)()>("SIM_TremoLogCount");
  int (*GetContext)(uint16_t, uint16_t,
                    uint8_t*) = client.get<int (*)(uint16_t, uint16_t, uint8_t*)>("SIM_TremoGetContext");

  void repondre(const Bytes& b) { InjectAnswer(0, b.data(), static_cast<uint32_t>(b.size())); }
};

// Kept at namespace scope so that the lambda installed by SetUp, which captures nothing, can add
// to it. SetUp sets it back to 0 for each test.
uint16_t pauses = 0;

class Dialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.client && sim.information && sim.Reset && sim.InjectAnswer && sim.CallCount);
    sim.Reset();
    FonctionsTremo& t = etat().tremo;
    t.OuvrirSession = sim.client.get<TremoOuvrirSessionFn>("OuvrirSession");
    t.FermerSession = sim.client.get<TremoFermerSessionFn>("FermerSession");
    t.DebutExclusivite = sim.client.get<TremoDebutExclusiviteFn>("DebutExclusivite");
    t.FinExclusivite = sim.client.get<TremoFinExclusiviteFn>("FinExclusivite");
    t.LitContexte = sim.client.get<TremoLitContexteFn>("LitContexte");
    t.EcritContexte = sim.client.get<TremoEcritContexteFn>("EcritContexte");
    t.Echange = sim.client.get<TremoEchangeFn>("Echange");
    etat().usEtatTREMO = 0;
    etat().usRepeteExclusivite = 1;
    etat().usTempoExclusivite = 0;
    pauses = 0;
    // Waiting is replaced by a sum of the seconds asked for: the tests do not sleep, and the total
    // can be compared with the settings.
    horloge().dormir = [](uint16_t s) { pauses = static_cast<uint16_t>(pauses + s); };
  }
  void TearDown() override {
    // etat() outlives the fixture. Emptying the function table also drops the Echange lambda that
    // one test puts there, and clearing pdtConfig drops the rows added by ResourceChecks.
    etat().tremo = FonctionsTremo{};
    etat().usEtatTREMO = NKL_ERR_TREMO_ABSENT;
    etat().pdtConfig.clear();
    horloge().dormir = nullptr;
  }
  // One exchange of function `fonction` with an answer buffer of `capacite`.
  uint16_t echanger(uint8_t fonction, uint16_t& lg, uint16_t capacite = 300) {
    static const uint8_t requete[] = {1, 2, 3, 4};
    reponse.assign(capacite, 0xEE);
    // lg goes in as the capacity of the buffer and comes back as the number of bytes received, so
    // it has to be set again before each exchange.
    lg = capacite;
    return usLECDialogue("NKL_LireConfig", "ZRM", kModeFacturation, fonction, requete, reponse.data(), &lg);
  }
  Simulateur sim;
  Bytes reponse;
};

TEST_F(Dialogue, BusyReaderIsTriedAsOftenAsConfigured) {
  struct Cas {
    uint16_t repetitions, tempo;
    // A repetition count of 0 still gives one attempt, and 3 gives three attempts in total, not
    // one plus three. With a tempo of 2, three attempts add up to 6 seconds of pause.
    uint32_t appels;
  } cas[] = {{0, 2, 1}, {1, 2, 1}, {3, 2, 3}, {3, 0, 3}};
  for (const auto& c : cas) {
    sim.Reset();
    ASSERT_EQ(sim.Busy("ZRM", 0xFFFFFFFFu), 0);
    etat().usRepeteExclusivite = c.repetitions;
    etat().usTempoExclusivite = c.tempo;
    pauses = 0;
    uint16_t lg = 0;
    EXPECT_EQ(echanger(20, lg), kExclusiviteTenue) << c.repetitions;
    EXPECT_EQ(sim.CallCount("DebutExclusivite"), c.appels) << c.repetitions;
    EXPECT_EQ(pauses, c.tempo * c.appels) << c.repetitions;  // the last busy answer is followed by a pause too
    // Without exclusivity nothing may be sent to the reader.
    EXPECT_EQ(sim.CallCount("Echange"), 0u);
    EXPECT_EQ(sim.CallCount("FermerSession"), 1u);  // the session is closed all the same
  }
}

TEST_F(Dialogue, AbortByTheReaderIsResentOnce) {
  uint16_t lg = 0;
  // The last argument is the number of calls that get the fault: 2 covers the first exchange and
  // its resend, so the abort reaches the caller. With 1, as below, the resend gets through.
  sim.InjectStatus("Echange", kAbandonLecteur, 0, 2);
  EXPECT_EQ(echanger(20, lg), kAbandonLecteur);
  EXPECT_EQ(sim.CallCount("Echange"), 2u);

  sim.Reset();
  sim.InjectStatus("Echange", kAbandonLecteur, 0, 1);
  // The aborted call does not use up this answer; the resend receives it, hence a length of 3.
  sim.repondre(hex("00 01 02"));
  EXPECT_EQ(echanger(20, lg), 0);
  EXPECT_EQ(sim.CallCount("Echange"), 2u);
  EXPECT_EQ(lg, 3);
  // The resend takes place inside the same session and the same exclusivity: each is released
  // once, not once per attempt.
  EXPECT_EQ(sim.CallCount("FinExclusivite"), 1u);
  EXPECT_EQ(sim.CallCount("FermerSession"), 1u);
}

TEST_F(Dialogue, AnswersAreCheckedByKindAndLength) {
  // An error report starts with 01 and its second byte is added to 0xF000: 01 23 gives 0xF023 and
  // 01 34 gives 0xF034. The one-byte report of function 34 has no second byte and gives 0xF000.
  // The length is checked against the function first, so the same 01 23 is refused for function 8.
  struct Cas {
    const char* nom;
    uint8_t fonction;
    Bytes reponse;
    uint16_t statut;
  } cas[] = {
      {"succes", 20, hex("00 41 42"), 0},
      {"erreur de 2 octets", 20, hex("01 23"), 0xF023},
      {"erreur de 3 octets refusee", 20, hex("01 23 00"), kReponseInvalide},
      {"erreur de 45 octets", 20,
       [] {
         Bytes b(45, 0);
         b[0] = 1;
         b[1] = 0x34;
         return b;
       }(),
       0xF034},
      {"fonction 8: 44 octets seulement", 8, hex("01 23"), kReponseInvalide},
      {"fonction 34: un octet", 34, hex("01"), 0xF000},
      {"fonction inconnue", 99, hex("01 23"), 0xFFFF},
      {"type inconnu", 20, hex("02 00"), kReponseInvalide},
  };
  for (const auto& c : cas) {
    sim.repondre(c.reponse);
    uint16_t lg = 0;
    EXPECT_EQ(echanger(c.fonction, lg), c.statut) << c.nom;
    EXPECT_EQ(lg, c.reponse.size()) << c.nom;  // also after an error report
  }
  // An answer larger than the buffer is not taken as success.
  sim.repondre(Bytes(10, 0));
  uint16_t lg = 0;
  // Ten bytes are offered to a buffer of four. The exact status is left open; what counts is that
  // it is not 0 and that lg stays within the capacity, since a caller reads that many bytes.
  EXPECT_NE(echanger(20, lg, 4), 0);
  EXPECT_LE(lg, 4);
  // A manager answering success with nothing received.
  etat().tremo.Echange = [](uint16_t, uint16_t, const void*, uint32_t*, void*, uint32_t* recu) -> uint16_t {
    *recu = 0;
    // Success with a length of 0 leaves the buffer as the caller filled it, so the dialogue has to
    // look at the length before it reads the first byte as the answer type.
    return 0;
  };
  EXPECT_EQ(echanger(20, lg), kReponseInvalide);
  EXPECT_EQ(lg, 0);
}

TEST_F(Dialogue, ErrorReportLengthsFollowTheFunctionTable) {
  struct Cas {
    uint8_t fonction;
    std::vector<uint16_t> acceptees;
  } cas[] = {{3, {2, 45}}, {8, {44}},       {17, {2, 55}},     {31, {2, 3, 52}},  {33, {2, 3}},
             {34, {1, 2}}, {35, {45, 48}},  {36, {2, 45, 47}}, {40, {2, 45, 54}}, {41, {45, 72, 500}},
             {50, {1, 3}}, {51, {1, 2, 3}}, {52, {2}},         {56, {2}},         {57, {2, 45}}};
  for (const auto& c : cas) {
    // Lengths from 0 to 79 are tried one by one, so a length accepted by mistake fails the test
    // just as a refused valid one does.
    for (uint16_t lg = 0; lg < 80; ++lg) {
      // Function 41 has a lower bound instead of a closed list: besides 45 it takes every length
      // from 72 to the end of the loop.
      const bool acceptee =
          std::find(c.acceptees.begin(), c.acceptees.end(), lg) != c.acceptees.end() || (c.fonction == 41 && lg > 71);
      EXPECT_EQ(usLECVerifLongueurMessageLecteur(c.fonction, lg), acceptee ? 0 : kReponseInvalide)
          << +c.fonction << " / " << lg;
    }
  }
  // A function without an entry gives 0xFFFF, which a caller can tell apart from the
  // kReponseInvalide of a wrong length.
  EXPECT_EQ(usLECVerifLongueurMessageLecteur(9, 2), 0xFFFF);
}

TEST_F(Dialogue, ContextSegmentBothWays) {
  // Request side: no context held (both "no context" words) and a short
  // context give the default one.
  for (uint16_t statut : {uint16_t{0x0020}, uint16_t{0x8020}}) {
    sim.InjectStatus("LitContexte", statut, 0, 1);
    Bytes requete(50, 0xEE);
    uint16_t pos = 4;
    ASSERT_EQ(usLECInsereCtxMsgIn(1, requete, pos), 0);
    // The segment takes 43 bytes, so the position moves from 4 to 47.
    EXPECT_EQ(pos, 47);
    Bytes attendu = hex("00 AF 30 00");
    attendu.resize(kTailleSegmentCtx, 0);
    EXPECT_EQ(Bytes(requete.begin() + 4, requete.begin() + 47), attendu);
  }
  // Any status other than the two "no context" words is expected back unchanged, not turned into a
  // default context; this one stands for them.
  sim.InjectStatus("LitContexte", 0x1000, 0, 1);
  Bytes requete(50, 0);
  uint16_t pos = 0;
  EXPECT_EQ(usLECInsereCtxMsgIn(1, requete, pos), 0x1000);
  // From position 8, 42 of the 50 bytes are left, one fewer than the segment needs.
  pos = 8;  // no room for the segment
  EXPECT_EQ(usLECInsereCtxMsgIn(1, requete, pos), 0xFFFF);

  // Answer side: the segment at offset 1 of a success answer.
  Bytes rep(1 + kTailleSegmentCtx, 0);
  // The 43 bytes of the segment fill rep[1] to rep[43]: counter 1, card state 2, ATR length 1, ATR
  // 32, five more bytes, card type 2.
  rep[1] = 0x07;                 // counter
  rep[2] = 0x12, rep[3] = 0x34;  // card state
  rep[4] = 20;                   // ATR length
  for (int i = 0; i < 32; ++i) rep[5 + i] = static_cast<uint8_t>(0x80 + i);
  std::memcpy(&rep[37], "\x01\x02\x03\x04\x05", 5);
  rep[42] = 0x00, rep[43] = 0x04;  // card type 4
  // A reference to the shared context, so the checks below see what usLECEcritContexte writes into
  // it without fetching it again.
  ContexteZRM& c = contexte_zrm();
  c = contexte_defaut();
  c[ctx::kCpt + 1] = 0x55;  // high byte of the counter, kept
  // One byte is cut off, leaving 42 of the 43 segment bytes. The refusal has to come before the
  // manager is called, which the call count of 0 shows.
  ASSERT_EQ(usLECEcritContexte(1, std::span<const uint8_t>(rep).first(rep.size() - 1), 1), kReponseInvalide);
  EXPECT_EQ(sim.CallCount("EcritContexte"), 0u);
  uint16_t session = 0;
  uint8_t unite = 0;
  ASSERT_EQ(etat().tremo.OuvrirSession("NKL_LireCartePS", "ZRM", &session, &unite), 0);
  ASSERT_EQ(usLECEcritContexte(session, rep, 1), 0);
  // The segment carries only the low byte of a 16-bit counter stored low byte first: 0x07 replaces
  // the low byte and the 0x55 set above stays, giving 0x5507.
  EXPECT_EQ(ctx::le(c.data(), ctx::kCpt), 0x5507);
  // The state arrives high byte first and is stored low byte first, so its two bytes are swapped.
  // The card type, read below with ctx::be, keeps the order in which it arrived.
  EXPECT_EQ(ctx::le(c.data(), ctx::kEtat), 0x1234);
  EXPECT_EQ(ctx::le(c.data(), ctx::kLgAtr), 20);
  EXPECT_EQ(c[ctx::kAtr + 31], 0x80 + 31);
  EXPECT_EQ(ctx::be(c.data(), ctx::kType), 4);
  // The segment has no field for this length, so it is derived from the card type: 7 with type 4
  // here, 0 with type 0 below.
  EXPECT_EQ(ctx::le(c.data(), ctx::kLgInfo), 7);
  uint8_t stocke[ctx::kSize];
  ASSERT_EQ(sim.GetContext(2, session, stocke), 0);
  EXPECT_EQ(0, std::memcmp(stocke, c.data(), ctx::kSize));
  // The segment made from that context is the one received.
  const auto s = segment_contexte(c);
  EXPECT_EQ(Bytes(s.begin(), s.end()), Bytes(rep.begin() + 1, rep.end()));
  rep[43] = 0;  // card type 0, 0
  ASSERT_EQ(usLECEcritContexte(session, rep, 1), 0);
  EXPECT_EQ(ctx::le(c.data(), ctx::kLgInfo), 0);
}

TEST_F(Dialogue, ResourceChecks) {
  // ASSERT_EQ returns from the lambda only, so a failed addition marks the test as failed but does
  // not stop it.
  auto ajouter = [](const char* nom, uint8_t lad, uint8_t pad, uint8_t type, uint8_t index) {
    ASSERT_EQ(usGTAddLAD(nom, lad, pad, type, index), 0);
  };
  ajouter("CPS1", 1, 1, 1, 0);
  ajouter("LEC1", 0, 1, 1, 0);
  ajouter("CPS2", 1, 2, 1, 1);
  ajouter("LEC2", 0, 2, 1, 1);
  ajouter("LEC3", 0, 1, 2, 0);  // same PAD, another channel
  // Form is checked before the list: a null name, a name that is too long or a three-digit code
  // gives 0xF802, even for LEC12345X, which is not in the list either. Well-formed names give
  // kRessourceInvalide unless the first has LAD 1, the second LAD 0, and both share PAD and
  // channel. A null or empty code means that none is given.
  struct Cas {
    const char *ps, *lecteur, *application, *code;
    uint16_t statut;
  } cas[] = {
      {"CPS1", "LEC1", "NKL_LireCartePS", "1234", 0},
      {"CPS2", "LEC2", "NKL_LireCartePS", nullptr, 0},
      {"CPS1", "LEC1", "NKL_LireCartePS", "", 0},
      {"CPS1", "LEC1", "NKL_LireCartePS", "123", 0xF802},
      {"CPS1", "LEC12345X", "NKL_LireCartePS", nullptr, 0xF802},
      {nullptr, "LEC1", "NKL_LireCartePS", nullptr, 0xF802},
      {"CPS1", "LEC1", "NKL_LireCartePS_TROPLONG", nullptr, 0xF802},
      {"CPS9", "LEC1", "NKL_LireCartePS", nullptr, kRessourceInvalide},
      {"LEC1", "LEC1", "NKL_LireCartePS", nullptr, kRessourceInvalide},  // LAD 0 where 1 is expected
      {"CPS1", "CPS1", "NKL_LireCartePS", nullptr, kRessourceInvalide},
      {"CPS1", "LEC2", "NKL_LireCartePS", nullptr, kRessourceInvalide},  // other PAD
      {"CPS1", "LEC3", "NKL_LireCartePS", nullptr, kRessourceInvalide},  // other channel
  };
  for (const auto& c : cas)
    EXPECT_EQ(usLECControleTremoEtParametres(c.ps, c.lecteur, c.application, c.code), c.statut)
        << (c.ps ? c.ps : "null") << " " << c.lecteur << " " << c.application;
  // The parameters of the first valid case are used again, so the status can only come from the
  // manager's state.
  etat().usEtatTREMO = NKL_ERR_TREMO_ABSENT;
  EXPECT_EQ(usLECControleTremoEtParametres("CPS1", "LEC1", "NKL_LireCartePS", nullptr), NKL_ERR_TREMO_ABSENT);
  etat().usEtatTREMO = 0;

  // Physical readers: one name per PAD and channel.
  std::string nom;
  std::vector<std::string> noms;
  // The position is held by the library between calls: kPremier starts again and kSuivant goes on
  // until a status other than 0. LEC1 and LEC2 are passed over because CPS1 and CPS2 already stand
  // for their PAD and channel, while LEC3 has PAD 1 on another channel type.
  for (uint16_t r = usGTGetNomRessPAD(kPremier, nom); r == 0; r = usGTGetNomRessPAD(kSuivant, nom)) noms.push_back(nom);
  EXPECT_EQ(noms, (std::vector<std::string>{"CPS1", "CPS2", "LEC3"}));
  EXPECT_EQ(usGTGetNomRessPAD(kSuivant, nom), 0xFFFF);  // already past the end
  EXPECT_EQ(usGTGetNomRessPAD(3, nom), 0xFFFF);
  uint8_t pad = 0;
  EXPECT_EQ(usGTGetPAD("CPS2", pad), 0);
  EXPECT_EQ(pad, 2);
  // CPS is the beginning of two listed names, but a name has to match in full.
  EXPECT_EQ(usGTGetPAD("CPS", pad), 1);
}

TEST_F(Dialogue, CardholderCodeBlock) {
  // The block always has 12 bytes, with the digits on the left and blanks after them. A code of 13
  // digits does not fit and is refused, not cut; no code gives 12 blanks.
  struct Cas {
    const char* code;
    uint16_t statut;
    const char* bloc;
  } cas[] = {{"1234", 0, "1234        "},
             {nullptr, 0, "            "},
             {"", 0, "            "},
             {"12a4", 0xF802, nullptr},
             {"1234567890123", 0xF802, nullptr}};
  for (const auto& c : cas) {
    // Starts as zeros, so the blanks found afterwards were written by the function.
    std::array<uint8_t, 12> bloc{};
    EXPECT_EQ(usLECCtrlEtMajCodePS(bloc, c.code), c.statut) << (c.code ? c.code : "null");
    if (c.bloc) {
      EXPECT_EQ(std::string(bloc.begin(), bloc.end()), c.bloc);
    }
  }
}

TEST(Requetes, SizesWithoutInsertedFields) {
  // These sizes hold while no table 511 rows are loaded for the functions: such rows add their
  // declared widths, as HeadsAndInsertedFields shows for function 20, which goes from 61 to 75.
  struct Cas {
    std::vector<uint8_t> fonctions;
    uint32_t taille;
  } cas[] = {{{20}, 61},      {{22, 25}, 69}, {{3, 9}, 63}, {{10}, 69}, {{8}, 3},           {{13, 18, 43}, 4},
             {{17}, 16},      {{30}, 18},     {{33}, 23},   {{35}, 75}, {{36, 40, 41}, 72}, {{47}, 232},
             {{55, 57}, 228}, {{56}, 170},    {{52}, 10},   {{32}, 8},  {{51}, 7},          {{34}, 6}};
  for (const auto& c : cas)
    for (uint8_t f : c.fonctions) {
      uint32_t taille = 0;
      EXPECT_EQ(usLECCalculerTailleMsgIn(f, taille), 0);
      EXPECT_EQ(taille, c.taille) << +f;
    }
}

TEST(Requetes, FixedRequests) {
  // Type 3 ends the request with 02 and type 2 with 03. Going from source 1 to source 2 with the
  // other arguments unchanged turns the fifth byte from 03 into 09. Type 2 is refused with source
  // 2, and type 1 is refused with source 1.
  struct Cas {
    uint8_t premier, type, source;
    uint16_t statut;
    const char* octets;
  } cas[] = {{1, 3, 1, 0, "01 04 00 00 03 02"},
             {0, 2, 1, 0, "01 04 00 00 04 03"},
             {1, 3, 2, 0, "01 04 00 00 09 02"},
             {1, 2, 2, 0xFFFF, nullptr},
             {1, 1, 1, 0xFFFF, nullptr}};
  for (const auto& c : cas) {
    uint8_t requete[6] = {};
    uint16_t lg = 0;
    EXPECT_EQ(usLECMefMsgDechgFacture(requete, lg, c.premier, c.type, c.source), c.statut);
    if (c.octets) {
      EXPECT_EQ(Bytes(requete, requete + lg), hex(c.octets));
    }
  }
  uint16_t lg = 0;
  EXPECT_EQ(usLECMefMsgDechgFacture(nullptr, lg, 1, 3, 1), 0xFFFF);
  std::array<uint8_t, 4> fin{};
  static_cast<void>(usLECMefMsgFinDialogue(fin, true));
  EXPECT_EQ(Bytes(fin.begin(), fin.end()), hex("01 04 00 01"));
  static_cast<void>(usLECMefMsgFinDialogue(fin, false));
  EXPECT_EQ(Bytes(fin.begin(), fin.end()), hex("01 04 00 02"));
}

// Heads and inserted fields from rule tables made for the test.
TEST(Requetes, HeadsAndInsertedFields) {
  nkltest::Installation inst;
  const std::string src = inst.source("tablebin.nkl");
  // Table 510: function, application, unit function, nature, code, fifth byte.
  // Table 511: function, group, field, kind (1 value, 2 length), size, padding.
  std::string lignes =
      "table 510\nu8:8 u8:1 u8:2 u8:3 u8:4 u8:5\nu8:10 u8:1 u8:2 u8:3 u8:4 u8:5\n"
      "u8:20 u8:1 u8:2 u8:3 u8:4 u8:5\n"
      "table 511\n"
      "u8:20 u16:300 u8:1 u8:1 u8:0 u8:0\n"   // whole value
      "u8:20 u16:300 u8:2 u8:1 u8:6 u8:1\n"   // numeric, right-aligned
      "u8:20 u16:300 u8:2 u8:1 u8:6 u8:3\n"   // alphanumeric, blanks after
      "u8:20 u16:300 u8:2 u8:2 u8:2 u8:1\n"   // length, two digits
      "u8:21 u16:300 u8:2 u8:1 u8:4 u8:0\n"   // 5 bytes in 4
      "u8:22 u16:300 u8:3 u8:2 u8:2 u8:0\n"   // 123 bytes: three digits in two
      "u8:23 u16:300 u8:3 u8:1 u8:0 u8:0\n";  // whole 123 bytes
  // Tables 510 and 511 of the fixture give way to these rows.
  const size_t debut = src.find("table 510\n"), fin = src.find("table 520\n");
  // The cut runs from the first marker up to the second, so whatever lies between them is
  // replaced. Both must be found, because the substr calls below rely on these positions.
  ASSERT_TRUE(debut != std::string::npos && fin != std::string::npos);
  ASSERT_TRUE(inst.fabriquer("tablebin.nkl", src.substr(0, debut) + lignes + src.substr(fin)));
  VersionsPdT v;
  v.reinitialiser();
  // Loads the tables alone, without starting the library; the calls below need nothing else from
  // the installation.
  ASSERT_EQ(usGTChargerTables(inst.tables().c_str(), v), 0);

  std::array<uint8_t, 5> entete{};
  uint16_t lg = 0;
  // The three rows of table 510 hold the same five bytes, so the lengths 3, 5 and 4 come from the
  // function and not from the row. Function 21 has no row and gives 1.
  ASSERT_EQ(usLECEnteteMsgIn(8, entete, lg), 0);
  EXPECT_EQ(lg, 3);
  ASSERT_EQ(usLECEnteteMsgIn(10, entete, lg), 0);
  EXPECT_EQ(lg, 5);
  EXPECT_EQ(Bytes(entete.begin(), entete.end()), hex("01 02 03 04 05"));
  ASSERT_EQ(usLECEnteteMsgIn(20, entete, lg), 0);
  EXPECT_EQ(lg, 4);
  EXPECT_EQ(usLECEnteteMsgIn(21, entete, lg), 1);
  uint32_t taille = 0;
  static_cast<void>(usLECCalculerTailleMsgIn(20, taille));
  // The whole-value row has a declared size of 0 and adds nothing here, because its length is
  // known only from the data; the other three rows add 6, 6 and 2.
  EXPECT_EQ(taille, 61u + 0 + 6 + 6 + 2);

  // Input zone: group 300 with fields "ABC", "12345" and 123 bytes of 'x'.
  Bytes zone = hex("01 2C 81 86 03 41 42 43 05 31 32 33 34 35 7B");
  // The length byte 86 in the header is 134: 4 bytes for "ABC" with its own length, 6 for "12345"
  // and 124 for this last field, whose length 7B is 123. Changing a field means changing that byte
  // too.
  zone.insert(zone.end(), 123, 'x');
  // The address is taken after the insert, which may move the vector's storage; zone must not grow
  // from here on.
  unsigned char* blocs[] = {zone.data()};
  uint32_t tailles[] = {static_cast<uint32_t>(zone.size())};
  const T_MatriceZData entree{1, blocs, tailles};

  Bytes requete(40, 0xEE);
  uint16_t pos = 2;
  ASSERT_EQ(usLECInsereChampsDataInDansMsgIn(20, entree, requete, pos), 0);
  EXPECT_EQ(pos, 2 + 3 + 6 + 6 + 2);
  const std::string ecrit(requete.begin() + 2, requete.begin() + pos);
  // Field 2 is written three times under three rules: as a number with a zero in front, as text
  // with a blank after, and as its length in two digits. That makes 3 + 6 + 6 + 2 = 17 bytes.
  EXPECT_EQ(ecrit, std::string("ABC") + "012345" + "12345 " + "05");
  EXPECT_EQ(requete[pos], 0xEE);

  // 0xF810 covers a value wider than its field (5 bytes in 4) and a request buffer that is too
  // small: 123 bytes in 100, or 17 in 10. A length of 123 that needs three digits where two are
  // allowed gives 0xFFFF. Function 24 has no rows, so there is nothing to insert and the result is
  // 0.
  struct Cas {
    uint8_t fonction;
    size_t place;
    uint16_t statut;
  } cas[] = {{21, 40, 0xF810}, {22, 40, 0xFFFF}, {23, 200, 0}, {23, 100, 0xF810}, {20, 10, 0xF810}, {24, 40, 0}};
  for (const auto& c : cas) {
    Bytes r(c.place, 0);
    uint16_t p = 0;
    EXPECT_EQ(usLECInsereChampsDataInDansMsgIn(c.fonction, entree, r, p), c.statut) << +c.fonction << "/" << c.place;
  }
  // The tables belong to the process, not to inst; left loaded, their rows would change the
  // request sizes seen by later tests.
  static_cast<void>(usGTSupprTables());
}

}  // namespace
}  // namespace nkl
