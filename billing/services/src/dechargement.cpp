// Unloading invoices from the portable reader in one reader session: the
// invoices the workstation had loaded into it (the rule scripts assemble the
// reader's blocks, function 40), and the invoices made on the reader itself
// (one output group 72 per invoice with the fields of table 550, function
// 41). An unload request gives the count, the total size and the block size;
// the blocks follow; an end-of-dialogue message closes.
#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include <commod.h>

#include "acces_tables.h"
#include "base_installee.h"
#include "billsvc.h"
#include "cadre.h"
#include "catalogue.h"
#include "dechargement.h"
#include "etat.h"
#include "lecteur.h"
#include "lecteurs.h"
#include "outils_services.h"
#include "script_bridge.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

// Two exported services run their work through usExecuterService, and each follows the same path:
// check the parameters, open a reader session, send a 72-byte request, read the announcement, then
// fetch blocks invoice by invoice. The announcement drives the rest: its block size gives the
// receive buffer, and its total and count bound the number of blocks. Once the block loop has been
// entered, an error stops the fetching but still goes through usFinDeDialogue, and the first
// failure is the status kept. The two paths differ in who reads the blocks: C++ code writes the
// reader's own invoices straight into the output, while scripts interpret the workstation's
// invoices and a second script builds the output.
constexpr uint16_t kSousModule = 4;
// Returned when the announced number of invoices has been received but no block raised the
// end-of-dialogue flag.
constexpr uint16_t kFinDialogue = 0xF100;
constexpr size_t kLgIdentifiant = 9;
constexpr uint8_t kNatureNormale = 0, kNatureRapport = 1;
constexpr uint8_t kAFacturer = 4, kRien = 5;  // codes of the request's answer
// Offset of the first homologation byte, and so also the shortest announcement usLireAnnonce
// accepts.
constexpr size_t kDebutHomologation = 54;
constexpr uint8_t kFonction41 = 41;
constexpr uint16_t kGroupeFSETLA = 72;

// The unload request of both services: head, card part, identifier.
[[nodiscard]] uint16_t usRequeteDechargement(uint16_t session, uint8_t forme, const char* ressourcePS, const char* code,
                                             const char* identifiant, std::vector<uint8_t>& requete) {
  // The request keeps this fixed length whatever the card part and the identifier take up.
  // Assigning the whole vector also lets a caller reuse one whose earlier contents were wiped.
  requete.assign(72, 0);
  const uint8_t tete[6] = {0x01, 0x04, 0x00, 0x00, forme, 0x01};
  std::copy(std::begin(tete), std::end(tete), requete.begin());
  uint16_t pos = sizeof tete;
  if (uint16_t r = usLECAjouterPartieCarte(session, ressourcePS, code, requete, pos)) return r;
  // The spaces go in before the identifier is copied, so a short one comes out padded: "AB12"
  // gives four characters, then spaces up to byte 72. Callers have already limited the identifier
  // to 9 characters.
  std::fill(requete.begin() + pos, requete.end(), ' ');
  std::memcpy(requete.data() + pos, identifiant, strnlen(identifiant, kLgIdentifiant));
  return 0;
}

// The whole field must be digits: "000120" gives 120, while "12 " fails because parsing stops
// before the end, and an empty field fails as well. from_chars takes no leading space or plus
// sign, and reports a value too large for 32 bits as an error.
bool decimal(std::span<const uint8_t> chiffres, uint32_t& valeur) {
  const auto* debut = reinterpret_cast<const char*>(chiffres.data());
  const auto [fin, ec] = std::from_chars(debut, debut + chiffres.size(), valeur);
  return ec == std::errc() && fin == debut + chiffres.size();
}

