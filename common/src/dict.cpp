// Dictionary tables TGROUPE, TCHAMP, TVALEUR: loading, lookups and the zone
// format control.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dict_internal.h"
#include "table_internal.h"

namespace commod {
namespace {

constexpr uint16_t kSousModuleControle = 2;

struct Groupe {
  uint16_t identifiant;
  uint16_t premierChamp;
  uint16_t nombreChamps;
};

struct Champ {
  int32_t presence;
  uint16_t longueurMin;
  uint16_t longueurMax;
  int8_t type;
  int32_t reserve;
  uint16_t premiereValeur;
  uint16_t nombreValeurs;
};

// Process-wide tables, empty before the module starts and after it stops.
struct Tables {
  bool grpCharge = false, chpCharge = false, valCharge = false;
  std::vector<Groupe> groupes;
  std::vector<Champ> champs;
  std::vector<char*> valeurs;  // blocks of MC_Allouer
};
Tables g_tables;

void tracer(uint16_t sousModule, uint16_t type, const char* texte) {
  MC_TraceEcrire(kModule, sousModule, type, "%s", texte);
}

// Refuses a row count that the rest of the file cannot hold, before the
// table is allocated for it.
uint16_t verifierPlace(uint16_t numero, uint32_t lignes, uint32_t tailleLigne) {
  uint32_t longueur = 0, position = 0;
  if (MC_usLongueurFichierBinaire(numero, &longueur) != kCrOk || MC_usLirePositionFichier(numero, &position) != kCrOk)
    return kCrES;
  uint64_t reste = longueur > position ? longueur - position : 0;
  if (uint64_t{lignes} * tailleLigne > reste) {
    MC_TraceEcrire(kModule, kSousModuleFichiers, 5, "table de %u lignes plus longue que le fichier", lignes);
    return kCrFormat;
  }
  return kCrOk;
}

// The first failing read of a row is its status.
template <typename... Lectures>
uint16_t premierEchec(Lectures... crs) {
  uint16_t cr = kCrOk;
  ((cr = cr ? cr : crs()), ...);
  return cr;
}

const Groupe* trouverGroupe(uint16_t identifiant) {
  for (const Groupe& g : g_tables.groupes)
    if (g.identifiant == identifiant) return &g;
  return nullptr;
}

void coderInformation(const Champ& c, uint8_t* o) {
  std::memcpy(o + MC_INFO_CHAMP_PRESENCE, &c.presence, 4);
  std::memcpy(o + MC_INFO_CHAMP_LG_MIN, &c.longueurMin, 2);
  std::memcpy(o + MC_INFO_CHAMP_LG_MAX, &c.longueurMax, 2);
  std::memcpy(o + MC_INFO_CHAMP_TYPE, &c.type, 1);
  std::memcpy(o + MC_INFO_CHAMP_RESERVE, &c.reserve, 4);
  std::memcpy(o + MC_INFO_CHAMP_PREMIERE_VAL, &c.premiereValeur, 2);
  std::memcpy(o + MC_INFO_CHAMP_NB_VAL, &c.nombreValeurs, 2);
}

// The format control of one zone; its status, the zone left anywhere.
uint16_t controler(uint16_t zone) {
  uint16_t cr = MC_usControlerSyntaxeZoneMemoire(zone);
  if (cr != kCrOk) return cr;
  MC_usPositionnerDebut(zone);
  uint16_t* liste = nullptr;
  uint16_t nbGroupes = 0;
  cr = MC_usDonnerListeGroupes(&liste, &nbGroupes);
  if (cr != kCrOk) return cr;
  std::unique_ptr<uint16_t, decltype(&MC_Liberer)> gardeListe(liste, &MC_Liberer);

  uint16_t n = 0;         // group number in the zone
  uint32_t avant = 0;     // fields of the groups before the current one
  for (;;) {
    uint16_t identifiant = 0;
    cr = MC_usAvancerGroupeSuivant(zone, 1, 1, &identifiant);
    if (cr == kCrAbsent) return kCrOk;
    if (cr != kCrOk) return cr;
    ++n;
    if (std::find(liste, liste + nbGroupes, identifiant) == liste + nbGroupes) {
      MC_TraceEcrire(kModule, kSousModuleControle, 5, "ERREUR groupe inconnu = 0x%d", identifiant);
      cr = static_cast<uint16_t>(0xA000 + n);
      MC_TraceEcrire(kModule, kSousModuleControle, 5, "ERREUR usResultat= 0x%04x", cr);
      return cr;
    }
    const Groupe* g = trouverGroupe(identifiant);
    if (!g) return static_cast<uint16_t>(0xA000 + n);
    for (uint16_t i = 0; i < g->nombreChamps; ++i) {
      const Champ& c = g_tables.champs[g->premierChamp + i];
      const uint16_t m = static_cast<uint16_t>(0x9000 + avant + i + 1);
      uint16_t numero = 0;
      uint8_t* donnees = nullptr;
      uint32_t longueur = 0;
      if (MC_usAvancerChampSuivant(zone, 1, &numero, &donnees, &longueur) != kCrOk) {
        cr = static_cast<uint16_t>(0xA800 + n);
        MC_TraceEcrire(kModule, kSousModuleControle, 5, "ERREUR usResultat= 0x%04x", cr);
        return cr;
      }
      MC_TraceEcrire(kModule, kSousModuleControle, 4, "Numero du champ = %d, Taille du champ = %d", i + 1,
                     static_cast<int>(longueur));
      const uint32_t type = static_cast<uint8_t>(c.type);
      uint32_t s = 0;
      if (!bChaineCtrlFormat(donnees, longueur, type, &s)) {
        MC_TraceEcrire(kModule, kSousModuleControle, 5, "ERREUR usResultat= 0x%04x", m);
        return m;
      }
      const bool horsBornes = s != 0 && (s < c.longueurMin || (c.longueurMax != 0 && s > c.longueurMax));
      const bool videObligatoire = s == 0 && c.longueurMin != 0 && c.presence == 1;
      if (horsBornes || videObligatoire) {
        MC_TraceEcrire(kModule, kSousModuleControle, 5, "ERREUR usResultat= 0x%04x", m);
        return m;
      }
      if (c.nombreValeurs != 0 && s != 0) {
        char* copie = nullptr;
        uint32_t reduite = 0;
        int32_t ok = MC_bReduireChaineCtrl(donnees, &copie, longueur, type, &reduite);
        std::unique_ptr<char, decltype(&MC_Liberer)> gardeCopie(copie, &MC_Liberer);
        if (!ok || !copie) return m;
        MC_TraceEcrire(kModule, kSousModuleControle, 4, "Valeur du champ = %s", copie);
        bool trouvee = false;
        for (uint32_t v = 0; v < c.nombreValeurs && !trouvee; ++v) {
          std::size_t index = std::size_t{c.premiereValeur} + v;
          if (index >= g_tables.valeurs.size()) {
            cr = static_cast<uint16_t>(0xA000 + n);
            MC_TraceEcrire(kModule, kSousModuleControle, 5, "ERREUR  groupe inconnu, usResultat= 0x%04x", cr);
            return cr;
          }
          trouvee = MC_bCompareChaine(copie, g_tables.valeurs[index]) != 0;
        }
        if (!trouvee) {
          MC_TraceEcrire(kModule, kSousModuleControle, 5, "ERREUR valeur de champ, usResultat= 0x%04x", m);
          return m;
        }
      }
    }
    int32_t fin = 0;
    if (MC_usFinGroupe(zone, &fin) != kCrOk || !fin) return static_cast<uint16_t>(0xA800 + n);
    avant += g->nombreChamps;
  }
}

}  // namespace

uint16_t usInitTabGroupe(uint16_t numero, uint32_t /*taille*/, uint32_t lignes) {
  // The list of identifiers counts them in 16 bits.
  if (lignes > UINT16_MAX) return kCrFormat;
  uint16_t cr = verifierPlace(numero, lignes, 6);
  if (cr != kCrOk) return cr;
  try {
    g_tables.groupes.clear();
    g_tables.groupes.reserve(lignes);
  } catch (const std::bad_alloc&) {
    return kCrMemoire;
  }
  g_tables.grpCharge = true;
  for (uint32_t i = 0; i < lignes; ++i) {
    Groupe g{};
    cr = premierEchec([&] { return MC_usLireUnsignedShort(numero, &g.identifiant); },
                      [&] { return MC_usLireUnsignedShort(numero, &g.premierChamp); },
                      [&] { return MC_usLireUnsignedShort(numero, &g.nombreChamps); });
    if (cr != kCrOk) return cr;
    g_tables.groupes.push_back(g);
  }
  return kCrOk;
}

uint16_t usInitTabChamp(uint16_t numero, uint32_t /*taille*/, uint32_t lignes) {
  uint16_t cr = verifierPlace(numero, lignes, 17);
  if (cr != kCrOk) return cr;
  try {
    g_tables.champs.clear();
    g_tables.champs.reserve(lignes);
  } catch (const std::bad_alloc&) {
    return kCrMemoire;
  }
  g_tables.chpCharge = true;
  for (uint32_t i = 0; i < lignes; ++i) {
    Champ c{};
    cr = premierEchec([&] { return MC_usLireSignedLong(numero, &c.presence); },
                      [&] { return MC_usLireUnsignedShort(numero, &c.longueurMin); },
                      [&] { return MC_usLireUnsignedShort(numero, &c.longueurMax); },
                      [&] { return MC_usLireSignedChar(numero, &c.type); },
                      [&] { return MC_usLireSignedLong(numero, &c.reserve); },
                      [&] { return MC_usLireUnsignedShort(numero, &c.premiereValeur); },
                      [&] { return MC_usLireUnsignedShort(numero, &c.nombreValeurs); });
    if (cr != kCrOk) return cr;
    g_tables.champs.push_back(c);
  }
  return kCrOk;
}

uint16_t usInitTabValeur(uint16_t numero, uint32_t /*taille*/, uint32_t lignes) {
  uint16_t cr = verifierPlace(numero, lignes, 1);
  if (cr != kCrOk) return cr;
  try {
    g_tables.valeurs.clear();
    g_tables.valeurs.reserve(lignes);
  } catch (const std::bad_alloc&) {
    return kCrMemoire;
  }
  g_tables.valCharge = true;
  for (uint32_t i = 0; i < lignes; ++i) {
    char* texte = nullptr;
    cr = MC_usLireChaineVariable(numero, &texte);
    if (cr != kCrOk) {
      MC_Liberer(texte);
      return cr;
    }
    g_tables.valeurs.push_back(texte);
  }
  return kCrOk;
}

uint16_t usVerifierIndicesTables() {
  for (const Groupe& g : g_tables.groupes)
    if (uint32_t{g.premierChamp} + g.nombreChamps > g_tables.champs.size()) {
      MC_TraceEcrire(kModule, kSousModuleFichiers, 5, "TGROUPE : groupe %u hors de TCHAMP", g.identifiant);
      return kCrFormat;
    }
  for (const Champ& c : g_tables.champs)
    if (uint32_t{c.premiereValeur} + c.nombreValeurs > g_tables.valeurs.size()) {
      tracer(kSousModuleFichiers, 5, "TCHAMP : valeurs hors de TVALEUR");
      return kCrFormat;
    }
  return kCrOk;
}

uint16_t usSupprTabGroupe() {
  if (!g_tables.grpCharge) return 1;
  std::vector<Groupe>().swap(g_tables.groupes);
  g_tables.grpCharge = false;
  return 0;
}

uint16_t usSupprTabChamp() {
  if (!g_tables.chpCharge) return 1;
  std::vector<Champ>().swap(g_tables.champs);
  g_tables.chpCharge = false;
  return 0;
}

uint16_t usSupprTabValeur() {
  if (!g_tables.valCharge) return 1;
  for (char* v : g_tables.valeurs) MC_Liberer(v);
  std::vector<char*>().swap(g_tables.valeurs);
  g_tables.valCharge = false;
  return 0;
}

uint16_t usGTSupprTables() {
  uint16_t a = usSupprTabGroupe();
  uint16_t b = usSupprTabChamp();
  uint16_t c = usSupprTabValeur();
  return static_cast<uint16_t>(a | b | c);
}

}  // namespace commod

