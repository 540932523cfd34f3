// Malformed reader answers given to every reader service in place of the
// reader's: short, over-long, of a wrong kind, with a bad date or data that do
// not fit their layout. Each gives its code and nothing is read past the
// answer (the test build runs under the sanitizers).
#include <cstring>
#include <functional>

#include "banc.h"

namespace nkltest {
namespace {

class Malformes : public Banc {
 protected:
  void preparer() override {
    sim.SetChannel("ZRM", 1, 1, 0);
    sim.BillingShare("ZRM", "LEC1");
  }
};

Bytes carte(const Bytes& donnees) { return hex("00") + segment_lecteur() + donnees; }

TEST_F(Malformes, EachServiceGivesItsCode) {
  auto mono = [](uint16_t (*f)(void**, uint32_t*)) {
    return [f] {
      SortieMono s;
      return f(&s.bloc, &s.taille);
    };
  };
  const auto lireCarte = mono([](void** b, uint32_t* t) { return NKL_LireCartePS("CPS1", "LEC1", "", b, t); });
  const auto lireDroits =
      mono([](void** b, uint32_t* t) { return NKL_LireDroitsBrenel("CPS1", "LEC1", "", "20240615", b, t); });
  const auto identifier = mono([](void** b, uint32_t* t) { return NKL_IdentifierTLA("LEC1", "V1", b, t); });
  const auto lireConfig = mono([](void** b, uint32_t* t) { return NKL_LireConfig(b, t); });
  const std::function<uint16_t()> effacer = [] { return NKL_EffacerTLA("CPS1", "LEC1", "", "ID1", "BEN"); };
  const std::function<uint16_t()> patients = [] {
    int16_t nb = 1;
    unsigned char* blocs[1] = {};
    uint32_t tailles[1] = {};
    const uint16_t r = NKL_DechargerBeneficiaires("CPS1", "LEC1", "", "ID1", &nb, blocs, tailles);
    for (int16_t i = 0; i < nb; ++i) NKL_LibererZoneMem(blocs[i]);
    return r;
  };
  const std::function<uint16_t()> lireDate = [] {
    char d[13] = {};
    return NKL_LireDateLecteur("LEC1", d);
  };
  auto horloge = [](const char* date, size_t taille) {
    Bytes b(122, 0);
    std::memcpy(&b[102], date, 12);
    b.resize(taille);
    return b;
  };

  struct Cas {
    const char* nom;
    std::function<uint16_t()> service;
    uint32_t rang;  // the exchange answered
    Bytes reponse;
    uint16_t statut;
  } cas[] = {
      // Professional card (an answer buffer of 503 bytes).
      {"carte : vide", lireCarte, 0, {}, 0xF0FF},
      {"carte : genre 9", lireCarte, 0, hex("09") + segment_lecteur(), 0xF0FF},
      {"carte : contexte coupe", lireCarte, 0, hex("00") + repete(0, 42), 0xF0FF},
      {"carte : rapport coupe", lireCarte, 0, hex("01 10") + repete(0, 20), 0xF0FF},
      {"carte : trop longue", lireCarte, 0, repete(0, 600), 0x0010},
      {"carte : situation coupee", lireCarte, 0, carte(texte("02123456789DUPONT JEAN         20291231010")), 0xF0FF},
      // Rights: newer request (300 bytes), then the first generation.
      {"droits : avertissement d'un octet", lireDroits, 0, hex("03"), 0xF0FF},
      {"droits : genre 2", lireDroits, 0, hex("02 00") + segment_lecteur(), 0xF0FF},
      {"droits : trop longue", lireDroits, 0, repete(0, 301), 0x0010},
      {"droits : donnees trop courtes pour le script", lireDroits, 0, carte(texte("D1850578")), 0xF0FF},
      {"droits 22 : beneficiaire coupe", lireDroits, 1,
       carte(hex("02") + texte("SER00001") + texte("1850578006084MARTIN PAUL         198505122202401")), 0xF0FF},
      {"droits 22 : sans beneficiaire", lireDroits, 1, carte(hex("02") + texte("SER00001")), 0xF0FF},
      {"droits 22 : nombre de periodes illisible", lireDroits, 1,
       carte(hex("02") + texte("SER00001") + texte("1850578006084MARTIN PAUL         19850512X")), 0xF0FF},
      // Erase: 45 or 48 bytes only.
      {"effacement : 44 octets", effacer, 0, hex("00 00") + repete(0, 42), 0xF0FF},
      {"effacement : genre 3", effacer, 0, hex("03 00") + segment_lecteur(), 0xF0FF},
      // Patients.
      {"patients : genre 2", patients, 0, hex("02 04") + segment_lecteur() + texte("01"), 0xF000 + 0x04},
      {"patients : patient d'un octet", patients, 1, hex("00"), 0xF0FF},
      {"patients : patient coupe", patients, 1, hex("00 00 01") + hex("02") + texte("18505"), 0xF0FF},
      {"patients : rapport sans contexte", patients, 1, hex("01 33"), 0xF033},
      // Identification.
      {"identification : vide apres l'en-tete", identifier, 0, hex("00 00"), 0},
      {"identification : champ coupe", identifier, 0, hex("00 00") + texte("TLA0"), 0xF0FF},
      {"identification : genre 5", identifier, 0, hex("05 00") + texte("TLA00042030105"), 0xF0FF},
      // Clock.
      {"horloge : 121 octets", lireDate, 0, horloge("202401151030", 121), 0xF0FF},
      {"horloge : mois 13", lireDate, 0, horloge("202413151030", 122), 0xF0FF},
      {"horloge : 29 fevrier 2023", lireDate, 0, horloge("202302291030", 122), 0xF0FF},
      {"horloge : blancs", lireDate, 0, horloge("            ", 122), 0xF0FF},
      // Configuration: applications not whole, state answer short.
      {"configuration : application coupee", lireConfig, 0, hex("00") + texte("SIM00001NOVAFACTURAT05"), 0xF0FF},
      {"configuration : etat court", lireConfig, 1, repete(0, 118), 0xF0FF},
  };
  for (const Cas& c : cas) {
    sim.InjectAnswer(c.rang, c.reponse.data(), static_cast<uint32_t>(c.reponse.size()));
    // The rights' first generation follows a code 34 to the newer request.
    if (std::strncmp(c.nom, "droits 22", 9) == 0) sim.BillingError("LEC1", 25, 1, 0x22, 0, 1);
    EXPECT_EQ(c.service(), c.statut) << c.nom;
  }
}

}  // namespace
}  // namespace nkltest
