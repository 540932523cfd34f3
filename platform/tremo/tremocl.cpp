// Reader-manager client stand-in: sessions, exclusivities, the two kinds of
// card context, exchanges with the simulated reader, versions and dumps.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platsvc.h"
#include "readersim/readersim.h"
#include "tremo.h"
#include "tremo_interne.h"

namespace {

// Stands in for the reader manager's client within the calling process: applications open sessions
// on named resources, keep contexts, take exclusivities and exchange messages with the simulated
// reader behind a resource. The calls not prefixed SIM_ go first through injected(), which counts
// the call and may end it with a status chosen by a test; argument checks and the session lookup
// follow. The SIM_ functions read and change the same State, built by st() on first use, so what
// they script shows in the next ordinary call. Resources are only ever added, until SIM_TremoReset
// replaces the whole State.
constexpr uint16_t kHeld = 0x0004, kSize = 0x0010, kNoContext = 0x0020, kOpen = 0x0800, kUnknown = 0x1000,
                   kNoResource = 0x2000, kBadParam = 0x4000;
// Upper limit for EcritContexte, and the exact number of bytes the SIM_ context functions read or
// fill.
constexpr uint32_t kContextSize = 1076;

struct Resource {
  std::string name;
  std::unique_ptr<readersim::Reader> reader;
  std::optional<std::vector<uint8_t>> context;  // kind 2
  // 0 means free, which is why session numbers never take that value.
  uint16_t holder = 0;                          // session holding the exclusivity
  // Tick compared with CAS_GETMILLISSECONDES(); 0xFFFFFFFF means no end. Read only while `busy` is
  // set.
  uint32_t busy_until = 0;                      // another process holds it
  bool busy = false;
};

struct Session {
  std::string app;
  // Index into State::resources, not a pointer: the vector may move its elements when a resource
  // is added, but their positions stay.
  size_t resource = 0;
  std::optional<std::vector<uint8_t>> context;  // kind 1
  // Indexed directly by the dump kind, 1 or 2, so slot 0 stays unused.
  size_t dump_pos[3] = {0, 0, 0};
};

// With skip 1 and times 2, the first call of the function passes, the second and third return the
// status, and the entry is then erased.
struct Injection {
  std::string function;
  uint16_t status;
  uint32_t skip;
  uint32_t times;
};

struct State {
  std::vector<Resource> resources;
  std::map<uint16_t, Session> sessions;
  std::map<uint16_t, uint16_t> handles;  // exclusivity handle -> session
  uint16_t next_session = 1;
  uint16_t next_handle = 0x0100;
  std::vector<Injection> injections;
  // Scripted answers to Echange: how many exchanges to let through first, then the bytes to
  // return.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> answers;
  std::vector<std::vector<uint8_t>> log;
  std::map<std::string, uint32_t> calls;
  // What LitContexte returns when nothing is stored; tests may change it.
  uint16_t no_context = kNoContext;
  std::string general = "0402";
  std::vector<TremoVersion> versions = {
      {100, {'0', '4', '0', '2'}}, {101, {'0', '4', '0', '2'}}, {102, {'0', '4', '0', '1'}}, {0, {'0', '3', '0', '7'}}};
};

void add_resource(State& s, const std::string& name, uint8_t fu) {
  Resource r;
  r.name = name;
  r.reader = std::make_unique<readersim::Reader>(fu);
  s.resources.push_back(std::move(r));
}

State& st();

// Works on the State it is given and must not call st(): it runs while st() is still initialising
// its statics, and re-entering that initialisation is undefined behaviour. A card profile that
// fails to load is reported on stderr and leaves the reader without a card.
void default_setup(State& s) {
  add_resource(s, "ZRM", 1);
  // The sample host and manual runs name a card profile here.
  if (const char* card = std::getenv("KORVA_TREMO_SIM_CARD"); card && *card) {
    readersim::Profile p;
    std::string err;
    if (readersim::load_profile(card, p, err)) {
      s.resources[0].reader->insert(std::make_shared<readersim::Card>(std::move(p)), 0);
    } else {
      std::fprintf(stderr, "tremo stand-in: %s\n", err.c_str());
    }
  }
}

State& st() {
  static State s;
  // Initialised after `s` and only once, so the default resource is added a single time. A later
  // reset has to call default_setup itself.
  static const bool ready = (default_setup(s), true);
  (void)ready;
  return s;
}

// An injected status for this call of `fn`, or 0.
uint16_t injected(const char* fn) {
  State& s = st();
  // Counted before any injection is considered, so SIM_TremoCallCount includes calls that ended
  // with an injected status or a bad parameter.
  ++s.calls[fn];
  // The first injection due now fires; every other one of this function
  // counts this call as one let through.
  uint16_t status = 0;
  for (auto it = s.injections.begin(); it != s.injections.end();) {
    if (it->function != fn) {
      ++it;
      continue;
    }
    if (it->skip == 0 && status == 0) {
      status = it->status;
      if (--it->times == 0) {
        it = s.injections.erase(it);
        continue;
      }
    } else if (it->skip > 0) {
      --it->skip;
    }
    ++it;
  }
  return status;
}

// Names are not checked for duplicates when added; the first match wins. The pointer lasts only
// until a resource is added or the state is reset.
Resource* resource_named(const char* name) {
  for (Resource& r : st().resources)
    if (r.name == name) return &r;
  return nullptr;
}

Session* session(uint16_t id) {
  auto it = st().sessions.find(id);
  return it == st().sessions.end() ? nullptr : &it->second;
}

bool held_by_other(const Resource& r, uint16_t sess) {
  // The signed difference keeps the comparison right when the tick counter wraps: with an end at
  // 0x00000010 and the clock at 0xFFFFFFF0, it is -32, so the resource is still busy.
  if (r.busy && (r.busy_until == 0xFFFFFFFFu || static_cast<int32_t>(CAS_GETMILLISSECONDES() - r.busy_until) < 0))
    return true;
  // A session that already holds the resource is not blocked by itself and may take it again.
  return r.holder != 0 && r.holder != sess;
}

void pad_text(char* out, size_t width, const std::string& text) {
  // Fills the whole width without a terminating NUL: callers end the text.
  std::memset(out, ' ', width);
  std::memcpy(out, text.data(), std::min(width, text.size()));
}

// Three characters per byte, 32 bytes to a line: a full context of 1076 bytes gives 33 whole lines
// and one of 20 bytes, 3228 characters in all.
std::string hex_lines(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789ABCDEF";
  std::string t;
  for (size_t i = 0; i < b.size(); ++i) {
    t += d[b[i] >> 4];
    t += d[b[i] & 15];
    t += (i % 32 == 31 || i + 1 == b.size()) ? '\n' : ' ';
  }
  return t;
}

}  // namespace

