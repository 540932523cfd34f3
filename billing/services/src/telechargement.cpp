// Software and data download to the portable reader: the file of the input
// zone sent in blocks after a request that gives the reader's block size, in
// one reader session.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>
#include <vector>

#include "acces_tables.h"
#include "billsvc.h"
#include "cadre.h"
#include "catalogue.h"
#include "controle_entree.h"
#include "etat.h"
#include "lecteur.h"
#include "lecteurs.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

// Sends one field of the caller's input zone to a portable reader as a run of numbered-size
// blocks, either as software or as data. Both exported functions meet in usLECCharger and differ
// there by the Telechargement record they pass. It checks the call, locates the field, opens a
// session, lets usDemande obtain the block size, then has usBlocs cut and send the field while
// usVerifierBloc judges each answer. The order matters: usBlocs divides by the size that usDemande
// sets. Once the session object exists, each returned status goes through its closing call.
constexpr uint16_t kSousModule = 0;
constexpr uint16_t kLgRessource = 8;
constexpr uint16_t kFinDialogue = 0xF100;
constexpr uint32_t kMaxMessage = 0xFFFF;  // a block with its header fits 16 bits

// What tells the two downloads apart.
struct Telechargement {
  uint8_t controle;  // input-zone control function
  const char* session;
  const char* trace;
  uint8_t fonctionDemande;  // request
  uint8_t reponseAttendue;  // second byte of the expected answer
  uint8_t fonctionBloc;     // block
  // The last header byte is the one usBlocs rewrites for each block: the position code for
  // software, the last-block flag for data.
  uint32_t entete;          // header bytes of a block
  // Selects the request head, where the file is looked up, how a block's answer is read and
  // whether a failed allocation is announced to the reader.
  bool logiciel;
};
constexpr Telechargement kAppli{31, "NKL_ChargerAppli", "Demande de chargement d'un lecteur", 31, 0x02, 32, 8, true};
constexpr Telechargement kDonnees{
    60, "NKL_ChargeDonTLA", "Demande de chargement d'un lecteur multi applicatif", 50, 0x01, 51, 7, false};

// The file: field 3 of group 51 for software, the field the first table-511
// row of function 50 names for data.
[[nodiscard]] uint16_t usLocaliserFichier(const Telechargement& t, const T_MatriceZData& entree, T_PositionMatrice& pos,
                                          uint32_t& lg) {
  // Software keeps this pair; for data both values are replaced by what the table row gives.
  uint16_t groupe = 51, champ = 3;
  if (!t.logiciel) {
    ChampInsere c;
    if (usGTGetChampInsereMessage(kPremier, t.fonctionDemande, c) != 0) return NKL_ERR_INTERNE;
    groupe = c.idGroupe;
    champ = c.numChamp;
  }
  return usMANGetAdresseChamp(groupe, 1, champ, entree, pos, lg);
}

