// Dictionary tables TGROUPE, TCHAMP, TVALEUR: loading, lookups and the zone
// format control.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <korva/position.h>

#include "dict_internal.h"
#include "table_internal.h"

namespace commod {
namespace {

constexpr uint16_t kSousModuleControle = 2;

// The fields of a group are consecutive in TCHAMP, counted from 0: premierChamp 4 with
// nombreChamps 3 means champs[4], champs[5] and champs[6].
struct Groupe {
  uint16_t identifiant;
  uint16_t premierChamp;
  uint16_t nombreChamps;
};

// One row of TCHAMP. Its permitted texts are the nombreValeurs entries of valeurs from
// premiereValeur on, counted from 0. The compiler may pad this structure, so it is never copied
// whole to or from the 17-byte layouts.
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
  // Each flag is raised before the rows of its table are read, so a load that stops halfway still
  // leaves a table the usSuppr functions will free.
  bool grpCharge = false, chpCharge = false, valCharge = false;
  std::vector<Groupe> groupes;
  std::vector<Champ> champs;
  // Owned by this table: the vector knows only the pointers, so usSupprTabValeur has to free each
  // block before the vector is dropped.
  std::vector<char*> valeurs;  // blocks of MC_Allouer
};
// Filled by usChargerTables, emptied by usGTSupprTables, read by the control and the MC_usDonner
// functions. Lookups keep pointers and references into these vectors, so no load or release may
// run during one.
Tables g_tables;

// The text goes through "%s" rather than as the format itself, so a percent sign in it is printed
// as it is.
void tracer(uint16_t sousModule, uint16_t type, const char* texte) {
  MC_TraceEcrire(MC_MODULE, sousModule, type, "%s", texte);
}

// Refuses a row count that the rest of the file cannot hold, before the
// table is allocated for it.
[[nodiscard]] uint16_t verifierPlace(uint16_t numero, uint32_t lignes, uint32_t tailleLigne) {
  uint32_t longueur = 0, position = 0;
  if (MC_usLongueurFichierBinaire(numero, &longueur) != MC_OK || MC_usLirePositionFichier(numero, &position) != MC_OK)
    return MC_CR_FICHIER;
  // A position at or past the end counts as no room left; a plain unsigned subtraction would wrap
  // to a huge remainder.
  uint64_t reste = longueur > position ? longueur - position : 0;
  // The product is taken in 64 bits: 1,000,000,000 rows of 17 bytes make 17,000,000,000, which
  // would wrap in 32 bits and could pass the test. The remainder also covers whatever follows this
  // table, so this is an upper limit and not an exact size check.
  if (uint64_t{lignes} * tailleLigne > reste) {
    MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR, "table de %u lignes plus longue que le fichier",
                   lignes);
    return MC_CR_FORMAT;
  }
  return MC_OK;
}

// The first failing read of a row is its status.
template <typename... Lectures>
[[nodiscard]] uint16_t premierEchec(Lectures... crs) {
  // The comma fold calls the reads from left to right, which is the order of the columns in the
  // file. Once cr is non-zero the remaining reads are skipped; this counts on MC_OK being 0.
  uint16_t cr = MC_OK;
  ((cr = cr ? cr : crs()), ...);
  return cr;
}

// Linear search; with duplicate identifiers the first row wins. The pointer stays valid only until
// TGROUPE is reloaded or released.
const Groupe* trouverGroupe(uint16_t identifiant) {
  for (const Groupe& g : g_tables.groupes)
    if (g.identifiant == identifiant) return &g;
  return nullptr;
}

