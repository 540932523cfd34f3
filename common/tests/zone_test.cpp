// Memory zones: coded lengths, building and walking against an encoder of the
// test's own, malformed zones, slots, raw zones and 64-bit bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <korva/test_support.h>

#include "commod.h"

namespace {

using Octets = std::vector<uint8_t>;

// ---- The tests' own encoder of the zone format ----------------------------------

struct Groupe {
  uint16_t id;
  std::vector<Octets> champs;
};

Octets encoder(const std::vector<Groupe>& groupes) {
  Octets z;
  for (const auto& g : groupes) {
    const Octets octets = korva::test::zone_group(g.id, g.champs);
    z.insert(z.end(), octets.begin(), octets.end());
  }
  return z;
}

Octets contenuZone(uint16_t zone) {
  uint32_t n = 0;
  uint8_t* b = nullptr;
  EXPECT_EQ(MC_pucLireBuffer(zone, &n, &b), 0);
  return Octets(b, b + n);
}

// Walks a zone group by group and field by field with the API.
std::vector<Groupe> parcourir(uint16_t zone) {
  std::vector<Groupe> vu;
  EXPECT_EQ(MC_usPositionnerDebut(zone), 0);
  uint16_t id = 0;
  uint16_t cr = 0;
  while ((cr = MC_usAvancerGroupeSuivant(zone, 1, 0, &id)) == 0) {
    Groupe g{id, {}};
    uint16_t numero = 0;
    uint8_t* donnees = nullptr;
    uint32_t l = 0;
    uint16_t crc = 0;
    while ((crc = MC_usAvancerChampSuivant(zone, 1, &numero, &donnees, &l)) == 0) {
      EXPECT_EQ(numero, g.champs.size() + 1);
      g.champs.emplace_back(donnees, donnees + l);
    }
    EXPECT_EQ(crc, 0xF805);
    vu.push_back(std::move(g));
  }
  EXPECT_EQ(cr, 0xF805);
  return vu;
}

bool operator==(const Groupe& a, const Groupe& b) { return a.id == b.id && a.champs == b.champs; }

// After every test all 100 slots must be free again.
int slotsLibres() {
  std::vector<uint16_t> pris;
  uint16_t z = 0;
  while (MC_usCreerZoneMemoire(1, 1, &z) == 0) pris.push_back(z);
  for (uint16_t n : pris) {
    uint8_t* b = nullptr;
    MC_pucLireBuffer(n, nullptr, &b);
    MC_usLibererZoneMemoire(n);
    MC_Liberer(b);
  }
  return static_cast<int>(pris.size());
}

class ZoneTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (uint16_t z : crees_) {
      uint8_t* b = nullptr;
      if (MC_pucLireBuffer(z, nullptr, &b) == 0) {
        MC_usLibererZoneMemoire(z);
        MC_Liberer(b);
      }
    }
    crees_.clear();
    EXPECT_EQ(slotsLibres(), 100);
  }

  // A created structured zone of the given capacity, released with its buffer.
  uint16_t creer(uint32_t taille) {
    uint16_t z = 0xFFFF;
    EXPECT_EQ(MC_usCreerZoneMemoire(taille, 1, &z), 0);
    crees_.push_back(z);
    return z;
  }
  void liberer() {
    for (uint16_t z : crees_) {
      uint8_t* b = nullptr;
      ASSERT_EQ(MC_pucLireBuffer(z, nullptr, &b), 0);
      ASSERT_EQ(MC_usLibererZoneMemoire(z), 0);
      MC_Liberer(b);
    }
    crees_.clear();
  }
  std::vector<uint16_t> crees_;
};

// A caller's buffer of exactly the zone's bytes on the heap: any read past it
// is reported by the address sanitizer.
struct Enveloppe {
  explicit Enveloppe(const Octets& o, uint32_t capacite = 0)
      : taille(capacite ? capacite : static_cast<uint32_t>(o.size() ? o.size() : 1)),
        octets(std::make_unique<uint8_t[]>(taille)) {
    if (!o.empty()) std::memcpy(octets.get(), o.data(), o.size());
    EXPECT_EQ(MC_usInitialiserZoneMemoireNonPlein(octets.get(), taille, static_cast<uint32_t>(o.size()), &zone, 1), 0);
  }
  ~Enveloppe() { MC_usLibererZoneMemoire(zone); }
  uint32_t taille;
  std::unique_ptr<uint8_t[]> octets;
  uint16_t zone = 0xFFFF;
};

// ---- Coded lengths ------------------------------------------------------------------

