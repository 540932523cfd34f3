// Invoices to and from the portable reader end to end: invoices ciphered by
// the reader and loaded in blocks, unloaded back through the scripts, and the
// invoices made on the reader unloaded into groups 72; requests checked byte
// for byte, every block-size edge (one block, a block of exactly K × 1024
// bytes, one byte more), the first-generation forms, faulty answers.
#include <string>

#include <korva/position.h>

#include "banc_lots.h"

namespace nkltest {
namespace {

std::string en_hex(const Bytes& b) {
  static const char* const kChiffres = "0123456789ABCDEF";
  std::string h;
  for (uint8_t o : b) {
    h += kChiffres[o >> 4];
    h += kChiffres[o & 15];
  }
  return h;
}

// What the simulated reader makes of it: bytes 10 to 17 of the kind 1
// record XOR 0x5A.
Bytes chiffree(Bytes f) {
  for (size_t i = 10; i < 18; ++i) f[i] ^= 0x5A;
  return f;
}
// The invoice in the newer readers' form as the fixtures' scripts make it:
// the reader's value ("1234"), the digest of records 2 to the certificate
// area, the invoice without that area, then the input's field 1.
Bytes forme140(const Bytes& f, const Bytes& suite) {
  const Bytes c = chiffree(f);
  return texte("1234") + sha1(Bytes(c.begin() + 128, c.end() - 32)) + Bytes(c.begin(), c.end() - 32) + suite;
}

class TLAFactures : public BancLots {
 protected:
  // The simulated reader with blocks of K kilobytes.
  void blocs(int k) {
    const std::string profil = korva::test::read_text(FACTURATION_PROFIL) + "\nblock " + std::to_string(k) + "\n";
    ASSERT_EQ(sim.BillingReaderText("LEC1", profil.c_str()), 0);
    sim.BillingShare("CPS1", "LEC1");
    sim.BillingShare("ZRM", "LEC1");
  }
  // A reader holding invoices made on it, with blocks of K kilobytes.
  void factures_tla(int k, const std::vector<std::pair<std::string, Bytes>>& factures) {
    std::string profil = "block " + std::to_string(k) + "\n";
    for (const auto& [id, d] : factures) profil += "tla-invoice " + id + " : " + en_hex(d) + "\n";
    ASSERT_EQ(sim.BillingReaderText("LEC1", profil.c_str()), 0);
    sim.BillingShare("CPS1", "LEC1");
    sim.BillingShare("ZRM", "LEC1");
  }
  uint16_t charger(const Bytes& zone, SortieMulti& s) {
    Entree e(zone);
    return NKL_ChargerFacturesPdT("LEC1", "ID1", 1, e.tz, e.tt, &s.nb, s.blocs, s.tailles);
  }
  uint16_t decharger(const Bytes& zone, SortieMulti& s) {
    Entree e(zone);
    return NKL_DechargerFacturesPdT("CPS1", "LEC1", "1234", "ID1", 1, e.tz, e.tt, &s.nb, s.blocs, s.tailles);
  }
  uint16_t fsetla(SortieMulti& s, const char* id = "ID1") {
    return NKL_DechargerFSETLA("CPS1", "LEC1", "1234", id, &s.nb, s.blocs, s.tailles);
  }
  Bytes lecteur(const char* quoi) const {
    auto lire = sim.f<uint32_t (*)(const char*, const char*, uint8_t*, uint32_t)>("SIM_TremoBillingRead");
    Bytes b(lire("LEC1", quoi, nullptr, 0));
    lire("LEC1", quoi, b.data(), static_cast<uint32_t>(b.size()));
    return b;
  }
  // The requests whose head starts with `tete`.
  std::vector<Bytes> requetes(const Bytes& tete) const {
    std::vector<Bytes> r;
    for (uint32_t i = 0; i < echanges(); ++i) {
      const Bytes q = requete(i);
      if (q.size() >= tete.size() && std::equal(tete.begin(), tete.end(), q.begin())) r.push_back(q);
    }
    return r;
  }
};

TEST_F(TLAFactures, LoadAndUnloadRoundTrip) {
  const Bytes f1 = facture(2, 'A'), f2 = facture(3, 'B'), f3 = facture(2, 'C');
  const Bytes chargement =
      zone_group(152, {texte("P1"), f1}) + zone_group(152, {texte("P2"), f2}) + zone_group(162, {{}, f3});
  SortieMulti s;
  ASSERT_EQ(charger(chargement, s), 0);
  // One output entry per invoice: occurrence, kind, ciphered, maskable, length.
  const std::vector<GroupeLu> sortie = lire_zone(s.octets());
  ASSERT_EQ(sortie.size(), 3u);
  EXPECT_EQ(sortie[1].champs, (std::vector<Bytes>{texte("2"), texte("1"), texte("1"), texte("0"), texte("384")}));
  EXPECT_EQ(sortie[2].champs, (std::vector<Bytes>{texte("1"), texte("2"), texte("1"), texte("0"), texte("256")}));
  // Each invoice ciphered by the reader, then the load request: three
  // invoices of the tables' size (4 + 20 + 256), then one block each.
  EXPECT_EQ(requetes(hex("03 01 34 34")).size(), 3u);
  const std::vector<Bytes> demande = requetes(hex("01 04 00 00 08 01"));
  ASSERT_EQ(demande.size(), 1u);
  EXPECT_EQ(demande[0], hex("01 04 00 00 08 01") + texte("ID1      000840"
                                                         "03"));
  const Bytes t1 = forme140(f1, texte("P1")), t2 = forme140(f2, texte("P2")), t3 = forme140(f3, {});
  const std::vector<Bytes> b = requetes(hex("01 04 00 00 08 02"));
  ASSERT_EQ(b.size(), 3u);
  // Type byte (byte 46 of the reader's form, a blank sent as 'F'), header
  // length and header, last and complete flags, the data.
  const auto type = [](const Bytes& t) { return Bytes{t[46] == ' ' ? uint8_t{'F'} : t[46]}; };
  EXPECT_EQ(b[0], hex("01 04 00 00 08 02") + type(t1) + hex("06") + texte("ENTETE") + hex("00 01") + t1);
  EXPECT_EQ(b[2], hex("01 04 00 00 08 02") + type(t3) + hex("06") + texte("ENTETE") + hex("01 01") + t3);
  EXPECT_EQ(lecteur("invoices"), t1 + t2 + t3);

  // The workstation's record of them brings them back, through the scripts.
  sim.LogClear();
  const Bytes dechargement =
      zone_group(156, {texte("P1"), f1}) + zone_group(156, {texte("P2"), f2}) + zone_group(166, {{}, f3});
  SortieMulti d;
  ASSERT_EQ(decharger(dechargement, d), 0);
  const std::vector<GroupeLu> g = lire_zone(d.octets());
  ASSERT_GE(g.size(), 3u);
  EXPECT_EQ(g[0].champs, (std::vector<Bytes>{texte("1"), t1}));
  EXPECT_EQ(g[1].champs, (std::vector<Bytes>{texte("2"), t2}));
  EXPECT_EQ(g[2].champs, (std::vector<Bytes>{texte("3"), t3}));
  const std::vector<Bytes> q = requetes(hex("01 04 00 00 09"));
  ASSERT_EQ(q.size(), 4u);  // the request, one block each
  EXPECT_EQ(q[0],
            hex("01 04 00 00 09 01 01 01") + segment_defaut() + texte("1234") + blancs(8) + texte("ID1") + blancs(6));
  EXPECT_EQ(q[1], hex("01 04 00 00 09 02"));
  EXPECT_EQ(q[3], hex("01 04 00 00 09 03"));
  EXPECT_EQ(requete(echanges() - 1), hex("01 04 00 01"));
  EXPECT_TRUE(lecteurLibre("NKL_DechgFactPdT"));
}

TEST_F(TLAFactures, BlockSizeEdges) {
  // K = 1. A loaded block: 6 head bytes, type, header length, "ENTETE", two
  // flags, then 24 + 736 invoice bytes and the padding p of the input's
  // field 1: 776 + p bytes. An unloaded block: 2 + 2 flags + 760 + p.
  struct Cas {
    size_t p;
    size_t blocsCharges, blocsDecharges;
  } cas[] = {{0, 1, 1}, {248, 1, 1}, {249, 2, 1}, {260, 2, 1}, {261, 2, 2}};
  for (const Cas& c : cas) {
    blocs(1);
    sim.LogClear();
    const Bytes f = facture(6, 'K');
    const Bytes pad(c.p, 'x');
    SortieMulti s;
    ASSERT_EQ(charger(zone_group(152, {pad, f}), s), 0) << c.p;
    const std::vector<Bytes> charges = requetes(hex("01 04 00 00 08 02"));
    EXPECT_EQ(charges.size(), c.blocsCharges) << c.p;
    for (const Bytes& b : charges) EXPECT_LE(b.size(), 1024u) << c.p;
    EXPECT_TRUE(c.p != 248 || charges[0].size() == 1024u);
    const Bytes t = forme140(f, pad);
    EXPECT_EQ(lecteur("invoices"), t) << c.p;

    sim.LogClear();
    SortieMulti d;
    ASSERT_EQ(decharger(zone_group(156, {pad, f}), d), 0) << c.p;
    EXPECT_EQ(requetes(hex("01 04 00 00 09")).size(), 1 + c.blocsDecharges) << c.p;
    const std::vector<GroupeLu> g = lire_zone(d.octets());
    ASSERT_FALSE(g.empty()) << c.p;
    EXPECT_EQ(g[0].champs, (std::vector<Bytes>{texte("1"), t})) << c.p;
  }
}

TEST_F(TLAFactures, FirstGenerationReader) {
  // A reader that does not cipher: group 152 invoices go in the older form
  // with the scripts' size, without type byte; group 162 cannot go.
  erreurLecteur(52, 0x22, 0, 10);
  const Bytes f = facture(2, 'D');
  SortieMulti s;
  ASSERT_EQ(charger(zone_group(152, {texte("P"), f}), s), 0);
  const std::vector<Bytes> demande = requetes(hex("01 04 00 00 02 01"));
  ASSERT_EQ(demande.size(), 1u);
  EXPECT_EQ(demande[0], hex("01 04 00 00 02 01") + texte("ID1      000256"
                                                         "01"));
  const std::vector<Bytes> b = requetes(hex("01 04 00 00 02 02"));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0],
            hex("01 04 00 00 02 02 06") + texte("ENTETE") + hex("01 01") + Bytes(f.begin(), f.end() - 32) + texte("P"));
  SortieMulti t;
  erreurLecteur(52, 0x22, 0, 10);
  EXPECT_EQ(charger(zone_group(152, {texte("P"), f}) + zone_group(162, {texte("Q"), f}), t), NKL_ERR_CHARGEMENT_TLA);
  EXPECT_GT(t.nb, 0);  // what was prepared is the caller's