uint16_t OuvrirSession(const char* app, const char* res, uint16_t* sess, uint8_t* fu) {
  if (uint16_t inj = injected("OuvrirSession")) return inj;
  if (!app || !res || !sess || !fu || !*app) return kBadParam;
  if (std::strlen(app) > 32 || std::strlen(res) > 32) return kSize;
  State& s = st();
  Resource* r = resource_named(res);
  if (!r) return kNoResource;
  size_t index = static_cast<size_t>(r - s.resources.data());
  // One application may have only one session per resource; it can still open another resource,
  // and another application can open this one.
  for (auto& [id, se] : s.sessions)
    if (se.app == app && se.resource == index) return kOpen;
  uint16_t id = s.next_session++;
  // After 0xFFFF the counter wraps to 0, which would read as "no holder", so numbering goes on
  // from 1.
  if (s.next_session == 0) s.next_session = 1;
  s.sessions[id] = Session{app, index, std::nullopt, {0, 0, 0}};
  *sess = id;
  *fu = r->reader->fu();
  return 0;
}

uint16_t FermerSession(uint16_t sess, uint16_t* handle) {
  if (uint16_t inj = injected("FermerSession")) return inj;
  State& s = st();
  Session* se = session(sess);
  if (!se) return kUnknown;
  // A session that still owns an exclusivity cannot be closed. The caller gets one of its handles,
  // the lowest, to end with FinExclusivite before trying again.
  for (auto& [h, owner] : s.handles) {
    if (owner == sess) {
      if (handle) *handle = h;
      return kHeld;
    }
  }
  // The kind 1 context goes with the session; the kind 2 context belongs to the resource and stays
  // for later sessions.
  s.sessions.erase(sess);
  return 0;
}

