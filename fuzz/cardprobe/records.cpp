// Fuzz target: the console's readable forms of what the card services and
// the reader manager hand to it (card records, situations and billing rows,
// the decoded certificate, applications, topology, the workstation
// description and the reader table), with code tables whose labels are
// longer than any text of the console. Every line stays within its bound.
#include <korva/test_support.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codetab_sim.h"
#include "dataviews.h"
#include "frame.h"
#include "logs.h"
#include "menus.h"
#include "records.h"
#include "screens.h"
#include "text.h"
#include "wrappers.h"

namespace {

// The static flag has the file written and loaded once per process, at the first input; later
// inputs use the tables already loaded.
void Tables() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string path = (std::filesystem::temp_directory_path() / "cardprobe-fuzz-codetab.txt").string();
  std::string text;
  const std::string longLabel(300, 'L');
  for (const char* table : {"G02", "G03", "G05", "G07", "G10", "G11", "G12", "G13", "G14", "G15", "G16", "G17", "G18",
                            "G20", "G100", "G101", "G102", "G103", "G104"}) {
    // A key gets two rows, one with an empty third column and the 300-character label, one with 3
    // there and a short label, such as "G02;00;3;qualified 00".
    for (const char* key : {"00", "01", "02", "10", "0", "1", "  ", "AB", "03", "12", "45", "65"}) {
      text += std::string(table) + ";" + key + ";;" + longLabel + "\n";
      text += std::string(table) + ";" + key + ";3;qualified " + key + "\n";
    }
    text += std::string("NOM_CHAMP;") + table + ";;" + longLabel + "\n";
  }
  korva::test::write_text(path, text);
  SIM_CodetabLoad(path.c_str());
}

// The block of the input, zero-filled beyond its end.
std::vector<uint8_t> Bloc(const uint8_t* data, std::size_t size, const cpfuzz::Bloc& b) {
  std::vector<uint8_t> out(b.size, 0);
  // The test comes first so that size - b.offset cannot wrap below zero. With 110 bytes of input,
  // the cardholder block at offset 103 gets 7 bytes and keeps 165 zeros.
  if (b.offset < size) std::memcpy(out.data(), data + b.offset, std::min(b.size, size - b.offset));
  return out;
}

}  // namespace

// Fills the console's globals from the input's blocks, runs the conversions, then checks the
// lengths of what they produced. The globals outlive a call, so they are set again for each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Tables();
  cp::InitLogs();
  cp::bFichiersInit = false;
  cp::InitialisationFichiers();

  const auto flags = Bloc(data, size, cpfuzz::kDrapeaux);
  // The bits are those the seed writer sets: a first byte of 5 marks the first and third records
  // as read and the cardholder's as not read.
  cp::sInfosPSInit = flags[0] & 1;
  cp::sInfosPorteurInit = flags[0] & 2;
  cp::sInfosCarteInit = flags[0] & 4;
  cp::sDirSituationPSInit = flags[0] & 8;
  cp::sSitFacturationInit = flags[0] & 16;
  // Slot flags run from the lowest bit up: slot 10 is bit 2 of flags[2].
  for (int n = 0; n < 16; ++n) cp::sSituationPSInit[n] = (flags[1 + n / 8] >> (n % 8)) & 1;

  const auto ps = Bloc(data, size, cpfuzz::kInfosPS);
  std::memcpy(cp::sInfosPS2, ps.data(), ps.size());
  const auto porteur = Bloc(data, size, cpfuzz::kInfosPorteur);
  std::memcpy(cp::sInfosPorteur, porteur.data(), porteur.size());
  const auto carte = Bloc(data, size, cpfuzz::kInfosCarte);
  std::memcpy(cp::sInfosCarte, carte.data(), carte.size());
  const auto dir = Bloc(data, size, cpfuzz::kRepertoire);
  // The wrappers bound the directory's count to its 16 entries.
  cp::NbSitExistantes = std::min<uint16_t>(cp::Word(dir.data(), 0), 16);
  // The identifiers start after the two-byte count. The length is the destination's, so that array
  // must not outgrow the 32 bytes left in the block.
  std::memcpy(cp::sDirSituationPS, dir.data() + 2, sizeof cp::sDirSituationPS);
  const auto situations = Bloc(data, size, cpfuzz::kSituations);
  std::memcpy(cp::sSituationPS, situations.data(), situations.size());
  const auto fact = Bloc(data, size, cpfuzz::kFacturation);
  // A count above 8 is cut to 8 before any conversion can use it.
  cp::NbSitFactExistantes = std::min<uint16_t>(cp::Word(fact.data(), 0), 8);
  std::memcpy(cp::sSitFacturation, fact.data() + 2, sizeof cp::sSitFacturation);
  const auto x509 = Bloc(data, size, cpfuzz::kX509);
  std::memcpy(cp::InfosX509, x509.data(), sizeof cp::InfosX509);
  cp::SpecialiteZRM = x509.back();

  // These calls take no block, so they have to follow the copies into the globals.
  cp::SetData();
  cp::SetSit();
  cp::SetX509('S');
  const auto applications = Bloc(data, size, cpfuzz::kApplications);
  cp::TraceApplications(reinterpret_cast<const char*>(applications.data()));
  const auto topologie = Bloc(data, size, cpfuzz::kTopologie);
  cp::TraceTopologie(reinterpret_cast<const char*>(topologie.data() + 2), cp::Word(topologie.data(), 0));
  const auto poste = Bloc(data, size, cpfuzz::kPoste);
  cp::EcrirePoste(poste.data());
  // The reader table has no fixed size, so it is read from the input itself, and only when its
  // count is complete. The count is passed uncut beside the bytes really left: an input of 15352
  // bytes leaves 102, one entry, whatever the count says.
  if (size >= cpfuzz::kLecteurs + 2) {
    const uint16_t count = cp::Word(data, cpfuzz::kLecteurs);
    cp::LireTableLecteurs(data + cpfuzz::kLecteurs + 2, size - cpfuzz::kLecteurs - 2, count);
    // The number of readers is checked before it bounds the loop over TabLAD. An abort is what
    // makes the fuzzer keep the input.
    if (cp::NbLAD > 256) std::abort();
    for (int i = 0; i < cp::NbLAD; ++i) {
      // strnlen stays within the entry even if its name has no terminator.
      if (strnlen(cp::TabLAD[i], sizeof cp::TabLAD[i]) > 8) std::abort();
    }
  }

  if (cp::IdPorteurNom.size() > 99 || cp::IdPorteurId.size() > 49 || cp::IdCarte.size() > 99 ||
      cp::Expire.size() > 29) {
    std::abort();
  }
  for (int log : {cp::kJournal, cp::kDonnees1, cp::kDonnees2, cp::kTrace, cp::kDiag}) {
    for (const std::string& line : cp::Lignes(log)) {
      // The 300-character labels make this limit reachable: one copied whole into a line would
      // already exceed 255.
      if (line.size() > 255) std::abort();
    }
  }
  // The logs are released only after their lines have been checked.
  cp::LibererLogs();
  return 0;
}
