/*
 * Runs the console's card services one at a time and logs what they gave. A typical NIVEX_ call
 * goes through Debut, which stamps the time and clears the status record, then a ZRM_ service,
 * whose code lands in CR, then UpdateFichiers, which logs the verdict, and last the tracing of
 * inputs and outputs. CR, sStService and EtatCarte are globals shared by the wrappers, so a caller
 * reads them before starting another call. The session is normally opened first, because NoSession
 * is handed to the services, and a presence test or an introduction sets TypeCarteZrm, which the
 * verdict of service 38 depends on.
 */
#include "wrappers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "codetexts.h"
#include "logs.h"
#include "scenarios.h"
#include "text.h"

namespace cp {

// Cleared before a service runs and filled by it; UpdateFichiers reads it straight afterwards, so
// it describes the latest call alone.
StatusService sStService;
// Debut does not clear it: it keeps the previous code until the service returns, or until a
// wrapper refuses its argument and sets a code itself.
uint16_t CR;
// Reset by the wrappers that call Debut(true) and written by the service; the digest and
// verification wrappers leave it as the last card call set it.
uint16_t EtatCarte;
// Set back to 0 when an opening starts, then filled by the service. Closing passes it by value, so
// the number stays here after the session is closed.
uint16_t NoSession;
std::time_t HeureAppelAPI;
// Room for eight characters and the terminating zero; it is read when a session is opened, so a
// change made later has no effect on the session in use.
char NomLAD[9] = "ZRM";
const char* const NomAppli = "NIVEX";
uint8_t ATR[50];
// Works in both directions: the capacity of ATR before the call, the number of bytes to use in ATR
// after it.
uint16_t LgATR;
// Derived from the answer to reset by the presence test and the introduction; 0 when that answer
// is too short to tell.
uint16_t TypeCarteZrm;
// Numeric value of the second character of the PS record, refreshed by NIVEX_InfosPS2.
uint16_t SpecialiteZRM;
// Read at the moment of the introduction or removal call, and 0 until something sets them.
uint16_t DelaiIntroCarte, DelaiRetraitCarte;
char sInfosCarte[rec::kTailleInfosCarte];
char sInfosPorteur[rec::kTailleInfosPorteur];
char sInfosPS2[rec::kTailleInfosPS];
uint16_t sDirSituationPS[rec::kNbSituations];
uint16_t NbSitExistantes;
// One record per situation file, indexed by SlotSituation: reading one situation leaves the other
// fifteen as they were.
char sSituationPS[rec::kNbSituations][rec::kTailleSituation];
char sSitFacturation[rec::kTailleSitFact];
uint16_t NbSitFactExistantes;
uint8_t valX509[rec::kTailleCertificat];
uint16_t lgX509;
uint8_t InfosX509[rec::kTailleX509];
uint8_t NameSubAltName[128];
// Holds the capacity of NameSubAltName going into the interpretation and is handed to the service
// by address, so it has to be set again before another call.
uint16_t NameSubAltNameLen;
uint16_t NbSubAltName;
uint8_t GeneralNameSubAltName;

namespace {

// The dumps of returned digests, signatures and authentication values stop at the first figure and
// the dump of a challenge at the second. Buffers passed in by callers must be at least that large
// for the bound to protect them.
constexpr std::size_t kCapaciteSortie = 1024, kTailleDefi = 8;

// Step 1 of every wrapper.
void Debut(bool etat) {
  // Taken before the service runs, so the date in the logs is that of the call's start, even when
  // the service waits a long time for a card.
  HeureAppelAPI = std::time(nullptr);
  // Without this, a service that leaves part of the record untouched would have the previous
  // call's status logged under its own name.
  std::memset(&sStService, 0, sizeof sStService);
  // Passed as false by wrappers that should keep the last known card state, such as session
  // handling and digests.
  if (etat) EtatCarte = 0;
}

// Reads the field at its offset from the given pointer, so for a table of rows the pointer must be
// the start of the row and not of the table.
TexteCarte Champ(const char* record, const rec::Champ& c) { return CardField(record, c.offset, c.width); }

// Rewrites the listed fields in place, each within its own width. The wrappers run it after a
// successful call and before Champ reads the same buffer, so the log and later readers of the
// global record see the converted text.
void Convertir(char* record, const rec::Champ* fields, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) ConvertStr(record + fields[i].offset, fields[i].width);
}

void Hex(const uint8_t* bytes, std::size_t count, int pairs) { EcrireFicHexList(kTrace, 6, pairs, count, bytes); }

// Limits a length given by a service to what the buffer can hold: 1500 against 1024 gives 1024, 20
// stays 20. The wrappers still log the length as received, so the figure printed can exceed the
// number of bytes dumped.
std::size_t Borne(uint16_t length, std::size_t capacity) { return std::min<std::size_t>(length, capacity); }

}  // namespace

// Byte 12 is the last one needed, hence the minimum of 13. With byte 12 at 0x32 the type is 2; if
// byte 11 is 0x41 its low half is 1 and the type becomes 1. With byte 12 at 0x33 the result is 3
// whatever byte 11 holds.
uint16_t TypeCarteDepuisATR(const uint8_t* atr, uint16_t length) {
  if (!atr || length < 13) return 0;
  uint16_t type = atr[12] & 0x0F;
  if (type == 2 && (atr[11] & 0x0F) == 1) type = 1;
  return type;
}

