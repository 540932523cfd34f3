// Invoice control.
#include "controle_facture.h"

#include <commod.h>
#include <commod_files.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <korva/position.h>

#include "acces_tables.h"
#include "billsvc.h"
#include "catalogue.h"
#include "controle_entree.h"
#include "etat.h"
#include "script_bridge.h"
#include "trace.h"

namespace nkl {
namespace {

// Runs an invoice input through an ordered series of checks; the first non-zero status stops the
// rest and is returned. usFSEControle has excluded groups cut from the block and the result
// republished, then has the exclusive groups and the structure checked, and ends with two script
// checks. Working columns of the catalogue tables are shared state: usFSEControlerGrpExcl writes
// mandatory flags into table 243 that Parcours reads back during the structure walk, so that order
// matters. Structure errors are korva positions built from a family and either a rank in the input
// or an expected identifier.
constexpr uint16_t kSousModule = 2;
constexpr uint16_t kSyntaxe = 0xF810;
constexpr korva::PositionFamily kHorsPlace = korva::kPosGroupePlace;
constexpr korva::PositionFamily kAbsent = korva::kPosGroupeObligatoire;
constexpr korva::PositionFamily kInconnu = korva::kPosGroupe;

// The digit a character stands for, as the scripts receive it.
int32_t chiffre(char c) { return static_cast<int32_t>(static_cast<unsigned char>(c)) - '0'; }

bool connu_table_100(uint16_t id) {
  for (uint16_t l = 0; l < usGTNombreLignes(100); ++l)
    if (lGTValeur(100, l, 0) == id) return true;
  return false;
}

// ---- the script checks ---------------------------------------------------------------

// The function of table 970 for a library function, run when its flag asks
// for it; `sorties` receives its output parameters.
[[nodiscard]] uint16_t script_970(uint16_t fonction, char cModeSecur, char cTypeFactures, std::span<int32_t> sorties,
                                  bool& execute) {
  execute = false;
  std::string nom;
  uint8_t mode = 2;
  if (uint16_t r = usScriptAExecuter(fonction, nom, mode)) return r;
  // Modes 1 and 3 run the script; with the others the check passes with status 0 and execute still
  // false, leaving sorties as the caller filled it.
  if (mode != 1 && mode != 3) return 0;
  const ArgumentJS args[] = {ArgumentJS::Entier(chiffre(cModeSecur)), ArgumentJS::Entier(chiffre(cTypeFactures))};
  uint16_t r = usJSAppelerAvecSorties(nom.c_str(), args, sorties, execute);
  // A script that was due but did not run becomes an internal error. When execute is true the
  // status goes through unchanged.
  if (!execute && r == kScriptNonExecute) r = NKL_ERR_INTERNE;
  return r;
}

[[nodiscard]] uint16_t usFSEControlerTypeLgPresenceValeur(char cModeSecur, char cTypeFactures) {
  bool execute = false;
  return script_970(1, cModeSecur, cTypeFactures, {}, execute);
}

[[nodiscard]] uint16_t usFSEControlerCoherenceInterZones(char cModeSecur, char cTypeFactures, uint8_t& duv) {
  int32_t sortie[1] = {0};
  bool execute = false;
  const uint16_t r = script_970(6, cModeSecur, cTypeFactures, sortie, execute);
  // duv keeps the caller's value unless the script both ran and succeeded; otherwise the 0 in
  // sortie would overwrite the default of 1 set by usFSEControle.
  if (r == 0 && execute) duv = static_cast<uint8_t>(sortie[0]);
  return r;
}

// ---- exclusive groups -------------------------------------------------------------------

// The mandatory flag of every row of a group in the family's structure.
void usFACTMajOccGrpObl(uint8_t famille, uint16_t idGroupe, uint8_t presence) {
  uint8_t nbHyper = 0;
  if (usGTGetNbHyperGrp(famille, nbHyper) != 0) return;
  GroupeAttendu h, s, g;
  // Child indices start at 1, and a failed lookup ends its own level only. The search goes on
  // after a match, so that a group figuring under several super-groups gets the flag on each of
  // its rows.
  for (uint16_t k = 1; k <= nbHyper && usGTGetHyperGrpAttendu(famille, k, h) == 0; ++k)
    for (uint16_t i = 1; i <= h.nbFils && usGTGetSuperGrpAttendu(h, i, s) == 0; ++i)
      for (uint16_t j = 1; j <= s.nbFils && usGTGetGrpAttendu(s, j, g) == 0; ++j)
        if (g.id == idGroupe) bGTFixerValeur(243, g.ligne, 1, presence);
}

// ---- the structure walk ----------------------------------------------------------------

struct Compteurs {
  uint32_t type4 = 0;     // act records, over the whole input
  uint32_t partages = 0;  // items that share a record five at a time
  uint32_t simples = 0;   // items taking a record each
};

// Table 294's counters back to their defaults.
void usGTRazCompteurs() {
  for (uint16_t l = 0; l < usGTNombreLignes(294); ++l) bGTFixerValeur(294, l, 2, lGTValeur(294, l, 1));
}

// A row of table 294 points at a run of rows in table 295: column 7 gives their number, column 8
// the first. With 3 and 10, rows 10, 11 and 12 are searched for the family.
bool famille_de_la_ligne(uint16_t ligne, uint8_t famille) {
  const auto nb = static_cast<uint32_t>(lGTValeur(294, ligne, 7));
  const auto premier = static_cast<uint32_t>(lGTValeur(294, ligne, 8));
  for (uint32_t i = 0; i < nb; ++i) {
    const uint32_t l = premier + i;
    if (l < usGTNombreLignes(295) && lGTValeur(295, static_cast<uint16_t>(l), 0) == famille) return true;
  }
  return false;
}

// Updates the counters for one group read and submits them to a script whose status decides. Rows
// of table 294 that fit both group and family are applied in turn, with one script call per row.
[[nodiscard]] uint16_t usFSEControleTailleFacture(uint16_t idGroupe, uint8_t famille, uint32_t n, Compteurs& c) {
  int32_t premiere = 0;
  bool ligne = false;
  for (uint16_t l = 0; l < usGTNombreLignes(294); ++l) {
    if (lGTValeur(294, l, 0) != idGroupe || !famille_de_la_ligne(l, famille)) continue;
    ligne = true;
    const auto operation = lGTValeur(294, l, 6);
    if (operation == 1) {
      ++c.type4;
      c.partages = c.simples = 0;
      premiere = 0;
      if (lGTValeur(294, l, 2) == 2) {
        tracer(kSousModule, "On remet les flags de comptage a leur valeur par defaut (groupe %u)",
               static_cast<unsigned>(idGroupe));
        usGTRazCompteurs();
      }
    } else if (operation == 2) {
      // In state 0 the occurrence is only noted: the state goes to 1, premiere tells the script,
      // and no counter moves.
      if (lGTValeur(294, l, 2) == 0) {
        bGTFixerValeur(294, l, 2, 1);
        premiere = 1;
        tracer(kSousModule, "On ne compte pas la premiere occurrence du groupe %u", static_cast<unsigned>(idGroupe));
      } else if (lGTValeur(294, l, 5) < 2) {
        ++c.type4;
        ++c.simples;
      } else {
        // A record opens on shared items 1, 6, 11 and so on, when partages is 0, 5 or 10 before
        // the increment. Seven items thus take two records.
        if (c.partages % 5 == 0) ++c.type4;
        ++c.partages;
      }
    }
    // Column 2 is read again after the updates, so the script sees the state as just changed. Rows
    // with another operation leave the counters alone but are still submitted.
    const ArgumentJS args[] = {ArgumentJS::Entier(static_cast<int32_t>(c.type4)),
                               ArgumentJS::Entier(static_cast<int32_t>(c.partages)),
                               ArgumentJS::Entier(static_cast<int32_t>(c.simples)),
                               ArgumentJS::Entier(premiere),
                               ArgumentJS::Entier(static_cast<int32_t>(n)),
                               ArgumentJS::Entier(operation),
                               ArgumentJS::Entier(lGTValeur(294, l, 2))};
    bool execute = false;
    uint16_t r = usJSAppelerAvecSorties("NKL_FACT_CtrlNbType4", args, {}, execute);
    if (!execute && r == kScriptNonExecute) r = NKL_ERR_INTERNE;
    if (r) return r;
  }
  if (!ligne) tracer(kSousModule, "Pas ou plus de type B2 a creer pour le groupe %u", static_cast<unsigned>(idGroupe));
  return 0;
}

// Table 256 lists groups that exclude one another, with a presence mark in column 1. A group
// without a row passes; one with a row fails if another listed group is already marked.
[[nodiscard]] uint16_t usFSEControleGrpIncomp(uint16_t idGroupe, uint32_t n) {
  int32_t ligne = -1;
  for (uint16_t l = 0; l < usGTNombreLignes(256) && ligne < 0; ++l)
    if (lGTValeur(256, l, 0) == idGroupe) ligne = l;
  if (ligne < 0) return 0;
  for (uint16_t l = 0; l < usGTNombreLignes(256); ++l) {
    if (lGTValeur(256, l, 0) != idGroupe && lGTValeur(256, l, 1) == 1) {
      tracer_erreur(kSousModule, "Les groupes %u et %u incompatibles", static_cast<unsigned>(lGTValeur(256, l, 0)),
                    static_cast<unsigned>(idGroupe));
      return korva::position(kHorsPlace, n);
    }
  }
  bGTFixerValeur(256, static_cast<uint16_t>(ligne), 1, 1);
  return 0;
}

// In table 257 the group of column 0 requires the one of column 1, and column 2 records that the
// latter was read. The required group must come first: for a row 20, 10, reading 10 then 20
// passes, while 20 first fails.
[[nodiscard]] uint16_t usFSEControleGrpNivActeRdObl(uint16_t idGroupe, uint32_t n) {
  for (uint16_t l = 0; l < usGTNombreLignes(257); ++l)
    if (lGTValeur(257, l, 1) == idGroupe) bGTFixerValeur(257, l, 2, 1);
  for (uint16_t l = 0; l < usGTNombreLignes(257); ++l) {
    if (lGTValeur(257, l, 0) != idGroupe) continue;
    if (lGTValeur(257, l, 2) != 1) {
      tracer_erreur(kSousModule, "Le groupe %u rend le groupe %u obligatoire", static_cast<unsigned>(idGroupe),
                    static_cast<unsigned>(lGTValeur(257, l, 1)));
      return korva::position(kHorsPlace, n);
    }
    break;
  }
  return 0;
}

// The input's groups, read one after the other; past the end the group read
// counts as identifier 1.
class Lecture {
 public:
  explicit Lecture(std::vector<uint16_t> ids) : ids_(std::move(ids)) {}
  bool fin() const { return i_ >= ids_.size(); }
  // Callers test fin() where the end matters. Without that test an expected identifier of 1 still
  // matches, and the walk goes down a level to report what is missing.
  uint16_t lu() const { return fin() ? 1 : ids_[i_]; }
  uint32_t rang() const { return static_cast<uint32_t>(i_ + 1); }
  void suivant() { ++i_; }

