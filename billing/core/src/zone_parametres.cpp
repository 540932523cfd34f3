// Zone arguments of the services, output sizing and allocation, and the
// library's trace and memory exports.
#include "zone_parametres.h"

#include <commod.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "acces_tables.h"
#include "billsvc.h"
#include "catalogue.h"
#include "etat.h"
#include "masquage.h"
#include "script_bridge.h"
#include "trace.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 7;
// Module number given to MC_usActiverTrace for the caller's own sub-module in the exports at the
// end.
constexpr uint16_t kModuleFacturation = 8;
constexpr uint32_t kTailleARL = 161;         // one group 31 of a return receipt
// Equals 2^32 - 100. A volume just under it still exceeds 32 bits once kDeuxB2 and the coded
// lengths are added, which is why the sums below are kept in 64 bits.
constexpr uint32_t kVolumeMax = 0xFFFFFF9C;  // input volume of lots and files
constexpr uint32_t kDeuxB2 = 256;

// A group: identifier, coded length, contents.
uint64_t taille_groupe(uint64_t contenu) { return 2 + ulTailleLongueurCodee(contenu) + contenu; }
// Coded length plus contents: 127 bytes take 128, but 128 bytes take 130 because the length itself
// then needs two bytes.
uint64_t taille_champ(uint64_t lg) { return ulTailleLongueurCodee(lg) + lg; }

// Single point where a 64-bit total is narrowed. On overflow the caller's size is left as it was.
[[nodiscard]] uint16_t vers_taille(uint64_t total, uint32_t& taille) {
  if (total > 0xFFFFFFFFull) return NKL_ERR_INTERNE;
  taille = static_cast<uint32_t>(total);
  return 0;
}

// Reader functions: each super-group's groups with their fields (sub-fields
// one field each, times the field's occurrences), times the smaller of the
// super-group's output occurrences and the occurrences expected.
[[nodiscard]] uint16_t taille_fonction_lecteur(uint8_t fonction, uint32_t occurrences, uint32_t& taille) {
  std::vector<SuperGroupeLect> d;
  if (uint16_t r = usGTLireDisposition(fonction, d)) return r;
  // An empty layout returns 1, distinct from the 0xF0FF given when a layout exists but its total
  // is 0.
  if (d.empty()) return 1;
  uint64_t total = 0;
  for (const SuperGroupeLect& sg : d) {
    uint64_t s = 0;
    for (const GroupeLect& g : sg.groupes) {
      // Restarts for each group, since the group's own coded length depends on the full size of
      // its contents.
      uint64_t contenu = 0;
      for (const ChampLect& c : g.champs) {
        // A field without sub-fields counts once; occMax is applied only in the other branch.
        if (c.sousChamps.empty()) {
          contenu += taille_champ(c.lg);
        } else {
          uint64_t ss = 0;
          for (const SousChampLect& sc : c.sousChamps) ss += taille_champ(sc.lg);
          // The parent field adds no length of its own. Sub-fields of 3 and 10 bytes with occMax 4
          // give (4 + 11) * 4 = 60.
          contenu += ss * c.occMax;
        }
      }
      // A group without fields still costs 3 bytes: two for the identifier and one for the length
      // 0.
      s += taille_groupe(contenu);
    }
    // With 5 output occurrences and 2 expected, the super-group counts twice. With 0 expected,
    // nothing is added and the function ends on 0xF0FF.
    total += s * std::min<uint32_t>(sg.occSortie, occurrences);
    if (total > 0xFFFFFFFFull) return NKL_ERR_INTERNE;
  }
  if (total == 0) return 0xF0FF;
  return vers_taille(total, taille);
}