// The request and its answer: the largest data part of a block.
[[nodiscard]] uint16_t usDemande(const Telechargement& t, SessionLecteur& s, const T_MatriceZData& entree,
                                 uint32_t& maxBloc) {
  uint32_t taille = 0;
  if (uint16_t r = usLECCalculerTailleMsgIn(t.fonctionDemande, taille)) return r;
  // Six bytes is the length of the longer head, so the copy below fits even when the tables give a
  // smaller size.
  std::vector<uint8_t> requete(std::max<uint32_t>(taille, 6), 0);
  static const uint8_t kAppliTete[] = {0xFF, 0x01, 0x03, 0x01};
  static const uint8_t kDonneesTete[] = {0x01, 0x04, 0x00, 0x00, 0x0B, 0x01};
  uint16_t pos = 0;
  if (t.logiciel) {
    std::copy(std::begin(kAppliTete), std::end(kAppliTete), requete.begin());
    pos = sizeof kAppliTete;
  } else {
    std::copy(std::begin(kDonneesTete), std::end(kDonneesTete), requete.begin());
    pos = sizeof kDonneesTete;
  }
  // pos goes in as the length of the head and comes out as the end of the message, which the
  // resize then uses to drop the unused tail.
  if (uint16_t r = usLECInsereChampsDataInDansMsgIn(t.fonctionDemande, entree, requete, pos)) return r;
  requete.resize(pos);
  uint16_t tailleReponse = 0;
  static_cast<void>(usGTGetTailleMsg(t.fonctionDemande, tailleReponse));
  // At least three bytes, because the block size is read from reponse[2].
  std::vector<uint8_t> reponse(std::max<uint16_t>(tailleReponse, 3), 0);
  uint32_t recu = 0;
  if (uint16_t r = s.echanger(requete, reponse, recu, true)) return r;
  if (recu == 0) return kReponseInvalide;
  // Only a three-byte answer of 0x00, the expected code and a size is accepted. Anything else has
  // its length checked first, then its second byte becomes the reader error, or 0 when a single
  // byte came back.
  if (!(recu == 3 && reponse[0] == 0x00 && reponse[1] == t.reponseAttendue)) {
    if (uint16_t r = usLECVerifLongueurMessageLecteur(t.fonctionDemande, static_cast<uint16_t>(recu))) return r;
    return erreur_lecteur(recu > 1 ? reponse[1] : 0);
  }
  // A reader that announces no room cannot be sent anything; a large one is
  // held to what a 16-bit message carries.
  const uint8_t k = reponse[2];
  if (k == 0) {
    tracer_erreur(kSousModule, "Taille Max des blocs a envoyer au lecteur nulle");
    return kReponseInvalide;
  }
  // The reader counts in units of 1024 bytes, header included. For software, 4 gives 4096 - 8 =
  // 4088 bytes of file per block, and 64 gives 65536, cut to 65535, so 65527. As k is at least 1
  // here, the subtraction cannot wrap and maxBloc is never zero.
  maxBloc = std::min<uint32_t>(k * 1024u, kMaxMessage) - t.entete;
  tracer(kSousModule, "Taille Max des blocs a envoyer au lecteur = %" PRIu32, maxBloc);
  return 0;
}

// One block's answer.
[[nodiscard]] uint16_t usVerifierBloc(const Telechargement& t, std::span<const uint8_t> reponse, bool dernier) {
  // Must come first: the data branch ends by reading reponse[1], which is valid only once the
  // empty and one-byte answers have been dealt with.
  if (reponse.empty()) return kReponseInvalide;
  if (uint16_t r = usLECVerifLongueurMessageLecteur(t.fonctionBloc, static_cast<uint16_t>(reponse.size()))) return r;
  if (t.logiciel) {
    // For software the second byte says whether the dialogue goes on (0x00) or ends (0x01). It has
    // to agree with our own count of blocks, so either value at the wrong moment stops the
    // download with kFinDialogue.
    if (reponse.size() < 2 || reponse[0] != 0x00 || reponse[1] > 0x01)
      return erreur_lecteur(reponse.size() > 1 ? reponse[1] : 0);
    if (dernier && reponse[1] != 0x01) {
      tracer_erreur(kSousModule, "Dernier bloc et NatMess != fin de dialogue = > Erreur !");
      return kFinDialogue;
    }
    if (!dernier && reponse[1] != 0x00) {
      tracer_erreur(kSousModule, "Pas dernier bloc et NatMess != Autorise Continuer = > Erreur !");
      return kFinDialogue;
    }
    return 0;
  }
  // For data the accepted answers are the single byte 0x02 and the pair 0x00 0x03, whether or not
  // the block is the last. Another single byte gives kFinDialogue; a longer answer gives its
  // second byte as the reader error.
  if (reponse.size() == 1) return reponse[0] == 0x02 ? 0 : kFinDialogue;
  if (reponse.size() == 2 && reponse[0] == 0x00 && reponse[1] == 0x03) return 0;
  return erreur_lecteur(reponse[1]);
}

