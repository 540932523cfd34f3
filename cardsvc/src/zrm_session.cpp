// Card-service sessions, card insertion and removal waits, presence test.
#include <algorithm>
#include <chrono>
#include <new>

#include "frame_internal.h"

using namespace cardsvc;

namespace {

constexpr uint16_t kWaitStart = 10000, kWaitTimer = 10010, kWaitPolling = 10020, kWaitTimeOut = 10100;
constexpr uint32_t kPollPause = 150;

bool no_context(uint16_t status) { return status == 0x0020 || status == 0x8020; }
bool context_ours(const uint8_t* c) { return ctx::denomination_ok(c) && ctx::le(c, ctx::kLgAtr) <= ctx::kAtrMax; }

// The record of an insertion or removal wait.
struct WaitRecord {
  uint16_t session;
  uint16_t delay;
  StatusService* st;
  uint16_t atr_capacity;
  uint8_t* context;
  uint16_t result;
  // The wait's own clock, so that it ends with its delay even when the
  // platform's timer cannot be armed or never fires: the pauses slept and
  // the monotonic time since the wait began, whichever is further.
  uint32_t slept = 0;
  std::chrono::steady_clock::time_point start{};
};

bool bounded(const WaitRecord* w) { return w->delay >= 1 && w->delay <= 65534; }

// After an attempt: the pause, then the end of the wait when the attempt
// ended it, or once its delay has passed on its own clock (the state then
// shows the time out, as when the platform's timer fires).
void pause_and_check(WaitRecord* w, bool ended) {
  CAS_SLEEP(kPollPause);
  w->slept += kPollPause;
  if (ended) {
    CAS_UNLOCK(w);
    return;
  }
  if (!bounded(w)) return;
  const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - w->start);
  const uint64_t elapsed = std::max<uint64_t>(w->slept, static_cast<uint64_t>(ran.count()));
  if (elapsed < static_cast<uint64_t>(w->delay) * 1000u) return;
  w->st->usStatusInterne = kWaitTimeOut;
  CAS_UNLOCK(w);
}

void arm_or_poll(WaitRecord* w) {
  w->start = std::chrono::steady_clock::now();
  w->slept = 0;
  if (bounded(w)) {
    uint32_t handle = CAS_SET_TIMER(1, static_cast<uint32_t>(w->delay) * 1000u, w);
    if (handle) {
      w->st->usStatusGestionnaire = static_cast<uint16_t>(handle);
      w->st->usStatusInterne = kWaitTimer;
    }
  }
  w->result = ZRM_OK;
  w->st->usStatusInterne = kWaitPolling;
}

void on_timer(void*, void* rec) { static_cast<WaitRecord*>(rec)->st->usStatusInterne = kWaitTimeOut; }

// One step of a wait: its start, an attempt, the end of its delay.
void wait_step(void* rec, bool (*attempt)(WaitRecord*)) {
  auto* w = static_cast<WaitRecord*>(rec);
  switch (w->st->usStatusInterne) {
    case kWaitStart:
      arm_or_poll(w);
      return;
    case kWaitPolling:
      pause_and_check(w, attempt(w));
      return;
    case kWaitTimeOut:
      CAS_UNLOCK(w);
      return;
    default:
      w->result = ZRM_ERREUR_LOGICIELLE;
      CAS_UNLOCK(w);
  }
}

// An insertion attempt: the card powered; true when it ends the wait: a
// card in place (state bit 1), an error other than no card, or no delay.
bool intro_attempt(WaitRecord* w) {
  uint8_t* c = w->context;
  uint16_t etat = 0, cpt = ctx::le(c, ctx::kCpt);
  uint16_t len = std::min<uint16_t>(w->atr_capacity, ctx::kAtrMax);
  w->result = CMD_TensionCarte(w->session, ctx::le(c, ctx::kNumLAD), &etat, &cpt, &len, c + ctx::kAtr,
                               &w->st->usStatusGestionnaire, &w->st->usStatusLecteur);
  ctx::set_le(c, ctx::kEtat, etat);
  ctx::set_le(c, ctx::kCpt, cpt);
  ctx::set_le(c, ctx::kLgAtr, len);
  return (w->result != ZRM_OK && w->result != ZRM_PAS_DE_CARTE) || w->delay == 0 || (etat & 2);
}