// Writes one record of MC_INFO_CHAMP_TAILLE bytes at o, which the caller must have allocated.
// Offsets 9 and 13 are not aligned for their types, hence memcpy instead of assignments through
// cast pointers.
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
[[nodiscard]] uint16_t controler(uint16_t zone) {
  // A syntax error is returned with its own status, before the dictionary is consulted.
  uint16_t cr = MC_usControlerSyntaxeZoneMemoire(zone);
  if (cr != MC_OK) return cr;
  // The walk below must begin at the first group, wherever the syntax control left the zone.
  MC_usPositionnerDebut(zone);
  uint16_t* liste = nullptr;
  uint16_t nbGroupes = 0;
  cr = MC_usDonnerListeGroupes(&liste, &nbGroupes);
  if (cr != MC_OK) return cr;
  // The guard releases the list on each of the many returns below, and also if an exception passes
  // through.
  std::unique_ptr<uint16_t, decltype(&MC_Liberer)> gardeListe(liste, &MC_Liberer);

  // Ranks are counted wide and their codes kept in their family: however
  // large the zone, a fault is never reported as one of another kind.
  uint64_t n = 0;      // group number in the zone
  uint64_t avant = 0;  // fields of the groups before the current one
  for (;;) {
    uint16_t identifiant = 0;
    cr = MC_usAvancerGroupeSuivant(zone, 1, 1, &identifiant);
    // Running out of groups is the normal end: every group met so far has passed.
    if (cr == MC_CR_FIN) return MC_OK;
    if (cr != MC_OK) return cr;
    ++n;
    // With an empty dictionary the range is empty, so any group is reported as unknown, under its
    // rank in the zone.
    if (std::find(liste, liste + nbGroupes, identifiant) == liste + nbGroupes) {
      MC_TraceEcrire(MC_MODULE, kSousModuleControle, MC_TRACE_ERREUR, "ERREUR groupe inconnu = 0x%d", identifiant);
      cr = korva::position(korva::kPosGroupe, n);
      MC_TraceEcrire(MC_MODULE, kSousModuleControle, MC_TRACE_ERREUR, "ERREUR usResultat= 0x%04x", cr);
      return cr;
    }
    // The list was copied from the same table, so a listed identifier is expected to be found; the
    // null test only guards the dereferences below.
    const Groupe* g = trouverGroupe(identifiant);
    if (!g) return korva::position(korva::kPosGroupe, n);
    for (uint16_t i = 0; i < g->nombreChamps; ++i) {
      // No bounds test here: usVerifierIndicesTables refused at load any group reaching beyond
      // TCHAMP.
      const Champ& c = g_tables.champs[g->premierChamp + i];
      // The rank of the field runs over the whole zone, not its group: after a first group of 3
      // fields, the first field of the second group has rank 3 + 0 + 1 = 4. All faults in the
      // content of this field return this code.
      const uint16_t m = korva::position(korva::kPosChamp, avant + i + 1);
      uint16_t numero = 0;
      uint8_t* donnees = nullptr;
      uint32_t longueur = 0;
      // The group ends before the dictionary says it should, so the fault is one of field count
      // and carries the rank of the group, not of the field.
      if (MC_usAvancerChampSuivant(zone, 1, &numero, &donnees, &longueur) != MC_OK) {
        cr = korva::position(korva::kPosNombreChamps, n);
        MC_TraceEcrire(MC_MODULE, kSousModuleControle, MC_TRACE_ERREUR, "ERREUR usResultat= 0x%04x", cr);
        return cr;
      }
      MC_TraceEcrire(MC_MODULE, kSousModuleControle, MC_TRACE_DETAIL, "Numero du champ = %d, Taille du champ = %d",
                     i + 1, static_cast<int>(longueur));
      // Going through uint8_t prevents sign extension: a type of -1 becomes 255, not 4294967295.
      const uint32_t type = static_cast<uint8_t>(c.type);
      uint32_t s = 0;
      // The tests below use s, filled in here, and not the raw longueur.
      if (!bChaineCtrlFormat(donnees, longueur, type, &s)) {
        MC_TraceEcrire(MC_MODULE, kSousModuleControle, MC_TRACE_ERREUR, "ERREUR usResultat= 0x%04x", m);
        return m;
      }
      // With bounds 2 and 5, lengths 1 and 6 are refused. A maximum of 0 sets no upper limit, and
      // an empty field is left to the next test.
      const bool horsBornes = s != 0 && (s < c.longueurMin || (c.longueurMax != 0 && s > c.longueurMax));
      // An empty field is a fault only if it is mandatory and its minimum length is not 0; a
      // mandatory field with minimum 0 may be empty.
      const bool videObligatoire = s == 0 && c.longueurMin != 0 && c.presence == 1;
      if (horsBornes || videObligatoire) {
        MC_TraceEcrire(MC_MODULE, kSousModuleControle, MC_TRACE_ERREUR, "ERREUR usResultat= 0x%04x", m);
        return m;
      }
      // The list of values applies only to a filled field; nombreValeurs 0 accepts any content.
      if (c.nombreValeurs != 0 && s != 0) {
        char* copie = nullptr;
        uint32_t reduite = 0;
        int32_t ok = MC_bReduireChaineCtrl(donnees, &copie, longueur, type, &reduite);
        // The guard is set before ok is tested, so a block handed out along with a failure is
        // released too.
        std::unique_ptr<char, decltype(&MC_Liberer)> gardeCopie(copie, &MC_Liberer);
        if (!ok || !copie) return m;
        MC_TraceEcrire(MC_MODULE, kSousModuleControle, MC_TRACE_DETAIL, "Valeur du champ = %s", copie);
        bool trouvee = false;
        for (uint32_t v = 0; v < c.nombreValeurs && !trouvee; ++v) {
          // The sum is wider than 16 bits: 65000 + 1000 gives 66000 instead of wrapping to 464 and
          // comparing with an unrelated value.
          std::size_t index = std::size_t{c.premiereValeur} + v;
          if (index >= g_tables.valeurs.size()) {
            cr = korva::position(korva::kPosGroupe, n);
            MC_TraceEcrire(MC_MODULE, kSousModuleControle, MC_TRACE_ERREUR,
                           "ERREUR  groupe inconnu, usResultat= 0x%04x", cr);
            return cr;
          }
          trouvee = MC_bCompareChaine(copie, g_tables.valeurs[index]) != 0;
        }
        if (!trouvee) {
          MC_TraceEcrire(MC_MODULE, kSousModuleControle, MC_TRACE_ERREUR, "ERREUR valeur de champ, usResultat= 0x%04x",
                         m);
          return m;
        }
      }
    }
    int32_t fin = 0;
    // All fields of the dictionary were read, so the group must be finished; a surplus field is a
    // field count fault. With the failed advance above, this enforces the exact number of fields.
    if (MC_usFinGroupe(zone, &fin) != MC_OK || !fin) return korva::position(korva::kPosNombreChamps, n);
    avant += g->nombreChamps;
  }
}

}  // namespace