// Sends the request and reads what it announces (K = 0: nothing to unload).
[[nodiscard]] uint16_t usDemande(SessionLecteur& s, uint8_t fonction, std::vector<uint8_t>& requete, Annonce& a) {
  uint16_t taille = 0;
  static_cast<void>(usGTGetTailleMsg(fonction, taille));
  // At least two bytes, so there is room for the nature and the code even if the size lookup
  // leaves zero.
  std::vector<uint8_t> reponse(std::max<uint16_t>(taille, 2), 0);
  uint32_t recu = 0;
  uint16_t r = s.echanger(requete, reponse, recu, true);
  // The request carries the card part, so it is wiped before the status is looked at, on success
  // and failure alike. A caller that wants to send again must build the request anew.
  vEffacerSecret(requete);
  if (r != 0) return r;
  if (recu == 0) return kReponseInvalide;
  if (uint16_t rl = usLECVerifLongueurMessageLecteur(fonction, static_cast<uint16_t>(recu))) return rl;
  const std::span<const uint8_t> rep(reponse.data(), recu);
  const uint8_t code = rep.size() > 1 ? rep[1] : 0;
  // The reader's report to the request gives its code alone: the card context
  // is written back for the other answers only.
  if (rep[0] == kNatureRapport) return erreur_lecteur(code);
  // Invoices announced: an answer too short to hold the announcement is
  // malformed (usLireAnnonce), not the reader's code.
  if (rep[0] == kNatureNormale && code == kAFacturer) {
    // The context segment follows the nature and code bytes, hence offset 2. It is written before
    // the announcement is parsed, so a malformed announcement does not prevent it.
    if (uint16_t rc = usLECEcritContexte(s.numero(), rep, 2)) return rc;
    if (uint16_t rc = usLireAnnonce(rep, a)) return rc;
    tracer(kSousModule, "*pulTailleTotaleFacturesPdT = %" PRIu32, a.total);
    tracer(kSousModule, "*pusNbFacturesPdT = %u", static_cast<unsigned>(a.nombre));
    tracer(kSousModule, "*pucTailleMaxBloc = %u", static_cast<unsigned>(a.k));
    return 0;
  }
  // Here the context is secondary: it is written only if the answer is long enough to hold it, and
  // its status is dropped so that the reader's own code is what the caller gets.
  if (rep.size() >= 2 + kTailleSegmentCtx) static_cast<void>(usLECEcritContexte(s.numero(), rep, 2));
  if (rep[0] == kNatureNormale && code == kRien) {
    // A cleared announcement has zero invoices and a zero block size, which is how both callers
    // recognise that there is nothing to fetch, with a success status.
    a = Annonce{};
    return 0;
  }
  return erreur_lecteur(code);
}

// The end of dialogue, sent whatever happened; its status counts only when
// nothing failed before.
[[nodiscard]] uint16_t usFinDeDialogue(SessionLecteur& s, std::vector<uint8_t>& reponse, uint16_t statut) {
  std::array<uint8_t, 4> fin{};
  // The closing message tells the reader whether the unload succeeded, so the status passed in
  // must be the final one for the blocks.
  static_cast<void>(usLECMefMsgFinDialogue(fin, statut == 0));
  uint32_t recu = 0;
  // The caller lends its block buffer for this answer, so the last invoice block is cleared out of
  // it first.
  std::fill(reponse.begin(), reponse.end(), 0);
  uint16_t r = s.echanger(fin, reponse, recu, false);
  if (r == 0 && recu == 0) r = kReponseInvalide;
  // An answer of a single byte counts as success; from two bytes on, the answer is decoded for an
  // error code and context.
  if (r == 0 && recu > 1) r = usLECErreurAvecContexte(s.numero(), std::span<const uint8_t>(reponse.data(), recu));
  return statut ? statut : r;
}

// The blocks of an unload come in a buffer of K kilobytes; a reader that
// sends more blocks than its announced bytes can fill is stopped.
struct Blocs {
  // Holds one block at a time, so views into it are valid only until the next reception. K = 4
  // gives 4096 bytes.
  std::vector<uint8_t> tampon;
  // Receptions still allowed: one for each announced byte plus one for each invoice, so that an
  // invoice may have a block without data. 3000 bytes in 2 invoices allow 3002 blocks. The sum is
  // made in 64 bits so it cannot wrap.
  uint64_t restants = 0;
  explicit Blocs(const Annonce& a)
      : tampon(static_cast<size_t>(a.k) * 1024, 0), restants(uint64_t{a.total} + a.nombre) {}
  uint16_t recevoir(SessionLecteur& s, std::span<const uint8_t> message, uint32_t& recu) {
    // This is what ends the callers' loops if no block ever declares its invoice complete.
    if (restants == 0) {
      tracer_erreur(kSousModule, "Plus de blocs que le lecteur n'en a annonce");
      return kReponseInvalide;
    }
    // Counted before the exchange, so a failed reception uses up its share too.
    --restants;
    std::fill(tampon.begin(), tampon.end(), 0);
    return s.echanger(message, tampon, recu, false);
  }
};