// The result indexes sSituationPS directly, so the range test is what keeps that access inside the
// array: 0x4010 gives 0, 0x4013 gives 3, 0x401F gives 15 and 0x4020 gives -1. Callers must test
// for the negative value first.
int SlotSituation(uint16_t identifier) {
  if (identifier < rec::kPremiereSituation || identifier >= rec::kPremiereSituation + rec::kNbSituations) return -1;
  return identifier - rec::kPremiereSituation;
}

// Prints the globals as they stand, so it has to run before another wrapper clears them.
void EcrireStatusService(int log) {
  const StatusService& s = sStService;
  EcrireFichier(log, "   CR = %u (%xh)   %s", CR, CR, LibelleCR(CR));
  // The high byte is the major number and the low byte the minor one, on two digits at least:
  // 0x0105 prints as 1.05 and 0x020A as 2.10.
  EcrireFichier(log, "   Version APIs : %u.%02u", s.usVersionAPIs >> 8, s.usVersionAPIs & 0xFFu);
  EcrireFichier(log, "   Version API  : %u", s.usVersionAPI);
  EcrireFichier(log, "   Numéro API : %u", s.usNumeroAPI);
  EcrireFichier(log, "   Status API : %u", s.usStatusAPI);
  EcrireFichier(log, "   Status Gestionnaire : %04xh", s.usStatusGestionnaire);
  if (s.usStatusGestionnaire) EcrireFichier(log, "   (%s)", LibelleCR_TREMO(s.usStatusGestionnaire));
  EcrireFichier(log, "   Status Interne : %u", s.usStatusInterne);
  EcrireFichier(log, "   Status Lecteur : %04xh", s.usStatusLecteur);
  EcrireFichier(log, "   Status Carte : %04xh", s.usStatusCarte);
}

// Common logging step, run once CR and sStService are final. The trace gets the call's name and,
// if the result is unexpected, the full status; the diagnostics file gets one verdict line.
// Wrappers add their own details after it, so that they appear under this heading.
void UpdateFichiers(uint16_t number, std::time_t moment) {
  const std::string date = time_tToDateStr(moment);
  EcrireFichier(kTrace, "%s", " ");
  DebutBlocTrace();
  EcrireFichier(kTrace, "%s   %s", date.c_str(), NomAPI(number));
  // For service 38 with a card of type 2 or more, the diagnostics line says the certificate was
  // not verified, whatever CR holds. The type is the one left by the last presence test or
  // introduction, so that step must come before this call.
  const char* verdict = number == 38 && TypeCarteZrm >= 2 ? "Certificat non vérifié." : LibelleCR(CR);
  EcrireFichier(kDiag, "%s   %s...%s", date.c_str(), NomAPI(number), verdict);
  if (sStService.usStatusGestionnaire) EcrireFichier(kDiag, " (%s)", LibelleCR_TREMO(sStService.usStatusGestionnaire));
  // Service 6 merely asks whether a card is there, so an absent card, one without power or a
  // stopped service counts as an ordinary answer and does not bring out the full status. For other
  // services anything but ZRM_OK does.
  const bool silent =
      number == 6 ? (CR == ZRM_OK || CR == ZRM_ARRET_SERVICE || CR == ZRM_CARTE_HORS_TENSION || CR == ZRM_PAS_DE_CARTE)
                  : CR == ZRM_OK;
  if (!silent) EcrireStatusService(kTrace);
  // The opening is left out because its wrapper writes the session number itself, and only on
  // success.
  if (number != 1) EcrireFichier(kTrace, "   No Session : %u", NoSession);
}

// Looks at CR alone, so it belongs after the service call and before any early return on failure;
// placed after that return it would never see ZRM_ARRET_SERVICE.
void CheckEtatCarteChange() {
  if (CR == ZRM_ARRET_SERVICE) ResetEtatCarteChange();
}

// ---- sessions, presence, introduction, removal ----

void NIVEX_OuvertureSession() {
  Debut(false);
  // Clears the number of an earlier session, so a refused opening does not leave it in use unless
  // the service writes one.
  NoSession = 0;
  uint8_t fu = 0;
  CR = ZRM_OuvertureSession(NomLAD, NomAppli, &sStService, &NoSession, &fu);
  UpdateFichiers(1, HeureAppelAPI);
  EcrireFichier(kTrace, "   NomLAD = %s", NomLAD);
  EcrireFichier(kTrace, "   NomAppli = %s", NomAppli);
  if (CR == ZRM_OK) {
    EcrireFichier(kTrace, "   NoSession = %u", NoSession);
    EcrireFichier(kTrace, "   NoFU = %u", fu);
  }
}

void NIVEX_FermetureSession() {
  Debut(false);
  CR = ZRM_FermetureSession(NoSession, &sStService);
  UpdateFichiers(2, HeureAppelAPI);
}

