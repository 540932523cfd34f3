// Platform services stand-in. Everything runs on the calling thread and on a
// driven clock: CAS_SLEEP moves the clock instead of sleeping.
#include "platsvc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t kStartClock = 1000000;

// One running CAS_LOCK. It lives on that call's stack and State::waits holds only its address, so
// it must leave the list before the call returns.
struct Wait {
  void* rec = nullptr;
  bool unlocked = false;
  bool timer_armed = false;
  uint32_t deadline = 0;
};

struct State {
  uint32_t clock = kStartClock;
  uint32_t slept = 0;
  uint32_t sleeps = 0;
  // Both fail counters count down to the call that fails; 0 means disarmed.
  uint32_t fail_alloc_in = 0;
  uint32_t fail_free_in = 0;
  int32_t live = 0;
  uint32_t allocs = 0;
  uint32_t last_size = 0;
  uint16_t lock_result = 0;
  bool fail_timer = false;
  uint32_t next_timer = 1;
  uint16_t info_result = 0;
  std::string texts[3] = {"Linux", "x86_64", "KORVA"};
  std::string config = "[TREMO]\nLecteurs=ZRM\n";
  uint16_t config_size = 0;  // 0: the text's own length
  std::vector<std::string> lines = {"TRMCL", "TRMIN", "TREMO", "DNRIN"};
  std::vector<Wait*> waits;
  // Size of each live block, which CAS_MEM_FREE needs to search the block's bytes.
  std::map<void*, uint32_t> sizes;
  std::string watch;
  uint32_t watch_hits = 0;
  SIM_SLEEP_HOOK hook = nullptr;
  void* hook_user = nullptr;
};

State& st() {
  static State s;
  return s;
}

// Finds the wait by the caller's rec pointer; null when no CAS_LOCK is running for it.
Wait* find_wait(void* rec) {
  for (Wait* w : st().waits)
    if (w->rec == rec) return w;
  return nullptr;
}

void put_u16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Copies a text into a fixed 32-byte slot, always NUL-terminated.
void put_text32(unsigned char* p, const std::string& t) {
  std::memset(p, 0, 32);
  std::memcpy(p, t.data(), std::min<size_t>(t.size(), 31));
}

}  // namespace

void* CAS_MEM_ALLOC(uint32_t size) {
  State& s = st();
  ++s.allocs;
  s.last_size = size;
  // With 2 armed, the next call leaves 1 and allocates, and the one after reaches 0 and answers
  // NULL. The counter then stays at 0, so later calls succeed again.
  if (s.fail_alloc_in && --s.fail_alloc_in == 0) return nullptr;
  // Not zeroed on purpose: callers must not rely on it.
  void* p = std::malloc(size ? size : 1);
  if (p) {
    std::memset(p, 0xA5, size);
    ++s.live;
    s.sizes[p] = size;
  }
  return p;
}

uint16_t CAS_MEM_FREE(void* block) {
  State& s = st();
  if (!block) return 1;
  auto it = s.sizes.find(block);
  if (it != s.sizes.end()) {
    // Tests check that secrets do not outlive their use in freed memory.
    if (!s.watch.empty()) {
      // The search has to come before the free, while the bytes may still be read. A block counts
      // once, however often it holds the watched bytes.
      std::string_view mem(static_cast<const char*>(block), it->second);
      if (mem.find(s.watch) != std::string_view::npos) ++s.watch_hits;
    }
    s.sizes.erase(it);
  }
  std::free(block);
  --s.live;
  // The injected failure only changes the answer: the block is already released and must not be
  // freed again.
  if (s.fail_free_in && --s.fail_free_in == 0) return 1;
  return 0;
}

void CAS_SLEEP(uint32_t ms) {
  State& s = st();
  s.clock += ms;
  s.slept += ms;
  ++s.sleeps;
  if (s.hook) s.hook(s.clock, s.hook_user);
}

uint32_t CAS_GETMILLISSECONDES(void) { return st().clock; }

uint16_t CAS_INFORMATION_POSTE(uint16_t* len, void* buf) {
  State& s = st();
  // Layout: three 32-byte texts at 0, the line count at 96, sixteen 32-byte lines from 98 to 609,
  // the configuration's size at 610, its copied length at 612 and its text from 614.
  if (!len || !buf || *len < 616) return 3;
  if (s.info_result) return s.info_result;
  auto* b = static_cast<unsigned char*>(buf);
  for (int i = 0; i < 3; ++i) put_text32(b + 32 * i, s.texts[i]);
  // Component lines already counted by the caller are kept; the platform's
  // own lines go after them.
  uint16_t count = 0;
  std::memcpy(&count, b + 96, 2);
  if (count > 16) count = 16;
  // Slots past the caller's count are cleared before the platform's lines fill them. With a count
  // of 3, the first added line lands at 98 + 96 = 194. The count field itself is not changed.
  for (uint16_t i = count; i < 16; ++i) std::memset(b + 98 + 32 * i, 0, 32);
  for (size_t i = 0; i < s.lines.size() && count + i < 16; ++i) put_text32(b + 98 + 32 * (count + i), s.lines[i]);
  // The size tells the whole length even when the text is cut. The default text has 21 bytes: with
  // *len at 624 there is room for 10, so size is 21, copied is 10 and *len stays 624.
  uint16_t size = s.config_size ? s.config_size : static_cast<uint16_t>(s.config.size());
  size_t room = *len - 614u;
  uint16_t copied = static_cast<uint16_t>(std::min(room, s.config.size()));
  put_u16(b + 610, size);
  put_u16(b + 612, copied);
  std::memcpy(b + 614, s.config.data(), copied);
  *len = static_cast<uint16_t>(614 + copied);
  return 0;
}

