// The thin layer over the reader manager's client: sessions, exclusivity with
// retries, the two card contexts, exchanges; the context check before an
// operation and the write-back after it.
#include <cstdio>

#include "frame_internal.h"

using namespace cardsvc;

namespace {

// Wraps the reader manager's calls so that callers get a ZRM code, with the raw status word stored
// through their pointer when it is not null; store does both for most of them. An operation on the
// card takes the reader with DebutExclusiviteLadGen, compares the session and resource contexts
// with GestionContexte, writes both back with MajContextes and lets go with Fin_Exclusivite. The
// counter and state words in the two contexts tell a session whether its view of the card still
// holds.
[[nodiscard]] uint16_t store(uint16_t* out, uint16_t status) {
  if (out) *out = status;
  return CMD_GestionStatus(status);
}

// GestionContexte answers ZRM_ARRET_SERVICE for these two words, where CMD_GestionStatus would
// give ZRM_ERREUR_LOGICIELLE.
bool no_context(uint16_t status) { return status == 0x0020 || status == 0x8020; }

// buf must hold ctx::kSize bytes. Kind 1 is the session's context and kind 2 the resource's. A
// null buf is refused before any call, leaving *status as it was.
[[nodiscard]] uint16_t read_context(uint16_t kind, uint16_t session, uint8_t* buf, uint16_t* status) {
  if (!buf) return ZRM_MAUVAIS_PARAMETRE;
  uint16_t len = ctx::kSize;
  return store(status, LitContexte(kind, session, buf, &len));
}

[[nodiscard]] uint16_t write_context(uint16_t kind, uint16_t session, const uint8_t* buf, uint16_t* status) {
  if (!buf) return ZRM_MAUVAIS_PARAMETRE;
  uint16_t len = ctx::kSize;
  return store(status, EcritContexte(kind, session, buf, &len));
}

}  // namespace

uint16_t OuvertureSession(const char* reader, const char* app, uint16_t* session, uint8_t* fu, uint16_t* status) {
  // The manager takes the application before the reader, the reverse of this function's order.
  uint16_t s = OuvrirSession(app, reader, session, fu);
  if (status) *status = s;
  // While a session is being opened these two words are blamed on the arguments; elsewhere they
  // map to ZRM_ERREUR_LOGICIELLE.
  if (s == 0x4000 || s == 0x0010) return ZRM_MAUVAIS_PARAMETRE;
  return CMD_GestionStatus(s);
}

uint16_t FermetureSession(uint16_t session, uint16_t* handle, uint16_t* status) {
  return store(status, FermerSession(session, handle));
}

uint16_t Dump_Tremo(uint16_t session, uint16_t kind, uint16_t* more, uint16_t* len, uint8_t* buf, uint16_t* status) {
  return store(status, usDump(kind, session, more, len, buf));
}

// *handle is 0 until the manager fills it, so an old value cannot be taken for a new grant.
uint16_t DebutExclusiviteLAD(uint16_t session, uint16_t* handle, uint16_t* status) {
  if (!handle) return ZRM_MAUVAIS_PARAMETRE;
  *handle = 0;
  char name[16];
  // Session 12 gives "12:3"; the longest name, "65535:3", fits with its terminator.
  std::snprintf(name, sizeof name, "%u:3", static_cast<unsigned>(session));
  return store(status, DebutExclusivite(name, nullptr, nullptr, handle));
}

// Like DebutExclusiviteLAD, but also passes the manager the caller's two text buffers.
uint16_t DebutTestExclusivite(uint16_t session, uint16_t* handle, char* t17, char* t9, uint16_t* status) {
  if (!handle) return ZRM_MAUVAIS_PARAMETRE;
  *handle = 0;
  char name[16];
  std::snprintf(name, sizeof name, "%u:3", static_cast<unsigned>(session));
  return store(status, DebutExclusivite(name, t17, t9, handle));
}