// Lots and files: each table-300 row of the function is one field made of its
// table-301 portions (a portion of length 0 takes the invoices' volume and two
// records); consecutive rows of one group identifier form one group.
[[nodiscard]] uint16_t taille_lot_fichier(uint8_t fonction, uint32_t volume, uint32_t& taille) {
  if (volume >= kVolumeMax) {
    tracer_erreur(kSousModule, "Volume des FSE trop grand (%" PRIu32 ")", volume);
    return 1;
  }
  const uint32_t n300 = usGTNombreLignes(300);
  uint32_t l = 0;
  while (l < n300 && lGTValeur(300, static_cast<uint16_t>(l), 0) != fonction) ++l;
  if (l == n300) return 1;
  uint64_t total = 0, contenu = 0;
  // -1 means that no group is open yet, so the first row does not close an empty one.
  int32_t groupe = -1;
  // Stops at the first row of another function, so the rows of one function must be contiguous in
  // table 300.
  for (; l < n300 && lGTValeur(300, static_cast<uint16_t>(l), 0) == fonction; ++l) {
    const auto ligne = static_cast<uint16_t>(l);
    const int32_t id = lGTValeur(300, ligne, 1);
    // Only neighbouring rows are merged: an identifier that comes back after a different one opens
    // a new group.
    if (id != groupe && groupe >= 0) {
      total += taille_groupe(contenu);
      contenu = 0;
    }
    groupe = id;
    const auto premier = static_cast<uint32_t>(lGTValeur(300, ligne, 5));
    const auto nb = static_cast<uint32_t>(lGTValeur(300, ligne, 4));
    // Portions are summed bare, because the field they form carries a single coded length, added
    // once after the loop.
    uint64_t champ = 0;
    for (uint32_t p = premier; p < premier + nb; ++p) {
      // The range comes from table 300, so each index is checked against table 301 before it is
      // narrowed to 16 bits and read.
      if (p >= usGTNombreLignes(301)) return NKL_ERR_INTERNE;
      const auto lg = static_cast<uint32_t>(lGTValeur(301, static_cast<uint16_t>(p), 10));
      // Each portion of length 0 adds the volume again. For a volume of 1000 it counts 1256; if it
      // is alone in its field and group, the field takes 1259 and the group 1264.
      if (lg == 0) {
        tracer(kSousModule, "Ajout du volume des FSE (%" PRIu32 ") et de 2 types B2", volume);
        champ += static_cast<uint64_t>(volume) + kDeuxB2;
      } else {
        champ += lg;
      }
    }
    contenu += taille_champ(champ);
  }
  // The loop closes a group only when the next one starts, so the last is added here.
  total += taille_groupe(contenu);
  return vers_taille(total, taille);
}

// Invoices: two groups of one field made of the lot-report portions of table
// 292 (keys 1 and 2), a third group of one field of the given length.
[[nodiscard]] uint16_t taille_factures(uint32_t lgDonnees, uint32_t& taille) {
  uint64_t total = 0;
  // A key with no matching row still yields a group of 4 bytes: an empty field of 1 byte behind a
  // 3-byte header.
  for (int32_t cle : {1, 2}) {
    uint64_t champ = 0;
    for (uint32_t l = 0; l < usGTNombreLignes(292); ++l)
      if (lGTValeur(292, static_cast<uint16_t>(l), 0) == cle)
        champ += static_cast<uint32_t>(lGTValeur(292, static_cast<uint16_t>(l), 3));
    total += taille_groupe(taille_champ(champ));
  }
  // For 1000 bytes of data, the field takes 1003 and the group 1008.
  total += taille_groupe(taille_champ(lgDonnees));
  // This output has to fit in a single block, whereas the other sizes may be spread over several
  // by usMEMAllouerZoneSortie.
  if (total > kMaxBloc) {
    tracer_erreur(kSousModule, "Taille des donnees de sortie = %" PRIu64 " > MAXBLOC => ERREUR", total);
    return 1;
  }
  taille = static_cast<uint32_t>(total);
  return 0;
}

// Default allocator, used when no hook is set. A null result is passed on for the caller to test.
void* allouer_zero(uint32_t taille) {
  void* p = MC_Allouer(taille);
  if (p) std::memset(p, 0, taille);
  return p;
}

}  // namespace

// One shared instance, created on first use and returned by reference so that its hooks can be
// set. Both hooks must form a pair and stay in place while blocks are held, since a block is
// released by the hook present at that moment.
AllocateurSortie& allocateur_sortie() {
  static AllocateurSortie a;
  return a;
}

// The hook is looked up at each call. Zeroed contents are ensured only by the default allocator; a
// hook decides for itself.
unsigned char* pucMEMAllouerBloc(uint32_t taille) {
  auto allouer = allocateur_sortie().allouer ? allocateur_sortie().allouer : allouer_zero;
  return static_cast<unsigned char*>(allouer(taille));
}

// Null is accepted, which lets the clearing and rollback loops pass empty entries without testing
// them.
void vMEMLibererBloc(void* bloc) {
  if (!bloc) return;
  if (allocateur_sortie().liberer)
    allocateur_sortie().liberer(bloc);
  else
    MC_Liberer(bloc);
}

// Each limit stops one short of the largest value of its byte width: 254 takes 2 bytes but 255
// takes 3, and 65535 takes 4. Sizing relies on this to reserve room for every length written.
uint32_t ulTailleLongueurCodee(uint64_t lg) {
  if (lg <= 127) return 1;
  if (lg <= 254) return 2;
  if (lg <= 65534) return 3;
  if (lg <= 16777214) return 4;
  return 5;
}