 private:
  std::vector<uint16_t> ids_;
  size_t i_ = 0;
};

// An expected hyper-group or super-group whose opening group was not read.
[[nodiscard]] uint16_t usFSEControleGroupeLu(const GroupeAttendu& attendu, const Lecture& l) {
  // An optional element that was not read is no error, and the caller tries the next one. For a
  // mandatory one, the end of input is reported with the expected identifier, there being no group
  // to point at; the other cases give a rank.
  if (attendu.obligatoire != 1) return 0;
  if (l.fin()) {
    tracer_erreur(kSousModule, "Erreur : Fin de fichier mais tous les groupes n'ont pas ete trouves");
    return korva::position(kAbsent, attendu.id);
  }
  if (!connu_table_100(l.lu())) {
    tracer_erreur(kSousModule, "Identifiant groupe lu (%u) est inconnu ; groupe numero : %u",
                  static_cast<unsigned>(l.lu()), static_cast<unsigned>(l.rang()));
    return korva::position(kInconnu, l.rang());
  }
  tracer_erreur(kSousModule, "Erreur le groupe lu (%u) n'est pas celui attendu (%u) ; groupe numero : %u",
                static_cast<unsigned>(l.lu()), static_cast<unsigned>(attendu.id), static_cast<unsigned>(l.rang()));
  return korva::position(kHorsPlace, l.rang());
}

// Walks the expected tree, hypers to supers to groupes, against one reading cursor. Only groupes
// moves the cursor; the upper levels decide by looking at the group waiting to be read. The
// Lecture and Compteurs are held by reference and must outlive it.
struct Parcours {
  uint8_t famille;
  Lecture& l;
  Compteurs& c;