uint16_t DebutExclusivite(const char* name, char* t17, char* t9, uint16_t* handle) {
  if (uint16_t inj = injected("DebutExclusivite")) return inj;
  if (!name || !handle) return kBadParam;
  unsigned id = 0, mode = 0;
  char tail = 0;
  // The name is text of the form "session:mode". The extra %c catches trailing characters: "12:1"
  // converts two fields and passes, "12:1x" converts three and is refused. The mode must be
  // present but does not affect the result.
  if (std::sscanf(name, "%u:%u%c", &id, &mode, &tail) != 2 || id > 0xFFFF) return kBadParam;
  State& s = st();
  Session* se = session(static_cast<uint16_t>(id));
  if (!se) return kUnknown;
  Resource& r = s.resources[se->resource];
  if (held_by_other(r, static_cast<uint16_t>(id))) return kHeld;
  r.holder = static_cast<uint16_t>(id);
  // Each successful call gives a new handle, even to a session that already holds the resource,
  // and FinExclusivite must be called for each one.
  uint16_t h = s.next_handle++;
  s.handles[h] = static_cast<uint16_t>(id);
  *handle = h;
  if (t17) pad_text(t17, 16, se->app);
  if (t9) pad_text(t9, 8, r.name);
  return 0;
}

uint16_t FinExclusivite(uint16_t handle) {
  if (uint16_t inj = injected("FinExclusivite")) return inj;
  State& s = st();
  auto it = s.handles.find(handle);
  if (it == s.handles.end()) return kUnknown;
  uint16_t owner = it->second;
  s.handles.erase(it);
  // The resource is freed only with the owner's last handle. If session 1 holds 0x0100 and 0x0101,
  // ending the first leaves it as holder and ending the second sets the holder to 0.
  bool still = std::any_of(s.handles.begin(), s.handles.end(), [&](auto& p) { return p.second == owner; });
  if (Session* se = session(owner); se && !still) {
    Resource& r = s.resources[se->resource];
    if (r.holder == owner) r.holder = 0;
  }
  return 0;
}

uint16_t LitContexte(uint16_t kind, uint16_t sess, void* buf, uint16_t* len) {
  if (uint16_t inj = injected("LitContexte")) return inj;
  if (!buf || !len || (kind != 1 && kind != 2)) return kBadParam;
  Session* se = session(sess);
  if (!se) return kUnknown;
  auto& ctx = kind == 1 ? se->context : st().resources[se->resource].context;
  if (!ctx) return st().no_context;
  // `*len` is the buffer's capacity on entry. When it is too small, neither the buffer nor `*len`
  // is changed.
  if (*len < ctx->size()) return kSize;
  std::memcpy(buf, ctx->data(), ctx->size());
  *len = static_cast<uint16_t>(ctx->size());
  return 0;
}

uint16_t EcritContexte(uint16_t kind, uint16_t sess, const void* buf, uint16_t* len) {
  if (uint16_t inj = injected("EcritContexte")) return inj;
  if (!buf || !len || (kind != 1 && kind != 2)) return kBadParam;
  if (*len == 0 || *len > kContextSize) return kSize;
  Session* se = session(sess);
  if (!se) return kUnknown;
  auto& ctx = kind == 1 ? se->context : st().resources[se->resource].context;
  const auto* b = static_cast<const uint8_t*>(buf);
  // Replaces the former context entirely; a shorter write leaves a shorter context, not old bytes
  // at the end.
  ctx = std::vector<uint8_t>(b, b + *len);
  return 0;
}

