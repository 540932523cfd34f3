/*
 * Runs the console's card operations: introduction, card or reader change, reading of data,
 * situations and certificates, and presentation, change or unblocking of the cardholder code. A
 * scenario calls NIVEX wrappers, then decides from the global CR, and for codes from the counters
 * in EtatCarte, what to show and which menu items to leave enabled. CR holds the latest status, so
 * it must be tested before the next call. Introduction outcomes end in UpControls, while the code
 * scenarios apply the Reset functions themselves. The reads set flags such as sInfosPSInit before
 * SetData or SetSit runs.
 */
#include "scenarios.h"

#include <string.h>

#include <cstring>
#include <ctime>

#include "codetexts.h"
#include "dataviews.h"
#include "frame.h"
#include "logs.h"
#include "menus.h"
#include "screens.h"
#include "text.h"
#include "widgets.h"
#include "wrappers.h"

namespace cp {

// Set once a code has been sent to the card, so that a scenario cancelled before that leaves no
// journal entry. ModificationCP and RecycleCP also use it to log once however many retries follow.
bool consigne;

namespace {

const char* const kMsgDefinitif = "Cette carte est définitivement bloquée et doit être remplacée.";
const char* const kMsgQuatre = "Le code porteur est un code à quatre chiffres. Saissisez à nouveau le code porteur.";
const char* const kMsgHuit =
    "Le code de déblocage est un code à huit chiffres. Saissisez à nouveau le code de déblocage.";
const char* const kMsgBloquee =
    "Cette carte est bloquée (3 codes erronés).\nVoulez-vous la débloquer (vous devrez saisir le code de "
    "déblocage) ?";
const char* const kMsgPasZRM = "La carte dans le lecteur n'est pas une ZRM";
const char* const kMsgPasPS = "La carte dans le lecteur n'est pas une carte PS";
const char* const kMsgInutilisable = "Carte inutilisable suite %s un incident lors de son actualisation";

// A code typed by the user: wiped when it goes.
template <int N>
struct Code {
  // One byte more than the code for the terminator: Code<8> holds 9. The asking functions receive
  // a bare char pointer, so they cannot check this size themselves.
  char text[N + 1] = {};
  ~Code() { Effacer(); }
  // explicit_bzero is used because a plain memset on a buffer about to die may be removed as a
  // dead store. It also leaves an empty string, ready for the next entry.
  void Effacer() { explicit_bzero(text, sizeof text); }
  bool Chiffres() const { return CodeDeChiffres(text, N); }
};

std::string Date() { return time_tToDateStr(std::time(nullptr)); }

// The date is passed in so that a scenario can log the time it started, even when the entry is
// written after the user's input.
void Journal(const std::string& date, const char* what) { EcrireFichier(kJournal, "%s  %s", date.c_str(), what); }

void MsgErreur(const char* where) {
  // Reads CR at the time of the call, so it must come before another NIVEX call replaces the
  // status being reported.
  MsgOk(Format("Erreur %u (%xh) = %s dans %s", CR, CR, LibelleCR(CR), where).c_str());
}

// Bits of the card state word.
bool CodePresente() { return (EtatCarte & 0x0004) != 0; }
// Bits 8 to 11 of the state word. Zero here together with zero code tries means a definitive
// block; nonzero with zero code tries means the card can still be unblocked.
int Compteur3(uint16_t etat) { return (etat >> 8) & 0x0F; }

// Asks a code of exactly N digits until one is given; false for
// "Annuler". Anything else gets the message and never reaches the card.
template <int N>
bool Demander(Code<N>& code, int (*ask)(char*), const char* notDigits) {
  for (;;) {
    if (!ask(code.text)) return false;
    if (code.Chiffres()) return true;
    MsgOk(notDigits);
  }
}

// Two separate loops: once the new code has four digits it is kept, and a bad or different
// confirmation asks for the confirmation alone again. To choose another new code the user has to
// cancel.
bool DemanderNouveau(Code<4>& nouveau, Code<4>& confirmation) {
  for (;;) {
    if (!GetNewCP(nouveau.text, "Saisissez le nouveau code porteur puis validez")) return false;
    if (nouveau.Chiffres()) break;
    MsgOk(kMsgQuatre);
  }
  for (;;) {
    if (!GetNewCP(confirmation.text, "Confirmez le nouveau code porteur puis validez")) return false;
    if (!confirmation.Chiffres()) {
      MsgOk(kMsgQuatre);
    } else if (std::strcmp(confirmation.text, nouveau.text) != 0) {
      MsgOk("Code de confirmation éronné.");
    } else {
      return true;
    }
  }
}

// The format is not a literal here, so the compiler cannot check it: it must hold exactly one %d,
// as the two messages below do.
int QuestionEssais(const char* format, int tries) { return QuestionOuiNon(Format(format, tries).c_str()); }

const char* const kMsgCodeErrone =
    "Ce code porteur est erroné.\nIl ne reste que %d tentative(s).\nVoulez-vous réessayer ?";
const char* const kMsgDeblocageErrone =
    "Ce code de déblocage est erroné.\nIl ne reste que %d tentative(s).\nVoulez-vous réessayer ?";

// bCarteSousTension after each introduction outcome.
bool SousTension(int outcome) {
  // Tells whether a card is in the reader and answering, not whether it is usable: a foreign,
  // invalidated or blocked card counts too. Reader faults, a refused introduction and other errors
  // give false.
  return outcome == kCartePrete || outcome == kPasCartePS || outcome == kCarteInvalidee || outcome == kCodeBloque ||
         outcome == kFichierInvalide;
}

}  // namespace

// ---- continuation and resets ----

int RegleContinuation(uint16_t code) {
  // These statuses concern one request or the state of the code, not the link with the card, so a
  // sequence of reads can go on after them. They are tested before the ranges below and therefore
  // win over them.
  switch (code) {
    case ZRM_OK:
    case ZRM_CARTE_BLOQUEE:
    case ZRM_CODE_REQUIS:
    case ZRM_REFUSE:
    case ZRM_CARTE_INVALIDEE:
    case ZRM_FICHIER_INVALIDE:
    case ZRM_CONTROLE_INCORRECT:
      return 0;
    default:
      break;
  }
  // Both tests rely on the numeric order of the ZRM constants: a new status placed between these
  // bounds falls under the reset rule unless the switch above lists it.
  if ((code >= ZRM_ARRET_SERVICE && code <= ZRM_CARTE_NON_RECONNUE) ||
      (code >= ZRM_MANQUE_RESSOURCE && code <= ZRM_ERREUR_LOGICIELLE)) {
    return 1;
  }
  return 2;
}

int CR_StopRoutine() {
  const int rule = RegleContinuation(CR);
  // Only rule 1 resets. Rule 2 stops the sequence but leaves the displayed data and the menu as
  // they are.
  if (rule == 1) ResetEtatCarteChange();
  return rule == 0 ? 0 : 1;
}

void ResetEtatCarteChange() {
  EnableIntroModules(false);
  EnableModuleSet(kBitsLogsQuitter, true);
  // The copy is taken before the introduction item is enabled below, so it does not record that
  // change; moving the line would alter the saved set.
  SaveEnabledModuleSet = EnabledModules;
  ChangeLabel(kBitIntroduction, "Introduction carte");
  EnableModule(kBitIntroduction, true);
  ClearData();
  ClearSit();
  bCarteSousTension = false;
}

void ResetDonnees() { sInfosPSInit = sInfosPorteurInit = sInfosCarteInit = false; }

// True means the code can be used again: the four items that need it are enabled and unblocking is
// disabled. False is the reverse, leaving unblocking as the way forward.
void ResetCarteBloquee(bool on) {
  for (uint32_t bit : {kBitX509, kBitSituations, kBitSaisirCode, kBitChangerCode}) EnableModule(bit, on);
  EnableModule(kBitDebloquer, !on);
}

void ResetCarteDefinitivementBloquee() {
  for (uint32_t bit : {kBitX509, kBitSituations, kBitSaisirCode, kBitChangerCode, kBitDebloquer}) {
    EnableModule(bit, false);
  }
}

// Code tries left, in bits 4 to 7. With a state of 0x3324 this gives 2, Compteur3 gives 3 and
// EssaisDeblocage gives 3.
int EssaisCode(uint16_t etat) { return (etat >> 4) & 0x0F; }
int EssaisDeblocage(uint16_t etat) { return (etat >> 12) & 0x0F; }
bool DefinitivementBloquee(uint16_t etat) {
  // No unblocking tries left is enough by itself. For example 0x0334 is definitive, and so is
  // 0x3004 since both other counters are zero, whereas 0x3304 can still be unblocked.
  return EssaisDeblocage(etat) == 0 || (Compteur3(etat) == 0 && EssaisCode(etat) == 0);
}

int CacherVue() {
  // Read before hiding, because the caller needs the log that was on screen. Zero stands for the
  // picture, so a log number must not be zero.
  const int shown = NoFicAffiche;
  if (shown) {
    CacherFichier();
  } else {
    ShowVisuel(0);
  }
  return shown;
}

void RestaurerVue(int log) {
  if (log) {
    AfficherFichier(log);
  } else {
    ShowVisuel(1);
  }
}

// ---- reading the card data ----

void _LectureDonnees(bool labels) {
  ClearData();
  if (labels) {
    InitProgressBar(3, 0);
    LabelProgressBar("%s", "Services ZRM en cours (1/3): ZRM_InfosPS2");
  }
  NIVEX_InfosPS2();
  // The flag needs ZRM_OK, while CR_StopRoutine is more lenient: after a refusal, for instance,
  // this flag stays false but the next record is still read.
  sInfosPSInit = CR == ZRM_OK;
  if (!CR_StopRoutine()) {
    if (labels) LabelProgressBar("%s", "Services ZRM en cours (2/3): ZRM_InfosPorteur");
    NIVEX_InfosPorteur();
    sInfosPorteurInit = CR == ZRM_OK;
    if (!CR_StopRoutine()) {
      if (labels) LabelProgressBar("%s", "Services ZRM en cours (3/3): ZRM_InfosCarte");
      NIVEX_InfosCarte();
      sInfosCarteInit = CR == ZRM_OK;
    }
  }
  if (labels) EndProgressBar(0);
  // Runs even after an early stop, so that the records read so far are taken into account. Callers
  // test CR afterwards to learn how the last read ended.
  SetData();
}

// ---- introduction ----

namespace {
// The outcome of the statuses every scenario treats alike; 0 for those each
// treats its own way.
int IssueCommune(uint16_t cr) {
  struct Ligne {
    uint16_t cr;
    int issue;
  };
  static constexpr Ligne kIssues[] = {{ZRM_LECTEUR_MUET, kDefautLecteur},     {ZRM_ERREUR_TRANSMISSION, kDefautLecteur},
                                      {ZRM_CARTE_HORS_TENSION, kHorsTension}, {ZRM_PAS_DE_CARTE, kHorsTension},
                                      {ZRM_CARTE_BLOQUEE, kCodeBloque},       {ZRM_CARTE_INVALIDEE, kCarteInvalidee}};
  for (const Ligne& l : kIssues)
    if (l.cr == cr) return l.issue;
  // Zero doubles as "not settled yet" for the callers, so no outcome in the table may be zero.
  return 0;
}
}  // namespace

// Works in three stages, each skipped once an outcome is set: test for a card, introduce it if
// needed, then read its data. The menu flag adds the view changes and progress display; without it
// the start-up call stays quieter.
int _IntroductionCarte(bool menu, bool journal) {
  if (journal) Journal(Date(), "Introduction carte");
  if (menu) {
    CacherVue();
    OperationEnCours("Introduction carte en cours...");
  }
  int outcome = 0;
  bool introduire = false;
  NIVEX_TestPresenceCarte();
  switch (CR) {
    // The card is already introduced, even if blocked or invalidated, so the flow goes straight to
    // the reading, which settles the outcome.
    case ZRM_OK:
    case ZRM_CARTE_BLOQUEE:
    case ZRM_CARTE_INVALIDEE:
      break;
    // A card without power or a stopped service needs an introduction but no question to the user,
    // unlike an empty reader below.
    case ZRM_ARRET_SERVICE:
    case ZRM_CARTE_HORS_TENSION:
      introduire = true;
      break;
    case ZRM_LECTEUR_MUET:
    case ZRM_ERREUR_TRANSMISSION:
      outcome = kDefautLecteur;
      break;
    case ZRM_PAS_DE_CARTE:
      if (DemandeIntroCarte()) {
        introduire = true;
      } else {
        outcome = kIntroRefusee;
      }
      break;
    case ZRM_CARTE_NON_RECONNUE:
      MsgOk(kMsgPasZRM);
      outcome = kPasCartePS;
      break;
    default:
      MsgErreur("ZRM_TestPresenceCarte");
      outcome = kAutreErreur;
      break;
  }
  if (!outcome && introduire) {
    NIVEX_IntroductionCarte();
    switch (CR) {
      case ZRM_OK:
      case ZRM_CARTE_BLOQUEE:
      case ZRM_CARTE_INVALIDEE:
        break;
      case ZRM_LECTEUR_MUET:
      case ZRM_ERREUR_TRANSMISSION:
        outcome = kDefautLecteur;
        break;
      case ZRM_CARTE_HORS_TENSION:
      case ZRM_PAS_DE_CARTE:
        outcome = kHorsTension;
        break;
      case ZRM_CARTE_NON_RECONNUE:
        if (!menu) MsgOk(kMsgPasZRM);
        outcome = kPasCartePS;
        break;
      case ZRM_FICHIER_INVALIDE:
        MsgOk(Format(kMsgInutilisable, "à").c_str());
        outcome = kFichierInvalide;
        break;
      default:
        MsgErreur("ZRM_IntroductionCarte");
        outcome = kAutreErreur;
        break;
    }
  }
  if (!outcome) {
    bCarteSousTension = true;
    // Ends the waiting message first, since the reading shows a progress bar of its own.
    if (menu) FinOperationEnCours();
    _LectureDonnees(menu);
    outcome = IssueCommune(CR);
    if (!outcome) {
      switch (CR) {
        case ZRM_OK:
          // A successful read does not prove that the code is usable: a state of 0x3304 has no
          // code tries left and gives kCodeBloque, while 0x3334 gives kCartePrete.
          outcome = EssaisCode(EtatCarte) == 0 ? kCodeBloque : kCartePrete;
          break;
        case ZRM_CARTE_NON_RECONNUE:
          MsgOk(kMsgPasZRM);
          outcome = kPasCartePS;
          break;
        default:
          MsgErreur("la lecture des informations de la carte.");
          outcome = kAutreErreur;
          break;
      }
    }
  }
  // Recomputed from the outcome because the value set before the reading was provisional, and
  // CR_StopRoutine may have cleared it meanwhile.
  bCarteSousTension = SousTension(outcome);
  if (menu) {
    FinOperationEnCours();
    if (NoFicAffiche) CacherFichier();
    ShowVisuel(1);
  }
  // Comes after the reading, which can itself have changed the menu through ResetEtatCarteChange.
  UpControls(outcome);
  return outcome;
}

int IntroductionCarte() { return _IntroductionCarte(true, true); }
int IntroductionCarteInit() { return _IntroductionCarte(false, false); }

int ChangementCarte() {
  Journal(Date(), "Changement carte");
  // Refusing leaves the card, its data and the menu untouched, and returns 0, which is none of the
  // outcomes.
  if (!DemandeChangementCarte()) return 0;
  OperationEnCours("Veuillez patienter le temps de prendre en compte le changement de carte...");
  NIVEX_RetraitCarte();
  CacherVue();
  bCarteSousTension = false;
  // The old card's data and situations go before the new card is introduced, so they cannot remain
  // on screen if that introduction fails.
  ClearData();
  ClearSit();
  NIVEX_IntroductionCarte();
  int outcome = IssueCommune(CR);
  if (!outcome) {
    switch (CR) {
      case ZRM_OK:
        outcome = kCartePrete;
        break;
      case ZRM_CARTE_NON_RECONNUE:
        outcome = kPasCartePS;
        break;
      case ZRM_FICHIER_INVALIDE:
        outcome = kFichierInvalide;
        break;
      default:
        MsgErreur("ZRM_IntroductionCarte");
        outcome = kAutreErreur;
        break;
    }
  }
  bCarteSousTension = SousTension(outcome);
  FinOperationEnCours();
  if (outcome == kPasCartePS) MsgOk(kMsgPasPS);
  if (outcome == kFichierInvalide) MsgOk(Format(kMsgInutilisable, "à").c_str());
  UpControls(outcome);
  // The outcome is already settled here. The read reports through CR, and may still reset the
  // menu, which is why it follows UpControls.
  if (outcome == kCartePrete || outcome == kCarteInvalidee || outcome == kCodeBloque) _LectureDonnees(true);
  ShowVisuel(1);
  return outcome;
}

// ---- data, situations, certificates ----

void LectureDonnees() {
  Journal(Date(), "Lecture données");
  CacherVue();
  _LectureDonnees(true);
  ShowVisuel(0);
  if (CR == ZRM_OK) AfficherFichier(kDonnees);
}

void LectureSituations() {
  const std::string date = Date();
  // Situations are read with the cardholder code presented. If it already is, the user is not
  // asked again.
  if (!CodePresente()) {
    switch (_PresentationCP()) {
      case kCodeAbandon:
        return;
      case kCarteDefinitivementBloquee:
        ResetCarteDefinitivementBloquee();
        return;
      case kCodeEtatChange:
        ResetEtatCarteChange();
        return;
      case kDeblocageAbandon:
        ResetCarteBloquee(false);
        return;
      // Covers a presented code, but also reader and other errors: the directory call below is
      // then tried and judged by its own status.
      default:
        break;
    }
  }
  Journal(date, "Lecture des situations");
  if (NoFicAffiche) CacherFichier();
  ShowVisuel(0);
  // Matches one directory read, up to 16 situations and one billing read.
  InitProgressBar(18, 0);
  LabelProgressBar("%s", "Services ZRM = ZRM_DirSituationPS");
  ClearSit();
  NIVEX_DirSituationPS();
  sDirSituationPSInit = CR == ZRM_OK;
  if (!CR_StopRoutine()) {
    LabelProgressBar("%s", "Services ZRM = ZRM_LecSituationPS");
    bool stop = false;
    for (uint16_t i = 0; i < NbSitExistantes && !stop; ++i) {
      const uint16_t id = sDirSituationPS[i];
      NIVEX_LecSituationPS(id);
      // The read flag goes to the slot the record was stored in.
      if (const int slot = SlotSituation(id); slot >= 0) sSituationPSInit[slot] = CR == ZRM_OK;
      // A refused situation leaves its own flag false and the loop moves on; a status that stops
      // the routine also skips the billing read.
      stop = CR_StopRoutine() != 0;
    }
    if (!stop) {
      LabelProgressBar("%s", "Services ZRM = ZRM_LecSitFacturation");
      NIVEX_LecSitFacturation();
      sSitFacturationInit = CR == ZRM_OK;
    }
  }
  EndProgressBar(0);
  SetSit();
  if (CR == ZRM_OK) AfficherFichier(kDonnees);
}

void LectureX509() {
  static const struct {
    char use;
    const char* text;
  } kUsages[] = {{'A', "authentificaton"}, {'S', "signature"}, {'R', "confidentialité"}};
  const std::string date = Date();
  auto journal = [&](const char* text) {
    EcrireFichier(kJournal, "%s Données du certificat X.509 de %s en %s", date.c_str(), IdPorteurNom.c_str(), text);
  };
  journal(kUsages[0].text);
  if (NoFicAffiche) CacherFichier();
  ShowVisuel(0);
  InitProgressBar(6, 0);
  ClearX509();
  // The third entry, 'R', is read only from type 2 upwards. Other cards stop after 'A' and 'S'.
  const int count = TypeCarteZrm >= 2 ? 3 : 2;
  for (int k = 0; k < count; ++k) {
    const char use = kUsages[k].use;
    if (k > 0) journal(kUsages[k].text);
    // Set again for each certificate: the call receives the address of the length, which
    // afterwards serves as the certificate's length for the interpretation, so the previous value
    // must not pass for the buffer size.
    lgX509 = sizeof valX509;
    LabelProgressBar("Services ZRM = ZRM_LectureX509(%c)", use);
    NIVEX_LectureX509(&lgX509, valX509, use);
    if (CR_StopRoutine()) break;
    LabelProgressBar("%s", "Services ZRM = ZRM_InterpretationX509_ZRM");
    NIVEX_InterpretationX509(lgX509, valX509);
    if (use != 'A') EcrireFichier(kDonnees2, "%s", "");
    SetX509(use);
    if (CR_StopRoutine()) break;
  }
  EndProgressBar(0);
  AfficherFichier(kDonnees);
}

// ---- cardholder code ----

int _PresentationCP() {
  Code<4> code, nouveau, confirmation;
  Code<8> deblocage;
  enum { kEtat, kSaisie, kDeblocage } step = kEtat;
  for (;;) {
    if (step == kEtat) {
      if (DefinitivementBloquee(EtatCarte)) {
        MsgOk(kMsgDefinitif);
        return kCarteDefinitivementBloquee;
      }
      // With 0x3304 there are no code tries left but unblocking is possible, so entry is skipped.
      // With 0x3334 the code is asked.
      step = Compteur3(EtatCarte) != 0 && EssaisCode(EtatCarte) == 0 ? kDeblocage : kSaisie;
    }
    if (step == kSaisie) {
      if (!Demander(code, GetCP, kMsgQuatre)) return kCodeAbandon;
      const int shown = CacherVue();
      consigne = true;
      OperationEnCours("Vérification du code porteur...     ");
      NIVEX_PresCodePorteur(code.text);
      // Wiped as soon as the call returns, before the messages and questions below; the destructor
      // covers the other exits.
      code.Effacer();
      FinOperationEnCours();
      StatusBarMessage(CR == ZRM_OK ? "Vérification du code porteur...Ok   " : "Vérification du code porteur...Echec");
      // Without this pause the result would be cleared as soon as it appeared.
      Attente(1);
      ClearStatusBar();
      RestaurerVue(shown);
      switch (CR) {
        case ZRM_OK:
          return kCodeFait;
        case ZRM_CONTROLE_INCORRECT:
          if (!QuestionEssais(kMsgCodeErrone, EssaisCode(EtatCarte))) return kCodeAbandon;
          continue;
        case ZRM_CARTE_BLOQUEE:
          if (!QuestionOuiNon(kMsgBloquee)) return kDeblocageAbandon;
          // Goes back through the counters instead of straight to unblocking, since the card may
          // now be definitively blocked.
          step = kEtat;
          continue;
        case ZRM_ARRET_SERVICE:
          return kCodeEtatChange;
        case ZRM_LECTEUR_MUET:
        case ZRM_ERREUR_TRANSMISSION:
          return kCodeDefautLecteur;
        default:
          MsgErreur("ZRM_PresCodePorteur");
          return kCodeAutreErreur;
      }
    }
    // Unblocking: the unblocking code, the new code and its confirmation.
    if (!Demander(deblocage, GetSC, kMsgHuit)) return kDeblocageAbandon;
    // The new code is collected before anything is sent, so cancelling here costs no unblocking
    // try.
    if (!DemanderNouveau(nouveau, confirmation)) return kDeblocageAbandon;
    const int shown = CacherVue();
    consigne = true;
    OperationEnCours("Recyclage en cours...");
    NIVEX_RecycleCodePorteur(deblocage.text, nouveau.text);
    deblocage.Effacer();
    nouveau.Effacer();
    confirmation.Effacer();
    FinOperationEnCours();
    RestaurerVue(shown);
    switch (CR) {
      case ZRM_OK:
        return kCodeFait;
      case ZRM_ARRET_SERVICE:
        return kCodeEtatChange;
      case ZRM_CARTE_BLOQUEE:
      case ZRM_REFUSE:
        if (DefinitivementBloquee(EtatCarte)) {
          MsgOk(kMsgDefinitif);
          return kCarteDefinitivementBloquee;
        }
        // Blocked or refused but not definitively so: treated as a wrong unblocking code, with the
        // tries left shown.
        [[fallthrough]];
      case ZRM_CONTROLE_INCORRECT:
        if (!QuestionEssais(kMsgDeblocageErrone, EssaisDeblocage(EtatCarte))) return kDeblocageAbandon;
        continue;
      case ZRM_LECTEUR_MUET:
      case ZRM_ERREUR_TRANSMISSION:
        return kCodeDefautLecteur;
      default:
        MsgErreur("ZRM_RecycleCodePorteur");
        return kCodeAutreErreur;
    }
  }
}

// Applies the menu changes that _PresentationCP leaves to its caller, and logs under the starting
// time only if a code was sent.
void PresentationCP() {
  const std::string date = Date();
  consigne = false;
  switch (_PresentationCP()) {
    case kCarteDefinitivementBloquee:
      ResetCarteDefinitivementBloquee();
      break;
    case kDeblocageAbandon:
      ResetCarteBloquee(false);
      break;
    default:
      break;
  }
  if (consigne) Journal(date, "Présentation du code porteur");
}

void ModificationCP() {
  const std::string date = Date();
  consigne = false;
  if (DefinitivementBloquee(EtatCarte)) {
    MsgOk("Carte bloquée. Impossible de changer le code porteur.");
    ResetCarteDefinitivementBloquee();
    return;
  }
  Code<4> ancien, nouveau, confirmation;
  for (;;) {
    if (!Demander(ancien, GetOldCP, kMsgQuatre)) return;
    if (!DemanderNouveau(nouveau, confirmation)) return;
    const int shown = CacherVue();
    // Inside the loop but run on the first pass only, so several tries make one entry.
    if (!consigne) Journal(date, "Modification du code porteur");
    consigne = true;
    OperationEnCours("Changement de code en cours...");
    NIVEX_ModifCodePorteur(ancien.text, nouveau.text);
    ancien.Effacer();
    nouveau.Effacer();
    confirmation.Effacer();
    FinOperationEnCours();
    RestaurerVue(shown);
    if (CR == ZRM_OK) return;
    if (CR == ZRM_ARRET_SERVICE) {
      ResetEtatCarteChange();
      return;
    }
    if (DefinitivementBloquee(EtatCarte)) {
      MsgOk(kMsgDefinitif);
      ResetCarteDefinitivementBloquee();
      return;
    }
    // For example 0x3324 after a wrong code leaves 2 tries, and a yes restarts with all three
    // codes asked again.
    if (EssaisCode(EtatCarte) > 0 && CR == ZRM_CONTROLE_INCORRECT) {
      if (QuestionEssais(kMsgCodeErrone, EssaisCode(EtatCarte))) continue;
      return;
    }
    if (QuestionOuiNon(kMsgBloquee)) {
      // Takes over the journal entry and the menu update, so nothing is left to do here on its
      // return.
      RecycleCP();
    } else {
      ResetCarteBloquee(false);
    }
    return;
  }
}

void RecycleCP() {
  const std::string date = Date();
  consigne = false;
  Code<8> deblocage;
  Code<4> nouveau, confirmation;
  for (;;) {
    // Cancelling either question leaves the card blocked with unblocking still offered. The new
    // code is not asked if the first question is cancelled.
    if (!Demander(deblocage, GetSC, kMsgHuit) || !DemanderNouveau(nouveau, confirmation)) {
      ResetCarteBloquee(false);
      return;
    }
    const int shown = CacherVue();
    if (!consigne) Journal(date, "Recyclage du code porteur");
    consigne = true;
    OperationEnCours("Recyclage en cours...");
    NIVEX_RecycleCodePorteur(deblocage.text, nouveau.text);
    deblocage.Effacer();
    nouveau.Effacer();
    confirmation.Effacer();
    FinOperationEnCours();
    RestaurerVue(shown);
    if (CR == ZRM_ARRET_SERVICE) {
      ResetEtatCarteChange();
      return;
    }
    if (CR == ZRM_OK) {
      ResetCarteBloquee(true);
      return;
    }
    // Tested before offering a retry, because the failed attempt may have used the last unblocking
    // try.
    if (DefinitivementBloquee(EtatCarte)) {
      MsgOk(kMsgDefinitif);
      ResetCarteDefinitivementBloquee();
      return;
    }
    if (!QuestionEssais(kMsgDeblocageErrone, EssaisDeblocage(EtatCarte))) {
      ResetCarteBloquee(false);
      return;
    }
  }
}

// ---- reader change ----

void ChangerLecteur() {
  const std::string date = Date();
  if (!ChoixLecteur()) return;
  Journal(date, "Changement de lecteur");
  // The session is closed and opened again to take the chosen reader into account. The flag drops
  // at once, so a failed opening leaves it false and a later change does not close a session that
  // is not there.
  if (bSessionOuverte) {
    NIVEX_FermetureSession();
    bSessionOuverte = false;
  }
  NIVEX_OuvertureSession();
  if (CR != ZRM_OK) {
    UpControls(kAutreErreur);
    return;
  }
  bSessionOuverte = true;
  CacherVue();
  bCarteSousTension = false;
  ClearData();
  ClearSit();
  // The journal argument is false because the reader change has already been logged.
  if (_IntroductionCarte(true, false) == kPasCartePS) MsgOk(kMsgPasPS);
}

}  // namespace cp
