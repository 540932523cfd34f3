// Loading invoices into the portable reader: each invoice of groups 152 and
// 162 ciphered by the reader and masked, turned by the rule scripts into the
// reader's form ("TlaOut") and into an output entry, then all of them sent in
// one reader session: a load request that gives the block size, then one
// data block after another.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <commod.h>

#include "acces_tables.h"
#include "billsvc.h"
#include "cadre.h"
#include "catalogue.h"
#include "chiffrement.h"
#include "etat.h"
#include "lecteur.h"
#include "lecteurs.h"
#include "masquage.h"
#include "outils_services.h"
#include "script_bridge.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

// Prepares a set of invoices and sends them to the portable reader in blocks. Preparation runs to
// its end first: each invoice is ciphered, masked and handed to scripts that fill two shared
// zones, one for the reader and one for the caller's output. The load session is opened after
// that, so an invoice refused during preparation leaves nothing half loaded. The ciphering outcome
// picks the reader form, and the blocks are then cut from the reader zone group by group, with one
// count of remaining invoices running across both groups.
constexpr uint16_t kSousModule = 0;
constexpr uint16_t kLgRessource = 8;
constexpr size_t kLgIdentifiant = 9;
constexpr uint16_t kRefusLecteur = 0xC300;  // a load this reader cannot take
constexpr uint16_t kFinDialogue = 0xF100;
constexpr uint16_t kGroupe1 = 152, kGroupe2 = 162;
constexpr uint8_t kForme140 = 0x08, kForme131 = 0x02;
// The six bytes that open each data block; the largest data part is what remains after them.
constexpr uint32_t kTeteBloc = 6;
constexpr uint32_t kMaxMessage = 0xFFFF;
constexpr size_t kOctetType = 46;   // the invoice's byte announced with its first block
constexpr size_t kParFacture = 17;  // output bytes per invoice beyond the input

// One load: what the scripts counted and the reader form chosen.
struct Chargement {
  const char* ressource = nullptr;
  const char* identifiant = nullptr;
  const T_MatriceZData* entree = nullptr;
  // Filled by the control step before any ciphering; they drive the loops, size the output and are
  // announced to the reader.
  uint16_t n152 = 0, n162 = 0;
  uint32_t s152 = 0, s162 = 0;
  uint8_t chiffree = 1;  // cleared when the reader cannot cipher
  // Both zones stay published from one invoice to the next, so each script call adds to what the
  // previous ones wrote.
  ZonePubliee tlaOut, zoneSortie;
};

ArgumentJS entier(uint32_t v) { return ArgumentJS::Entier(static_cast<int32_t>(v)); }

// A script call on zones published for it alone.
[[nodiscard]] uint16_t usAvecZones(const char* nom, std::span<const ArgumentJS> args,
                                   std::initializer_list<std::pair<const char*, std::span<uint8_t>>> zones) {
  std::vector<ZonePubliee> publiees(zones.size());
  uint16_t r = 0;
  size_t i = 0;
  for (const auto& [n, octets] : zones) {
    // An empty zone is published with a real address and length 0, as an empty span may have a
    // null one.
    static uint8_t vide[1];
    if (r == 0)
      r = publiees[i].publier(octets.empty() ? vide : octets.data(), static_cast<uint32_t>(octets.size()), false, n);
    ++i;
  }
  if (r == 0) r = usAppelerScriptFacultatif(nom, args);
  // Each zone is released even after a failure, and the first error is the one returned.
  for (ZonePubliee& z : publiees) {
    const uint16_t rl = z.liberer();
    if (r == 0) r = rl;
  }
  return r;
}