  // The groups of one super-group, once.
  uint16_t groupes(const GroupeAttendu& hyper, const GroupeAttendu& super) {
    GroupeAttendu g;
    for (uint16_t j = 1; j <= super.nbFils;) {
      if (usGTGetGrpAttendu(super, j, g) != 0) return NKL_ERR_INTERNE;
      // The flag as the exclusive-group check may have rewritten it.
      g.obligatoire = static_cast<uint8_t>(lGTValeur(243, g.ligne, 1));
      if (l.fin()) {
        if (g.obligatoire == 1) {
          tracer_erreur(kSousModule, "Erreur : Fin de fichier mais tous les groupes n'ont pas ete trouves");
          return korva::position(kAbsent, g.id);
        }
        ++j;
        continue;
      }
      if (l.lu() != g.id) {
        // Tested before the mandatory flag, so an unknown identifier fails even where an optional
        // group was expected.
        if (!connu_table_100(l.lu())) {
          tracer_erreur(kSousModule, "Identifiant groupe lu (%u) est inconnu ; groupe numero : %u",
                        static_cast<unsigned>(l.lu()), static_cast<unsigned>(l.rang()));
          return korva::position(kInconnu, l.rang());
        }
        if (g.obligatoire == 1) {
          tracer_erreur(kSousModule, "Erreur le groupe lu (%u) n'est pas celui attendu (%u) ; groupe numero : %u",
                        static_cast<unsigned>(l.lu()), static_cast<unsigned>(g.id), static_cast<unsigned>(l.rang()));
          return korva::position(kHorsPlace, l.rang());
        }
        ++j;
        continue;
      }
      // The three checks run before the cursor moves, so the rank they report is that of the group
      // under check.
      uint16_t r = usFSEControleTailleFacture(g.id, famille, l.rang(), c);
      if (r == 0) r = usFSEControleGrpIncomp(g.id, l.rang());
      if (r == 0) r = usFSEControleGrpNivActeRdObl(g.id, l.rang());
      if (r) return r;
      l.suivant();
      if (!l.fin() && l.lu() == g.id) {
        if (g.occMax > 1) continue;  // the same expected group again, any number of times
        // The same identifier again is accepted if it also opens this super-group or hyper-group
        // and that one may repeat. The expected groups that remain must then be optional, and
        // supers or hypers starts the new occurrence.
        if (!((l.lu() == super.id && super.occMax > 1) || (l.lu() == hyper.id && hyper.occMax > 1))) {
          tracer_erreur(kSousModule, "Erreur : nouveau groupe lu deja present et occ max = 1");
          return korva::position(kHorsPlace, l.rang());
        }
      }
      ++j;
    }
    return 0;
  }

