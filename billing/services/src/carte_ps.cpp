// The professional card read through its reader (function 20) and its answer
// turned into output groups by the table-505 layout.
#include <array>
#include <vector>

#include "acces_tables.h"
#include "billsvc.h"
#include "cadre.h"
#include "lecteur.h"
#include "lecteurs.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

// Sends one request to the reader for the professional card and rewrites the answer as output
// groups. The request is built only once the session is open, because the card part needs the
// session number. The answer's first byte decides between error report and data. After the session
// is closed, the data length gives the number of repeated groups, the output is allocated for that
// number, and a second walk over the same layout copies field after field.
constexpr uint16_t kSousModule = 2;
constexpr uint8_t kFonctionCartePS = 20;
constexpr uint32_t kDebutDonnees = 44;  // kind byte and context segment

[[nodiscard]] uint16_t usLECLireCartePS(const char* ps, const char* lecteur, const char* code,
                                        const T_MatriceZData& sortie) {
  uint16_t r = usLECControleTremoEtParametres(ps, lecteur, "NKL_LireCartePS", code);
  SessionLecteur s;
  if (r == 0) r = s.ouvrir("NKL_LireCartePS", ps);
  std::vector<uint8_t> reponse;
  uint32_t recu = 0;
  if (r == 0) {
    uint32_t taille = 0, tailleReponse = 0;
    std::array<uint8_t, 5> entete{};
    uint16_t position = 0;
    static_cast<void>(usLECCalculerTailleMsgIn(kFonctionCartePS, taille));
    std::vector<uint8_t> requete(taille, 0);
    // The header must fit before it is copied, so a size left at 0 ends here as an internal error.
    if (usLECEnteteMsgIn(kFonctionCartePS, entete, position) != 0 || position > requete.size()) r = NKL_ERR_INTERNE;
    if (r == 0) {
      std::copy_n(entete.begin(), position, requete.begin());
      r = usLECAjouterPartieCarte(s.numero(), ps, code, requete, position);
    }
    if (r == 0 && usLECCalculerTailleMsgOut(kFonctionCartePS, tailleReponse) != 0) r = NKL_ERR_INTERNE;
    if (r == 0) {
      reponse.assign(tailleReponse, 0);
      r = s.echanger(std::span<const uint8_t>(requete.data(), position), reponse, recu, true);
    }
    // The request holds the cardholder code, so it is wiped whether or not the exchange succeeded.
    vEffacerSecret(requete);
    if (r == 0 && recu == 0) r = kReponseInvalide;
    if (r == 0) {
      const std::span<const uint8_t> a(reponse.data(), recu);
      if (a[0] == 1) {
        r = usLECVerifLongueurMessageLecteur(kFonctionCartePS, static_cast<uint16_t>(recu));
        if (r == 0) r = usLECErreurAvecContexte(s.numero(), a);
      } else if (a[0] != 0) {
        r = kReponseInvalide;
      } else {
        r = usLECEcritContexte(s.numero(), a, 1);
      }
    }
  }
  // The close runs on failure too; it takes the result so far and gives the one to return.
  r = s.fermer(r);
  if (r == 0)
    r = usLECConverMsgLecteurDataOut(kFonctionCartePS, std::span<const uint8_t>(reponse.data(), recu), kDebutDonnees,
                                     sortie);
  return r;
}

}  // namespace

