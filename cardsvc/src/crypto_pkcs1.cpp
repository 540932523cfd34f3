// PKCS #1 v1.5 blocks: DigestInfo, signature block (type 1), encryption block
// (type 2), and the random source of their padding.

#include "cardsvc_crypto.h"
#include "crypto_internal.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace kc = korva::cardsvc;

namespace {

// Builds and undoes PKCS #1 v1.5 blocks as plain bytes; no exponentiation is done here.
// digest_info wraps a digest in a DER DigestInfo using one of these algorithm tables. RsaTEncode
// hands that block to its caller, while EMSIG_PKCS1_V1_5_ENCODE pads it to k bytes and frees it.
// EME_PKCS1_V1_5_ENCODE draws its padding from random_bytes, and the decoder looks for the zero
// that ends it. Bad arguments, failed allocations and a missing random source all come back as
// ZRM_CONTROLE_INCORRECT.
const uint8_t kSha1Alg[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00};
const uint8_t kMd2Alg[] = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02, 0x05, 0x00};
const uint8_t kMd5Alg[] = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00};

// Must agree with put_der_len, since digest_info sizes its allocation with it: 127 takes 1 byte,
// 128 takes 2, 256 takes 3.
std::size_t der_len_size(std::size_t n) { return n < 128 ? 1 : (n < 256 ? 2 : 3); }

// Returns the position just after the length; 300 is written as 82 01 2C.
uint8_t* put_der_len(uint8_t* p, std::size_t n) {
  if (n < 128) {
    *p++ = uint8_t(n);
  } else if (n < 256) {
    *p++ = 0x81;
    *p++ = uint8_t(n);
  } else {
    *p++ = 0x82;
    *p++ = uint8_t(n >> 8);
    *p++ = uint8_t(n);
  }
  return p;
}

// Bytes from the operating system's strong random source; false when none
// can be had (then nothing predictable is ever used in their place).
bool random_bytes(uint8_t* buf, std::size_t n) {
  while (n > 0) {
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // with what is left.
    ssize_t got = getrandom(buf, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += got;
    n -= std::size_t(got);
  }
  return true;
}

}  // namespace

uint16_t gAlea_GenererAlea(uint16_t count, uint8_t* buf) {
  if (count == 0) return ZRM_OK;
  if (!random_bytes(buf, count)) {
    // A failure part way leaves some bytes filled; zeroing them all keeps a partial draw from
    // passing for a finished one.
    std::memset(buf, 0, count);
    return ZRM_CONTROLE_INCORRECT;
  }
  return ZRM_OK;
}

namespace {
// On ZRM_OK the caller owns *block and must give it to platform_free; on a refusal neither output
// is written.
[[nodiscard]] uint16_t digest_info(int32_t code, const uint8_t* digest, int16_t digest_len, uint8_t** block,
                                   uint16_t* block_len) {
  if (digest == nullptr || block == nullptr || block_len == nullptr || digest_len <= 0) return ZRM_CONTROLE_INCORRECT;
  const uint8_t* alg = nullptr;
  std::size_t alg_len = 0;
  switch (code) {
    // Code 0 asks for no DigestInfo: the caller's bytes become the block unchanged.
    case 0:
      break;
    case 4:
    case 29:
      alg = kSha1Alg;
      alg_len = sizeof kSha1Alg;
      break;
    case 10:
    case 11:
      alg = kMd2Alg;
      alg_len = sizeof kMd2Alg;
      break;
    case 14:
    case 15:
    case 16:
      alg = kMd5Alg;
      alg_len = sizeof kMd5Alg;
      break;
    default:
      return ZRM_CONTROLE_INCORRECT;
  }
  const std::size_t dl = std::size_t(digest_len);
  std::size_t total;
  if (alg == nullptr) {
    total = dl;
  } else {
    // Sized from the inside out, as a DER length covers what follows it. A 20-byte digest with
    // kSha1Alg gives octet 1+1+20 = 22, inner 11+22 = 33 and total 1+1+33 = 35.
    const std::size_t octet = 1 + der_len_size(dl) + dl;
    const std::size_t inner = alg_len + octet;
    total = 1 + der_len_size(inner) + inner;
  }
  auto* out = static_cast<uint8_t*>(kc::platform_alloc(total));
  if (out == nullptr) return ZRM_CONTROLE_INCORRECT;  // no block: reported like any refusal
  if (alg == nullptr) {
    std::memcpy(out, digest, dl);
  } else {
    uint8_t* p = out;
    *p++ = 0x30;
    p = put_der_len(p, alg_len + 1 + der_len_size(dl) + dl);
    std::memcpy(p, alg, alg_len);
    p += alg_len;
    *p++ = 0x04;
    p = put_der_len(p, dl);
    std::memcpy(p, digest, dl);
  }
  *block = out;
  *block_len = uint16_t(total);
  return ZRM_OK;
}
}  // namespace