  // Unloading: the older request after the reader's code 34, in the same session.
  sim.LogClear();
  erreurLecteur(40, 0x22);
  SortieMulti d;
  ASSERT_EQ(decharger(zone_group(156, {texte("P"), f}), d), 0);
  const std::vector<Bytes> q = requetes(hex("01 04 00 00"));
  ASSERT_GE(q.size(), 3u);
  EXPECT_EQ(Bytes(q[0].begin(), q[0].begin() + 6), hex("01 04 00 00 09 01"));
  EXPECT_EQ(Bytes(q[1].begin(), q[1].begin() + 6), hex("01 04 00 00 03 01"));
  EXPECT_EQ(q[2], hex("01 04 00 00 03 02"));
  const std::vector<GroupeLu> g = lire_zone(d.octets());
  ASSERT_FALSE(g.empty());
  EXPECT_EQ(g[0].champs, (std::vector<Bytes>{texte("1"), Bytes(f.begin(), f.end() - 32) + texte("P")}));
}

TEST_F(TLAFactures, LoadRefusalsAndFaults) {
  const Bytes zone = zone_group(152, {texte("P"), facture(2, 'E')});
  struct Cas {
    const char* nom;
    void (*preparer)(TLAFactures&);
    uint16_t statut;
  } cas[] = {
      {"taille de bloc nulle", [](TLAFactures& t) { t.sim.InjectAnswer(1, hex("00 01 00").data(), 3); }, 0xF0FF},
      {"demande refusee", [](TLAFactures& t) { t.erreurLecteur(33, 0x35); }, 0xF035},
      {"bloc refuse", [](TLAFactures& t) { t.erreurLecteur(34, 0x36); }, 0xF036},
      // Two invoices ciphered, the request, then the first block's answer.
      {"fin de dialogue trop tot", [](TLAFactures& t) { t.sim.InjectAnswer(3, hex("02").data(), 1); }, 0xF100},
  };
  for (const Cas& c : cas) {
    c.preparer(*this);
    SortieMulti s;
    EXPECT_EQ(charger(c.statut == 0xF100 ? zone + zone : zone, s), c.statut) << c.nom;
    EXPECT_TRUE(lecteurLibre("NKL_ChgFSEPdT")) << c.nom;
  }
  struct Refus {
    const char *ressource, *identifiant;
    Bytes zone;
    uint16_t statut;
  } refus[] = {
      {"LEC1", "", zone, NKL_ERR_PARAMETRE},
      {"LEC1", "1234567890", zone, NKL_ERR_PARAMETRE},
      {"CPS1", "ID1", zone, 0xF101},
      {"LEC1", "ID1", zone_group(156, {texte("P"), facture(2, 'E')}),
       korva::position(korva::kPosGroupeObligatoire, 162)},
  };
  for (const Refus& r : refus) {
    SortieMulti s;
    Entree e(r.zone);
    EXPECT_EQ(NKL_ChargerFacturesPdT(r.ressource, r.identifiant, 1, e.tz, e.tt, &s.nb, s.blocs, s.tailles), r.statut)
        << r.identifiant;
    EXPECT_EQ(s.nb, 0);
  }
  nkl::etat().bSerieEnCours = true;
  SortieMulti s;
  EXPECT_EQ(charger(zone, s), NKL_ERR_SERIE_EN_COURS);
  nkl::etat().bSerieEnCours = false;
}