// ---- invoices made on the reader ----------------------------------------------

struct SortieFSETLA {
  T_MatriceZData& sortie;
  // Write positions that each addition moves on; they must stay together with the output they
  // describe, which is why they are carried in one object.
  T_PositionMatrice fin{}, groupe{}, champ{};
  T_PositionMatrice debutFacture{};  // the start of the current invoice's group
  // With prolonger set, the bytes continue the current field; otherwise they start a new one. The
  // order of calls therefore decides the layout of the group.
  uint16_t ajouter(const uint8_t* octets, uint32_t lg, bool prolonger) {
    // Empty data may come with a null pointer, so a valid address is passed in its place.
    static const unsigned char kVide[1] = {0};
    return usMANAddSegmentDansDataOut(lg ? octets : kVide, lg, 0, kTypeAlphanumerique, prolonger, sortie, groupe, champ,
                                      fin);
  }
};

// The fields of table 550 added to an invoice's group.
[[nodiscard]] uint16_t usFSETLAChampsConstants(SortieFSETLA& e, uint16_t indice, const std::string& identifiant,
                                               const std::string& homologation) {
  // Rows are applied in table order, which matters because a row may extend the field written by
  // the row before it. The loop ends at the first non-zero status from the table reading.
  uint16_t ligne = 0;
  const Cle cle[] = {{0, kFonction41}};
  for (uint16_t rl = usGTLireLigne(550, kPremier, cle, ligne); rl == 0; rl = usGTLireLigne(550, kSuivant, cle, ligne)) {
    const bool ajout = lGTValeur(550, ligne, 1) == 1;
    const auto groupe = static_cast<uint16_t>(lGTValeur(550, ligne, 2));
    const auto champ = static_cast<uint8_t>(lGTValeur(550, ligne, 3));
    const auto source = static_cast<uint8_t>(lGTValeur(550, ligne, 4));
    const auto offset = static_cast<uint8_t>(lGTValeur(550, ligne, 5));
    const auto lg = static_cast<uint8_t>(lGTValeur(550, ligne, 6));
    const char* constante = pcGTTexte(550, ligne, 7);
    std::string valeur;
    // The value comes from the first source that applies: a slice of a field already in the output
    // if a group is named, else the constant text, else a slice of the identifier (source 1) or of
    // the homologation data (source 2). Group occurrences are numbered from 1, hence indice + 1.
    if (groupe != 0) {
      T_PositionMatrice pos{};
      uint32_t lgChamp = 0;
      // The current invoice's group is at hand; the output holds no other group.
      const uint16_t r =
          groupe == kGroupeFSETLA
              ? usMANGetAdresseChampGroupeCourant(champ, e.sortie, e.debutFacture, pos, lgChamp)
              : usMANGetAdresseChamp(groupe, static_cast<uint16_t>(indice + 1), champ, e.sortie, pos, lgChamp);
      if (r) return r;
      // The slice must lie wholly inside the field: offset 3 with length 5 needs at least 8 bytes.
      // A shorter field is reported as an invalid answer, not truncated.
      if (static_cast<uint32_t>(offset) + lg > lgChamp) return kReponseInvalide;
      valeur.assign(lg, '\0');
      // The value is copied out before anything is appended, since the source and the destination
      // are the same output. A zero length skips the reading and adds an empty value.
      if (lg &&
          (usMANAvanceDansZone(e.sortie, pos, offset) != 0 ||
           usMANExtraitDonneesZDataDansSegment(e.sortie, pos, lg, reinterpret_cast<unsigned char*>(valeur.data()))))
        return kReponseInvalide;
    } else if (constante) {
      valeur = constante;
    } else {
      const std::string* src = source == 1 ? &identifiant : source == 2 ? &homologation : nullptr;
      // A row that names neither a group, nor a constant, nor a known source is a table error,
      // hence a different status from the one for short reader data.
      if (!src) return kErreur;
      // Checked before substr, which would throw on an offset past the end and silently shorten a
      // slice that is too long.
      if (static_cast<size_t>(offset) + lg > src->size()) return kReponseInvalide;
      valeur = src->substr(offset, lg);
    }
    if (uint16_t r =
            e.ajouter(reinterpret_cast<const uint8_t*>(valeur.data()), static_cast<uint32_t>(valeur.size()), ajout))
      return r;
  }
  return 0;
}

