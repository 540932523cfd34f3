// Lots end to end: the output groups of a lot, the series of lots certified
// through the simulated reader with the exact requests of both reader
// generations and the certificates composed from their answers, the series
// rules, and a series that fails or is left open releasing the reader.
#include <cstring>
#include <string>

#include "banc_lots.h"

namespace nkltest {
namespace {

// A lot of the fixtures' layout: rank byte, secured flag and type, `n`
// invoices of one record each, then the type 6 record whose last 32 bytes
// take the certificate.
struct Lot {
  int rang = 3;
  bool securise = true;
  char type = 'F';
  int n = 2;
  std::string application = "LOTAPPLI";
};

Bytes enregistrement(char type, const std::string& t) {
  Bytes r = Bytes{static_cast<uint8_t>(type)} + texte(t);
  r.resize(128, ' ');
  return r;
}
Bytes type6() {
  Bytes r = enregistrement('6', "LOT00042 TYPE 6");
  std::fill(r.end() - 32, r.end(), 0);
  return r;
}
Bytes enregistrements(int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b = b + enregistrement('1', "FACTURE " + std::to_string(i + 1));
  return b + type6();
}
Bytes zone_lot(const Lot& l) {
  return zone_group(200, {texte(l.application), texte("42"), Bytes{static_cast<uint8_t>(l.type)},
                          texte(std::to_string(l.rang)), hex("01"), texte(l.securise ? "1" : "0"),
                          texte("Dupont \xC9lodie-\xEF\xD1\xFA"), texte("L")}) +
         zone_group(210, {enregistrements(l.n)}) +
         zone_group(220, {texte(std::to_string(l.n)), texte("12345"), texte("L"), texte("HOMOL001")});
}

// The output of a lot that is not network: its records (with the
// certificate), lot number and flow, count, amount, name in plain capitals,
// the value the scripts make and the blank of a portion past its field.
Bytes sortie_lot(const Lot& l, const Bytes& certificat) {
  Bytes enr = enregistrements(l.n);
  std::copy(certificat.begin(), certificat.end(), enr.end() - 32);
  return zone_group(300, {enr}) +
         zone_group(310, {texte("00042L   "), texte("000" + std::to_string(l.n)), texte("0000012345"),
                          texte("DUPONT ELODIE INU   ")}) +
         zone_group(320, {Bytes{'X', 'X', static_cast<uint8_t>(l.type), ' '}, texte(" ")});
}

// The requests of a lot, as the reader gets them.
Bytes carte(const Bytes& contexte) { return hex("01 01") + contexte + texte("1234") + blancs(8); }
Bytes req10(const Lot& l, bool premier, const Bytes& contexte) {
  const Bytes t6 = type6();
  return hex("03 01 0A 0A 00") + carte(contexte) + hex("01") + Bytes{static_cast<uint8_t>(premier ? 1 : 0)} +
         Bytes{static_cast<uint8_t>(l.type == 'F' ? 5 : 6)} + hex("FF FF FF FF") + Bytes(t6.begin(), t6.begin() + 96) +
         sha1(repete(0, 32u * static_cast<size_t>(l.n)));
}
Bytes req9(const Lot& l, bool premier, bool dernier, const Bytes& contexte) {
  return hex("03 01 09 09") + (premier ? carte(contexte) : Bytes{}) + hex("01") +
         Bytes{static_cast<uint8_t>(dernier ? 1 : 0)} + type6() + repete(0, 32u * static_cast<size_t>(l.n));
}
const Bytes kFinComm = hex("03 01 08");

// Certificates: a second-generation reader's by table 312 (24 bytes of its
// answer's data, a byte with bit 7 set, zeros); a first-generation reader's
// is its answer's data.
Bytes certif140(const Bytes& requete) {
  const Bytes c = sha256(requete);
  return Bytes(c.begin(), c.begin() + 24) + Bytes{static_cast<uint8_t>(c[24] | 0x80)} + repete(0, 7);
}
Bytes certif131(const Bytes& requete) { return sha256(requete); }

class Lots : public BancLots {
 public:  // the tables of cases drive the bench
  // One lot through NKL_FormaterLot.
  uint16_t formater(const Lot& l, SortieMulti& s, const char* code = "1234") {
    Entree e(zone_lot(l));
    return NKL_FormaterLot("CPS1", "LEC1", code, 1, e.tz, e.tt, &s.nb, s.blocs, s.tailles);
  }
  uint16_t formater(const Lot& l) {
    SortieMulti s;
    return formater(l, s);
  }
  // Two invoices loaded into a reader that holds none, and unloaded back.
  uint16_t charger() {
    sim.BillingReader("LEC1", FACTURATION_PROFIL);
    sim.BillingShare("CPS1", "LEC1");
    sim.BillingShare("ZRM", "LEC1");
    Entree e(zone_group(152, {texte("P1"), facture(2, 'A')}) + zone_group(162, {{}, facture(3, 'B')}));
    SortieMulti s;
    return NKL_ChargerFacturesPdT("LEC1", "ID1", 1, e.tz, e.tt, &s.nb, s.blocs, s.tailles);
  }
  uint16_t decharger() {
    Entree e(zone_group(156, {texte("P1"), facture(2, 'A')}) + zone_group(166, {{}, facture(3, 'B')}));
    SortieMulti s;
    return NKL_DechargerFacturesPdT("CPS1", "LEC1", "1234", "ID1", 1, e.tz, e.tt, &s.nb, s.blocs, s.tailles);
  }
  // The reader answers code 34 to the next second-generation request.
  void lecteur131() { erreurLecteur(10, 0x22); }
  bool serie() const { return nkl::etat().bSerieEnCours; }
};

TEST_F(Lots, OutputOfALotWithoutReaderWork) {
  Lot l{3, false};
  SortieMulti s;
  ASSERT_EQ(formater(l, s), 0);
  ASSERT_EQ(s.nb, 1);
  EXPECT_EQ(s.octets(), sortie_lot(l, repete(0, 32)));
  EXPECT_EQ(echanges(), 0u);
  EXPECT_EQ(appels("OuvrirSession"), 0u);
}

TEST_F(Lots, SecondGenerationSeries) {
  // First, current and last lots, all secured: one session, the card part
  // and the code's presentation in the first request only.
  const Lot premier{1}, courant{0}, dernier{2};
  SortieMulti s1, s2, s3;
  ASSERT_EQ(formater(premier, s1), 0);
  EXPECT_TRUE(serie());
  ASSERT_EQ(formater(courant, s2), 0);
  ASSERT_EQ(formater(dernier, s3), 0);
  EXPECT_FALSE(serie());
  ASSERT_EQ(echanges(), 3u);
  const Bytes r0 = req10(premier, true, segment_defaut());
  const Bytes r1 = req10(courant, false, segment_lecteur());
  EXPECT_EQ(requete(0), r0);
  EXPECT_EQ(requete(1), r1);
  EXPECT_EQ(requete(2), req10(dernier, false, segment_lecteur()));
  EXPECT_EQ(s1.octets(), sortie_lot(premier, certif140(r0)));
  EXPECT_EQ(s2.octets(), sortie_lot(courant, certif140(r1)));
  EXPECT_EQ(appels("OuvrirSession"), 3u);  // the later ones find the kept session
  EXPECT_EQ(appels("DebutExclusivite"), 1u);
  EXPECT_TRUE(lecteurLibre("LOTAPPLI"));
}

TEST_F(Lots, FirstGenerationSeries) {
  // The reader refuses the second-generation form: the first lot falls back
  // to the first-generation form with the card part, the others go without.
  lecteur131();
  const Lot premier{1}, courant{0}, dernier{2};
  SortieMulti s1, s2, s3;
  ASSERT_EQ(formater(premier, s1), 0);
  ASSERT_EQ(formater(courant, s2), 0);
  ASSERT_EQ(formater(dernier, s3), 0);
  ASSERT_EQ(echanges(), 4u);
  EXPECT_EQ(requete(0), req10(premier, true, segment_defaut()));
  // The error report carried the reader's context, written back.
  const Bytes r1 = req9(premier, true, false, segment_lecteur());
  EXPECT_EQ(requete(1), r1);
  const Bytes r2 = req9(courant, false, false, {});
  EXPECT_EQ(requete(2), r2);
  const Bytes r3 = req9(dernier, false, true, {});
  EXPECT_EQ(requete(3), r3);
  EXPECT_EQ(s1.octets(), sortie_lot(premier, certif131(r1)));
  EXPECT_EQ(s2.octets(), sortie_lot(courant, certif131(r2)));
  EXPECT_EQ(s3.octets(), sortie_lot(dernier, certif131(r3)));
  EXPECT_TRUE(lecteurLibre("LOTAPPLI"));
}

TEST_F(Lots, OnlyTheCurrentLotSecured) {
  struct Cas {
    const char* nom;
    bool premiereGeneration;
    std::vector<Bytes> requetes;
  };
  const Lot premier{1, false}, courant{0, true}, dernier{2, false};
  const Cas cas[] = {
      // A second-generation reader needs no end of communication.
      {"deuxieme generation", false, {req10(courant, true, segment_defaut())}},
      {"premiere generation",
       true,
       {req10(courant, true, segment_lecteur()), req9(courant, true, false, segment_lecteur()), kFinComm}},
  };
  for (const Cas& c : cas) {
    sim.LogClear();
    if (c.premiereGeneration) lecteur131();
    EXPECT_EQ(formater(premier), 0) << c.nom;
    EXPECT_EQ(echanges(), 0u) << c.nom;
    EXPECT_EQ(formater(courant), 0) << c.nom;
    EXPECT_EQ(formater(dernier), 0) << c.nom;
    EXPECT_FALSE(serie()) << c.nom;
    ASSERT_EQ(echanges(), c.requetes.size()) << c.nom;
    for (uint32_t i = 0; i < c.requetes.size(); ++i) EXPECT_EQ(requete(i), c.requetes[i]) << c.nom << " " << i;
    EXPECT_TRUE(lecteurLibre("LOTAPPLI")) << c.nom;
  }
}

TEST_F(Lots, SingleLots) {
  const Lot unique{3, true, 'F'};
  SortieMulti s;
  ASSERT_EQ(formater(unique, s), 0);
  ASSERT_EQ(echanges(), 1u);
  EXPECT_EQ(s.octets(), sortie_lot(unique, certif140(requete(0))));
  // A lot of another type than 'F' cannot be certified by a first-generation
  // reader: the communication ends and the lot fails.
  lecteur131();
  const Lot autre{3, true, 'D'};
  SortieMulti t;
  EXPECT_EQ(formater(autre, t), NKL_ERR_LECTEUR_LOT);
  EXPECT_EQ(t.nb, 0);
  ASSERT_EQ(echanges(), 3u);
  EXPECT_EQ(requete(1), req10(autre, true, segment_lecteur()));
  EXPECT_EQ(requete(2), kFinComm);
  EXPECT_TRUE(lecteurLibre("LOTAPPLI"));
  // No series at all: all unsecured lots never reach the reader.
  const Lot p{1, false}, c{0, false}, d{2, false};
  sim.LogClear();
  EXPECT_EQ(formater(p), 0);
  EXPECT_EQ(formater(c), 0);
  EXPECT_EQ(formater(d), 0);
  EXPECT_EQ(echanges(), 0u);
}

TEST_F(Lots, SeriesRules) {
  struct Cas {
    const char* nom;
    std::vector<int> rangsAvant;  // unsecured lots that set the series up
    Lot lot;
    bool serieApres;
  };
  const Cas cas[] = {
      {"courant sans serie", {}, {0, false}, false},
      {"dernier sans serie", {}, {2, false}, false},
      {"premier dans une serie", {1}, {1, false}, true},
      {"unique dans une serie", {1}, {3, false}, true},
      {"courant en reseau apres un premier qui ne l'est pas", {1}, {4, false}, true},
      {"dernier d'un autre mode", {5}, {2, false}, true},
  };
  for (const Cas& c : cas) {
    nkl::etat().bSerieEnCours = false;
    for (int r : c.rangsAvant) ASSERT_EQ(formater({r, false}), 0) << c.nom;
    SortieMulti s;
    EXPECT_EQ(formater(c.lot, s), NKL_ERR_SECUR_LOT) << c.nom;
    EXPECT_EQ(s.nb, 0) << c.nom;  // the output made is freed
    EXPECT_EQ(serie(), c.serieApres) << c.nom;
  }
  nkl::etat().bSerieEnCours = false;
  // While a series is open the reader services refuse, the lots do not.
  ASSERT_EQ(formater({1, false}), 0);
  char date[13];
  EXPECT_EQ(NKL_LireDateLecteur("LEC1", date), NKL_ERR_SERIE_EN_COURS);
  EXPECT_EQ(formater({2, false}), 0);
  EXPECT_EQ(NKL_LireDateLecteur("LEC1", date), 0);
}

TEST_F(Lots, FailingLotsReleaseTheReader) {
  struct Cas {
    const char* nom;
    void (*preparer)(Lots&);
    std::vector<int> rangs;  // secured lots; the last one fails
    uint16_t statut;
  };
  const Cas cas[] = {
      {"premier lot, erreur du lecteur", [](Lots& t) { t.erreurLecteur(10, 0x31); }, {1}, 0xF031},
      {"lot courant, erreur du lecteur", [](Lots& t) { t.erreurLecteur(10, 0x31, 1); }, {1, 0}, 0xF031},
      {"lot courant, lecteur absent", [](Lots& t) { t.sim.InjectStatus("Echange", 0x0400, 1, 1); }, {1, 0}, 0x0400},
      {"dernier lot, reponse vide", [](Lots& t) { t.sim.repondre({}); }, {2}, 0xF0FF},
      // Table 312 takes bytes 44 to 68 of the answer: a shorter one is refused.
      {"certificat hors de la reponse",
       [](Lots& t) { t.sim.repondre(hex("00") + segment_lecteur() + hex("0102030405")); },
       {3},
       0xF0FF},
  };
  for (const Cas& c : cas) {
    nkl::etat().bSerieEnCours = c.rangs.size() == 1 && c.rangs[0] == 2;
    c.preparer(*this);
    uint16_t r = 0;
    for (int rang : c.rangs) r = formater({rang, true});
    EXPECT_EQ(r, c.statut) << c.nom;
    EXPECT_FALSE(serie()) << c.nom;
    EXPECT_TRUE(lecteurLibre("LOTAPPLI")) << c.nom;
    // The reader services work again.
    char date[13];
    EXPECT_EQ(NKL_LireDateLecteur("LEC1", date), 0) << c.nom;
  }
}

TEST_F(Lots, ALastLotWhoseReaderCheckFailsEndsTheSeriesAndFreesTheReader) {
  // The reader resource is not the card's reader. A secured last lot gets the
  // check's status; an unsecured one has no reader work of its own, passes
  // and hands its lot over. Either way the series ends and the reader held
  // since the first lot is released, so that a new series can start.
  struct Cas {
    const char* nom;
    bool securise;
    uint16_t statut;
  } cas[] = {{"dernier lot securise", true, 0xF101}, {"dernier lot non securise", false, 0}};
  for (const Cas& c : cas) {
    ASSERT_EQ(formater({1, true}), 0) << c.nom;
    Entree e(zone_lot({2, c.securise}));
    SortieMulti s;
    EXPECT_EQ(NKL_FormaterLot("CPS1", "CPS1", "1234", 1, e.tz, e.tt, &s.nb, s.blocs, s.tailles), c.statut) << c.nom;
    EXPECT_EQ(s.nb, c.statut == 0 ? 1 : 0) << c.nom;
    if (c.statut == 0) {
      EXPECT_EQ(s.octets(), sortie_lot({2, false}, repete(0, 32))) << c.nom;
    }
    EXPECT_FALSE(serie()) << c.nom;
    EXPECT_TRUE(lecteurLibre("LOTAPPLI")) << c.nom;
    // The next series starts on a free reader.
    EXPECT_EQ(formater({3, true}), 0) << c.nom;
    EXPECT_TRUE(lecteurLibre("LOTAPPLI")) << c.nom;
  }
  // With no lot secured there is no reader work to end: the same lot passes.
  ASSERT_EQ(formater({1, false}), 0);
  Entree f(zone_lot({2, false}));
  SortieMulti t;
  EXPECT_EQ(NKL_FormaterLot("CPS1", "CPS1", "1234", 1, f.tz, f.tt, &t.nb, t.blocs, t.tailles), 0);
}

TEST_F(Lots, MalformedLots) {
  struct Cas {
    const char* nom;
    Bytes zone;
    uint16_t statut;
  } cas[] = {
      // The professional's name goes through a work area of 64 bytes.
      {"nom trop long",
       zone_group(200, {texte("LOTAPPLI"), texte("42"), texte("F"), texte("3"), hex("01"), texte("0"), repete('N', 65),
                        texte("L")}) +
           zone_group(210, {enregistrements(1)}) + zone_group(220, {texte("1"), texte("1"), texte("L"), texte("H")}),
       0xFFFF},
      {"moins d'enregistrements que de factures",
       zone_group(200, {texte("LOTAPPLI"), texte("42"), texte("F"), texte("3"), hex("01"), texte("0"), texte("N"),
                        texte("L")}) +
           zone_group(210, {enregistrements(1)}) + zone_group(220, {texte("5"), texte("1"), texte("L"), texte("H")}),
       0xFB02},
      {"groupe inconnu", zone_lot({3, false}) + zone_group(999, {texte("X")}), 0xA004},
      {"caracteristiques absentes",
       zone_group(210, {enregistrements(1)}) + zone_group(220, {texte("1"), texte("1"), texte("L"), texte("H")}),
       0xFB01},
  };
  for (const Cas& c : cas) {
    Entree e(c.zone);
    SortieMulti s;
    EXPECT_EQ(NKL_FormaterLot("CPS1", "LEC1", "1234", 1, e.tz, e.tt, &s.nb, s.blocs, s.tailles), c.statut) << c.nom;
    EXPECT_EQ(s.nb, 0) << c.nom;
  }
  EXPECT_EQ(echanges(), 0u);
}

TEST_F(Lots, ASessionHeldOutsideTheSeriesIsNotTaken) {
  // Another holder of the application's session on the card: the manager
  // answers 0x0800 to the series' opening, which is not the series' own.
  uint16_t session = 0, h = 0;
  uint8_t unite = 0;
  ASSERT_EQ(sim.f<TremoOuvrirSessionFn>("OuvrirSession")("LOTAPPLI", "CPS1", &session, &unite), 0);
  ASSERT_EQ(formater({1, false}), 0);
  EXPECT_EQ(formater({0, true}), NKL_ERR_SECUR_LOT);
  EXPECT_FALSE(serie());
  EXPECT_EQ(echanges(), 0u);
  sim.f<TremoFermerSessionFn>("FermerSession")(session, &h);
  // A lot of another application than the series' kept session's.
  ASSERT_EQ(formater({1, true}), 0);
  Lot autre{0, true};
  autre.application = "AUTREAPP";
  EXPECT_EQ(formater(autre), NKL_ERR_SECUR_LOT);
  EXPECT_TRUE(serie());
  EXPECT_EQ(formater({2, true}), 0);
  EXPECT_TRUE(lecteurLibre("LOTAPPLI"));
}

TEST_F(Lots, NetworkLotsCarryTheirHomologationAndTheHistory) {
  // The first network lot finds no history file: the history is overdue and
  // goes with the lot, as the configuration article of its output and at
  // the end of what is digested for the reader.
  const Lot unique{7, true};
  SortieMulti s;
  ASSERT_EQ(formater(unique, s), 0);
  const std::vector<GroupeLu> g = lire_zone(s.octets());
  ASSERT_EQ(g.size(), 3u);
  ASSERT_EQ(g[2].id, 320);
  ASSERT_EQ(g[2].champs.size(), 4u);
  EXPECT_EQ(g[2].champs[0], texte("HOMOL001"));
  const Bytes& article = g[2].champs[3];
  ASSERT_FALSE(article.empty());
  EXPECT_EQ(article.size() % 128, 0u);
  EXPECT_EQ(article[0], 'A');
  // The reader's configuration was read for the article, then the lot went.
  ASSERT_GE(echanges(), 1u);
  const Bytes r = requete(echanges() - 1);
  ASSERT_GT(r.size(), 20u);
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 5), hex("03 01 0A 0A 00"));
  EXPECT_EQ(Bytes(r.end() - 20, r.end()), sha1(repete(0, 64) + article));
  // Sent, the history starts again: the next lot carries none.
  SortieMulti t;
  ASSERT_EQ(formater(unique, t), 0);
  const std::vector<GroupeLu> h = lire_zone(t.octets());
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[2].champs.size(), 3u);
  // A lot that is not network writes no homologation number.
  SortieMulti u;
  ASSERT_EQ(formater({3, true}, u), 0);
  EXPECT_EQ(lire_zone(u.octets())[2].champs.size(), 2u);
}