// A ciphering key reserved to the DUV, and a load script that names no DUV
// flag: the DUV is then ciphered, and the key takes part.
class TLAFacturesSansDrapeauDuv : public TLAFactures {
 protected:
  void preparer() override {
    ASSERT_TRUE(inst.fabriquer("tablebin.nkl", remplacer(inst.source("tablebin.nkl"), "u8:0x11 u16:1 u8:3 u8:0 u8:5",
                                                         "u8:0x11 u16:1 u8:3 u8:1 u8:5")));
    const fs::path js = inst.racine() / "scripts" / "CHFACT_CF.js";
    write_text(js, remplacer(read_text(js), "  ParametresSortie[0] = 0;\n", ""));
    ASSERT_TRUE(inst.fabriquer("scripts.nkl", inst.source("scripts.nkl")));
  }
};

TEST_F(TLAFacturesSansDrapeauDuv, TheDuvIsCipheredWhenTheScriptGivesNoFlag) {
  const Bytes f = facture(2, 'A');
  SortieMulti s;
  ASSERT_EQ(charger(zone_group(152, {texte("P1"), f}), s), 0);
  EXPECT_EQ(requetes(hex("03 01 34 34")).size(), 1u);
  EXPECT_EQ(lecteur("invoices"), forme140(f, texte("P1")));
}