[[nodiscard]] uint16_t usInitTabGroupe(uint16_t numero, uint32_t /*taille*/, uint32_t lignes) {
  // The list of identifiers counts them in 16 bits.
  if (lignes > UINT16_MAX) return MC_CR_FORMAT;
  // A row is three 16-bit numbers, 6 bytes.
  uint16_t cr = verifierPlace(numero, lignes, 6);
  if (cr != MC_OK) return cr;
  try {
    // Room for all rows is reserved here, so the push_back calls below do not allocate and need no
    // handler of their own.
    g_tables.groupes.clear();
    g_tables.groupes.reserve(lignes);
  } catch (const std::bad_alloc&) {
    return MC_CR_MEMOIRE;
  }
  g_tables.grpCharge = true;
  for (uint32_t i = 0; i < lignes; ++i) {
    Groupe g{};
    cr = premierEchec([&] { return MC_usLireUnsignedShort(numero, &g.identifiant); },
                      [&] { return MC_usLireUnsignedShort(numero, &g.premierChamp); },
                      [&] { return MC_usLireUnsignedShort(numero, &g.nombreChamps); });
    if (cr != MC_OK) return cr;
    g_tables.groupes.push_back(g);
  }
  return MC_OK;
}

[[nodiscard]] uint16_t usInitTabChamp(uint16_t numero, uint32_t /*taille*/, uint32_t lignes) {
  // A row is 4 + 2 + 2 + 1 + 4 + 2 + 2 = 17 bytes, read below column by column in that order.
  uint16_t cr = verifierPlace(numero, lignes, 17);
  if (cr != MC_OK) return cr;
  try {
    g_tables.champs.clear();
    g_tables.champs.reserve(lignes);
  } catch (const std::bad_alloc&) {
    return MC_CR_MEMOIRE;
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
    if (cr != MC_OK) return cr;
    g_tables.champs.push_back(c);
  }
  return MC_OK;
}

[[nodiscard]] uint16_t usInitTabValeur(uint16_t numero, uint32_t /*taille*/, uint32_t lignes) {
  // Rows are strings of varying length, so the count is checked against a minimum of one byte
  // each.
  uint16_t cr = verifierPlace(numero, lignes, 1);
  if (cr != MC_OK) return cr;
  try {
    g_tables.valeurs.clear();
    g_tables.valeurs.reserve(lignes);
  } catch (const std::bad_alloc&) {
    return MC_CR_MEMOIRE;
  }
  g_tables.valCharge = true;
  for (uint32_t i = 0; i < lignes; ++i) {
    char* texte = nullptr;
    cr = MC_usLireChaineVariable(numero, &texte);
    if (cr != MC_OK) {
      // The reader can hand out a block even when it fails, and this one is not yet in the table,
      // so nothing else would release it.
      MC_Liberer(texte);
      return cr;
    }
    // From here the block belongs to the table.
    g_tables.valeurs.push_back(texte);
  }
  return MC_OK;
}