using namespace commod;

KORVA_EXPORT uint16_t MC_usDonnerListeGroupes(uint16_t** ppusGroupes, uint16_t* pusNombre) {
  if (!ppusGroupes || !pusNombre) return kCrPointeurNul;
  *ppusGroupes = nullptr;
  *pusNombre = 0;
  const std::size_t n = g_tables.groupes.size();
  auto* bloc = static_cast<uint16_t*>(MC_Allouer(static_cast<uint32_t>(std::max<std::size_t>(n, 1) * 2)));
  if (!bloc) {
    tracer(kSousModuleFichiers, 5, "MC_usDonnerListeGroupes=ERREUR ALLOCATION MEMOIRE  ");
    return kCrMemoire;
  }
  for (std::size_t i = 0; i < n; ++i) bloc[i] = g_tables.groupes[i].identifiant;
  *ppusGroupes = bloc;
  *pusNombre = static_cast<uint16_t>(n);
  return kCrOk;
}

KORVA_EXPORT uint16_t MC_usDonnerInformationChamp(uint16_t usIdentifiant, uint8_t** ppucInformations,
                                                  uint16_t* pusNombre) {
  if (!ppucInformations || !pusNombre) return kCrPointeurNul;
  *ppucInformations = nullptr;
  *pusNombre = 0;
  const Groupe* g = trouverGroupe(usIdentifiant);
  if (!g) {
    tracer(kSousModuleFichiers, 5, "MC_usDonnerInformationChamp=ERREUR GROUPE CHAMP ABSENT ");
    return kCrAbsent;
  }
  std::size_t n = g->nombreChamps;
  auto* bloc = static_cast<uint8_t*>(MC_Allouer(static_cast<uint32_t>(std::max<std::size_t>(n, 1) * MC_INFO_CHAMP_TAILLE)));
  if (!bloc) {
    tracer(kSousModuleFichiers, 5, "MC_usDonnerInformationChamp  =ERREUR ALLOCATION MEMOIRE");
    return kCrMemoire;
  }
  for (std::size_t i = 0; i < n; ++i)
    coderInformation(g_tables.champs[g->premierChamp + i], bloc + i * MC_INFO_CHAMP_TAILLE);
  *ppucInformations = bloc;
  *pusNombre = static_cast<uint16_t>(n);
  return kCrOk;
}