void NIVEX_TestPresenceCarte() {
  Debut(true);
  // The capacity must be restored before each call, since the previous one left the length of its
  // own answer here.
  LgATR = sizeof ATR;
  CR = ZRM_TestPresenceCarte(NoSession, 'N', &sStService, &EtatCarte, &LgATR, ATR);
  // Keeps the type computation and the dump inside the 50 bytes of ATR: a returned length of 60
  // becomes 50.
  LgATR = std::min<uint16_t>(LgATR, sizeof ATR);
  // A card already powered is not introduced again: its type comes from
  // this answer to reset, by the introduction's rule.
  TypeCarteZrm = TypeCarteDepuisATR(ATR, LgATR);
  UpdateFichiers(6, HeureAppelAPI);
  EcrireFichier(kTrace, "   EtatCarte = %04x", EtatCarte);
  EcrireFichier(kTrace, "   LgATR = %u", LgATR);
  if (LgATR > 0) {
    EcrireFichier(kTrace, "%s", "   ATR = ");
    Hex(ATR, LgATR, 10);
  }
}

// Follows the same path as the presence test, with DelaiIntroCarte passed to the service. Both
// leave ATR, LgATR and TypeCarteZrm set by the same rule, so later code need not know which of the
// two ran.
void NIVEX_IntroductionCarte() {
  Debut(true);
  LgATR = sizeof ATR;
  CR = ZRM_IntroductionCarte(NoSession, DelaiIntroCarte, &sStService, &EtatCarte, &LgATR, ATR);
  LgATR = std::min<uint16_t>(LgATR, sizeof ATR);
  TypeCarteZrm = TypeCarteDepuisATR(ATR, LgATR);
  UpdateFichiers(4, HeureAppelAPI);
  EcrireFichier(kTrace, "   EtatCarte = %04x", EtatCarte);
  EcrireFichier(kTrace, "   LgATR = %u", LgATR);
  if (LgATR > 0) {
    EcrireFichier(kTrace, "%s", "   ATR");
    Hex(ATR, LgATR, 10);
  }
}

// Leaves ATR and TypeCarteZrm alone: after a removal they still describe the card that was last
// seen.
void NIVEX_RetraitCarte() {
  Debut(true);
  CR = ZRM_RetraitCarte(NoSession, DelaiRetraitCarte, &sStService, &EtatCarte);
  UpdateFichiers(5, HeureAppelAPI);
  EcrireFichier(kTrace, "   EtatCarte = %04x", EtatCarte);
}

// ---- card records ----

void NIVEX_InfosCarte() {
  Debut(true);
  // Emptied before the call, so that a failure cannot leave the fields of a previous card to be
  // taken for this one's.
  std::memset(sInfosCarte, 0, sizeof sInfosCarte);
  CR = ZRM_InformationsCarte(NoSession, sInfosCarte, &sStService, &EtatCarte);
  UpdateFichiers(7, HeureAppelAPI);
  CheckEtatCarteChange();
  // The status and the possible state reset are dealt with by now; what follows converts and
  // prints fields that have a meaning only after success.
  if (CR != ZRM_OK) return;
  Convertir(sInfosCarte, std::data(rec::kChampsCarte), std::size(rec::kChampsCarte));
  EcrireFichier(kTrace, "   IdEmetteur : %s", Champ(sInfosCarte, rec::IdEmetteur).c_str());
  EcrireFichier(kTrace, "   IdCarteLog : %s", Champ(sInfosCarte, rec::IdCarteLog).c_str());
  EcrireFichier(kTrace, "   CategorieCarte : %s", Champ(sInfosCarte, rec::CategorieCarte).c_str());
  EcrireFichier(kTrace, "   DateEmis : %s", Champ(sInfosCarte, rec::DateEmis).c_str());
  EcrireFichier(kTrace, "   DateFinVal : %s", Champ(sInfosCarte, rec::DateFinVal).c_str());
}

void NIVEX_InfosPorteur() {
  Debut(true);
  std::memset(sInfosPorteur, 0, sizeof sInfosPorteur);
  CR = ZRM_InformationsPorteur(NoSession, sInfosPorteur, &sStService, &EtatCarte);
  UpdateFichiers(8, HeureAppelAPI);
  CheckEtatCarteChange();
  if (CR != ZRM_OK) return;
  Convertir(sInfosPorteur, std::data(rec::kChampsPorteur), std::size(rec::kChampsPorteur));
  const char* p = sInfosPorteur;
  EcrireFichier(kTrace, "   Code civilité : %s", Champ(p, rec::CodeCivilite).c_str());
  EcrireFichier(kTrace, "   NomPatronym : %s", Champ(p, rec::NomPatronym).c_str());
  EcrireFichier(kTrace, "   NomMarital : %s", Champ(p, rec::NomMarital).c_str());
  EcrireFichier(kTrace, "   Prénom[0] : %s", Champ(p, rec::Prenom0).c_str());
  EcrireFichier(kTrace, "   Prénom[1] : %s", Champ(p, rec::Prenom1).c_str());
  EcrireFichier(kTrace, "   Prénom[2] : %s", Champ(p, rec::Prenom2).c_str());
  EcrireFichier(kTrace, "   PrenomUsuel : %s", Champ(p, rec::PrenomUsuel).c_str());
  // The four language codes are joined with single spaces to fit on one trace line; an empty code
  // still contributes its space.
  const TexteCarte langues = Champ(p, rec::Langue0) + " " + Champ(p, rec::Langue1) + " " + Champ(p, rec::Langue2) +
                             " " + Champ(p, rec::Langue3);
  EcrireFichier(kTrace, "   Codes langue : %s", langues.c_str());
}

