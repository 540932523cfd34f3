// Portable reader: erasing a kind of data it holds (function 35), its
// identification (function 30, or 42 for older readers) by one reader or by
// every configured one, and its clock (functions 18 and 17).
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "acces_tables.h"
#include "billsvc.h"
#include "cadre.h"
#include "catalogue.h"
#include "etat.h"
#include "lecteur.h"
#include "lecteurs.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

// Talks to portable readers to erase data, identify them, and read or set their clock. Each
// exported function runs its body inside usExecuterService and turns exceptions into
// NKL_ERR_INTERNE. Identification and clock calls build a request and hand it to usLECDialogue,
// while the erase drives a SessionLecteur itself because it needs the session number for the card
// context. Identification answers are decoded by usLECConverMsgLecteurIdTlaDataOut, which follows
// the table layout and appends groups to the output zone. When several readers are asked, they
// share one request buffer and one output writer.
constexpr uint16_t kSousModule = 2;
constexpr size_t kLgRessource = 8, kLgTexte = 9, kLgVersionCDC = 8, kLgDate = 12;
constexpr uint8_t kFonctionEffacer = 35, kFonctionIdent = 30, kFonctionIdentAncien = 42, kFonctionLireDate = 18,
                  kFonctionMajDate = 17;
// The twelve date characters occupy bytes 102 to 113 of the answer, so the exact-length check on
// 122 bytes also guards the copy.
constexpr size_t kTailleReponseDate = 122, kPositionDate = 102;
constexpr uint16_t kGroupeIdentification = 66;
constexpr size_t kChampsAjoutes42 = 5;
constexpr uint16_t kPasDeReponse = 0x0400;

// Looks at nine characters at most, so an overlong name is refused without being read to its end.
// Null is refused, an empty name passes.
bool ressource_valide(const char* r) { return r && strnlen(r, kLgRessource + 1) <= kLgRessource; }

// ---- erase ----------------------------------------------------------------------

[[nodiscard]] uint16_t usTLAEffacerTLA(const char* ps, const char* lecteur, const char* code, const char* texte,
                                       const char* genre) {
  // The status is carried in r through the whole function: each step runs only while it is 0, and
  // all of them lead to the single fermer at the end.
  uint16_t r = usLECControleTremoEtParametres(ps, lecteur, "NKL_EffacerTLA", code);
  if (r == 0) r = usControleTexte(texte, kLgTexte);
  // Only the first three characters of the kind count.
  if (r == 0 && (!genre || (std::strncmp(genre, "PDT", 3) != 0 && std::strncmp(genre, "BEN", 3) != 0 &&
                            std::strncmp(genre, "TLA", 3) != 0)))
    r = NKL_ERR_PARAMETRE;
  SessionLecteur s;
  if (r == 0) r = s.ouvrir("NKL_EffacerTLA", ps);
  if (r == 0) {
    uint32_t taille = 0, tailleReponse = 0;
    static_cast<void>(usLECCalculerTailleMsgIn(kFonctionEffacer, taille));
    std::vector<uint8_t> requete(taille, 0), reponse;
    const uint8_t entete[6] = {1, 4, 0, 0, 6, 1};
    uint16_t position = sizeof entete;
    // One check of the table size covers the head, what is added after it, the nine characters of
    // text and the three of the kind. The copies below have no bounds check of their own and rely
    // on it.
    if (requete.size() < position + 2 + kTailleSegmentCtx + 12 + kLgTexte + 3) r = NKL_ERR_INTERNE;
    if (r == 0) {
      std::copy(std::begin(entete), std::end(entete), requete.begin());
      // position enters just after the head and is moved past the part added here; the text and
      // the kind follow from there.
      r = usLECAjouterPartieCarte(s.numero(), ps, code, requete, position);
    }
    if (r == 0) {
      const size_t n = std::strlen(texte);
      // The text field has a fixed width and is padded with spaces: "AB12" is sent as "AB12" and
      // five spaces. The copy relies on the control at the start of the function to keep n within
      // nine.
      std::fill_n(requete.begin() + position, kLgTexte, ' ');
      std::copy_n(texte, n, requete.begin() + position);
      position = static_cast<uint16_t>(position + kLgTexte);
      // Exactly three characters go out, without a terminator, so a longer kind such as "BENEF" is
      // sent as "BEN".
      std::copy_n(genre, 3, requete.begin() + position);
      position = static_cast<uint16_t>(position + 3);
      // A zero size is refused as well, since the answer buffer would have no first byte to read.
      if (usLECCalculerTailleMsgOut(kFonctionEffacer, tailleReponse) != 0 || tailleReponse == 0) r = NKL_ERR_INTERNE;
    }
    uint32_t recu = 0;
    if (r == 0) {
      reponse.assign(tailleReponse, 0);
      r = s.echanger(std::span<const uint8_t>(requete.data(), position), reponse, recu, true);
    }
    // The request was built with the holder's code, so it is wiped as soon as the exchange is
    // over, whatever its result, and before the answer is judged.
    vEffacerSecret(requete);
    if (r == 0 && recu == 0) r = kReponseInvalide;
    if (r == 0) r = usLECVerifLongueurMessageLecteur(kFonctionEffacer, static_cast<uint16_t>(recu));
    if (r == 0) {
      const std::span<const uint8_t> a(reponse.data(), recu);
      // The first byte decides: 1 is an error that comes with a context, 0 is success with the
      // context to store starting at byte 2, and any other value is refused. The empty answer was
      // ruled out above, so a[0] exists.
      if (a[0] == 1)
        r = usLECErreurAvecContexte(s.numero(), a);
      else if (a[0] != 0)
        r = kReponseInvalide;
      else
        r = usLECEcritContexte(s.numero(), a, 2);
    }
  }
  return s.fermer(r);
}