// Sizing scripts that answer an error, before the first block of either
// unload.
class TLAFacturesTaillesRefusees : public TLAFactures {
 protected:
  void preparer() override {
    const struct {
      const char *script, *de, *par;
    } changements[] = {
        {"HOMOL_DFT.js", "ParametresSortie[0] = total + article + 200 * nombre + 64;", "return 0xF123;"},
        {"DCHFACT_DF.js", "ParametresSortie[0] = total + 64 * nombre + 256;", "return 0xF124;"},
    };
    for (const auto& c : changements) {
      const fs::path js = inst.racine() / "scripts" / c.script;
      write_text(js, remplacer(read_text(js), c.de, c.par));
    }
    ASSERT_TRUE(inst.fabriquer("scripts.nkl", inst.source("scripts.nkl")));
  }
};

TEST_F(TLAFacturesTaillesRefusees, AFailedSizingStillEndsTheDialogue) {
  // The reader announced invoices: whatever fails next, the dialogue ends,
  // marked as failed, and the reader is free again.
  SortieMulti s;
  EXPECT_EQ(fsetla(s), 0xF123);
  EXPECT_EQ(s.nb, 0);
  EXPECT_EQ(requetes(hex("01 04 00 00 04")).size(), 1u);  // the request, no block
  EXPECT_EQ(requete(echanges() - 1), hex("01 04 00 02"));
  EXPECT_TRUE(lecteurLibre("NKL_DechgFSETLA"));
  SortieMulti chargees;
  ASSERT_EQ(charger(zone_group(152, {texte("P1"), facture(2, 'A')}), chargees), 0);
  sim.LogClear();
  SortieMulti t;
  EXPECT_EQ(decharger(zone_group(156, {texte("P1"), facture(2, 'A')}), t), 0xF124);
  EXPECT_EQ(t.nb, 0);
  EXPECT_EQ(requetes(hex("01 04 00 00 09")).size(), 1u);
  EXPECT_EQ(requete(echanges() - 1), hex("01 04 00 02"));
  EXPECT_TRUE(lecteurLibre("NKL_DechgFactPdT"));
}

