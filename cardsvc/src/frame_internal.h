#pragma once
// Inside of the card services: working buffers, the context codec and the
// frame shared by every operation on the card.
#include <stdint.h>

#include <cstddef>
#include <cstring>
#include <span>

#include <korva/cas.h>
#include <korva/contexte_zrm.h>
#include <korva/tremo.h>

#include "cardsvc.h"

static_assert(sizeof(StatusService) == 16);
static_assert(sizeof(TremoVersion) == 8);

namespace cardsvc {

constexpr uint16_t kVersionAPIs = 0x0503;
constexpr uint32_t kFileBufferSize = 10242;

// Issuer settings (test values; a deployment sets its own at build time).
#ifndef KORVA_CARD_IIN
#define KORVA_CARD_IIN 0x12, 0x34, 0x56, 0x78, 0x90
#endif
#ifndef KORVA_CARD_RID
#define KORVA_CARD_RID 0xF0, 0x00, 0x00, 0x00, 0x01
#endif
inline constexpr uint8_t kIssuerIIN[5] = {KORVA_CARD_IIN};
inline constexpr uint8_t kIssuerRID[5] = {KORVA_CARD_RID};

// Longest modulus or exponent taken from a certificate for an RSA
// operation (4096 bits, twice the longest key the cards carry): the cost of
// the computation grows with the cube of the length, which a certificate
// must not choose.
inline constexpr uint16_t kMaxCertKeyNumber = 512;

// ---- ContexteZRM, by offsets (korva/contexte_zrm.h) ----
namespace ctx {
using namespace korva::contexte_zrm;
// A fresh context: signature, length, version, operation and unit; the rest 0.
void init(uint8_t* c, uint16_t num_api, uint16_t lad);
// Forgets the card's identity: level, issuer, card type and revision.
inline void clear_identity(uint8_t* c) { std::memset(c + kLgInfo, 0, kRev + 2 - kLgInfo); }
// The context holds an identified card: issuer and card type read and
// accepted (level 7, or 9 once the revision is settled). A refused card
// leaves the level at 0.
inline bool identified(const uint8_t* c) { return le(c, kLgInfo) >= 7; }
}  // namespace ctx

// ---- memory from the platform ----
void wipe(void* p, size_t n);

// A block of CAS_MEM_ALLOC, released (and wiped when asked) on scope exit.
class PlatBuffer {
 public:
  PlatBuffer() = default;
  explicit PlatBuffer(uint32_t size, bool secret = false) { allocate(size, secret); }
  ~PlatBuffer() { release(); }
  PlatBuffer(const PlatBuffer&) = delete;
  PlatBuffer& operator=(const PlatBuffer&) = delete;
  bool allocate(uint32_t size, bool secret = false);
  // 0 when released (or nothing held), else CAS_MEM_FREE's result.
  uint16_t release();
  explicit operator bool() const { return p_ != nullptr; }
  uint8_t* data() const { return p_; }
  uint32_t size() const { return n_; }

 private:
  uint8_t* p_ = nullptr;
  uint32_t n_ = 0;
  bool secret_ = false;
};

// ---- StatusService ----
// Frame steps 1-2: false when the record is null.
bool begin(StatusService* st, uint16_t version, uint16_t number);

// The five outputs of the card commands, pointing into an operation's state.
struct CardIo {
  uint16_t session = 0;
  uint16_t fu = 0;
  uint16_t etat = 0;
  uint16_t cpt = 0;
  uint16_t cpt_prev = 0;  // counter before the last command
  uint16_t gest = 0, lect = 0, sw = 0;
  StatusService* st = nullptr;  // when set, statuses go to words 4, 6 and 7

  uint16_t* g() { return st ? &st->usStatusGestionnaire : &gest; }
  uint16_t* l() { return st ? &st->usStatusLecteur : &lect; }
  uint16_t* s() { return st ? &st->usStatusCarte : &sw; }
  void before() { cpt_prev = cpt; }

  [[nodiscard]] uint16_t select(uint16_t fid, uint16_t* len);
  // GET RESPONSE of *len bytes (0 and 256 ask 256) into buf, which holds
  // `cap` bytes; asking more than cap answers 16 before any command.
  [[nodiscard]] uint16_t get_response(uint16_t* len, uint8_t* buf, uint16_t cap);
  [[nodiscard]] uint16_t get_response(uint16_t* len, PlatBuffer& buf) {
    return get_response(len, buf.data(), static_cast<uint16_t>(buf.size() > 0xFFFF ? 0xFFFF : buf.size()));
  }
  // The same into a buffer known to hold 256 bytes.
  [[nodiscard]] uint16_t get_response(uint16_t* len, uint8_t* buf) { return get_response(len, buf, 256); }
  [[nodiscard]] uint16_t read_file(uint16_t offset, uint16_t len, uint8_t* buf);
  [[nodiscard]] uint16_t dir(uint16_t* len);
  // The answer of the selection just made (`len` announced) fetched into
  // buf, at least `least` bytes of it; 16 when buf cannot hold it.
  [[nodiscard]] uint16_t fetch_answer(uint16_t len, PlatBuffer& buf, uint16_t least);
  // Selects fid (after 3F00 when asked), fetches the selection answer into
  // answer (capacity cap; 16 when larger, with *size the announced length)
  // and gives the file size (answer bytes 2-3).
  [[nodiscard]] uint16_t select_fetch(uint16_t fid, bool mf, uint8_t* answer, uint16_t cap, uint16_t* answer_len,
                                      uint16_t* file_size);
};

// Runs the frame of an operation on the card (steps 4 to 9): context buffer,
// exclusivity, context check in `mode`, the body, write-back, end of
// exclusivity. The body sees the context and a CardIo whose state and counter
// come from the resource context; it returns the operation's result.
struct CardOp {
  uint16_t session;
  StatusService* st;
  uint16_t mode;
  uint16_t number;
  uint16_t end_step;  // step value when the end of exclusivity fails
  // A working buffer allocated after the context buffer, at this step.
  PlatBuffer* work = nullptr;
  uint32_t work_size = 0;
  uint16_t work_step = 21;
  // Added to the frame's steps 30 (exclusivity), 40 (context) and 50.
  uint16_t shift = 0;
  // A second working buffer, allocated after the first.
  PlatBuffer* work2 = nullptr;
  uint32_t work2_size = 0;
  uint16_t work2_step = 0;
  // The operation sends nothing to a card the library has not identified
  // (a refused one): the context check then answers 9.
  bool identified_card = false;
};
template <typename Body>
[[nodiscard]] uint16_t run_card_op(const CardOp& op, uint16_t* etat_out, Body&& body);

// The key length of a private-key file of `size` bytes: 244 gives 96, 256
// and above 256, 128 to 255 give 128, 96 to 127 give 96; 0 below 96.
inline uint16_t key_length(uint16_t size) {
  if (size == 244) return 96;
  if (size >= 256) return 256;
  if (size >= 128) return 128;
  return size >= 96 ? 96 : 0;
}

// ---- text helpers for the card records ----
void bcd_to_asc(const uint8_t* bcd, char* out, size_t digits);
void hex_to_asc(const uint8_t* b, char* out, size_t n);
void hex_to_asc_pad(const uint8_t* b, char* out, size_t n);  // final nibble F dropped
void dec_to_asc(const uint8_t* b, char* out, size_t n);

// BER length at p (one byte below 0x80, 81 xx, 82 xx xx), inside [p, end).
// False when malformed or truncated.
bool ber_length(const uint8_t* p, const uint8_t* end, size_t* len, size_t* header);

}  // namespace cardsvc

#include "frame_run.h"