// One invoice (usChiffreFacturesPdT): the next occurrence of its group.
[[nodiscard]] uint16_t usChiffreFacturesPdT(Chargement& c, ParcoursGroupe& parcours, uint16_t groupe,
                                            uint16_t occurrence, uint8_t typeFacture) {
  // The invoice is copied out of the input and worked on in place, so the order matters:
  // ciphering, output script, masking, digest, then the addition to the reader zone.
  T_PositionMatrice pos{};
  uint32_t lg = 0;
  if (uint16_t r = parcours.suivant()) return r;
  if (uint16_t r = parcours.champ(2, pos, lg)) return r;
  std::vector<uint8_t> facture(lg);
  if (lg && usMANExtraitDonneesZDataDansSegment(*c.entree, pos, lg, facture.data())) return kErreur;
  // Declared after the invoice, so it is destroyed before it and wipes the bytes on each way out
  // of the function.
  struct Effacer {
    std::vector<uint8_t>& f;
    ~Effacer() { vEffacerOctets(f.data(), f.size()); }
  } effacer{facture};

  // An invoice whose script names no DUV flag has its DUV ciphered.
  std::array<SortieScript, 1> duv{SortieScript::EntierFacultatif(1)};
  uint16_t r = 0;
  {
    // The inner block ends the zone's life before the invoice is ciphered in place.
    ZonePubliee z;
    static uint8_t vide[1];
    r = z.publier(facture.empty() ? vide : facture.data(), lg, false, "ZoneEntreeParFacture");
    const ArgumentJS args[] = {entier(lg)};
    if (r == 0) r = usAppelerScriptRequis("NKL_CHFACgetChifDuv", args, duv);
  }
  if (r != 0) return r;
  std::array<uint8_t, 4> valeur{};
  r = usCHIFFacture(c.ressource, '3', facture, typeFacture, static_cast<uint8_t>(duv[0].entier), valeur, c.chiffree);
  if (r != 0) return r;
  // Type 2 comes from group 162, which the unciphered form cannot carry, so the load stops here.
  if (c.chiffree == 0 && typeFacture == 2) {
    tracer_erreur(kSousModule, "Facture de type 2 et lecteur qui ne chiffre pas");
    return kRefusLecteur;
  }
  bool masquee = false;
  int32_t ligne = -1;
  // The flag is worked out before the masking because the output script needs it first; a failed
  // check is ignored.
  static_cast<void>(usEstMasquable('3', typeFacture, facture, masquee, ligne));
  const ArgumentJS sortie[] = {entier(lg), entier(occurrence), entier(typeFacture), entier(c.chiffree),
                               entier(masquee ? 1 : 0)};
  // This script sees the invoice ciphered but not yet masked; the reader zone below gets the
  // masked bytes.
  r = usAvecZones("NKL_TLA_FactureOut", sortie, {{"Facture", facture}});
  if (r == 0) r = usMasquageFactures('3', typeFacture, facture, 1, c.chiffree, 1);
  if (r != 0) return r;
  const ArgumentJS ajout[] = {entier(lg), entier(groupe), entier(occurrence)};
  if (c.chiffree == 1) {
    // The digest of the masked invoice from its second record to its
    // certificate area.
    if (lg < 160) {
      // 160 is the 128-byte first record plus the 32-byte certificate area. Below it the length
      // passed to the digest would wrap; for 512 bytes it is 352.
      tracer_erreur(kSousModule, "Facture de %" PRIu32 " octets, trop courte", lg);
      return kErreur;
    }
    std::array<uint8_t, kTailleCondensat> condensat{};
    if (uint16_t rc = SHA_Condensat(std::span<const uint8_t>(facture).subspan(128, lg - 160), condensat)) return rc;
    // The ciphered form takes the 4-byte value and the digest along with the invoice; the other
    // form takes the invoice alone.
    return usAvecZones("NKL_TLA_AjoutDansTla140", ajout,
                       {{"Facture", facture}, {"ZoneAlea", valeur}, {"ZoneHash", condensat}});
  }
  return usAvecZones("NKL_TLA_AjoutDansTla131", ajout, {{"Facture", facture}});
}