TEST_F(TLAFactures, InvoicesMadeOnTheReader) {
  SortieMulti s;
  ASSERT_EQ(fsetla(s), 0);
  const std::vector<GroupeLu> g = lire_zone(s.octets());
  ASSERT_EQ(g.size(), 2u);
  const Bytes d1 = texte("FACTURE FAITE SUR LE LECTEUR NUMERO 1");
  const Bytes d2 = texte("FACTURE FAITE SUR LE LECTEUR NUMERO 2, UN PEU PLUS LONGUE");
  // The first invoice's data carries the configuration article after it;
  // then the fields of table 550: identifier and the homologation's start,
  // a constant, bytes 10 to 13 of the invoice's own field.
  ASSERT_EQ(g[0].id, 72);
  ASSERT_EQ(g[0].champs.size(), 4u);
  ASSERT_GT(g[0].champs[0].size(), d1.size());
  EXPECT_EQ(Bytes(g[0].champs[0].begin(), g[0].champs[0].begin() + static_cast<long>(d1.size())), d1);
  const Bytes article(g[0].champs[0].begin() + static_cast<long>(d1.size()), g[0].champs[0].end());
  EXPECT_EQ(article.size() % 128, 0u);
  EXPECT_EQ(article[0], 'A');
  EXPECT_EQ(g[0].champs[1], texte("FSETLA01HOMOL"));
  EXPECT_EQ(g[0].champs[2], texte("TLA"));
  EXPECT_EQ(g[0].champs[3], texte("ITE "));
  EXPECT_EQ(g[1].champs, (std::vector<Bytes>{d2, texte("FSETLA02HOMOL"), texte("TLA"), texte("ITE ")}));
  const std::vector<Bytes> q = requetes(hex("01 04 00"));
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0],
            hex("01 04 00 00 04 01 01 01") + segment_defaut() + texte("1234") + blancs(8) + texte("ID1") + blancs(6));
  EXPECT_EQ(q[1], hex("01 04 00 00 04 02"));
  EXPECT_EQ(q[2], hex("01 04 00 00 04 03"));
  EXPECT_EQ(q[3], hex("01 04 00 01"));
  EXPECT_TRUE(lecteurLibre("NKL_DechgFSETLA"));
}