// The reader manager fails one end of exclusivity of a dialogue (a passing
// transmission fault): its close then answers that the exclusivity is still
// held. The call answers its first failure, and neither its session nor the
// exclusivity stays held: the same call works again, another application
// takes the reader, and both still hold after the library is stopped and
// started again.
TEST_F(Lots, AFailedEndOfExclusivityLeavesTheReaderFree) {
  struct Cas {
    const char* nom;
    uint16_t (*appel)(Lots&);
    void (*preparer)(Lots&);
    int quelle;      // the failing end: its rank among the call's, from the end when negative
    uint16_t faute;  // what the manager answers to it
    uint16_t statut;
  };
  const auto rien = [](Lots&) {};
  const Cas cas[] = {
      {"lot unique",
       [](Lots& t) {
         return t.formater({3, true});
       },
       rien, -1, 0x0200, 0x0200},
      {"lot courant d'une serie",
       [](Lots& t) {
         uint16_t r = t.formater({1, true});
         for (int rang : {0, 2})
           if (r == 0) r = t.formater({rang, true});
         return r;
       },
       [](Lots& t) { t.erreurLecteur(10, 0x31, 1); }, 0, 0x0200, 0xF031},
      {"chargement", [](Lots& t) { return t.charger(); }, rien, -1, 0x0100, 0x0100},
      {"dechargement",
       [](Lots& t) {
         const uint16_t r = t.charger();
         return r != 0 ? r : t.decharger();
       },
       rien, -1, 0x0200, 0x0200},
      {"service du lecteur",
       [](Lots&) {
         char date[13];
         return NKL_LireDateLecteur("LEC1", date);
       },
       rien, -1, 0x0100, 0x0100},
  };
  const auto libre = [this] { return sim.libre("AUTREAPPLI", "CPS1") && sim.libre("AUTREAPPLI", "LEC1"); };
  for (const Cas& c : cas) {
    if (&c != cas) {  // each case on the bench as set up
      TearDown();
      SetUp();
    }
    // A first call may read the reader's configuration for the installed
    // base: the ends of exclusivity are counted on a second one.
    ASSERT_EQ(c.appel(*this), 0) << c.nom;
    const uint32_t avant = sim.CallCount("FinExclusivite");
    ASSERT_EQ(c.appel(*this), 0) << c.nom;
    const auto fins = static_cast<int>(sim.CallCount("FinExclusivite") - avant);
    c.preparer(*this);
    const int sauter = c.quelle < 0 ? fins + c.quelle : c.quelle;
    sim.InjectStatus("FinExclusivite", c.faute, static_cast<uint32_t>(sauter), 1);
    EXPECT_EQ(c.appel(*this), c.statut) << c.nom;
    EXPECT_FALSE(serie()) << c.nom;
    EXPECT_EQ(c.appel(*this), 0) << c.nom;
    EXPECT_TRUE(libre()) << c.nom;
    ASSERT_EQ(NKL_TermLIB(), 0) << c.nom;
    ASSERT_EQ(NKL_InitLIB(), 0) << c.nom;
    EXPECT_EQ(c.appel(*this), 0) << c.nom;
    EXPECT_TRUE(libre()) << c.nom;
  }
}

TEST_F(Lots, ShutdownEndsAnOpenSeries) {
  lecteur131();
  ASSERT_EQ(formater({1, true}), 0);
  ASSERT_TRUE(serie());
  ASSERT_EQ(echanges(), 2u);
  EXPECT_EQ(NKL_TermLIB(), 0);
  // A first-generation reader is told the communication ends.
  ASSERT_EQ(echanges(), 3u);
  EXPECT_EQ(requete(2), kFinComm);
  EXPECT_FALSE(serie());
  EXPECT_TRUE(lecteurLibre("LOTAPPLI"));
  ASSERT_EQ(NKL_InitLIB(), 0);
  char date[13];
  EXPECT_EQ(NKL_LireDateLecteur("LEC1", date), 0);
  EXPECT_EQ(formater({1, true}), 0);  // a new series
}

}  // namespace
}  // namespace nkltest