// usChiffMasqueFacturesPdt.
[[nodiscard]] uint16_t usChiffMasqueFacturesPdt(Chargement& c, T_MatriceZData& sortie) {
  // Added up in 64 bits so that the comparison with the block limit sees the true sum. Input of
  // 3000 bytes with three invoices gives 3000 + 3 * 17 = 3051.
  uint64_t total = 0;
  for (int16_t i = 0; i < c.entree->sNbZData; ++i) total += c.entree->TTailleZone[i];
  total += kParFacture * (uint64_t{c.n152} + c.n162);
  uint16_t r = c.tlaOut.creer(c.entree->TTailleZone[0], true, "TlaOut");
  if (r == 0) r = total > kMaxBloc ? kErreur : usMEMCalculeEtAlloueZoneSortie(32, static_cast<uint32_t>(total), sortie);
  if (r == 0) r = c.zoneSortie.publierSortie(sortie.TZData[0], sortie.TTailleZone[0], 0, "ZoneSortie");
  ParcoursGroupe p152(kGroupe1, *c.entree), p162(kGroupe2, *c.entree);
  // Occurrences count from 1 and each call moves the group walk one step, so these loops must run
  // in order and without gaps.
  for (uint16_t i = 1; r == 0 && i <= c.n152; ++i) r = usChiffreFacturesPdT(c, p152, kGroupe1, i, 1);
  for (uint16_t i = 1; r == 0 && i <= c.n162; ++i) r = usChiffreFacturesPdT(c, p162, kGroupe2, i, 2);
  // The output is what the scripts wrote into its first block.
  uint8_t* octets = nullptr;
  uint32_t ecrit = 0;
  if (sortie.sNbZData > 0 && c.zoneSortie.donnees(octets, ecrit) == 0) {
    for (int16_t i = 1; i < sortie.sNbZData; ++i) sortie.TTailleZone[i] = 0;
    sortie.TTailleZone[0] = ecrit;
  }
  // Released after its length has been read; an earlier error takes priority over a failed
  // release.
  const uint16_t rl = c.zoneSortie.liberer();
  return r ? r : rl;
}

// The second-generation invoice size: the table-954 rows that the second
// row of table 953 names.
[[nodiscard]] uint16_t usGetTailleFacture(uint32_t& taille) {
  taille = 0;
  // Row index 1 is the second row, so two rows must exist.
  if (usGTNombreLignes(953) < 2) return kErreur;
  const auto nombre = static_cast<uint32_t>(lGTValeur(953, 1, 2));
  const auto premier = static_cast<uint32_t>(lGTValeur(953, 1, 3));
  // The sum is made in 64 bits, so a large start row cannot wrap past the check.
  if (uint64_t{premier} + nombre > usGTNombreLignes(954)) return kErreur;
  for (uint32_t i = premier; i < premier + nombre; ++i)
    taille += static_cast<uint32_t>(lGTValeur(954, static_cast<uint16_t>(i), 2));
  return 0;
}