// A removal attempt; true when it ends the wait: state bit 0 clear, an
// error other than a refusal, or no delay.
bool removal_attempt(WaitRecord* w) {
  uint8_t* c = w->context;
  uint16_t etat = ctx::le(c, ctx::kEtat), cpt = ctx::le(c, ctx::kCpt);
  w->result = CMD_RetraitCarte(w->session, ctx::le(c, ctx::kNumLAD), 0, &etat, &cpt, &w->st->usStatusGestionnaire,
                               &w->st->usStatusLecteur);
  ctx::set_le(c, ctx::kEtat, etat);
  ctx::set_le(c, ctx::kCpt, cpt);
  return (w->result != ZRM_OK && w->result != ZRM_REFUSE) || w->delay == 0 || !(etat & 1);
}

void intro_step(void* rec) { wait_step(rec, intro_attempt); }
void removal_step(void* rec) { wait_step(rec, removal_attempt); }

// Runs a wait under the platform's modal wait; its result.
[[nodiscard]] uint16_t run_wait(uint16_t session, uint16_t delay, StatusService* st, uint16_t capacity,
                                uint8_t* context, void (*step)(void*), void (*timer)(void*, void*),
                                uint16_t fail_alloc_step, uint16_t fail_lock_step) {
  PlatBuffer mem(sizeof(WaitRecord));
  if (!mem) {
    st->usStatusGestionnaire = 0;
    st->usStatusInterne = fail_alloc_step;
    return ZRM_MANQUE_RESSOURCE;
  }
  auto* w = new (mem.data()) WaitRecord{session, delay, st, capacity, context, ZRM_OK, 0, {}};
  st->usStatusInterne = kWaitStart;
  uint16_t lock = CAS_LOCK(w, step, timer);
  uint16_t result = w->result;
  if (lock != 0) {
    st->usStatusGestionnaire = lock;
    st->usStatusInterne = fail_lock_step;
    result = ZRM_ERREUR_LOGICIELLE;
  }
  return result;
}

// Cache of the last real presence test, one per session: a session works on
// one reader, and what one reader answered says nothing of another. One
// thread at a time, as everywhere in the library.
struct PresenceCache {
  uint16_t session = 0;
  uint16_t etat = 0, cpt = 0, gest = 0, lect = 0, result = 0;
  uint32_t time = 0;  // 0: empty
};
PresenceCache g_presence[16];

// The session's entry; a new one takes the place of the entry used longest
// ago (an empty one first).
PresenceCache& presence_of(uint16_t session) {
  PresenceCache* oldest = &g_presence[0];
  for (PresenceCache& p : g_presence) {
    if (p.time != 0 && p.session == session) return p;
    if (oldest->time != 0 && (p.time == 0 || static_cast<int32_t>(p.time - oldest->time) < 0)) oldest = &p;
  }
  *oldest = PresenceCache{};
  oldest->session = session;
  return *oldest;
}

void forget_presence(uint16_t session) {
  for (PresenceCache& p : g_presence)
    if (p.session == session) p = PresenceCache{};
}

}  // namespace

// The step and timer functions of the insertion and removal waits, handed to
// the platform's modal wait (exported like the other internal functions).
void IntroCarte_STEP(void* rec) { intro_step(rec); }
void IntroCarte_TIMER(void* ignored, void* rec) { on_timer(ignored, rec); }
void RetraitCarte_STEP(void* rec) { removal_step(rec); }
void RetraitCarte_TIMER(void* ignored, void* rec) { on_timer(ignored, rec); }