// usLECDechargerEtMEFFSETLA.
[[nodiscard]] uint16_t usLECDechargerEtMEFFSETLA(SessionLecteur& s, const Annonce& a, const std::string& article,
                                                 T_MatriceZData& sortie) {
  // The script sizes the output from the announced total, the article's length and the number of
  // invoices, so the article must be known before this point.
  const ArgumentJS args[] = {ArgumentJS::Entier(static_cast<int32_t>(a.total)),
                             ArgumentJS::Entier(static_cast<int32_t>(article.size())), ArgumentJS::Entier(a.nombre)};
  std::array<SortieScript, 1> taille{};
  uint16_t r = usAppelerScriptFacultatif("NKL_DFTCalculerTailleSortie", args, taille);
  if (r == 0 && taille[0].entier <= 0) {
    tracer_erreur(kSousModule, "Taille de la zone de sortie nulle");
    r = kErreur;
  }
  if (r == 0) r = usMEMAllouerZoneSortie(static_cast<uint32_t>(taille[0].entier), sortie);
  // A failure from here on still ends the dialogue, below.

  SortieFSETLA e{sortie};
  // Built even if the allocation failed, because its buffer also receives the answer to the
  // end-of-dialogue message.
  Blocs blocs(a);
  std::array<uint8_t, 6> message{};
  uint16_t lg = 0;
  // This first message differs from the later ones by its third argument, 1 here and 0 in the
  // loop.
  static_cast<void>(usLECMefMsgDechgFacture(message.data(), lg, 1, 2, 1));
  bool finDialogue = false;
  uint64_t donnees = 0;
  for (uint16_t i = 0; r == 0 && i < a.nombre; ++i) {
    // Taken before the group is added, so it marks where this invoice's group begins;
    // usFSETLAChampsConstants looks up fields from there.
    e.debutFacture = e.fin;
    r = usMANAddGroupeDataOut(kGroupeFSETLA, sortie, e.fin, e.groupe, e.champ);
    std::string identifiant;
    bool premier = true, complete = false;
    while (r == 0 && !complete) {
      uint32_t recu = 0;
      r = blocs.recevoir(s, std::span<const uint8_t>(message.data(), lg), recu);
      // Prepared right after the first send, so the following requests, including those for the
      // next invoices, use the continuation form.
      static_cast<void>(usLECMefMsgDechgFacture(message.data(), lg, 0, 2, 1));
      tracer(kSousModule, "Message dechargement FSE TLA : usTailleMsgOut : %" PRIu32, recu);
      if (r != 0) break;
      const std::span<const uint8_t> b(blocs.tampon.data(), recu);
      // A report shorter than 3 bytes is not caught here; usLireBlocFSETLA then rejects it as
      // malformed.
      if (b.size() >= 3 && b[0] == kNatureRapport) {
        r = usLECErreurAvecContexte(s.numero(), b);
        break;
      }
      BlocFSETLA lu;
      r = usLireBlocFSETLA(b, premier, lu);
      if (r != 0) break;
      if (premier) identifiant = lu.identifiant;
      // The flag is remembered from whichever block carries it, because later blocks would
      // otherwise overwrite it.
      finDialogue = finDialogue || lu.finDialogue;
      complete = lu.complete;
      // The invoices' bytes stay within what the reader announced.
      donnees += lu.donnees.size();
      if (donnees > a.total) {
        tracer_erreur(kSousModule, "Plus de donnees que le lecteur n'en a annonce");
        r = kReponseInvalide;
        break;
      }
      // The data is the tail of the block, so its offset is the size of what precedes it: 14 bytes
      // for a first block with a 9-character identifier, 4 for a following block.
      const size_t p = b.size() - lu.donnees.size();
      // The first block opens the invoice's data field and the following ones extend it, so an
      // invoice split over several blocks ends up in a single field.
      r = e.ajouter(b.data() + p, static_cast<uint32_t>(b.size() - p), !premier);
      premier = false;
    }
    // The article goes in once, at the end of the first invoice's data field. It must come before
    // the table 550 fields, which may open new fields.
    if (r == 0 && i == 0 && !article.empty())
      r = e.ajouter(reinterpret_cast<const uint8_t*>(article.data()), static_cast<uint32_t>(article.size()), true);
    if (r == 0) r = usFSETLAChampsConstants(e, i, identifiant, a.homologation);
  }
  if (r == 0 && !finDialogue) {
    tracer_erreur(kSousModule, "Toutes les factures sont recues sans fin de dialogue");
    r = kFinDialogue;
  }
  r = usFinDeDialogue(s, blocs.tampon, r);
  // The zone was allocated from an estimate, so on success it is cut back to what was really
  // written.
  if (r == 0) vCouperSortie(sortie, e.fin);
  return r;
}