TEST_F(ZoneTest, CodedLengthAtEveryBound) {
  struct Cas {
    uint32_t valeur;
    Octets octets;
  };
  const Cas cas[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x80}},
      {254, {0x81, 0xFE}},
      {255, {0x82, 0x00, 0xFF}},
      {65534, {0x82, 0xFF, 0xFE}},
      {65535, {0x83, 0x00, 0xFF, 0xFF}},
      {16777214, {0x83, 0xFF, 0xFF, 0xFE}},
      {16777215, {0x84, 0x00, 0xFF, 0xFF, 0xFF}},
      {0xFFFFFFFF, {0x84, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.valeur);
    uint8_t tampon[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint8_t* p = tampon;
    const uint32_t n = static_cast<uint32_t>(c.octets.size());
    EXPECT_EQ(MC_stCalculerTailleLongueur(c.valeur), n);
    EXPECT_EQ(MC_stCoderLongueur(c.valeur, 1, &p), n);
    EXPECT_EQ(Octets(tampon + 1, tampon + 1 + n), c.octets);
    EXPECT_EQ(tampon[1 + n], 0xEE);
    // Decoded back with the bound right after the last byte.
    uint32_t l = 0, lu = 0;
    EXPECT_EQ(MC_stDecoderLongueur(tampon, 1 + n, 1, &l, &lu), 0u);
    EXPECT_EQ(l, c.valeur);
    EXPECT_EQ(lu, n);
    // One byte short of the bound: refused.
    if (n > 1) {
      EXPECT_EQ(MC_stDecoderLongueur(tampon, n, 1, &l, &lu), 0xF810u);
    }
  }
  EXPECT_EQ(MC_stCalculerTailleChamp(254), 256u);
  EXPECT_EQ(MC_stCalculerTailleEnteteGroupe(255), 5u);
  EXPECT_EQ(MC_stCalculerTailleGroupe2(127), 130u);
  // Fields of 120 and 5 bytes: contents 121 + 6 = 127, header 3.
  EXPECT_EQ(MC_stCalculerTailleGroupe1(2, uint32_t{120}, uint32_t{5}), 130u);
  EXPECT_EQ(MC_stCalculerTailleGroupe1(2, uint32_t{121}, uint32_t{5}), 132u);
  uint8_t entete[7] = {};
  uint8_t* pe = entete;
  EXPECT_EQ(MC_stCoderEnteteGroupe(0x1234, 300, 0, &pe), 5u);
  EXPECT_EQ(Octets(entete, entete + 5), (Octets{0x12, 0x34, 0x82, 0x01, 0x2C}));
}

TEST_F(ZoneTest, CodedLengthReaderForms) {
  struct Cas {
    Octets octets;
    uint32_t borne, offset;
    uint32_t cr, longueur, nb;
  };
  const Cas cas[] = {
      {{0x80}, 1, 0, 0, 128, 1},      // 0x80 is the length itself
      {{0x81, 0x05}, 2, 0, 0, 5, 2},  // a longer form than needed
      {{0x84, 0, 0, 0, 3}, 5, 0, 0, 3, 5},
      {{0x85, 0, 0, 0, 0, 3}, 6, 0, 0xF810, 0, 0},  // more than 4 bytes
      {{0xFF}, 1, 0, 0xF810, 0, 0},
      {{0x82, 0x01}, 2, 0, 0xF810, 0, 0},     // one byte left before the bound
      {{0x05}, 1, 1, 0xF802, 0, 0},           // position at the bound
      {{0x05}, 1, 0xFFFFFFFF, 0xF802, 0, 0},  // far outside the buffer
  };
  for (const auto& c : cas) {
    uint32_t l = 0, n = 0;
    EXPECT_EQ(MC_stDecoderLongueur(c.octets.data(), c.borne, c.offset, &l, &n), c.cr);
    if (c.cr == 0) {
      EXPECT_EQ(l, c.longueur);
      EXPECT_EQ(n, c.nb);
    }
  }
  const Octets entete = {0x00, 0x64, 0x81};
  uint16_t id = 0;
  uint32_t l = 0, te = 0;
  EXPECT_EQ(MC_usDecoderEnteteGroupe(entete.data(), 2, 0, &id, &l, &te), 0xF810);  // no room for the length
  EXPECT_EQ(MC_usDecoderEnteteGroupe(entete.data(), 3, 0, &id, &l, &te), 0xF810);  // 0x81 with nothing after
  const Octets bon = {0x00, 0x64, 0x81, 0x90};
  EXPECT_EQ(MC_usDecoderEnteteGroupe(bon.data(), 4, 0, &id, &l, &te), 0);
  EXPECT_EQ(id, 100);
  EXPECT_EQ(l, 0x90u);
  EXPECT_EQ(te, 4u);
  EXPECT_EQ(MC_usDecoderEnteteGroupe(bon.data(), 4, 0xFFFFFFFE, &id, &l, &te), 0xF810);
}

// ---- Building and walking ----------------------------------------------------------------

TEST_F(ZoneTest, GoldenBuildsShiftAndRecode) {
  const uint16_t z = creer(400);
  ASSERT_EQ(MC_usAjouterGroupe(z, 200), 0);
  ASSERT_EQ(MC_usAjouterChamp(z, "AB", 2), 0);
  ASSERT_EQ(MC_usAjouterGroupe(z, 300), 0);
  ASSERT_EQ(MC_usAjouterChamp(z, "C", 1), 0);
  EXPECT_EQ(contenuZone(z), (Octets{0x00, 0xC8, 0x03, 0x02, 'A', 'B', 0x01, 0x2C, 0x02, 0x01, 'C'}));
  // From the reset position a new group goes first.
  ASSERT_EQ(MC_usPositionnerDebut(z), 0);
  ASSERT_EQ(MC_usAjouterGroupe(z, 100), 0);
  ASSERT_EQ(MC_usAjouterChamp(z, "", 0), 0);
  // Between two groups: after group 200, group 300 shifts intact.
  ASSERT_EQ(MC_usRechercherGroupe(z, 200, 1, 0), 0);
  ASSERT_EQ(MC_usAjouterGroupe(z, 250), 0);
  ASSERT_EQ(MC_usAjouterChamp(z, "X", 1), 0);
  EXPECT_EQ(contenuZone(z), encoder({{100, {{}}}, {200, {{'A', 'B'}}}, {250, {{'X'}}}, {300, {{'C'}}}}));

  // Fields past 127 bytes of contents: the group length becomes 81 nn and
  // its earlier fields move one byte on.
  ASSERT_EQ(MC_usRechercherGroupe(z, 250, 1, 0), 0);
  ASSERT_EQ(MC_usAvancerChampSuivant(z, 1, nullptr, nullptr, nullptr), 0);
  const Octets grand(125, 'g');
  ASSERT_EQ(MC_usAjouterChamp(z, grand.data(), 125), 0);
  const std::vector<Groupe> attendu = {{100, {{}}}, {200, {{'A', 'B'}}}, {250, {{'X'}, grand}}, {300, {{'C'}}}};
  EXPECT_EQ(contenuZone(z), encoder(attendu));
  EXPECT_EQ(parcourir(z), attendu);
  EXPECT_EQ(MC_usControlerSyntaxeZoneMemoire(z), 0);
}