// usLECDemandeChargementFACPdT: the load request; the largest data part of a
// block.
[[nodiscard]] uint16_t usLECDemandeChargementFACPdT(SessionLecteur& s, uint8_t forme, const char* identifiant,
                                                    uint64_t total, uint32_t nombre, uint32_t& maxBloc) {
  std::string tailleTexte, nombreTexte;
  // A total or a count that cannot be written in its field stops the load before anything is sent.
  if (!bDecimal(total, 6, tailleTexte) || !bDecimal(nombre, 2, nombreTexte)) {
    tracer_erreur(kSousModule, "Taille (%" PRIu64 ") ou nombre (%" PRIu32 ") de factures trop grand", total, nombre);
    return kErreur;
  }
  // The first five bytes are those of a data block; the sixth is 0x01 for this request and 0x02
  // for data.
  std::vector<uint8_t> requete{0x01, 0x04, 0x00, 0x00, forme, 0x01};
  std::string id(identifiant);
  // Padded with blanks, or cut, to exactly nine characters, since the fields after it have no
  // separator.
  id.resize(kLgIdentifiant, ' ');
  const std::string suite = id + tailleTexte + nombreTexte;
  requete.insert(requete.end(), suite.begin(), suite.end());
  uint16_t taille = 0;
  static_cast<void>(usGTGetTailleMsg(33, taille));
  // At least three bytes, because the checks below read up to the third whatever size the table
  // gives.
  std::vector<uint8_t> reponse(std::max<uint16_t>(taille, 3), 0);
  uint32_t recu = 0;
  if (uint16_t r = s.echanger(requete, reponse, recu, true)) return r;
  if (recu == 0) return kReponseInvalide;
  if (uint16_t r = usLECVerifLongueurMessageLecteur(33, static_cast<uint16_t>(recu))) return r;
  if (recu != 3 || reponse[0] != 0x00 || reponse[1] != 0x01) return erreur_lecteur(reponse[1]);
  // A zero size would make the subtraction below wrap.
  if (reponse[2] == 0) {
    tracer_erreur(kSousModule, "Taille Max des blocs a envoyer au lecteur nulle");
    return kReponseInvalide;
  }
  // The reader answers in units of 1024 bytes: 4 gives 4096 - 6 = 4090. From 64 on the message is
  // capped at 65535, which gives 65529.
  maxBloc = std::min<uint32_t>(reponse[2] * 1024u, kMaxMessage) - kTeteBloc;
  tracer(kSousModule, "Taille Max des blocs a envoyer au lecteur = %" PRIu32, maxBloc);
  return 0;
}