[[nodiscard]] uint16_t usLECDechargerFSETLA(const char* ressourcePS, const char* ressourceLecteur, const char* code,
                                            const char* identifiant, T_MatriceZData& sortie) {
  // The count of output places is set aside and zeroed, so a refusal or an unload with nothing to
  // fetch leaves no output zone announced. It is restored just before the output is allocated.
  const int16_t places = sortie.sNbZData;
  sortie.sNbZData = 0;
  if (uint16_t r = usLECControleTremoEtParametres(ressourcePS, ressourceLecteur, "NKL_DechgFSETLA", code)) return r;
  // Looks at 10 characters at most: 9 pass, a tenth is refused, and an unterminated text is not
  // read any further.
  if (!identifiant || strnlen(identifiant, kLgIdentifiant + 1) > kLgIdentifiant) return NKL_ERR_PARAMETRE;
  const ArgumentJS ident[] = {ArgumentJS::Texte(identifiant)};
  if (uint16_t r = usAppelerScriptFacultatif("NKL_DFTControleIdentFact", ident)) return r;
  std::string triples, article;
  // The article is optional: neither status is tested, and an empty article is simply not added to
  // the output.
  static_cast<void>(usSPDonneArticleConfiguration(ressourcePS, true, triples));
  static_cast<void>(usVOR_DonneArticleConfiguration(triples, article));

  SessionLecteur s;
  uint16_t r = s.ouvrir("NKL_DechgFSETLA", ressourcePS);
  Annonce a;
  if (r == 0) {
    tracer(kSousModule, "Demande de dechargement de FSE TLA");
    std::vector<uint8_t> requete;
    r = usRequeteDechargement(s.numero(), 0x04, ressourcePS, code, identifiant, requete);
    if (r == 0) r = usDemande(s, kFonction41, requete, a);
    vEffacerSecret(requete);
  }
  if (r == 0 && a.nombre != 0) {
    const ArgumentJS homol[] = {ArgumentJS::Texte(a.homologation)};
    std::array<SortieScript, 2> sorties{SortieScript::Texte(), SortieScript::Entier()};
    r = usAppelerScriptFacultatif("NKL_DFTControleHomolog", homol, sorties);
    // A zero block size would give an empty receive buffer, so it is refused while invoices are
    // announced.
    if (r == 0 && a.k == 0) {
      tracer_erreur(kSousModule, "La taille max d'un bloc lecteur doit etre < 0 !!!");
      r = kReponseInvalide;
    }
    sortie.sNbZData = places;
    if (r == 0) r = usLECDechargerEtMEFFSETLA(s, a, article, sortie);
  }
  // The single exit once the session object exists; the status so far goes through the closing.
  return s.fermer(r);
}

// ---- invoices of the workstation ------------------------------------------------

