// Sample host step: builds, walks and checks a memory zone through libcommod,
// loaded by bare file name, with the trace file switched on in the run dir.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "../../common/include/commod.h"
#include "host.h"

namespace {

// Builds a small zone from a table, then reads it back in three ways: a walk over groups and
// fields, a direct search for one field, and a comparison of the raw bytes. The macro declares a
// local pointer with the name and type of the header's function, so the calls below go through the
// loaded library. The walk depends on a position kept with the zone, which must be set to the
// start first. The trace is switched on before this work and closed before its lines are counted.
#define COMMOD_FN(name) auto name = lib.get<decltype(&::name)>(#name)

bool step(host::Context& ctx) {
  host::Library lib("libcommod.so");
  if (!lib) return false;
  COMMOD_FN(MC_usActiverTrace);
  COMMOD_FN(MC_TraceEcrire);
  COMMOD_FN(MC_usCreerZoneMemoire);
  COMMOD_FN(MC_usAjouterGroupe);
  COMMOD_FN(MC_usAjouterChamp);
  COMMOD_FN(MC_usPositionnerDebut);
  COMMOD_FN(MC_usLireGroupeSuivant);
  COMMOD_FN(MC_usAvancerChampSuivant);
  COMMOD_FN(MC_usRechercherChamp);
  COMMOD_FN(MC_usControlerSyntaxeZoneMemoire);
  COMMOD_FN(MC_pucLireBuffer);
  COMMOD_FN(MC_usLibererZoneMemoire);
  COMMOD_FN(MC_Liberer);
  if (!MC_usActiverTrace || !MC_TraceEcrire || !MC_usCreerZoneMemoire || !MC_usAjouterGroupe || !MC_usAjouterChamp ||
      !MC_usPositionnerDebut || !MC_usLireGroupeSuivant || !MC_usAvancerChampSuivant || !MC_usRechercherChamp ||
      !MC_usControlerSyntaxeZoneMemoire || !MC_pucLireBuffer || !MC_usLibererZoneMemoire || !MC_Liberer)
    return false;

  const std::string trace = (ctx.run_dir / "commod-trace.txt").string();
  for (uint16_t sm : {1, 3}) {
    if (uint16_t cr = MC_usActiverTrace(trace.c_str(), "w", 1, sm, 2); cr != 0) {
      std::printf("  MC_usActiverTrace (1,%u): 0x%04X\n", sm, cr);
      return false;
    }
  }
  MC_TraceEcrire(1, 3, 0, "korva-host : zone de demonstration");

  // Group 100 {"123", "OUI"}, group 150 {"20240101"}, group 100 {"7"}.
  uint16_t zone = 0xFFFF;
  uint16_t cr = MC_usCreerZoneMemoire(256, 1, &zone);
  struct Ajout {
    uint16_t groupe;  // 0: a field of the current group
    const char* champ;
  };
  // Order matters: a field joins the group added last, so each group entry comes before its
  // fields. The loop stops at the first non-zero code and leaves it in `cr` for the test below.
  const Ajout ajouts[] = {{100, nullptr},  {0, "123"},     {0, "OUI"}, {150, nullptr},
                          {0, "20240101"}, {100, nullptr}, {0, "7"}};
  for (const auto& a : ajouts) {
    if (cr != 0) break;
    cr = a.groupe != 0 ? MC_usAjouterGroupe(zone, a.groupe)
                       : MC_usAjouterChamp(zone, a.champ, static_cast<uint32_t>(std::strlen(a.champ)));
  }
  if (cr != 0) {
    std::printf("  building the zone: 0x%04X\n", cr);
    return false;
  }
  std::printf("  zone %u built: 3 groups, 4 fields\n", zone);

  // Walk: each group with its occurrence, then its fields.
  bool ok = MC_usPositionnerDebut(zone) == 0;
  uint16_t id = 0, occurrence = 0;
  int champs = 0;
  while (ok && MC_usLireGroupeSuivant(zone, 0, &id, &occurrence) == 0) {
    std::printf("  group %u occurrence %u:", id, occurrence);
    uint16_t numero = 0;
    uint8_t* donnees = nullptr;
    uint32_t longueur = 0;
    while (MC_usAvancerChampSuivant(zone, 1, &numero, &donnees, &longueur) == 0) {
      std::printf(" [%u] \"%.*s\"", numero, static_cast<int>(longueur), reinterpret_cast<char*>(donnees));
      ++champs;
    }
    std::printf("\n");
  }
  // Both loops end on any non-zero code, whether end of data or error, so the count is what proves
  // a full walk: 2 + 1 + 1 = 4 fields.
  ok = ok && champs == 4;

  uint8_t* donnees = nullptr;
  uint32_t longueur = 0;
  // Group 100, occurrence 1, field 2, counted from 1: that is "OUI". The length is tested before
  // memcmp, which therefore runs only on a successful search that gave 3 bytes.
  cr = MC_usRechercherChamp(zone, 100, 1, 2, 0, &donnees, &longueur);
  ok = ok && cr == 0 && longueur == 3 && std::memcmp(donnees, "OUI", 3) == 0;
  cr = MC_usControlerSyntaxeZoneMemoire(zone);
  std::printf("  syntax check: 0x%04X\n", cr);
  ok = ok && cr == 0;

  uint8_t* buffer = nullptr;
  uint32_t taille = 0;
  MC_pucLireBuffer(zone, &taille, &buffer);
  // Each group is a two-byte identifier, high byte first, a content length, then its fields, each
  // behind its own length. For the first group 0x0064 is 100 and 0x08 is (1 + 3) + (1 + 3); for
  // the second 0x0096 is 150 and 0x09 is 1 + 8. The total is 11 + 12 + 5 = 28 bytes.
  static const uint8_t attendu[] = {0x00, 0x64, 0x08, 0x03, '1', '2', '3', 0x03, 'O', 'U',  'I',  0x00, 0x96, 0x09,
                                    0x08, '2',  '0',  '2',  '4', '0', '1', '0',  '1', 0x00, 0x64, 0x02, 0x01, '7'};
  ok = ok && taille == sizeof attendu && std::memcmp(buffer, attendu, taille) == 0;
  std::printf("  zone bytes (%u) %s\n", taille, ok ? "as expected" : "NOT as expected");
  MC_usLibererZoneMemoire(zone);
  // The buffer is released separately from the zone, with the module's own function. The field
  // pointers obtained by the walk and the search are not released here.
  MC_Liberer(buffer);

  // Closes the trace before the file is read back, so that the count covers what was written.
  cr = MC_usActiverTrace(nullptr, nullptr, 0, 0, 0);
  std::ifstream in(trace);
  int lignes = 0;
  for (std::string l; std::getline(in, l);) ++lignes;
  std::printf("  trace file %s: %d lines (close 0x%04X)\n", trace.c_str(), lignes, cr);
  return ok && cr == 0 && lignes > 10;
}

host::Step s{10, "common module: zones and trace", step};

}  // namespace
