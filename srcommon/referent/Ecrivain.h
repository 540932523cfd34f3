#pragma once
// Writing the referential file format. Every write is checked (0xD700), and
// the bytes written through the primitives since the last table header are
// counted to patch the table's data size.
#include <cstdint>
#include <cstdio>

#include "../basics/Statuts.h"
#include "../types/Date.h"
#include "EnteteReferentiel.h"

namespace tarifref {

class Ecrivain {
 public:
  Ecrivain(EnteteReferentiel* referentiel, std::FILE* fichier);

  [[nodiscard]] Statut ecrireUnsignedChar(std::uint8_t valeur);
  [[nodiscard]] Statut ecrireUnsignedShort(std::uint16_t valeur);
  [[nodiscard]] Statut ecrireSignedShort(std::int16_t valeur);
  [[nodiscard]] Statut ecrireUnsignedLong(std::uint32_t valeur);
  [[nodiscard]] Statut ecrireSignedLong(std::int32_t valeur);
  [[nodiscard]] Statut ecrireChaineFixe(const char* chaine, std::size_t n);
  // The characters and a 0x00; a null text is the 0x00 alone.
  [[nodiscard]] Statut ecrireChaineVariable(const char* chaine);
  [[nodiscard]] Statut ecrireDate(const Date& date);
  [[nodiscard]] Statut ecrireDateEntete(const Date& date);
  // 8 bytes of packed decimal; a number of more than 14 integer digits (or not
  // finite) cannot be written: 0xD700.
  [[nodiscard]] Statut ecrireDouble(double valeur);

  // The whole header line at offset 0, with "0000" in place of the CRC. The
  // fixed fields (name, versions, variant) must not hold CR or LF, the
  // comment no CR: such a text is refused with 0xF802 before anything is written.
  [[nodiscard]] Statut ecrireEntete(const char* nomFichier, const Date& date, const char* versionMinimale,
                                    std::uint32_t revision, const char* variante);
  [[nodiscard]] Statut ecrireEnteteTable(const char* identifiant, std::uint32_t nombreLignes);
  [[nodiscard]] Statut ecrireTailleDonnees();
  std::uint32_t lireTailleDonnees() const { return tailleDonnees_; }
  std::int32_t lirePositionFinFichier() const;
  // Writes the current offset into the position field of row i of the index
  // table whose frame starts at debutIndex, then returns to the end.
  [[nodiscard]] Statut ecrirePositionActe(std::int32_t debutIndex, std::uint32_t ligne);
  [[nodiscard]] Statut ecrireCRC(std::uint16_t crc);

  // A text that may go into a fixed field of the header line: no CR, no LF.
  static bool texteEnteteValide(const char* texte);
  // A comment that reads back whole: no CR (its terminator).
  static bool commentaireValide(const char* texte);

  bool ok() const;

 private:
  [[nodiscard]] Statut ecrireOctets(const void* octets, std::size_t n);
  [[nodiscard]] Statut ecrireEnteteBrut(const char* nomFichier, const Date& date, const char* versionMinimale,
                                        std::uint32_t revision, const char* variante);

  EnteteReferentiel* referentiel_;
  std::FILE* fichier_;
  std::uint32_t tailleDonnees_ = 0;
  std::int32_t positionTaille_ = 0;
};

}  // namespace tarifref