// usLECDechargerEtMEFFacturesPdT: the blocks through the block script into
// "ZoneTla".
[[nodiscard]] uint16_t usLECDechargerEtMEFFacturesPdT(SessionLecteur& s, const Annonce& a, uint8_t generation,
                                                      const std::string& article, ZonePubliee& zoneTla) {
  const ArgumentJS args[] = {ArgumentJS::Entier(a.nombre), ArgumentJS::Entier(static_cast<int32_t>(a.total)),
                             ArgumentJS::Entier(static_cast<int32_t>(article.size())), ArgumentJS::Entier(generation)};
  std::array<SortieScript, 1> taille{};
  uint16_t r = usAppelerScriptFacultatif("NKL_TLA_DechargerFactureTaille", args, taille);
  // At least one byte is requested, so a script size of zero or less still creates a zone.
  if (r == 0) r = zoneTla.creer(static_cast<uint32_t>(std::max(taille[0].entier, 1)), true, "ZoneTla");
  // A failure from here on still ends the dialogue and tells the tracking,
  // below.

  Blocs blocs(a);
  std::array<uint8_t, 6> message{};
  uint16_t lg = 0;
  // The first-generation request needs the other source value in each block message.
  const uint8_t source = generation == 1 ? 1 : 0;
  static_cast<void>(usLECMefMsgDechgFacture(message.data(), lg, 1, 3, source));
  bool finDialogue = false;
  for (uint16_t i = 0; r == 0 && i < a.nombre; ++i) {
    bool premier = true, complete = false;
    while (r == 0 && !complete) {
      uint32_t recu = 0;
      r = blocs.recevoir(s, std::span<const uint8_t>(message.data(), lg), recu);
      static_cast<void>(usLECMefMsgDechgFacture(message.data(), lg, 0, 3, source));
      if (r != 0) break;
      const std::span<const uint8_t> b(blocs.tampon.data(), recu);
      // Applies to both generations: a block needs at least one byte beyond its two leading ones.
      if (b.size() <= 2) {
        r = kReponseInvalide;
        break;
      }
      if (generation == 0 && b[0] == kNatureRapport) {
        r = usLECErreurAvecContexte(s.numero(), b);
        break;
      }
      // Only the newer generation's two leading bytes are checked here; for the older one the
      // script interprets the block from its start.
      if (generation == 0 && (b[0] != 0x00 || b[1] != 0x00)) {
        r = kReponseInvalide;
        break;
      }
      // The block is published under a fixed name for the script and released before the next
      // reception, since it refers to the reused buffer.
      ZonePubliee msg;
      r = msg.publier(blocs.tampon.data(), recu, false, "MsgLecteur");
      std::array<SortieScript, 2> drapeaux{};
      if (r == 0) {
        if (generation == 1) {
          // The older script is told the length, whether this is the invoice's first block, and
          // the invoice's index; the newer one needs the length alone.
          const ArgumentJS ab[] = {ArgumentJS::Entier(static_cast<int32_t>(recu)), ArgumentJS::Entier(premier ? 1 : 0),
                                   ArgumentJS::Entier(i)};
          r = usAppelerScriptFacultatif("NKL_TLA_DechargerMEFFACTUREsPdt131", ab, drapeaux);
        } else {
          const ArgumentJS ab[] = {ArgumentJS::Entier(static_cast<int32_t>(recu))};
          r = usAppelerScriptFacultatif("NKL_TLA_DechargerMEFFACTUREsPdt140", ab, drapeaux);
        }
      }
      // Released even if the script failed; the release status counts only when nothing failed
      // before it.
      const uint16_t rl = msg.liberer();
      if (r == 0) r = rl;
      // The script's first output is the end-of-dialogue flag, remembered across blocks; the
      // second says that the current invoice is complete and ends the inner loop.
      finDialogue = finDialogue || drapeaux[0].entier != 0;
      complete = drapeaux[1].entier != 0;
      premier = false;
    }
  }
  if (r == 0 && !finDialogue) {
    tracer_erreur(kSousModule, "Toutes les factures sont recues sans fin de dialogue");
    r = kFinDialogue;
  }
  r = usFinDeDialogue(s, blocs.tampon, r);
  // Reported after the end of dialogue, so a failure in closing also counts as a failed unload: 1
  // for success, 0 otherwise.
  VOR_NKLTraitementFacture(r == 0 ? 1 : 0);
  return r;
}

