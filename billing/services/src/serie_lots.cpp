// Lot certification and lot series: the series rules, the reader session and
// exclusivity kept from the first secured lot of a series to its last lot,
// the certification request in its second-generation form (function 10) with
// the fallback to the first-generation form (function 9), the end of
// communication (function 8), and the certificate written into the lot.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "acces_tables.h"
#include "base_installee.h"
#include "billsvc.h"
#include "catalogue.h"
#include "etat.h"
#include "lecteur.h"
#include "lecteurs.h"
#include "lots.h"
#include "outils_services.h"
#include "script_bridge.h"
#include "trace.h"

namespace nkl {

SerieLots& serie_lots() {
  static SerieLots s;
  return s;
}

// Shutdown ends a series still open.
const bool kFinSerieEnregistree = (vEnregistrerArret(&vLOTTerminerSerie), true);

namespace {

constexpr uint16_t kSousModule = 3;
constexpr uint8_t kFonctionReponse = 7;  // the answer of the lot requests
constexpr uint8_t kFonction131 = 9, kFonction140 = 10, kFonctionFin = 8;
constexpr uint8_t kNormal = 0, kRapport = 1, kFinComm = 2;
constexpr uint8_t kCodeInconnuLecteur = 0x22;  // the reader does not know the request
constexpr size_t kTailleCode = 12;
constexpr size_t kPartieCarte = 2 + kTailleSegmentCtx + kTailleCode;  // PAD, LAD, context, code: 57 bytes
constexpr size_t kDebutDonnees = 1 + kTailleSegmentCtx;               // useful data after a context: 44

enum class Forme : uint8_t { Deuxieme, Premiere, Fin };

// One certification exchange.
struct Certification {
  const LotACertifier& lot;
  uint16_t session = 0;
  bool premier = false;  // first secured lot of the session: the card part is sent
  bool dernier = false;  // last or single lot
  bool fin = false;      // end of communication only
  uint8_t situation = 0;
  T_PositionMatrice placeCertif{};  // the last 32 bytes of the type 6 record in the output
};

// The card part of a request: PAD and LAD of the card resource, the context
// read from the manager, the cardholder code block.
[[nodiscard]] uint16_t usPartieCarte(const Certification& c, std::span<uint8_t> requete, uint16_t& pos) {
  uint8_t pad = 0, lad = 0;
  if (usGTGetPAD(c.lot.ressourcePS, pad) != 0 || usGTGetLAD(c.lot.ressourcePS, lad) != 0) return kRessourceInvalide;
  if (static_cast<size_t>(pos) + kPartieCarte > requete.size()) return NKL_ERR_INTERNE;
  requete[pos++] = pad;
  requete[pos++] = lad;
  if (uint16_t r = usLECInsereCtxMsgIn(c.session, requete, pos)) return r;
  std::span<uint8_t, kTailleCode> code(requete.data() + pos, kTailleCode);
  if (uint16_t r = usLECCtrlEtMajCodePS(code, c.lot.codePorteur)) return r;
  pos = static_cast<uint16_t>(pos + kTailleCode);
  return 0;
}

// Builds one request (usLECMEFMsgLot). The second-generation form is written
// over the head of its own buffer and sent whole; the first-generation form
// is written over the head of its buffer and, after the first secured lot of
// the session, sent without the 57 bytes of the card part.
[[nodiscard]] uint16_t usLECMEFMsgLot(const Certification& c, Forme forme, std::vector<uint8_t>& requete) {
  const LotACertifier& lot = c.lot;
  std::array<uint8_t, 5> entete{};
  uint16_t lgEntete = 0;
  const uint8_t fonction = forme == Forme::Deuxieme   ? kFonction140
                           : forme == Forme::Premiere ? kFonction131
                                                      : kFonctionFin;
  if (uint16_t r = usLECEnteteMsgIn(fonction, entete, lgEntete)) return r;
  // Each request goes into a block of its own exact size, filled without
  // growing; the previous one is wiped before its block goes back.
  auto remplacer = [&requete](size_t taille, auto remplir) {
    std::vector<uint8_t> neuve;
    neuve.reserve(taille);
    remplir(neuve);
    vEffacerSecret(requete);
    requete.swap(neuve);
  };
  if (forme == Forme::Fin) {
    remplacer(lgEntete, [&](std::vector<uint8_t>& v) { v.assign(entete.begin(), entete.begin() + lgEntete); });
    return 0;
  }
  const std::span<uint8_t> tampon = forme == Forme::Deuxieme ? lot.msg140 : lot.msg131;
  const uint16_t h = forme == Forme::Deuxieme ? lot.h10 : lot.h9;
  uint16_t pos = 0;
  std::copy_n(entete.begin(), lgEntete, tampon.begin());
  pos = lgEntete;
  // The card part stays in the buffer only for this request, whatever
  // becomes of it.
  struct EffacerPartieCarte {
    std::span<uint8_t> partie;
    ~EffacerPartieCarte() { vEffacerSecret(partie); }
  } effacer{};
  if (forme == Forme::Deuxieme || c.premier) {
    effacer.partie = tampon.subspan(lgEntete, std::min<size_t>(kPartieCarte, h - lgEntete));
    if (uint16_t r = usPartieCarte(c, tampon.first(h), pos)) return r;
  }
  const size_t fixe = forme == Forme::Deuxieme ? 7 : 2;
  if (pos + fixe > h) return NKL_ERR_INTERNE;
  tampon[pos++] = c.situation;
  if (forme == Forme::Deuxieme) {
    tampon[pos++] = c.premier ? 1 : 0;                 // cardholder code presented
    tampon[pos++] = lot.typeLot == 'F' ? 5 : 6;        // lot certification key
    for (int i = 0; i < 4; ++i) tampon[pos++] = 0xFF;  // ciphering value foreseen for the unit
    remplacer(tampon.size(), [&](std::vector<uint8_t>& v) { v.assign(tampon.begin(), tampon.end()); });
  } else {
    tampon[pos++] = c.dernier ? 1 : 0;
    // After the first secured lot the card part is left out: the record and
    // what follows come right after the last byte.
    const size_t tete = c.premier ? h : pos;
    remplacer(tete + (tampon.size() - h), [&](std::vector<uint8_t>& v) {
      v.assign(tampon.begin(), tampon.begin() + static_cast<std::ptrdiff_t>(tete));
      v.insert(v.end(), tampon.begin() + h, tampon.end());
    });
  }
  return 0;
}

// Sends a request; with `relancer`, an abort by the reader marks the reader's
// configuration to be read again and sends once more.
[[nodiscard]] uint16_t usEnvoyer(const Certification& c, std::vector<uint8_t>& requete, std::vector<uint8_t>& reponse,
                                 uint32_t& recu, bool relancer) {
  const FonctionsTremo& t = etat().tremo;
  std::fill(reponse.begin(), reponse.end(), 0);
  tracer_ligne(kSousModule, 4, "pcMsgIn : fonction %u, %u octets",
               static_cast<unsigned>(requete.size() > 3 ? requete[3] : 0), static_cast<unsigned>(requete.size()));
  uint32_t envoye = static_cast<uint32_t>(requete.size());
  recu = static_cast<uint32_t>(reponse.size());
  uint16_t r = t.Echange(c.session, 0xFFFF, requete.data(), &envoye, reponse.data(), &recu);
  if (r == kAbandonLecteur && relancer) {
    static_cast<void>(usSPUpdateEtatConfigLecteur(c.lot.ressourcePS, "1"));
    envoye = static_cast<uint32_t>(requete.size());
    recu = static_cast<uint32_t>(reponse.size());
    r = t.Echange(c.session, 0xFFFF, requete.data(), &envoye, reponse.data(), &recu);
  }
  vEffacerSecret(requete);
  if (recu > reponse.size()) {
    recu = static_cast<uint32_t>(reponse.size());
    if (r == 0) r = kReponseInvalide;
  }
  tracer(kSousModule, "usResultat apres echange %u", static_cast<unsigned>(r));
  return r;
}

// The checks of an answer and the certificate it brings.
[[nodiscard]] uint16_t usVerifierReponse(const Certification& c, std::span<const uint8_t> reponse) {
  SerieLots& s = serie_lots();
  if (reponse.empty()) return kReponseInvalide;
  switch (reponse[0]) {
    case kRapport: {
      if (uint16_t r = usLECVerifLongueurMessageLecteur(kFonctionReponse, static_cast<uint16_t>(reponse.size())))
        return r;
      return usLECErreurAvecContexte(c.session, reponse);
    }
    case kNormal:
      if (c.fin) {
        tracer_erreur(kSousModule, "Attente de fin de dialogue et NatMess != FinComm");
        return kErrFinDialogue;
      }
      break;
    case kFinComm:
      if (uint16_t r = usLECVerifLongueurMessageLecteur(kFonctionFin, static_cast<uint16_t>(reponse.size()))) return r;
      if (!c.fin) {
        s.ucLecteur140 = 'I';
        tracer_erreur(kSousModule, "Pas fin de dialogue et NatMess = FinComm");
        return kErrFinDialogue;
      }
      break;
    default:
      return kReponseInvalide;
  }
  size_t extrait = 1;
  if (s.ucLecteur140 == 'V' || c.dernier || c.fin) {
    if (uint16_t r = usLECEcritContexte(c.session, reponse, 1)) return r;
    extrait = kDebutDonnees;
  }
  if (c.fin) return 0;
  std::vector<uint8_t> certif;
  if (s.ucLecteur140 == 'F') {
    const size_t reste = reponse.size() - std::min(reponse.size(), extrait);
    if (reste > kTailleCertifLot) {
      tracer_erreur(kSousModule,
                    "Reste du message trop long ( *pusTailleCertifLot (%u) < usTailleMsgOut (%u) - usLgExtrait (%u) )",
                    static_cast<unsigned>(kTailleCertifLot), static_cast<unsigned>(reponse.size()),
                    static_cast<unsigned>(extrait));
      return kReponseInvalide;
    }
    certif.assign(reponse.begin() + static_cast<long>(reponse.size() - reste), reponse.end());
  } else if (uint16_t r = usLECConstitueCertif(reponse, certif)) {
    return r;
  }
  if (certif.empty()) return 0;
  return usMANCopieSegmentDansDataOut(*c.lot.sortie, c.placeCertif, certif.data(),
                                      static_cast<uint32_t>(certif.size()));
}

// One certification exchange (usLECMEFetCertifieLot).
[[nodiscard]] uint16_t usLECMEFetCertifieLot(const Certification& c) {
  SerieLots& s = serie_lots();
  uint16_t taille = 0;
  static_cast<void>(usGTGetTailleMsg(kFonctionReponse, taille));
  std::vector<uint8_t> reponse(std::max<uint16_t>(taille, 1), 0), requete;
  uint32_t recu = 0;
  uint16_t r = 0;
  bool envoye = false;

  auto envoyer = [&](Forme f, bool relancer) {
    r = usLECMEFMsgLot(c, f, requete);
    if (r == 0) r = usEnvoyer(c, requete, reponse, recu, relancer);
    envoye = true;
  };
  auto verifier = [&] {
    if (r == 0) r = usVerifierReponse(c, std::span<const uint8_t>(reponse.data(), recu));
  };
  // A lot that only the second generation may certify: the communication
  // ends (its answer does not count).
  auto refuser = [&] {
    tracer_erreur(kSousModule, "Lot de type %c a securiser et lecteur 1.31", c.lot.typeLot);
    Certification fin = c;
    fin.fin = true;
    if (usLECMEFMsgLot(fin, Forme::Fin, requete) == 0) static_cast<void>(usEnvoyer(fin, requete, reponse, recu, false));
    envoye = false;
    r = kErrLecteurLot;
  };

  if (c.fin) {
    if (s.ucLecteur140 == 'F') {
      envoyer(Forme::Fin, false);
      verifier();
    }
  } else if (c.premier || s.ucLecteur140 == 'I') {
    s.ucLecteur140 = 'V';
    envoyer(Forme::Deuxieme, c.premier);
    verifier();
    if (r == erreur_lecteur(kCodeInconnuLecteur)) {
      s.ucLecteur140 = 'F';
      if (c.lot.typeLot != 'F' && c.lot.securiser) {
        refuser();
      } else {
        envoyer(Forme::Premiere, c.premier);
        verifier();
      }
    }
  } else if (s.ucLecteur140 == 'V') {
    envoyer(Forme::Deuxieme, false);
    verifier();
  } else if (c.lot.typeLot != 'F' && c.lot.securiser) {
    refuser();
  } else {
    envoyer(Forme::Premiere, false);
    verifier();
  }
  (void)envoye;
  // What is known of the reader is forgotten after a faulty exchange.
  if (r == kReponseInvalide || r == kErrFinDialogue || (r & 0xFF00) == kErreurLecteur) s.ucLecteur140 = 'I';
  return r;
}

// ---- the kept session -------------------------------------------------------------

[[nodiscard]] uint16_t usOuvrir(const char* application, const char* ressource, uint16_t& session) {
  uint8_t unite = 0;
  return etat().tremo.OuvrirSession(application, ressource, &session, &unite);
}

// Closes a session of the series that holds no exclusivity of its own.
[[nodiscard]] uint16_t usFermer(uint16_t session, uint16_t excl) {
  return usLECLibererSession(0, session, true, false, excl);
}

// Releases the kept exclusivity and session; the first failure.
[[nodiscard]] uint16_t usLibererSessionGardee() {
  SerieLots& s = serie_lots();
  if (!s.bSessionTenue) return 0;
  s.bSessionTenue = false;
  const uint16_t r = usLECLibererSession(0, s.usNumSessionLot, true, true, s.usNumExclLot);
  s.usNumSessionLot = s.usNumExclLot = 0;
  s.application.clear();
  s.ressource.clear();
  return r;
}

// Opens the series' session. A new session is the first secured one of the
// series: a kept session the manager no longer knows is forgotten. The
// manager's 0x0800 names the kept session only when this series holds one;
// otherwise it is returned as it came.
[[nodiscard]] uint16_t usOuvrirSessionLot(const LotACertifier& lot, const char* application, uint16_t& session,
                                          bool& nouvelle) {
  SerieLots& s = serie_lots();
  nouvelle = false;
  const uint16_t r = usOuvrir(application, lot.ressourcePS, session);
  if (r == 0) {
    nouvelle = true;
    if (s.bSessionTenue) static_cast<void>(usLibererSessionGardee());
    return 0;
  }
  if (r != kSessionDejaOuverte || !s.bSessionTenue) return r;
  session = s.usNumSessionLot;
  return 0;
}

[[nodiscard]] uint16_t usSessionEtrangere() {
  tracer_erreur(kSousModule, "Session deja ouverte hors de la serie => ERR_SECUR_LOT");
  return kErrSecurLot;
}

// Takes the exclusivity of a new session and keeps both for the series; the
// session is closed when the exclusivity cannot be had.
[[nodiscard]] uint16_t usGarderSession(const LotACertifier& lot, const char* application, uint16_t session) {
  SerieLots& s = serie_lots();
  uint16_t excl = 0;
  const uint16_t r = usLECPoseExclusivite(session, kModeFacturation, nullptr, nullptr, excl);
  if (r != 0) {
    static_cast<void>(usFermer(session, excl));
    return r;
  }
  s.bSessionTenue = true;
  s.usNumSessionLot = session;
  s.usNumExclLot = excl;
  s.application = application;
  s.ressource = lot.ressourcePS;
  return 0;
}

// The series rules; a refusal changes nothing.
[[nodiscard]] uint16_t usReglesSerie(const LotACertifier& lot, const char* application) {
  Etat& e = etat();
  SerieLots& s = serie_lots();
  const bool reseau = lot.rang > 3;
  const auto rang = static_cast<RangLot>(lot.rang & 3);
  const char* refus = nullptr;
  switch (rang) {
    case RangLot::Premier:
      if (e.bSerieEnCours) refus = "Premier lot alors qu'une serie est deja en cours => ERR_SECUR_LOT";
      break;
    case RangLot::Courant:
      if (!e.bSerieEnCours) refus = "Lot courant alors qu'aucune serie n'est en cours => ERR_SECUR_LOT";
      break;
    case RangLot::Dernier:
      if (!e.bSerieEnCours) refus = "Dernier lot alors qu'aucune serie n'est en cours => ERR_SECUR_LOT";
      break;
    case RangLot::Unique:
      if (e.bSerieEnCours) refus = "Lot unique alors qu'une serie est en cours => ERR_SECUR_LOT";
      break;
  }
  if (refus) {
    tracer_erreur(kSousModule, "%s", refus);
    return kErrSecurLot;
  }
  if ((rang == RangLot::Courant || rang == RangLot::Dernier) && s.bNQTPrecedent != reseau) {
    tracer_erreur(kSousModule, "Mode de transmission different (bNQTPrecedent = %u) => ERR_SECUR_LOT",
                  static_cast<unsigned>(s.bNQTPrecedent));
    return kErrSecurLot;
  }
  // The kept session serves the lots of its own application and card only.
  if (s.bSessionTenue && (s.application != application || s.ressource != lot.ressourcePS)) {
    tracer_erreur(kSousModule, "Application ou ressource differente de celles de la serie => ERR_SECUR_LOT");
    return kErrSecurLot;
  }
  if (rang == RangLot::Premier) {
    e.bSerieEnCours = true;
    s.bNQTPrecedent = reseau;
  }
  if (rang == RangLot::Dernier) e.bSerieEnCours = false;
  return 0;
}

// A last lot that cannot reach the reader: when an earlier lot of the series
// keeps the reader, the communication ends all the same and the reader is
// released, so that the next series finds it free.
void vFinirSessionGardee(Certification& c) {
  SerieLots& s = serie_lots();
  if (!s.bSessionTenue) return;
  c.session = s.usNumSessionLot;
  c.fin = true;
  static_cast<void>(usLECMEFetCertifieLot(c));
  static_cast<void>(usLibererSessionGardee());
}

// The last lot of a series that secured nothing itself.
[[nodiscard]] uint16_t usDernierLotNonSecurise(Certification& c, const char* application) {
  const LotACertifier& lot = c.lot;
  uint16_t r = usLECControleTremoEtParametres(lot.ressourcePS, lot.ressourceLecteur, application, lot.codePorteur);
  if (r != 0) {
    // The lot itself needs no reader work: it goes out as built.
    vFinirSessionGardee(c);
    return 0;
  }
  bool nouvelle = false;
  r = usOuvrirSessionLot(lot, application, c.session, nouvelle);
  if (r == kSessionDejaOuverte) r = usSessionEtrangere();
  if (r != 0) {
    static_cast<void>(usLibererSessionGardee());  // the series is over all the same
    return r;
  }
  if (nouvelle) {
    tracer(kSousModule, "Dernier lot et aucun n'etait a securiser");
    return usFermer(c.session, 0);
  }
  tracer(kSousModule, "Dernier lot, pas a securiser mais au moins un l'etait = > Fin de communication");
  c.fin = true;
  r = usLECMEFetCertifieLot(c);
  const uint16_t rl = usLibererSessionGardee();
  return r ? r : rl;
}

// usLECCertifierLot.
[[nodiscard]] uint16_t usLECCertifierLot(Certification& c, const char* application) {
  Etat& e = etat();
  const LotACertifier& lot = c.lot;
  if (uint16_t r = usReglesSerie(lot, application)) return r;
  const auto rang = static_cast<RangLot>(lot.rang & 3);
  c.dernier = rang == RangLot::Dernier || rang == RangLot::Unique;

  if (!lot.securiser) return rang == RangLot::Dernier ? usDernierLotNonSecurise(c, application) : 0;

  if (uint16_t r =
          usLECControleTremoEtParametres(lot.ressourcePS, lot.ressourceLecteur, application, lot.codePorteur)) {
    // The series is already closed by its last lot: nothing of it stays held.
    if (rang == RangLot::Dernier) vFinirSessionGardee(c);
    return r;
  }
  bool nouvelle = false;
  uint16_t r = usOuvrirSessionLot(lot, application, c.session, nouvelle);
  switch (rang) {
    case RangLot::Premier:
    case RangLot::Courant:
      if (rang == RangLot::Premier && (r == kSessionDejaOuverte || (r == 0 && !nouvelle))) {
        tracer_erreur(kSousModule, "Premier et session deja ouverte => Erreur !");
        r = kErrSecurLot;
      } else if (r == kSessionDejaOuverte) {
        r = usSessionEtrangere();
      }
      if (r == 0 && rang == RangLot::Courant)
        tracer(kSousModule,
               nouvelle ? "Lot courant mais premier a securiser" : "Lot courant et pas le premier a securiser");
      if (r == 0 && nouvelle) r = usGarderSession(lot, application, c.session);
      c.premier = nouvelle;
      if (r == 0) r = usLECMEFetCertifieLot(c);
      // A failing first or current lot ends the series and frees the reader.
      if (r != 0) {
        static_cast<void>(usLibererSessionGardee());
        e.bSerieEnCours = false;
      }
      return r;
    case RangLot::Dernier:
      if (r == kSessionDejaOuverte) r = usSessionEtrangere();
      if (r == 0) {
        tracer(kSousModule,
               nouvelle ? "Dernier lot et premier a securiser" : "Dernier lot et pas le premier a securiser");
        if (nouvelle) r = usGarderSession(lot, application, c.session);
        c.premier = nouvelle;
        if (r == 0) {
          r = usLECMEFetCertifieLot(c);
          const uint16_t rl = usLibererSessionGardee();
          if (r == 0) r = rl;
        }
      }
      // The series is over: nothing of it stays held.
      static_cast<void>(usLibererSessionGardee());
      return r;
    case RangLot::Unique:
      if (r == kSessionDejaOuverte || (r == 0 && !nouvelle)) {
        tracer_erreur(kSousModule, "Lot unique et session deja ouverte => Erreur !");
        return kErrSecurLot;
      }
      if (r == 0) r = usGarderSession(lot, application, c.session);
      if (r != 0) return r;
      c.premier = true;
      r = usLECMEFetCertifieLot(c);
      {
        const uint16_t rl = usLibererSessionGardee();
        if (r == 0) r = rl;
      }
      return r;
  }
  return NKL_ERR_INTERNE;
}

}  // namespace

// Kind 4 zero bytes, kind 5 a byte with bit 7 set then zero bytes, any other
// kind bytes of the answer.
[[nodiscard]] uint16_t usLECConstitueCertif(std::span<const uint8_t> reponse, std::vector<uint8_t>& certif) {
  certif.clear();
  const uint16_t n = usGTNombreLignes(312);
  for (uint16_t i = 0; i < n; ++i) {
    const auto genre = static_cast<uint8_t>(lGTValeur(312, i, 0));
    const auto lg = static_cast<uint8_t>(lGTValeur(312, i, 1));
    const auto offset = static_cast<uint8_t>(lGTValeur(312, i, 2));
    if (certif.size() + lg > kTailleCertifLot) return kReponseInvalide;
    if (genre == 4) {
      certif.insert(certif.end(), lg, 0);
    } else if (genre == 5) {
      if (lg == 0) continue;
      if (offset >= reponse.size()) return kReponseInvalide;
      certif.push_back(static_cast<uint8_t>(reponse[offset] | 0x80));
      certif.insert(certif.end(), lg - 1u, 0);
    } else {
      if (static_cast<size_t>(offset) + lg > reponse.size()) return kReponseInvalide;
      certif.insert(certif.end(), reponse.begin() + offset, reponse.begin() + offset + lg);
    }
  }
  return 0;
}

[[nodiscard]] uint16_t usLOTCertificationLot(const LotACertifier& lot) {
  if (!lot.sortie || !lot.entree || lot.msg131.size() < static_cast<size_t>(lot.h9) + kTailleType6 ||
      lot.msg140.size() < static_cast<size_t>(lot.h10) + 96 + kTailleCondensat)
    return NKL_ERR_INTERNE;
  // The application name (8 characters at most) and the situation number
  // from the lot characteristics.
  T_PositionMatrice pos{};
  uint32_t lg = 0;
  if (uint16_t r = usMANGetAdresseChamp(lot.groupeCaractLot, 1, 1, *lot.entree, pos, lg)) return r;
  char application[9] = {};
  const uint32_t lgApplication = std::min<uint32_t>(lg, 8);
  if (uint16_t r = usMANExtraitDonneesZDataDansSegment(*lot.entree, pos, lgApplication,
                                                       reinterpret_cast<unsigned char*>(application)))
    return r;
  tracer(kSousModule, "pcNomApplication = %s", application);
  if (uint16_t r = usMANGetAdresseChamp(lot.groupeCaractLot, 1, 5, *lot.entree, pos, lg)) return r;
  unsigned char situation = 0;
  if (lg < 1) return NKL_ERR_INTERNE;
  if (uint16_t r = usMANExtraitDonneesZDataDansSegment(*lot.entree, pos, 1, &situation)) return r;
  tracer(kSousModule, "ucNumLogiqueSituation = %u", static_cast<unsigned>(situation));

  // The type 6 record: the last 128 bytes of field 1 of the output group.
  if (uint16_t r = usMANGetAdresseChamp(lot.groupeLotOut, 1, 1, *lot.sortie, pos, lg)) return r;
  if (lg < kTailleType6) {
    tracer_erreur(kSousModule, "Pas d'enregistrement de type 6 dans le lot (%u octets)", static_cast<unsigned>(lg));
    return NKL_ERR_INTERNE;
  }
  if (usMANAvanceDansZone(*lot.sortie, pos, lg - static_cast<uint32_t>(kTailleType6)) != 0) return NKL_ERR_INTERNE;
  std::array<uint8_t, kTailleType6> type6{};
  if (uint16_t r = usMANExtraitDonneesZDataDansSegment(*lot.sortie, pos, kTailleType6, type6.data())) return r;
  T_PositionMatrice placeCertif = pos;
  if (usMANAvanceDansZone(*lot.sortie, placeCertif, kTailleType6 - kTailleCertifLot) != 0) return NKL_ERR_INTERNE;

  // The scripts may change the record before it goes into the requests.
  uint16_t r = 0;
  {
    ZonePubliee zone;
    r = zone.publier(type6.data(), kTailleType6, false, "Type6");
    const std::string type(1, lot.typeLot);
    const ArgumentJS args[] = {ArgumentJS::Texte(type)};
    if (r == 0) r = usAppelerScriptRequis("NKL_TYPE6", args);
    if (r == 0) std::copy(type6.begin(), type6.end(), lot.msg131.begin() + lot.h9);
    if (r == 0) std::copy_n(type6.begin(), 96, lot.msg140.begin() + lot.h10);
    if (r == 0 && !lot.article.empty()) {
      if (lot.article.size() > lot.msg131.size() - lot.h9 - kTailleType6) return NKL_ERR_INTERNE;
      std::copy(lot.article.begin(), lot.article.end(), lot.msg131.end() - static_cast<long>(lot.article.size()));
    }
    // The digest of the invoices' zone and the article goes with the
    // second-generation request.
    if (r == 0) {
      std::array<uint8_t, kTailleCondensat> condensat{};
      r = SHA_Condensat(lot.msg131.subspan(static_cast<size_t>(lot.h9) + kTailleType6), condensat);
      if (r == 0) std::copy(condensat.begin(), condensat.end(), lot.msg140.begin() + lot.h10 + 96);
    }
    if (r == 0) {
      Certification c{lot};
      c.situation = situation;
      c.placeCertif = placeCertif;
      r = usLECCertifierLot(c, application);
    }
  }
  return r;
}

void vLOTTerminerSerie() {
  Etat& e = etat();
  SerieLots& s = serie_lots();
  if (s.bSessionTenue && e.usEtatTREMO == 0 && e.tremo.Echange) {
    // A first-generation reader waits for the end of communication.
    if (s.ucLecteur140 == 'F') {
      std::array<uint8_t, 5> entete{};
      uint16_t lg = 0;
      if (usLECEnteteMsgIn(kFonctionFin, entete, lg) == 0) {
        std::array<uint8_t, 64> reponse{};
        uint32_t envoye = lg, recu = static_cast<uint32_t>(reponse.size());
        e.tremo.Echange(s.usNumSessionLot, 0xFFFF, entete.data(), &envoye, reponse.data(), &recu);
      }
    }
    static_cast<void>(usLibererSessionGardee());
  }
  s = SerieLots{};
  e.bSerieEnCours = false;
}

}  // namespace nkl
