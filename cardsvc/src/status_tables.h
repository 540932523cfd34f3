#pragma once
// The mappings of reader statuses and card status words to result codes, as
// data: one table each, walked by one function. Each row carries the text the
// console shows for the row's result code.
#include <stdint.h>

namespace cardsvc {

// ---- card status words (SW1 << 8 | SW2) ----
// The groups of the card commands: selection (S), computation (S'), read
// (R), response (G), cardholder code (C), write (W), and the commands that
// accept one more word than their group.
enum class SwGroup : uint8_t {
  S,      // SELECT
  S2,     // AUTHEN/SIGN, one-piece RSA
  S2Fin,  // S' and 90 00: DIR (empty), chunked RSA (last piece)
  R,      // READ BINARY
  G,      // GET RESPONSE, STATUS, ASK RANDOM
  GX,     // GET RESPONSE with 9F xx: more data pending
  C,      // VERIFY, CHANGE, UNBLOCK CHV
  W,      // UPDATE BINARY, CREATE FILE, DELETE FILE
  WLock,  // LOCK: W and SW1 6E
};

struct CardStatusRule {
  SwGroup group;
  uint16_t sw, mask;  // the row holds when (word & mask) == sw
  uint16_t code;
  const char* text;
};

// The first row of the group that holds for the word (every group ends with
// a row that holds for any word).
const CardStatusRule& card_status(SwGroup group, uint16_t sw);

// ---- reader statuses (answer byte 0) ----
// Reader command codes (message byte 2); card commands are keyed 0 whatever
// their direction.
enum ReaderCommand : uint8_t {
  kCmdCarte = 0x00,
  kCmdReset = 0x11,
  kCmdAutotest = 0x12,
  kCmdTension = 0x14,
  kCmdRetrait = 0x15,
  kCmdPresence = 0x16,
  kCmdFrequence = 0x17,
};

// What the presence byte (answer byte 1) decides before the row's code.
enum class Presence : uint8_t {
  Ignored,
  NoCardFirst,  // 0: no card (8)
  Decides,      // 0: no card (8), 1: not powered (7), else the row's code
};

struct ReaderStatusRule {
  uint8_t command;
  uint8_t status;
  uint16_t min_len, max_len;  // answer length accepted, else 6
  bool state;                 // bytes 1 and 2 are presence and card counter
  Presence presence;
  uint16_t code;
  const char* text;
};

// The command's row for the status, or null: a status the command does not
// accept answers 12 for a one-byte answer (a refusal), else 6.
const ReaderStatusRule* reader_status(uint8_t command, uint8_t status);

}  // namespace cardsvc