// The output made by the synchronisation script of the generation used.
[[nodiscard]] uint16_t usDechargerFACPdT_SynchroES(uint8_t generation, uint32_t taille, const std::string& article,
                                                   ZonePubliee& zoneTla, T_MatriceZData& sortie) {
  if (uint16_t r = usMEMCalculeEtAlloueZoneSortie(23, taille, sortie)) return r;
  uint16_t r = 0;
  ZonePubliee vor, zs;
  if (!article.empty())
    r = vor.publier(const_cast<char*>(article.data()), static_cast<uint32_t>(article.size()), false, "ZoneVOR");
  // The script writes through this published zone into the output allocated above, starting from a
  // written length of 0.
  if (r == 0) r = zs.publierSortie(sortie.TZData[0], sortie.TTailleZone[0], 0, "ZoneSortie");
  const ArgumentJS args[] = {ArgumentJS::Entier(static_cast<int32_t>(article.size()))};
  if (r == 0)
    r = usAppelerScriptFacultatif(
        generation == 1 ? "NKL_TLA_DechargerFACPdT_SynchroES131" : "NKL_TLA_DechargerFACPdT_SynchroES140", args);
  uint8_t* octets = nullptr;
  uint32_t ecrit = 0;
  // The written length has to be read before the zone is released; it is what the output is cut to
  // below.
  if (r == 0) r = zs.donnees(octets, ecrit);
  // Both zones are released before either status is examined, so a failure on one does not leave
  // the other published.
  const uint16_t r1 = zs.liberer(), r2 = vor.liberer();
  if (r == 0) r = r1 ? r1 : r2;
  (void)zoneTla;
  if (r == 0) vCouperSortie(sortie, T_PositionMatrice{ecrit, 0});
  return r;
}

[[nodiscard]] uint16_t usLECDechargerFacturesPdT(const char* ressourcePS, const char* ressourceLecteur,
                                                 const char* code, const char* identifiant, AppelService& appel) {
  T_MatriceZData& sortie = appel.sortie;
  const int16_t places = sortie.sNbZData;
  sortie.sNbZData = 0;
  if (uint16_t r = usLECControleTremoEtParametres(ressourcePS, ressourceLecteur, "NKL_DechgFactPdT", code)) return r;
  if (usControleTexte(identifiant, kLgIdentifiant) != 0) return NKL_ERR_PARAMETRE;
  // These checks on the caller's input all come before the session is opened, so a refusal costs
  // no exchange with the reader.
  uint16_t r = MC_usControlerFormatZoneMemoire(appel.zoneEntree);
  if (r == 0) r = usCTUnGrpInPresents(23, appel.entree);
  if (r == 0) r = usAppelerScriptRequis("NKL_TLA_CtrlDechargerFactures", {});
  uint16_t n156 = 0, n166 = 0;
  uint32_t s156 = 0, s166 = 0;
  // Besides checking the identifier against groups 156 and 166, these calls give the counts and
  // sizes from which the output is sized further down.
  if (r == 0) r = usTLAControleFacturesPdT(identifiant, 156, 1, n156, s156);
  if (r == 0) r = usTLAControleFacturesPdT(identifiant, 166, 1, n166, s166);
  if (r != 0) return r;
  std::string triples, article;
  static_cast<void>(usSPDonneArticleConfiguration(ressourcePS, true, triples));
  static_cast<void>(usVOR_DonneArticleConfiguration(triples, article));

  SessionLecteur s;
  r = s.ouvrir("NKL_DechgFactPdT", ressourcePS);
  Annonce a;
  uint8_t generation = 0;
  if (r == 0) {
    tracer(kSousModule, "Demande de dechargement de Factures PdT");
    std::vector<uint8_t> requete;
    r = usRequeteDechargement(s.numero(), 0x09, ressourcePS, code, identifiant, requete);
    if (r == 0) r = usDemande(s, 40, requete, a);
    // A reader that does not know the newer request gets the older one.
    if (r == kCodeInconnu) {
      // From here on the generation selects the block checks, the scripts and the size formula.
      generation = 1;
      // Rebuilt from scratch because usDemande wiped the first request; the session stays the same
      // and only the form byte changes.
      r = usRequeteDechargement(s.numero(), 0x03, ressourcePS, code, identifiant, requete);
      if (r == 0) r = usDemande(s, 40, requete, a);
    }
    vEffacerSecret(requete);
  }
  // Declared outside the unload step so that the zone object lives until the synchronisation
  // script has run.
  ZonePubliee zoneTla;
  if (r == 0 && a.k != 0) {
    r = usLECDechargerEtMEFFacturesPdT(s, a, generation, article, zoneTla);
    // The older generation counts the announced bytes, the newer one the sizes measured in the
    // input; both add the article and 104 bytes per invoice group. With a total of 5000, an
    // article of 120 and two groups 156, the older formula gives 5000 + 120 + 208 = 5328. The
    // 64-bit sum is compared with kMaxBloc before it is narrowed.
    const uint64_t taille = generation == 1 ? uint64_t{a.total} + article.size() + 104ull * n156
                                            : uint64_t{s156} + s166 + article.size() + 104ull * (n156 + n166);
    sortie.sNbZData = places;
    if (r == 0)
      r = taille > kMaxBloc
              ? kErreur
              : usDechargerFACPdT_SynchroES(generation, static_cast<uint32_t>(taille), article, zoneTla, sortie);
  }
  return s.fermer(r);
}

}  // namespace