// The blocks of the file.
[[nodiscard]] uint16_t usBlocs(const Telechargement& t, SessionLecteur& s, const T_MatriceZData& entree,
                               T_PositionMatrice pos, uint32_t lgFichier, uint32_t maxBloc) {
  // Division rounded up without a sum that could overflow. 10000 bytes with 4088 per block give
  // 9999 / 4088 + 1 = 3 blocks, the last of 1824 bytes. Zero is set apart because lgFichier - 1
  // would wrap.
  const uint32_t nbBlocs = lgFichier == 0 ? 0 : (lgFichier - 1) / maxBloc + 1;
  tracer(kSousModule, "Taille du fichier = %" PRIu32, lgFichier);
  tracer(kSousModule, "NbBlocs = %" PRIu32, nbBlocs);
  // An empty file ends with success here: the request has been exchanged, but no block is sent.
  if (nbBlocs == 0) return 0;

  // The head of a block: table 511's fields of function 32 for software.
  std::vector<uint8_t> tete;
  if (t.logiciel) {
    uint32_t taille = 0;
    static_cast<void>(usLECCalculerTailleMsgIn(t.fonctionBloc, taille));
    tete.assign(std::max<uint32_t>(taille, t.entete), 0);
    const uint8_t debut[] = {0xFF, 0x01, 0x03, 0x02};
    std::copy(std::begin(debut), std::end(debut), tete.begin());
    uint16_t p = sizeof debut;
    if (uint16_t r = usLECInsereChampsDataInDansMsgIn(t.fonctionBloc, entree, tete, p)) return r;
    // The position byte follows the three inserted bytes: the block budget
    // counts on it.
    if (p + 1u != t.entete) return NKL_ERR_INTERNE;
    // Brings the head to exactly eight bytes, so that tete.back() is the position byte even when
    // the table size was larger.
    tete.resize(t.entete);
  } else {
    tete = {0x01, 0x04, 0x00, 0x00, 0x0B, 0x02, 0x00};
  }

  std::vector<uint8_t> bloc;
  // The largest block is reserved once, before the first is sent, so the assign and resize in the
  // loop stay within that capacity. A shortage therefore shows up here and not halfway through the
  // file.
  try {
    bloc.reserve(t.entete + maxBloc);
  } catch (const std::bad_alloc&) {
    tracer_erreur(kSousModule, "Erreur d'allocation du message vers le lecteur");
    // Software: the reader is told with a block that carries nothing.
    if (t.logiciel) {
      // 0x11 is the code of a block that is both first and last. The answer is not looked at,
      // since the call ends with NKL_ERR_MEMOIRE in any case.
      tete.back() = 0x11;
      std::vector<uint8_t> reponse(2, 0);
      uint32_t recu = 0;
      s.echanger(tete, reponse, recu, false);
    }
    return NKL_ERR_MEMOIRE;
  }
  uint16_t tailleReponse = 0;
  static_cast<void>(usGTGetTailleMsg(t.fonctionBloc, tailleReponse));
  std::vector<uint8_t> reponse(std::max<uint16_t>(tailleReponse, 2), 0);

  uint32_t envoye = 0;
  for (uint32_t j = 1; j <= nbBlocs; ++j) {
    const bool dernier = j == nbBlocs;
    // The last block takes what remains, between 1 and maxBloc bytes.
    const uint32_t n = dernier ? lgFichier - envoye : maxBloc;
    // Puts back the bare head and drops the previous block's data before the new data is appended.
    bloc.assign(tete.begin(), tete.end());
    if (t.logiciel) {
      // The low half of the code marks the first block and the high half the last: 0x01, 0x00,
      // 0x10 for a file of three blocks, 0x11 for a file of one.
      const uint8_t position = nbBlocs == 1 ? 0x11 : j == 1 ? 0x01 : dernier ? 0x10 : 0x00;
      bloc.back() = position;
      tracer(kSousModule, "ucPosition = 0x%02x", static_cast<unsigned>(position));
      tracer(kSousModule, "usTailleBlocCourant = %" PRIu32, n);
    } else {
      bloc.back() = dernier ? 1 : 0;
    }
    bloc.resize(tete.size() + n);
    if (uint16_t r = usMANExtraitDonneesZDataDansSegment(entree, pos, n, bloc.data() + tete.size())) return r;
    // pos is moved only when another block follows, so no step is attempted beyond the end of the
    // file.
    if (!dernier && usMANAvanceDansZone(entree, pos, n) != 0) return NKL_ERR_INTERNE;
    envoye += n;
    std::fill(reponse.begin(), reponse.end(), 0);
    uint32_t recu = 0;
    const uint16_t r = s.echanger(bloc, reponse, recu, false);
    tracer(kSousModule, "usResultat apres echange %u", static_cast<unsigned>(r));
    if (r != 0) return r;
    // The view covers the bytes received and not the whole buffer, so the length check sees the
    // real answer. A refusal stops the loop before the next block leaves.
    if (uint16_t rv = usVerifierBloc(t, std::span<const uint8_t>(reponse.data(), recu), dernier)) return rv;
  }
  return 0;
}