uint16_t Echange(uint16_t sess, uint16_t seconds, const void* msg, uint32_t* msg_len, void* ans, uint32_t* ans_len) {
  State& s = st();
  // An injected exchange returns before the log and the scripted answers, so it is not logged and
  // uses up no answer or skip count.
  if (uint16_t inj = injected("Echange")) {
    if (inj == kSize && ans_len) *ans_len = 300;
    return inj;
  }
  if (!msg || !msg_len || !ans || !ans_len || *msg_len == 0) return kBadParam;
  Session* se = session(sess);
  if (!se) return kUnknown;
  const auto* m = static_cast<const uint8_t*>(msg);
  // Logged before the answer is chosen, so scripted and serial exchanges appear in the log as
  // well.
  s.log.emplace_back(m, m + *msg_len);
  std::vector<uint8_t> answer;
  bool scripted = false;
  // The first answer with a count of 0 is used and removed; positive counts among the others drop
  // by one. Two answers both added with skip 0 therefore serve two successive exchanges, in the
  // order they were added.
  for (auto it = s.answers.begin(); it != s.answers.end();) {
    if (it->first == 0 && !scripted) {
      answer = it->second;
      it = s.answers.erase(it);
      scripted = true;
      continue;
    }
    if (it->first > 0) --it->first;
    ++it;
  }
  if (!scripted) {
    // A resource routed over the serial line answers through the plug-in.
    uint16_t statut = 0;
    // On a routed resource the callee is handed the caller's buffer and length directly, so the
    // copying below is bypassed.
    if (tremo_sim::echange_serie(s.resources[se->resource].name, seconds, msg, *msg_len, ans, ans_len, statut))
      return statut;
    answer = s.resources[se->resource].reader->handle({m, *msg_len}, CAS_GETMILLISSECONDES());
  }
  // The capacity is saved because `*ans_len` is about to receive the full answer length. An answer
  // of 300 bytes for a buffer of 256 copies 256 bytes, reports 300 and returns kSize.
  uint32_t cap = *ans_len;
  *ans_len = static_cast<uint32_t>(answer.size());
  if (answer.size() > cap) {
    std::memcpy(ans, answer.data(), cap);
    return kSize;
  }
  // A scripted empty answer copies nothing (its data pointer may be null).
  if (!answer.empty()) std::memcpy(ans, answer.data(), answer.size());
  return 0;
}

uint16_t LireVersion(char* general, uint16_t* count, TremoVersion* table) {
  if (uint16_t inj = injected("LireVersion")) return inj;
  if (!general || !count || !table) return kBadParam;
  State& s = st();
  std::memset(general, 0, 64);
  // At most 63 characters go into the 64 zeroed bytes, so the text stays NUL-terminated.
  std::memcpy(general, s.general.data(), std::min<size_t>(s.general.size(), 63));
  // `*count` is the table's capacity in rows on entry and the rows written on return; a small
  // table is cut short without an error.
  uint16_t n = static_cast<uint16_t>(std::min<size_t>(*count, s.versions.size()));
  std::copy_n(s.versions.begin(), n, table);
  *count = n;
  return 0;
}

// Returns the dump page by page. The caller passes `*more` as 0 to begin, then hands back the 1 it
// received until it gets 0. With room for 512 bytes, a text of 1200 characters comes as pages of
// 512, 512 and 176.
uint16_t usDump(uint16_t kind, uint16_t sess, uint16_t* more, uint16_t* len, void* page) {
  if (uint16_t inj = injected("usDump")) return inj;
  if (!more || !len || !page || (kind != 1 && kind != 2)) return kBadParam;
  State& s = st();
  Session* se = session(sess);
  if (!se) return kUnknown;
  const Resource& r = s.resources[se->resource];
  // The text is rebuilt on each call, so a context changed between two pages shows in the later
  // one.
  std::string text;
  if (kind == 1) {
    text = "SESSION " + std::to_string(sess) + " APPLICATION " + se->app + " RESSOURCE " + r.name + "\n";
    if (se->context) text += hex_lines(*se->context);
  } else {
    text = "RESSOURCE " + r.name + " LAD " + std::to_string(r.reader->fu()) + " EXCLUSIVITE " +
           std::to_string(r.holder) + "\n";
    if (r.context) text += hex_lines(*r.context);
  }
  size_t& pos = se->dump_pos[kind];
  if (*more == 0) pos = 0;  // a first call starts the dump over
  // The inner min keeps the unsigned subtraction from wrapping when the text has become shorter
  // than the saved position.
  size_t n = std::min<size_t>({text.size() - std::min(pos, text.size()), *len, 512});
  std::memcpy(page, text.data() + pos, n);
  pos += n;
  *len = static_cast<uint16_t>(n);
  *more = pos < text.size() ? 1 : 0;
  return 0;
}

namespace tremo_sim {
// The reader is held through a unique_ptr, so this pointer survives the addition of other
// resources, but not a reset.
readersim::Reader* lecteur(const char* ressource) {
  Resource* r = resource_named(ressource ? ressource : "");
  return r ? r->reader.get() : nullptr;
}
}  // namespace tremo_sim

// ---- test control ----

