// Test double preloaded into the console by its terminal tests: it sets up
// the simulated reader from "sim.txt" in the current directory when the
// program starts, runs the commands of "sim-cmd.txt" (then removes the file)
// before each exchange with the reader, and runs a command when a card
// service is called for the n-th time ("on" lines).
//
//   reader NAME FU              another reader resource
//   card PROFILE                the card enters the "ZRM" slot
//   card-in RESOURCE PROFILE    the card enters another reader's slot
//   remove                      the card leaves it
//   repower                     the card is powered again (its counter moves)
//   inject FUNCTION STATUS SKIP TIMES   reader-manager status (hex) injected
//   workstation-config TEXT     the reader manager's configuration text
//   on SERVICE N COMMAND...     COMMAND before the n-th call of SERVICE
//   introduce                   the card is introduced (powered) in the
//                               session of the service call under way, as
//                               if that had been done before the console ran
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cardsvc.h"
#include "platsvc.h"
#include "tremo.h"

namespace {

struct Trigger {
  unsigned n;
  std::string command;
};
std::map<std::string, std::vector<Trigger>>& Triggers() {
  static std::map<std::string, std::vector<Trigger>> t;
  return t;
}
std::map<std::string, unsigned>& Calls() {
  static std::map<std::string, unsigned> c;
  return c;
}

// The session of the service call that runs the commands.
uint16_t& SessionEnCours() {
  static uint16_t session = 0;
  return session;
}

void Run(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  if (!(in >> verb) || verb[0] == '#') return;
  if (verb == "reader") {
    std::string name;
    unsigned fu = 1;
    in >> name >> fu;
    SIM_TremoAddResource(name.c_str(), static_cast<uint8_t>(fu));
  } else if (verb == "card") {
    std::string profile;
    in >> profile;
    SIM_TremoInsertCard("ZRM", profile.c_str(), 0);
  } else if (verb == "card-in") {
    std::string resource, profile;
    in >> resource >> profile;
    SIM_TremoInsertCard(resource.c_str(), profile.c_str(), 0);
  } else if (verb == "remove") {
    SIM_TremoRemoveCard("ZRM", 0);
  } else if (verb == "repower") {
    SIM_TremoRepower("ZRM");
  } else if (verb == "inject") {
    std::string function;
    unsigned status = 0, skip = 0, times = 1;
    in >> function >> std::hex >> status >> std::dec >> skip >> times;
    SIM_TremoInjectStatus(function.c_str(), static_cast<uint16_t>(status), skip, times);
  } else if (verb == "workstation-config") {
    std::string text;
    std::getline(in >> std::ws, text);
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
        decoded.push_back(text[i + 1] == 'n' ? '\n' : '\r');
        ++i;
      } else {
        decoded.push_back(text[i]);
      }
    }
    SIM_PlatSetInfoConfig(decoded.c_str(), static_cast<uint16_t>(decoded.size()));
  } else if (verb == "introduce") {
    using Introduire = uint16_t (*)(uint16_t, uint16_t, StatusService*, uint16_t*, uint16_t*, uint8_t*);
    auto introduire = reinterpret_cast<Introduire>(::dlsym(RTLD_NEXT, "ZRM_IntroductionCarte"));
    StatusService st{};
    uint16_t etat = 0, lg = 50;
    uint8_t atr[50] = {};
    if (introduire) introduire(SessionEnCours(), 0, &st, &etat, &lg, atr);
  } else if (verb == "on") {
    std::string service;
    unsigned n = 0;
    in >> service >> n;
    std::string command;
    std::getline(in >> std::ws, command);
    Triggers()[service].push_back({n, command});
  }
}

void RunFile(const char* path, bool remove) {
  std::ifstream in(path);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) Run(line);
  if (remove) ::unlink(path);
}

void Called(const char* service) {
  const unsigned n = ++Calls()[service];
  for (const Trigger& t : Triggers()[service]) {
    if (t.n == n) Run(t.command);
  }
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void Start() { RunFile("sim.txt", false); }

}  // namespace

extern "C" {

KORVA_EXPORT uint16_t Echange(uint16_t session, uint16_t seconds, const void* msg, uint32_t* msg_len, void* ans,
                              uint32_t* ans_len) {
  RunFile("sim-cmd.txt", true);
  static auto next = Next<uint16_t (*)(uint16_t, uint16_t, const void*, uint32_t*, void*, uint32_t*)>("Echange");
  return next(session, seconds, msg, msg_len, ans, ans_len);
}

KORVA_EXPORT uint16_t ZRM_TestPresenceCarte(uint16_t session, char mode, StatusService* st, uint16_t* etat,
                                            uint16_t* atr_len, uint8_t* atr) {
  SessionEnCours() = session;
  Called("ZRM_TestPresenceCarte");
  static auto next =
      Next<uint16_t (*)(uint16_t, char, StatusService*, uint16_t*, uint16_t*, uint8_t*)>("ZRM_TestPresenceCarte");
  return next(session, mode, st, etat, atr_len, atr);
}

KORVA_EXPORT uint16_t ZRM_ListeApplications(uint16_t session, uint16_t number, char* buffer, StatusService* st,
                                            uint16_t* etat) {
  Called("ZRM_ListeApplications");
  static auto next = Next<uint16_t (*)(uint16_t, uint16_t, char*, StatusService*, uint16_t*)>("ZRM_ListeApplications");
  return next(session, number, buffer, st, etat);
}

KORVA_EXPORT uint16_t ZRM_InformationsPS2(uint16_t session, char* record, StatusService* st, uint16_t* etat) {
  Called("ZRM_InformationsPS2");
  static auto next = Next<uint16_t (*)(uint16_t, char*, StatusService*, uint16_t*)>("ZRM_InformationsPS2");
  return next(session, record, st, etat);
}

KORVA_EXPORT uint16_t ZRM_LecSituationPS(uint16_t session, uint16_t id, uint16_t* state, char* record,
                                         StatusService* st, uint16_t* etat) {
  Called("ZRM_LecSituationPS");
  static auto next =
      Next<uint16_t (*)(uint16_t, uint16_t, uint16_t*, char*, StatusService*, uint16_t*)>("ZRM_LecSituationPS");
  return next(session, id, state, record, st, etat);
}

}  // extern "C"