TEST_F(ZoneTest, GrowingAFieldKeepsItsHeadAndRecodes) {
  const uint16_t z = creer(1000);
  const Octets f1(3, 'a'), f2(120, 'b'), f3(2, 'c');
  ASSERT_EQ(MC_usAjouterGroupe(z, 7), 0);
  ASSERT_EQ(MC_usAjouterChamp(z, f1.data(), 3), 0);
  ASSERT_EQ(MC_usAjouterChamp(z, f2.data(), 120), 0);
  ASSERT_EQ(MC_usAjouterChamp(z, f3.data(), 2), 0);
  ASSERT_EQ(MC_usAjouterGroupe(z, 8), 0);
  ASSERT_EQ(MC_usAjouterChamp(z, "z", 1), 0);
  ASSERT_EQ(MC_usRechercherChamp(z, 7, 1, 2, 0, nullptr, nullptr), 0);
  // Grow the 120-byte field to 130 from position 100: field length and group
  // length both go from one byte to two.
  const Octets neuf(30, 'N');
  ASSERT_EQ(MC_usModifierChamp(z, neuf.data(), 100, 30, 1), 0);
  Octets f2n(f2.begin(), f2.begin() + 100);
  f2n.insert(f2n.end(), neuf.begin(), neuf.end());
  std::vector<Groupe> attendu = {{7, {f1, f2n, f3}}, {8, {{'z'}}}};
  EXPECT_EQ(contenuZone(z), encoder(attendu));
  // The field stays current: extract from it and overwrite in place.
  uint8_t* p = nullptr;
  ASSERT_EQ(MC_usExtraireChamp(z, &p, 98, 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 4), "bbNN");
  ASSERT_EQ(MC_usModifierChamp(z, "xy", 0, 2, 0), 0);
  attendu[0].champs[1][0] = 'x';
  attendu[0].champs[1][1] = 'y';
  EXPECT_EQ(parcourir(z), attendu);
  EXPECT_EQ(MC_usControlerSyntaxeZoneMemoire(z), 0);
}

TEST_F(ZoneTest, ChangeAndExtractCodes) {
  const uint16_t z = creer(100);
  EXPECT_EQ(MC_usAjouterChamp(z, "a", 1), 0xF805);  // no current group
  ASSERT_EQ(MC_usAjouterGroupe(z, 1), 0);
  EXPECT_EQ(MC_usModifierChamp(z, "a", 0, 1, 1), 0xF805);  // no current field
  uint8_t* p = nullptr;
  EXPECT_EQ(MC_usExtraireChamp(z, &p, 0, 0), 0xF805);
  ASSERT_EQ(MC_usAjouterChamp(z, "abcd", 4), 0);
  struct Cas {
    uint32_t position, longueur;
    int32_t agrandir;
    uint16_t modifier, extraire;
  };
  const Cas cas[] = {
      {5, 0, 0, 0xFFFE, 0xFFFE},          {4, 0, 0, 0, 0}, {2, 3, 0, 0xFFFE, 0xFFFE}, {0, 4, 0, 0, 0},
      {4, 0xFFFFFFFF, 1, 0xF804, 0xFFFE},  // no 32-bit wrap of position + length
      {3, 200, 1, 0xF804, 0xFFFE},
  };
  const Octets source(300, 'q');
  for (const auto& c : cas) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(MC_usModifierChamp(z, source.data(), c.position, c.longueur, c.agrandir), c.modifier);
    EXPECT_EQ(MC_usExtraireChamp(z, &p, c.position, c.longueur), c.extraire);
  }
  EXPECT_EQ(contenuZone(z), (Octets{0, 1, 5, 4, 'q', 'q', 'q', 'q'}));
  // Full buffers refuse additions.
  EXPECT_EQ(MC_usAjouterChamp(z, source.data(), 0xFFFFFFFF), 0xF804);
  EXPECT_EQ(MC_usAjouterChamp(z, source.data(), 92), 0xF804);
  EXPECT_EQ(MC_usAjouterChamp(z, source.data(), 90), 0);
  EXPECT_EQ(MC_usAjouterGroupe(z, 2), 0xF804);
  EXPECT_EQ(MC_usAjouterGroupe(z, 0), 0xF802);  // 0 means "no group"
  EXPECT_EQ(MC_usControlerSyntaxeZoneMemoire(z), 0);
}

