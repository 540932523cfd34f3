// Reader commands: one reader message each, sent through the reader manager,
// the answer checked and merged into the card state.
#include <algorithm>

#include "frame_internal.h"
#include "status_tables.h"

using namespace cardsvc;

namespace {

constexpr uint16_t kLimitReset = 2, kLimitReader = 7, kLimitPresence = 255, kLimitCard = 32;

// One exchange with buffers from the platform. On return `ans_len` holds the
// bytes received; the result is Echange_Message's code, or 14/16 for the
// buffers. The answer buffer stays alive in `answer` for the caller. A
// `secret` exchange (card commands: codes go out, deciphered keys and
// private-key results come back) has both buffers wiped when released.
struct Exchange {
  PlatBuffer msg, answer;
  uint16_t ans_len = 0;

  uint16_t run(uint16_t session, uint16_t limit, std::span<const uint8_t> message, uint16_t capacity, uint16_t* gest,
               uint16_t* lect, bool secret = false) {
    if (lect) *lect = 0;
    if (!msg.allocate(static_cast<uint32_t>(message.size()), secret)) return ZRM_MANQUE_RESSOURCE;
    if (!answer.allocate(capacity, secret)) return ZRM_MANQUE_RESSOURCE;
    std::copy(message.begin(), message.end(), msg.data());
    uint16_t ml = static_cast<uint16_t>(message.size());
    ans_len = capacity;
    uint16_t code = Echange_Message(session, limit, msg.data(), &ml, answer.data(), &ans_len, gest);
    if (code != ZRM_OK) {
      ans_len = 0;
      return code;
    }
    ans_len = std::min(ans_len, capacity);
    if (ans_len > 0 && lect) *lect = answer.data()[0];
    return ZRM_OK;
  }
  // Releases both buffers; a failed release turns the result into 16.
  uint16_t finish(uint16_t code) {
    uint16_t a = answer.release(), m = msg.release();
    return (a || m) ? ZRM_ERREUR_LOGICIELLE : code;
  }
  const uint8_t* a() const { return answer.data(); }
};

// Judges the reader's answer to `command` by the command's status rows:
// its length, then (rows whose answer carries them) the card state and
// counter, the presence byte and the row's code.
[[nodiscard]] uint16_t judge(uint8_t command, const Exchange& x, uint16_t* etat, uint16_t* cpt) {
  if (x.ans_len == 0) return ZRM_ERREUR_TRANSMISSION;
  const ReaderStatusRule* r = reader_status(command, x.a()[0]);
  if (!r) return x.ans_len == 1 ? ZRM_REFUSE : ZRM_ERREUR_TRANSMISSION;
  if (x.ans_len < r->min_len || x.ans_len > r->max_len) return ZRM_ERREUR_TRANSMISSION;
  if (!r->state) return r->code;
  const uint16_t p = MajEtat(etat, x.a()[1]);
  *cpt = x.a()[2];
  if (r->presence != Presence::Ignored && p == 0) return ZRM_PAS_DE_CARTE;
  if (r->presence == Presence::Decides && p == 1) return ZRM_CARTE_HORS_TENSION;
  return r->code;
}

}  // namespace

uint16_t MajEtat(uint16_t* etat, uint8_t presence) {
  uint8_t bits = presence & 3;
  if (!etat) return bits;
  if (bits == 3) {
    *etat = static_cast<uint16_t>((*etat & ~3u) | bits);
  } else {
    *etat = bits;
  }
  return bits;
}

uint16_t CMD_ResetPeriph(uint16_t session, uint16_t* gest, uint16_t* lect) {
  Exchange x;
  const uint8_t m[] = {0x00, 0x00, kCmdReset};
  uint16_t r = x.run(session, kLimitReset, m, 1, gest, lect);
  if (r == ZRM_OK) r = judge(kCmdReset, x, nullptr, nullptr);
  return x.finish(r);
}

uint16_t CMD_AutotestLecteur(uint16_t session, uint8_t* result26, uint16_t* gest, uint16_t* lect) {
  if (!result26) return ZRM_MAUVAIS_PARAMETRE;
  Exchange x;
  const uint8_t m[] = {0x00, 0x00, kCmdAutotest};
  uint16_t r = x.run(session, kLimitReader, m, 27, gest, lect);
  if (r == ZRM_OK && (r = judge(kCmdAutotest, x, nullptr, nullptr)) == ZRM_OK)
    std::copy(x.a() + 1, x.a() + 27, result26);
  return x.finish(r);
}

