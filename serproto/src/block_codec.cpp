/*
 * Turns link blocks into bytes and back. A block is an address byte (destination in the high half,
 * source in the low), a PCB, a length, the INF bytes and a CRC. CodeBloc gets the PCB from Pcb and
 * appends the CRC; on reception VerifieBloc comes first, since DecodeBloc does not look at the
 * CRC. LongueurS serves both directions, so the S codes refused in sending are also refused in
 * decoding.
 */
#include "block_codec.h"

#include <algorithm>

#include <korva/crc16.h>

namespace dnr {

bool Pcb(uint8_t type, uint8_t n, uint8_t m, uint8_t& pcb) {
  const uint8_t bits = static_cast<uint8_t>(((n & 1) << 4) | ((m & 1) << 3));
  if (EstBlocI(type)) {
    // Type 0x22 with N=1 and M=0 gives 0x40 | 0x10 = 0x50.
    pcb = static_cast<uint8_t>(((type & 3) << 5) | bits);
    return true;
  }
  if (type == kTypeR) {
    pcb = static_cast<uint8_t>(0x80 | bits);
    return true;
  }
  if (type >= 0x40 && type <= 0x5C && (type & 3) == 0) {
    // Type 0x4C gives code 3 and PCB 0xD8; 0x44 gives code 1, which is refused.
    const uint8_t code = static_cast<uint8_t>((type - 0x40) >> 2);
    if (LongueurS(code) < 0) return false;
    pcb = static_cast<uint8_t>(0xC0 | (code << 3));
    return true;
  }
  return false;
}

int LongueurS(uint8_t code) {
  switch (code) {
    case 0:
    case 4:
      return 4;
    case 2:
    case 6:
      return 0;
    case 3:
    case 7:
      return 2;
    default:
      return -1;
  }
}

uint8_t CodeBloc(const T_BlocDecode& bloc, std::span<uint8_t> out, std::size_t& longueur) {
  longueur = 0;
  if (bloc.usLen > kInfMaxWire || out.size() < bloc.usLen + 5u) return kErrLongueur;
  uint8_t pcb = 0;
  if (!Pcb(bloc.ucType, bloc.ucN, bloc.ucM, pcb)) return kErrType;
  out[0] = static_cast<uint8_t>(((bloc.ucDest & 0x0F) << 4) | (bloc.ucSrc & 0x0F));
  out[1] = pcb;
  out[2] = static_cast<uint8_t>(bloc.usLen);
  std::copy_n(bloc.aucInf.begin(), bloc.usLen, out.begin() + 3);
  const uint16_t crc = korva::crc16_link(out.first(bloc.usLen + 3u));
  out[3 + bloc.usLen] = static_cast<uint8_t>(crc);  // low byte first
  out[4 + bloc.usLen] = static_cast<uint8_t>(crc >> 8);
  longueur = bloc.usLen + 5u;
  return 0;
}

uint8_t VerifieBloc(std::span<const uint8_t> octets, bool& bon) {
  bon = false;
  if (octets.size() <= 4) return kErrCourt;
  bon = korva::crc16_link(octets) == 0;  // the CRC over the block and its CRC
  return 0;
}

uint8_t DecodeBloc(std::span<const uint8_t> octets, T_BlocDecode& bloc, bool& valide) {
  valide = false;
  // Cleared first, so after any error the type still reads kTypeAucun.
  bloc = T_BlocDecode{};
  if (octets.size() < kBlocMin) return kErrCourt;
  // The INF length comes from the byte count, so the span must hold exactly one block.
  const std::size_t n = octets.size() - 5;
  if (n > kInfMaxDecode) return kErrLongueur;
  bloc.ucDest = static_cast<uint8_t>(octets[0] >> 4);
  bloc.ucSrc = static_cast<uint8_t>(octets[0] & 0x0F);
  bloc.usLen = static_cast<uint16_t>(n);
  std::copy_n(octets.begin() + 3, n, bloc.aucInf.begin());
  const uint8_t pcb = octets[1];
  if ((pcb & 0x80) == 0) {
    bloc.ucType = static_cast<uint8_t>(kTypeIContDernier + ((pcb >> 5) & 3));
    bloc.ucN = (pcb >> 4) & 1;
    bloc.ucM = (pcb >> 3) & 1;
    valide = true;
  } else if (pcb < 0xC0) {
    bloc.ucType = kTypeR;
    bloc.ucN = (pcb >> 4) & 1;
    bloc.ucM = (pcb >> 3) & 1;
    // An R block carrying INF still returns 0; callers must test `valide` as well as the result.
    valide = n == 0;
  } else {
    const uint8_t code = (pcb >> 3) & 7;
    const int attendu = LongueurS(code);
    if (attendu < 0) return kErrType;
    // Reverses Pcb: 0xD8 >> 1 is 0x6C, masked to 0x0C, giving 0x4C.
    bloc.ucType = static_cast<uint8_t>(0x40 + ((pcb >> 1) & 0x1C));
    valide = n == static_cast<std::size_t>(attendu);
  }
  return 0;
}

T_BlocDecode BlocS(uint8_t type, uint8_t dest, uint8_t src, std::span<const uint8_t> inf) {
  T_BlocDecode b;
  b.ucType = type;
  b.ucDest = dest;
  b.ucSrc = src;
  // Cuts INF at 259 bytes; CodeBloc still refuses more than 254.
  b.usLen = static_cast<uint16_t>(std::min(inf.size(), b.aucInf.size()));
  std::copy_n(inf.begin(), b.usLen, b.aucInf.begin());
  return b;
}

}  // namespace dnr
