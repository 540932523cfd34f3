// Simulated reader: slot, presence, power, card counter and the reader
// commands that carry card commands.
#include "readersim/billing.h"
#include "readersim/readersim.h"

namespace readersim {
namespace {

// Reader commands and the reader's status values.
enum : uint8_t {
  kReset = 0x11,
  kSelfTest = 0x12,
  kPowerOn = 0x14,
  kRemoval = 0x15,
  kPresence = 0x16,
  kClock = 0x17,
  kToCard = 0x00,
  kFromCard = 0x01,
};
enum : uint8_t {
  kOk = 0,
  kRefused = 1,
  kNoPower = 3,
  kMute = 16,
  kUnpowered = 17,
  kOtherCard = 22,
};

}  // namespace

// Clears any scheduled removal, so remove and remove_after_commands have to be called after this.
void Reader::insert(std::shared_ptr<Card> card, uint32_t at_ms) {
  card_ = std::move(card);
  insert_at_ = at_ms;
  remove_set_ = false;
  remove_after_ = 0;
  powered_ = false;
  was_present_ = false;
}

void Reader::remove(uint32_t at_ms) {
  remove_set_ = true;
  remove_at_ = at_ms;
}

// Counts card commands passed on by handle; 0 turns the countdown off.
void Reader::remove_after_commands(uint32_t n) { remove_after_ = n; }

// Moving the counter makes card commands that still carry the old number fail with kOtherCard.
void Reader::repower() {
  ++counter_;
  if (card_) card_->power_on();
}

// A time of 0 means at once. The signed difference survives wrap-around of the millisecond clock:
// inserted at 0xFFFFFFF0, now 0x10 gives 32, so the card is present.
bool Reader::present(uint32_t now_ms) const {
  if (!card_) return false;
  if (static_cast<int32_t>(now_ms - insert_at_) < 0 && insert_at_ != 0) return false;
  if (remove_set_ && (remove_at_ == 0 || static_cast<int32_t>(now_ms - remove_at_) >= 0)) return false;
  return true;
}

// Power is dropped when the card is found absent and returns only through a new power-on.
void Reader::settle(uint32_t now_ms) {
  bool here = present(now_ms);
  if (!here) powered_ = false;
  was_present_ = here;
}

// Returns 0 for no card, 1 for a card without power and 3 for a powered one.
uint8_t Reader::presence(uint32_t now_ms) {
  settle(now_ms);
  if (!was_present_) return 0;
  return powered_ ? 3 : 1;
}

Bytes Reader::handle(std::span<const uint8_t> msg, uint32_t now_ms) {
  if (billing_ && !msg.empty() && msg[0] != 0x00) return billing_->handle(msg);
  if (msg.size() < 3 || msg[0] != 0x00) return {kRefused};
  const uint8_t cmd = msg[2];
  if (cmd == kReset) return {kOk};
  if (cmd == kSelfTest) {
    Bytes a(27, 0);
    a[1] = 'S';
    a[2] = 'I';
    a[3] = 'M';
    return a;
  }
  // Reset and self-test are answered before this check, whatever byte 1 holds.
  if (msg[1] != fu_) return {kRefused};
  uint8_t pres = presence(now_ms);
  switch (cmd) {
    case kPowerOn: {
      // An empty slot is not an error here; presence 0 tells the caller.
      if (pres == 0) return {kOk, 0, counter_};
      const std::string& power = card_->profile().power;
      if (power == "mute") return {kMute, 1, counter_};
      if (power == "unpowered") return {kUnpowered, 1, counter_};
      Bytes atr = card_->power_on();
      powered_ = true;
      // Raised before the answer is built, so the caller learns the number it must send in byte 3
      // of card commands.
      ++counter_;
      Bytes a{kOk, 3, counter_};
      a.insert(a.end(), atr.begin(), atr.end());
      return a;
    }
    case kRemoval:
    case kPresence:
      if (msg.size() < (cmd == kRemoval ? 4u : 3u)) return {kRefused};
      return {kOk, pres, counter_};
    case kClock:
      if (msg.size() < 4) return {kRefused};
      return {kOk, pres, counter_};
    case kToCard:
    case kFromCard: {
      // Four reader bytes plus a five-byte card header.
      if (msg.size() < 9) return {kRefused};
      if (pres != 3) return {kNoPower, pres, counter_};
      if (msg[3] != counter_) return {kOtherCard, pres, counter_};
      std::span<const uint8_t> apdu = msg.subspan(4);
      uint8_t p3 = apdu[4];
      if (cmd == kToCard) {
        // With p3 = 2 the card part must be exactly 7 bytes. In the other direction only the
        // header is passed on.
        if (apdu.size() != 5u + p3) return {kRefused};
      } else {
        apdu = apdu.first(5);
      }
      Bytes r = card_->command(apdu);
      ++commands_;
      Bytes a{kOk, 3, counter_};
      a.insert(a.end(), r.begin(), r.end());
      // Runs after the answer is built: with a count of 2, the second command is still answered
      // and the next finds no card.
      if (remove_after_ && --remove_after_ == 0) {
        remove_set_ = true;
        remove_at_ = 0;
        powered_ = false;
      }
      return a;
    }
    default:
      return {kRefused};
  }
}

}  // namespace readersim
