#pragma once
// Lots: the lot's output built from its input by the rule scripts and tables
// 300, 301 and 310, and its certification by the professional's card as one
// member of a lot series, whose reader session and exclusivity are kept from
// the first secured lot of the series to its last lot.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zdata.h"

namespace nkl {

constexpr uint16_t kErrSecurLot = 0xFB05;         // series rule broken, or session held by another
constexpr uint16_t kErrLecteurLot = 0xFB07;       // this lot type cannot be certified by a first-generation reader
constexpr uint16_t kErrFinDialogue = 0xF100;      // end of communication where a certificate was due, or the reverse
constexpr uint16_t kSessionDejaOuverte = 0x0800;  // manager: the application holds a session on the resource already
constexpr size_t kTailleType6 = 128;              // the lot's type 6 record
constexpr size_t kTailleCertifLot = 32;           // its last 32 bytes: the lot certificate

// Rank byte of a lot: bits 0-1 the rank, a value above 3 network mode.
enum class RangLot : uint8_t { Courant = 0, Premier = 1, Dernier = 2, Unique = 3 };

// The lot series, process-wide. The open flag itself is the library state's
// `bSerieEnCours`, which the reader services consult.
struct SerieLots {
  bool bNQTPrecedent = false;    // network mode of the open series
  uint16_t usNumSessionLot = 0;  // session kept from the first secured lot
  uint16_t usNumExclLot = 0;     // its exclusivity
  char ucLecteur140 = 'I';       // 'I' unknown, 'V' second generation, 'F' first only
  // This series holds the kept session: its application and card resource.
  bool bSessionTenue = false;
  std::string application, ressource;
};
SerieLots& serie_lots();

// What the certification gets from the lot building.
struct LotACertifier {
  const char* ressourcePS = nullptr;
  const char* ressourceLecteur = nullptr;
  const char* codePorteur = nullptr;
  const T_MatriceZData* entree = nullptr;  // the input zones in use
  std::span<uint8_t> msg131;               // first-generation request: H9 head, type 6 record, invoices' zone, article
  uint16_t h9 = 0;
  std::span<uint8_t> msg140;  // second-generation request: H10 head, 96 record bytes, digest
  uint16_t h10 = 0;
  uint8_t rang = 0;  // the rank byte
  char typeLot = 0;
  bool securiser = false;
  uint16_t groupeCaractLot = 0;      // field 1 application name, field 5 situation number
  uint16_t groupeLotOut = 0;         // output group whose field 1 ends with the type 6 record
  std::span<const uint8_t> article;  // the lot configuration article (may be empty)
  T_MatriceZData* sortie = nullptr;
};
[[nodiscard]] uint16_t usLOTCertificationLot(const LotACertifier& lot);

// The certificate of a second-generation reader composed by table 312 from
// its answer: every take inside the answer, the whole at most 32 bytes
// (0xF0FF otherwise).
[[nodiscard]] uint16_t usLECConstitueCertif(std::span<const uint8_t> reponse, std::vector<uint8_t>& certif);

// Ends a series still open when the library stops: the end of communication
// when the reader needs it, the kept exclusivity and session released, the
// series state cleared.
void vLOTTerminerSerie();

}  // namespace nkl