// The dictionary file's tables, loaded in the order they come.
[[nodiscard]] uint16_t usChargerTables(uint16_t numero) {
  // Three rounds without a repeat mean that each table is present exactly once, in any order. On a
  // failure, what was already loaded stays in g_tables until the usSuppr functions release it.
  bool vus[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    MC_EnteteTable t;
    uint16_t cr = MC_usLireEnteteTable(numero, &t);
    if (cr != MC_OK) return cr;
    static const char* const noms[3] = {"TGROUPE", "TCHAMP", "TVALEUR"};
    int k = 0;
    while (k < 3 && std::strcmp(t.pcIdentifiantTable, noms[k]) != 0) ++k;
    // k is 3 when no name matched; testing it first keeps vus[k] within the array.
    if (k == 3 || vus[k]) {
      MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR, "table %s inattendue dans tablebin.qtb",
                     t.pcIdentifiantTable);
      return MC_CR_FORMAT;
    }
    vus[k] = true;
    cr = k == 0   ? usInitTabGroupe(numero, t.stTailleDonnees, t.ulNombreLignes)
         : k == 1 ? usInitTabChamp(numero, t.stTailleDonnees, t.ulNombreLignes)
                  : usInitTabValeur(numero, t.stTailleDonnees, t.ulNombreLignes);
    if (cr != MC_OK) return cr;
  }
  // Indices can be checked only now: a group may have been loaded before the fields it refers to.
  return usVerifierIndicesTables();
}

// The lookups and the control index the vectors on the strength of this check. A range may end
// exactly at the table's end: first field 10 with 5 fields needs 15 rows, and 14 are refused. The
// 32-bit sums cannot wrap, the largest being 65535 + 65535 = 131070.
[[nodiscard]] uint16_t usVerifierIndicesTables() {
  for (const Groupe& g : g_tables.groupes)
    if (uint32_t{g.premierChamp} + g.nombreChamps > g_tables.champs.size()) {
      MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR, "TGROUPE : groupe %u hors de TCHAMP",
                     g.identifiant);
      return MC_CR_FORMAT;
    }
  for (const Champ& c : g_tables.champs)
    if (uint32_t{c.premiereValeur} + c.nombreValeurs > g_tables.valeurs.size()) {
      tracer(kSousModuleFichiers, MC_TRACE_ERREUR, "TCHAMP : valeurs hors de TVALEUR");
      return MC_CR_FORMAT;
    }
  return MC_OK;
}

// Returns 0 when the table was released and 1 when it was not loaded, so a second call is
// harmless. Swapping with an empty vector gives the memory back, which clear() would not do.
[[nodiscard]] uint16_t usSupprTabGroupe() {
  if (!g_tables.grpCharge) return 1;
  std::vector<Groupe>().swap(g_tables.groupes);
  g_tables.grpCharge = false;
  return 0;
}

[[nodiscard]] uint16_t usSupprTabChamp() {
  if (!g_tables.chpCharge) return 1;
  std::vector<Champ>().swap(g_tables.champs);
  g_tables.chpCharge = false;
  return 0;
}

[[nodiscard]] uint16_t usSupprTabValeur() {
  if (!g_tables.valCharge) return 1;
  // The blocks go first; after the swap their addresses are lost.
  for (char* v : g_tables.valeurs) MC_Liberer(v);
  std::vector<char*>().swap(g_tables.valeurs);
  g_tables.valCharge = false;
  return 0;
}

// All three calls are made before their results are combined, so a table that was not loaded does
// not stop the release of the others. The result is 1 if at least one was missing.
[[nodiscard]] uint16_t usGTSupprTables() {
  uint16_t a = usSupprTabGroupe();
  uint16_t b = usSupprTabChamp();
  uint16_t c = usSupprTabValeur();
  return static_cast<uint16_t>(a | b | c);
}

}  // namespace commod

using namespace commod;

uint16_t MC_usDonnerListeGroupes(uint16_t** ppusGroupes, uint16_t* pusNombre) {
  if (!ppusGroupes || !pusNombre) return MC_CR_SORTIE_NULLE;
  *ppusGroupes = nullptr;
  *pusNombre = 0;
  const std::size_t n = g_tables.groupes.size();
  // At least one element is requested, so an empty dictionary still yields a block and a count of
  // 0: 3 groups take 6 bytes, none takes 2.
  auto* bloc = static_cast<uint16_t*>(MC_Allouer(static_cast<uint32_t>(std::max<std::size_t>(n, 1) * 2)));
  if (!bloc) {
    tracer(kSousModuleFichiers, MC_TRACE_ERREUR, "MC_usDonnerListeGroupes=ERREUR ALLOCATION MEMOIRE  ");
    return MC_CR_MEMOIRE;
  }
  // Identifiers keep the order of the file. Their number fits the 16-bit count because
  // usInitTabGroupe refuses more than 65535 rows.
  for (std::size_t i = 0; i < n; ++i) bloc[i] = g_tables.groupes[i].identifiant;
  *ppusGroupes = bloc;
  *pusNombre = static_cast<uint16_t>(n);
  return MC_OK;
}

