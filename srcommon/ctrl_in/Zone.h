#pragma once
// The referential's memory zone: groups (16-bit big-endian identifier, coded
// length, fields) of fields (coded length, bytes), with a cursor on one group
// and one field. A zone either wraps the host's input without copying it
// (read only) or builds an output in a buffer of its own, sized exactly
// beforehand with the calculerTaille operations.
//
// Coded length as written: below 128 one byte; up to 254 0x81 and one byte;
// up to 65534 0x82 and two; up to 16777214 0x83 and three; above 0x84 and
// four. As read: a first byte of 0x80 or less is the length (0x80 is 128),
// otherwise its low seven bits count the big-endian bytes that follow (at
// most 4). Reading is bounded by the buffer size, and no group or field may
// end past the data or its group.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "../basics/Statuts.h"
#include "../types/TypeDonnee.h"

namespace tarifref {

// Statuses of the zone code.
inline constexpr Statut CR_ZONE_PLEINE = 0xF804;        // the buffer cannot hold the group or field
inline constexpr Statut CR_ZONE_FIN = 0xF805;           // end of the zone or group, no current field
inline constexpr Statut CR_ZONE_OCCURRENCE = 0xF806;    // a later occurrence sought, the zone ended
inline constexpr Statut CR_ZONE_SANS_GROUPE = 0xF809;   // a field appended without a current group
inline constexpr Statut CR_ZONE_MAL_FORMEE = 0xF810;    // malformed length, group or field overrun
inline constexpr Statut CR_ZONE_TAILLE_CHAMP = 0xDFFF;  // a field rewritten with another size

class Zone {
 public:
  // An output zone of that buffer size (0 is taken as 1). Its buffer is
  // released with the zone unless it was handed over (ceder).
  explicit Zone(std::size_t taille);
  // The caller's bytes, neither copied nor released; read only.
  Zone(const byte* buffer, std::size_t taille);
  ~Zone();
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

  // A buffer exists and its size is not 0.
  bool ok() const { return lecture_ != nullptr && tailleBuffer_ != 0; }

  // ---- cursor
  void positionnerDebut();
  // To the last group, then to its last field.
  [[nodiscard]] Statut positionnerFin();
  bool finDonnees() const { return finChamp() >= tailleDonnees_; }
  bool finZone() const { return finGroupeCourant() >= tailleDonnees_; }
  bool finGroupe() const { return finChamp() >= finGroupeCourant(); }

  // ---- reading
  // Moves `nombre` groups on (walking and checking the rest of the current
  // group's fields first when asked); gives the identifier reached.
  [[nodiscard]] Statut avancerGroupeSuivant(std::uint16_t& identifiant, int nombre = 1, bool parcourirChamps = false);
  // Moves `nombre` fields on within the current group.
  [[nodiscard]] Statut avancerChampSuivant(std::uint16_t& rang, const byte*& donnees, std::size_t& taille,
                                           std::uint16_t nombre = 1);
  // The n-th group of that identifier from the start / from the current group.
  [[nodiscard]] Statut rechercherGroupe(std::uint16_t identifiant, std::uint16_t occurrence = 1);
  [[nodiscard]] Statut rechercherGroupeSuivant(std::uint16_t identifiant, std::uint16_t nombre = 1);
  // Field `numero` (from 1) of occurrence `occurrenceGroupe` (from 1) of a group.
  [[nodiscard]] Statut rechercherChamp(std::uint16_t identifiant, std::uint16_t occurrenceGroupe, std::uint16_t numero,
                                       const byte*& donnees, std::size_t& taille);
  [[nodiscard]] Statut lireChampCourant(std::uint16_t& identifiant, std::uint16_t& rang, const byte*& donnees,
                                        std::size_t& taille) const;
  // The identifier of the next group, without moving.
  [[nodiscard]] Statut lireGroupeSuivant(std::uint16_t& identifiant) const;
  // Moves onto the next group; `occurrence` tells which one of its
  // identifier it is, counting from the start of the zone.
  [[nodiscard]] Statut lireGroupeSuivant(std::uint16_t& identifiant, std::uint16_t& occurrence);

