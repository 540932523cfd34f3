// The plug-in's configuration: the input is the protocol's configuration
// file and, after a NUL, the port parameter text of ProConnect. No device is
// named ("io_comm.ini" is absent), so a connection stops at the open.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <korva/test_support.h>

#include "internal.h"

namespace {
std::string g_dir;
}

std::string sp::CheminIoComm() { return g_dir + "/io_comm.ini"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const korva::test::TempDir dir("fuzz-serproto-config");
  g_dir = dir.str();
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const std::size_t lgConfig = nul ? static_cast<std::size_t>(nul - data) : size;
  const std::string config = dir / "proto.ini";
  korva::test::write_file(config, data, lgConfig);
  const std::string parametres = nul ? std::string(reinterpret_cast<const char*>(nul + 1), size - lgConfig - 1) : "";
  T_IdentProtocole ident;
  ProIdentify(&ident);
  for (uint16_t protocole : {1, 42}) {
    if (ProInit(protocole, config.c_str()) != SERPROTO_OK) continue;
    ProConnect(1, 1, parametres.c_str());
    uint16_t statut = 0;
    int32_t statutProtocole = 0;
    uint8_t reserve = 0;
    ProGetStatus(&statut, &statutProtocole, &reserve);
  }
  ProTermin();
  return 0;
}
