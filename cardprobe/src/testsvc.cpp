/*
 * Runs the card services one after the other, each step returning 0 to stop the chain or 1 to go
 * on. After a service call, Suite reads the shared result CR: a refusal lets the sequence
 * continue, while ZRM_ARRET_SERVICE stops it. The steps hand data on through file-level buffers,
 * so their order matters: the last digest is what gets signed, the last certificate read is what
 * checks the signature, and the challenge must precede its authentication. CurStep also counts
 * steps that were skipped, to keep the numbering steady.
 */
#include "testsvc.h"

#include <cstring>
#include <ctime>
#include <string>

#include "dataviews.h"
#include "frame.h"
#include "logs.h"
#include "records.h"
#include "scenarios.h"
#include "screens.h"
#include "text.h"
#include "wrappers.h"

// The card issuer's certification-authority public keys, chosen at build
// time: two entries of a 96-byte modulus and a 3-byte exponent (test cards
// first). The build gives them as 396 hexadecimal digits.
#ifndef KORVA_ZRM_CLES_ACCRE
#define KORVA_ZRM_CLES_ACCRE ""
#endif

namespace cp {

// Steps finished so far; the labels show CurStep + 1, the one under way.
uint32_t CurStep;
// Set by Suite and cleared just before the sequence starts, so once raised it holds to the end and
// TestServices can act on it.
bool TS_EtatCarteChange;
uint8_t CAMod[128], CAExp[128];
uint16_t lgCAMod, lgCAExp;

namespace {

constexpr std::size_t kModulo = 96, kExposant = 3, kTailleEntree = kModulo + kExposant;

uint8_t Condensat[1024];
uint16_t LgCondensat;
uint8_t Defi[8];
uint16_t LgDefi;
bool bGenereDefi;
// Set when the certificate could not be read, so that TS_InterpretX509 does not work on a
// certificate that was not obtained.
bool LectureX509Fail;
uint16_t NbCRLDistributionPoints, NameCRLDistributionPointLen;

struct ClesAccre {
  uint8_t bytes[2 * kTailleEntree] = {};
  ClesAccre() {
    const char* hex = KORVA_ZRM_CLES_ACCRE;
    std::size_t n = 0;
    // -1 means that no first digit is waiting for its pair.
    int high = -1;
    for (const char* p = hex; *p && n < sizeof bytes; ++p) {
      const char c = *p;
      const int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      // Other characters are passed over without breaking a pair: "A 5" still gives 0xA5. Reading
      // stops once the array is full.
      if (v < 0) continue;
      if (high < 0) {
        high = v;
      } else {
        bytes[n++] = static_cast<uint8_t>(high << 4 | v);
        high = -1;
      }
    }
  }
};

const ClesAccre& ZrmClePubAccre() {
  static const ClesAccre keys;
  return keys;
}

// A call that answered 1 ends the whole sequence.
bool Suite() {
  // Must follow the service call directly, while CR still holds its result. The flag stays set
  // even if a later call succeeds.
  if (CR == ZRM_ARRET_SERVICE) TS_EtatCarteChange = true;
  return !TS_EtatCarteChange;
}

void Etape(const char* what) { LabelProgressBar("Service ZRM (%u) = %s", CurStep + 1, what); }

int TS_LectureDonnees() {
  bool read = false;
  struct Lecture {
    bool* flag;
    const char* label;
    void (*call)();
  };
  const Lecture lectures[] = {{&sInfosCarteInit, "ZRM_InfosCarte", NIVEX_InfosCarte},
                              {&sInfosPorteurInit, "ZRM_InfosPorteur", NIVEX_InfosPorteur},
                              {&sInfosPSInit, "ZRM_InfosPS2", NIVEX_InfosPS2}};
  for (const Lecture& l : lectures) {
    // A record already in memory is neither read again nor counted as a step.
    if (*l.flag) continue;
    Etape(l.label);
    l.call();
    ++CurStep;
    *l.flag = CR == ZRM_OK;
    // Set after a refusal too, so SetData runs once a read has been tried, whatever its result.
    read = true;
    if (!Suite()) return 0;
  }
  if (read) SetData();
  return 1;
}

int TS_LectureSituations() {
  bool changed = false;
  if (!sDirSituationPSInit) {
    Etape("ZRM_DirSituationPS");
    NIVEX_DirSituationPS();
    ++CurStep;
    sDirSituationPSInit = CR == ZRM_OK;
    changed = true;
    if (!Suite()) return 0;
  }
  // Goes through the fixed number of situations, not just those the card lists, so this part adds
  // the same number of steps for each card.
  for (uint16_t i = 0; i < rec::kNbSituations; ++i) {
    if (sDirSituationPSInit && i < NbSitExistantes) {
      LabelProgressBar("Service ZRM (%u) = ZRM_LecSituationPS(%u)", CurStep + 1, static_cast<unsigned>(i));
      const uint16_t id = sDirSituationPS[i];
      const int slot = SlotSituation(id);
      // An identifier without a slot has nowhere to record that it was read, so it is read on each
      // run.
      if (slot < 0 || !sSituationPSInit[slot]) {
        NIVEX_LecSituationPS(id);
        if (slot >= 0) sSituationPSInit[slot] = CR == ZRM_OK;
        changed = true;
        if (!Suite()) {
          // The return skips the count at the foot of the loop, so the step is counted here.
          ++CurStep;
          return 0;
        }
      }
      changed = true;
    }
    ++CurStep;
  }
  Etape("ZRM_LecSituationFacturation");
  if (!sSitFacturationInit) {
    NIVEX_LecSitFacturation();
    ++CurStep;
    sSitFacturationInit = CR == ZRM_OK;
    changed = true;
    if (!Suite()) return 0;
  }
  if (changed) SetSit();
  return 1;
}

int TS_ListeApplications() {
  char buffer[rec::kTailleApplications];
  Etape("ZRM_ListeApplications");
  NIVEX_ListeApplications(buffer);
  ++CurStep;
  return Suite();
}

int TS_LectureTopoCarte() {
  char buffer[rec::kTailleTopo];
  Etape("ZRM_LectureTopoCarte");
  NIVEX_LectureTopoCarte(buffer);
  ++CurStep;
  return Suite();
}

// Four algorithms; a refusal skips the others, counted as done.
template <class Call>
int Condenses(const char* name, Call call) {
  for (uint16_t algo = 0; algo < 4; ++algo) {
    LabelProgressBar("Service ZRM (%u) = %s(Algo=%u)", CurStep + 1, name, static_cast<unsigned>(algo));
    LgCondensat = 0;
    // The service gets a pointer, so it is given a copy and cannot disturb the loop counter.
    uint16_t algorithm = algo;
    call(&algorithm);
    ++CurStep;
    if (!Suite()) return 0;
    if (CR != ZRM_OK) {
      // Refused at algorithm 1, the step itself is already counted and 3 - 1 = 2 more stand for
      // algorithms 2 and 3: four in total, as in a full run.
      CurStep += 3u - algo;
      break;
    }
  }
  return 1;
}

int TS_CondenseFichier() {
  return Condenses("ZRM_CondenseFichier", [](uint16_t* algorithm) {
    NIVEX_CondenseFichier(&LgCondensat, Condensat, algorithm, TremoIniPath);
  });
}

int TS_CondenseMessage() {
  const std::time_t now = std::time(nullptr);
  char stamp[32] = {};
  ctime_r(&now, stamp);
  // ctime_r ends its text with a line feed, which is removed so that the message stays on one
  // line.
  std::string text = std::string("Date systeme : ") + stamp;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return Condenses("ZRM_CondenseMessage", [&](uint16_t* algorithm) {
    NIVEX_CondenseMessage(&LgCondensat, Condensat, algorithm, text.c_str());
  });
}

int TS_VerifX509(char use) {
  // Reset to the full buffer size before each read, because the previous certificate left its own
  // length there.
  lgX509 = sizeof valX509;
  LectureX509Fail = false;
  LabelProgressBar("Service ZRM (%u) = ZRM_LectureX509(%c)", CurStep + 1, use);
  NIVEX_LectureX509(&lgX509, valX509, use);
  ++CurStep;
  if (!Suite()) return 0;
  if (CR != ZRM_OK) {
    // Counts the verification that will not take place. Returning 1 lets the sequence go on
    // without this certificate.
    ++CurStep;
    LectureX509Fail = true;
    return 1;
  }
  InitClePublic();
  Etape("ZRM_VerifX509");
  NIVEX_VerificationX509(lgX509, valX509, CAMod, lgCAMod, CAExp, lgCAExp);
  ++CurStep;
  return Suite();
}

int TS_InterpretX509() {
  if (!LectureX509Fail) {
    Etape("ZRM_InterpretX509");
    NbCRLDistributionPoints = 0;
    NameCRLDistributionPointLen = 128;
    NIVEX_InterpretationX509(lgX509, valX509);
  }
  ++CurStep;
  // With no certificate nothing was called here, so CR is not consulted again.
  return LectureX509Fail ? 1 : Suite();
}

int TS_VerifSign2() {
  uint8_t signature[1024];
  uint16_t lgSignature = sizeof signature;
  Etape("ZRM_CalculSign2");
  // Condenses zeroes the length before each call, so a refused digest can leave 0; 20 bytes of the
  // buffer are then signed.
  if (LgCondensat == 0) LgCondensat = 20;
  NIVEX_CalculSign2(LgCondensat, Condensat, &lgSignature, signature);
  ++CurStep;
  if (!Suite()) {
    // Stands for the verification, so that both steps are counted when the sequence stops here.
    ++CurStep;
    return 0;
  }
  if (CR == ZRM_OK) {
    Etape("ZRM_VerifSign2");
    NIVEX_VerifSign2(lgX509, valX509, LgCondensat, Condensat, lgSignature, signature);
  }
  ++CurStep;
  return Suite();
}

int TS_GenereDefi() {
  bGenereDefi = false;
  LgDefi = 0;
  Etape("ZRM_GenereDefi");
  NIVEX_GenereDefiAuthen(&LgDefi, Defi);
  ++CurStep;
  bGenereDefi = CR == ZRM_OK;
  return Suite();
}

int TS_VerifAuthen2() {
  // Each way through adds two steps: one per call on success, or both together when there is no
  // challenge, a refusal or a stop.
  if (bGenereDefi) {
    uint8_t value[1024];
    uint16_t lgValue = sizeof value;
    Etape("ZRM_CalculAuthen2");
    NIVEX_CalculAuthen2(LgDefi, Defi, &lgValue, value);
    if (!Suite()) {
      CurStep += 2;
      return 0;
    }
    if (CR == ZRM_OK) {
      ++CurStep;
      Etape("ZRM_VerifAuthen2");
      NIVEX_VerifAuthen2(lgX509, valX509, LgDefi, Defi, lgValue, value);
      ++CurStep;
      return Suite();
    }
  }
  CurStep += 2;
  return 1;
}

int TS_GenereAlea() {
  uint8_t alea[8];
  Etape("ZRM_GenereAlea");
  NIVEX_GenereAleaZRM(sizeof alea, alea);
  ++CurStep;
  return Suite();
}

}  // namespace

void InitClePublic() {
  // The two entries lie end to end, so the second starts at byte 99. The modulus comes first, with
  // the exponent 96 bytes further on.
  const uint8_t* entry = ZrmClePubAccre().bytes + (Categorie_Carte_Test ? 0 : kTailleEntree);
  std::memcpy(CAMod, entry, kModulo);
  std::memcpy(CAExp, entry + kModulo, kExposant);
  lgCAMod = kModulo;
  lgCAExp = kExposant;
}

void TestServices() {
  CurStep = 0;
  EcrireFichier(kJournal, "%s  Test des services ZRM", time_tToDateStr(std::time(nullptr)).c_str());
  // While this bit is clear the code is asked for first. Three of its outcomes end the test before
  // a service is called; the others let it proceed.
  if (!(EtatCarte & 0x0004)) {
    switch (_PresentationCP()) {
      case kCodeAbandon:
        return;
      case kCarteDefinitivementBloquee:
        ResetCarteDefinitivementBloquee();
        return;
      case kCodeEtatChange:
        ResetEtatCarteChange();
        return;
      default:
        break;
    }
  }
  TS_EtatCarteChange = false;
  if (NoFicAffiche) CacherFichier();
  ShowVisuel(0);
  const bool progress = TypeCarteZrm <= 3;
  // The three extra steps for types 2 and 3 are the 'R' certificate: read, verify, interpret.
  // Other types get the labels without a bar, hence the different clean-up below.
  if (progress) InitProgressBar(TypeCarteZrm <= 1 ? 44 : 47, 0);
  // && stops at the first step that returns 0, so later services are not called once the card's
  // state has changed.
  const bool fin = TS_LectureDonnees() && TS_LectureSituations() && TS_ListeApplications() && TS_LectureTopoCarte() &&
                   TS_CondenseFichier() && TS_CondenseMessage() && TS_VerifX509('S') && TS_InterpretX509() &&
                   TS_VerifSign2() && TS_GenereDefi() && TS_VerifX509('A') && TS_InterpretX509() && TS_VerifAuthen2() &&
                   (TypeCarteZrm < 2 || (TS_VerifX509('R') && TS_InterpretX509())) && TS_GenereAlea();
  (void)fin;
  if (progress) {
    EndProgressBar(0);
  } else {
    ClearStatusBar();
  }
  // Done after the progress display is closed; the diagnostics are shown even for a sequence cut
  // short.
  if (TS_EtatCarteChange) ResetEtatCarteChange();
  AfficherFichier(kDiag);
}

}  // namespace cp