// usTLAChargementDonneesFACPdT: one group's invoices from "TlaOut", in blocks.
[[nodiscard]] uint16_t usTLAChargementDonneesFACPdT(Chargement& c, SessionLecteur& s, uint8_t forme, uint16_t groupe,
                                                    uint16_t nombre, uint32_t maxBloc, uint32_t& restantes) {
  std::vector<uint8_t> bloc;
  // The blocks sent hold the invoices (ciphered and masked, the rest in
  // clear): the one buffer is wiped whole when it goes.
  const EffacesEnSortant effacerBloc(bloc);
  try {
    // This is the largest block that can be built, so the buffer is not moved while it is filled
    // and no copy escapes the wipe.
    bloc.reserve(kTeteBloc + maxBloc);
  } catch (const std::bad_alloc&) {
    tracer_erreur(kSousModule, "Erreur d'allocation du message vers le lecteur");
    const std::array<uint8_t, 4> fin{0x01, 0x04, 0x00, 0x01};
    std::array<uint8_t, 2> reponse{};
    uint32_t recu = 0;
    // The result of this last message is not kept; the caller must see the memory error.
    s.echanger(fin, reponse, recu, false);
    return NKL_ERR_MEMOIRE;
  }
  uint8_t* tla = nullptr;
  uint32_t lgTla = 0;
  if (uint16_t r = c.tlaOut.donnees(tla, lgTla)) return r;
  // The reader zone is presented as a matrix of one block so that the group functions can walk it
  // like an input.
  unsigned char* blocs[1] = {tla};
  uint32_t tailles[1] = {lgTla};
  const T_MatriceZData zone{1, blocs, tailles};
  uint16_t tailleReponse = 0;
  static_cast<void>(usGTGetTailleMsg(34, tailleReponse));
  std::vector<uint8_t> reponse(std::max<uint16_t>(tailleReponse, 2), 0);

  ParcoursGroupe parcours(groupe, zone);
  // Counts this group's invoices, while restantes covers the whole load. With two invoices in the
  // first group and one in the second, the last-invoice flag rises only in the second call.
  uint16_t aDemarrer = nombre;
  T_PositionMatrice donnees{};
  uint32_t reste = 0;  // bytes of the current invoice still to send
  bool dernier = false;
  for (;;) {
    // The next block: the continuation of the invoice under way, or the
    // start of the next one.
    bloc.assign({0x01, 0x04, 0x00, 0x00, forme, 0x02});
    uint32_t budget = maxBloc;
    if (reste == 0) {
      T_PositionMatrice posEntete{};
      uint32_t lgEntete = 0;
      if (uint16_t r = parcours.suivant()) return r;
      if (uint16_t r = parcours.champ(1, posEntete, lgEntete)) return r;
      if (uint16_t r = parcours.champ(2, donnees, reste)) return r;
      --aDemarrer;
      --restantes;
      dernier = restantes == 0;
      // Type byte in the ciphered form, length byte, header and two flag bytes. A 20-byte header
      // gives 24, which leaves 4066 of 4090 for the invoice.
      const uint32_t tete = (forme == kForme140 ? 1 : 0) + 1 + lgEntete + 2;
      // The header length is sent in one byte, and the header has to fit whole in the invoice's
      // first block.
      if (lgEntete > 255 || tete > budget) {
        tracer_erreur(kSousModule, "Entete de facture de %" PRIu32 " octets", lgEntete);
        return kErreur;
      }
      if (forme == kForme140) {
        if (reste <= kOctetType) return kErreur;
        T_PositionMatrice p = donnees;
        uint8_t type = 0;
        if (usMANAvanceDansZone(zone, p, kOctetType) != 0 || usMANExtraitDonneesZDataDansSegment(zone, p, 1, &type))
          return kErreur;
        // A blank type is announced as 'F'.
        bloc.push_back(type == ' ' ? 'F' : type);
      }
      bloc.push_back(static_cast<uint8_t>(lgEntete));
      const size_t debut = bloc.size();
      bloc.resize(debut + lgEntete);
      if (lgEntete && usMANExtraitDonneesZDataDansSegment(zone, posEntete, lgEntete, bloc.data() + debut))
        return kErreur;
      // The two flag bytes are taken off below, where a continuation block passes too.
      budget -= tete - 2;
    }
    budget -= 2;
    const uint32_t n = std::min(reste, budget);
    const bool complete = n == reste;
    // The first flag marks each block of the load's last invoice, the second the final block of an
    // invoice; both are 1 only on the very last block.
    bloc.push_back(dernier ? 1 : 0);
    bloc.push_back(complete ? 1 : 0);
    const size_t debut = bloc.size();
    bloc.resize(debut + n);
    if (n && usMANExtraitDonneesZDataDansSegment(zone, donnees, n, bloc.data() + debut)) return kErreur;
    // The position moves on only while bytes remain. A 5000-byte invoice sends 4066 bytes, then
    // the other 934 from the new position.
    if (!complete && usMANAvanceDansZone(zone, donnees, n) != 0) return kErreur;
    reste -= n;

    // Cleared so that bytes of the previous answer are not read as part of this one.
    std::fill(reponse.begin(), reponse.end(), 0);
    uint32_t recu = 0;
    const uint16_t r = s.echanger(bloc, reponse, recu, false);
    tracer(kSousModule, "usResultat apres echange %u", static_cast<unsigned>(r));
    if (r != 0) return r;
    if (recu == 0) return kReponseInvalide;
    if (uint16_t rl = usLECVerifLongueurMessageLecteur(34, static_cast<uint16_t>(recu))) return rl;
    switch (reponse[0]) {
      case 1:
        return erreur_lecteur(recu > 1 ? reponse[1] : 0);
      case 2:
        // The reader may end the dialogue only once the last block has gone; earlier, invoices
        // would be missing.
        if (dernier && complete) return 0;
        tracer_erreur(kSousModule, "Fin de dialogue avant le dernier bloc");
        return kFinDialogue;
      default:
        // Other answers ask for the next block. When the group is finished the function returns,
        // and the next group goes on in the same session.
        if (aDemarrer == 0 && complete) return 0;
    }
  }
}