uint16_t FinExclusiviteLAD(uint16_t* handle, uint16_t* status) {
  if (!handle) return ZRM_MAUVAIS_PARAMETRE;
  uint16_t code = store(status, FinExclusivite(*handle));
  // Cleared only once released, so that after a failure the caller still has the handle to try
  // again.
  if (code == ZRM_OK) *handle = 0;
  return code;
}

// Takes the handle by value, so the caller's copy keeps its number after the release.
uint16_t FinTestExclusivite(uint16_t handle, uint16_t* status) { return store(status, FinExclusivite(handle)); }

uint16_t LitContexteSession(uint16_t session, uint8_t* buf, uint16_t* status) {
  return read_context(1, session, buf, status);
}
uint16_t LitContexteRessource(uint16_t session, uint8_t* buf, uint16_t* status) {
  return read_context(2, session, buf, status);
}
uint16_t EcritContexteSession(uint16_t session, const uint8_t* buf, uint16_t* status) {
  return write_context(1, session, buf, status);
}
uint16_t EcritContexteRessource(uint16_t session, const uint8_t* buf, uint16_t* status) {
  return write_context(2, session, buf, status);
}

// On entry *ans_len is the room in ans. The manager works with 32-bit lengths, hence the local
// copies; *msg_len is not updated.
uint16_t Echange_Message(uint16_t session, uint16_t seconds, const uint8_t* msg, uint16_t* msg_len, uint8_t* ans,
                         uint16_t* ans_len, uint16_t* status) {
  if (!msg || !msg_len || !ans || !ans_len) return ZRM_MAUVAIS_PARAMETRE;
  uint32_t ml = *msg_len, al = *ans_len;
  uint16_t s = Echange(session, seconds, msg, &ml, ans, &al);
  if (status) *status = s;
  // The answer length is also given for status 0x0010, although the code returned is then an
  // error. For other statuses *ans_len keeps the capacity.
  if (s == 0 || s == 0x0010) *ans_len = static_cast<uint16_t>(al > 0xFFFF ? 0xFFFF : al);
  return CMD_GestionStatus(s);
}

uint16_t DebutExclusiviteLadGen(uint16_t session, StatusService* st, uint16_t* handle) {
  if (!st || !handle) return ZRM_MAUVAIS_PARAMETRE;
  if (session == 0) return ZRM_SESSION_NON_OUVERTE;
  uint16_t result = DebutExclusiviteLAD(session, handle, &st->usStatusGestionnaire);
  if (result != ZRM_LECTEUR_OCCUPE) return result;
  // Another session holds the reader: retry for 5000 ms, pausing 150 and
  // 100 ms in turn, on the platform's clock.
  uint32_t budget = 5000, pause = 150;
  // A pair of pauses takes 250 ms, so 5000 ms allow 40 retries after the first attempt. Testing
  // the budget against the next pause keeps the unsigned subtraction from wrapping.
  while (result == ZRM_LECTEUR_OCCUPE && budget >= pause) {
    CAS_SLEEP(pause);
    budget -= pause;
    result = DebutExclusiviteLAD(session, handle, &st->usStatusGestionnaire);
    pause = pause == 150 ? 100 : 150;
  }
  return result;
}

// Writes the status into st only when the release fails, so a successful one does not hide the
// status the operation left there.
uint16_t Fin_Exclusivite(StatusService* st, uint16_t handle) {
  uint16_t copy = handle, status = 0;
  uint16_t code = FinExclusiviteLAD(&copy, &status);
  if (code != ZRM_OK && st) st->usStatusGestionnaire = status;
  return code;
}

