#pragma once
// What the lot, file and portable-reader transfer services share: zones
// published to the scripts for one step, script calls whose outputs mix
// numbers and texts, the cut of an output list to what was written, and the
// SHA-1 digest.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "cadre.h"
#include "script_bridge.h"
#include "zdata.h"

namespace nkl {

// A common-module zone published to the scripts under a name; the zone slot
// and the script root are given back when it goes out of scope.
class ZonePubliee {
 public:
  ZonePubliee() = default;
  ZonePubliee(const ZonePubliee&) = delete;
  ZonePubliee& operator=(const ZonePubliee&) = delete;
  ~ZonePubliee() { liberer(); }

  // Wraps `taille` bytes of `buffer` (structured or raw) under `nom`.
  uint16_t publier(void* buffer, uint32_t taille, bool structuree, const char* nom);
  // A zone the scripts fill, made by the common module with room for
  // `taille` bytes, published under `nom`; its buffer is wiped and freed
  // with it.
  uint16_t creer(uint32_t taille, bool structuree, const char* nom);
  // An output block holding `rempli` bytes already, positioned after them.
  uint16_t publierSortie(unsigned char* bloc, uint32_t taille, uint32_t rempli, const char* nom);
  // Releases the slot and the root; 0, or the slot's release status.
  uint16_t liberer();
  uint16_t zone() const { return zone_; }
  // The bytes the zone holds (its buffer and data length).
  uint16_t donnees(uint8_t*& octets, uint32_t& lg) const;

 private:
  uint16_t zone_ = kAucuneZone;
  void* racine_ = nullptr;
  bool cree_ = false;  // the buffer was made with the zone: it goes with it
};

// The occurrences of one group of a zone in order, each found from the one
// before: one walk of the zone for all of them, where a search by occurrence
// number would start again from the zone's start each time.
class ParcoursGroupe {
 public:
  ParcoursGroupe(uint16_t id, const T_MatriceZData& zone) : id_(id), zone_(zone) {}
  // Moves to the next occurrence: 0, the mandatory-group position code of the
  // identifier when there is no more, or the zone engine's status for a
  // malformed group.
  uint16_t suivant();
  // Field `rang` (from 1) of the current occurrence.
  uint16_t champ(uint16_t rang, T_PositionMatrice& pos, uint32_t& lg) const;

 private:
  uint16_t id_;
  const T_MatriceZData& zone_;
  T_PositionMatrice groupe_{};
  bool debut_ = true;
};

// One output parameter of "ParametresSortie": a number or a text.
struct SortieScript {
  bool texte = false;
  int32_t entier = 0;
  std::string chaine;
  // A number the script may leave unset: it then takes `defaut`.
  bool facultative = false;
  int32_t defaut = 0;
  static SortieScript Entier() { return {}; }
  static SortieScript Texte() { return {true, 0, {}}; }
  static SortieScript EntierFacultatif(int32_t defaut) { return {false, 0, {}, true, defaut}; }
};
// The call pattern of the services: "ParametresSortie" made, the function
// run, a returned number above 0 taken as the status, the outputs read in
// index order up to the first failure, the root released. `execute` tells
// whether the function ran; a function that cannot run gives
// kScriptNonExecute (the caller applies its rule) and one that threw 0xFFFF.
[[nodiscard]] uint16_t usAppelerScript(const char* nom, std::span<const ArgumentJS> arguments,
                                       std::span<SortieScript> sorties, bool& execute);
// The same where "cannot run" is a failure (0xFFFF).
[[nodiscard]] uint16_t usAppelerScriptRequis(const char* nom, std::span<const ArgumentJS> arguments,
                                             std::span<SortieScript> sorties = {});
// The same where "cannot run" counts as success.
[[nodiscard]] uint16_t usAppelerScriptFacultatif(const char* nom, std::span<const ArgumentJS> arguments,
                                                 std::span<SortieScript> sorties = {});

// Cuts an output list to the data written up to `fin`: the blocks after the
// one holding the end are released, that block's size becomes the length
// written in it, or it is released too when nothing was written in it.
void vCouperSortie(T_MatriceZData& sortie, const T_PositionMatrice& fin);
// Releases every block of an output list and empties it.
void vLibererSortie(T_MatriceZData& sortie);

// SHA-1 of a buffer.
constexpr size_t kTailleCondensat = 20;
// SHA-1 of one buffer (defined with the invoice certification).
[[nodiscard]] uint16_t SHA_Condensat(std::span<const uint8_t> donnees,
                                     std::array<uint8_t, kTailleCondensat>& condensat);

// Decimal digits of a value, '0'-padded on the left to `largeur`; false when
// the value needs more digits.
bool bDecimal(uint64_t valeur, size_t largeur, std::string& texte);

}  // namespace nkl