TEST_F(ZoneTest, RandomZonesMatchTheEncoder) {
  std::mt19937 alea(20240101);
  auto longueurAuHasard = [&]() -> uint32_t {
    switch (alea() % 6) {
      case 0:
        return alea() % 4;
      case 1:
        return 120 + alea() % 12;  // around 127
      case 2:
        return 250 + alea() % 8;  // around 254
      case 3:
        return 60 + alea() % 10;
      case 4:
        return alea() % 2 == 0 ? 65530 + alea() % 8 : 7;  // around 65534
      default:
        return alea() % 40;
    }
  };
  for (int tour = 0; tour < 12; ++tour) {
    const uint16_t z = creer(600000);
    std::vector<Groupe> modele;
    for (int op = 0; op < 40; ++op) {
      const unsigned choix = alea() % 4;
      if (modele.empty() || choix == 0) {
        // New group after group k (k = 0: first).
        const size_t k = alea() % (modele.size() + 1);
        const uint16_t id = static_cast<uint16_t>(1 + alea() % 4);
        ASSERT_EQ(MC_usPositionnerDebut(z), 0);
        if (k > 0) {
          ASSERT_EQ(MC_usAvancerGroupeSuivant(z, static_cast<uint16_t>(k), 0, nullptr), 0);
        }
        ASSERT_EQ(MC_usAjouterGroupe(z, id), 0);
        modele.insert(modele.begin() + static_cast<long>(k), Groupe{id, {}});
      } else if (choix <= 2) {
        // New field after field j of group g.
        const size_t g = alea() % modele.size();
        const size_t j = alea() % (modele[g].champs.size() + 1);
        Octets donnees(longueurAuHasard());
        for (auto& o : donnees) o = static_cast<uint8_t>(alea());
        ASSERT_EQ(MC_usPositionnerDebut(z), 0);
        ASSERT_EQ(MC_usAvancerGroupeSuivant(z, static_cast<uint16_t>(g + 1), 0, nullptr), 0);
        if (j > 0) {
          ASSERT_EQ(MC_usAvancerChampSuivant(z, static_cast<uint16_t>(j), nullptr, nullptr, nullptr), 0);
        }
        ASSERT_EQ(MC_usAjouterChamp(z, donnees.data(), static_cast<uint32_t>(donnees.size())), 0);
        modele[g].champs.insert(modele[g].champs.begin() + static_cast<long>(j), donnees);
      } else {
        // Grow or overwrite a field of a group that has one.
        const size_t g = alea() % modele.size();
        if (modele[g].champs.empty()) continue;
        const size_t j = alea() % modele[g].champs.size();
        Octets& champ = modele[g].champs[j];
        const uint32_t position = static_cast<uint32_t>(alea() % (champ.size() + 1));
        Octets donnees(longueurAuHasard());
        for (auto& o : donnees) o = static_cast<uint8_t>(alea());
        ASSERT_EQ(MC_usPositionnerDebut(z), 0);
        ASSERT_EQ(MC_usAvancerGroupeSuivant(z, static_cast<uint16_t>(g + 1), 0, nullptr), 0);
        ASSERT_EQ(MC_usAvancerChampSuivant(z, static_cast<uint16_t>(j + 1), nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(MC_usModifierChamp(z, donnees.data(), position, static_cast<uint32_t>(donnees.size()), 1), 0);
        if (position + donnees.size() > champ.size()) champ.resize(position + donnees.size());
        std::copy(donnees.begin(), donnees.end(), champ.begin() + position);
      }
      ASSERT_EQ(contenuZone(z), encoder(modele)) << "tour " << tour << " operation " << op;
    }
    // Empty groups fail the syntax check: give each a field.
    for (size_t g = 0; g < modele.size(); ++g) {
      if (!modele[g].champs.empty()) continue;
      ASSERT_EQ(MC_usPositionnerDebut(z), 0);
      ASSERT_EQ(MC_usAvancerGroupeSuivant(z, static_cast<uint16_t>(g + 1), 0, nullptr), 0);
      ASSERT_EQ(MC_usAjouterChamp(z, "", 0), 0);
      modele[g].champs.push_back({});
    }
    ASSERT_EQ(contenuZone(z), encoder(modele));
    EXPECT_EQ(parcourir(z), modele);
    EXPECT_EQ(MC_usControlerSyntaxeZoneMemoire(z), 0);

    // Reading group by group gives each identifier with its occurrence.
    ASSERT_EQ(MC_usPositionnerDebut(z), 0);
    uint16_t compte[5] = {};
    for (const auto& g : modele) {
      uint16_t id = 0, occ = 0;
      ASSERT_EQ(MC_usLireGroupeSuivant(z, 1, &id, &occ), 0);
      EXPECT_EQ(id, g.id);
      EXPECT_EQ(occ, ++compte[g.id]);
    }
    uint16_t id = 0, occ = 0;
    EXPECT_EQ(MC_usLireGroupeSuivant(z, 1, &id, &occ), 0xF805);
    liberer();
  }
}

TEST_F(ZoneTest, SearchAndCounters) {
  const Octets octets = encoder({{10, {{'a'}, {'b', 'c'}}}, {20, {{'d'}}}, {10, {{'e'}}}, {30, {{'f'}, {'g'}}}});
  Enveloppe e(octets);
  const uint16_t z = e.zone;
  EXPECT_EQ(MC_usRechercherGroupe(z, 10, 2, 1), 0);
  uint16_t c = 0;
  EXPECT_EQ(MC_usLireCompteurGroupe(z, &c), 0);
  EXPECT_EQ(c, 3);  // rank of the group among all groups
  // parcourirChamps walks the fields of every group left.
  EXPECT_EQ(MC_usLireCompteurChamp(z, &c), 0);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(MC_usRechercherGroupe(z, 20, 2, 0), 0xF806);
  EXPECT_EQ(MC_usRechercherGroupe(z, 40, 1, 0), 0xF805);
  EXPECT_EQ(MC_usRechercherGroupe(z, 10, 0, 0), 0xF802);
  EXPECT_EQ(MC_usRechercherGroupe(200, 10, 0, 0), 0xF802);  // occurrence tested first
  EXPECT_EQ(MC_usRechercherGroupe(200, 10, 1, 0), 0xF807);
  uint8_t* d = nullptr;
  uint32_t l = 0;
  EXPECT_EQ(MC_usRechercherChamp(z, 10, 1, 2, 0, &d, &l), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d), l), "bc");
  EXPECT_EQ(MC_usRechercherChamp(z, 10, 1, 3, 0, &d, &l), 0xF805);
  EXPECT_EQ(MC_usRechercherChamp(z, 10, 1, 0, 0, &d, &l), 0xF802);
  EXPECT_EQ(MC_usRechercherChamp(200, 10, 1, 0, 0, &d, &l), 0xF807);  // zone tested first

  ASSERT_EQ(MC_usPositionnerDebut(z), 0);
  EXPECT_EQ(MC_usRechercherGroupeSuivant(z, 10, 2, 0), 0);
  EXPECT_EQ(MC_usRechercherGroupeSuivant(z, 10, 1, 0), 0xF805);
  ASSERT_EQ(MC_usRechercherGroupe(z, 20, 1, 0), 0);
  uint16_t id = 0, occ = 0;
  EXPECT_EQ(MC_usLireGroupeSuivant(z, 0, &id, &occ), 0);
  EXPECT_EQ(id, 10);
  EXPECT_EQ(occ, 2);

  int32_t fin = -1;
  ASSERT_EQ(MC_usPositionnerDebut(z), 0);
  EXPECT_EQ(MC_usFinZone(z, &fin), 0);
  EXPECT_EQ(fin, 0);
  EXPECT_EQ(MC_usPositionnerFin(z, 0), 0);
  EXPECT_EQ(MC_usFinZone(z, &fin), 0);
  EXPECT_EQ(fin, 1);
  EXPECT_EQ(MC_usFinDonnees(z, &fin), 0);
  EXPECT_EQ(fin, 1);
  EXPECT_EQ(MC_usFinGroupe(z, &fin), 0);
  EXPECT_EQ(fin, 1);
  EXPECT_EQ(MC_usAvancerChampSuivant(z, 1, nullptr, &d, &l), 0xF805);
  // The last field of the last group is current.
  EXPECT_EQ(MC_usExtraireChamp(z, &d, 0, 1), 0);
  EXPECT_EQ(*d, 'g');
}