// Runs step over and over on the calling thread until CAS_UNLOCK marks the wait. Time passes only
// if step or the timer callback moves the clock, for example through CAS_SLEEP.
uint16_t CAS_LOCK(void* rec, CAS_STEP_FN step, CAS_TIMER_FN timer) {
  State& s = st();
  if (!rec || !step) return 2;
  if (s.lock_result) return s.lock_result;
  Wait w;
  w.rec = rec;
  // Registered before the first step, because step may already call CAS_UNLOCK or CAS_SET_TIMER,
  // which look the wait up by rec.
  s.waits.push_back(&w);
  // A wait that never ends on the driven clock would hang a test: give up
  // after a generous number of steps.
  uint16_t result = 0xFFFF;
  for (uint32_t n = 0; n < 10000000; ++n) {
    step(rec);
    if (w.unlocked) {
      result = 0;
      break;
    }
    // The signed difference keeps the comparison right when the clock wraps: clock 0xFFFFFFF0
    // against deadline 0x10 gives -32, so not yet due.
    if (w.timer_armed && static_cast<int32_t>(s.clock - w.deadline) >= 0) {
      // Disarmed before the callback runs, so that the callback can arm the timer again for the
      // same wait.
      w.timer_armed = false;
      if (timer) timer(nullptr, rec);
      if (w.unlocked) {
        result = 0;
        break;
      }
    }
  }
  s.waits.erase(std::find(s.waits.begin(), s.waits.end(), &w));
  return result;
}

void CAS_UNLOCK(void* rec) {
  if (Wait* w = find_wait(rec)) w->unlocked = true;
}

// Needs a running wait for rec, and accepts one-shot timers only. A wait holds a single deadline,
// so a second call replaces the first. Identifiers start at 0x10001, which keeps them apart from
// the 0 that means no timer.
uint32_t CAS_SET_TIMER(int one, uint32_t ms, void* rec) {
  State& s = st();
  Wait* w = find_wait(rec);
  if (one != 1 || !w || s.fail_timer) return 0;
  w->timer_armed = true;
  w->deadline = s.clock + ms;
  return 0x10000u + s.next_timer++;
}

void SIM_PlatReset(void) {
  State& s = st();
  int32_t live = s.live;
  auto sizes = std::move(s.sizes);
  // Rebuilt in place, so the static object keeps its address and every default comes from the
  // member initialisers. The list of waits is emptied too, so reset between waits and not inside
  // one.
  s.~State();
  new (&s) State();
  s.live = live;  // blocks still held stay counted
  s.sizes = std::move(sizes);
}
void SIM_PlatSetClock(uint32_t ms) { st().clock = ms; }
void SIM_PlatAdvance(uint32_t ms) { st().clock += ms; }
uint32_t SIM_PlatSleepTotal(void) { return st().slept; }
uint32_t SIM_PlatSleepCount(void) { return st().sleeps; }
void SIM_PlatFailAlloc(uint32_t n) { st().fail_alloc_in = n; }
void SIM_PlatFailFree(uint32_t n) { st().fail_free_in = n; }
int32_t SIM_PlatLiveBlocks(void) { return st().live; }
uint32_t SIM_PlatAllocCount(void) { return st().allocs; }
uint32_t SIM_PlatLastAllocSize(void) { return st().last_size; }
void SIM_PlatFailLock(uint16_t result) { st().lock_result = result; }
void SIM_PlatFailTimer(int fail) { st().fail_timer = fail != 0; }
void SIM_PlatSetInfoResult(uint16_t result) { st().info_result = result; }
void SIM_PlatSetInfoTexts(const char* t0, const char* t32, const char* t64) {
  State& s = st();
  s.texts[0] = t0 ? t0 : "";
  s.texts[1] = t32 ? t32 : "";
  s.texts[2] = t64 ? t64 : "";
}
void SIM_PlatSetInfoConfig(const char* text, uint16_t declared_size) {
  st().config = text ? text : "";
  st().config_size = declared_size;
}
void SIM_PlatSetInfoLines(const char* const* lines, uint16_t count) {
  State& s = st();
  s.lines.clear();
  for (uint16_t i = 0; lines && i < count; ++i) s.lines.emplace_back(lines[i] ? lines[i] : "");
}
void SIM_PlatOnSleep(SIM_SLEEP_HOOK hook, void* user) {
  st().hook = hook;
  st().hook_user = user;
}
void SIM_PlatWatchFreed(const void* bytes, uint32_t len) {
  // Null bytes give an empty watch, which turns the search in CAS_MEM_FREE off.
  st().watch.assign(static_cast<const char*>(bytes), bytes ? len : 0);
  st().watch_hits = 0;
}
uint32_t SIM_PlatWatchHits(void) { return st().watch_hits; }
