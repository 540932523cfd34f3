// Invoice masking.
#include "masquage.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "billsvc.h"
#include "catalogue.h"
#include "script_bridge.h"
#include "trace.h"

#include <commod.h>

namespace nkl {
namespace {

// Module number handed to tracer_erreur with the messages of this module.
constexpr uint16_t kSousModule = 6;
// Record size in bytes: lire_jeu checks the configured offsets against it, so the later subspan
// calls need no check of their own.
constexpr size_t kEnr = 128;
// The two bytes that identify a record's kind; de_type reads both.
constexpr size_t kType = 0, kComplement = 35;
constexpr uint16_t kFonctionMasquage = 8;

// What must survive between the masking call and the unmasking call. The saved bytes carry no
// offsets: their places are found again by walking the same set over the same records in the same
// order.
struct Etat {
  std::vector<uint8_t> tampon;  // the bytes masked, in order
  // True from a masking until liberer_tampon, even when no byte was saved, so that an empty
  // masking differs from no masking at all.
  bool present = false;
  // Row of table 900 chosen by the last masking, -1 for none; unmasking reads the set again
  // through it.
  int32_t dernier = -1;
  // Marker byte as it stood before variant 2 overwrote it.
  uint8_t masquage2 = 0;
};
Etat& etat_masquage() {
  static Etat e;
  return e;
}

void liberer_tampon() {
  Etat& e = etat_masquage();
  // The wipe goes by size(), so it must come before clear(), which sets the size to 0 but keeps
  // the block.
  vEffacerOctets(e.tampon.data(), e.tampon.size());
  e.tampon.clear();
  e.present = false;
}

// A row above 0xFFFF reads as 0; without the test the cast would turn row 65536 into row 0 and
// return another row's value.
int32_t v(uint16_t t, uint32_t l, uint16_t c) { return l > 0xFFFF ? 0 : lGTValeur(t, static_cast<uint16_t>(l), c); }

struct Plage {
  uint16_t offset, lg;
  uint8_t remplissage;
};
struct TypeMasque {
  uint8_t type, complement;
  std::vector<Plage> plages;
};
// A text expected at a place in the records of one kind; records of other kinds are not tested
// against it.
struct Condition {
  uint8_t type, complement;
  uint16_t offset, lg;
  std::string attendu;
};
// One masking set with its owned rows, each checked against the record size.
struct Jeu {
  uint16_t typeFacture = 0;
  // Each character is one security mode the set applies to; the decision looks modeSecur up in it.
  std::string modes;
  std::vector<Condition> conditions;
  std::vector<TypeMasque> types;
  uint8_t marqueType = 0, marqueComplement = 0;
  uint16_t marqueOffset = 0;
  uint8_t valeur1 = 0, valeur2 = 0;
};

bool owned(uint16_t table, uint32_t premier, uint32_t nb) {
  // The sum is made in 64 bits because a 32-bit one could wrap: 4294967295 + 2 would give 1 and
  // pass. A count of 0 passes as long as the first row is not beyond the end of the table.
  return static_cast<uint64_t>(premier) + nb <= usGTNombreLignes(table);
}

// The set of a table-900 row; 0xFFFF when its rows lie outside their tables
// or a range, a condition or the marker falls outside a record.
[[nodiscard]] uint16_t lire_jeu(uint32_t l, Jeu& j) {
  if (l >= usGTNombreLignes(900)) return NKL_ERR_INTERNE;
  const char* modes = pcGTTexte(900, static_cast<uint16_t>(l), 2);
  j.typeFacture = static_cast<uint16_t>(v(900, l, 1));
  j.modes = modes ? modes : "";
  const auto nbCond = static_cast<uint32_t>(v(900, l, 3)), premCond = static_cast<uint32_t>(v(900, l, 4));
  const auto nbTypes = static_cast<uint32_t>(v(900, l, 5)), premType = static_cast<uint32_t>(v(900, l, 6));
  j.marqueType = static_cast<uint8_t>(v(900, l, 7));
  j.marqueComplement = static_cast<uint8_t>(v(900, l, 8));
  j.marqueOffset = static_cast<uint16_t>(v(900, l, 9));
  j.valeur1 = static_cast<uint8_t>(v(900, l, 10));
  j.valeur2 = static_cast<uint8_t>(v(900, l, 11));
  // Checked before the loops, which rely on it: row numbers then stay inside their table and the
  // sums in the loop bounds cannot wrap. On a refusal the set may be partly filled and must not be
  // used.
  if (!owned(901, premCond, nbCond) || !owned(902, premType, nbTypes) || j.marqueOffset >= kEnr) return NKL_ERR_INTERNE;
  for (uint32_t c = premCond; c < premCond + nbCond; ++c) {
    const char* t = pcGTTexte(901, static_cast<uint16_t>(c), 5);
    Condition x{static_cast<uint8_t>(v(901, c, 1)), static_cast<uint8_t>(v(901, c, 2)),
                static_cast<uint16_t>(v(901, c, 3)), static_cast<uint16_t>(v(901, c, 4)), t ? t : ""};
    // A range may end exactly at the record's end: offset 120 with length 8 gives 128 and passes,
    // length 9 gives 129 and is refused.
    if (static_cast<uint32_t>(x.offset) + x.lg > kEnr) return NKL_ERR_INTERNE;
    j.conditions.push_back(std::move(x));
  }
  for (uint32_t t = premType; t < premType + nbTypes; ++t) {
    TypeMasque m{static_cast<uint8_t>(v(902, t, 1)), static_cast<uint8_t>(v(902, t, 2)), {}};
    const auto nb = static_cast<uint32_t>(v(902, t, 3)), prem = static_cast<uint32_t>(v(902, t, 4));
    // Each type row owns its own run of range rows, so this check is repeated for every type.
    if (!owned(903, prem, nb)) return NKL_ERR_INTERNE;
    for (uint32_t p = prem; p < prem + nb; ++p) {
      Plage x{static_cast<uint16_t>(v(903, p, 0)), static_cast<uint16_t>(v(903, p, 1)),
              static_cast<uint8_t>(v(903, p, 2))};
      if (static_cast<uint32_t>(x.offset) + x.lg > kEnr) return NKL_ERR_INTERNE;
      m.plages.push_back(x);
    }
    j.types.push_back(std::move(m));
  }
  return 0;
}

// The records of an invoice: whole 128-byte records from offset 0.
size_t nb_enregistrements(std::span<const uint8_t> e) { return e.size() / kEnr; }
// Needs at least 36 bytes, as it reads byte 35; callers hand it whole records.
bool de_type(std::span<const uint8_t> enr, uint8_t type, uint8_t complement) {
  return enr[kType] == type && enr[kComplement] == complement;
}

// Every condition must hold in every record of its kind. A kind that does not occur in the invoice
// fails nothing, so a set without conditions, or an invoice without a whole record, passes.
bool conditions_tenues(const Jeu& j, std::span<const uint8_t> e) {
  // Bytes after the last whole record are left out: 300 bytes make 2 records, and the remaining 44
  // are neither tested nor masked.
  for (size_t r = 0; r < nb_enregistrements(e); ++r) {
    const auto enr = e.subspan(r * kEnr, kEnr);
    for (const Condition& c : j.conditions) {
      if (!de_type(enr, c.type, c.complement)) continue;
      // Compared as texts: the comparison ends at a zero byte present in both.
      if (std::strncmp(reinterpret_cast<const char*>(enr.data() + c.offset), c.attendu.c_str(), c.lg) != 0) {
        // strncmp reads the record only up to its range.
        return false;
      }
    }
  }
  return true;
}

// The walk shared by masking and unmasking: every range of every matching
// record kind of every record, in order.
template <typename F>
void parcourir(const Jeu& j, std::span<uint8_t> e, F f) {
  // The order is records, then types as the table lists them, then their ranges. Saving and
  // restoring both depend on it, since the buffer is one plain run of bytes.
  for (size_t r = 0; r < nb_enregistrements(e); ++r) {
    const auto enr = e.subspan(r * kEnr, kEnr);
    for (const TypeMasque& t : j.types)
      if (de_type(enr, t.type, t.complement))
        for (const Plage& p : t.plages) f(enr.subspan(p.offset, p.lg), p.remplissage);
  }
}

}  // namespace

void vEffacerOctets(void* p, size_t n) {
  // The test lets callers pass an empty vector, whose data() may be null.
  if (p && n) explicit_bzero(p, n);
}

void vEffacerMasquage() {
  Etat& e = etat_masquage();
  // The wipe must precede the swap: the temporary frees the block at the end of that statement,
  // and the bytes can no longer be reached.
  liberer_tampon();
  std::vector<uint8_t>().swap(e.tampon);  // its block, wiped, goes back
  // The row of the last decision and the saved marker stay until the next
  // masking, as after an unmasking.
}

int32_t sDernierIndiceMasque() { return etat_masquage().dernier; }
uint32_t ulTailleMasquage() { return static_cast<uint32_t>(etat_masquage().tampon.size()); }
uint8_t ucMasquage2() { return etat_masquage().masquage2; }

// Mode 1 asks the script alone, mode 2 the tables alone, mode 3 the script and then the tables if
// it did not mask. The flag and the row are written only when the answer is to mask, so callers
// set them to false and -1 first.
[[nodiscard]] uint16_t usSCRIPTGetTypeMasquage(char modeSecur, uint8_t typeFacture,
                                               std::span<const uint8_t> enregistrements, bool& masquee,
                                               int32_t& ligne) {
  std::string nom;
  uint8_t mode = 2;
  uint16_t r = usScriptAExecuter(kFonctionMasquage, nom, mode);
  if (r) return r;
  if (mode == 1 || mode == 3) {
    // 0xFFFF means no zone yet; the cleanup below tests it, so a failed initialisation releases
    // only what was created.
    uint16_t zone = 0xFFFF;
    void* racine = nullptr;
    r = usScriptInitialiserZoneMemoire(const_cast<uint8_t*>(enregistrements.data()),
                                       static_cast<uint32_t>(enregistrements.size()), false, "Facture", zone, racine);
    if (r == 0) {
      // The mode is a digit character and the script receives its number: '3' becomes 3.
      const ArgumentJS args[] = {ArgumentJS::Entier(modeSecur - '0'), ArgumentJS::Entier(typeFacture)};
      int32_t sorties[2] = {};
      bool execute = false;
      // Output 1 (the row) is read only when output 0 says "masked".
      r = usJSAppelerAvecSorties(nom.c_str(), args, sorties, execute,
                                 [](size_t i, std::span<const int32_t> lues) { return i == 0 || lues[0] == 1; });
      // A missing function is an error here. As r is then not 0, mode 3 does not fall back on the
      // tables.
      if (!execute && r == kScriptNonExecute) {
        tracer_erreur(kSousModule, "Erreur durant l'execution du script %s", nom.c_str());
        r = NKL_ERR_INTERNE;
      }
      if (r == 0 && sorties[0] == 1) {
        // A row the script names must be a row of table 900.
        if (sorties[1] < 0 || sorties[1] >= usGTNombreLignes(900)) {
          tracer_erreur(kSousModule, "Ligne de masquage %d hors de la table", sorties[1]);
          r = NKL_ERR_INTERNE;
        } else {
          masquee = true;
          ligne = sorties[1];
        }
      }
    }
    // Reached on success and on failure alike; the script's root goes before the zone it was made
    // for.
    vJSRetirerRacine(racine);
    if (zone != 0xFFFF) MC_usLibererZoneMemoire(zone);
  }
  if (r == 0 && (mode == 2 || mode == 3) && !masquee) {
    // The first matching row wins, so the order of table 900 is a priority. Each row is read and
    // checked before it is compared, so a malformed row ahead of the match ends the search with an
    // error even if it concerns another invoice type.
    for (uint32_t l = 0; l < usGTNombreLignes(900); ++l) {
      Jeu j;
      if (uint16_t rj = lire_jeu(l, j)) return rj;
      if (j.typeFacture != typeFacture || j.modes.find(modeSecur) == std::string::npos) continue;
      if (!conditions_tenues(j, enregistrements)) continue;
      masquee = true;
      ligne = static_cast<int32_t>(l);
      break;
    }
  }
  return r;
}

[[nodiscard]] uint16_t usEstMasquable(char modeSecur, uint8_t typeFacture, std::span<const uint8_t> enregistrements,
                                      bool& masquee, int32_t& ligne) {
  // Only the caller's variables are written: asking this question leaves a masking in progress
  // untouched.
  masquee = false;
  ligne = -1;
  return usSCRIPTGetTypeMasquage(modeSecur, typeFacture, enregistrements, masquee, ligne);
}

[[nodiscard]] uint16_t usMasquageFacturesON(char modeSecur, uint8_t typeFacture, std::span<uint8_t> enregistrements,
                                            uint8_t operation, uint8_t restaurer, uint8_t variante, bool& masquee) {
  Etat& e = etat_masquage();
  if (operation == 1) {
    // Reset before the decision, so that a decision that fails leaves row -1 and a later unmasking
    // does nothing.
    e.masquage2 = 0;
    e.dernier = -1;
    masquee = false;
    if (uint16_t r = usSCRIPTGetTypeMasquage(modeSecur, typeFacture, enregistrements, masquee, e.dernier)) return r;
    // Bytes left from an earlier masking are wiped here, even when the present invoice turns out
    // not to need masking.
    liberer_tampon();
    if (!masquee) return 0;
    Jeu j;
    if (uint16_t r = lire_jeu(static_cast<uint32_t>(e.dernier), j)) return r;
    // A first walk only counts. Reserving the total before any byte is overwritten means the
    // inserts below never reallocate: they cannot fail halfway, nor leave a copy of the bytes in a
    // freed block.
    size_t taille = 0;
    parcourir(j, enregistrements, [&taille](std::span<uint8_t> p, uint8_t) { taille += p.size(); });
    try {
      e.tampon.reserve(taille);
    } catch (const std::bad_alloc&) {
      return NKL_ERR_MEMOIRE;  // nothing changed
    }
    e.present = true;
    parcourir(j, enregistrements, [&e](std::span<uint8_t> p, uint8_t remplissage) {
      // Saved before the fill, which destroys the original bytes in the invoice.
      e.tampon.insert(e.tampon.end(), p.begin(), p.end());
      std::fill(p.begin(), p.end(), remplissage);
    });
    for (size_t r = 0; r < nb_enregistrements(enregistrements); ++r) {
      const auto enr = enregistrements.subspan(r * kEnr, kEnr);
      if (!de_type(enr, j.marqueType, j.marqueComplement)) continue;
      // Only variant 2 keeps the old marker; the others overwrite it with valeur1 and save
      // nothing.
      if (variante == 2) {
        e.masquage2 = enr[j.marqueOffset];
        enr[j.marqueOffset] = j.valeur2;
      } else {
        enr[j.marqueOffset] = j.valeur1;
      }
    }
    return 0;
  }

  // The last decision was not to mask: success, and the caller's flag is left as it was.
  if (e.dernier == -1) return 0;
  masquee = true;
  // A set whose ranges matched no record masked nothing: there is nothing to
  // restore but the marker. Without a masking held, unmasking is refused.
  if (!e.present) return NKL_ERR_INTERNE;
  Jeu j;
  // The set is not kept between the calls but read again, so table rows must not change while an
  // invoice is masked.
  if (uint16_t r = lire_jeu(static_cast<uint32_t>(e.dernier), j)) return r;
  size_t taille = 0;
  // Counted before any copy, so the copies below stay within the buffer and a refused invoice is
  // not half restored. The saved bytes remain held after a refusal.
  parcourir(j, enregistrements, [&taille](std::span<uint8_t> p, uint8_t) { taille += p.size(); });
  if (taille != e.tampon.size()) return NKL_ERR_INTERNE;  // not the invoice that was masked
  size_t pos = 0;
  parcourir(j, enregistrements, [&](std::span<uint8_t> p, uint8_t) {
    std::copy_n(e.tampon.begin() + static_cast<long>(pos), p.size(), p.begin());
    pos += p.size();
  });
  for (size_t r = 0; r < nb_enregistrements(enregistrements); ++r) {
    const auto enr = enregistrements.subspan(r * kEnr, kEnr);
    if (!de_type(enr, j.marqueType, j.marqueComplement)) continue;
    if (restaurer == 0) {
      enr[j.marqueOffset] = j.valeur1;
    } else if (variante == 2) {
      // Only the low four bits of the saved marker come back, added to the present one: saved 0xA3
      // gives 0x03, and a marker of 0x30 becomes 0x33. With the restore flag set and another
      // variant, the marker stays as it is.
      e.masquage2 &= 0x0F;
      enr[j.marqueOffset] = static_cast<uint8_t>(enr[j.marqueOffset] | e.masquage2);
    }
  }
  // A second unmasking is refused from here on, since present is false while the row is still set.
  liberer_tampon();
  return 0;
}

[[nodiscard]] uint16_t usMasquageFactures(char modeSecur, uint8_t typeFacture, std::span<uint8_t> enregistrements,
                                          uint8_t operation, uint8_t restaurer, uint8_t variante) {
  // The flag is dropped: a return of 0 does not tell this caller whether the invoice was masked or
  // left alone.
  bool masquee = false;
  return usMasquageFacturesON(modeSecur, typeFacture, enregistrements, operation, restaurer, variante, masquee);
}

}  // namespace nkl
