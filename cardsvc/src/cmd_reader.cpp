// Reader commands: one reader message each, sent through the reader manager,
// the answer checked and merged into the card state.
#include <algorithm>

#include "frame_internal.h"

using namespace cardsvc;

namespace {

// Reader statuses (decimal, as the reader gives them).
constexpr uint8_t kRsNoPower = 3, kRsRemovalPending = 18, kRsMute = 16, kRsUnpowered = 17,
                  kRsFreqA = 20, kRsFreqB = 21, kRsOtherCard = 22, kRsCardA = 19, kRsCardB = 23,
                  kRsFreqRefused = 2;

constexpr uint16_t kLimitReset = 2, kLimitReader = 7, kLimitPresence = 255, kLimitCard = 32;

// One exchange with buffers from the platform. On return `ans_len` holds the
// bytes received; the result is Echange_Message's code, or 14/16 for the
// buffers. The answer buffer stays alive in `answer` for the caller.
struct Exchange {
  PlatBuffer msg, answer;
  uint16_t ans_len = 0;

  uint16_t run(uint16_t session, uint16_t limit, std::span<const uint8_t> message, uint16_t capacity,
               uint16_t* gest, uint16_t* lect) {
    if (lect) *lect = 0;
    if (!msg.allocate(static_cast<uint32_t>(message.size()))) return kExhausted;
    if (!answer.allocate(capacity)) return kExhausted;
    std::copy(message.begin(), message.end(), msg.data());
    uint16_t ml = static_cast<uint16_t>(message.size());
    ans_len = capacity;
    uint16_t code = Echange_Message(session, limit, msg.data(), &ml, answer.data(), &ans_len, gest);
    if (code != kOk) {
      ans_len = 0;
      return code;
    }
    ans_len = std::min(ans_len, capacity);
    if (ans_len > 0 && lect) *lect = answer.data()[0];
    return kOk;
  }
  // Releases both buffers; a failed release turns the result into 16.
  uint16_t finish(uint16_t code) {
    uint16_t a = answer.release(), m = msg.release();
    return (a || m) ? kSoftware : code;
  }
  const uint8_t* a() const { return answer.data(); }
};

uint16_t refused_or_length(uint16_t len) { return len == 1 ? kRefused : kTransmission; }

}  // namespace

KORVA_EXPORT uint16_t MajEtat(uint16_t* etat, uint8_t presence) {
  uint8_t bits = presence & 3;
  if (!etat) return bits;
  if (bits == 3) {
    *etat = static_cast<uint16_t>((*etat & ~3u) | bits);
  } else {
    *etat = bits;
  }
  return bits;
}

KORVA_EXPORT uint16_t CMD_ResetPeriph(uint16_t session, uint16_t* gest, uint16_t* lect) {
  Exchange x;
  const uint8_t m[] = {0x00, 0x00, 0x11};
  uint16_t r = x.run(session, kLimitReset, m, 1, gest, lect);
  if (r == kOk) r = x.ans_len != 1 ? kTransmission : (x.a()[0] == 0 ? kOk : kRefused);
  return x.finish(r);
}

KORVA_EXPORT uint16_t CMD_AutotestLecteur(uint16_t session, uint8_t* result26, uint16_t* gest, uint16_t* lect) {
  if (!result26) return kBadCall;
  Exchange x;
  const uint8_t m[] = {0x00, 0x00, 0x12};
  uint16_t r = x.run(session, kLimitReader, m, 27, gest, lect);
  if (r == kOk) {
    if (x.ans_len != 27 && x.ans_len != 1) {
      r = kTransmission;
    } else if (x.a()[0] == 0) {
      if (x.ans_len == 27) {
        std::copy(x.a() + 1, x.a() + 27, result26);
      } else {
        r = kTransmission;
      }
    } else {
      r = x.ans_len == 1 ? kRefused : kTransmission;
    }
  }
  return x.finish(r);
}

KORVA_EXPORT uint16_t CMD_ConfigFreqCarte(uint16_t session, uint16_t fu, uint8_t freq, uint16_t* etat,
                                          uint16_t* cpt, uint16_t* gest, uint16_t* lect) {
  if (!etat || !cpt) return kBadCall;
  Exchange x;
  const uint8_t m[] = {0x00, static_cast<uint8_t>(fu), 0x17, freq};
  uint16_t r = x.run(session, kLimitReader, m, 3, gest, lect);
  if (r == kOk) {
    uint8_t s = x.a()[0];
    if (s == 0 || s == kRsFreqA || s == kRsFreqB) {
      if (x.ans_len != 3) {
        r = kTransmission;
      } else {
        MajEtat(etat, x.a()[1]);
        *cpt = x.a()[2];
        r = s == 0 ? kOk : kRefused;
      }
    } else if (s == kRsFreqRefused) {
      r = x.ans_len <= 3 ? kRefused : kTransmission;
    } else {
      r = refused_or_length(x.ans_len);
    }
  }
  return x.finish(r);
}