// ---- identification ------------------------------------------------------------

// One reader: function 30, then 42 when the reader does not know it.
[[nodiscard]] uint16_t identifier(const char* ressource, std::vector<uint8_t>& requete, EcritureSortie& e) {
  // Remembers which request was answered in the end, because the conversion below picks the field
  // layout by function number.
  uint8_t fonction = kFonctionIdent;
  uint32_t taille = 0;
  static_cast<void>(usLECCalculerTailleMsgOut(fonction, taille));
  std::vector<uint8_t> reponse(std::max<uint32_t>(taille, 2), 0);
  // This byte differs between the two requests, 7 for function 30 and 1 for function 42. It is set
  // again at each call because the buffer is shared: the previous reader may have left it at 1.
  requete[4] = 7;
  // lg goes in as the room in the buffer, capped at 16 bits, and comes back as the length
  // received.
  uint16_t lg = static_cast<uint16_t>(std::min<size_t>(reponse.size(), 0xFFFF));
  uint16_t r = usLECDialogue("NKL_IdentTLA", ressource, kModeFacturation, fonction, requete, reponse.data(), &lg);
  // Only this status leads to the second request; any other failure is returned as it is.
  if (r == kCodeInconnu) {
    tracer(kSousModule, "Identification inconnue du lecteur : requete de l'ancienne generation");
    fonction = kFonctionIdentAncien;
    requete[4] = 1;
    // Set again because the first dialogue may have changed it. The buffer sized for function 30
    // also receives the answer to 42.
    lg = static_cast<uint16_t>(std::min<size_t>(reponse.size(), 0xFFFF));
    r = usLECDialogue("NKL_IdentTLA", ressource, kModeFacturation, fonction, requete, reponse.data(), &lg);
  }
  if (r != 0) return r;
  if (lg < 2) return kReponseInvalide;
  if (reponse[1] != 0) return erreur_lecteur(reponse[1]);
  // The first two bytes are the reader's status, already checked, so the fields start at offset 2.
  return usLECConverMsgLecteurIdTlaDataOut(fonction, std::span<const uint8_t>(reponse.data(), lg), 2, e);
}

