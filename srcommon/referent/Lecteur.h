#pragma once
// Reading the referential file format: the header line, the table frames and
// the primitive fields (big-endian numbers, fixed and variable texts, dates,
// packed decimals). Every read checks what is left: a short read or the end
// of the file inside a field is 0xD640, never an overread.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <korva/bloc_aligne.h>
#include <korva/endian.h>

#include "../basics/Statuts.h"
#include "../types/Date.h"
#include "../types/Texte.h"
#include "EnteteReferentiel.h"

namespace tarifref {

class Lecteur {
 public:
  Lecteur(EnteteReferentiel* referentiel, std::FILE* fichier);
  // Reads the bytes given (a record read at its offset), which lie at
  // `position` in the file, and nothing past them: their end is the end of
  // the file for this reader. The bytes outlive the reader.
  Lecteur(EnteteReferentiel* referentiel, std::span<const unsigned char> octets, std::int64_t position);
  // Leaves the stream alone: the block read ahead is given back by whoever
  // asked for it (Table::lireTable), while the stream is surely open.
  ~Lecteur() = default;
  Lecteur(const Lecteur&) = delete;
  Lecteur& operator=(const Lecteur&) = delete;

  // Big-endian numbers.
  [[nodiscard]] Statut lireUnsignedChar(std::uint8_t* valeur) { return lireOctets(valeur, 1); }
  [[nodiscard]] Statut lireUnsignedShort(std::uint16_t* valeur) {
    std::uint8_t o[2];
    const Statut cr = lireOctets(o, sizeof o);
    if (cr == CR_OK) *valeur = korva::get_be16(o);
    return cr;
  }
  [[nodiscard]] Statut lireSignedShort(std::int16_t* valeur);
  [[nodiscard]] Statut lireUnsignedLong(std::uint32_t* valeur) {
    std::uint8_t o[4];
    const Statut cr = lireOctets(o, sizeof o);
    if (cr == CR_OK) *valeur = korva::get_be32(o);
    return cr;
  }
  [[nodiscard]] Statut lireSignedLong(std::int32_t* valeur);
  // Whether the fields are read in blocks (see lireParBlocs).
  bool parBlocs() const { return courant_ != nullptr || resteBlocs_ != 0; }
  // What the block read ahead holds and is not taken yet (empty outside
  // lireParBlocs), and taking n of those bytes as fields of fixed width.
  std::span<const unsigned char> blocLu() const {
    return courant_ == nullptr ? std::span<const unsigned char>() : std::span<const unsigned char>(courant_, fin_);
  }
  void avancer(std::size_t n) {
    if (n == 0) return;
    courant_ += n;
    recul_ = 0;
  }
  // The next n bytes when the block read ahead holds them (then taken as a
  // fixed text is), else null and nothing taken: a field checked where it
  // lies before it is copied.
  const char* prendreDansBloc(std::size_t n) {
    if (courant_ == nullptr || static_cast<std::size_t>(fin_ - courant_) < n) return nullptr;
    const char* champ = reinterpret_cast<const char*>(courant_);
    courant_ += n;
    recul_ = 0;
    return champ;
  }
  // n characters, no terminator; CR_FIN_FICHIER (0xFFFF) at the end of the
  // file before any byte.
  [[nodiscard]] Statut lireChaineFixe(char* chaine, std::size_t n) {
    if (courant_ == nullptr || static_cast<std::size_t>(fin_ - courant_) < n) return lireChaineFixeFlux(chaine, n);
    std::memcpy(chaine, courant_, n);
    courant_ += n;
    // The recorded position is the end of the field for fixed texts.
    recul_ = 0;
    return CR_OK;
  }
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

  // The next n bytes (a table's rows, at most what the file holds) are read
  // from the file in large blocks rather than through the stream's small
  // buffer; rendre() puts the stream back where the fields read end. Every
  // other method of the reader that positions the stream calls it first.
  void lireParBlocs(std::uint64_t n);
  [[nodiscard]] bool rendre();

  // Where the last field read starts (the end for a fixed text); -1 when the
  // stream cannot tell.
  std::int32_t positionChamp() const;
  std::uint32_t lireTailleTable() const { return tailleTable_; }
  // Bytes between the current position and the end of the file.
  std::uint64_t octetsRestants() const;

