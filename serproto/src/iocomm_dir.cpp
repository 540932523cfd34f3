// Where "io_comm.ini" lies: the reader-manager directory, fixed at build time.
#include <korva/paths.h>

#include "internal.h"

#ifndef SERPROTO_IOCOMM_DIR
#define SERPROTO_IOCOMM_DIR KORVA_TREMO_DIR
#endif

std::string sp::CheminIoComm() {
  std::string d = SERPROTO_IOCOMM_DIR;
  if (!d.empty() && d.back() != '/') d += '/';
  return d + "io_comm.ini";
}