uint16_t MC_usDonnerInformationChamp(uint16_t usIdentifiant, uint8_t** ppucInformations, uint16_t* pusNombre) {
  if (!ppucInformations || !pusNombre) return MC_CR_SORTIE_NULLE;
  *ppucInformations = nullptr;
  *pusNombre = 0;
  const Groupe* g = trouverGroupe(usIdentifiant);
  if (!g) {
    tracer(kSousModuleFichiers, MC_TRACE_ERREUR, "MC_usDonnerInformationChamp=ERREUR GROUPE CHAMP ABSENT ");
    return MC_CR_FIN;
  }
  std::size_t n = g->nombreChamps;
  // Records follow one another without padding: 2 fields take 34 bytes, the second record starting
  // at byte 17. A group without fields still gets a block of one record, with a count of 0.
  auto* bloc =
      static_cast<uint8_t*>(MC_Allouer(static_cast<uint32_t>(std::max<std::size_t>(n, 1) * MC_INFO_CHAMP_TAILLE)));
  if (!bloc) {
    tracer(kSousModuleFichiers, MC_TRACE_ERREUR, "MC_usDonnerInformationChamp  =ERREUR ALLOCATION MEMOIRE");
    return MC_CR_MEMOIRE;
  }
  for (std::size_t i = 0; i < n; ++i)
    coderInformation(g_tables.champs[g->premierChamp + i], bloc + i * MC_INFO_CHAMP_TAILLE);
  *ppucInformations = bloc;
  *pusNombre = static_cast<uint16_t>(n);
  return MC_OK;
}

uint16_t MC_usDonnerChampValeur(uint16_t usIdentifiant, uint8_t ucNumeroChamp, uint8_t ucNumeroValeur,
                                char** ppcValeur) {
  if (!ppcValeur) return MC_CR_SORTIE_NULLE;
  *ppcValeur = nullptr;
  const Groupe* g = trouverGroupe(usIdentifiant);
  // Field and value numbers count from 1 and stay within their group and
  // field.
  if (!g || ucNumeroChamp < 1 || ucNumeroChamp > g->nombreChamps) {
    MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR, "usResultat = 0x%04x", MC_CR_FIN);
    return MC_CR_FIN;
  }
  // Numbers from 1 become indices from 0: with premierChamp 4, field 2 is champs[5]. Being 8-bit,
  // the numbers reach no further than the 255th field or value.
  const Champ& c = g_tables.champs[g->premierChamp + ucNumeroChamp - 1];
  // A field that accepts any value has nombreValeurs 0, so every value number ends here with
  // MC_CR_FIN.
  if (ucNumeroValeur < 1 || ucNumeroValeur > c.nombreValeurs) {
    MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR, "usResultat = 0x%04x", MC_CR_FIN);
    return MC_CR_FIN;
  }
  const char* valeur = g_tables.valeurs[c.premiereValeur + ucNumeroValeur - 1];
  std::size_t lg = std::strlen(valeur);
  // The caller gets a copy with its final NUL, which it can release without touching the table.
  auto* copie = static_cast<char*>(MC_Allouer(static_cast<uint32_t>(lg + 1)));
  if (!copie) return MC_CR_MEMOIRE;
  std::memcpy(copie, valeur, lg + 1);
  *ppcValeur = copie;
  return MC_OK;
}

// Returns MC_OK, the status of a call that failed, or a code from korva::position whose family
// tells an unknown group, a faulty field or a wrong field count, and whose rank says where.
uint16_t MC_usControlerFormatZoneMemoire(uint16_t usZone) {
  MC_TraceEcrire(MC_MODULE, kSousModuleControle, MC_TRACE_DEBUT, "MC_usControlerFormatZoneMemoire");
  uint16_t cr;
  // A failed allocation is turned into a status here, so that std::bad_alloc does not reach the
  // caller.
  try {
    cr = controler(usZone);
  } catch (const std::bad_alloc&) {
    cr = MC_CR_MEMOIRE;
  }
  // The control moves through the zone and may stop anywhere; the caller gets it back at its start
  // whatever the result.
  MC_usPositionnerDebut(usZone);
  MC_TraceEcrire(MC_MODULE, kSousModuleControle, MC_TRACE_DETAIL, "MC_usControlerFormatZoneMemoire:usResultat = 0x%04x",
                 cr);
  MC_TraceEcrire(MC_MODULE, kSousModuleControle, MC_TRACE_FIN, "FIN de la fonction MC_usControlerFormatZoneMemoire");
  return cr;
}