  // Fills the bytes from the file at that offset, without the stream's
  // position (pread on its descriptor): false on an error (errno in
  // erreur) or at the end of the file before they are all read (erreur 0).
  [[nodiscard]] static bool lireA(std::FILE* fichier, std::uint64_t position, std::span<unsigned char> octets,
                                  int& erreur);

  static int convertirHexa(char c);
  // Digits with at most one point: the digits as a number divided by 10 to
  // the count of digits after the point.
  static double convertirChaineFlottant(const char* chaine);
  // Letters A-Z and digits, then only blanks (all blanks pass). From 8 to
  // 16 characters (an act code has 13) they are checked side by side: a code
  // mixes letters, digits and blanks, whose changes a test a character would
  // mispredict.
  static bool controlerCode(const char* code, std::size_t n) {
#if defined(__SSE2__)
    if (n >= 8 && n <= 16) {
      // The first eight bytes, and the last n - 8 in the high half (read as
      // the eight bytes ending the field, shifted down): no byte past it.
      std::uint64_t bas = 0, haut = 0;
      std::memcpy(&bas, code, 8);
      std::memcpy(&haut, code + n - 8, 8);
      haut = n == 8 ? 0 : haut >> (8 * (16 - n));
      const __m128i v = _mm_set_epi64x(static_cast<long long>(haut), static_cast<long long>(bas));
      // x - 'A' at most 25 (unsigned) for a letter, x - '0' at most 9 for a digit.
      const __m128i lettre = _mm_sub_epi8(v, _mm_set1_epi8('A'));
      const __m128i chiffre = _mm_sub_epi8(v, _mm_set1_epi8('0'));
      const __m128i caractere = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(lettre, _mm_set1_epi8(25)), lettre),
                                             _mm_cmpeq_epi8(_mm_min_epu8(chiffre, _mm_set1_epi8(9)), chiffre));
      const unsigned champ = (1u << n) - 1;
      const unsigned caracteres = static_cast<unsigned>(_mm_movemask_epi8(caractere)) & champ;
      const unsigned blancs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) & champ;
      // The characters one run from the first, the blanks all the others.
      return (caracteres & (caracteres + 1)) == 0 && blancs == (champ & ~caracteres);
    }
#endif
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
  [[nodiscard]] Statut lireOctets(unsigned char* octets, std::size_t n) {
    if (courant_ == nullptr || static_cast<std::size_t>(fin_ - courant_) < n) return lireOctetsFlux(octets, n);
    std::memcpy(octets, courant_, n);
    courant_ += n;
    // The field's position is its start.
    recul_ = static_cast<long>(n);
    return CR_OK;
  }
  // The same, past the block read ahead.
  [[nodiscard]] Statut lireOctetsFlux(unsigned char* octets, std::size_t n);
  [[nodiscard]] Statut lireChaineFixeFlux(char* chaine, std::size_t n);
  // Up to n bytes from the stream; the count read.
  std::size_t prendre(unsigned char* octets, std::size_t n);
  // The next byte, EOF at the end.
  int caractere() {
    if (courant_ != fin_) return *courant_++;
    if (resteBlocs_ != 0 && remplir()) return *courant_++;
    return fichier_ != nullptr ? getc_unlocked(fichier_) : EOF;
  }
  // The next block of the bytes announced to lireParBlocs; false when none.
  bool remplir();
  // The stream's position less the bytes read ahead in the block.
  long position() const;

  EnteteReferentiel* referentiel_;
  std::FILE* fichier_;
  std::uint32_t tailleTable_ = 0;
  // Bytes between the position of the last field and the reader's.
  long recul_ = 0;
  // Read ahead by lireParBlocs: [courant_, fin_) not yet taken, and what of
  // the announced bytes is still in the file.
  std::unique_ptr<korva::BlocAligne> bloc_;
  const unsigned char* courant_ = nullptr;
  const unsigned char* fin_ = nullptr;
  std::uint64_t resteBlocs_ = 0;
  // Reading bytes given: where they begin, and their offset in the file.
  const unsigned char* debutOctets_ = nullptr;
  std::int64_t positionOctets_ = 0;
};

}  // namespace tarifref
