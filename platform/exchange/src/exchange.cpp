// In-process table of data-exchange sessions.

#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "exchange.h"

namespace {

constexpr uint16_t kOk = 0;
constexpr uint16_t kPasDeMemoire = 0xF801;
constexpr uint16_t kSessionInvalide = 0xF807;

// The input is the session's own copy, while the output stays at the address the service gave,
// kept with its release function. `has_output` is separate because a null zone may also be handed
// over.
struct Session {
  bool has_input = false;
  std::vector<unsigned char> input;
  void* output = nullptr;
  uint32_t output_size = 0;
  MBZ_FonctionLiberation release = nullptr;
  bool has_output = false;
};

uint32_t g_releases = 0;

// Statuses injected by tests: the next calls of a function answer them
// without doing their work.
struct Injection {
  uint16_t status = 0;
  uint32_t times = 0;
};
Injection g_lire, g_ecrire;
uint32_t g_appels_lire = 0, g_appels_ecrire = 0;

// Uses up one injected answer if any is left; `status` is changed only when the result is true.
bool injected(Injection& i, uint16_t& status) {
  if (i.times == 0) return false;
  --i.times;
  status = i.status;
  return true;
}

void release_output(Session& s) {
  // The fields are cleared afterwards, so a second call on the same session releases nothing. Only
  // real calls of a release function are counted.
  if (s.has_output && s.output && s.release) {
    s.release(s.output);
    ++g_releases;
  }
  s.output = nullptr;
  s.output_size = 0;
  s.release = nullptr;
  s.has_output = false;
}

struct Table {
  std::map<uint16_t, Session> sessions;
  uint16_t next = 1;
  // Sessions have no destructor that frees their output, so those still open when the process ends
  // are released here.
  ~Table() {
    for (auto& [n, s] : sessions) release_output(s);
  }
};

Table& table() {
  static Table t;
  return t;
}

Session* find(uint16_t n) {
  auto it = table().sessions.find(n);
  return it == table().sessions.end() ? nullptr : &it->second;
}

}  // namespace

uint16_t MBZ_LireZoneIn(uint16_t usSession, void** ppvZone, uint32_t* pulTaille) {
  ++g_appels_lire;
  // Checked before the injection, so a call with null arguments is counted but uses up no injected
  // status.
  if (!ppvZone || !pulTaille) return kPasDeMemoire;
  *ppvZone = nullptr;
  *pulTaille = 0;
  if (uint16_t status = 0; injected(g_lire, status)) return status;
  Session* s = find(usSession);
  // A deposited empty zone passes this test and is answered as null and 0 with success. The
  // pointer given otherwise leads into the session's copy, valid until the next deposit or the
  // close.
  if (!s || !s->has_input) return kSessionInvalide;
  *ppvZone = s->input.empty() ? nullptr : s->input.data();
  *pulTaille = static_cast<uint32_t>(s->input.size());
  return kOk;
}

uint16_t MBZ_EcrireZoneOut(uint16_t usSession, void* pvZone, uint32_t ulTaille, MBZ_FonctionLiberation pfLiberer) {
  ++g_appels_ecrire;
  // Answering before the session is touched keeps any earlier output in place and leaves the new
  // zone with the caller.
  if (uint16_t status = 0; injected(g_ecrire, status)) return status;
  Session* s = find(usSession);
  if (!s) return kSessionInvalide;
  // The earlier output must go before its pointer and release function are overwritten, or it
  // could no longer be released.
  release_output(*s);
  s->output = pvZone;
  s->output_size = pvZone ? ulTaille : 0;
  s->release = pfLiberer;
  s->has_output = true;
  return kOk;
}

uint16_t SIM_MBZ_OuvrirSession(uint16_t* pusSession) {
  if (!pusSession) return kPasDeMemoire;
  auto& t = table();
  // Session numbers wrap but skip 0 and numbers still in use.
  for (uint32_t tries = 0; tries < 0x10000u; ++tries) {
    uint16_t n = t.next++;
    if (t.next == 0) t.next = 1;
    if (n != 0 && !t.sessions.count(n)) {
      t.sessions.emplace(n, Session{});
      *pusSession = n;
      return kOk;
    }
  }
  return kPasDeMemoire;
}

uint16_t SIM_MBZ_DeposerZoneIn(uint16_t usSession, const void* pvZone, uint32_t ulTaille) {
  Session* s = find(usSession);
  // A null zone is accepted only with size 0, which deposits an empty input.
  if (!s || (!pvZone && ulTaille)) return kSessionInvalide;
  try {
    const auto* p = static_cast<const unsigned char*>(pvZone);
    s->input.assign(p, p + ulTaille);
  } catch (...) {
    return kPasDeMemoire;
  }
  s->has_input = true;
  return kOk;
}

uint16_t SIM_MBZ_LireZoneOut(uint16_t usSession, const void** ppvZone, uint32_t* pulTaille) {
  if (!ppvZone || !pulTaille) return kPasDeMemoire;
  Session* s = find(usSession);
  if (!s) return kSessionInvalide;
  *ppvZone = s->output;
  *pulTaille = s->output_size;
  return kOk;
}

uint16_t SIM_MBZ_FermerSession(uint16_t usSession) {
  Session* s = find(usSession);
  if (!s) return kSessionInvalide;
  // Must come before the erase, which destroys the session holding the pointer and its release
  // function.
  release_output(*s);
  table().sessions.erase(usSession);
  return kOk;
}

uint32_t SIM_MBZ_NombreLiberations(void) { return g_releases; }

void SIM_MBZ_InjecterStatut(const char* pcFonction, uint16_t usStatut, uint32_t ulFois) {
  if (!pcFonction) return;
  const std::string_view f(pcFonction);
  // A new injection replaces what was left of the previous one, and a count of 0 cancels it. Other
  // function names are ignored.
  if (f == "MBZ_LireZoneIn") g_lire = {usStatut, ulFois};
  if (f == "MBZ_EcrireZoneOut") g_ecrire = {usStatut, ulFois};
}

uint32_t SIM_MBZ_NombreAppels(const char* pcFonction) {
  const std::string_view f(pcFonction ? pcFonction : "");
  if (f == "MBZ_LireZoneIn") return g_appels_lire;
  if (f == "MBZ_EcrireZoneOut") return g_appels_ecrire;
  return 0;
}