namespace {
// A command the reader answers with the card's state and counter only;
// message[2] is the command.
[[nodiscard]] uint16_t state_command(uint16_t session, uint16_t limit, std::span<const uint8_t> message, uint16_t* etat,
                                     uint16_t* cpt, uint16_t* gest, uint16_t* lect) {
  if (!etat || !cpt) return ZRM_MAUVAIS_PARAMETRE;
  Exchange x;
  uint16_t r = x.run(session, limit, message, 3, gest, lect);
  if (r == ZRM_OK) r = judge(message[2], x, etat, cpt);
  return x.finish(r);
}
}  // namespace

uint16_t CMD_ConfigFreqCarte(uint16_t session, uint16_t fu, uint8_t freq, uint16_t* etat, uint16_t* cpt, uint16_t* gest,
                             uint16_t* lect) {
  const uint8_t m[] = {0x00, static_cast<uint8_t>(fu), kCmdFrequence, freq};
  return state_command(session, kLimitReader, m, etat, cpt, gest, lect);
}

uint16_t CMD_TestPresenceCarte(uint16_t session, uint16_t fu, uint16_t* etat, uint16_t* cpt, uint16_t* gest,
                               uint16_t* lect) {
  const uint8_t m[] = {0x00, static_cast<uint8_t>(fu), kCmdPresence};
  return state_command(session, kLimitPresence, m, etat, cpt, gest, lect);
}

uint16_t CMD_TensionCarte(uint16_t session, uint16_t fu, uint16_t* etat, uint16_t* cpt, uint16_t* atr_len, uint8_t* atr,
                          uint16_t* gest, uint16_t* lect) {
  if (!etat || !cpt || !atr_len || !atr) return ZRM_MAUVAIS_PARAMETRE;
  uint16_t capacity = *atr_len;
  *atr_len = 0;
  Exchange x;
  const uint8_t m[] = {0x00, static_cast<uint8_t>(fu), kCmdTension};
  uint16_t r = x.run(session, kLimitReader, m, static_cast<uint16_t>(capacity + 3), gest, lect);
  if (r == ZRM_OK && (r = judge(kCmdTension, x, etat, cpt)) == ZRM_OK) {
    uint16_t n = static_cast<uint16_t>(x.ans_len - 3);
    if (n > capacity) {
      r = ZRM_ERREUR_LOGICIELLE;
    } else {
      std::copy(x.a() + 3, x.a() + 3 + n, atr);
      *atr_len = n;
    }
  }
  return x.finish(r);
}

uint16_t CMD_RetraitCarte(uint16_t session, uint16_t fu, uint8_t param, uint16_t* etat, uint16_t* cpt, uint16_t* gest,
                          uint16_t* lect) {
  const uint8_t m[] = {0x00, static_cast<uint8_t>(fu), kCmdRetrait, param};
  return state_command(session, kLimitReader, m, etat, cpt, gest, lect);
}

uint16_t CMD_InstructionCarte(uint16_t session, uint16_t fu, uint16_t dir, const uint8_t* cmd, uint16_t* ans_len,
                              uint8_t* ans, uint16_t* etat, uint16_t* cpt, uint16_t* gest, uint16_t* lect) {
  if (!cmd || !ans_len || !ans || !etat || !cpt) return ZRM_MAUVAIS_PARAMETRE;
  if (dir > 1) return ZRM_ERREUR_LOGICIELLE;
  const uint8_t p3 = cmd[4];
  const size_t data = dir == 0 ? p3 : 0;
  const uint16_t capacity = dir == 0 ? 5 : (p3 == 0 ? 261 : static_cast<uint16_t>(p3 + 5));
  uint8_t message[9 + 255];
  message[0] = 0x00;
  message[1] = static_cast<uint8_t>(fu);
  message[2] = static_cast<uint8_t>(dir);
  message[3] = static_cast<uint8_t>(*cpt);
  std::copy(cmd, cmd + 5 + data, message + 4);
  uint16_t wanted = *ans_len;
  *ans_len = 0;
  Exchange x;
  uint16_t r = x.run(session, kLimitCard, {message, 9 + data}, capacity, gest, lect, true);
  wipe(message, sizeof message);  // may carry a cardholder code
  if (r == ZRM_OK && (r = judge(kCmdCarte, x, etat, cpt)) == ZRM_OK) {
    uint16_t n = static_cast<uint16_t>(x.ans_len - 3);
    if (n > wanted) {
      r = ZRM_ERREUR_LOGICIELLE;
    } else {
      std::copy(x.a() + 3, x.a() + 3 + n, ans);
      *ans_len = n;
    }
  }
  return x.finish(r);
}
