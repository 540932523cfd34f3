#pragma once
// The families of card services run by the card-answer fuzz targets, shared
// with their seed generator (seeds.cpp), which records the simulated card's
// own answers to the same runs.
//
// A run: the reader manager and platform stand-ins reset, a session opened on
// "ZRM", the card introduced, the cardholder code presented, then the
// family's services one after the other, each with its outputs in heap
// buffers of exactly the capacity the call gives, so that the sanitizers see
// a byte written past them. Beyond that, a run aborts when a length a service
// gives back exceeds the capacity it was given, or when blocks of the
// platform's allocator outlive the run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cardsvc.h"
#include "platsvc.h"
#include "tremo.h"

namespace cardfuzz {

enum class Family { Session, Files, Situations, Auth, Certificates, Keys };

// A buffer of exactly `n` bytes on the heap.
struct Out {
  explicit Out(size_t n) : b(n) {}
  uint8_t* u() { return b.data(); }
  char* c() { return reinterpret_cast<char*>(b.data()); }
  uint16_t u16(size_t off) const { return static_cast<uint16_t>(b[off] | b[off + 1] << 8); }
  std::vector<uint8_t> b;
};

inline void check(bool ok) {
  if (!ok) std::abort();
}

// Resets the stand-ins; the clock moves on far enough that nothing cached in
// the library (the presence answer) is still young.
inline void reset() {
  static uint32_t clock = 0;
  clock += 1000000;
  SIM_PlatReset();
  SIM_PlatSetClock(clock);
  SIM_TremoReset();
}

inline void session_services(uint16_t s) {
  StatusService st{};
  uint16_t etat = 0;
  for (char mode : {'N', 'O'}) {
    Out atr(40);
    uint16_t len = 40;
    const uint16_t r = ZRM_TestPresenceCarte(s, mode, &st, &etat, &len, atr.u());
    check(r != ZRM_OK || len <= 40);
  }
  Out carte(ZRM_TAILLE_INFOSCARTE), porteur(ZRM_TAILLE_INFOSPORTEUR), ps(ZRM_TAILLE_INFOSPS), ps2(ZRM_TAILLE_INFOSPS2);
  ZRM_InformationsCarte(s, carte.c(), &st, &etat);
  ZRM_InformationsPorteur(s, porteur.c(), &st, &etat);
  ZRM_InformationsPS(s, ps.c(), &st, &etat);
  ZRM_InformationsPS2(s, ps2.c(), &st, &etat);
  ZRM_ModifCodePorteur(s, "1234", "1234", &st, &etat);
  ZRM_RecycleCodePorteur(s, "12345678", "1234", &st, &etat);
  Out alea(20);
  ZRM_Genere_Alea_ZRM(s, 20, alea.u(), &st, &etat);
  Out nine(9), seventeen(17);
  ZRM_TestSession(s, &st, nine.c(), seventeen.c());
  ZRM_RetraitCarte(s, 0, &st, &etat);
}

inline void file_services(uint16_t s) {
  StatusService st{};
  uint16_t etat = 0;
  // Files by path: the identification file, a folder, a record file.
  const uint16_t paths[][3] = {{0x3F00, 0x2F00, 0xFFFF}, {0x3F00, 0x7F10, 0xFFFF}, {0x3F00, 0x0004, 0xFFFF}};
  for (const auto& p : paths) {
    Out rec(ZRM_TAILLE_LECTUREFICHIER);
    std::memset(rec.u(), 0xFF, 8);
    for (size_t i = 0; i < 3; ++i) {
      rec.b[2 * i] = static_cast<uint8_t>(p[i] >> 8);
      rec.b[2 * i + 1] = static_cast<uint8_t>(p[i]);
    }
    const uint16_t cap = 50, wanted = 1000;
    std::memcpy(rec.u() + 10, &cap, 2);
    std::memcpy(rec.u() + 64, &wanted, 2);
    ZRM_LectureFichier(s, rec.u(), &st, &etat);
    check(rec.u16(10) <= cap && rec.u16(64) <= wanted);
  }
  Out apps(ZRM_TAILLE_APPLICATIONS);
  ZRM_ListeApplications(s, 0, apps.c(), &st, &etat);
  Out topo(ZRM_TAILLE_TOPOLOGIE);
  uint16_t len = ZRM_TAILLE_TOPOLOGIE;
  if (ZRM_LectureTopoCarte(s, &len, topo.c(), &st, &etat) == ZRM_OK) check(len <= ZRM_TAILLE_TOPOLOGIE);
  // Pass-through, both directions.
  const uint8_t random[5] = {0xA0, 0x84, 0x00, 0x00, 0x08};
  const uint8_t select[7] = {0xA0, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
  for (int dir : {1, 0}) {
    Out ans(ZRM_TAILLE_REPONSE_CARTE);
    len = dir ? 5 : 7;
    if (ZRM_InstructionCarte(s, static_cast<uint16_t>(dir), dir ? random : select, &len, ans.u(), &st, &etat) == ZRM_OK)
      check(len <= ZRM_TAILLE_REPONSE_CARTE);
  }
}

inline void situation_services(uint16_t s) {
  StatusService st{};
  uint16_t etat = 0;
  uint16_t n = 0;
  Out dir(32);
  uint16_t ids[2] = {0x4010, 0x4011};
  if (ZRM_DirSituationPS(s, &n, reinterpret_cast<uint16_t*>(dir.u()), &st, &etat) == ZRM_OK) {
    check(n <= 16);
    if (n > 0) std::memcpy(&ids[0], dir.u(), 2);
  }
  for (uint16_t id : ids) {
    Out rec(ZRM_TAILLE_SITUATIONPS);
    uint16_t fstate = 0;
    ZRM_LecSituationPS(s, id, &fstate, rec.c(), &st, &etat);
  }
  for (uint16_t index : {0, 1}) {
    Out rec(ZRM_TAILLE_SITFACTURATION);
    uint16_t nb = 0, rows = 0, fstate = 0;
    ZRM_LecSitFacturation(s, index, rec.c(), &nb, &rows, &fstate, &st, &etat);
  }
}

inline void auth_services(uint16_t s) {
  StatusService st{};
  uint16_t etat = 0;
  Out challenge(8);
  uint16_t len = 0;
  ZRM_GenereDefiAuthen(s, &len, challenge.u(), &st);
  check(len <= 8);
  uint8_t data[20];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(0x30 + i);
  using Op = decltype(&ZRM_CalculAuthen);
  for (Op op : {&ZRM_CalculAuthen, &ZRM_CalculSign, &ZRM_CalculAuthen2, &ZRM_CalculSign2}) {
    Out out(128);
    len = 128;
    if (op(s, sizeof data, data, &len, out.u(), &st, &etat) == ZRM_OK) check(len <= 128);
  }
  for (char letter : {'A', 'S'}) {
    for (uint16_t key : {96, 128}) {
      std::vector<uint8_t> in(key, 0x11);
      Out out(key);
      ZRM_Calcul_RSA_Prive_ZRM(s, letter, key, in.data(), out.u(), &st, &etat);
    }
    Out rec(ZRM_TAILLE_ACCREDITATIONCLE);
    if (ZRM_LectureAccreditationCle(s, letter, rec.u(), &st, &etat) == ZRM_OK)
      check(rec.u16(0) <= 128 && rec.u16(130) <= 258);
  }
}

inline void certificate_services(uint16_t s) {
  StatusService st{};
  uint16_t etat = 0;
  for (uint16_t use : {'A', 'S', 'R'}) {
    const uint16_t cap = 2048;
    Out cert(cap);
    uint16_t len = cap;
    if (ZRM_LectureX509(s, use, &len, cert.u(), &st, &etat) != ZRM_OK) continue;
    check(len <= cap);
    // What was read, interpreted as a host does next.
    Out info(ZRM_TAILLE_INFOSX509), name(256);
    uint16_t names = 0, name_len = 256;
    uint8_t kind = 0;
    if (ZRM_InterpretationX509_ZRM(s, len, cert.u(), info.u(), &names, name.u(), &name_len, &kind, &st) == ZRM_OK)
      check(name_len <= 256);
  }
}

// The block the session-key service deciphers first (the seed generator
// puts one enciphered with the simulated card's key there).
inline std::vector<uint8_t>& key_block() {
  static std::vector<uint8_t> block(96, 0x22);
  return block;
}

inline void key_services(uint16_t s) {
  StatusService st{};
  uint16_t etat = 0;
  // The key area of the size the interface asks for: 86 bytes, the longest
  // key the 96 bytes the card deciphers can carry.
  for (const std::vector<uint8_t>& b : {key_block(), std::vector<uint8_t>(128, 0x22)}) {
    const uint16_t block_len = static_cast<uint16_t>(b.size());
    Out block(block_len), key(86);
    std::memcpy(block.u(), b.data(), block_len);
    uint16_t bl = block_len;
    uint32_t kl = 0;
    if (ZRM_DeChiffreCleSession(s, 1, 1, &bl, block.u(), &kl, key.u(), &st, &etat) == ZRM_OK) check(kl <= 86);
  }
}

// One run of a family on the card in the slot of "ZRM" (answering from its
// own logic or from a stream set beforehand); the ATR the introduction gave.
inline std::vector<uint8_t> run(Family f) {
  const int32_t live = SIM_PlatLiveBlocks();
  StatusService st{};
  uint16_t s = 0, etat = 0;
  uint8_t fu = 0;
  if (ZRM_OuvertureSession("ZRM", "FUZZ", &st, &s, &fu) != ZRM_OK) std::abort();
  Out atr(33);
  uint16_t atr_len = 33;
  const uint16_t intro = ZRM_IntroductionCarte(s, 0, &st, &etat, &atr_len, atr.u());
  check(intro != ZRM_OK || atr_len <= 33);
  std::vector<uint8_t> atr_given;
  if (intro == ZRM_OK) atr_given.assign(atr.u(), atr.u() + atr_len);
  ZRM_PresCodePorteur(s, "1234", &st, &etat);
  switch (f) {
    case Family::Session:
      session_services(s);
      break;
    case Family::Files:
      file_services(s);
      break;
    case Family::Situations:
      situation_services(s);
      break;
    case Family::Auth:
      auth_services(s);
      break;
    case Family::Certificates:
      certificate_services(s);
      break;
    case Family::Keys:
      key_services(s);
      break;
  }
  ZRM_FermetureSession(s, &st);
  check(SIM_PlatLiveBlocks() == live);
  return atr_given;
}

// Input of the targets: one byte n, the ATR's 1 + n % 32 bytes, then the
// card's answers in the stream format of SIM_TremoCardAnswerStream.
inline std::vector<uint8_t> input(const std::vector<uint8_t>& atr, const std::vector<uint8_t>& answers) {
  std::vector<uint8_t> in{static_cast<uint8_t>(atr.size() - 1)};
  in.insert(in.end(), atr.begin(), atr.end());
  in.insert(in.end(), answers.begin(), answers.end());
  return in;
}

inline int fuzz_one(Family f, const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t atr_len = 1 + data[0] % 32;
  if (size < 1 + atr_len) return 0;
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "atr";
  for (size_t i = 0; i < atr_len; ++i) {
    text += ' ';
    text += kHex[data[1 + i] >> 4];
    text += kHex[data[1 + i] & 15];
  }
  text += "\ndf 3F00\n";
  reset();
  if (SIM_TremoInsertCardText("ZRM", text.c_str(), 0) != 0) std::abort();
  const uint8_t* stream = data + 1 + atr_len;
  if (SIM_TremoCardAnswerStream("ZRM", stream, static_cast<uint32_t>(size - 1 - atr_len)) != 0) std::abort();
  run(f);
  return 0;
}

}  // namespace cardfuzz