[[nodiscard]] uint16_t usTLAChargerFacturesPdT(const char* ressource, const char* identifiant, AppelService& appel) {
  const Etat& e = etat();
  T_MatriceZData& sortie = appel.sortie;
  const int16_t places = sortie.sNbZData;
  // Set to 0 so that a refused call reports no output blocks; the caller's count is put back once
  // the checks have passed.
  sortie.sNbZData = 0;
  if (e.usEtatTREMO != 0) return e.usEtatTREMO;
  if (usControleTexte(ressource, kLgRessource) != 0 || usControleTexte(identifiant, kLgIdentifiant) != 0)
    return NKL_ERR_PARAMETRE;
  uint16_t r = usLECCtrlLAD(0, ressource);
  if (r == 0) r = MC_usControlerFormatZoneMemoire(appel.zoneEntree);
  if (r == 0) r = usCTUnGrpInPresents(32, appel.entree);
  if (r == 0) r = usAppelerScriptRequis("NKL_TLA_CtrlChargerFactures", {});
  Chargement c;
  c.ressource = ressource;
  c.identifiant = identifiant;
  c.entree = &appel.entree;
  if (r == 0) r = usTLAControleFacturesPdT(identifiant, kGroupe1, 2, c.n152, c.s152);
  if (r == 0) r = usTLAControleFacturesPdT(identifiant, kGroupe2, 2, c.n162, c.s162);
  if (r != 0) return r;

  sortie.sNbZData = places;
  r = usChiffMasqueFacturesPdt(c, sortie);
  uint8_t pad = 0;
  // Checked again because the ciphering has worked with the reader resource since the first check.
  if (r == 0) r = usLECCtrlLAD(0, ressource);
  if (r == 0 && usGTGetPAD(ressource, pad) != 0) r = kRessourceInvalide;
  SessionLecteur s;
  if (r == 0) r = s.ouvrir("NKL_ChgFSEPdT", ressource);
  uint32_t restantes = uint32_t{c.n152} + c.n162;
  uint32_t maxBloc = 0;
  if (r == 0 && c.chiffree == 1) {
    uint32_t taille = 0;
    r = usGetTailleFacture(taille);
    if (r == 0)
      r = usLECDemandeChargementFACPdT(s, kForme140, identifiant, uint64_t{taille} * restantes, restantes, maxBloc);
    if (r == 0 && c.n152) r = usTLAChargementDonneesFACPdT(c, s, kForme140, kGroupe1, c.n152, maxBloc, restantes);
    if (r == 0 && c.n162) r = usTLAChargementDonneesFACPdT(c, s, kForme140, kGroupe2, c.n162, maxBloc, restantes);
  } else if (r == 0) {
    // The unciphered form takes group 152 alone, and at least one invoice of it.
    if (c.n162 != 0 || c.n152 == 0) {
      tracer_erreur(kSousModule, "Chargement en 1.31 impossible pour ces factures");
      r = kRefusLecteur;
    }
    if (r == 0) r = usLECDemandeChargementFACPdT(s, kForme131, identifiant, c.s152, c.n152, maxBloc);
    if (r == 0) r = usTLAChargementDonneesFACPdT(c, s, kForme131, kGroupe1, c.n152, maxBloc, restantes);
  }
  r = s.fermer(r);
  // The blocks are read from this zone, so it is released after the session is closed; the first
  // error is returned.
  const uint16_t rl = c.tlaOut.liberer();
  return r ? r : rl;
}

}  // namespace
}  // namespace nkl

uint16_t NKL_ChargerFacturesPdT(const char* pcNomRessourceLecteur, const char* pcIdentifiant, int16_t sNbZDataIn,
                                void* const* TZDataIn, const uint32_t* TTailleZoneIn, int16_t* psNbZDataOut,
                                unsigned char** TZDataOut, uint32_t* TTailleZoneOut) {
  // An exception from any step is turned into a memory error here, so none crosses the exported
  // interface.
  try {
    const nkl::ArgumentsService a =
        nkl::ArgumentsService::blocs(sNbZDataIn, TZDataIn, TTailleZoneIn, psNbZDataOut, TZDataOut, TTailleZoneOut);
    return nkl::usExecuterService(nkl::Service::ChargerFacturesPdT, a, [&](nkl::AppelService& c) {
      return nkl::usTLAChargerFacturesPdT(pcNomRessourceLecteur, pcIdentifiant, c);
    });
  } catch (...) {
    return NKL_ERR_MEMOIRE;
  }
}