TEST_F(TLAFactures, InvoicesMadeOnTheReaderAtBlockEdges) {
  // K = 1: a first block holds 2 + 1 + 8 (identifier "IDENT001") + 2 flag
  // bytes before the data, a next block 2 + 2.
  struct Cas {
    size_t taille, blocs;
  } cas[] = {{20, 1}, {1011, 1}, {1012, 2}, {2500, 3}};
  for (const Cas& c : cas) {
    Bytes d(c.taille);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>('A' + i % 26);
    factures_tla(1, {{"IDENT001", d}});
    sim.LogClear();
    SortieMulti s;
    ASSERT_EQ(fsetla(s), 0) << c.taille;
    EXPECT_EQ(requetes(hex("01 04 00 00 04")).size(), 1 + c.blocs) << c.taille;
    const std::vector<GroupeLu> g = lire_zone(s.octets());
    ASSERT_EQ(g.size(), 1u) << c.taille;
    ASSERT_GE(g[0].champs[0].size(), d.size()) << c.taille;
    EXPECT_EQ(Bytes(g[0].champs[0].begin(), g[0].champs[0].begin() + static_cast<long>(d.size())), d) << c.taille;
  }
  // Nothing made on the reader: success and no output.
  factures_tla(1, {});
  SortieMulti s;
  ASSERT_EQ(fsetla(s), 0);
  EXPECT_EQ(s.nb, 0);
}

TEST_F(TLAFactures, FaultyUnloads) {
  // The configuration reading for the article happens once; then each
  // unload is the request, the blocks, the end of dialogue.
  SortieMulti avant;
  ASSERT_EQ(fsetla(avant), 0);
  struct Cas {
    const char* nom;
    void (*preparer)(TLAFactures&);
    uint16_t statut;
  } cas[] = {
      {"taille de bloc nulle",
       [](TLAFactures& t) {
         t.sim.repondre(hex("00 04") + segment_lecteur() +
                        texte("000094"
                              "02") +
                        hex("00") + texte("HOMOLOGATION-TLA-01"));
       },
       0xF0FF},
      {"rien a decharger", [](TLAFactures& t) { t.sim.repondre(hex("00 05") + segment_lecteur()); }, 0},
      {"erreur du lecteur", [](TLAFactures& t) { t.erreurLecteur(41, 0x21); }, 0xF021},
      {"bloc d'erreur", [](TLAFactures& t) { t.erreurLecteur(24, 0x31); }, 0xF031},
      {"bloc trop court", [](TLAFactures& t) { t.sim.InjectAnswer(1, hex("00 00").data(), 2); }, 0xF0FF},
      {"bloc d'un autre genre", [](TLAFactures& t) { t.sim.InjectAnswer(1, hex("00 07 00 01 01").data(), 5); }, 0xF0FF},
      {"plus de donnees qu'annonce",
       [](TLAFactures& t) {
         const Bytes b = hex("00 00 02") + texte("ID") + hex("01 01") + repete('Z', 200);
         t.sim.InjectAnswer(1, b.data(), static_cast<uint32_t>(b.size()));
       },
       0xF0FF},
      {"identifiant refuse par les scripts", [](TLAFactures&) {}, 0xFB10},
  };
  for (const Cas& c : cas) {
    sim.LogClear();
    c.preparer(*this);
    SortieMulti s;
    EXPECT_EQ(fsetla(s, c.statut == 0xFB10 ? "REFUSE" : "ID1"), c.statut) << c.nom;
    EXPECT_TRUE(c.statut == 0 || s.nb == 0) << c.nom;
    // A failure during the blocks still ends the dialogue, marked as failed.
    EXPECT_TRUE(echanges() <= 2 || requete(echanges() - 1) == hex("01 04 00 02")) << c.nom;
    EXPECT_TRUE(lecteurLibre("NKL_DechgFSETLA")) << c.nom;
  }
  SortieMulti s, t;
  EXPECT_EQ(fsetla(s, "1234567890"), NKL_ERR_PARAMETRE);
  nkl::etat().bSerieEnCours = true;
  EXPECT_EQ(fsetla(t), NKL_ERR_SERIE_EN_COURS);
  nkl::etat().bSerieEnCours = false;
}