void NIVEX_InfosPS2() {
  Debut(true);
  std::memset(sInfosPS2, 0, sizeof sInfosPS2);
  CR = ZRM_InformationsPS2(NoSession, sInfosPS2, &sStService, &EtatCarte);
  // Taken from the raw record, before Convertir touches it and before CR is tested. The character
  // is turned into its value by subtracting '0', so '1' gives 1 and '7' gives 7.
  SpecialiteZRM = static_cast<uint16_t>(static_cast<unsigned char>(sInfosPS2[1]) - '0');
  UpdateFichiers(41, HeureAppelAPI);
  CheckEtatCarteChange();
  if (CR != ZRM_OK) return;
  Convertir(sInfosPS2, std::data(rec::kChampsPS), std::size(rec::kChampsPS));
  // Labels matched by position with rec::kChampsPS: entry i names field i. The assertion below
  // compares only the sizes, so a reordering of either table must be repeated in the other or
  // values will be printed under the wrong label.
  static const char* const kNoms[] = {"TypeCarte",     "ModeleCarte",        "IdNatPS",       "CodeProfession",
                                      "CodeMetier",    "NomExerc",           "SpecQual",      "NatureQual",
                                      "Competence_1",  "NatureCompetence_1", "Competence_2",  "NatureCompetence_2",
                                      "DiscipPart[0]", "DiscipPart[1]",      "DiscipSpec",    "SitProf",
                                      "AttribComp[0]", "AttribComp[1]",      "AttribComp[2]", "AttribComp[3]"};
  static_assert(std::size(kNoms) == std::size(rec::kChampsPS));
  for (std::size_t i = 0; i < std::size(kNoms); ++i) {
    EcrireFichier(kTrace, "   %s : %s", kNoms[i], Champ(sInfosPS2, rec::kChampsPS[i]).c_str());
  }
}

// ---- situations ----

void NIVEX_DirSituationPS() {
  Debut(true);
  std::memset(sDirSituationPS, 0, sizeof sDirSituationPS);
  NbSitExistantes = 0;
  CR = ZRM_DirSituationPS(NoSession, &NbSitExistantes, sDirSituationPS, &sStService, &EtatCarte);
  // The directory holds 16 entries whatever count the service gives.
  NbSitExistantes = std::min<uint16_t>(NbSitExistantes, rec::kNbSituations);
  UpdateFichiers(32, HeureAppelAPI);
  CheckEtatCarteChange();
  if (CR != ZRM_OK) return;
  EcrireFichier(kTrace, "   NbSitExistantes = %u", NbSitExistantes);
  for (unsigned i = 0; i < NbSitExistantes; ++i)
    EcrireFichier(kTrace, "   FidSituation %u = %04x", i, sDirSituationPS[i]);
}

// Reads one situation into the slot its identifier designates: 0x4012 fills sSituationPS[2]. A
// refused identifier still goes through UpdateFichiers, so the logs show the attempt with a
// cleared status record.
void NIVEX_LecSituationPS(uint16_t identifier) {
  Debut(true);
  uint16_t etatFichier = 0;
  const int slot = SlotSituation(identifier);
  if (slot < 0) {
    // An identifier outside the 16 slots is refused before anything is written.
    CR = ZRM_MAUVAIS_PARAMETRE;
  } else {
    char* record = sSituationPS[slot];
    std::memset(record, 0, rec::kTailleSituation);
    CR = ZRM_LecSituationPS(NoSession, identifier, &etatFichier, record, &sStService, &EtatCarte);
  }
  UpdateFichiers(15, HeureAppelAPI);
  CheckEtatCarteChange();
  EcrireFichier(kTrace, "   Situation : %04xh", identifier);
  // A refused identifier has set CR to an error, so slot is never negative inside this block.
  if (CR == ZRM_OK) {
    char* s = sSituationPS[slot];
    Convertir(s, std::data(rec::kChampsSituation), std::size(rec::kChampsSituation));
    EcrireFichier(kTrace, "      ModeExerc : %s", Champ(s, rec::ModeExerc).c_str());
    EcrireFichier(kTrace, "      Statut : %s", Champ(s, rec::Statut).c_str());
    EcrireFichier(kTrace, "      SpecExerc : %s", Champ(s, rec::SpecExerc).c_str());
    EcrireFichier(kTrace, "      NatureQual : %s", Champ(s, rec::NatureQualSit).c_str());
    EcrireFichier(kTrace, "      IdStruct : %s", Champ(s, rec::IdStruct).c_str());
    EcrireFichier(kTrace, "      StructSectActiv : %s", Champ(s, rec::StructSectActiv).c_str());
    EcrireFichier(kTrace, "      StructJurid : %s", Champ(s, rec::StructJurid).c_str());
    EcrireFichier(kTrace, "      StructRaisSoc : %s", Champ(s, rec::StructRaisSoc).c_str());
    EcrireFichier(kTrace, "      TabPharm : %s", Champ(s, rec::TabPharm).c_str());
    // Stored as a 16-bit number and not as text, which is why it is read with Word and not through
    // Champ.
    EcrireFichier(kTrace, "      NoLogSit : %u", Word(s, rec::kNoLogSit));
    EcrireFichier(kTrace, "      IdNatPSRemp : %s", Champ(s, rec::IdNatPSRemp).c_str());
    EcrireFichier(kTrace, "      DateDebSit : %s", Champ(s, rec::DateDebSit).c_str());
    EcrireFichier(kTrace, "      DateFinSit : %s", Champ(s, rec::DateFinSit).c_str());
  }
  // The file state is also worth having when the file is reported invalid, the one failure for
  // which it is printed.
  if (CR == ZRM_OK || CR == ZRM_FICHIER_INVALIDE) EcrireFichier(kTrace, "      Etat fichier : %04xh", etatFichier);
}