// ---- Malformed zones ------------------------------------------------------------------------

TEST_F(ZoneTest, MalformedZonesGiveCodesWithoutOverread) {
  Octets long128 = {0x00, 0x64, 0x80, 0x7F};
  long128.resize(4 + 127, 'x');
  struct Cas {
    const char* nom;
    Octets octets;
    uint16_t syntaxe;
  };
  const std::vector<Cas> cas = {
      {"empty", {}, 0xF810},
      {"one byte", {0x00}, 0xF810},
      {"identifier only", {0x00, 0x64}, 0xF810},
      {"group of length 0", {0x00, 0x64, 0x00}, 0xF810},
      {"field of length 0", {0x00, 0x64, 0x01, 0x00}, 0},
      {"one field", {0x00, 0x64, 0x02, 0x01, 'A'}, 0},
      {"0x80 reads 128", long128, 0},
      {"two groups", {0x00, 0x64, 0x02, 0x01, 'A', 0x00, 0xC8, 0x01, 0x00}, 0},
      {"length of 5 bytes", {0x00, 0x64, 0x85, 0, 0, 0, 0, 1, 0x00}, 0xF810},
      {"length cut by the end", {0x00, 0x64, 0x82, 0x00}, 0xF810},
      {"group beyond the data", {0x00, 0x64, 0x05, 0x01, 'A'}, 0xF810},
      {"group length wraps 32 bits", {0x00, 0x64, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'A'}, 0xF810},
      {"field beyond its group", {0x00, 0x64, 0x02, 0x05, 'A', 0, 0, 0, 0}, 0xF810},
      {"field length across the group end", {0x00, 0x64, 0x01, 0x81, 0x01, 0x00, 0x64, 0x01, 0x00}, 0xF810},
      {"field length wraps 32 bits", {0x00, 0x64, 0x06, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 'A'}, 0xF810},
      {"field beyond the data", {0x00, 0x64, 0x05, 0x03, 'A'}, 0xF810},
      {"trailing byte", {0x00, 0x64, 0x02, 0x01, 'A', 0x00}, 0xF810},
      {"trailing group of length 0", {0x00, 0x64, 0x02, 0x01, 'A', 0x00, 0x65, 0x00}, 0xF810},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Enveloppe e(c.octets);
    EXPECT_EQ(MC_usControlerSyntaxeZoneMemoire(e.zone), c.syntaxe);
    // Every walker ends with a code, reading nothing outside the buffer.
    EXPECT_EQ(MC_usPositionnerFin(e.zone, 1), 0);
    ASSERT_EQ(MC_usPositionnerDebut(e.zone), 0);
    uint16_t id = 0, occ = 0, cr = 0;
    int garde = 0;
    while ((cr = MC_usLireGroupeSuivant(e.zone, 1, &id, &occ)) == 0 && ++garde < 10) {
    }
    EXPECT_NE(cr, 0);
    ASSERT_EQ(MC_usPositionnerDebut(e.zone), 0);
    uint16_t n = 0;
    uint8_t* d = nullptr;
    uint32_t l = 0;
    for (int i = 0; i < 4; ++i) {
      MC_usAvancerGroupeSuivant(e.zone, 1, 0, &id);
      while (MC_usAvancerChampSuivant(e.zone, 1, &n, &d, &l) == 0) {
        ASSERT_LE(d + l, e.octets.get() + c.octets.size());
      }
      // Builders refuse to work from a position beyond the data.
      MC_usAjouterChamp(e.zone, "", 0);
    }
    MC_usRechercherChamp(e.zone, 100, 1, 2, 1, &d, &l);
  }
}