// Leaves the resource context in buf, which must hold ctx::kSize bytes, and its state in *etat.
// *etat is set before the checks, so a refusal by one of them still reports it.
uint16_t GestionContexte(uint16_t session, uint8_t* buf, uint16_t mode, uint16_t* status, uint16_t* etat) {
  if (!buf || !etat) return ZRM_MAUVAIS_PARAMETRE;
  PlatBuffer mine(ctx::kSize);
  if (!mine) return ZRM_MANQUE_RESSOURCE;
  uint16_t code = LitContexteSession(session, mine.data(), status);
  if (code != ZRM_OK) return code;
  uint16_t len = ctx::kSize;
  // Called directly because the raw status is needed to tell an absent context from other
  // failures.
  uint16_t s = LitContexte(2, session, buf, &len);
  if (status) *status = s;
  if (s != 0) return no_context(s) ? ZRM_ARRET_SERVICE : CMD_GestionStatus(s);
  const uint8_t* res = buf;
  const uint8_t* ses = mine.data();
  uint16_t res_etat = ctx::le(res, ctx::kEtat);
  *etat = res_etat;
  // MajContextes normally writes one counter to both contexts; a difference means the session's
  // copy no longer matches the resource.
  if (ctx::le(ses, ctx::kCpt) != ctx::le(res, ctx::kCpt)) return ZRM_ARRET_SERVICE;
  // The session may not claim more in the low three bits than the resource: 3 against 1 stops the
  // service, 1 against 3 passes.
  if ((ctx::le(ses, ctx::kEtat) & 7) > (res_etat & 7)) return ZRM_ARRET_SERVICE;
  // A context of another writer, or one whose ATR length could overrun its
  // area, is not ours.
  if (!ctx::denomination_ok(res) || ctx::le(res, ctx::kLgAtr) > ctx::kAtrMax) return ZRM_ARRET_SERVICE;
  // Tested after the comparisons, so a session out of step gets ZRM_ARRET_SERVICE even when the
  // card is gone too.
  if (!(res_etat & 1)) return ZRM_PAS_DE_CARTE;
  if (!(res_etat & 2)) return ZRM_CARTE_HORS_TENSION;
  if (mode == 1) {
    // A context without an identified card (a refused one) is refused too.
    if (ctx::le(res, ctx::kLgInfo) < 7 || std::memcmp(res + ctx::kIIN, kIssuerIIN, 5) != 0) return ZRM_REFUSE;
    // The type is read big-endian, unlike the other words here; 2 and 4 to 15 are accepted.
    uint16_t type = ctx::be(res, ctx::kType);
    if (type == 0 || type == 1 || type == 3 || type > 15) return ZRM_CARTE_NON_RECONNUE;
  }
  return ZRM_OK;
}

// *result brings in the operation's own result and is returned unchanged unless a write fails,
// when the write's code replaces it. buf is altered in place and written to the resource first; if
// that fails, the session context is left untouched.
uint16_t MajContextes(uint16_t session, uint8_t* buf, uint16_t* status, uint16_t version, uint16_t num_api,
                      uint16_t etat, uint16_t cpt_session, uint16_t cpt_resource, uint16_t* result) {
  if (!buf || !result) return ZRM_MAUVAIS_PARAMETRE;
  ctx::set_le(buf, ctx::kEtat, etat);
  ctx::set_le(buf, ctx::kCpt, cpt_resource);
  ctx::set_le(buf, ctx::kVersion, version);
  ctx::set_le(buf, ctx::kNumAPI, num_api);
  // The manager's status reaches the caller only when a write fails, so that
  // the status of the operation's own failure stays readable.
  uint16_t s = 0;
  uint16_t code = EcritContexteRessource(session, buf, &s);
  if (code != ZRM_OK) {
    if (status) *status = s;
    *result = code;
    return *result;
  }
  // After these results the session gets its own counter and no ATR. If cpt_session differs from
  // cpt_resource, the next GestionContexte answers ZRM_ARRET_SERVICE.
  if (*result == ZRM_ARRET_SERVICE || *result == ZRM_CARTE_HORS_TENSION || *result == ZRM_PAS_DE_CARTE) {
    ctx::set_le(buf, ctx::kLgAtr, 0);
    ctx::set_le(buf, ctx::kCpt, cpt_session);
  }
  code = EcritContexteSession(session, buf, &s);
  if (code != ZRM_OK) {
    if (status) *status = s;
    *result = code;
  }
  return *result;
}