void NIVEX_LecSitFacturation() {
  Debut(true);
  std::memset(sSitFacturation, 0, sizeof sSitFacturation);
  NbSitFactExistantes = 0;
  uint16_t length1 = 0, length2 = 0;
  CR = ZRM_LecSitFacturation(NoSession, 0, sSitFacturation, &NbSitFactExistantes, &length1, &length2, &sStService,
                             &EtatCarte);
  // Both the loop below and later users of the count index rows of a fixed table, so the count
  // must not exceed rec::kLignesFact.
  NbSitFactExistantes = std::min<uint16_t>(NbSitFactExistantes, rec::kLignesFact);
  UpdateFichiers(31, HeureAppelAPI);
  CheckEtatCarteChange();
  if (CR != ZRM_OK) return;
  EcrireFichier(kTrace, "   NbSitFactExistantes : %u", NbSitFactExistantes);
  for (unsigned i = 0; i < NbSitFactExistantes; ++i) {
    // Rows follow one another at a fixed stride. The field offsets in kChampsFact count from the
    // start of a row, hence the conversion row by row.
    char* row = sSitFacturation + i * rec::kTailleLigneFact;
    Convertir(row, std::data(rec::kChampsFact), std::size(rec::kChampsFact));
    EcrireFichier(kTrace, "   SitFacturation %u", i);
    EcrireFichier(kTrace, "      LienLogiqueSitPS : %u", Word(row, 0));
    EcrireFichier(kTrace, "      IdFacturation : %s", Champ(row, rec::IdFacturation).c_str());
    EcrireFichier(kTrace, "      InfosConventionnelles : %s", Champ(row, rec::InfosConventionnelles).c_str());
    EcrireFichier(kTrace, "      Agréments : %s", Champ(row, rec::Agrements).c_str());
    // The cast to unsigned char prevents sign extension: where char is signed, a byte 0x81 would
    // otherwise print as ffffff81.
    EcrireFichier(kTrace, "      Autorisations de signature : %02x",
                  static_cast<unsigned char>(row[rec::kAutorisations]));
  }
}

// ---- cardholder code: only as many '*' as the code has characters ----

void NIVEX_PresCodePorteur(const char* code) {
  // The masked code is traced whatever CR says, unlike the card records, which are traced after
  // success alone.
  Debut(true);
  CR = ZRM_PresCodePorteur(NoSession, code, &sStService, &EtatCarte);
  UpdateFichiers(10, HeureAppelAPI);
  CheckEtatCarteChange();
  EcrireFichier(kTrace, "   Code porteur : %s", Stars(code).c_str());
}

// Takes the unblocking code first and the new code second, the order the service is given;
// swapping two strings here would not be caught by the compiler.
void NIVEX_RecycleCodePorteur(const char* deblocage, const char* nouveau) {
  Debut(true);
  CR = ZRM_RecycleCodePorteur(NoSession, deblocage, nouveau, &sStService, &EtatCarte);
  UpdateFichiers(12, HeureAppelAPI);
  CheckEtatCarteChange();
  EcrireFichier(kTrace, "   Code recyclage : %s", Stars(deblocage).c_str());
  EcrireFichier(kTrace, "   Nouveau code porteur : %s", Stars(nouveau).c_str());
}

void NIVEX_ModifCodePorteur(const char* ancien, const char* nouveau) {
  Debut(true);
  CR = ZRM_ModifCodePorteur(NoSession, ancien, nouveau, &sStService, &EtatCarte);
  UpdateFichiers(11, HeureAppelAPI);
  CheckEtatCarteChange();
  EcrireFichier(kTrace, "   Ancien code porteur : %s", Stars(ancien).c_str());
  EcrireFichier(kTrace, "   Nouveau code porteur : %s", Stars(nouveau).c_str());
}

// ---- applications and topology ----

void TraceApplications(const char* buffer) {
  EcrireFichier(kTrace, "   NumAppli = %u", Word(buffer, 0));
  EcrireFichier(kTrace, "   AidAllocAuto = %s", CardField(buffer, 2, 16).c_str());
  for (unsigned i = 0; i < 16; ++i) {
    const char* entry = buffer + 18 + 40 * i;
    // A leading space marks an entry to skip. All sixteen places are examined and the count
    // printed above does not limit the loop, so entries may have gaps between them.
    if (entry[0] == ' ') continue;
    EcrireFichier(kTrace, "   Application n°%u", i);
    EcrireFichier(kTrace, "      AppliAID = %s", CardField(entry, 0, 16).c_str());
    EcrireFichier(kTrace, "      AppliLabel = %s", CardField(entry, 16, 16).c_str());
    EcrireFichier(kTrace, "      AppliPath = %s", CardField(entry, 32, 8).c_str());
  }
}