void SIM_TremoReset(void) {
  // Routes end first, so none remains for a resource that the assignment below destroys.
  tremo_sim::arreter_routes();
  State& s = st();
  s = State();
  default_setup(s);
  tremo_sim::reinitialiser_facturation();
}

int SIM_TremoAddResource(const char* name, uint8_t fu) {
  if (!name) return -1;
  // The new resource goes at the end, so indexes already given out stay valid.
  add_resource(st(), name, fu);
  return static_cast<int>(st().resources.size() - 1);
}

uint16_t SIM_TremoResourceCount(void) { return static_cast<uint16_t>(st().resources.size()); }

int SIM_TremoResourceInfo(uint16_t index, char* name32, uint8_t* fu) {
  if (index >= st().resources.size() || !name32 || !fu) return 1;
  const Resource& r = st().resources[index];
  // Names longer than 31 characters are cut to fit the 32 bytes with their NUL.
  std::snprintf(name32, 32, "%s", r.name.c_str());
  *fu = r.reader->fu();
  return 0;
}

static int insert_profile(const char* res, readersim::Profile p, uint32_t at) {
  Resource* r = resource_named(res ? res : "");
  if (!r) return 1;
  r->reader->insert(std::make_shared<readersim::Card>(std::move(p)), at);
  return 0;
}

int SIM_TremoInsertCard(const char* res, const char* path, uint32_t at_ms) {
  readersim::Profile p;
  std::string err;
  // The profile is loaded before the resource is looked up, so a bad profile gives 2 even when the
  // resource is unknown too.
  if (!path || !readersim::load_profile(path, p, err)) {
    std::fprintf(stderr, "tremo stand-in: %s\n", err.c_str());
    return 2;
  }
  return insert_profile(res, std::move(p), at_ms);
}

int SIM_TremoInsertCardText(const char* res, const char* text, uint32_t at_ms) {
  readersim::Profile p;
  std::string err;
  if (!text || !readersim::parse_profile(text, readersim::profile_dir(), p, err)) {
    std::fprintf(stderr, "tremo stand-in: %s\n", err.c_str());
    return 2;
  }
  return insert_profile(res, std::move(p), at_ms);
}

int SIM_TremoRemoveCard(const char* res, uint32_t at_ms) {
  Resource* r = resource_named(res ? res : "");
  if (!r) return 1;
  r->reader->remove(at_ms);
  return 0;
}

int SIM_TremoRemoveAfterCommands(const char* res, uint32_t n) {
  Resource* r = resource_named(res ? res : "");
  if (!r) return 1;
  r->reader->remove_after_commands(n);
  return 0;
}

int SIM_TremoRepower(const char* res) {
  Resource* r = resource_named(res ? res : "");
  if (!r) return 1;
  r->reader->repower();
  return 0;
}

int SIM_TremoCardCodeTries(const char* res, uint8_t* code, uint8_t* unblock, int* presented) {
  Resource* r = resource_named(res ? res : "");
  if (!r || !r->reader->card()) return 1;
  auto c = r->reader->card();
  if (code) *code = c->code_tries();
  if (unblock) *unblock = c->unblock_tries();
  if (presented) *presented = c->code_presented() ? 1 : 0;
  return 0;
}

void SIM_TremoInjectStatus(const char* fn, uint16_t status, uint32_t skip, uint32_t times) {
  // Status 0 would mean "nothing injected", and a `times` of 0 would wrap when injected()
  // decrements it.
  if (!fn || !status || !times) return;
  st().injections.push_back({fn, status, skip, times});
}

void SIM_TremoInjectAnswer(uint32_t skip, const uint8_t* bytes, uint32_t len) {
  // A null pointer is accepted with length 0 and scripts an empty answer.
  if (!bytes && len) return;
  st().answers.emplace_back(skip, std::vector<uint8_t>(bytes, bytes + len));
}

// 0 ends the busy state, 0xFFFFFFFF keeps it until the next call here, and another value is the
// tick at which it lapses.
int SIM_TremoBusy(const char* res, uint32_t until_ms) {
  Resource* r = resource_named(res ? res : "");
  if (!r) return 1;
  r->busy = until_ms != 0;
  r->busy_until = until_ms;
  return 0;
}