TEST_F(ZoneTest, LongerLengthFormsStayValidWhenGrown) {
  // A caller's zone with lengths written longer than needed (0x82 0x00 0x03).
  const Octets octets = {0x00, 0x64, 0x82, 0x00, 0x03, 0x81, 0x01, 'A'};
  Enveloppe e(octets, 64);
  ASSERT_EQ(MC_usControlerSyntaxeZoneMemoire(e.zone), 0);
  ASSERT_EQ(MC_usAjouterChamp(e.zone, "BC", 2), 0);
  ASSERT_EQ(MC_usRechercherChamp(e.zone, 100, 1, 1, 0, nullptr, nullptr), 0);
  ASSERT_EQ(MC_usModifierChamp(e.zone, "xyz", 1, 3, 1), 0);
  EXPECT_EQ(MC_usControlerSyntaxeZoneMemoire(e.zone), 0);
  EXPECT_EQ(parcourir(e.zone), (std::vector<Groupe>{{100, {{'A', 'x', 'y', 'z'}, {'B', 'C'}}}}));
  EXPECT_EQ(contenuZone(e.zone),
            (Octets{0x00, 0x64, 0x82, 0x00, 0x09, 0x81, 0x04, 'A', 'x', 'y', 'z', 0x02, 'B', 'C'}));
}

TEST_F(ZoneTest, WalksAndSearchesStopOnAFormatError) {
  // Group 10 {"a"}, then a group 20 claiming 9 bytes where 2 remain.
  const Octets octets = {0x00, 0x0A, 0x02, 0x01, 'a', 0x00, 0x14, 0x09, 0x01, 'b'};
  Enveloppe e(octets, 32);
  const uint16_t z = e.zone;
  struct Cas {
    const char* nom;
    uint16_t (*appel)(uint16_t);
    uint16_t attendu;
  };
  const Cas cas[] = {
      // An absent identifier meets the bad group before the end: not 0xF805.
      {"search absent", [](uint16_t n) { return MC_usRechercherGroupe(n, 30, 1, 0); }, 0xF810},
      // Looking for occurrence 2 runs into it: not 0xF806.
      {"search occurrence 2", [](uint16_t n) { return MC_usRechercherGroupe(n, 10, 2, 1); }, 0xF810},
      {"search the bad group", [](uint16_t n) { return MC_usRechercherGroupe(n, 20, 1, 0); }, 0xF810},
      {"advance two",
       [](uint16_t n) {
         uint16_t id = 0;
         MC_usPositionnerDebut(n);
         return MC_usAvancerGroupeSuivant(n, 2, 1, &id);
       },
       0xF810},
      {"read next after the first",
       [](uint16_t n) {
         uint16_t id = 0, occ = 0;
         MC_usRechercherGroupe(n, 10, 1, 0);
         return MC_usLireGroupeSuivant(n, 0, &id, &occ);
       },
       0xF810},
      {"field of the bad group", [](uint16_t n) { return MC_usRechercherChamp(n, 20, 1, 1, 0, nullptr, nullptr); },
       0xF810},
      {"syntax", [](uint16_t n) { return MC_usControlerSyntaxeZoneMemoire(n); }, 0xF810},
      // Moving to the end stops at the first failure and still succeeds.
      {"position at the end", [](uint16_t n) { return MC_usPositionnerFin(n, 1); }, 0},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(c.appel(z), c.attendu);
  }
  // The failed move kept the bad group, whose end lies past the data: the
  // builders refuse to insert there and the bytes stay as they were.
  ASSERT_EQ(MC_usPositionnerDebut(z), 0);
  EXPECT_EQ(MC_usAvancerGroupeSuivant(z, 2, 0, nullptr), 0xF810);
  int32_t fin = 0;
  EXPECT_EQ(MC_usFinZone(z, &fin), 0);
  EXPECT_EQ(fin, 1);
  EXPECT_EQ(MC_usAjouterGroupe(z, 30), 0xF810);
  EXPECT_EQ(MC_usAjouterChamp(z, "x", 1), 0xF810);
  EXPECT_EQ(contenuZone(z), octets);
}