// Solves the data length for the number of repetitions by adding up the layout's fixed and
// repeated fields. With 50 fixed bytes and 30 repeated ones, 110 bytes of data give (110 - 50) /
// 30 = 2.
[[nodiscard]] uint16_t usLECCalculerNbOccurences(uint8_t fonction, uint32_t lg, uint8_t& nb) {
  std::vector<SuperGroupeLect> d;
  if (uint16_t r = usGTLireDisposition(fonction, d)) return r;
  uint64_t fixe = 0, repete = 0;
  for (const SuperGroupeLect& sg : d)
    for (const GroupeLect& g : sg.groupes)
      for (const ChampLect& c : g.champs) {
        // The reader sends this kind of date four bytes shorter than the layout says: 12 is
        // counted as 8. The conversion below must use the same rule or the two walks disagree.
        const uint32_t l = c.genre == kTypeDate12 && c.lg >= 4 ? c.lg - 4u : c.lg;
        (sg.occLecteur <= 1 ? fixe : repete) += l;
      }
  // Without a repeated part the division below would be by zero.
  if (repete == 0) return NKL_ERR_INTERNE;
  // Data shorter than the fixed part, or holding more occurrences than one
  // byte counts, do not fit the layout.
  if (lg < fixe || (lg - fixe) % repete != 0 || (lg - fixe) / repete > 0xFF) {
    tracer_erreur(kSousModule, "Longueur des donnees (%u) incompatible avec la disposition", static_cast<unsigned>(lg));
    return kReponseInvalide;
  }
  nb = static_cast<uint8_t>((lg - fixe) / repete);
  return 0;
}

[[nodiscard]] uint16_t usLECConverMsgLecteurDataOut(uint8_t fonction, std::span<const uint8_t> reponse, uint32_t debut,
                                                    const T_MatriceZData& sortie) {
  if (bChampsCfg(fonction) || debut > reponse.size()) return NKL_ERR_INTERNE;
  uint8_t nb = 0;
  if (uint16_t r = usLECCalculerNbOccurences(fonction, static_cast<uint32_t>(reponse.size() - debut), nb)) return r;
  T_MatriceZData m = sortie;
  if (uint16_t r = usMEMCalculeEtAlloueZoneSortie(fonction, nb, m)) return r;
  std::vector<SuperGroupeLect> d;
  if (uint16_t r = usGTLireDisposition(fonction, d)) return r;
  EcritureSortie e{m};
  size_t position = debut;
  for (const SuperGroupeLect& sg : d) {
    // The layout gives the highest number of occurrences; the end of the answer stops the loop
    // earlier when fewer were sent.
    for (uint32_t occ = 0; occ < sg.occLecteur && position < reponse.size(); ++occ) {
      for (const GroupeLect& g : sg.groupes) {
        if (uint16_t r = e.ouvrir(g.id)) return r;
        for (const ChampLect& c : g.champs) {
          const uint32_t lu = c.genre == kTypeDate12 && c.lg >= 4 ? c.lg - 4u : c.lg;
          if (lu > reponse.size() - position) return kReponseInvalide;
          const unsigned char* o = reponse.data() + position;
          uint32_t lg = lu;
          // The position moves by the length read, before the field is reduced, so that a
          // shortened value does not shift the fields after it.
          position += lu;
          vMANReduireTailleSegment(o, lg, c.genre);
          // A date is completed with '0' to its full length, unless empty.
          const bool date = c.genre == kTypeDate12 && lg > 0;
          if (uint16_t r = e.ajouter(o, lg, date ? c.lg : 0, date ? kTypeDate12 : 0)) return r;
        }
      }
    }
  }
  // The block being filled last gets the length actually written.
  m.TTailleZone[e.fin.usIndiceMatrice] = e.fin.szPosDansMatrice;
  return 0;
}

}  // namespace nkl

uint16_t NKL_LireCartePS(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur, const char* pcCodePorteur,
                         void** pZDataOut, uint32_t* pszTailleDataOut) {
  // No exception may leave this entry point, so whatever is thrown becomes an internal error.
  try {
    nkl::ArgumentsService a;
    a.pZDataOut = pZDataOut;
    a.pszTailleDataOut = pszTailleDataOut;
    return nkl::usExecuterService(nkl::Service::LireCartePS, a, [&](nkl::AppelService& c) {
      return nkl::usLECLireCartePS(pcNomRessourcePS, pcNomRessourceLecteur, pcCodePorteur, c.sortie);
    });
  } catch (...) {
    return NKL_ERR_INTERNE;
  }
}