// A null reader name is valid and means every configured reader. A refusal on the parameters comes
// before any allocation; after the allocation the output sizes are set on each return path.
[[nodiscard]] uint16_t usLECIdentifierTLA(const char* ressource, const char* versionCDC, const T_MatriceZData& sortie) {
  if (!versionCDC || strnlen(versionCDC, kLgVersionCDC + 1) > kLgVersionCDC) {
    tracer_erreur(kSousModule, "pcNumVersionCDC = NULL");
    return NKL_ERR_PARAMETRE;
  }
  if (ressource && !ressource_valide(ressource)) {
    tracer_erreur(kSousModule, "pcNomRessourceLecteur > %d", static_cast<int>(kLgRessource));
    return NKL_ERR_PARAMETRE;
  }
  if (ressource)
    if (uint16_t r = usLECCtrlLAD(0, ressource)) return r;

  // The output, allocated before the reader manager is looked at; it stays
  // with the caller whatever follows.
  uint32_t taille = 0;
  if (uint16_t r = usMEMCalculerTailleDataOut(kFonctionIdent, 99, taille)) return r;
  // Computed in 64 bits so that the product cannot wrap before it is compared with the 32-bit
  // limit. A size of 2000 and three readers ask for 6000 bytes; with no reader configured the
  // total is 0 and the call is refused.
  uint64_t total = taille;
  if (!ressource) total *= etat().pdtConfig.size();
  if (total == 0 || total > 0xFFFFFFFFull) return NKL_ERR_INTERNE;
  T_MatriceZData m = sortie;
  if (uint16_t r = usMEMAllouerZoneSortie(static_cast<uint32_t>(total), m)) return r;
  // Nothing written yet: the output size is 0 until the end.
  const uint16_t refus = etat().usEtatTREMO != 0 ? etat().usEtatTREMO
                         : etat().bSerieEnCours  ? NKL_ERR_SERIE_EN_COURS
                                                 : 0;
  if (refus != 0) {
    for (int16_t i = 0; i < m.sNbZData; ++i) m.TTailleZone[i] = 0;
    return refus;
  }

  uint32_t tailleRequete = 0;
  static_cast<void>(usLECCalculerTailleMsgIn(kFonctionIdent, tailleRequete));
  // Eighteen bytes are the head (6), the four-byte version (4) and the longest versionCDC (8), so
  // both copies fit whatever the tables say.
  std::vector<uint8_t> requete(std::max<uint32_t>(tailleRequete, 18), 0);
  const uint8_t entete[6] = {1, 4, 0, 0, 7, 1};
  std::copy(std::begin(entete), std::end(entete), requete.begin());
  std::memcpy(&requete[6], etat().versions.champ(VersionsPdT::kNkl), 4);
  // Copied without its terminator. A shorter version leaves zeros behind it: "1.40" fills bytes 10
  // to 13, and 14 to 17 stay 0.
  std::memcpy(&requete[10], versionCDC, std::strlen(versionCDC));

  EcritureSortie e{m};
  uint16_t r = 0;
  if (ressource) {
    r = identifier(ressource, requete, e);
  } else {
    bool avertissement = false;
    std::string nom;
    // Walks the configured names, first then next, until the list ends or a reader fails with
    // something other than kPasDeReponse.
    for (uint16_t rn = usGTGetNomRessPAD(kPremier, nom); r == 0 && rn == 0; rn = usGTGetNomRessPAD(kSuivant, nom)) {
      r = identifier(nom.c_str(), requete, e);
      // One reader with this status must not hide the others. If the second of three returns it,
      // the first and third are still written to the output, and the call ends with 0x0400 as a
      // warning.
      if (r == kPasDeReponse) {
        avertissement = true;
        r = 0;
      }
    }
    if (r == 0 && avertissement) r = kPasDeReponse;
  }
  // Done on failure too, so the size covers what had been written when the walk stopped.
  m.TTailleZone[e.fin.usIndiceMatrice] = e.fin.szPosDansMatrice;
  return r;
}

// ---- clock ---------------------------------------------------------------------

[[nodiscard]] uint16_t requete_simple(uint8_t fonction, std::vector<uint8_t>& requete, uint16_t& lg) {
  // The buffer gets the full size given by the tables, while lg counts the head alone. Callers
  // append their data at lg and send only the bytes up to it.
  uint32_t taille = 0;
  static_cast<void>(usLECCalculerTailleMsgIn(fonction, taille));
  requete.assign(taille, 0);
  std::array<uint8_t, 5> entete{};
  // The head is built in a small array and its length compared with the buffer before anything is
  // copied.
  if (usLECEnteteMsgIn(fonction, entete, lg) != 0 || lg > requete.size()) return NKL_ERR_INTERNE;
  std::copy_n(entete.begin(), lg, requete.begin());
  return 0;
}