[[nodiscard]] uint16_t usLireAnnonce(std::span<const uint8_t> reponse, Annonce& a) {
  uint32_t nombre = 0;
  // The length test comes first, as the slices below rely on it. Bytes 45 to 50 hold the total and
  // 51 to 52 the count, so "005328" and "02" read as 5328 bytes in 2 invoices. On failure the
  // total may already have been changed.
  if (reponse.size() < kDebutHomologation || !decimal(reponse.subspan(45, 6), a.total) ||
      !decimal(reponse.subspan(51, 2), nombre))
    return kReponseInvalide;
  // Two digits give 99 at most, so the narrowing loses nothing.
  a.nombre = static_cast<uint16_t>(nombre);
  a.k = reponse[53];
  // Everything after the block size; empty when the answer is exactly 54 bytes long.
  a.homologation.assign(reponse.begin() + kDebutHomologation, reponse.end());
  return 0;
}

[[nodiscard]] uint16_t usLireBlocFSETLA(std::span<const uint8_t> b, bool premier, BlocFSETLA& lu) {
  if (b.size() < 3 || b[0] != 0x00 || b[1] != 0x00) return kReponseInvalide;
  size_t p = 2;
  lu.identifiant.clear();
  if (premier) {
    const size_t l = b[p];
    // The identifier's length comes from the block itself, so it is checked together with the two
    // flags that follow: a length of 9 needs 2 + 1 + 9 + 2 = 14 bytes.
    if (b.size() < p + 1 + l + 2) return kReponseInvalide;
    lu.identifiant.assign(b.begin() + static_cast<long>(p + 1), b.begin() + static_cast<long>(p + 1 + l));
    p += 1 + l;
  }
  if (b.size() < p + 2) return kReponseInvalide;
  lu.finDialogue = b[p] != 0;
  lu.complete = b[p + 1] != 0;
  // May be empty when the block ends with its flags. It is a view, so the caller must use it
  // before receiving the next block.
  lu.donnees = b.subspan(p + 2);
  return 0;
}

}  // namespace nkl

// The arguments are wrapped inside the try as well, so an exception raised there or in the service
// becomes a status instead of reaching the caller.
uint16_t NKL_DechargerFacturesPdT(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                  const char* pcCodePorteur, const char* pcIdentifiant, int16_t sNbZDataIn,
                                  void* const* TZDataIn, const uint32_t* TTailleZoneIn, int16_t* psNbZDataOut,
                                  unsigned char** TZDataOut, uint32_t* TTailleZoneOut) {
  try {
    const nkl::ArgumentsService a =
        nkl::ArgumentsService::blocs(sNbZDataIn, TZDataIn, TTailleZoneIn, psNbZDataOut, TZDataOut, TTailleZoneOut);
    return nkl::usExecuterService(nkl::Service::DechargerFacturesPdT, a, [&](nkl::AppelService& c) {
      return nkl::usLECDechargerFacturesPdT(pcNomRessourcePS, pcNomRessourceLecteur, pcCodePorteur, pcIdentifiant, c);
    });
  } catch (...) {
    return NKL_ERR_MEMOIRE;
  }
}

// Takes no input zones, unlike the workstation service, so only the output side is described to
// usExecuterService.
uint16_t NKL_DechargerFSETLA(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur, const char* pcCodePorteur,
                             const char* pcIdentifiant, int16_t* psNbZDataOut, unsigned char** TZDataOut,
                             uint32_t* TTailleZoneOut) {
  try {
    const nkl::ArgumentsService a = nkl::ArgumentsService::blocs_sortie(psNbZDataOut, TZDataOut, TTailleZoneOut);
    return nkl::usExecuterService(nkl::Service::DechargerFSETLA, a, [&](nkl::AppelService& c) {
      return nkl::usLECDechargerFSETLA(pcNomRessourcePS, pcNomRessourceLecteur, pcCodePorteur, pcIdentifiant, c.sortie);
    });
  } catch (...) {
    return NKL_ERR_MEMOIRE;
  }
}
