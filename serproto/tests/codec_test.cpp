// Link blocks: CRC, PCB bits, coding and decoding, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <korva/crc16.h>

#include "block_codec.h"

namespace {

using Octets = std::vector<uint8_t>;

// The link form of the CRC (its check value is tested with the shared helpers).
TEST(SerprotoCrc, WholeBlockCheck) {
  const Octets bloc = {0x0F, 0x40, 0x03, 0x00, 0x00, 0x11, 0x6E, 0xD8};
  EXPECT_EQ(korva::crc16_link(bloc), 0);  // CRC appended low byte first checks to 0
  bool bon = false;
  // The return value says whether the check could be made, and bon carries its verdict: the
  // damaged block below also returns 0, with bon false.
  EXPECT_EQ(dnr::VerifieBloc(bloc, bon), 0);
  EXPECT_TRUE(bon);
  Octets abime = bloc;
  // Flips one bit of an INF byte and leaves LEN alone, so the CRC is all that can give the damage
  // away.
  abime[4] ^= 0x01;
  EXPECT_EQ(dnr::VerifieBloc(abime, bon), 0);
  EXPECT_FALSE(bon);
  // Three header bytes and two CRC bytes make 5 the smallest block; these 4 are refused as too
  // short.
  EXPECT_EQ(dnr::VerifieBloc(Octets{0x0F, 0x80, 0x00, 0x00}, bon), dnr::kErrCourt);
}

// One row serves both directions: the fields code to fil, and fil decodes back to the fields. In
// fil, the first byte holds dest in its high nibble and src in its low one, so 0 and 15 give 0x0F.
struct Golden {
  const char* nom;
  uint8_t type, dest, src, n, m;
  Octets inf;
  Octets fil;
};

// Blocks of the host (address 15) and of reader station 0.
const Golden kGoldens[] = {
    {"host init request",
     0x40,
     0,
     15,
     0,
     0,
     {0x00, 0x28, 0x00, 0xC8},
     {0x0F, 0xC0, 0x04, 0x00, 0x28, 0x00, 0xC8, 0x2A, 0xBC}},
    {"reader init response",
     0x50,
     15,
     0,
     0,
     0,
     {0x00, 0x28, 0x00, 0xC8},
     {0xF0, 0xE0, 0x04, 0x00, 0x28, 0x00, 0xC8, 0xEF, 0xB7}},
    {"host message M0", 0x22, 0, 15, 0, 0, {0x00, 0x00, 0x11}, {0x0F, 0x40, 0x03, 0x00, 0x00, 0x11, 0x6E, 0xD8}},
    {"reader answer M0", 0x22, 15, 0, 0, 0, {0x00}, {0xF0, 0x40, 0x01, 0x00, 0x85, 0x68}},
    {"host message M1", 0x22, 0, 15, 0, 1, {0x00, 0x00, 0x11}, {0x0F, 0x48, 0x03, 0x00, 0x00, 0x11, 0x4E, 0x82}},
    {"reader answer M1", 0x22, 15, 0, 0, 1, {0x00}, {0xF0, 0x48, 0x01, 0x00, 0x47, 0xAE}},
    {"reader R N1 M0", 0x80, 15, 0, 1, 0, {}, {0xF0, 0x90, 0x00, 0x69, 0x95}},
    {"host R N1 M0", 0x80, 0, 15, 1, 0, {}, {0x0F, 0x90, 0x00, 0x9A, 0x53}},
    {"reader extension 100", 0x4C, 15, 0, 0, 0, {0x00, 0x64}, {0xF0, 0xD8, 0x02, 0x00, 0x64, 0x9C, 0x12}},
    {"host grant 100", 0x5C, 0, 15, 0, 0, {0x00, 0x64}, {0x0F, 0xF8, 0x02, 0x00, 0x64, 0x95, 0x68}},
    {"host refusal", 0x5C, 0, 15, 0, 0, {0x00, 0x00}, {0x0F, 0xF8, 0x02, 0x00, 0x00, 0xB7, 0x4D}},
    {"reader abort request", 0x48, 15, 0, 0, 0, {}, {0xF0, 0xD0, 0x00, 0x0F, 0xD3}},
    {"host abort response", 0x58, 0, 15, 0, 0, {}, {0x0F, 0xF0, 0x00, 0xCF, 0x36}},
    {"host abort request", 0x48, 0, 15, 0, 0, {}, {0x0F, 0xD0, 0x00, 0xFC, 0x15}},
    {"reader abort response", 0x58, 15, 0, 0, 0, {}, {0xF0, 0xF0, 0x00, 0x3C, 0xF0}},
    {"host init response",
     0x50,
     0,
     15,
     0,
     0,
     {0x00, 0x28, 0x00, 0xC8},
     {0x0F, 0xE0, 0x04, 0x00, 0x28, 0x00, 0xC8, 0x4A, 0x39}},
    {"host init 200/500",
     0x40,
     0,
     15,
     0,
     0,
     {0x00, 0x04, 0x00, 0x0A},
     {0x0F, 0xC0, 0x04, 0x00, 0x04, 0x00, 0x0A, 0xAC, 0xFF}},
    {"reader response 200/500",
     0x50,
     15,
     0,
     0,
     0,
     {0x00, 0x04, 0x00, 0x0A},
     {0xF0, 0xE0, 0x04, 0x00, 0x04, 0x00, 0x0A, 0x69, 0xF4}},
};

TEST(SerprotoBlocs, GoldenBlocksCodeAndDecode) {
  for (const auto& g : kGoldens) {
    SCOPED_TRACE(g.nom);
    dnr::T_BlocDecode b = dnr::BlocS(g.type, g.dest, g.src, g.inf);
    b.ucN = g.n;
    b.ucM = g.m;
    std::array<uint8_t, dnr::kBlocMax> fil{};
    std::size_t n = 0;
    ASSERT_EQ(dnr::CodeBloc(b, fil, n), 0);
    // CodeBloc reports the coded length in n; the rest of the buffer is padding and stays out of
    // the comparison.
    EXPECT_EQ(Octets(fil.begin(), fil.begin() + static_cast<long>(n)), g.fil);
    dnr::T_BlocDecode d;
    bool valide = false;
    ASSERT_EQ(dnr::DecodeBloc(g.fil, d, valide), 0);
    EXPECT_TRUE(valide);
    EXPECT_EQ(d.ucType, g.type);
    EXPECT_EQ(d.ucDest, g.dest);
    EXPECT_EQ(d.ucSrc, g.src);
    EXPECT_EQ(Octets(d.inf().begin(), d.inf().end()), g.inf);
    if (g.type == 0x80 || dnr::EstBlocI(g.type)) {
      EXPECT_EQ(d.ucN, g.n);
      EXPECT_EQ(d.ucM, g.m);
    }
  }
}

TEST(SerprotoBlocs, PcbOfBlockKinds) {
  struct Cas {
    uint8_t type, n, m, pcb;
  };
  const Cas cas[] = {
      {0x22, 1, 0, 0x50},  // first and only block
      {0x23, 1, 0, 0x70},  // first of several
      {0x20, 1, 0, 0x10},  // last continuation
      {0x21, 0, 1, 0x28},  // continuation, more follow
      {0x80, 1, 1, 0x98},  // R expecting 1, message bit 1
      {0x40, 1, 1, 0xC0},  // S blocks carry neither bit
      {0x5C, 0, 0, 0xF8},
  };
  for (const auto& c : cas) {
    uint8_t pcb = 0;
    // The cast to int prints the type as a number; gtest would stream a uint8_t as a character.
    ASSERT_TRUE(dnr::Pcb(c.type, c.n, c.m, pcb)) << int(c.type);
    EXPECT_EQ(pcb, c.pcb) << int(c.type);
  }
  uint8_t pcb = 0;
  EXPECT_FALSE(dnr::Pcb(0xFF, 0, 0, pcb));
  EXPECT_FALSE(dnr::Pcb(0x44, 0, 0, pcb));  // S code 1 is not used
}

// Builds a block from station 0 to host 15 with a matching LEN and a correct CRC, so a refusal in
// the decoding cases comes from the PCB or the INF.
Octets Bloc(uint8_t pcb, Octets inf) {
  Octets o(3 + inf.size());  // header and INF in place (g++ 12 misreads an insert after 3 bytes)
  o[0] = 0xF0;
  o[1] = pcb;
  o[2] = static_cast<uint8_t>(inf.size());
  std::copy(inf.begin(), inf.end(), o.begin() + 3);
  // Taken over header and INF before the CRC bytes are appended, low byte first, as the
  // whole-block check needs.
  const uint16_t crc = korva::crc16_link(o);
  o.push_back(static_cast<uint8_t>(crc));
  o.push_back(static_cast<uint8_t>(crc >> 8));
  return o;
}

TEST(SerprotoBlocs, DecodingReceivedBlocks) {
  struct Cas {
    const char* nom;
    Octets bloc;
    uint8_t erreur, type, n, m;
    bool valide;
  };
  // A known PCB with an INF of the wrong size still decodes, with error 0 and valide false; an
  // unassigned S code is an error. 0xA7 is an R block with bits 5 and 2..0 set, all ignored, so N
  // and M read 0.
  const Cas cas[] = {
      {"R with ignored bits", Bloc(0xA7, {}), 0, 0x80, 0, 0, true},
      {"R with data", Bloc(0x90, {0x01}), 0, 0x80, 1, 0, false},
      {"I bits 2..0 ignored", Bloc(0x47, {0x01}), 0, 0x22, 0, 0, true},
      {"extension request", Bloc(0xD8, {0x00, 0x64}), 0, 0x4C, 0, 0, true},
      {"extension request without units", Bloc(0xD8, {}), 0, 0x4C, 0, 0, false},
      {"init request short", Bloc(0xC0, {0x00, 0x28}), 0, 0x40, 0, 0, false},
      {"abort response with data", Bloc(0xF0, {0x00}), 0, 0x58, 0, 0, false},
      {"S code 1", Bloc(0xC8, {}), dnr::kErrType, 0, 0, 0, false},
      {"S code 5", Bloc(0xE8, {}), dnr::kErrType, 0, 0, 0, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    dnr::T_BlocDecode d;
    // Starts true so that the cases expecting false prove DecodeBloc wrote it.
    bool valide = true;
    ASSERT_EQ(dnr::DecodeBloc(c.bloc, d, valide), c.erreur);
    // After an error the remaining columns of the row are fillers and are not compared.
    if (c.erreur) continue;
    EXPECT_EQ(d.ucType, c.type);
    EXPECT_EQ(d.ucN, c.n);
    EXPECT_EQ(d.ucM, c.m);
    EXPECT_EQ(valide, c.valide);
  }
}

TEST(SerprotoBlocs, CodingRefusesWhatNoBlockMayCarry) {
  dnr::T_BlocDecode b;
  b.ucType = 0x22;
  b.usLen = 255;  // LEN stays at most 254 on the wire
  // Larger than the 260 bytes that LEN 255 would need, so the refusal comes from the length limit
  // and not from lack of room.
  std::array<uint8_t, 300> fil{};
  std::size_t n = 0;
  EXPECT_EQ(dnr::CodeBloc(b, fil, n), dnr::kErrLongueur);
  b.usLen = 254;
  EXPECT_EQ(dnr::CodeBloc(b, fil, n), 0);
  // 3 header bytes + 254 of INF + 2 of CRC.
  EXPECT_EQ(n, 259u);
  // The length is still the accepted 254, which leaves the type as the sole reason to refuse.
  b.ucType = 0xFF;
  EXPECT_EQ(dnr::CodeBloc(b, fil, n), dnr::kErrType);
}

}  // namespace
