// Serial link blocks as received: the CRC check and the decoder, a block
// that decodes as valid coded again (it must decode the same and check),
// and the trace's search for the codes a block carries.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "block_codec.h"
#include "internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> octets(data, size);
  bool bon = false;
  dnr::VerifieBloc(octets, bon);
  dnr::T_BlocDecode b;
  bool valide = false;
  if (dnr::DecodeBloc(octets, b, valide) == 0 && valide && b.usLen <= dnr::kInfMaxWire) {
    std::array<uint8_t, dnr::kBlocMax> fil{};
    std::size_t n = 0;
    if (dnr::CodeBloc(b, fil, n) != 0) std::abort();
    const std::span<const uint8_t> code(fil.data(), n);
    dnr::T_BlocDecode c;
    bool valide2 = false, bon2 = false;
    if (dnr::DecodeBloc(code, c, valide2) != 0 || !valide2 || dnr::VerifieBloc(code, bon2) != 0 || !bon2) std::abort();
    if (c.ucType != b.ucType || c.ucDest != b.ucDest || c.ucSrc != b.ucSrc || c.usLen != b.usLen) std::abort();
    if (dnr::EstBlocI(b.ucType) || b.ucType == dnr::kTypeR) {
      if (c.ucN != b.ucN || c.ucM != b.ucM) std::abort();
    }
    for (std::size_t i = 0; i < b.usLen; ++i)
      if (c.aucInf[i] != b.aucInf[i]) std::abort();
  }
  // The masking of codes over the block and over the prefixes the trace sees.
  std::vector<uint8_t> masque(size);
  sp::GenreMessage emis, recu;
  sp::MasqueSecrets(octets, masque, emis, &recu);
  sp::MasqueSecrets(octets, masque, recu, nullptr);
  for (std::size_t p : {std::size_t{3}, size / 2}) {
    if (p > size) continue;
    std::vector<uint8_t> m(p);
    sp::MasqueSecrets(octets.first(p), m, emis, &recu);
    sp::MasqueSecrets(octets.first(p), m, recu, nullptr);
  }
  return 0;
}