TEST_F(ZoneTest, ResizeKeepsDataAndPosition) {
  const uint16_t z = creer(8);
  ASSERT_EQ(MC_usAjouterGroupe(z, 1), 0);
  ASSERT_EQ(MC_usAjouterChamp(z, "ab", 2), 0);
  ASSERT_EQ(MC_usAjouterGroupe(z, 2), 0xF804);   // 6 bytes used, 3 more needed
  EXPECT_EQ(MC_usRedimensionner(z, 7), 0xF801);  // below the capacity
  ASSERT_EQ(MC_usRedimensionner(z, 32), 0);
  // The field "ab" is still current: the next field goes after it.
  ASSERT_EQ(MC_usAjouterChamp(z, "cd", 2), 0);
  uint16_t c = 0;
  EXPECT_EQ(MC_usLireCompteurChamp(z, &c), 0);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(contenuZone(z), encoder({{1, {{'a', 'b'}, {'c', 'd'}}}}));
  EXPECT_EQ(MC_usRedimensionner(200, 64), 0xF807);
}

// ---- Slots, kinds and raw zones ---------------------------------------------------------------

TEST_F(ZoneTest, SlotsRunOutAndComeBack) {
  std::vector<uint16_t> zones;
  for (int i = 0; i < 100; ++i) {
    uint16_t z = 0xFFFF;
    ASSERT_EQ(MC_usCreerZoneMemoire(0, i % 2, &z), 0);
    EXPECT_EQ(z, i);
    zones.push_back(z);
  }
  uint16_t z = 0xFFFF;
  uint8_t tampon[4] = {};
  EXPECT_EQ(MC_usCreerZoneMemoire(10, 1, &z), 0xF801);
  EXPECT_EQ(MC_usInitialiserZoneMemoire(tampon, 4, &z, 0), 0xF801);
  // The lowest free slot is taken again.
  uint8_t* b37 = nullptr;
  ASSERT_EQ(MC_pucLireBuffer(37, nullptr, &b37), 0);
  ASSERT_EQ(MC_usLibererZoneMemoire(37), 0);
  MC_Liberer(b37);
  EXPECT_EQ(MC_usLibererZoneMemoire(37), 0xF807);
  ASSERT_EQ(MC_usInitialiserZoneMemoire(tampon, 4, &z, 0), 0);
  EXPECT_EQ(z, 37);
  ASSERT_EQ(MC_usLibererZoneMemoire(37), 0);
  for (uint16_t n : zones) {
    if (n == 37) continue;
    uint8_t* b = nullptr;
    ASSERT_EQ(MC_pucLireBuffer(n, nullptr, &b), 0);
    ASSERT_EQ(MC_usLibererZoneMemoire(n), 0);
    MC_Liberer(b);
  }
  EXPECT_EQ(MC_usLibererZoneMemoire(100), 0xF807);
  EXPECT_EQ(MC_usPositionnerDebut(100), 0xF807);
  EXPECT_EQ(MC_usPositionnerDebut(0xFFFF), 0xF807);
}

TEST_F(ZoneTest, WrappingArguments) {
  uint8_t tampon[8] = {};
  uint16_t z = 0xFFFF;
  EXPECT_EQ(MC_usInitialiserZoneMemoire(nullptr, 8, &z, 1), 0xF802);
  EXPECT_EQ(MC_usInitialiserZoneMemoire(tampon, 0, &z, 1), 0xF802);
  EXPECT_EQ(MC_usInitialiserZoneMemoireNonPlein(tampon, 8, 9, &z, 1), 0xF802);  // data above capacity
  EXPECT_EQ(MC_usInitialiserZoneMemoireNonPlein(tampon, 8, 0xFFFFFFFF, &z, 1), 0xF802);
  ASSERT_EQ(MC_usInitialiserZoneMemoireNonPlein(tampon, 8, 0, &z, 1), 0);
  ASSERT_EQ(MC_usAjouterGroupe(z, 0x0102), 0);
  ASSERT_EQ(MC_usAjouterChamp(z, "ab", 2), 0);
  EXPECT_EQ(MC_usAjouterChamp(z, "", 0), 0);
  EXPECT_EQ(MC_usAjouterChamp(z, "x", 1), 0xF804);  // 7 bytes used, 2 needed
  uint32_t n = 0;
  uint8_t* b = nullptr;
  ASSERT_EQ(MC_pucLireBuffer(z, &n, &b), 0);
  EXPECT_EQ(b, tampon);
  EXPECT_EQ(Octets(tampon, tampon + n), (Octets{0x01, 0x02, 0x04, 0x02, 'a', 'b', 0x00}));
  ASSERT_EQ(MC_usLibererZoneMemoire(z), 0);
}