// ---- checks -------------------------------------------------------------------------

[[nodiscard]] uint16_t usIAControleParametresEntreeMono(const void* pZDataIn, int32_t szTailleDataIn) {
  // Both checks run whatever the first one finds, so a single call traces both errors.
  uint16_t r = 0;
  if (!pZDataIn) {
    tracer_erreur(kSousModule, "Pointeur sur les donnees d'entree (pZDataIn) = NULL");
    r = kErrEntree;
  }
  if (szTailleDataIn < 1) {
    // Cast to unsigned, -1 reads as 4294967295, which is how a size too large for the signed
    // parameter shows up.
    if (static_cast<uint32_t>(szTailleDataIn) > kMaxBloc) tracer_erreur(kSousModule, "szTailleDataIn > MAXBLOC");
    tracer_erreur(kSousModule, "Taille des donnees d'entree (szTailleDataIn) = %" PRIu32 ", MAXBLOC = %" PRIu32,
                  static_cast<uint32_t>(szTailleDataIn), kMaxBloc);
    r = kErrEntree;
  }
  return r;
}

// Resets each output that is present, even when the other is missing. An address already stored is
// overwritten without being released, so the caller must not pass one it still needs.
[[nodiscard]] uint16_t usIAControleParametresSortieMono(void** pZDataOut, uint32_t* pszTailleDataOut) {
  uint16_t r = 0;
  if (pZDataOut) {
    *pZDataOut = nullptr;
  } else {
    tracer_erreur(kSousModule, "Pointeur sur la zone de sortie (pZDataOut) = NULL");
    r = kErrSortie;
  }
  if (pszTailleDataOut) {
    *pszTailleDataOut = 0;
  } else {
    tracer_erreur(kSousModule, "Pointeur sur la taille des donnees de sortie (pszTailleDataOut) = NULL");
    r = kErrSortie;
  }
  return r;
}

[[nodiscard]] uint16_t usIAControleParametresEntreeMulti(int16_t sNbZDataIn, void* const* TZDataIn,
                                                         const uint32_t* TTailleZoneIn) {
  // Exactly one input zone is accepted, hence the index 0 used below. Errors on the count or the
  // arrays give kErrEntreeMulti, errors on the zone itself kErrEntree.
  if (sNbZDataIn != 1) {
    if (sNbZDataIn == 0) tracer_erreur(kSousModule, "Nombre de zones d'entree (sNbZDataIn) = 0");
    tracer_erreur(kSousModule, "Nombre de zones d'entree (sNbZDataIn) = %d", static_cast<int>(sNbZDataIn));
    return kErrEntreeMulti;
  }
  if (!TZDataIn) {
    tracer_erreur(kSousModule, "Tableau des zones d'entree (TZDataIn) = NULL");
    return kErrEntreeMulti;
  }
  if (!TTailleZoneIn) {
    tracer_erreur(kSousModule, "Tableau de tailles des zones d'entree (TTailleZoneIn) = NULL");
    return kErrEntreeMulti;
  }
  if (!TZDataIn[0]) {
    tracer_erreur(kSousModule, "Pointeur sur la zone d'entree (TZDataIn[%u]) == NULL", 0u);
    return kErrEntree;
  }
  if (TTailleZoneIn[0] == 0 || TTailleZoneIn[0] > kMaxBloc) {
    tracer_erreur(kSousModule, "Taille d'une zone de donnees d'entree (TTailleZoneIn[%u]) = %" PRIu32, 0u,
                  TTailleZoneIn[0]);
    return kErrEntree;
  }
  return 0;
}

[[nodiscard]] uint16_t usIAControleParametresSortieMulti(int16_t* psNbZDataOut, unsigned char** TZDataOut,
                                                         uint32_t* TTailleZoneOut) {
  // A missing count is taken as 0 so that the clearing loop is skipped; the error itself is
  // reported afterwards.
  const int16_t n = psNbZDataOut ? *psNbZDataOut : 0;
  // Clearing comes before the checks, so entries are reset even when the call is then refused. The
  // count is left alone, as it gives the capacity of the caller's arrays.
  for (int16_t i = 0; i < n; ++i) {
    if (TZDataOut) TZDataOut[i] = nullptr;
    if (TTailleZoneOut) TTailleZoneOut[i] = 0;
  }
  if (!psNbZDataOut) {
    tracer_erreur(kSousModule, "Pointeur sur le nombre de zones de sortie (psNbZDataOut) = NULL");
    return kErrSortie;
  }
  if (n < 1) {
    tracer_erreur(kSousModule, "Nombre de zones de sortie (*psNbZDataOut) = %d", static_cast<int>(n));
    return kErrSortie;
  }
  if (!TZDataOut) {
    tracer_erreur(kSousModule, "Tableau des zones de sortie (TZDataOut) = NULL");
    return kErrSortie;
  }
  if (!TTailleZoneOut) {
    tracer_erreur(kSousModule, "Tableau de tailles des zones de sortie (TTailleZoneOut) = NULL");
    return kErrSortie;
  }
  return 0;
}