  uint16_t supers(const GroupeAttendu& hyper) {
    GroupeAttendu s;
    for (uint16_t i = 1; i <= hyper.nbFils; ++i) {
      if (usGTGetSuperGrpAttendu(hyper, i, s) != 0) return NKL_ERR_INTERNE;
      s.obligatoire = static_cast<uint8_t>(lGTValeur(242, s.ligne, 1));
      if (l.lu() != s.id) {
        if (uint16_t r = usFSEControleGroupeLu(s, l)) return r;
        continue;
      }
      while (true) {
        // Done again for each occurrence of the super-group, as is the zeroing of the item counts;
        // c.type4 is left alone because it runs over the whole input.
        static_cast<void>(usGTMAZPresenceGrpIncomp());
        static_cast<void>(usGTMAZPresenceGrpDetObl());
        c.partages = c.simples = 0;
        if (uint16_t r = groupes(hyper, s)) return r;
        if (l.fin() || l.lu() != s.id) break;
        if (s.occMax <= 1) {
          tracer_erreur(kSousModule, "Erreur : nouveau super groupe lu deja present et occ max = 1 ");
          return korva::position(kHorsPlace, l.rang());
        }
      }
    }
    return 0;
  }

  uint16_t hypers() {
    uint8_t nb = 0;
    if (usGTGetNbHyperGrp(famille, nb) != 0) return NKL_ERR_INTERNE;
    GroupeAttendu h;
    for (uint16_t k = 1; k <= nb; ++k) {
      if (usGTGetHyperGrpAttendu(famille, k, h) != 0) return NKL_ERR_INTERNE;
      if (l.lu() != h.id) {
        if (uint16_t r = usFSEControleGroupeLu(h, l)) return r;
        continue;
      }
      while (true) {
        if (uint16_t r = supers(h)) return r;
        if (l.fin() || l.lu() != h.id) break;
        if (h.occMax <= 1) {
          tracer_erreur(kSousModule, "Erreur : nouveau hyperGroupe lu deja present et occ max = 1");
          return korva::position(kHorsPlace, l.rang());
        }
      }
    }
    // Every expected element has been tried, so a group still unread has no place in the
    // structure; its rank is reported.
    if (!l.fin()) {
      tracer_erreur(kSousModule, "Erreur : Pas fin de fichier mais tous les groupes ont ete trouves");
      return korva::position(kHorsPlace, l.rang());
    }
    return 0;
  }
};

}  // namespace

std::vector<uint16_t> groupes_zone(const T_MatriceZData& m) {
  std::vector<uint16_t> ids;
  T_PositionMatrice p;
  uint16_t id = 0;
  for (uint16_t r = usMANAvanceDebutGroupeSuivant(m, true, p, id); r == 0;
       r = usMANAvanceDebutGroupeSuivant(m, false, p, id))
    ids.push_back(id);
  return ids;
}

[[nodiscard]] uint16_t usGTGetModeSecur(char cModeSecur, uint8_t& valeur) {
  uint16_t ligne = 0;
  // The key is the character's code, so mode '1' is looked up as 49, whereas the scripts receive
  // the digit 1.
  const Cle cle[] = {{0, static_cast<int32_t>(static_cast<unsigned char>(cModeSecur))}};
  if (usGTLireLigne(530, kPremier, cle, ligne) != 0) return 1;
  valeur = static_cast<uint8_t>(lGTValeur(530, ligne, 1));
  return 0;
}

// Compacts the block in place: groups kept slide down over the groups cut, and the block is
// published again only if something was cut. A syntax error can come after some groups have moved,
// so the data must not be used after a failure.
[[nodiscard]] uint16_t usCTCtrlFormatGrpNonTraite(EntreeFacture e) {
  // The control works on the service's copy: one block.
  if (e.matrice.sNbZData != 1 || !e.matrice.TZData || !e.matrice.TTailleZone) return NKL_ERR_INTERNE;
  unsigned char* d = e.matrice.TZData[0];
  const uint32_t total = e.matrice.TTailleZone[0];
  uint32_t lu = 0, ecrit = 0;
  while (lu < total) {
    if (total - lu < 2) {
      tracer_erreur(kSousModule, "Le premier octet d'un groupe est lu mais fin des donnees atteinte");
      return kSyntaxe;
    }
    const auto id = static_cast<uint16_t>((d[lu] << 8) | d[lu + 1]);
    if (total - lu == 2) {
      tracer_erreur(kSousModule, "L'identifiant du groupe est lu (%u) mais fin des donnees atteinte",
                    static_cast<unsigned>(id));
      return kSyntaxe;
    }
    uint32_t lg = 0, nb = 0;
    if (MC_stDecoderLongueur(d, total, lu + 2, &lg, &nb) != 0) {
      tracer_erreur(kSousModule, "Pas fini de lire la longueur du groupe, la fin des donnees est atteinte");
      return kSyntaxe;
    }
    if (lg == 0) {
      tracer_erreur(kSousModule, "Groupe de longueur 0 => ERREUR");
      return kSyntaxe;
    }
    // Identifier, length field and data: with a one-byte length and 10 data bytes, 2 + 1 + 10 =
    // 13. The 64-bit sum cannot wrap when lg is near the 32-bit limit, which the comparison below
    // relies on.
    const uint64_t taille = 2ull + nb + lg;
    if (taille > total - lu) return kSyntaxe;
    bool exclu = false;
    for (uint16_t l = 0; l < usGTNombreLignes(102) && !exclu; ++l)
      exclu = id >= lGTValeur(102, l, 0) && id <= lGTValeur(102, l, 1);
    if (!exclu) {
      if (ecrit != lu) std::memmove(d + ecrit, d + lu, taille);
      ecrit += static_cast<uint32_t>(taille);
    } else {
      tracer(kSousModule, "Groupe %u non traite", static_cast<unsigned>(id));
    }
    lu += static_cast<uint32_t>(taille);
  }
  if (ecrit == total) return 0;
  tracer(kSousModule, "Nouvelle longueur des donnees d'entree (%lu)", static_cast<unsigned long>(ecrit));
  // The cut groups leave zeros behind the data; the zone is published again
  // with its new length.
  std::memset(d + ecrit, 0, total - ecrit);
  e.matrice.TTailleZone[0] = ecrit;
  // 0xFFFF stands for no zone. It is set right after the release, so a later failure does not
  // leave the caller with a released number.
  if (e.zone != 0xFFFF) MC_usLibererZoneMemoire(e.zone);
  e.zone = 0xFFFF;
  vJSRetirerRacine(e.racine);
  if (ecrit == 0) return kSyntaxe;
  return usScriptInitialiserZoneMemoire(d, ecrit, true, "ZoneEntree", e.zone, e.racine);
}

[[nodiscard]] uint16_t usFSERechercherFamillePS(uint8_t& famillePs) {
  int32_t sortie[1] = {0};
  bool execute = false;
  uint16_t r = usJSAppelerAvecSorties("NKL_FACRechercherFamillePS", {}, sortie, execute);
  if (!execute && r == kScriptNonExecute) r = NKL_ERR_INTERNE;
  if (r == 0) famillePs = static_cast<uint8_t>(sortie[0]);
  return r;
}

// Each set covers the identifiers base + 1 to base + nb, of which at most one may be present, and
// only once: base 100 with nb 3 covers 101, 102 and 103.
[[nodiscard]] uint16_t usFSEControlerGrpExcl(const T_MatriceZData& entree, uint8_t famillePs) {
  uint8_t nb = 0;
  if (usGTGetNbGrpExcl(famillePs, nb) != 0) return 1;
  const std::vector<uint16_t> ids = groupes_zone(entree);
  for (uint16_t s = 1; s <= nb; ++s) {
    GroupesExclusifs e;
    if (usGTGetGrpExcl(famillePs, s, e) != 0) return NKL_ERR_INTERNE;
    bool trouve = false;
    for (uint16_t k = 1; k <= e.nb; ++k) {
      const auto id = static_cast<uint16_t>(e.base + k);
      uint16_t obligatoire = 0;
      if (e.obligation == 1) static_cast<void>(usGTRechGrpRenduObl(e, k, obligatoire));
      std::vector<uint32_t> rangs;
      for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id) rangs.push_back(static_cast<uint32_t>(i + 1));
      uint8_t presence = 0;
      if (!rangs.empty()) {
        // When another member was already found, the error points at this one's first occurrence;
        // when the member itself is repeated, at its second.
        if (trouve) {
          tracer_erreur(kSousModule, "Le groupe %u exclut un groupe deja present", static_cast<unsigned>(id));
          return korva::position(kHorsPlace, rangs[0]);
        }
        if (rangs.size() > 1) return korva::position(kHorsPlace, rangs[1]);
        presence = 1;
        trouve = true;
      }
      // Written for absent members too: presence 0 clears a mandatory flag that an earlier input
      // may have set.
      if (e.obligation == 1 && obligatoire != 0) usFACTMajOccGrpObl(famillePs, obligatoire, presence);
    }
    if (!trouve && e.requis == 1) {
      tracer_erreur(kSousModule, "Aucun groupe de l'ensemble %u", static_cast<unsigned>(e.base));
      return korva::position(kAbsent, e.base);
    }
  }
  return 0;
}