uint16_t RsaTEncode(int32_t code, const uint8_t* digest, int16_t digest_len, uint8_t** block, uint16_t* block_len) {
  return digest_info(code, digest, digest_len, block, block_len);
}

// *pusLg is the room in out on entry and becomes k on success.
uint16_t EMSIG_PKCS1_V1_5_ENCODE(int32_t code, const uint8_t* digest, int16_t digest_len, uint8_t* out, uint16_t* pusLg,
                                 int16_t k) {
  if (pusLg == nullptr || digest == nullptr || out == nullptr) return ZRM_CONTROLE_INCORRECT;
  if (int32_t(*pusLg) < int32_t(k) || k < 3) return ZRM_CONTROLE_INCORRECT;
  if (int32_t(digest_len) > int32_t(k) - 3) return ZRM_CONTROLE_INCORRECT;
  uint8_t* t = nullptr;
  uint16_t t_len = 0;
  if (digest_info(code, digest, digest_len, &t, &t_len) != ZRM_OK) return ZRM_CONTROLE_INCORRECT;
  // The earlier test knew only the digest's length; this one counts the DER header too and keeps
  // the FF count below from wrapping.
  if (int32_t(t_len) > int32_t(k) - 3) {
    kc::platform_free(t);
    return ZRM_CONTROLE_INCORRECT;
  }
  const std::size_t K = std::size_t(k);
  out[0] = 0x00;
  out[1] = 0x01;
  // With k = 128 and a 35-byte DigestInfo the block is 00 01, 90 bytes FF, 00, then the 35 bytes.
  std::memset(out + 2, 0xFF, K - t_len - 3);
  out[K - t_len - 1] = 0x00;
  std::memcpy(out + K - t_len, t, t_len);
  *pusLg = uint16_t(k);
  kc::secure_wipe(t, t_len);
  kc::platform_free(t);
  return ZRM_OK;
}

uint16_t EME_PKCS1_V1_5_ENCODE(const uint8_t* msg, uint16_t msg_len, uint8_t* out, int16_t k) {
  if (msg == nullptr || out == nullptr) return ZRM_CONTROLE_INCORRECT;
  // Compared as signed, so a negative or short k is refused even for an empty message, and pad
  // cannot wrap.
  if (int32_t(msg_len) > int32_t(k) - 10) return ZRM_CONTROLE_INCORRECT;
  const std::size_t K = std::size_t(k);
  const std::size_t pad = K - msg_len - 3;
  out[0] = 0x00;
  out[1] = 0x02;
  for (std::size_t i = 0; i < pad; ++i) {
    uint8_t b = 0;
    // A zero would end the padding early for the decoder, so it is drawn again.
    while (b == 0)
      if (!random_bytes(&b, 1)) return ZRM_CONTROLE_INCORRECT;
    out[2 + i] = b;
  }
  out[2 + pad] = 0x00;
  std::memmove(out + 3 + pad, msg, msg_len);
  return ZRM_OK;
}

// msg must have room for k - 10 bytes, the longest message accepted, as no capacity is passed.
uint16_t EME_PKCS1_V1_5_DECODE(const uint8_t* block, uint8_t* msg, uint32_t* msg_len, int16_t k) {
  if (block == nullptr || msg == nullptr || msg_len == nullptr || k < 11) return ZRM_CONTROLE_INCORRECT;
  const std::size_t K = std::size_t(k);
  if (block[0] != 0x00 || block[1] != 0x02) return ZRM_CONTROLE_INCORRECT;
  std::size_t sep = 0;
  // Stopping at K - 2 leaves at least one message byte after the separator; sep stays 0 when no
  // zero is found.
  for (std::size_t i = 3; i <= K - 2; ++i) {
    if (block[i] == 0x00) {
      sep = i;
      break;
    }
  }
  if (sep == 0) return ZRM_CONTROLE_INCORRECT;
  const std::size_t len = K - sep - 1;
  if (len > K - 10) return ZRM_CONTROLE_INCORRECT;
  *msg_len = uint32_t(len);
  // memmove lets msg be the block's own buffer.
  std::memmove(msg, block + sep + 1, len);
  return ZRM_OK;
}