KORVA_EXPORT uint16_t MC_usDonnerChampValeur(uint16_t usIdentifiant, uint8_t ucNumeroChamp, uint8_t ucNumeroValeur,
                                             char** ppcValeur) {
  if (!ppcValeur) return kCrPointeurNul;
  *ppcValeur = nullptr;
  const Groupe* g = trouverGroupe(usIdentifiant);
  // Field and value numbers count from 1 and stay within their group and
  // field.
  if (!g || ucNumeroChamp < 1 || ucNumeroChamp > g->nombreChamps) {
    MC_TraceEcrire(kModule, kSousModuleFichiers, 5, "usResultat = 0x%04x", kCrAbsent);
    return kCrAbsent;
  }
  const Champ& c = g_tables.champs[g->premierChamp + ucNumeroChamp - 1];
  if (ucNumeroValeur < 1 || ucNumeroValeur > c.nombreValeurs) {
    MC_TraceEcrire(kModule, kSousModuleFichiers, 5, "usResultat = 0x%04x", kCrAbsent);
    return kCrAbsent;
  }
  const char* valeur = g_tables.valeurs[c.premiereValeur + ucNumeroValeur - 1];
  std::size_t lg = std::strlen(valeur);
  auto* copie = static_cast<char*>(MC_Allouer(static_cast<uint32_t>(lg + 1)));
  if (!copie) return kCrMemoire;
  std::memcpy(copie, valeur, lg + 1);
  *ppcValeur = copie;
  return kCrOk;
}

KORVA_EXPORT uint16_t MC_usControlerFormatZoneMemoire(uint16_t usZone) {
  MC_TraceEcrire(kModule, kSousModuleControle, 2, "MC_usControlerFormatZoneMemoire");
  uint16_t cr;
  try {
    cr = controler(usZone);
  } catch (const std::bad_alloc&) {
    cr = kCrMemoire;
  }
  MC_usPositionnerDebut(usZone);
  MC_TraceEcrire(kModule, kSousModuleControle, 4, "MC_usControlerFormatZoneMemoire:usResultat = 0x%04x", cr);
  MC_TraceEcrire(kModule, kSousModuleControle, 3, "FIN de la fonction MC_usControlerFormatZoneMemoire");
  return cr;
}