// ---- clearing ---------------------------------------------------------------------

[[nodiscard]] uint16_t usIARAZParametresSortieMono(void** pZDataOut, uint32_t* pszTailleDataOut) {
  // An output may hold a built invoice: wiped before it goes.
  if (pZDataOut && *pZDataOut && pszTailleDataOut) vEffacerOctets(*pZDataOut, *pszTailleDataOut);
  if (pZDataOut) vMEMLibererBloc(*pZDataOut);
  // Resetting the address after the release makes a second call harmless: it finds null and frees
  // nothing.
  vIAEffacerParametresSortieMono(pZDataOut, pszTailleDataOut);
  return 0;
}

[[nodiscard]] uint16_t usIARAZParametresSortieMulti(int16_t* psNbZDataOut, unsigned char** TZDataOut,
                                                    uint32_t* TTailleZoneOut) {
  if (psNbZDataOut && TZDataOut)
    for (int16_t i = 0; i < *psNbZDataOut; ++i) {
      // Needs the sizes stored at allocation, and must come before the release, after which the
      // bytes no longer belong to this code.
      if (TZDataOut[i] && TTailleZoneOut) vEffacerOctets(TZDataOut[i], TTailleZoneOut[i]);
      vMEMLibererBloc(TZDataOut[i]);
    }
  // Comes last because it sets to 0 the count that the loop above runs on.
  vIAEffacerParametresSortieMulti(psNbZDataOut, TZDataOut, TTailleZoneOut);
  return 0;
}

// Forgets the block without releasing it, so the block must already have been freed or be held
// elsewhere.
void vIAEffacerParametresSortieMono(void** pZDataOut, uint32_t* pszTailleDataOut) {
  if (pZDataOut) *pZDataOut = nullptr;
  if (pszTailleDataOut) *pszTailleDataOut = 0;
}

void vIAEffacerParametresSortieMulti(int16_t* psNbZDataOut, unsigned char** TZDataOut, uint32_t* TTailleZoneOut) {
  // Without the count the length of the arrays is unknown, so neither is touched.
  if (!psNbZDataOut) return;
  for (int16_t i = 0; i < *psNbZDataOut; ++i) {
    if (TZDataOut) TZDataOut[i] = nullptr;
    if (TTailleZoneOut) TTailleZoneOut[i] = 0;
  }
  *psNbZDataOut = 0;
}

// ---- sizing and allocation --------------------------------------------------------

[[nodiscard]] uint16_t usMEMCalculerTailleDataOut(uint8_t fonction, uint32_t argument, uint32_t& taille) {
  // The meaning of the argument depends on the function: invoice volume for lots and files, data
  // length for 3, number of receipts for 4, expected occurrences for the readers, and the size
  // itself for 23 and 32.
  switch (fonction) {
    case 2:
    case 50:
    case 51:
    case 52:
    case 53:
      return taille_lot_fichier(fonction, argument, taille);
    case 3:
      return taille_factures(argument, taille);
    case 4:
      // Multiplied in 64 bits, since 30,000,000 * 161 = 4,830,000,000 would wrap in 32. The result
      // is capped at one block rather than refused.
      taille = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(argument) * kTailleARL, kMaxBloc));
      return 0;
    case 13:
    case 20:
    case 22:
    case 25:
    case 30:
    case 37:
    case 38:
    case 42:
      return taille_fonction_lecteur(fonction, argument, taille);
    case 23:
    case 32:
      taille = argument;
      return 0;
    case 24:
      // Capped before the narrowing: 65536 would otherwise become 0.
      return usScriptCalculerTailleSortie(fonction, static_cast<uint16_t>(std::min<uint32_t>(argument, 0xFFFF)),
                                          taille);
    default:
      return NKL_ERR_INTERNE;
  }
}

[[nodiscard]] uint16_t usMEMCalculeEtAlloueZoneSortie(uint8_t fonction, uint32_t argument, T_MatriceZData& sortie) {
  uint32_t taille = 0;
  if (uint16_t r = usMEMCalculerTailleDataOut(fonction, argument, taille)) return r;
  // Refused here because usMEMAllouerZoneSortie would treat 0 as a request for one block of 0
  // bytes.
  if (taille == 0) return NKL_ERR_INTERNE;
  return usMEMAllouerZoneSortie(taille, sortie);
}

