// Seed corpus of the cardprobe_records fuzz target, written under the
// directory given: what the card services read from the simulated cards of
// platform/readersim/profiles (records, situations, billing rows,
// applications, topology, workstation description, reader table), plus
// inputs with every byte set and every byte blank.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <korva/test_support.h>

#include "cardsvc.h"
#include "records.h"
#include "tremo.h"

namespace fs = std::filesystem;

namespace {

using Input = std::vector<uint8_t>;

// Copies no more than the block holds, so a larger source cannot spill into the next block; a
// smaller one leaves the remaining bytes as they were.
void Put(Input& in, const cpfuzz::Bloc& b, const void* data, std::size_t n) {
  std::memcpy(in.data() + b.offset, data, std::min(n, b.size));
}

// Writes in the host's byte order, through memcpy because offsets such as 5233 are odd.
void Word(Input& in, std::size_t offset, uint16_t v) { std::memcpy(in.data() + offset, &v, 2); }

// Plays one simulated card through the card services and stores the answers at the offsets the
// target reads. An empty result means that no session opened; a read that fails later only leaves
// its flag clear.
Input FromCard(const std::string& profile) {
  Input in(cpfuzz::kLecteurs + 2 + 2 * 102, 0);
  // The simulator is reset first so that the previous profile's reader and card do not carry over.
  SIM_TremoReset();
  SIM_TremoAddResource("LECT2", 2);
  SIM_TremoInsertCard("ZRM", profile.c_str(), 0);
  StatusService st{};
  uint16_t session = 0, etat = 0, lg = 50;
  uint8_t fu = 0, atr[50];
  if (ZRM_OuvertureSession("ZRM", "SEEDS", &st, &session, &fu) != 0) return {};
  ZRM_IntroductionCarte(session, 0, &st, &etat, &lg, atr);
  uint8_t flags[3] = {};
  char ps[100], porteur[172], carte[39];
  if (ZRM_InformationsPS2(session, ps, &st, &etat) == 0) flags[0] |= 1;
  if (ZRM_InformationsPorteur(session, porteur, &st, &etat) == 0) flags[0] |= 2;
  if (ZRM_InformationsCarte(session, carte, &st, &etat) == 0) flags[0] |= 4;
  Put(in, cpfuzz::kInfosPS, ps, sizeof ps);
  Put(in, cpfuzz::kInfosPorteur, porteur, sizeof porteur);
  Put(in, cpfuzz::kInfosCarte, carte, sizeof carte);
  ZRM_PresCodePorteur(session, "1234", &st, &etat);
  uint16_t count = 0, dir[16];
  // Entries the directory read leaves unwritten stay 0xFFFF, which the range test below skips.
  std::memset(dir, 0xFF, sizeof dir);
  if (ZRM_DirSituationPS(session, &count, dir, &st, &etat) == 0) flags[0] |= 8;
  Word(in, cpfuzz::kRepertoire.offset, count);
  Put(in, {cpfuzz::kRepertoire.offset + 2, 32}, dir, sizeof dir);
  for (uint16_t i = 0; i < count && i < 16; ++i) {
    if (dir[i] < 0x4010 || dir[i] > 0x401F) continue;
    // The slot comes from the identifier, not from its place in the directory: 0x401A gives slot
    // 10, stored at 348 + 10 * 120 = 1548 and flagged by bit 2 of flags[2].
    const std::size_t slot = dir[i] - 0x4010;
    char situation[120];
    uint16_t state = 0;
    if (ZRM_LecSituationPS(session, dir[i], &state, situation, &st, &etat) == 0) flags[1 + slot / 8] |= 1 << (slot % 8);
    Put(in, {cpfuzz::kSituations.offset + slot * 120, 120}, situation, sizeof situation);
  }
  char fact[208];
  uint16_t rows = 0, l1 = 0, l2 = 0;
  if (ZRM_LecSitFacturation(session, 0, fact, &rows, &l1, &l2, &st, &etat) == 0) flags[0] |= 16;
  Word(in, cpfuzz::kFacturation.offset, rows);
  Put(in, {cpfuzz::kFacturation.offset + 2, 208}, fact, sizeof fact);
  // The flags go in only now, since the reads above set them one by one.
  Put(in, cpfuzz::kDrapeaux, flags, sizeof flags);
  char applications[658];
  ZRM_ListeApplications(session, 0, applications, &st, &etat);
  Put(in, cpfuzz::kApplications, applications, sizeof applications);
  char topo[1921];
  // The length goes in as the buffer's capacity; its value after the call is stored in front of
  // the lines.
  uint16_t lgTopo = sizeof topo;
  ZRM_LectureTopoCarte(session, &lgTopo, topo, &st, &etat);
  Word(in, cpfuzz::kTopologie.offset, lgTopo);
  Put(in, {cpfuzz::kTopologie.offset + 2, 1921}, topo, sizeof topo);
  std::vector<uint8_t> poste(8092, 0);
  uint16_t lgPoste = 8092;
  ZRM_InformationPoste(session, &lgPoste, poste.data(), &st);
  Put(in, cpfuzz::kPoste, poste.data(), poste.size());
  // lgReaders states the room at the end of the input, two entries of 102 bytes, because the table
  // is written there directly.
  uint16_t readers = 0, lgReaders = 2 * 102;
  LitNombreResources(&readers);
  LitTableResources(in.data() + cpfuzz::kLecteurs + 2, &lgReaders);
  Word(in, cpfuzz::kLecteurs, readers);
  // This is byte 4574, the last before the applications. The certificate record in front of it
  // stays zero, as nothing here reads one.
  in[cpfuzz::kX509.offset + cpfuzz::kX509.size - 1] = 2;  // a structure card's certificate view
  ZRM_FermetureSession(session, &st);
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cardprobe_seeds <output directory> <profiles directory>\n");
    return 2;
  }
  const fs::path out = argv[1], profiles = argv[2];
  fs::create_directories(out);
  for (const char* name : {"zrm-rev1", "zrm-rev2", "zrm-rev3", "zrm-rev4", "zrm-type5", "zrm-blocked"}) {
    // A profile without a session ends the run with an error, so a missing seed does not go
    // unnoticed.
    const Input in = FromCard((profiles / (std::string(name) + ".card")).string());
    if (in.empty()) {
      std::fprintf(stderr, "cardprobe_seeds: no session for %s\n", name);
      return 1;
    }
    korva::test::write_file(out / name, in);
  }
  // Three entries follow the count, which reads 65535 here and 8224 in the blank input, so both
  // announce far more readers than they hold.
  korva::test::write_file(out / "all-set", Input(cpfuzz::kLecteurs + 2 + 3 * 102, 0xFF));
  korva::test::write_file(out / "all-blank", Input(cpfuzz::kLecteurs + 2 + 3 * 102, ' '));
  return 0;
}
