#pragma once
// Simulated card reader and professional card.
//
// A Card is built from a Profile (a small text file, format in README.md); a
// Reader holds at most one card in its slot and answers reader messages
// (byte 0 = 0x00, byte 1 = functional unit, byte 2 = command, byte 3 =
// parameter or the caller's card counter, then data) with reader answers
// (status, presence, card counter, data). Time is given by the caller in
// milliseconds, so that insertions and removals can be scheduled on any clock.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace readersim {

using Bytes = std::vector<uint8_t>;

struct File {
  std::string path;  // "3F00/7F10/2F00"
  uint16_t fid = 0;
  uint8_t type = 4;  // 1 master file, 2 dedicated file, 4 elementary file
  Bytes data;
  int32_t size = -1;  // declared size (key files); -1: the data's size
  bool needs_code = false;
  bool key = false;        // a private key file: the card computes with it
  uint16_t pubkey_of = 0;  // a public-key file holding the public half of this key file
  uint16_t cert_of = 0;    // a whole certificate of this key file's key (self-signed)
  bool invalidated = false;
  uint8_t ac[3] = {0, 0, 0};
  Bytes select_answer;  // explicit selection answer; empty: built
};

struct Profile {
  std::string name;
  Bytes atr;
  Bytes code = {'1', '2', '3', '4'};
  uint8_t code_tries = 3, code_max = 3;
  Bytes unblock = {'1', '2', '3', '4', '5', '6', '7', '8'};
  uint8_t unblock_tries = 3, unblock_max = 3;
  uint8_t third = 15;
  bool invalidated = false;  // code-state file reports the card invalidated
  std::string power = "ok";  // ok | mute (status 16) | unpowered (status 17)
  std::vector<File> files;   // in declaration order; parents first
};

// Reads a profile file; "include" lines are taken relative to its folder.
bool load_profile(const std::string& path, Profile& out, std::string& error);
// Same from text (base_dir resolves "include").
bool parse_profile(std::string_view text, const std::string& base_dir, Profile& out, std::string& error);
// Folder of the profiles kept in the repository.
std::string profile_dir();

// Answers given from a byte stream in place of a simulated device's own
// logic (fuzzing what reads them), and the device's own answers recorded in
// the same format. A record: a length byte L and L bytes (L = FF: `ext` more
// bytes E, most significant first, and 255 + E bytes), then `trailer` bytes
// that L does not count.
class AnswerStream {
 public:
  AnswerStream(size_t ext, size_t trailer) : ext_(ext), trailer_(trailer) {}
  // From now on answers come from `stream`.
  void start(std::span<const uint8_t> stream);
  bool active() const { return active_; }
  // The next record's bytes; false once the stream is exhausted or a record
  // is cut short, and from then on.
  bool next(Bytes& answer);
  // One answer of the device's own logic appended to the record.
  void record(const Bytes& answer);
  const Bytes& given() const { return given_; }

 private:
  size_t ext_, trailer_;
  bool active_ = false;
  Bytes stream_;
  size_t at_ = 0;
  Bytes given_;
};

class Card {
 public:
  struct Key;  // a private key of the card (test keys, made on first use)
  explicit Card(Profile profile);
  // Resets the card's session (current file, code presented) and gives the ATR.
  Bytes power_on();
  // One card command: CLA INS P1 P2 P3 [data]. Answer: data then SW1 SW2.
  Bytes command(std::span<const uint8_t> apdu);

  const Profile& profile() const { return p_; }
  Profile& profile() { return p_; }
  bool code_presented() const { return presented_; }
  uint8_t code_tries() const { return p_.code_tries; }
  uint8_t unblock_tries() const { return p_.unblock_tries; }
  const File* find(std::string_view path) const;
  // Public half of the key of key file 00xx (generated on first use): modulus
  // and public exponent, big-endian. False when the file holds no key.
  bool public_key(uint16_t fid, Bytes& modulus, Bytes& exponent);
  Key* key_of(uint16_t fid);
  // Replaces a file's content (its announced size follows); false when the
  // card has no such elementary file.
  bool put_file(std::string_view path, std::span<const uint8_t> data);
  // A hostile card: every response it announces (selection answers,
  // directories, computation results) is padded with zeros to 256 bytes and
  // announced as 9F 00.
  void set_long_answers(bool on) { long_answers_ = on; }
  // Answers from a byte stream in place of the card's own logic: each card
  // command takes the next record, a length byte L, L data bytes, SW1 SW2
  // (L = FF: one more byte E gives 255 + E data bytes). A stream exhausted,
  // or a record cut short, answers 6F 00 from then on. Power-on still gives
  // the profile's ATR.
  void answer_from(std::span<const uint8_t> stream);
  // The answers the card's own logic gave since it was made, in the stream's
  // format: a normal run recorded, to be answered again from the stream.
  const Bytes& answers_given() const { return stream_.given(); }

 private:
  Bytes select(uint16_t fid);
  Bytes select_answer(const File& f) const;
  Bytes verify(std::span<const uint8_t> code4);
  Bytes rsa(uint8_t p2, std::span<const uint8_t> data);
  Bytes first_generation(uint8_t ins, uint16_t p1p2, std::span<const uint8_t> data);
  Bytes answer(std::span<const uint8_t> apdu);
  void fill_public_key_files();
  int child_of(int dir, uint16_t fid) const;
  int parent_of(int index) const;

  Profile p_;
  int cur_df_ = 0;   // index into p_.files of the current dedicated file
  int cur_ef_ = -1;  // current elementary file, -1 none
  bool presented_ = false;
  Bytes pending_;
  uint32_t rnd_ = 12345;
  Bytes rsa_input_;
  bool long_answers_ = false;
  AnswerStream stream_{1, 2};
  std::shared_ptr<void> keys_;  // generated keys by file identifier
};

class BillingReader;  // readersim/billing.h

class Reader {
 public:
  explicit Reader(uint8_t fu = 1) : fu_(fu) {}
  uint8_t fu() const { return fu_; }

  // Card enters the slot at at_ms (0: at once); replaces any previous card.
  void insert(std::shared_ptr<Card> card, uint32_t at_ms = 0);
  // Card leaves the slot at at_ms (0: at once).
  void remove(uint32_t at_ms = 0);
  // Card leaves after n more card commands have been answered.
  void remove_after_commands(uint32_t n);
  // Another process powered the card again: the counter moves on.
  void repower();

  // One reader message; the answer bytes.
  Bytes handle(std::span<const uint8_t> msg, uint32_t now_ms);

  bool present(uint32_t now_ms) const;
  bool powered() const { return powered_; }
  uint8_t counter() const { return counter_; }
  std::shared_ptr<Card> card() const { return card_; }
  uint32_t card_commands() const { return commands_; }

  // The billing side of this reader: it answers the billing requests (first
  // byte other than 0x00). Several readers may share one.
  void set_billing(std::shared_ptr<BillingReader> billing) { billing_ = std::move(billing); }
  std::shared_ptr<BillingReader> billing() const { return billing_; }

 private:
  void settle(uint32_t now_ms);
  uint8_t presence(uint32_t now_ms);

  uint8_t fu_;
  std::shared_ptr<Card> card_;
  uint32_t insert_at_ = 0;
  bool remove_set_ = false;
  uint32_t remove_at_ = 0;
  uint32_t remove_after_ = 0;
  bool powered_ = false;
  bool was_present_ = false;
  uint8_t counter_ = 0;
  uint32_t commands_ = 0;
  std::shared_ptr<BillingReader> billing_;
};

}  // namespace readersim