KORVA_EXPORT uint16_t CMD_TestPresenceCarte(uint16_t session, uint16_t fu, uint16_t* etat, uint16_t* cpt,
                                            uint16_t* gest, uint16_t* lect) {
  if (!etat || !cpt) return kBadCall;
  Exchange x;
  const uint8_t m[] = {0x00, static_cast<uint8_t>(fu), 0x16};
  uint16_t r = x.run(session, kLimitPresence, m, 3, gest, lect);
  if (r == kOk) {
    if (x.a()[0] != 0) {
      r = refused_or_length(x.ans_len);
    } else if (x.ans_len != 3) {
      r = kTransmission;
    } else {
      uint16_t bits = MajEtat(etat, x.a()[1]);
      *cpt = x.a()[2];
      r = bits == 0 ? kNoCard : bits == 1 ? kNotPowered : kOk;
    }
  }
  return x.finish(r);
}

KORVA_EXPORT uint16_t CMD_TensionCarte(uint16_t session, uint16_t fu, uint16_t* etat, uint16_t* cpt,
                                       uint16_t* atr_len, uint8_t* atr, uint16_t* gest, uint16_t* lect) {
  if (!etat || !cpt || !atr_len || !atr) return kBadCall;
  uint16_t capacity = *atr_len;
  *atr_len = 0;
  Exchange x;
  const uint8_t m[] = {0x00, static_cast<uint8_t>(fu), 0x14};
  uint16_t r = x.run(session, kLimitReader, m, static_cast<uint16_t>(capacity + 3), gest, lect);
  if (r == kOk) {
    uint8_t s = x.a()[0];
    if (s != 0 && s != kRsMute && s != kRsUnpowered) {
      r = refused_or_length(x.ans_len);
    } else if (x.ans_len <= 2) {
      r = kTransmission;
    } else {
      MajEtat(etat, x.a()[1]);
      *cpt = x.a()[2];
      if ((x.a()[1] & 3) == 0) {
        r = kNoCard;
      } else if (s == kRsUnpowered) {
        r = kNotPowered;
      } else if (s == kRsMute) {
        r = kNotRecognised;
      } else {
        uint16_t n = static_cast<uint16_t>(x.ans_len - 3);
        if (n > capacity) {
          r = kSoftware;
        } else {
          std::copy(x.a() + 3, x.a() + 3 + n, atr);
          *atr_len = n;
        }
      }
    }
  }
  return x.finish(r);
}

KORVA_EXPORT uint16_t CMD_RetraitCarte(uint16_t session, uint16_t fu, uint8_t param, uint16_t* etat,
                                       uint16_t* cpt, uint16_t* gest, uint16_t* lect) {
  if (!etat || !cpt) return kBadCall;
  Exchange x;
  const uint8_t m[] = {0x00, static_cast<uint8_t>(fu), 0x15, param};
  uint16_t r = x.run(session, kLimitReader, m, 3, gest, lect);
  if (r == kOk) {
    uint8_t s = x.a()[0];
    if (s == 0 || s == kRsRemovalPending) {
      if (x.ans_len != 3) {
        r = kTransmission;
      } else {
        MajEtat(etat, x.a()[1]);
        *cpt = x.a()[2];
      }
    } else {
      r = refused_or_length(x.ans_len);
    }
  }
  return x.finish(r);
}

KORVA_EXPORT uint16_t CMD_InstructionCarte(uint16_t session, uint16_t fu, uint16_t dir, const uint8_t* cmd,
                                           uint16_t* ans_len, uint8_t* ans, uint16_t* etat, uint16_t* cpt,
                                           uint16_t* gest, uint16_t* lect) {
  if (!cmd || !ans_len || !ans || !etat || !cpt) return kBadCall;
  if (dir > 1) return kSoftware;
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
  uint16_t r = x.run(session, kLimitCard, {message, 9 + data}, capacity, gest, lect);
  wipe(message, sizeof message);  // may carry a cardholder code
  if (x.msg) wipe(x.msg.data(), x.msg.size());
  if (r == kOk) {
    uint8_t s = x.a()[0];
    switch (s) {
      case 0:
      case kRsNoPower:
      case kRsMute:
      case kRsUnpowered:
      case kRsCardA:
      case kRsOtherCard:
      case kRsCardB:
        if (x.ans_len < 3) {
          r = kTransmission;
          break;
        }
        MajEtat(etat, x.a()[1]);
        *cpt = x.a()[2];
        if (s == 0) {
          uint16_t n = static_cast<uint16_t>(x.ans_len - 3);
          if (n > wanted) {
            r = kSoftware;
          } else {
            std::copy(x.a() + 3, x.a() + 3 + n, ans);
            *ans_len = n;
          }
        } else if (s == kRsOtherCard) {
          r = kStopped;
        } else if (s == kRsUnpowered) {
          r = kNotPowered;
        } else if (s == kRsMute) {
          r = kNotRecognised;
        } else {
          uint8_t p = x.a()[1] & 3;
          r = p == 0 ? kNoCard : p == 1 ? kNotPowered : kRefused;
        }
        break;
      default:
        r = refused_or_length(x.ans_len);
    }
  }
  return x.finish(r);
}