TEST_F(TLAFactures, UnloadAnswersAndTheCardContext) {
  // A reader's report (nature 1) to the request of either unload gives the
  // reader's code and writes no card context back. An announcement of
  // invoices (nature 0, code 4) writes its context back; cut after the
  // context it is a malformed answer, not the reader's code 4.
  const Bytes rapport = hex("01 21") + segment_lecteur();
  const Bytes annonceCoupee = hex("00 04") + segment_lecteur();
  SortieMulti avant, avantPdT;
  ASSERT_EQ(fsetla(avant), 0);
  ASSERT_EQ(decharger(zone_group(156, {texte("P1"), facture(2, 'A')}), avantPdT), 0);
  struct Cas {
    const char* nom;
    bool pdt;  // the workstation's invoices, else the reader's own
    Bytes reponse;
    uint16_t statut;
    uint32_t contextes;  // card contexts written back
  } cas[] = {
      {"rapport a la demande des factures du lecteur", false, rapport, 0xF021, 0},
      {"rapport a la demande des factures du poste", true, rapport, 0xF021, 0},
      {"annonce coupee, factures du lecteur", false, annonceCoupee, 0xF0FF, 1},
      {"annonce coupee, factures du poste", true, annonceCoupee, 0xF0FF, 1},
  };
  for (const Cas& c : cas) {
    sim.LogClear();
    sim.InjectAnswer(0, c.reponse.data(), static_cast<uint32_t>(c.reponse.size()));
    const uint32_t ecritures = sim.CallCount("EcritContexte");
    SortieMulti s;
    const uint16_t r = c.pdt ? decharger(zone_group(156, {texte("P1"), facture(2, 'A')}), s) : fsetla(s);
    EXPECT_EQ(r, c.statut) << c.nom;
    EXPECT_EQ(s.nb, 0) << c.nom;
    EXPECT_EQ(sim.CallCount("EcritContexte"), ecritures + c.contextes) << c.nom;
    EXPECT_TRUE(lecteurLibre(c.pdt ? "NKL_DechgFactPdT" : "NKL_DechgFSETLA")) << c.nom;
  }
  // A report in place of the first block of the reader's own invoices: a
  // block's report writes its context back.
  factures_tla(1, {{"IDENT001", texte("DONNEES DE LA FACTURE")}});
  sim.LogClear();
  sim.InjectAnswer(1, rapport.data(), static_cast<uint32_t>(rapport.size()));
  const uint32_t ecritures = sim.CallCount("EcritContexte");
  SortieMulti s;
  EXPECT_EQ(fsetla(s), 0xF021);
  EXPECT_EQ(s.nb, 0);
  EXPECT_GT(sim.CallCount("EcritContexte"), ecritures);
  EXPECT_EQ(requete(echanges() - 1), hex("01 04 00 02"));
}

}  // namespace
}  // namespace nkltest
