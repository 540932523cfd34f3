// Reader-side invoice ciphering.
#include "chiffrement.h"

#include <commod.h>

#include <algorithm>
#include <string>

#include "acces_tables.h"
#include "billsvc.h"
#include "catalogue.h"
#include "etat.h"
#include "lecteur.h"
#include "masquage.h"
#include "script_bridge.h"
#include "trace.h"

namespace nkl {
namespace {

// Has the card reader cipher chosen bytes of an invoice and writes the result back in place. Rule
// tables and a script decide which keys apply and which ranges of each 128-byte record they cover.
// The bytes are collected in key order with their positions, sent to the reader in chunks, then
// put back at those positions. The reader's last answer and the key versions then update further
// fields of the invoice. That order matters, since each step uses what the one before produced,
// and buffers holding clear bytes are wiped on the way out.
constexpr uint16_t kSousModule = 6;
constexpr size_t kEnr = 128;
// A record's kind is spread over two places, the byte at 0 and the byte at 35; de_type compares
// both.
constexpr size_t kType = 0, kComplement = 35;
constexpr uint8_t kFonction = 52;
constexpr uint8_t kTailleDernierePartie = 53, kTaillePartie = 54;  // their fixed answer sizes in table 500
// Largest number of invoice bytes in one request. The request buffer is sized for it, so the chunk
// loop and the allocation must change together.
constexpr size_t kMorceau = 1000;
// Internal status rather than an error: usCHIFFacture turns it into 0, but a direct caller of
// usCHIFDialLecteur sees the 1.
constexpr uint16_t kRienAChiffrer = 1;
constexpr uint16_t kLecteurNeChiffrePas = 0xF022;
constexpr uint8_t kPartie = 1, kDernierePartie = 2;

// Takes a 32-bit row so that sums of a first row and an offset can be passed as they are. A row
// above 65535 reads as 0 instead of being cut to 16 bits, where 65536 would become row 0.
int32_t v(uint16_t t, uint32_t l, uint16_t c) { return l > 0xFFFF ? 0 : lGTValeur(t, static_cast<uint16_t>(l), c); }

// Tells whether a block of rows lies wholly inside a table. The sum is made in 64 bits because a
// first row near the 32-bit limit would wrap round and pass. An empty block placed right at the
// end is accepted.
bool owned(uint16_t table, uint32_t premier, uint32_t nb) {
  return static_cast<uint64_t>(premier) + nb <= usGTNombreLignes(table);
}

// The record must hold at least 36 bytes; callers pass whole 128-byte records. A kind that is not
// two characters long, as for a missing cell, matches no record.
bool de_type(std::span<const uint8_t> enr, std::string_view t2) {
  return t2.size() == 2 && enr[kType] == static_cast<uint8_t>(t2[0]) && enr[kComplement] == static_cast<uint8_t>(t2[1]);
}

struct CleLue {
  // With nbTypes left at 0 a key has no record kind, so plages_cle finds no range for it. That is
  // how a key that does not apply passes through the rest of the code.
  uint16_t id = 0, nbTypes = 0, version = 0;
  char duv = ' ';
  uint32_t premierType = 0;
};

// Key `numero` (from 1) of table 610: its identifier always; its record
// kinds, DUV flag and version when it serves the invoice kind and the script
// says to use it. 1 past the last key; 0xFFFF when the script fails.
[[nodiscard]] uint16_t usGTGETCHIFFactCle(uint16_t numero, uint8_t typeFacture, std::span<const uint8_t> facture,
                                          CleLue& c) {
  const uint32_t l = numero - 1u;
  if (numero == 0 || l >= usGTNombreLignes(610)) return 1;
  c.id = static_cast<uint16_t>(v(610, l, 0));
  const auto sert = static_cast<uint8_t>(v(610, l, 2));
  // A value of 3 serves every invoice kind, and another value serves only the equal kind. A key
  // that does not serve still returns 0, with its identifier alone filled in, so the walk over the
  // keys goes on.
  if (sert != 3 && sert != typeFacture) return 0;
  uint16_t zone = 0xFFFF;
  void* racine = nullptr;
  uint16_t r = usScriptInitialiserZoneMemoire(
      const_cast<uint8_t*>(facture.data()), static_cast<uint32_t>(facture.size()), false, "FactureChif", zone, racine);
  int32_t utiliser[1] = {};
  if (r == 0) {
    const ArgumentJS args[] = {ArgumentJS::Entier(c.id), ArgumentJS::Entier(typeFacture),
                               ArgumentJS::Entier(static_cast<int32_t>(facture.size()))};
    bool execute = false;
    r = usJSAppelerAvecSorties("NKL_CHIFFactCle", args, utiliser, execute);
    // A script that did not run is an error here, whatever status the call gave, because it
    // decides whether the key ciphers anything. usCHIFMajCertifFact treats its own missing
    // function differently.
    if (!execute) {
      tracer_erreur(kSousModule, "Erreur durant l'execution du script usSCRIPT_CHIFFactCle");
      r = NKL_ERR_INTERNE;
    }
  }
  // Reached on failure as well as on success, so the root and the zone do not outlive the call.
  // The 0xFFFF set above marks a zone that was not obtained and must not be released.
  vJSRetirerRacine(racine);
  if (zone != 0xFFFF) MC_usLibererZoneMemoire(zone);
  if (r) return r;
  if (utiliser[0] == 1) {
    c.nbTypes = static_cast<uint16_t>(v(610, l, 1));
    c.duv = static_cast<char>(v(610, l, 3));
    c.version = static_cast<uint16_t>(v(610, l, 4));
    // Field 5 is the running sum of the kind counts of the keys before: with counts 2, 3 and 1,
    // the keys start at rows 0, 2 and 5 of table 611.
    c.premierType = static_cast<uint32_t>(v(610, l, 5));
  }
  return 0;
}

// The ranges of one key over the invoice, in order: for each record, its
// first matching record kind's ranges. 0xFFFF for rows outside their tables
// or a range outside a record.
[[nodiscard]] uint16_t plages_cle(const CleLue& c, std::span<const uint8_t> facture, std::vector<size_t>& places) {
  if (!owned(611, c.premierType, c.nbTypes)) return NKL_ERR_INTERNE;
  // Only whole records are visited: an invoice of 300 bytes has records at 0 and 128, and its last
  // 44 bytes are left out.
  for (size_t r = 0; r + kEnr <= facture.size(); r += kEnr) {
    const auto enr = facture.subspan(r, kEnr);
    for (uint32_t t = c.premierType; t < c.premierType + c.nbTypes; ++t) {
      if (!de_type(enr, svGTT2(611, static_cast<uint16_t>(t), 0))) continue;
      const auto nb = static_cast<uint32_t>(v(611, t, 1)), prem = static_cast<uint32_t>(v(611, t, 2));
      if (!owned(612, prem, nb)) return NKL_ERR_INTERNE;
      for (uint32_t p = prem; p < prem + nb; ++p) {
        const auto off = static_cast<size_t>(v(612, p, 0)), lg = static_cast<size_t>(v(612, p, 1));
        if (off + lg > kEnr) return NKL_ERR_INTERNE;
        // Positions are counted from the start of the invoice: a range at offset 10 of length 3 in
        // the second record gives 138, 139 and 140.
        for (size_t k = 0; k < lg; ++k) places.push_back(r + off + k);
      }
      break;
    }
  }
  return 0;
}

// One message of a key and its answer checked; the ciphered bytes appended.
struct Echangeur {
  uint16_t session;
  std::vector<uint8_t> requete;
  // The size of the answer buffer is its capacity on entry, and lg is the length received on
  // return. A return of 0 means the first answer byte was 0 and at least one byte came back.
  uint16_t echanger(uint32_t lgRequete, std::vector<uint8_t>& reponse, uint32_t& lg) {
    const FonctionsTremo& t = etat().tremo;
    uint32_t envoye = lgRequete;
    lg = static_cast<uint32_t>(reponse.size());
    uint16_t r = t.Echange(session, 0xFFFF, requete.data(), &envoye, reponse.data(), &lg);
    // One retry only, when the reader reports an abandon. Both lengths went in by address and may
    // have been changed, so they are set again before the second call.
    if (r == kAbandonLecteur) {
      envoye = lgRequete;
      lg = static_cast<uint32_t>(reponse.size());
      r = t.Echange(session, 0xFFFF, requete.data(), &envoye, reponse.data(), &lg);
    }
    // Holds the reported length to the buffer, so later reads based on lg stay inside it.
    lg = std::min<uint32_t>(lg, static_cast<uint32_t>(reponse.size()));
    if (r) return r;
    if (lg == 0) return kReponseInvalide;
    // A first byte of 1 announces an error answer. Its length is checked before the code in the
    // second byte is used, and a wrong length is returned in place of that code. The result of the
    // context write is dropped, so it does not hide the reader's error.
    if (reponse[0] == 1) {
      if (uint16_t rl =
              usLECVerifLongueurMessageLecteur(kFonction, static_cast<uint16_t>(std::min<uint32_t>(lg, 0xFFFF))))
        return rl;
      static_cast<void>(usLECEcritContexte(session, std::span<const uint8_t>(reponse.data(), lg), 2));
      return erreur_lecteur(reponse[1]);
    }
    return reponse[0] == 0 ? 0 : kReponseInvalide;
  }
};

}  // namespace

// Fills z with one entry per key row, in table order, and with the bytes and positions of all keys
// end to end. A key that takes no part keeps an entry with 0 bytes.
[[nodiscard]] uint16_t usCHIFMEFZoneAChif(std::span<const uint8_t> facture, uint8_t typeFacture, uint8_t chifDuv,
                                          ZoneAChiffrer& z) {
  // Wiping comes before the reset, because the assignment gives up the old block and its bytes
  // could no longer be reached.
  vEffacerOctets(z.octets.data(), z.octets.size());
  z = ZoneAChiffrer{};
  // Sized once from the invoice's length: a growing collection would give
  // back blocks holding the bytes collected so far (a number, a birth date).
  z.octets.reserve(facture.size());
  z.places.reserve(facture.size());
  CleLue c;
  // For the first key even a 1, meaning an empty key table, is an error. From the second key on,
  // the same 1 is the normal end of the walk.
  if (usGTGETCHIFFactCle(1, typeFacture, facture, c) != 0) return NKL_ERR_INTERNE;
  for (uint16_t numero = 1;;) {
    std::vector<size_t> places;
    // A key reserved to the DUV takes no part when the DUV is not ciphered.
    const bool exclue = c.duv == 1 && chifDuv == 0;
    if (!exclue)
      if (uint16_t r = plages_cle(c, facture, places)) return r;
    if (z.cles.size() == kMaxCles) {
      tracer_erreur(kSousModule, "Plus de %zu cles de chiffrement", kMaxCles);
      return NKL_ERR_INTERNE;
    }
    // The byte count of a key is stored in 16 bits, so a larger one is refused rather than cut.
    if (places.size() > 0xFFFF) return NKL_ERR_INTERNE;
    // Keeps the total within the capacity reserved above, so the vectors do not move. With a
    // 256-byte invoice and 200 bytes collected, the next key may add at most 56. The subtraction
    // cannot go below zero, as each earlier key passed this same test.
    if (places.size() > facture.size() - z.octets.size()) {
      tracer_erreur(kSousModule, "Plages a chiffrer plus longues que la facture (%zu octets)", facture.size());
      return NKL_ERR_INTERNE;
    }
    z.cles.push_back({c.id, static_cast<uint16_t>(places.size()), c.version});
    // The two vectors grow in step: entry i of places is where entry i of octets came from, and
    // usCHIFMajFact relies on it.
    for (size_t p : places) {
      z.places.push_back(p);
      z.octets.push_back(facture[p]);
    }
    // The reader of key rows fills the kinds only for a key in use. Without this reset an unused
    // key would inherit the ranges of the one before.
    c = CleLue{};
    // Past the last key ends the walk; a script failure on any key fails the
    // call, so no record meant for the reader's ciphering goes out in clear.
    const uint16_t rc = usGTGETCHIFFactCle(++numero, typeFacture, facture, c);
    if (rc == 1) break;
    if (rc) return rc;
  }
  tracer(kSousModule, "Fin de la table des cles de chiffrement");
  return 0;
}

[[nodiscard]] uint16_t usCHIFDialLecteur(const char* ressource, const ZoneAChiffrer& z, std::vector<uint8_t>& chiffre,
                                         std::array<uint8_t, 4>& valeur,
                                         std::optional<std::vector<uint8_t>>& derniere) {
  // Outputs are cleared before any return, so a failed call cannot leave the result of an earlier
  // one.
  chiffre.clear();
  derniere.reset();
  valeur = {};
  if (z.total() == 0) return kRienAChiffrer;
  const Etat& e = etat();
  if (e.usEtatTREMO != 0) return e.usEtatTREMO;
  std::array<uint8_t, 5> entete{};
  uint16_t lgEntete = 0;
  uint32_t tailleRequete = 0;
  uint16_t fixe53 = 0, fixe54 = 0;
  if (usLECEnteteMsgIn(kFonction, entete, lgEntete) != 0) return NKL_ERR_INTERNE;
  static_cast<void>(usLECCalculerTailleMsgIn(kFonction, tailleRequete));
  static_cast<void>(usGTGetTailleMsg(kTailleDernierePartie, fixe53));
  static_cast<void>(usGTGetTailleMsg(kTaillePartie, fixe54));
  Echangeur x{0, {}};
  try {
    // Room for the header, two bytes for part type and key identifier, and a full chunk, even when
    // the table gives a smaller size.
    x.requete.assign(std::max<uint32_t>(tailleRequete, lgEntete + 2u) + kMorceau, 0);
  } catch (const std::bad_alloc&) {
    return NKL_ERR_MEMOIRE;
  }
  uint8_t unite = 0;
  uint16_t r = e.tremo.OuvrirSession("NKL_CertifFSE", ressource, &x.session, &unite);
  const bool ouverte = r == 0;
  uint16_t handle = 0;
  bool exclusive = false;
  if (ouverte) {
    r = usLECPoseExclusivite(x.session, kModeFacturation, nullptr, nullptr, handle);
    exclusive = r == 0;
  }
  size_t dernierAvecOctets = 0;
  // Keys without bytes are not sent, so the last part belongs to the last key that has some. For
  // 300, 0 and 500 bytes this gives index 2, and for 300 and 0 it gives index 0.
  for (size_t k = 0; k < z.cles.size(); ++k)
    if (z.cles[k].octets) dernierAvecOctets = k;
  size_t debut = 0;
  // Errors leave the loops through r and not by a return, so the wipe and the session release
  // below still run.
  for (size_t k = 0; r == 0 && k < z.cles.size(); ++k) {
    const CleChiffrement& c = z.cles[k];
    if (c.octets == 0) continue;
    const bool dernierePartie = k == dernierAvecOctets && c.octets <= kMorceau;
    // A key above 1000 bytes goes in chunks of 1000 and the rest.
    for (size_t fait = 0; r == 0 && fait < c.octets;) {
      // A key of 2500 bytes goes as 1000, 1000 and 500, each chunk with the header and the key
      // identifier again.
      const size_t n = std::min<size_t>(kMorceau, c.octets - fait);
      std::copy_n(entete.begin(), lgEntete, x.requete.begin());
      x.requete[lgEntete] = dernierePartie ? kDernierePartie : kPartie;
      x.requete[lgEntete + 1u] = static_cast<uint8_t>(c.id);
      std::copy_n(z.octets.begin() + static_cast<long>(debut + fait), n, x.requete.begin() + lgEntete + 2);
      std::vector<uint8_t> reponse((dernierePartie ? fixe53 : fixe54) + n, 0);
      const EffacesEnSortant effacerReponse(reponse);  // the bytes of a key, ciphered
      uint32_t lg = 0;
      r = x.echanger(static_cast<uint32_t>(lgEntete + 2 + n), reponse, lg);
      if (r == 0 && dernierePartie) {
        // The last answer has its status at 0, the four bytes of valeur at 1 to 4 and the ciphered
        // bytes from 6, so 500 bytes sent need at least 506 back.
        if (lg < 6 + n) {
          r = kReponseInvalide;
        } else {
          std::copy_n(reponse.begin() + 1, 4, valeur.begin());
          chiffre.insert(chiffre.end(), reponse.begin() + 6, reponse.begin() + static_cast<long>(6 + n));
          // Cut to the length received before it is kept, because usCHIFMajCertifFact checks its
          // offsets against this size. The copies above come first, as the move empties reponse.
          reponse.resize(lg);
          derniere = std::move(reponse);
        }
      } else if (r == 0) {
        // Exactly the bytes sent come back ciphered.
        if (lg != 1 + n)
          r = kReponseInvalide;
        else
          chiffre.insert(chiffre.end(), reponse.begin() + 1, reponse.begin() + static_cast<long>(1 + n));
      }
      fait += n;
    }
    debut += c.octets;
  }
  vEffacerOctets(x.requete.data(), x.requete.size());
  // Receives the status so far and what was really obtained, so that only an open session and a
  // held exclusivity are given back.
  return usLECLibererSession(r, x.session, ouverte, exclusive, handle);
}

[[nodiscard]] uint16_t usCHIFMajFact(std::span<uint8_t> facture, const ZoneAChiffrer& z,
                                     std::span<const uint8_t> chiffre) {
  // The sizes are compared before the first write, so on a mismatch the invoice is unchanged.
  if (chiffre.size() != z.places.size()) return NKL_ERR_INTERNE;
  for (size_t i = 0; i < z.places.size(); ++i) facture[z.places[i]] = chiffre[i];
  return 0;
}

// Applies the rows chosen by the securing mode, then passes the key versions to the script. A mode
// absent from table 614 is no error and goes straight to the script. A failing row stops the work,
// but the rows before it stay written in the invoice.
[[nodiscard]] uint16_t usCHIFMajCertifFact(const std::optional<std::vector<uint8_t>>& derniere,
                                           std::span<uint8_t> facture, char modeSecur, uint8_t typeFacture,
                                           uint8_t chifDuv, std::span<const CleChiffrement> cles) {
  const uint32_t n614 = usGTNombreLignes(614);
  if (n614 == 0) return NKL_ERR_INTERNE;
  uint16_t r = 0;
  for (uint32_t l = 0; l < n614; ++l) {
    // The cast keeps a character above 127 positive; as a signed char it would be negative and
    // match no row.
    if (v(614, l, 0) != static_cast<uint8_t>(modeSecur)) continue;
    const auto nb = static_cast<uint32_t>(v(614, l, 1)), prem = static_cast<uint32_t>(v(614, l, 2));
    if (!owned(615, prem, nb)) return NKL_ERR_INTERNE;
    for (uint32_t m = prem; r == 0 && m < prem + nb; ++m) {
      if (v(615, m, 2) != '2') continue;
      const std::string_view type = svGTT2(615, static_cast<uint16_t>(m), 3);
      const auto off = static_cast<size_t>(v(615, m, 4)), lg = static_cast<size_t>(v(615, m, 5));
      const std::string_view valeurs = svGTT2(615, static_cast<uint16_t>(m), 6);
      const auto offReponse = static_cast<size_t>(v(615, m, 7));
      const bool premiere = v(615, m, 0) == typeFacture && v(615, m, 1) == chifDuv;
      // The row holds two possible bytes: the first for its own invoice kind and DUV flag, the
      // second for any other case. A row for kind 1 and flag 1 with "AB" gives A for (1, 1) and B
      // for (1, 0).
      const auto octet = static_cast<uint8_t>(valeurs.size() == 2 ? valeurs[premiere ? 0 : 1] : 0);
      if (off + lg > kEnr) {
        r = NKL_ERR_INTERNE;
        break;
      }
      // Bytes of the last answer must lie inside it; without a last answer
      // (no last part was sent) such a row cannot be applied.
      if (offReponse != 0 && (!derniere || offReponse + lg > derniere->size())) {
        r = NKL_ERR_INTERNE;
        break;
      }
      for (size_t rec = 0; rec + kEnr <= facture.size(); rec += kEnr) {
        const auto enr = facture.subspan(rec, kEnr);
        if (!de_type(enr, type)) continue;
        // An answer offset of 0 means that no answer bytes are wanted, and the range is filled
        // with the chosen byte. Otherwise lg bytes are copied from the last answer, within the
        // bounds checked above.
        if (offReponse == 0)
          std::fill_n(enr.begin() + static_cast<long>(off), lg, octet);
        else
          std::copy_n(derniere->begin() + static_cast<long>(offReponse), lg, enr.begin() + static_cast<long>(off));
      }
    }
    break;
  }
  if (r) return r;

  // The key versions, through the script.
  uint16_t zone = 0xFFFF;
  void* racine = nullptr;
  r = usScriptInitialiserZoneMemoire(facture.data(), static_cast<uint32_t>(facture.size()), false, "ZoneChifFacture",
                                     zone, racine);
  if (r == 0) {
    std::vector<ArgumentJS> args = {ArgumentJS::Entier(static_cast<int32_t>(facture.size())),
                                    ArgumentJS::Entier(static_cast<uint8_t>(modeSecur))};
    // Only keys that ciphered something are passed on, as pairs of identifier and version. Key 4
    // version 2 with bytes and key 5 without give the arguments size, mode, 4, 2.
    for (const CleChiffrement& c : cles)
      if (c.octets) {
        args.push_back(ArgumentJS::Entier(c.id));
        args.push_back(ArgumentJS::Entier(c.version));
      }
    int32_t resultat = 0;
    r = usJSAppeler("NKL_CHIFMajVersion", args, resultat);
    if (r == kScriptNonExecute) r = 0;  // a script without the function updates nothing
    if (r == 0) r = usStatutScript(resultat);
  }
  vJSRetirerRacine(racine);
  if (zone != 0xFFFF) {
    // A failed release is reported only when nothing failed earlier, so the first error is the one
    // returned.
    const uint16_t rl = MC_usLibererZoneMemoire(zone);
    if (r == 0) r = rl;
  }
  return r;
}

[[nodiscard]] uint16_t usCHIFFacture(const char* ressource, char modeSecur, std::span<uint8_t> facture,
                                     uint8_t typeFacture, uint8_t chifDuv, std::array<uint8_t, 4>& valeur,
                                     uint8_t& chiffree) {
  if (facture.empty()) return NKL_ERR_PARAMETRE;
  // The bytes collected in clear and what the reader gives back for them go
  // wiped over their whole blocks (the collection's is sized for the whole
  // invoice).
  ZoneAChiffrer z;
  std::vector<uint8_t> chiffre;
  std::optional<std::vector<uint8_t>> derniere;
  // Declared after the vectors, so these guards are destroyed before them and wipe memory that
  // still exists.
  const EffacesEnSortant effacerZone(z.octets), effacerChiffre(chiffre);
  struct EffacerDerniere {
    std::optional<std::vector<uint8_t>>& d;
    ~EffacerDerniere() {
      if (!d) return;
      // Growing to the capacity does not reallocate, and it brings back into reach the bytes left
      // beyond the length received, so the whole block is wiped.
      d->resize(d->capacity());
      vEffacerOctets(d->data(), d->size());
    }
  } effacerDerniere{derniere};
  uint16_t r = usCHIFMEFZoneAChif(facture, typeFacture, chifDuv, z);
  if (r == 0) r = usCHIFDialLecteur(ressource, z, chiffre, valeur, derniere);
  // A reader that does not cipher is a normal outcome: the invoice stays as it was, and chiffree
  // set to 0 tells the caller so.
  if (r == kLecteurNeChiffrePas) {
    chiffree = 0;
    r = 0;
  } else if (r == 0 && chiffree == 1) {
    // Runs only if the caller passed chiffree as 1. With another value the reader is still
    // consulted and valeur filled, but the invoice is not changed.
    r = usCHIFMajFact(facture, z, chiffre);
    if (r == 0) r = usCHIFMajCertifFact(derniere, facture, modeSecur, typeFacture, chifDuv, z.cles);
  }
  if (r == kRienAChiffrer) {
    tracer(kSousModule, "Aucun octet a chiffrer");
    r = 0;
  }
  return r;
}

[[nodiscard]] uint16_t usGTGetFlagParite(uint8_t cle, uint8_t& flag) {
  uint16_t r = 1;
  // At most the first three rows are searched. There is no early exit, so of two rows with the
  // same key the later one wins; without a match the flag is untouched and 1 is returned.
  for (uint32_t l = 0; l < std::min<uint32_t>(3, usGTNombreLignes(613)); ++l)
    if (v(613, l, 0) == cle) {
      flag = static_cast<uint8_t>(v(613, l, 1));
      r = 0;
    }
  return r;
}

[[nodiscard]] uint16_t usGTGetFlagDefaut(uint8_t cle, uint8_t& flag) {
  uint16_t r = 1;
  // Same search as usGTGetFlagParite, but over the whole of table 616.
  for (uint32_t l = 0; l < usGTNombreLignes(616); ++l)
    if (v(616, l, 0) == cle) {
      flag = static_cast<uint8_t>(v(616, l, 1));
      r = 0;
    }
  return r;
}

}  // namespace nkl