// The length is printed for information; the loop is limited by the number of lines the buffer can
// hold and ends sooner at a line starting with 0x0C. The last character of a line is left out of
// the text.
void TraceTopologie(const char* buffer, uint16_t length) {
  EcrireFichier(kTrace, "%s", "   Topologie carte");
  EcrireFichier(kTrace, "      LgTopo = %u", length);
  EcrireFichier(kTrace, "%s", "      TopoCarte");
  for (std::size_t i = 0; i < rec::kLignesTopo; ++i) {
    const char* line = buffer + i * rec::kLigneTopo;
    if (static_cast<unsigned char>(line[0]) == 0x0C) break;
    EcrireFichier(kTrace, "         %s", CardField(line, 0, rec::kLigneTopo - 1).c_str());
  }
}

// The caller supplies the buffer, which must hold rec::kTailleApplications bytes: that much is
// cleared before the service is called, even if the call then fails.
void NIVEX_ListeApplications(char* buffer) {
  Debut(true);
  std::memset(buffer, 0, rec::kTailleApplications);
  CR = ZRM_ListeApplications(NoSession, 0, buffer, &sStService, &EtatCarte);
  UpdateFichiers(9, HeureAppelAPI);
  if (CR != ZRM_OK) return;
  TraceApplications(buffer);
}

void NIVEX_LectureTopoCarte(char* buffer) {
  Debut(true);
  std::memset(buffer, 0, rec::kTailleTopo);
  // Passed by address with the buffer's full size in it, and traced after success with the value
  // the service left. The caller's buffer must have rec::kTailleTopo bytes.
  uint16_t length = rec::kTailleTopo;
  CR = ZRM_LectureTopoCarte(NoSession, &length, buffer, &sStService, &EtatCarte);
  CheckEtatCarteChange();
  UpdateFichiers(13, HeureAppelAPI);
  if (CR != ZRM_OK) return;
  TraceTopologie(buffer, length);
}

// ---- digests and challenge ----

namespace {

// Shared by the message and file digests, and called after success, when the length and algorithm
// pointed to have been filled in.
void TraceCondensat(uint16_t length, const uint8_t* digest, uint16_t algorithm) {
  EcrireFichier(kTrace, "   No algo. : %u", algorithm);
  EcrireFichier(kTrace, "   LgCondensat = %u", length);
  EcrireFichier(kTrace, "%s", "   Valeur du condensat :");
  Hex(digest, Borne(length, kCapaciteSortie), 16);
}

}  // namespace

// The text is a zero-terminated string of at most 65,535 bytes, the range of the 16-bit length
// given to the service. It is traced whatever the result, the digest only on success.
void NIVEX_CondenseMessage(uint16_t* length, uint8_t* digest, uint16_t* algorithm, const char* text) {
  Debut(false);
  const uint16_t lgMessage = static_cast<uint16_t>(std::strlen(text));
  CR = ZRM_CondenseMessage(NoSession, length, digest, algorithm, lgMessage, reinterpret_cast<const uint8_t*>(text),
                           &sStService);
  UpdateFichiers(20, HeureAppelAPI);
  EcrireFichier(kTrace, "   LgMessage : %u", lgMessage);
  EcrireFichier(kTrace, "   Message : \"%s\"", text);
  if (CR == ZRM_OK) TraceCondensat(*length, digest, *algorithm);
}

void NIVEX_CondenseFichier(uint16_t* length, uint8_t* digest, uint16_t* algorithm, const char* path) {
  Debut(false);
  CR = ZRM_CondenseFichier(NoSession, length, digest, algorithm, path, &sStService);
  UpdateFichiers(21, HeureAppelAPI);
  EcrireFichier(kTrace, "   Fichier : \"%s\"", path);
  // The card is not at fault when the file is not there: say which file,
  // on a line of its own after the call's verdict.
  struct stat st {};
  // The order of the tests matters: stat runs only after a failure, and errno is read only once
  // stat has just failed. A file that exists but cannot be read gives no ENOENT and so adds no
  // line; the service's verdict stands alone.
  if (CR != ZRM_OK && path && ::stat(path, &st) != 0 && errno == ENOENT) {
    EcrireFichier(kDiag, "   Fichier absent : %s", path);
    EcrireFichier(kTrace, "   Fichier absent : %s", path);
  }
  if (CR == ZRM_OK) TraceCondensat(*length, digest, *algorithm);
}

// The caller sets *length before the call if the service is to know the buffer's size; this
// wrapper passes the pointer on unchanged.
void NIVEX_GenereDefiAuthen(uint16_t* length, uint8_t* challenge) {
  Debut(false);
  CR = ZRM_GenereDefiAuthen(NoSession, length, challenge, &sStService);
  UpdateFichiers(16, HeureAppelAPI);
  if (CR != ZRM_OK) return;
  EcrireFichier(kTrace, "   Longueur défi : %u", *length);
  EcrireFichier(kTrace, "%s", "   Défi : ");
  Hex(challenge, Borne(*length, kTailleDefi), 10);
}

// ---- workstation description ----

