// Sample host step: the professional card through libcardsvc on the
// simulated reader. The reader-manager stand-in puts in its reader the card
// profile named by KORVA_TREMO_SIM_CARD when it starts; since another step
// may have started it already, this step inserts the repository's test card
// through the stand-in's test control.
#include <cstdint>
#include <string>

#include "host.h"

namespace {

// Runs one card session from start to end through entry points looked up by name in the loaded
// library. A card profile must be inserted first; the session number filled in by the open call is
// then handed to each later call. Zero means success, and `ok` carries the result forward, so the
// first failure skips the reads and the code presentation that follow. Once the session is open,
// control always reaches the close call, whose own code also counts in the result.
struct StatusService {
  uint16_t w[8];
};

using Ouverture = uint16_t (*)(const char*, const char*, StatusService*, uint16_t*, uint8_t*);
using Fermeture = uint16_t (*)(uint16_t, StatusService*);
using Introduction = uint16_t (*)(uint16_t, uint16_t, StatusService*, uint16_t*, uint16_t*, uint8_t*);
using Record = uint16_t (*)(uint16_t, char*, StatusService*, uint16_t*);
using DirSituation = uint16_t (*)(uint16_t, uint16_t*, uint16_t*, StatusService*, uint16_t*);
using LecSituation = uint16_t (*)(uint16_t, uint16_t, uint16_t*, char*, StatusService*, uint16_t*);
using PresCode = uint16_t (*)(uint16_t, const char*, StatusService*, uint16_t*);

bool card_step(host::Context&) {
  const std::string card = std::string(KORVA_HOST_SOURCES) + "/platform/readersim/profiles/zrm-rev1.card";

  host::Library lib("libcardsvc.so", RTLD_NOW);
  if (!lib) return false;
  using Insert = int (*)(const char*, const char*, uint32_t);
  auto insert = lib.get<Insert>("SIM_TremoInsertCard");  // from the stand-in under libcardsvc
  // The insertion comes before the session is opened, since the introduction further down needs a
  // card in the reader named "ZRM". Any non-zero result ends the step while there is still nothing
  // to close.
  if (!insert || insert("ZRM", card.c_str(), 0) != 0) return false;
  auto open = lib.get<Ouverture>("ZRM_OuvertureSession");
  auto close = lib.get<Fermeture>("ZRM_FermetureSession");
  auto intro = lib.get<Introduction>("ZRM_IntroductionCarte");
  auto carte = lib.get<Record>("ZRM_InformationsCarte");
  auto ps = lib.get<Record>("ZRM_InformationsPS");
  auto dir = lib.get<DirSituation>("ZRM_DirSituationPS");
  auto situation = lib.get<LecSituation>("ZRM_LecSituationPS");
  auto code = lib.get<PresCode>("ZRM_PresCodePorteur");
  if (!open || !close || !intro || !carte || !ps || !dir || !situation || !code) return false;

  StatusService st{};
  uint16_t session = 0, etat = 0;
  uint8_t fu = 0;
  uint16_t r = open("ZRM", "HOST", &st, &session, &fu);
  std::printf("  session on reader ZRM: %u (session %u, unit %u)\n", r, session, fu);
  if (r != 0) return false;
  uint8_t atr[50];
  // Passed by address: it goes in as the capacity of `atr`, 50, and is printed afterwards as the
  // length of the ATR.
  uint16_t atr_len = sizeof atr;
  r = intro(session, 5, &st, &etat, &atr_len, atr);
  std::printf("  card introduced: %u, ATR of %u bytes, state %04X\n", r, atr_len, etat);
  bool ok = r == 0;
  // These are fixed-width records, so each printf below bounds its fields with a precision. The
  // last field of `infos` starts at 31 and takes 8 bytes, ending exactly at 39, the size of the
  // array, with no room for a terminator.
  char infos[39], infos_ps[86], sit[120];
  if (ok && (r = carte(session, infos, &st, &etat)) == 0)
    std::printf("  card %.11s/%.10s valid %.8s to %.8s\n", infos, infos + 11, infos + 23, infos + 31);
  ok = ok && r == 0;
  if (ok && (r = ps(session, infos_ps, &st, &etat)) == 0)
    std::printf("  professional %.31s, practice %.27s\n", infos_ps + 10, infos_ps + 45);
  ok = ok && r == 0;
  uint16_t count = 0, ids[16];
  if (ok && (r = dir(session, &count, ids, &st, &etat)) == 0) {
    std::printf("  %u professional situation(s)\n", count);
    for (uint16_t i = 0; i < count; ++i) {
      uint16_t fstate = 0;
      // The result goes into `rs`, not `r`: a situation that can't be read is printed as such and
      // the loop goes on, without failing the step.
      uint16_t rs = situation(session, ids[i], &fstate, sit, &st, &etat);
      if (rs == 0) {
        std::printf("    %04X: %.40s\n", ids[i], sit + 27);
      } else {
        std::printf("    %04X: not readable yet (%u)\n", ids[i], rs);
      }
    }
  }
  ok = ok && r == 0;
  if (ok) {
    r = code(session, "1234", &st, &etat);
    std::printf("  cardholder code presented: %u, state %04X\n", r, etat);
    ok = r == 0;
  }
  // A separate variable keeps the close from hiding an earlier failure held in `ok`.
  uint16_t rc = close(session, &st);
  std::printf("  session closed: %u\n", rc);
  return ok && rc == 0;
}

host::Step step{30, "professional card on the simulated reader", card_step};

}  // namespace