  // ---- building (output zones only)
  // A group with no field after the current group; it becomes current.
  [[nodiscard]] Statut ajouterGroupe(std::uint16_t identifiant);
  // A field after the current field of the current group; it becomes current.
  [[nodiscard]] Statut ajouterChamp(const byte* donnees, std::size_t longueur);
  // The value's zone form; an unset value gives an empty field.
  [[nodiscard]] Statut ajouterChamp(const TypeSimple& valeur);
  // Overwrites the current field's bytes (same size only).
  [[nodiscard]] Statut modifierChamp(const byte* donnees, std::size_t longueur);
  [[nodiscard]] Statut redimensionner(std::size_t nouvelleTaille);

  // Header of a group at an offset; its size (2 + the coded length's).
  std::size_t coderEnteteGroupe(std::uint16_t identifiant, std::size_t longueur, std::size_t position);
  // A coded length at an offset; its size.
  std::size_t coderLongueur(std::size_t longueur, std::size_t position);
  [[nodiscard]] Statut decoderEnteteGroupe(std::uint16_t& identifiant, std::size_t& longueur, std::size_t& tailleEntete,
                                           std::size_t position) const;
  [[nodiscard]] Statut decoderLongueur(std::size_t& longueur, std::size_t& taille, std::size_t position) const;

  // ---- sizes of what will be written
  static std::size_t calculerTailleLongueur(std::size_t longueur);
  static std::size_t calculerTailleChamp(std::size_t longueur);
  static std::size_t calculerTailleGroupe(std::size_t longueurChamps);
  // A group of fields of these data sizes.
  static std::size_t calculerTailleGroupe(std::initializer_list<std::size_t> champs);

  // ---- handing over an output
  // The buffer, now the caller's (released with Systeme::liberer); the zone
  // keeps no hold on it.
  byte* ceder();

  // ---- trace (module 9)
  void dump();
  // Printable form of a field: longer than n, its first n - 3 bytes and "...".
  static std::string dumpChamp(const byte* donnees, std::size_t taille, std::size_t n = 60);

  const byte* lireBuffer() const { return lecture_; }
  std::size_t lireTailleBuffer() const { return tailleBuffer_; }
  std::size_t lireTailleDonnees() const { return tailleDonnees_; }
  std::uint16_t lireIdentifiantGroupe() const { return identifiantGroupe_; }
  std::uint32_t lireOrdinalGroupe() const { return ordinalGroupe_; }
  std::uint16_t lireRangChamp() const { return rangChamp_; }
  std::uint32_t lireOrdinalChamp() const { return ordinalChamp_; }

 private:
  std::size_t finGroupeCourant() const { return positionGroupe_ + tailleEnteteGroupe_ + tailleContenuGroupe_; }
  std::size_t finChamp() const { return positionChamp_ + tailleLongueurChamp_ + tailleChamp_; }
  [[nodiscard]] Statut avancerGroupe(std::uint16_t& identifiant, bool parcourirChamps);
  [[nodiscard]] Statut avancerChamp();
  byte* ecriture();

  std::uint16_t identifiantGroupe_ = 0;
  std::size_t positionGroupe_ = 0;
  std::size_t tailleEnteteGroupe_ = 0;
  std::size_t tailleContenuGroupe_ = 0;
  std::uint32_t ordinalGroupe_ = 0;  // counted wide: positions past 65535 stay large
  std::uint16_t rangChamp_ = 0;
  std::size_t positionChamp_ = 0;
  std::size_t tailleLongueurChamp_ = 0;
  std::size_t tailleChamp_ = 0;
  std::uint32_t ordinalChamp_ = 0;
  const byte* lecture_ = nullptr;
  byte* tampon_ = nullptr;  // the buffer of an output zone while it owns it
  std::size_t tailleBuffer_ = 0;
  std::size_t tailleDonnees_ = 0;
};

}  // namespace tarifref
