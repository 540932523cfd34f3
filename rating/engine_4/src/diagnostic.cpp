// Diagnostic lists of the invoice and of its acts: codes looked up in TD4 for
// their level and label, written to the output as groups 3750.
#include <algorithm>
#include <cstring>

#include "interne.h"

namespace trq4 {

namespace {

struct CodeDiagnostic {
  const char* code;
  bool bloque;
};

// The codes engine 4 gives and whether each blocks the later steps.
constexpr CodeDiagnostic kCodes[] = {
    {"0100", true},  {"0101", true},  {"0102", true},  {"0103", true},  {"0104", true}, {"0105", true},  {"0106", true},
    {"0107", false}, {"0108", true},  {"0109", false}, {"0110", true},  {"0112", true}, {"0500", false}, {"0502", true},
    {"0503", false}, {"0504", false}, {"0505", true},  {"0506", false}, {"0507", true}, {"0510", true},  {"0511", true},
    {"0512", true},  {"0513", false}, {"0514", true},  {"0515", true},  {"0516", true}, {"0517", false}, {"0518", true},
    {"0519", true},  {"0520", true},  {"0521", true},  {"0522", false}, {"0523", true},
};

[[nodiscard]] uint16_t champ(t_ZONE_TLV& zone, uint8_t numero, std::string_view valeur) {
  return si.usTRQSIzon_ModifierChamp(&zone, numero, valeur.data(), static_cast<uint32_t>(valeur.size()));
}

}  // namespace

std::optional<bool> diagnostic_bloquant(std::string_view code) {
  for (const auto& c : kCodes)
    if (code == c.code) return c.bloque;
  return std::nullopt;
}

[[nodiscard]] uint16_t usTRQ4_SoumettreDiagnostic(ListeDiagnostics& liste, const char* pcCodeMotif,
                                                  std::string_view complement) {
  tracer(1, "usTRQ4_SoumettreDiagnostic (CodeMotif='%s', ChaineComplementaire='%.*s')", pcCodeMotif,
         static_cast<int>(complement.size()), complement.data());
  Table td4;
  uint16_t cr = td4.ouvrir("TD4", 100);
  std::optional<int32_t> niveau;
  std::string libelle;
  if (!cr) {
    if (!td4.chercher_texte(1, pcCodeMotif) || !(niveau = td4.nombre(2)) || *niveau < 0 || *niveau > 9)
      cr = kInterne;
    else
      cr = td4.usTRQ4_LireChaineEtendue(3, libelle);
  }
  const std::optional<bool> bloque = diagnostic_bloquant(pcCodeMotif);
  if (!cr) {
    Diagnostic d;
    d.ucNiveau = static_cast<uint8_t>(*niveau);
    // "%u4%s": the level digit, the engine's letter, the four-digit code.
    d.acCode[0] = static_cast<char>('0' + d.ucNiveau);
    d.acCode[1] = '4';
    std::strncpy(d.acCode + 2, pcCodeMotif, 4);
    d.libelle = libelle;
    d.libelle.append(complement);
    // The same finding given again (one per act, or by two checks) is already
    // told: it sets the blocking flag again but takes no room in the list.
    const bool deja = std::any_of(liste.entrees.begin(), liste.entrees.end(), [&](const Diagnostic& e) {
      return std::strcmp(e.acCode, d.acCode) == 0 && e.libelle == d.libelle;
    });
    if (deja) {
      tracer(0, "diagnostic deja present");
    } else if (liste.entrees.size() >= ListeDiagnostics::kMax) {
      cr = kInterne;
    } else {
      liste.entrees.push_back(std::move(d));
      tracer(0, "niveau du diagnostic=%u", unsigned{liste.entrees.back().ucNiveau});
    }
    if (!cr) {
      if (bloque)
        liste.bBloquant = *bloque ? 1 : 0;
      else
        cr = kInterne;
    }
  }
  if (cr) tracer(4, "ERREUR usTRQ4_SoumettreDiagnostic usCr=0x%04X", unsigned{cr});
  tracer(2, "usCr=0x%04X", unsigned{cr});
  return cr;
}

[[nodiscard]] uint16_t usTRQ4_FormateDiagnostic(const ListeDiagnostics& liste, const std::string* numeroActe,
                                                t_ZONE_TLV& zone) {
  for (const Diagnostic& d : liste.entrees) {
    TRQ4_ESSAI(si.usTRQSIzon_AjouterGroupe(&zone, 3750, 3));
    TRQ4_ESSAI(champ(zone, 1, d.acCode));
    TRQ4_ESSAI(champ(zone, 2, d.libelle));
    if (numeroActe) TRQ4_ESSAI(champ(zone, 3, *numeroActe));
  }
  return 0;
}

}  // namespace trq4