// ---- operation 1 ----
[[nodiscard]] static uint16_t ZRMI_OuvertureSession(const char* reader, const char* app, StatusService* st,
                                                    uint16_t* session, uint8_t* fu) {
  if (!begin(st, 0x0001, 1)) return ZRM_MAUVAIS_PARAMETRE;
  if (!reader || !app || !session || !fu) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  PlatBuffer c(ctx::kSize);
  if (!c) return ZRM_MANQUE_RESSOURCE;
  st->usStatusInterne = 30;
  uint16_t r = OuvertureSession(reader, app, session, fu, &st->usStatusGestionnaire);
  if (r != ZRM_OK) return r;
  st->usStatusInterne = 40;
  ctx::init(c.data(), 1, *fu);
  r = EcritContexteSession(*session, c.data(), &st->usStatusGestionnaire);
  if (r != ZRM_OK) {
    // A session without its context is of no use to anyone and would keep
    // the application from opening again: close it, and give no number out.
    uint16_t handle = 0, ignored = 0;
    FermetureSession(*session, &handle, &ignored);
    *session = 0;
    *fu = 0;
  }
  return r;
}

uint16_t ZRM_OuvertureSession(const char* reader, const char* app, StatusService* st, uint16_t* session, uint8_t* fu) {
  return ZRMI_OuvertureSession(reader, app, st, session, fu);
}

// ---- operation 2 ----
[[nodiscard]] static uint16_t ZRMI_FermetureSession(uint16_t session, StatusService* st) {
  if (!begin(st, 0x0001, 2)) return ZRM_MAUVAIS_PARAMETRE;
  if (session == 0) return ZRM_SESSION_NON_OUVERTE;
  st->usStatusInterne = 30;
  // A later session given the same number starts without this one's answers.
  forget_presence(session);
  uint16_t handle = 0;
  uint16_t r = FermetureSession(session, &handle, &st->usStatusGestionnaire);
  if (r != ZRM_LECTEUR_OCCUPE) return r;
  // The session still holds the reader: end that exclusivity, then close.
  st->usStatusInterne = 40;
  r = Fin_Exclusivite(st, handle);
  if (r != ZRM_OK) return r;
  st->usStatusInterne = 50;
  return FermetureSession(session, &handle, &st->usStatusGestionnaire);
}

uint16_t ZRM_FermetureSession(uint16_t session, StatusService* st) { return ZRMI_FermetureSession(session, st); }

// ---- operation 3 ----
[[nodiscard]] static uint16_t ZRMI_TestSession(uint16_t session, StatusService* st, char* t9, char* t17) {
  if (!begin(st, 0x0001, 3)) return ZRM_MAUVAIS_PARAMETRE;
  if (!t9 || !t17) return ZRM_MAUVAIS_PARAMETRE;
  std::fill(t9, t9 + 9, '\0');
  std::fill(t17, t17 + 17, '\0');
  st->usStatusInterne = 20;
  if (session == 0) return ZRM_SESSION_NON_OUVERTE;
  st->usStatusInterne = 30;
  uint16_t handle = 0;
  uint16_t r = DebutTestExclusivite(session, &handle, t17, t9, &st->usStatusGestionnaire);
  t9[8] = '\0';
  t17[16] = '\0';
  if (r != ZRM_OK) return r;
  st->usStatusInterne = 40;
  return FinTestExclusivite(handle, &st->usStatusGestionnaire);
}

uint16_t ZRM_TestSession(uint16_t session, StatusService* st, char* t9, char* t17) {
  return ZRMI_TestSession(session, st, t9, t17);
}