TEST_F(ZoneTest, RawZonesAndKinds) {
  uint16_t brute = 0xFFFF;
  ASSERT_EQ(MC_usCreerZoneMemoire(16, 0, &brute), 0);
  const uint16_t structuree = creer(16);
  EXPECT_EQ(MC_usPositionnerDebut(brute), 0xF811);
  EXPECT_EQ(MC_usAjouterGroupe(brute, 1), 0xF811);
  EXPECT_EQ(MC_usControlerSyntaxeZoneMemoire(brute), 0xF811);
  EXPECT_EQ(MC_usEcrireZoneMemoire(structuree, 0, "a", 1), 0xF811);

  EXPECT_EQ(MC_usEcrireZoneMemoire(brute, 4, "abcd", 4), 0);
  uint32_t n = 0;
  uint8_t* b = nullptr;
  ASSERT_EQ(MC_pucLireBuffer(brute, &n, &b), 0);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(Octets(b, b + 8), (Octets{0, 0, 0, 0, 'a', 'b', 'c', 'd'}));  // created zeroed
  EXPECT_EQ(MC_usEcrireZoneMemoire(brute, 0, "xy", 2), 0);
  ASSERT_EQ(MC_pucLireBuffer(brute, &n, &b), 0);
  EXPECT_EQ(n, 8u);  // the data length only grows

  uint8_t lu[8] = {};
  uint8_t* dest = lu;
  EXPECT_EQ(MC_usLireZoneMemoire(brute, 12, &dest, 4), 0);  // past the data, inside the buffer
  EXPECT_EQ(MC_usLireZoneMemoire(brute, 3, &dest, 3), 0);
  EXPECT_EQ(Octets(lu, lu + 3), (Octets{0, 'a', 'b'}));
  // Bounds in 64 bits: offset + length must not wrap below the capacity.
  EXPECT_EQ(MC_usLireZoneMemoire(brute, 13, &dest, 4), 0xF804);
  EXPECT_EQ(MC_usLireZoneMemoire(brute, 0xFFFFFFFF, &dest, 2), 0xF804);
  EXPECT_EQ(MC_usEcrireZoneMemoire(brute, 2, "x", 0xFFFFFFFF), 0xF804);
  EXPECT_EQ(MC_usEcrireZoneMemoire(brute, 0xFFFFFFF8, "abcdefgh", 8), 0xF804);

  // Resizing: never below the capacity; the data and position stay.
  EXPECT_EQ(MC_usRedimensionner(brute, 15), 0xF801);
  EXPECT_EQ(MC_usRedimensionner(brute, 16), 0);
  EXPECT_EQ(MC_usRedimensionner(brute, 64), 0);
  EXPECT_EQ(MC_usEcrireZoneMemoire(brute, 60, "wxyz", 4), 0);
  ASSERT_EQ(MC_pucLireBuffer(brute, &n, &b), 0);
  EXPECT_EQ(n, 64u);
  EXPECT_EQ(Octets(b, b + 8), (Octets{'x', 'y', 0, 0, 'a', 'b', 'c', 'd'}));
  // Releasing the zone leaves its buffer to whoever took it.
  ASSERT_EQ(MC_usLibererZoneMemoire(brute), 0);
  EXPECT_EQ(b[63], 'z');
  MC_Liberer(b);
}

}  // namespace

namespace {

// The zone operations' trace texts (submodule 3, syntax check submodule 1),
// errors included, against a golden file.
TEST_F(ZoneTest, TraceTextsOfZoneOperations) {
  const korva::test::TempDir dir("commod-zone");
  const std::string chemin = dir / "trace.txt";
  ASSERT_EQ(MC_usActiverTrace(chemin.c_str(), "w", 1, 1, 2), 0);
  ASSERT_EQ(MC_usActiverTrace(chemin.c_str(), "w", 1, 3, 2), 0);
  const std::vector<Octets> zones = {
      {0x00, 0x64, 0x02, 0x01, 'A', 0x00, 0x65, 0x00},         // group of length 0
      {0x00, 0x64, 0x05, 0x01, 'A'},                           // group beyond the data
      {0x00, 0x64, 0x02, 0x05, 'A'},                           // field beyond its group
      {0x00, 0x64, 0x01, 0x81, 0x01, 0x00, 0x64, 0x01, 0x00},  // field length across the group end
      {0x00, 0x64, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01},        // length of 5 bytes
  };
  for (const auto& o : zones) {
    Enveloppe e(o);
    MC_usControlerSyntaxeZoneMemoire(e.zone);
  }
  {
    Enveloppe e(zones[1]);
    MC_usAvancerGroupeSuivant(e.zone, 1, 0, nullptr);
  }
  Enveloppe e({0x00, 0x64, 0x03, 0x02, 'A', 'B'});
  uint16_t id = 0, occ = 0;
  MC_usRechercherGroupe(e.zone, 200, 1, 0);
  MC_usLireGroupeSuivant(e.zone, 0, &id, &occ);
  MC_usRechercherChamp(e.zone, 100, 1, 1, 0, nullptr, nullptr);
  uint8_t* p = nullptr;
  MC_usModifierChamp(e.zone, "x", 3, 1, 0);
  MC_usModifierChamp(e.zone, "xy", 1, 2, 0);
  MC_usExtraireChamp(e.zone, &p, 3, 0);
  MC_usExtraireChamp(e.zone, &p, 1, 2);
  MC_usRedimensionner(e.zone, 5);
  MC_usAvancerChampSuivant(e.zone, 1, nullptr, nullptr, nullptr);
  uint32_t n = 0;
  MC_pucLireBuffer(e.zone, &n, &p);
  ASSERT_EQ(MC_usActiverTrace(nullptr, nullptr, 0, 0, 0), 0);

  const std::string attendu =
      korva::test::read_text(std::filesystem::path(__FILE__).parent_path() / "fixtures" / "zone_trace_golden.txt");
  const std::string obtenu = korva::test::read_text(chemin);
  EXPECT_EQ(obtenu, attendu);
  EXPECT_FALSE(attendu.empty());
}

}  // namespace