void EcrirePoste(const uint8_t* record) {
  const char* b = reinterpret_cast<const char*>(record);
  const TexteCarte t0 = CardField(b, 0, 32), t32 = CardField(b, 32, 32), t64 = CardField(b, 64, 32);
  // The third field is printed first, ahead of the ones at offsets 0 and 32, so the order on the
  // line is not that of the record.
  EcrireFichier(kTrace, "   %s %s %s", t64.c_str(), t0.c_str(), t32.c_str());
  EcrireFichier(kJournal, "%s", "*** Description de la Plate-forme:");
  EcrireFichier(kJournal, "   %s %s %s", t64.c_str(), t0.c_str(), t32.c_str());
  // Counts and lengths come from the service: kept within the record.
  const uint16_t count = std::min<uint16_t>(Word(b, rec::kPosteCompte), rec::kPosteMaxTextes);
  for (uint16_t i = 0; i < count; ++i) {
    const TexteCarte text = CardField(b, rec::kPosteTextes + i * rec::kPosteTexte, rec::kPosteTexte);
    EcrireFichier(kTrace, "   %s", text.c_str());
    EcrireFichier(kJournal, "   %s", text.c_str());
  }
  EcrireFichier(kJournal, "%s", "*** Manipulations:");
  const uint16_t full = Word(b, rec::kPosteLgTotale);
  // The smallest of three figures: what is said to be delivered, the room left in the record after
  // kPosteConfig, and the full size. With 300 delivered out of 500, the title reads "300 octets
  // sur 500"; with 500 delivered for a full size of 300, 300 bytes are read and the short title is
  // used.
  const uint16_t delivered = std::min<uint16_t>(
      {Word(b, rec::kPosteLgLivree), static_cast<uint16_t>(rec::kTaillePoste - rec::kPosteConfig), full});
  if (delivered != full) {
    EcrireFichier(kTrace, "   Contenu du fichier TREMO.INI ( %u octets sur %u):", delivered, full);
  } else {
    EcrireFichier(kTrace, "   Contenu du fichier TREMO.INI ( %u octets):", full);
  }
  const char* text = b + rec::kPosteConfig;
  std::string line;
  for (uint16_t i = 0; i < delivered; ++i) {
    const char c = text[i];
    // Either end mark closes a line, and an empty line is not written. With "A=1\r\nB=2\n", the \r
    // writes "A=1", the \n after it finds nothing to write, and the last \n writes "B=2". Zero
    // bytes are dropped so that they cannot cut the text short.
    if (c == '\r' || c == '\n') {
      if (!line.empty()) EcrireFichier(kTrace, "   %s", line.c_str());
      line.clear();
    } else if (c != '\0') {
      line.push_back(c);
    }
  }
}

// Does the work of Debut itself, because the buffer is allocated between taking the time and
// clearing the status. If memory runs out the service is not called, both logs receive a message,
// and CR and sStService keep what the previous call left.
void NIVEX_InformationPoste() {
  HeureAppelAPI = std::time(nullptr);
  std::vector<uint8_t> buffer;
  try {
    // Zero-filled to the full record size, since EcrirePoste reads at fixed offsets and needs all
    // of it present, however little the service writes.
    buffer.assign(rec::kTaillePoste, 0);
  } catch (const std::bad_alloc&) {
    const std::string date = time_tToDateStr(HeureAppelAPI);
    for (int log : {kTrace, kDiag}) {
      EcrireFichier(log, "%s", "   InformationPoste");
      EcrireFichier(log, "%s   %s...%s", date.c_str(), NomAPI(203), LibelleCR(16));
    }
    return;
  }
  std::memset(&sStService, 0, sizeof sStService);
  uint16_t length = rec::kTaillePoste;
  // The service is given session 1 when NoSession is 0, so the description can be requested before
  // a session has been opened.
  CR = ZRM_InformationPoste(NoSession ? NoSession : 1, &length, buffer.data(), &sStService);
  UpdateFichiers(203, HeureAppelAPI);
  if (CR != ZRM_OK) return;
  EcrirePoste(buffer.data());
}

// ---- signature, authentication, certificates, random ----

void NIVEX_CalculSign2(uint16_t length, const uint8_t* digest, uint16_t* outLength, uint8_t* signature) {
  Debut(true);
  CR = ZRM_CalculSign2(NoSession, length, digest, outLength, signature, &sStService, &EtatCarte);
  UpdateFichiers(34, HeureAppelAPI);
  EcrireFichier(kTrace, "   Longueur  du Condensat = %u", length);
  EcrireFichier(kTrace, "%s", "   Valeur du condensat :");
  Hex(digest, length, 16);
  if (CR != ZRM_OK) return;
  EcrireFichier(kTrace, "   Longueur de la Signature = %u", *outLength);
  EcrireFichier(kTrace, "%s", "   Valeur de la signature :");
  // The dump relies on the caller's buffer holding kCapaciteSortie bytes, since a longer returned
  // length is cut to that.
  Hex(signature, Borne(*outLength, kCapaciteSortie), 16);
}

// Has no output besides CR, so signature and digest are traced for a success and a failure alike.
// The lengths are the caller's own and are used as given: they must match the buffers.
void NIVEX_VerifSign2(uint16_t certLength, const uint8_t* certificate, uint16_t length, const uint8_t* digest,
                      uint16_t sigLength, const uint8_t* signature) {
  Debut(false);
  CR = ZRM_VerifSign2(NoSession, certLength, certificate, length, digest, sigLength, signature, &sStService);
  UpdateFichiers(36, HeureAppelAPI);
  EcrireFichier(kTrace, "   Longueur de la Signature = %u", sigLength);
  EcrireFichier(kTrace, "%s", "   Valeur de la signature :");
  Hex(signature, sigLength, 16);
  EcrireFichier(kTrace, "   Longueur du Condensat = %u", length);
  EcrireFichier(kTrace, "%s", "   Valeur du condensat :");
  Hex(digest, length, 16);
}

