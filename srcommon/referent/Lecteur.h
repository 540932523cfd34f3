#pragma once
// Reading the referential file format: the header line, the table frames and
// the primitive fields (big-endian numbers, fixed and variable texts, dates,
// packed decimals). Every read checks what is left: a short read or the end
// of the file inside a field is 0xD640, never an overread.
#include <cstdint>
#include <cstdio>

#include "../basics/Statuts.h"
#include "../types/Date.h"
#include "../types/Texte.h"
#include "EnteteReferentiel.h"

namespace tarifref {

class Lecteur {
 public:
  Lecteur(EnteteReferentiel* referentiel, std::FILE* fichier);

  [[nodiscard]] Statut lireUnsignedChar(std::uint8_t* valeur);
  [[nodiscard]] Statut lireUnsignedShort(std::uint16_t* valeur);
  [[nodiscard]] Statut lireSignedShort(std::int16_t* valeur);
  [[nodiscard]] Statut lireUnsignedLong(std::uint32_t* valeur);
  [[nodiscard]] Statut lireSignedLong(std::int32_t* valeur);
  // n characters, no terminator; CR_FIN_FICHIER (0xFFFF) at the end of the
  // file before any byte.
  [[nodiscard]] Statut lireChaineFixe(char* chaine, std::size_t n);
  // Characters up to the terminator; an empty text leaves the target as it
  // was. 0, 0xD640 (no terminator before the end) or 0xDFFC.
  [[nodiscard]] Statut lireChaineVariable(Texte& cible, char terminateur = '\0');
  [[nodiscard]] Statut lireDate(Date* date);
  // 8 ASCII digits YYYYMMDD.
  [[nodiscard]] Statut lireDateEntete(Date& date);
  [[nodiscard]] Statut lireDouble(double* valeur);

  [[nodiscard]] Statut lireCRC(std::uint16_t* crc);
  // The 4 characters at offset 18 and a NUL; the position is kept.
  [[nodiscard]] Statut lireVersion(char* version);
  [[nodiscard]] Statut lireEnteteRef();
  [[nodiscard]] Statut lireEnteteModif();
  // 0, 0xD640, or CR_FIN_FICHIER at a clean end of the file.
  [[nodiscard]] Statut lireEnteteTable(char* identifiant, std::uint32_t* nombreLignes, std::int32_t& position);
  [[nodiscard]] Statut tableSuivante();

  // Where the last field read starts (the end for a fixed text); -1 when the
  // stream cannot tell.
  std::int32_t positionChamp() const;
  std::uint32_t lireTailleTable() const { return tailleTable_; }
  // Bytes between the current position and the end of the file.
  std::uint64_t octetsRestants() const;

  static int convertirHexa(char c);
  // Digits with at most one point: the digits as a number divided by 10 to
  // the count of digits after the point.
  static double convertirChaineFlottant(const char* chaine);
  // Letters A-Z and digits, then only blanks (all blanks pass).
  static bool controlerCode(const char* code, std::size_t n) {
    std::size_t i = 0;
    while (i < n && ((code[i] >= 'A' && code[i] <= 'Z') || (code[i] >= '0' && code[i] <= '9'))) ++i;
    while (i < n && code[i] == ' ') ++i;
    return i == n;
  }
  static bool codeRenseigne(const char* code, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (code[i] != ' ') return true;
    return false;
  }
  static bool chaineVarRenseigne(const char* chaine) { return chaine[0] != '\0'; }
  static bool controlerBooleen(char c) { return c == 'O' || c == 'N'; }
  static bool controlerCoefficient(double valeur) { return valeur >= 0; }

  bool ok() const;

 private:
  struct Fichier;
  struct ValeursEntete;
  // The header line, in its parts: each part's failure writes its line and
  // gives the file's status; the referential changes only at the end.
  [[nodiscard]] Statut lireEntete(const Fichier& genre);
  [[nodiscard]] Statut lireCrcEtNom(const Fichier& genre);
  [[nodiscard]] Statut lireChampsEntete(const Fichier& genre, ValeursEntete& valeurs);
  [[nodiscard]] Statut lireCommentaireEntete(const Fichier& genre, Texte& commentaire);
  void appliquerEntete(const Fichier& genre, const ValeursEntete& valeurs);
  [[nodiscard]] static Statut echecEntete(const Fichier& genre, const char* detail);
  [[nodiscard]] Statut lireSeparateur(const Fichier& genre);
  [[nodiscard]] Statut lireChampEntete(char* cible, std::size_t n);
  [[nodiscard]] Statut lireOctets(unsigned char* octets, std::size_t n);
  // Up to n bytes from the stream; the count read.
  std::size_t prendre(unsigned char* octets, std::size_t n);

  EnteteReferentiel* referentiel_;
  std::FILE* fichier_;
  std::uint32_t tailleTable_ = 0;
  // Bytes between the position of the last field and the stream's.
  long recul_ = 0;
};

}  // namespace tarifref