[[nodiscard]] uint16_t usMEMAllouerZoneSortie(uint32_t taille, T_MatriceZData& sortie) {
  // Rounds up without adding to the size first, which could wrap: kMaxBloc gives 1 block, kMaxBloc
  // + 1 gives 2.
  const uint32_t n = taille == 0 ? 1 : (taille - 1) / kMaxBloc + 1;
  // The sign is tested before the cast, which would turn a negative capacity into a huge one.
  if (sortie.sNbZData < 0 || static_cast<uint32_t>(sortie.sNbZData) < n || !sortie.TZData || !sortie.TTailleZone) {
    tracer_erreur(kSousModule, "Nombre de zones en sortie (%u) insuffisant, il en faut %u",
                  static_cast<unsigned>(std::max<int16_t>(sortie.sNbZData, 0)), static_cast<unsigned>(n));
    sortie.sNbZData = 0;
    return NKL_ERR_MEMOIRE;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // The last block takes the remainder: 2 * kMaxBloc + 10 bytes make two full blocks and one of
    // 10.
    const uint32_t lg = i + 1 < n ? kMaxBloc : taille - kMaxBloc * (n - 1);
    sortie.TZData[i] = pucMEMAllouerBloc(lg);
    sortie.TTailleZone[i] = lg;
    if (!sortie.TZData[i]) {
      // All or nothing: blocks already obtained are returned. The range includes the failed entry,
      // whose null address is ignored by the release and whose size must be reset.
      for (uint32_t j = 0; j <= i; ++j) {
        vMEMLibererBloc(sortie.TZData[j]);
        sortie.TZData[j] = nullptr;
        sortie.TTailleZone[j] = 0;
      }
      sortie.sNbZData = 0;
      return NKL_ERR_MEMOIRE;
    }
  }
  // Set only once all blocks exist. The cast loses nothing, as n is no greater than the capacity
  // received.
  sortie.sNbZData = static_cast<int16_t>(n);
  return 0;
}

}  // namespace nkl

// ---- exports ------------------------------------------------------------------------

uint16_t NKL_InitTrace(const char* pcChemin, const char* pcMode, uint16_t usSousModule, uint8_t ucNiveau) {
  uint16_t r = MC_usActiverTrace(pcChemin, pcMode, nkl::kModuleFacturation, usSousModule, ucNiveau);
  // Sub-module 12 also activates sub-modules 1 to 8 of module 1, stopping at the first failure and
  // returning its code.
  if (r == 0 && usSousModule == 12)
    for (uint16_t sm = 1; r == 0 && sm <= 8; ++sm) r = MC_usActiverTrace(pcChemin, pcMode, 1, sm, ucNiveau);
  // Sub-module 13 also activates sub-module 8 of modules 1 and 2, the second only if the first
  // succeeded.
  if (r == 0 && usSousModule == 13) {
    r = MC_usActiverTrace(pcChemin, pcMode, 1, 8, ucNiveau);
    if (r == 0) r = MC_usActiverTrace(pcChemin, pcMode, 2, 8, ucNiveau);
  }
  return r;
}

uint16_t YUB_InitTrace(const char* pcChemin, const char* pcMode, uint16_t usSousModule, uint8_t ucNiveau) {
  // Runs the full activation in "ab" mode first, then repeats it with the caller's mode for the
  // billing module alone. The extra modules opened for 12 and 13 therefore see only "ab".
  uint16_t r = NKL_InitTrace(pcChemin, "ab", usSousModule, ucNiveau);
  if (r == 0) r = MC_usActiverTrace(pcChemin, pcMode, nkl::kModuleFacturation, usSousModule, ucNiveau);
  return r;
}

// Calls MC_Allouer directly, not the allocateur_sortie hooks, so the zone is to be returned
// through NKL_LibererZoneMem. On failure the caller's pointer is set to null.
uint16_t NKL_AllouerZoneMem(void** ppZone, uint32_t ulTaille) {
  if (!ppZone) return NKL_ERR_SORTIE;
  *ppZone = MC_Allouer(ulTaille);
  return *ppZone ? NKL_OK : NKL_ERR_MEMOIRE;
}

// The call is traced even for a null address, which is otherwise ignored. A block obtained from an
// allocateur_sortie hook has to go back through that hook's counterpart instead.
void NKL_LibererZoneMem(void* pZone) {
  nkl::tracer_ligne(nkl::kSousModule, 0, "NKL_LibererZoneMem");
  if (pZone) MC_Liberer(pZone);
}