// ---- operation 4 ----
namespace {

// The start of an operation giving a card state and an ATR: its record
// begun, its outputs all given and with room for the ATR, zeroed (the room
// in *capacity). False on a bad parameter.
bool begin_atr_operation(StatusService* st, uint16_t version, uint16_t number, uint16_t* etat_out, uint16_t* atr_len,
                         const uint8_t* atr, uint16_t* capacity) {
  if (!begin(st, version, number)) return false;
  if (!etat_out || !atr_len || !atr || *atr_len == 0) return false;
  *capacity = *atr_len;
  *etat_out = 0;
  *atr_len = 0;
  st->usStatusInterne = 20;
  return true;
}

// Takes the reader for the operation (step 30); a refusal ends it at step 40.
[[nodiscard]] uint16_t take_exclusivity(uint16_t session, StatusService* st, uint16_t* handle) {
  st->usStatusInterne = 30;
  const uint16_t r = DebutExclusiviteLadGen(session, st, handle);
  if (r != ZRM_OK) st->usStatusInterne = 40;
  return r;
}

// Ends the exclusivity; its failure takes the place of the result (step 200).
void end_exclusivity(StatusService* st, uint16_t handle, uint16_t* result) {
  const uint16_t end = Fin_Exclusivite(st, handle);
  if (end != ZRM_OK) {
    *result = end;
    st->usStatusInterne = 200;
  }
}

// The context of an insertion: the resource's when it is this service's,
// else the session's with its state cleared. False when the operation ends
// there, with *result.
bool intro_context(uint16_t session, StatusService* st, uint8_t* c, bool* resource_valid, uint16_t* result) {
  st->usStatusInterne = 50;
  uint16_t len = ctx::kSize;
  const uint16_t s = LitContexte(2, session, c, &len);
  st->usStatusGestionnaire = s;
  if (s == 0 && context_ours(c)) {
    *resource_valid = true;
    return true;
  }
  if (s == 0 || no_context(s)) {
    st->usStatusInterne = 55;
    *result = LitContexteSession(session, c, &st->usStatusGestionnaire);
    if (*result == ZRM_OK && !context_ours(c)) *result = ZRM_ARRET_SERVICE;
    ctx::set_le(c, ctx::kEtat, 0);
    return *result == ZRM_OK;
  }
  *result = CMD_GestionStatus(s);
  return false;
}

// The ATR copied out; a card this call powered is identified (IIN, PIX and
// revision).
[[nodiscard]] uint16_t intro_atr(uint16_t session, StatusService* st, uint8_t* c, uint16_t capacity, uint16_t* atr_len,
                                 uint8_t* atr, bool powered_now, uint16_t* cpt) {
  st->usStatusInterne = 100;
  const uint16_t stored = ctx::le(c, ctx::kLgAtr);
  if (stored > capacity) {
    st->usStatusInterne = 110;
    *atr_len = stored;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  st->usStatusInterne = 120;
  std::copy(c + ctx::kAtr, c + ctx::kAtr + stored, atr);
  *atr_len = stored;
  if (!powered_now) return ZRM_OK;
  st->usStatusInterne = 130;
  uint16_t e = ctx::le(c, ctx::kEtat);
  uint16_t result = Trait_IINPIX(session, st, c, &e, cpt);
  if (result == ZRM_OK) {
    st->usStatusInterne = 140;
    result = Ini_REV_PIX(session, st, c, 1, &e, cpt);
  }
  ctx::set_le(c, ctx::kEtat, e);
  return result;
}

// The card's state once inserted: a blocked or invalidated card says so.
[[nodiscard]] uint16_t intro_card_state(uint16_t session, StatusService* st, uint8_t* c, uint16_t* cpt) {
  st->usStatusInterne = 150;
  uint16_t e = ctx::le(c, ctx::kEtat);
  const uint16_t result = Test_EFactua(session, st, c, &e, cpt);
  if (result != ZRM_OK) return result;
  if ((e & 0x00F0) == 0) return ZRM_CARTE_BLOQUEE;
  if ((e & 0x000B) == 0x000B) return ZRM_CARTE_INVALIDEE;
  return ZRM_OK;
}

// The insertion: presence test, a wait for a card unless the one identified
// before is still in place, its ATR, the contexts updated.
[[nodiscard]] uint16_t introduce(uint16_t session, uint16_t delay, StatusService* st, uint8_t* c, uint16_t capacity,
                                 uint16_t* atr_len, uint8_t* atr, bool resource_valid) {
  st->usStatusInterne = 60;
  uint16_t etat = ctx::le(c, ctx::kEtat);
  uint16_t local_cpt = ctx::le(c, ctx::kCpt);
  uint16_t result = CMD_TestPresenceCarte(session, ctx::le(c, ctx::kNumLAD), &etat, &local_cpt,
                                          &st->usStatusGestionnaire, &st->usStatusLecteur);
  ctx::set_le(c, ctx::kEtat, etat);
  bool powered_now = false, wait_failed = false;
  if (result == ZRM_OK || result == ZRM_CARTE_HORS_TENSION || result == ZRM_PAS_DE_CARTE) {
    st->usStatusInterne = 70;
    // A card left in place is known only when it was identified: a refused
    // one is identified again (and refused again).
    bool in_place = result == ZRM_OK && resource_valid && local_cpt == ctx::le(c, ctx::kCpt) && ctx::identified(c);
    if (!in_place) {
      // Whatever card comes (or none), it is not the one identified before.
      ctx::clear_identity(c);
      result = run_wait(session, delay, st, capacity, c, IntroCarte_STEP, IntroCarte_TIMER, 9998, 9999);
      powered_now = result == ZRM_OK;
      wait_failed = result != ZRM_OK;
    }
  }
  uint16_t cpt = wait_failed ? local_cpt : ctx::le(c, ctx::kCpt);
  if (result == ZRM_OK) result = intro_atr(session, st, c, capacity, atr_len, atr, powered_now, &cpt);
  MajContextes(session, c, &st->usStatusGestionnaire, kVersionAPIs, 4, ctx::le(c, ctx::kEtat), cpt, cpt, &result);
  if (result == ZRM_OK) result = intro_card_state(session, st, c, &cpt);
  return result;
}

}  // namespace

[[nodiscard]] static uint16_t ZRMI_IntroductionCarte(uint16_t session, uint16_t delay, StatusService* st,
                                                     uint16_t* etat_out, uint16_t* atr_len, uint8_t* atr) {
  uint16_t capacity = 0;
  if (!begin_atr_operation(st, 0x042D, 4, etat_out, atr_len, atr, &capacity)) return ZRM_MAUVAIS_PARAMETRE;
  PlatBuffer buf(ctx::kSize);
  if (!buf) return ZRM_MANQUE_RESSOURCE;
  uint8_t* c = buf.data();
  uint16_t handle = 0;
  uint16_t result = take_exclusivity(session, st, &handle);
  if (result != ZRM_OK) return result;
  bool resource_valid = false;
  const bool go_on = intro_context(session, st, c, &resource_valid, &result);
  if (go_on) result = introduce(session, delay, st, c, capacity, atr_len, atr, resource_valid);
  end_exclusivity(st, handle, &result);
  *etat_out = go_on ? ctx::le(c, ctx::kEtat) : 0;
  return result;
}

uint16_t ZRM_IntroductionCarte(uint16_t session, uint16_t delay, StatusService* st, uint16_t* etat, uint16_t* atr_len,
                               uint8_t* atr) {
  return ZRMI_IntroductionCarte(session, delay, st, etat, atr_len, atr);
}

// ---- operation 5 ----
[[nodiscard]] static uint16_t ZRMI_RetraitCarte(uint16_t session, uint16_t delay, StatusService* st,
                                                uint16_t* etat_out) {
  if (!begin(st, 0x0001, 5)) return ZRM_MAUVAIS_PARAMETRE;
  if (!etat_out) return ZRM_MAUVAIS_PARAMETRE;
  *etat_out = 0;
  st->usStatusInterne = 20;
  PlatBuffer buf(ctx::kSize);
  if (!buf) return ZRM_MANQUE_RESSOURCE;
  uint8_t* c = buf.data();
  st->usStatusInterne = 30;
  uint16_t handle = 0;
  uint16_t result = DebutExclusiviteLadGen(session, st, &handle);
  if (result != ZRM_OK) return result;
  st->usStatusInterne = 40;
  result = LitContexteRessource(session, c, &st->usStatusGestionnaire);
  if (result == ZRM_OK && !context_ours(c)) result = ZRM_ARRET_SERVICE;
  if (result != ZRM_OK) {
    st->usStatusInterne = 200;
    uint16_t end = Fin_Exclusivite(st, handle);
    if (end != ZRM_OK) {
      st->usStatusInterne = 210;
      return end;
    }
    if (result == ZRM_ERREUR_LOGICIELLE && no_context(st->usStatusGestionnaire)) {
      st->usStatusInterne = 220;
      result = ZRM_ARRET_SERVICE;
    }
    return result;
  }
  result = run_wait(session, delay, st, 0, c, RetraitCarte_STEP, RetraitCarte_TIMER, 9999, 9998);
  if (result == ZRM_REFUSE) result = ZRM_CARTE_HORS_TENSION;
  st->usStatusInterne = 100;
  ctx::set_le(c, ctx::kVersion, kVersionAPIs);
  ctx::set_le(c, ctx::kNumAPI, 5);
  uint16_t ws = 0;
  uint16_t w = EcritContexteSession(session, c, &ws);
  uint16_t fail_step = 110;
  if (w == ZRM_OK) {
    w = EcritContexteRessource(session, c, &ws);
    fail_step = 120;
  }
  if (w != ZRM_OK) {
    st->usStatusGestionnaire = ws;
    result = w;
    st->usStatusInterne = fail_step;
    Fin_Exclusivite(st, handle);
  } else {
    uint16_t end = Fin_Exclusivite(st, handle);
    if (end != ZRM_OK) {
      result = end;
      st->usStatusInterne = 130;
    }
  }
  uint16_t etat = ctx::le(c, ctx::kEtat);
  if (result == ZRM_OK && (etat & 1)) result = ZRM_CARTE_HORS_TENSION;
  *etat_out = etat;
  return result;
}

uint16_t ZRM_RetraitCarte(uint16_t session, uint16_t delay, StatusService* st, uint16_t* etat) {
  return ZRMI_RetraitCarte(session, delay, st, etat);
}

// ---- operation 6 ----
namespace {

// The session's context and the resource's; a missing resource context
// starts from the session's reader, its cached presence forgotten.
[[nodiscard]] uint16_t presence_contexts(uint16_t session, StatusService* st, uint8_t* ses, uint8_t* res,
                                         bool* resource_exists) {
  st->usStatusInterne = 50;
  uint16_t result = LitContexteSession(session, ses, &st->usStatusGestionnaire);
  if (result != ZRM_OK) return result;
  st->usStatusInterne = 60;
  uint16_t len = ctx::kSize;
  const uint16_t s = LitContexte(2, session, res, &len);
  st->usStatusGestionnaire = s;
  if (no_context(s)) {
    std::fill(res, res + ctx::kSize, 0);
    ctx::set_le(res, ctx::kNumLAD, ctx::le(ses, ctx::kNumLAD));
    forget_presence(session);
    *resource_exists = false;
  } else if (s != 0) {
    result = CMD_GestionStatus(s);
  }
  return result;
}

// The reader's answer to the presence test; the cached one when a test in
// the same state is less than a second old.
[[nodiscard]] uint16_t presence_answer(uint16_t session, StatusService* st, const uint8_t* ses, uint16_t* etat,
                                       uint16_t* cpt) {
  const uint32_t now = CAS_GETMILLISSECONDES();
  PresenceCache& cache = presence_of(session);
  // Wrap-safe age of the cached answer.
  if (cache.time != 0 && static_cast<uint32_t>(now - cache.time) < 1000 && cache.etat == *etat && cache.cpt == *cpt) {
    st->usStatusGestionnaire = cache.gest;
    st->usStatusLecteur = cache.lect;
    return cache.result;
  }
  uint16_t reader_cpt = *cpt;
  const uint16_t result = CMD_TestPresenceCarte(session, ctx::le(ses, ctx::kNumLAD), etat, &reader_cpt,
                                                &st->usStatusGestionnaire, &st->usStatusLecteur);
  *cpt = reader_cpt;
  // A time of 0 marks an empty entry: a test at time 0 is kept as 1.
  cache = {session, *etat, *cpt, st->usStatusGestionnaire, st->usStatusLecteur, result, now ? now : 1u};
  return result;
}

// What the presence says: a card in place (state bit 2) of the same
// insertion gives its ATR, then 9 when it was not identified, else its
// state as the mode asks.
[[nodiscard]] uint16_t presence_result(char mode, uint16_t etat, uint16_t cpt, bool resource_exists, const uint8_t* ses,
                                       uint8_t* res, uint16_t capacity, uint16_t* atr_len, uint8_t* atr) {
  if (!(etat & 2)) {
    ctx::set_le(res, ctx::kLgAtr, 0);
    *atr_len = 0;
    return (etat & 1) ? ZRM_CARTE_HORS_TENSION : ZRM_PAS_DE_CARTE;
  }
  if (!resource_exists || cpt != ctx::le(ses, ctx::kCpt) || cpt != ctx::le(res, ctx::kCpt)) return ZRM_ARRET_SERVICE;
  const uint16_t stored = ctx::le(res, ctx::kLgAtr);
  if (!context_ours(res)) return ZRM_ARRET_SERVICE;
  if (stored > capacity) {
    *atr_len = stored;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  std::copy(res + ctx::kAtr, res + ctx::kAtr + stored, atr);
  *atr_len = stored;
  // A card that its introduction refused (another issuer, a refused type)
  // is no professional card, whatever its code-state bits would say.
  if (!ctx::identified(res)) return ZRM_CARTE_NON_RECONNUE;
  if (etat & 8) return ZRM_CARTE_INVALIDEE;
  if (mode == 'O' && (etat & 0x00F0) == 0) return ZRM_CARTE_BLOQUEE;
  if (mode == 'O' && !(etat & 4)) return ZRM_CODE_REQUIS;
  return ZRM_OK;
}

// The counter and the state written to both contexts (the session's left
// as it is once the service has stopped); a failure takes the result's place.
void write_presence(uint16_t session, StatusService* st, uint8_t* res, uint16_t cpt, uint16_t* result) {
  ctx::set_le(res, ctx::kCpt, cpt);
  st->usStatusInterne = 80;
  ctx::set_le(res, ctx::kVersion, kVersionAPIs);
  ctx::set_le(res, ctx::kNumAPI, 6);
  uint16_t w = ZRM_OK, ws = 0;
  if (*result != ZRM_ARRET_SERVICE) w = EcritContexteSession(session, res, &ws);
  if (w == ZRM_OK) {
    st->usStatusInterne = 100;
    w = EcritContexteRessource(session, res, &ws);
  }
  if (w != ZRM_OK) {
    st->usStatusGestionnaire = ws;
    *result = w;
  }
}

}  // namespace

[[nodiscard]] static uint16_t ZRMI_TestPresenceCarte(uint16_t session, char mode, StatusService* st, uint16_t* etat_out,
                                                     uint16_t* atr_len, uint8_t* atr) {
  uint16_t capacity = 0;
  if (!begin_atr_operation(st, 0x0001, 6, etat_out, atr_len, atr, &capacity)) return ZRM_MAUVAIS_PARAMETRE;
  PlatBuffer rbuf(ctx::kSize);
  if (!rbuf) return ZRM_MANQUE_RESSOURCE;
  st->usStatusInterne = 21;
  PlatBuffer sbuf(ctx::kSize);
  if (!sbuf) return ZRM_MANQUE_RESSOURCE;
  uint8_t* res = rbuf.data();
  uint8_t* ses = sbuf.data();
  uint16_t handle = 0;
  uint16_t result = take_exclusivity(session, st, &handle);
  if (result != ZRM_OK) return result;
  bool resource_exists = true;
  result = presence_contexts(session, st, ses, res, &resource_exists);
  if (result == ZRM_OK) {
    st->usStatusInterne = 70;
    uint16_t etat = ctx::le(res, ctx::kEtat);
    uint16_t cpt = ctx::le(res, ctx::kCpt);
    result = presence_answer(session, st, ses, &etat, &cpt);
    if (result == ZRM_OK || result == ZRM_REFUSE || result == ZRM_CARTE_HORS_TENSION || result == ZRM_PAS_DE_CARTE) {
      *etat_out = etat;
      ctx::set_le(res, ctx::kEtat, etat);
      result = presence_result(mode, etat, cpt, resource_exists, ses, res, capacity, atr_len, atr);
      if (resource_exists) write_presence(session, st, res, cpt, &result);
    }
  }
  end_exclusivity(st, handle, &result);
  return result;
}

uint16_t ZRM_TestPresenceCarte(uint16_t session, char mode, StatusService* st, uint16_t* etat, uint16_t* atr_len,
                               uint8_t* atr) {
  return ZRMI_TestPresenceCarte(session, mode, st, etat, atr_len, atr);
}
