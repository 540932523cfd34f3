#pragma once
// DNR link blocks on the wire and in memory: coding and decoding, with the
// link form of the system's CRC-16 (korva/crc16.h). Pure functions with no
// link state, shared by the plug-in and the simulated reader. Results are 0
// for success or the link's error number.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace dnr {

inline constexpr std::size_t kInfMaxWire = 254;  // LEN of any block sent or accepted
inline constexpr std::size_t kInfMaxDecode = 259;
inline constexpr std::size_t kBlocMax = 3 + kInfMaxWire + 2;
inline constexpr std::size_t kBlocMin = 5;

// Type codes of T_BlocDecode.
enum : uint8_t {
  kTypeIContDernier = 0x20,
  kTypeIContSuite = 0x21,
  kTypeIUnique = 0x22,
  kTypeIPremierSuite = 0x23,
  kTypeR = 0x80,
  kTypeSInitReq = 0x40,
  kTypeSAbortReq = 0x48,
  kTypeSTempsReq = 0x4C,
  kTypeSInitRep = 0x50,
  kTypeSAbortRep = 0x58,
  kTypeSTempsRep = 0x5C,
  kTypeInvalide = 0xFE,
  kTypeAucun = 0xFF,
};

// Error numbers (module 3) of the codec.
enum : uint8_t { kErrLongueur = 6, kErrCourt = 7, kErrType = 8 };

struct T_BlocDecode {
  uint16_t usLen = 0;
  uint8_t ucDest = 0;
  uint8_t ucSrc = 0;
  uint8_t ucType = kTypeAucun;
  uint8_t ucN = 0;
  uint8_t ucM = 0;
  std::array<uint8_t, kInfMaxDecode> aucInf{};

  std::span<const uint8_t> inf() const { return {aucInf.data(), usLen}; }
};

// Transport record of one block's information.
enum : uint8_t { kKindAucun = 0, kKindInfo = 1, kKindAbort = 3 };
struct T_BlocInf {
  uint16_t usLen = 0;
  uint8_t ucAdr = 0;
  uint8_t ucKind = kKindAucun;
  std::array<uint8_t, 260> aucInf{};
};

inline bool EstBlocI(uint8_t type) { return type >= 0x20 && type <= 0x23; }

// PCB of a block from its type code and bits; false for a type that cannot
// be coded.
bool Pcb(uint8_t type, uint8_t n, uint8_t m, uint8_t& pcb);

// S code -> INF length it requires (-1 for the unused codes 1 and 5).
int LongueurS(uint8_t code);

// Codes the block into `out` (at least kBlocMax bytes); refuses an INF
// longer than 254 bytes (kErrLongueur) and a type without PCB (kErrType).
uint8_t CodeBloc(const T_BlocDecode& bloc, std::span<uint8_t> out, std::size_t& longueur);

// True when the CRC over the whole block, its CRC included, is 0. A block of
// 4 bytes or less gives kErrCourt.
uint8_t VerifieBloc(std::span<const uint8_t> octets, bool& bon);

// Decodes a received block (CRC already checked); `valide` follows the kind.
// S codes 1 and 5 give kErrType.
uint8_t DecodeBloc(std::span<const uint8_t> octets, T_BlocDecode& bloc, bool& valide);

// Convenience for builders: an S block with its INF.
T_BlocDecode BlocS(uint8_t type, uint8_t dest, uint8_t src, std::span<const uint8_t> inf);

}  // namespace dnr
