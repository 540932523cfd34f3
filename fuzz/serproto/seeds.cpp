// Seeds of the serial fuzz targets, made with the plug-in's block codec:
// blocks of every kind as the host and the reader send them (the golden
// blocks of the codec's tests among them), and reader scripts of whole
// exchanges for the link target (format in link_fuzz.cpp).
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "block_codec.h"

namespace {

using Octets = std::vector<uint8_t>;

constexpr uint8_t kHote = 15, kStation = 0;

// A block on the wire, CRC included.
Octets Fil(uint8_t type, uint8_t dest, uint8_t src, uint8_t n, uint8_t m, const Octets& inf) {
  dnr::T_BlocDecode b;
  b.ucType = type;
  b.ucDest = dest;
  b.ucSrc = src;
  b.ucN = n;
  b.ucM = m;
  b.usLen = static_cast<uint16_t>(inf.size());
  std::copy(inf.begin(), inf.end(), b.aucInf.begin());
  std::array<uint8_t, dnr::kBlocMax> fil{};
  std::size_t longueur = 0;
  if (dnr::CodeBloc(b, fil, longueur) != 0) return {};
  return Octets(fil.begin(), fil.begin() + static_cast<std::ptrdiff_t>(longueur));
}

// A reader block (to the host), n and m its bits.
Octets Lecteur(uint8_t type, uint8_t n, uint8_t m, const Octets& inf = {}) {
  return Fil(type, kHote, kStation, n, m, inf);
}

Octets Motif(std::size_t n) {
  Octets o(n);
  for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(i * 7 + 1);
  return o;
}

bool Ecrire(const std::string& chemin, const Octets& o) {
  std::FILE* f = std::fopen(chemin.c_str(), "wb");
  bool ok = f && std::fwrite(o.data(), 1, o.size(), f) == o.size();
  if (f) ok = std::fclose(f) == 0 && ok;
  return ok;
}

// Capacity selector, message length (with the clock reading at which the
// host aborts, 0 never), then each reader block without its CRC, marked for
// the target to set its LEN and append its CRC.
Octets Script(uint8_t capacite, uint16_t longueur, const std::vector<Octets>& blocs, uint8_t abandon = 0) {
  Octets s = {capacite, static_cast<uint8_t>(longueur), static_cast<uint8_t>((longueur >> 8 & 3) | abandon << 2)};
  for (const Octets& b : blocs) {
    const std::size_t n = b.size() - 2;
    s.push_back(static_cast<uint8_t>(3 | (n > 255 ? 0x80 : 0)));
    s.push_back(static_cast<uint8_t>(n));
    s.insert(s.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BLOCK_DIR LINK_DIR\n", argv[0]);
    return 2;
  }
  const Octets temps = {0x00, 0x28, 0x00, 0xC8};  // BWT 2000, EXT 10000 in units of 50 ms
  const Octets initLecteur = Lecteur(dnr::kTypeSInitRep, 0, 0, temps);
  const Octets verify = {0x00, 0x01, 0x00, 0x00, 0xA0, 0x20, 0x00, 0x00, 0x08,
                         '1',  '2',  '3',  '4',  0xFF, 0xFF, 0xFF, 0xFF};
  const std::vector<std::pair<std::string, Octets>> blocs = {
      {"host-init-request", Fil(dnr::kTypeSInitReq, kStation, kHote, 0, 0, temps)},
      {"reader-init-response", initLecteur},
      {"host-message", Fil(dnr::kTypeIUnique, kStation, kHote, 0, 0, {0x00, 0x00, 0x11})},
      {"host-verify", Fil(dnr::kTypeIUnique, kStation, kHote, 0, 0, verify)},
      {"reader-answer", Lecteur(dnr::kTypeIUnique, 0, 1, {0x00})},
      {"reader-first-of-chain", Lecteur(dnr::kTypeIPremierSuite, 0, 0, Motif(254))},
      {"reader-r", Lecteur(dnr::kTypeR, 1, 0)},
      {"reader-extension", Lecteur(dnr::kTypeSTempsReq, 0, 0, {0x00, 0x64})},
      {"host-extension-response", Fil(dnr::kTypeSTempsRep, kStation, kHote, 0, 0, {0x00, 0x64})},
      {"reader-abort", Lecteur(dnr::kTypeSAbortReq, 0, 0)},
      {"host-abort-response", Fil(dnr::kTypeSAbortRep, kStation, kHote, 0, 0, {})},
  };
  const Octets reponse = Lecteur(dnr::kTypeIUnique, 0, 0, {0x00});
  std::vector<std::pair<std::string, Octets>> scripts = {
      {"single", Script(5, 3, {initLecteur, reponse})},
      {"chained-answer", Script(5, 3,
                                {initLecteur, Lecteur(dnr::kTypeIPremierSuite, 0, 0, Motif(254)),
                                 Lecteur(dnr::kTypeIContDernier, 1, 0, Motif(10))})},
      {"chained-message",
       Script(5, 600, {initLecteur, Lecteur(dnr::kTypeR, 1, 0), Lecteur(dnr::kTypeR, 0, 0), reponse})},
      {"extension", Script(5, 3, {initLecteur, Lecteur(dnr::kTypeSTempsReq, 0, 0, {0x00, 0x64}), reponse})},
      {"reader-abort", Script(5, 600, {initLecteur, Lecteur(dnr::kTypeSAbortReq, 0, 0), reponse})},
      {"reader-init", Script(5, 3, {initLecteur, Lecteur(dnr::kTypeSInitReq, 0, 0, temps), reponse})},
      {"repeat", Script(5, 3, {initLecteur, Lecteur(dnr::kTypeR, 0, 0), reponse})},
      {"too-long", Script(1, 3, {initLecteur, Lecteur(dnr::kTypeIUnique, 0, 0, Motif(40))})},
      {"wrong-init", Script(5, 3, {Lecteur(dnr::kTypeSInitRep, 0, 0, {0x00, 0x01, 0x00, 0x02})})},
  };
  // The host's abort at several points of a one-block and of a chained
  // exchange; the reader answers it, then sends the answer anyway.
  const Octets finAbandon = Lecteur(dnr::kTypeSAbortRep, 0, 0);
  for (uint8_t lecture : {1, 2, 4, 8, 16, 24, 32, 36}) {
    const std::string n = std::to_string(lecture);
    scripts.emplace_back("host-abort-" + n, Script(5, 3, {initLecteur, finAbandon, reponse}, lecture));
    scripts.emplace_back("host-abort-chained-" + n,
                         Script(5, 600, {initLecteur, Lecteur(dnr::kTypeR, 1, 0), finAbandon, reponse}, lecture));
  }
  for (const auto& [nom, o] : blocs)
    if (o.empty() || !Ecrire(std::string(argv[1]) + "/" + nom, o)) return 1;
  for (const auto& [nom, o] : scripts)
    if (!Ecrire(std::string(argv[2]) + "/" + nom, o)) return 1;
  return 0;
}