[[nodiscard]] uint16_t usLECLireDateLecteur(const char* ressource, char* date) {
  if (etat().usEtatTREMO != 0) return etat().usEtatTREMO;
  if (!date || !ressource_valide(ressource)) return NKL_ERR_PARAMETRE;
  if (uint16_t r = usLECCtrlLAD(0, ressource)) return r;
  std::vector<uint8_t> requete, reponse;
  uint16_t lg = 0;
  uint32_t taille = 0;
  if (uint16_t r = requete_simple(kFonctionLireDate, requete, lg)) return r;
  if (usLECCalculerTailleMsgOut(kFonctionLireDate, taille) != 0 || taille == 0) return NKL_ERR_INTERNE;
  reponse.assign(taille, 0);
  uint16_t recu = static_cast<uint16_t>(std::min<uint32_t>(taille, 0xFFFF));
  uint16_t r = usLECDialogue("NKL_LireDate", ressource, kModeFacturation, kFonctionLireDate,
                             std::span<const uint8_t>(requete.data(), lg), reponse.data(), &recu);
  if (r) return r;
  if (recu < 2) return kReponseInvalide;
  // Judged before the exact length, because a refusal may be shorter than 122 bytes and its code
  // would otherwise be lost behind kReponseInvalide.
  if (reponse[1] != 0) return erreur_lecteur(reponse[1]);
  if (recu != kTailleReponseDate) {
    tracer_erreur(kSousModule, "Taille du message lecteur incorrect (%u)", static_cast<unsigned>(recu));
    return kReponseInvalide;
  }
  // The date is checked in this zeroed copy, which also supplies the terminator. The caller's
  // buffer is written only once the date is valid; it must hold 13 bytes.
  char lu[kLgDate + 1] = {};
  std::memcpy(lu, &reponse[kPositionDate], kLgDate);
  if (usMANIsDate12(lu) != 0) return kReponseInvalide;
  std::memcpy(date, lu, kLgDate + 1);
  // The date is held as year, month, day, hour, minute: "202403151430" is traced as 15/03/2024 and
  // 14:30.
  tracer(kSousModule, "Date = %c%c/%c%c/%c%c%c%c  Heure = %c%c:%c%c", lu[6], lu[7], lu[4], lu[5], lu[0], lu[1], lu[2],
         lu[3], lu[8], lu[9], lu[10], lu[11]);
  return 0;
}

[[nodiscard]] uint16_t usLECMajDateLecteur(const char* ressource, const char* date) {
  if (etat().usEtatTREMO != 0) return etat().usEtatTREMO;
  // The length must be exactly twelve. Looking at thirteen characters at most is enough to tell a
  // longer text, and the null test comes first so that strnlen never sees a null date.
  if (!date || !ressource_valide(ressource) || strnlen(date, kLgDate + 1) != kLgDate) return NKL_ERR_PARAMETRE;
  if (usMANIsDate12(date) != 0) return NKL_ERR_PARAMETRE;
  if (uint16_t r = usLECCtrlLAD(0, ressource)) return r;
  std::vector<uint8_t> requete, reponse;
  uint16_t lg = 0;
  uint32_t taille = 0;
  if (uint16_t r = requete_simple(kFonctionMajDate, requete, lg)) return r;
  // requete_simple guarantees room for the head alone, so the room for the date is checked here
  // before the copy.
  if (requete.size() < lg + kLgDate) return NKL_ERR_INTERNE;
  std::memcpy(&requete[lg], date, kLgDate);
  lg = static_cast<uint16_t>(lg + kLgDate);
  if (usLECCalculerTailleMsgOut(kFonctionMajDate, taille) != 0 || taille == 0) return NKL_ERR_INTERNE;
  // At least two bytes, since the status is read from reponse[1].
  reponse.assign(std::max<uint32_t>(taille, 2), 0);
  uint16_t recu = static_cast<uint16_t>(std::min<size_t>(reponse.size(), 0xFFFF));
  uint16_t r = usLECDialogue("NKL_MajDate", ressource, kModeFacturation, kFonctionMajDate,
                             std::span<const uint8_t>(requete.data(), lg), reponse.data(), &recu);
  if (r) return r;
  if (recu < 2) return kReponseInvalide;
  if (reponse[1] != 0) return erreur_lecteur(reponse[1]);
  return 0;
}

}  // namespace

