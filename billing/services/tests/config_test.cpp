// NKL_LireConfig end to end: the head written by the scripts, every physical
// reader's configuration and state, the installed-base components, and the
// output handed over whatever the status.
#include <string>

#include "banc.h"
#include "base_installee.h"
#include "versions.h"

namespace nkltest {
namespace {

// The stand-in's own resource "ZRM" stands on the reader of CPS1 and LEC1.
class Config : public Banc {
 protected:
  void preparer() override {
    sim.SetChannel("ZRM", 1, 1, 0);
    sim.BillingShare("ZRM", "LEC1");
  }
  // Group 50: the rule tables', the reader manager's and the protocol's versions.
  static Bytes entete() {
    const nkl::VersionsPdT& v = nkl::etat().versions;
    return zone_group(50, {v.champ(nkl::VersionsPdT::kTablesNkl), v.champ(nkl::VersionsPdT::kTremo),
                           v.champ(nkl::VersionsPdT::kProtocole0)});
  }
  // A group 51 per installed-base component: number, name, value.
  static Bytes composants() {
    std::string triples;
    uint16_t n = 0;
    static_cast<void>(nkl::usVOR_DonneComposants(triples, n));
    Bytes b;
    for (size_t i = 0; i + 2 <= triples.size();) {
      const auto numero = static_cast<uint8_t>(triples[i]);
      const auto lg = static_cast<uint8_t>(triples[i + 1]);
      std::string nom;
      static_cast<void>(nkl::usGetNomComposant(numero, nom));
      b = b + zone_group(51, {std::to_string(numero), nom, triples.substr(i + 2, lg)});
      i += 2u + lg;
    }
    return b;
  }
};

// The profile's reader: serial and type, two applications and the kernel
// and SupDC versions as two more.
const Bytes kLecteur = zone_group(60, {"SIM00001", "NOVA", "4"}) +
                       zone_group(61, {"FACTURAT", "512", "20240115", "1", "TLA", "301", "20231201", "0", "Noyau",
                                       "402", "", "", "SupDC", "107", "", ""});

TEST_F(Config, HeadReadersAndInstalledBase) {
  nkl::ajouter_composant(99, "");  // a component of no value: an empty text
  SortieMono s;
  ASSERT_EQ(NKL_LireConfig(&s.bloc, &s.taille), 0);
  EXPECT_EQ(s.octets(), entete() + kLecteur + composants());
  EXPECT_NE(composants().size(), 0u);
  ASSERT_EQ(echanges(), 2u);  // one reading for the three resources of one reader
  EXPECT_EQ(requete(0), hex("03 01 0D 0D"));
  EXPECT_EQ(requete(1), hex("03 01 2B 2B"));
}

TEST_F(Config, HeadAndInstalledBaseWithoutTheReaders) {
  struct Cas {
    const char* nom;
    void (*preparer)();
    uint16_t statut;
  } cas[] = {
      {"gestionnaire absent", [] { nkl::etat().usEtatTREMO = 0x8FFF; }, 0x8FFF},
      {"serie de lots ouverte", [] { nkl::etat().bSerieEnCours = true; }, 0xFF00},
  };
  for (const Cas& c : cas) {
    c.preparer();
    SortieMono s;
    EXPECT_EQ(NKL_LireConfig(&s.bloc, &s.taille), c.statut) << c.nom;
    EXPECT_EQ(s.octets(), entete() + composants()) << c.nom;
    EXPECT_EQ(echanges(), 0u) << c.nom;
    nkl::etat().usEtatTREMO = 0;
    nkl::etat().bSerieEnCours = false;
  }
}

// A second reader on PAD 2.
class ConfigDeuxLecteurs : public Config {
 protected:
  void preparer() override {
    Config::preparer();
    sim.AddResource("LEC2", 0);
    sim.SetChannel("LEC2", 2, 1, 0);
    sim.BillingReader("LEC2", FACTURATION_PROFIL);
  }
};

TEST_F(ConfigDeuxLecteurs, EveryReaderUntilTheFirstFailure) {
  SortieMono s;
  ASSERT_EQ(NKL_LireConfig(&s.bloc, &s.taille), 0);
  EXPECT_EQ(s.octets(), entete() + kLecteur + kLecteur + composants());

  // A reader that does not answer does not stop the next one.
  sim.InjectStatus("Echange", 0x0400, 0, 1);
  SortieMono t;
  EXPECT_EQ(NKL_LireConfig(&t.bloc, &t.taille), 0x0400);
  EXPECT_EQ(t.octets(), entete() + kLecteur + composants());

  // A failing reader ends the reading; the readers before it stay.
  sim.BillingError("LEC2", 43, 1, 0x31, 0, 1);
  SortieMono u;
  EXPECT_EQ(NKL_LireConfig(&u.bloc, &u.taille), 0xF031);
  EXPECT_EQ(u.octets(), entete() + kLecteur + composants());
}

}  // namespace
}  // namespace nkltest