[[nodiscard]] uint16_t usFSEControlerStructureFSE(const T_MatriceZData& entree, uint8_t famillePs) {
  // Table 294 keeps its state between calls, so it is reset before the walk starts counting.
  usGTRazCompteurs();
  Lecture l(groupes_zone(entree));
  Compteurs c;
  Parcours p{famillePs, l, c};
  return p.hypers();
}

[[nodiscard]] uint16_t usFSEControle(char cModeSecur, char cTypeFactures, EntreeFacture entree, uint8_t& famillePs,
                                     uint8_t& duv) {
  tracer_ligne(kSousModule, 2, "usFSEControle");
  duv = 1;
  uint8_t valeur = 0;
  uint16_t r = 0;
  if (usGTGetModeSecur(cModeSecur, valeur) != 0) {
    tracer_erreur(kSousModule, "cModeSecur = 0x%02x", static_cast<unsigned>(static_cast<unsigned char>(cModeSecur)));
    r = NKL_ERR_PARAMETRE;
  }
  if (r == 0 && cModeSecur != '0' && etat().bSerieEnCours) r = NKL_ERR_SERIE_EN_COURS;
  if (r == 0 && cTypeFactures != '1' && cTypeFactures != '2' && cTypeFactures != '3') {
    tracer_erreur(kSousModule, "cTypeFactures = 0x%02x",
                  static_cast<unsigned>(static_cast<unsigned char>(cTypeFactures)));
    r = NKL_ERR_PARAMETRE;
  }
  if (r == 0) r = MC_usControlerSyntaxeZoneMemoire(entree.zone);
  if (r == 0) r = usCTCtrlFormatGrpNonTraite(entree);
  // entree.zone is a reference, so this takes the number set by the compaction just before.
  if (r == 0) r = MC_usControlerFormatZoneMemoire(entree.zone);
  if (r == 0) r = usCTTousGrpInPresents(99, entree.matrice);
  // Gives the family that selects the expected structure in the next two checks, so it has to
  // succeed before them.
  if (r == 0) r = usFSERechercherFamillePS(famillePs);
  if (r == 0) r = usFSEControlerGrpExcl(entree.matrice, famillePs);
  if (r == 0) r = usFSEControlerStructureFSE(entree.matrice, famillePs);
  if (r == 0) r = usFSEControlerTypeLgPresenceValeur(cModeSecur, cTypeFactures);
  if (r == 0) r = usFSEControlerCoherenceInterZones(cModeSecur, cTypeFactures, duv);
  tracer_ligne(kSousModule, 3, "usResultat = 0x%04x", r);
  return r;
}

}  // namespace nkl