[[nodiscard]] uint16_t usLECCharger(const Telechargement& t, const char* ressource, const T_MatriceZData& entree) {
  const Etat& e = etat();
  // A non-zero state is returned as it stands, before the parameters are looked at.
  if (e.usEtatTREMO != 0) return e.usEtatTREMO;
  if (usControleTexte(ressource, kLgRessource) != 0) return NKL_ERR_PARAMETRE;
  if (uint16_t r = usCTControleDataIn(t.controle, entree, 0)) return r;
  if (uint16_t r = usLECCtrlLAD(0, ressource)) return r;
  uint8_t pad = 0;
  // The call serves to refuse a name it does not know; the value placed in pad is not used
  // afterwards.
  if (usGTGetPAD(ressource, pad) != 0) return kRessourceInvalide;
  // The file is found before the reader is asked anything.
  T_PositionMatrice pos{};
  uint32_t lgFichier = 0;
  if (uint16_t r = usLocaliserFichier(t, entree, pos, lgFichier)) return r;

  SessionLecteur s;
  // From here on a failure is kept in r and not returned, so that each later step is skipped and
  // fermer is still reached.
  uint16_t r = s.ouvrir(t.session, ressource);
  uint32_t maxBloc = 0;
  if (r == 0) {
    tracer(kSousModule, "%s", t.trace);
    r = usDemande(t, s, entree, maxBloc);
  }
  if (r == 0) r = usBlocs(t, s, entree, pos, lgFichier, maxBloc);
  // The closing call receives the status of the download and has the last word on what the caller
  // gets.
  return s.fermer(r);
}

// Packs the caller's input zones for the common service wrapper; the download then works on the
// c.entree that the wrapper hands back, not on the raw arrays.
[[nodiscard]] uint16_t usExecuter(Service service, const Telechargement& t, const char* ressource, int16_t sNbZDataIn,
                                  void* const* TZDataIn, const uint32_t* TTailleZoneIn) {
  ArgumentsService a;
  a.sNbZDataIn = sNbZDataIn;
  a.TZDataIn = TZDataIn;
  a.TTailleZoneIn = TTailleZoneIn;
  return usExecuterService(service, a, [&](AppelService& c) { return usLECCharger(t, ressource, c.entree); });
}

}  // namespace
}  // namespace nkl

// Software download. The catch keeps exceptions, such as a failed vector allocation, from leaving
// the exported function and turns them into a status.
uint16_t NKL_ChargerAppli(const char* pcNomRessourceLecteur, int16_t sNbZDataIn, void* const* TZDataIn,
                          const uint32_t* TTailleZoneIn) {
  try {
    return nkl::usExecuter(nkl::Service::ChargerAppli, nkl::kAppli, pcNomRessourceLecteur, sNbZDataIn, TZDataIn,
                           TTailleZoneIn);
  } catch (...) {
    return NKL_ERR_MEMOIRE;
  }
}

// Data download: the same path as the software one, with kDonnees choosing the functions, the head
// and the answer rules.
uint16_t NKL_ChargerDonneesTLA(const char* pcNomRessourceLecteur, int16_t sNbZDataIn, void* const* TZDataIn,
                               const uint32_t* TTailleZoneIn) {
  try {
    return nkl::usExecuter(nkl::Service::ChargerDonneesTLA, nkl::kDonnees, pcNomRessourceLecteur, sNbZDataIn, TZDataIn,
                           TTailleZoneIn);
  } catch (...) {
    return NKL_ERR_MEMOIRE;
  }
}