// Turns an identification answer into output groups by following the layout tables of the given
// function: super-groups, their repeats, groups, fields and sub-fields. The answer carries no
// field lengths that are read here; the widths all come from the tables. Groups written before an
// error remain in the output writer.
[[nodiscard]] uint16_t usLECConverMsgLecteurIdTlaDataOut(uint8_t fonction, std::span<const uint8_t> reponse,
                                                         uint32_t debut, EcritureSortie& e) {
  std::vector<SuperGroupeLect> d;
  if (uint16_t r = usGTLireDisposition(fonction, d)) return r;
  size_t position = debut;
  // Takes the next field. The position moves by the full table width, while the output receives
  // the length left after reduction, so the two must not be confused.
  auto prendre = [&](uint16_t lgChamp, uint8_t genre) -> uint16_t {
    // The min keeps the unsigned subtraction from wrapping when the position is beyond the end.
    // With 20 bytes received and the position at 18, a field of 4 exceeds the 2 left and the
    // answer is refused.
    if (lgChamp > reponse.size() - std::min(position, reponse.size())) return kReponseInvalide;
    const unsigned char* o = reponse.data() + position;
    uint32_t lg = lgChamp;
    position += lgChamp;
    vMANReduireTailleSegment(o, lg, genre);
    return e.ajouter(o, lg);
  };
  for (const SuperGroupeLect& sg : d) {
    // The table gives the largest number of repeats; an answer that ends cleanly between two of
    // them is complete. One that ends inside a group fails in prendre.
    for (uint32_t occ = 0; occ < sg.occLecteur && position < reponse.size(); ++occ) {
      for (const GroupeLect& g : sg.groupes) {
        if (uint16_t r = e.ouvrir(g.id)) return r;
        for (const ChampLect& c : g.champs) {
          if (c.sousChamps.empty()) {
            if (uint16_t r = prendre(c.lg, c.genre)) return r;
            continue;
          }
          // The same rule for sub-fields: their repeats stop at the table maximum or at the end of
          // the answer, and a set cut in the middle is refused.
          for (uint32_t k = 0; k < c.occMax && position < reponse.size(); ++k)
            for (const SousChampLect& sc : c.sousChamps)
              if (uint16_t r = prendre(sc.lg, sc.genre)) return r;
        }
        // In an answer to function 42, group 66 is completed with five empty fields after those
        // that were read.
        if (fonction == kFonctionIdentAncien && g.id == kGroupeIdentification)
          for (size_t k = 0; k < kChampsAjoutes42; ++k)
            if (uint16_t r = e.ajouter(nullptr, 0)) return r;
      }
    }
  }
  return 0;
}

}  // namespace nkl

// No zones are exchanged, hence the empty service arguments.
uint16_t NKL_EffacerTLA(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur, const char* pcCodePorteur,
                        const char* pcIdentifiant, const char* pcGenre) {
  try {
    return nkl::usExecuterService(nkl::Service::EffacerTLA, {}, [&](nkl::AppelService&) {
      return nkl::usTLAEffacerTLA(pcNomRessourcePS, pcNomRessourceLecteur, pcCodePorteur, pcIdentifiant, pcGenre);
    });
  } catch (...) {
    return NKL_ERR_INTERNE;
  }
}

// The output pointers pass through the service arguments, and the body works on the c.sortie that
// the wrapper provides.
uint16_t NKL_IdentifierTLA(const char* pcNomRessourceLecteur, const char* pcNumVersionCDC, void** pZDataOut,
                           uint32_t* pszTailleDataOut) {
  try {
    nkl::ArgumentsService a;
    a.pZDataOut = pZDataOut;
    a.pszTailleDataOut = pszTailleDataOut;
    return nkl::usExecuterService(nkl::Service::IdentifierTLA, a, [&](nkl::AppelService& c) {
      return nkl::usLECIdentifierTLA(pcNomRessourceLecteur, pcNumVersionCDC, c.sortie);
    });
  } catch (...) {
    return NKL_ERR_INTERNE;
  }
}

// pcDate receives twelve characters and a terminator on success and is left untouched by a failed
// call to usLECLireDateLecteur.
uint16_t NKL_LireDateLecteur(const char* pcNomRessourceLecteur, char* pcDate) {
  try {
    return nkl::usExecuterService(nkl::Service::LireDateLecteur, {}, [&](nkl::AppelService&) {
      return nkl::usLECLireDateLecteur(pcNomRessourceLecteur, pcDate);
    });
  } catch (...) {
    return NKL_ERR_INTERNE;
  }
}

// Expects the same twelve-character form that NKL_LireDateLecteur returns, so a date read from one
// reader can be passed on to another.
uint16_t NKL_MajDateLecteur(const char* pcNomRessourceLecteur, const char* pcDate) {
  try {
    return nkl::usExecuterService(nkl::Service::MajDateLecteur, {}, [&](nkl::AppelService&) {
      return nkl::usLECMajDateLecteur(pcNomRessourceLecteur, pcDate);
    });
  } catch (...) {
    return NKL_ERR_INTERNE;
  }
}