void NIVEX_LectureX509(uint16_t* length, uint8_t* certificate, char use) {
  Debut(true);
  CR = ZRM_LectureX509(NoSession, use, length, certificate, &sStService, &EtatCarte);
  UpdateFichiers(37, HeureAppelAPI);
  // The caller's buffer must have rec::kTailleCertificat bytes; a greater length is printed as
  // received but dumped only up to that size.
  const std::size_t n = Borne(*length, rec::kTailleCertificat);
  EcrireFichier(kTrace, "   Longeur du Certificat X.509 = %u", *length);
  EcrireFichier(kTrace, "%s", "   Valeur du certificat X.509 :");
  Hex(certificate, n, 16);
  if (CR == ZRM_OK) EcrireFichier(kTrace, "   TypeCle: %c", use);
}

// The wrapper takes each pointer before its length while the service takes the length first, so
// the arguments change places in the call. The verdict in the diagnostics file also depends on the
// card type, through UpdateFichiers.
void NIVEX_VerificationX509(uint16_t certLength, const uint8_t* certificate, const uint8_t* modulus, uint16_t modLength,
                            const uint8_t* exponent, uint16_t expLength) {
  Debut(false);
  CR = ZRM_VerificationX509(NoSession, certLength, certificate, modLength, modulus, expLength, exponent, &sStService);
  UpdateFichiers(38, HeureAppelAPI);
  if (CR != ZRM_OK) return;
  EcrireFichier(kTrace, "   Longeur du Modulo public = %u", modLength);
  EcrireFichier(kTrace, "%s", "   Valeur du Modulo :");
  Hex(modulus, modLength, 16);
  EcrireFichier(kTrace, "   Longeur du Modulo public = %u", expLength);
  EcrireFichier(kTrace, "%s", "   Valeur du Modulo :");
  Hex(exponent, expLength, 16);
}

// Writes no field to the logs: the results stay in InfosX509 and the NameSubAltName globals for
// the caller. They are cleared first, so a failed call does not leave the previous certificate's
// values to be read.
void NIVEX_InterpretationX509(uint16_t certLength, const uint8_t* certificate) {
  Debut(false);
  std::memset(InfosX509, 0, sizeof InfosX509);
  std::memset(NameSubAltName, 0, sizeof NameSubAltName);
  NbSubAltName = 0;
  NameSubAltNameLen = sizeof NameSubAltName;
  GeneralNameSubAltName = 0;
  CR = ZRM_InterpretationX509_ZRM(NoSession, certLength, certificate, InfosX509, &NbSubAltName, NameSubAltName,
                                  &NameSubAltNameLen, &GeneralNameSubAltName, &sStService);
  UpdateFichiers(39, HeureAppelAPI);
}

// Built like the signature: the challenge is traced in all cases, the authentication value after
// success and within kCapaciteSortie bytes.
void NIVEX_CalculAuthen2(uint16_t length, const uint8_t* challenge, uint16_t* outLength, uint8_t* value) {
  Debut(true);
  CR = ZRM_CalculAuthen2(NoSession, length, challenge, outLength, value, &sStService, &EtatCarte);
  UpdateFichiers(33, HeureAppelAPI);
  EcrireFichier(kTrace, "   Longueur défi : %u", length);
  EcrireFichier(kTrace, "%s", "   Défi : ");
  Hex(challenge, length, 16);
  if (CR != ZRM_OK) return;
  EcrireFichier(kTrace, "   Longueur de l'Authentification = %u", *outLength);
  EcrireFichier(kTrace, "%s", "   Valeur d'Authentification :");
  Hex(value, Borne(*outLength, kCapaciteSortie), 16);
}

// Does not touch EtatCarte. The challenge is traced even after a failure, to be compared with the
// one submitted to NIVEX_CalculAuthen2; the value is traced after success only.
void NIVEX_VerifAuthen2(uint16_t certLength, const uint8_t* certificate, uint16_t length, const uint8_t* challenge,
                        uint16_t valLength, const uint8_t* value) {
  Debut(false);
  CR = ZRM_VerifAuthen2(NoSession, certLength, certificate, length, challenge, valLength, value, &sStService);
  UpdateFichiers(35, HeureAppelAPI);
  EcrireFichier(kTrace, "   Longueur défi : %u", length);
  EcrireFichier(kTrace, "%s", "   Défi : ");
  Hex(challenge, length, 16);
  if (CR != ZRM_OK) return;
  EcrireFichier(kTrace, "   Longueur de l'Authentification = %u", valLength);
  EcrireFichier(kTrace, "%s", "   Valeur d'Authentification :");
  Hex(value, valLength, 16);
}

// No length comes back from the service, so a success is taken to have filled the count bytes
// asked for, and the dump covers exactly those. The buffer must hold at least count bytes.
void NIVEX_GenereAleaZRM(uint16_t count, uint8_t* buffer) {
  Debut(false);
  CR = ZRM_Genere_Alea_ZRM(NoSession, count, buffer, &sStService, &EtatCarte);
  UpdateFichiers(40, HeureAppelAPI);
  if (CR != ZRM_OK) return;
  EcrireFichier(kTrace, "   Longueur de l'aléa = %u", count);
  EcrireFichier(kTrace, "%s", "   Valeur de l'aléa : ");
  Hex(buffer, count, 16);
}

}  // namespace cp