void SIM_TremoSetNoContextStatus(uint16_t status) { st().no_context = status; }
uint32_t SIM_TremoLogCount(void) { return static_cast<uint32_t>(st().log.size()); }
// Returns the entry's full size even when `cap` is smaller, so a call with a null buffer asks for
// the size.
uint32_t SIM_TremoLogEntry(uint32_t index, uint8_t* buf, uint32_t cap) {
  if (index >= st().log.size()) return 0;
  const auto& e = st().log[index];
  if (buf) std::memcpy(buf, e.data(), std::min<size_t>(cap, e.size()));
  return static_cast<uint32_t>(e.size());
}
void SIM_TremoLogClear(void) { st().log.clear(); }
uint32_t SIM_TremoCallCount(const char* fn) {
  auto it = st().calls.find(fn ? fn : "");
  return it == st().calls.end() ? 0 : it->second;
}

int SIM_TremoGetContext(uint16_t kind, uint16_t sess, uint8_t* buf) {
  Session* se = session(sess);
  if (!se || !buf) return 1;
  auto& ctx = kind == 1 ? se->context : st().resources[se->resource].context;
  if (!ctx) return 2;
  // The buffer must hold 1076 bytes; a context written shorter is completed with zeros.
  std::memset(buf, 0, kContextSize);
  std::memcpy(buf, ctx->data(), ctx->size());
  return 0;
}

int SIM_TremoPutContext(uint16_t kind, uint16_t sess, const uint8_t* buf) {
  Session* se = session(sess);
  if (!se || !buf) return 1;
  auto& ctx = kind == 1 ? se->context : st().resources[se->resource].context;
  // Reads 1076 bytes from `buf` whatever the former context's size.
  ctx = std::vector<uint8_t>(buf, buf + kContextSize);
  return 0;
}

int SIM_TremoDropContext(uint16_t kind, uint16_t sess) {
  Session* se = session(sess);
  if (!se) return 1;
  (kind == 1 ? se->context : st().resources[se->resource].context).reset();
  return 0;
}

void SIM_TremoSetVersions(const char* general, const TremoVersion* table, uint16_t count) {
  State& s = st();
  s.general = general ? general : "";
  // A null table counts as zero rows, whatever `count` says.
  s.versions.assign(table, table + (table ? count : 0));
}

int SIM_TremoCardPublicKey(const char* res, uint16_t fid, uint8_t* modulus, uint16_t* modulus_len, uint8_t* exponent,
                           uint16_t* exponent_len) {
  Resource* r = resource_named(res ? res : "");
  if (!r || !r->reader->card() || !modulus || !modulus_len || !exponent || !exponent_len) return 1;
  readersim::Bytes n, e;
  // Both lengths are compared with the caller's capacities before anything is copied, so a failure
  // leaves all four outputs unchanged.
  if (!r->reader->card()->public_key(fid, n, e) || n.size() > *modulus_len || e.size() > *exponent_len) return 2;
  std::copy(n.begin(), n.end(), modulus);
  std::copy(e.begin(), e.end(), exponent);
  *modulus_len = static_cast<uint16_t>(n.size());
  *exponent_len = static_cast<uint16_t>(e.size());
  return 0;
}

int SIM_TremoCardLongAnswers(const char* res, int on) {
  Resource* r = resource_named(res ? res : "");
  if (!r || !r->reader->card()) return 1;
  r->reader->card()->set_long_answers(on != 0);
  return 0;
}

int SIM_TremoCardAnswerStream(const char* res, const uint8_t* bytes, uint32_t len) {
  Resource* r = resource_named(res ? res : "");
  if (!r || !r->reader->card() || (!bytes && len)) return 1;
  r->reader->card()->answer_from({bytes, len});
  return 0;
}

// Returns the total length given so far, not the bytes copied, so a caller can measure first with
// a null buffer.
uint32_t SIM_TremoCardAnswersGiven(const char* res, uint8_t* buf, uint32_t cap) {
  Resource* r = resource_named(res ? res : "");
  if (!r || !r->reader->card()) return 0;
  const auto& given = r->reader->card()->answers_given();
  if (buf) std::memcpy(buf, given.data(), std::min<size_t>(cap, given.size()));
  return static_cast<uint32_t>(given.size());
}

int SIM_TremoCardPutFile(const char* res, const char* path, const uint8_t* data, uint32_t len) {
  Resource* r = resource_named(res ? res : "");
  if (!r || !r->reader->card() || !path || (!data && len)) return 1;
  return r->reader->card()->put_file(path, {data, len}) ? 0 : 2;
}
