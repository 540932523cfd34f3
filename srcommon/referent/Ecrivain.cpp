/*
 * Serialises values into an open FILE in a fixed binary layout and fills in afterwards the fields
 * whose values are known late. The field writers turn each value into bytes and pass them to
 * ecrireOctets, which also adds them to tailleDonnees_. A table starts with ecrireEnteteTable,
 * which leaves a zero size and restarts the count; once its rows are written, ecrireTailleDonnees
 * seeks back and stores the count. ecrirePositionActe and ecrireCRC overwrite earlier bytes in the
 * same way. Each successful patch leaves the file at its end, where the next append must go.
 */
#include "Ecrivain.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "../basics/Assertion.h"
#include "../basics/Trace.h"

namespace tarifref {

// Only stores the two pointers: the class neither closes the file nor frees the referential, so
// both must outlive it.
Ecrivain::Ecrivain(EnteteReferentiel* referentiel, std::FILE* fichier) : referentiel_(referentiel), fichier_(fichier) {}

// The checking lies in the assertions. The result is true whenever the method returns, so callers
// ignore it.
bool Ecrivain::ok() const {
  TR_ASSERT_TEXTE(referentiel_ != nullptr, "pReferentiel!=__null");
  TR_ASSERT_TEXTE(fichier_ != nullptr, "pFichier!=__null");
  return true;
}

Statut Ecrivain::ecrireOctets(const void* octets, std::size_t n) {
  ok();
  // With n at 0 fwrite is skipped, so an empty field succeeds and adds nothing to the count.
  if (n > 0 && std::fwrite(octets, 1, n, fichier_) != n) return CR_ECRITURE;
  tailleDonnees_ += static_cast<std::uint32_t>(n);
  return CR_OK;
}

Statut Ecrivain::ecrireUnsignedChar(std::uint8_t valeur) { return ecrireOctets(&valeur, 1); }

Statut Ecrivain::ecrireUnsignedShort(std::uint16_t valeur) {
  // Shifts put the high byte first whatever the host's byte order: 0x1234 is written as 12 34.
  const unsigned char o[2] = {static_cast<unsigned char>(valeur >> 8), static_cast<unsigned char>(valeur)};
  return ecrireOctets(o, sizeof o);
}

Statut Ecrivain::ecrireSignedShort(std::int16_t valeur) {
  // The cast keeps the two's complement bits, which the reader casts back: -2 goes out as FF FE.
  return ecrireUnsignedShort(static_cast<std::uint16_t>(valeur));
}

Statut Ecrivain::ecrireUnsignedLong(std::uint32_t valeur) {
  const unsigned char o[4] = {static_cast<unsigned char>(valeur >> 24), static_cast<unsigned char>(valeur >> 16),
                              static_cast<unsigned char>(valeur >> 8), static_cast<unsigned char>(valeur)};
  return ecrireOctets(o, sizeof o);
}

Statut Ecrivain::ecrireSignedLong(std::int32_t valeur) {
  return ecrireUnsignedLong(static_cast<std::uint32_t>(valeur));
}

// Writes no terminator and does not look for one: the caller must supply at least n readable
// characters.
Statut Ecrivain::ecrireChaineFixe(const char* chaine, std::size_t n) { return ecrireOctets(chaine, n); }

Statut Ecrivain::ecrireChaineVariable(const char* chaine) {
  const char* texte = chaine == nullptr ? "" : chaine;
  return ecrireOctets(texte, std::strlen(texte) + 1);
}

Statut Ecrivain::ecrireDate(const Date& date) {
  const std::uint16_t annee = date.lireAnnee();
  // Binary form, unlike the header's text date: the year 2024 is 07 E8, followed by one byte each
  // for month and day.
  const unsigned char o[4] = {static_cast<unsigned char>(annee >> 8), static_cast<unsigned char>(annee),
                              date.lireMois(), date.lireJour()};
  return ecrireOctets(o, sizeof o);
}

Statut Ecrivain::ecrireDateEntete(const Date& date) {
  char texte[16];
  // The moduli cap each part at its width, so the text is exactly the 8 digits written below.
  std::snprintf(texte, sizeof texte, "%04u%02u%02u", unsigned{date.lireAnnee()} % 10000u,
                unsigned{date.lireMois()} % 100u, unsigned{date.lireJour()} % 100u);
  return ecrireOctets(texte, 8);
}

Statut Ecrivain::ecrireDouble(double valeur) {
  if (!std::isfinite(valeur)) return CR_ECRITURE;
  // Negative zero compares equal to zero, so it is stored without a sign.
  const bool negatif = valeur < 0;
  const double absolu = std::fabs(valeur);
  // log10 has no finite value for zero. The -1 sends it down the path of numbers below 1, with a
  // single integer digit.
  const int e = absolu == 0 ? -1 : static_cast<int>(std::floor(std::log10(absolu)));
  int k = e >= 0 ? e + 1 : 1;
  // The decimal text has 15 characters: k integer digits, a point, 14 - k
  // decimals. Rounding can carry into one more integer digit
  // (9.99999999999999 -> 10.0000000000000), and log10 can be one off near a
  // power of 10: the count is taken from the formatted text.
  char texte[32];
  std::size_t n = 0;
  // A pass whose integer digits match k ends the loop; otherwise the text is formatted again with
  // the count found. n stays 0 if no pass settles, which the test after the loop refuses.
  for (int essai = 0; essai < 3; ++essai) {
    if (k > 14) return CR_ECRITURE;
    const auto r = std::to_chars(texte, texte + sizeof texte - 2, absolu, std::chars_format::fixed, 14 - k);
    if (r.ec != std::errc{}) return CR_ECRITURE;
    n = static_cast<std::size_t>(r.ptr - texte);
    const char* point = static_cast<const char*>(std::memchr(texte, '.', n));
    const int entiers = point ? static_cast<int>(point - texte) : static_cast<int>(n);
    if (entiers == k) break;
    k = entiers;
    n = 0;
  }
  if (n == 0 || k > 14) return CR_ECRITURE;
  // At 14 integer digits the precision is 0 and to_chars writes no point. Adding it gives the 15
  // characters, and the reader refuses a number without one.
  if (k == 14) texte[n++] = '.';
  if (n != 15) return CR_ECRITURE;
  auto quartet = [](char c) -> unsigned { return c == '.' ? 0xFu : static_cast<unsigned>(c - '0'); };
  unsigned char o[8];
  // The sign takes the high half of the first byte and the first digit the low half; the other 14
  // characters go two to a byte, the point as 0xF. For example, -123.45 becomes "123.45000000000",
  // then 11 23 F4 50 00 00 00 00.
  o[0] = static_cast<unsigned char>((negatif ? 0x10u : 0u) + quartet(texte[0]));
  for (int i = 0; i < 7; ++i)
    o[i + 1] = static_cast<unsigned char>((quartet(texte[1 + 2 * i]) << 4) | quartet(texte[2 + 2 * i]));
  return ecrireOctets(o, sizeof o);
}

bool Ecrivain::texteEnteteValide(const char* texte) {
  return texte == nullptr || std::strpbrk(texte, "\r\n") == nullptr;
}

bool Ecrivain::commentaireValide(const char* texte) { return texte == nullptr || std::strchr(texte, '\r') == nullptr; }

Statut Ecrivain::ecrireEntete(const char* nomFichier, const Date& date, const char* versionMinimale,
                              std::uint32_t revision, const char* variante) {
  ok();
  const EnteteReferentiel& r = *referentiel_;
  // The fixed fields take no line end. The comment runs to the CR: a CR
  // inside it would end it early on reading and shift every frame after it;
  // any other byte, LF included, reads back as written.
  for (const char* texte : {nomFichier, versionMinimale, variante, static_cast<const char*>(r.version),
                            static_cast<const char*>(r.versionBaseCCAM)}) {
    if (!texteEnteteValide(texte)) {
      Trace::erreur(TR_SAUVEGARDE, "texte de l'entete invalide (retour chariot ou saut de ligne)");
      return CR_PARAMETRE_INVALIDE;
    }
  }
  if (!commentaireValide(r.commentaire.lireValeur())) {
    Trace::erreur(TR_SAUVEGARDE, "commentaire de l'entete invalide (retour chariot)");
    return CR_PARAMETRE_INVALIDE;
  }
  // The same limit as on reading; it also keeps the number within its five digits.
  if (revision > 65535) return CR_PARAMETRE_INVALIDE;
  if (std::fseek(fichier_, 0, SEEK_SET) != 0) {
    Trace::ecrire(TR_SAUVEGARDE, "ERREUR : probleme de positionnement en debut de fichier");
    return CR_ECRITURE;
  }
  return ecrireEnteteBrut(nomFichier, date, versionMinimale, revision, variante);
}

namespace {

// n characters of the text, cut or blank-filled.
void champFixe(char* cible, const char* texte, std::size_t n) {
  std::memset(cible, ' ', n);
  if (texte == nullptr) return;
  // Looks at no more than n characters, so a longer text is cut: "AB" in a field of 4 gives "AB"
  // and two blanks.
  const std::size_t l = strnlen(texte, n);
  std::memcpy(cible, texte, l);
}

}  // namespace

Statut Ecrivain::ecrireEnteteBrut(const char* nomFichier, const Date& date, const char* versionMinimale,
                                  std::uint32_t revision, const char* variante) {
  const EnteteReferentiel& r = *referentiel_;
  char ligne[60];
  // The blanks left between the fields are the separator bytes that the reader skips one at a
  // time. Its lireVersion also relies on the version starting at offset 18.
  std::memset(ligne, ' ', sizeof ligne);
  std::memcpy(ligne, "0000", 4);
  champFixe(ligne + 5, nomFichier, 12);
  champFixe(ligne + 18, r.version, 4);
  champFixe(ligne + 23, r.versionBaseCCAM, 5);
  char dateTexte[16];
  std::snprintf(dateTexte, sizeof dateTexte, "%04u%02u%02u", unsigned{date.lireAnnee()} % 10000u,
                unsigned{date.lireMois()} % 100u, unsigned{date.lireJour()} % 100u);
  std::memcpy(ligne + 29, dateTexte, 8);
  champFixe(ligne + 38, versionMinimale, 4);
  char revisionTexte[8];
  std::snprintf(revisionTexte, sizeof revisionTexte, "%05u", static_cast<unsigned>(revision));
  std::memcpy(ligne + 43, revisionTexte, 5);
  champFixe(ligne + 49, variante, 10);
  // The first byte ends the comment on reading; the reader then consumes the other two.
  static const unsigned char fin[3] = {0x0D, 0x0A, 0x1A};
  const char* commentaire = r.commentaire.lireValeur();
  if (ecrireOctets(ligne, sizeof ligne) != CR_OK || ecrireOctets(commentaire, std::strlen(commentaire)) != CR_OK ||
      ecrireOctets(fin, sizeof fin) != CR_OK) {
    Trace::ecrire(TR_SAUVEGARDE, "ERREUR : probleme d'ecriture de l'entete");
    return CR_ECRITURE;
  }
  return CR_OK;
}

Statut Ecrivain::ecrireEnteteTable(const char* identifiant, std::uint32_t nombreLignes) {
  ok();
  if (std::strlen(identifiant) != 3) return CR_ECRITURE;
  if (ecrireChaineFixe(identifiant, 3) != CR_OK || ecrireUnsignedLong(nombreLignes) != CR_OK) return CR_ECRITURE;
  // Taken before the placeholder is written, so that it points at the size field itself.
  const std::int32_t p = lirePositionFinFichier();
  if (p < 0) return CR_ECRITURE;
  positionTaille_ = p;
  if (ecrireUnsignedLong(0) != CR_OK) return CR_ECRITURE;
  // Reset last, so that the 11 header bytes are not part of the data size.
  tailleDonnees_ = 0;
  return CR_OK;
}

Statut Ecrivain::ecrireTailleDonnees() {
  ok();
  // Writing the size adds 4 to the count. With 100 bytes of rows, restoring it keeps
  // lireTailleDonnees at 100 instead of 104.
  const std::uint32_t taille = tailleDonnees_;
  if (std::fseek(fichier_, positionTaille_, SEEK_SET) != 0) return CR_ECRITURE;
  const Statut cr = ecrireUnsignedLong(taille);
  tailleDonnees_ = taille;
  if (std::fseek(fichier_, 0, SEEK_END) != 0) return CR_ECRITURE;
  return cr;
}

// Gives the current offset, which is the end of the file only while the stream stands there. An
// offset beyond 32 signed bits gives -1, like a failed ftell.
std::int32_t Ecrivain::lirePositionFinFichier() const {
  const long p = std::ftell(fichier_);
  return p < 0 || p > INT32_MAX ? -1 : static_cast<std::int32_t>(p);
}

Statut Ecrivain::ecrirePositionActe(std::int32_t debutIndex, std::uint32_t ligne) {
  ok();
  // Must be read before the seek: this offset is the value stored in the row.
  const std::int32_t courante = lirePositionFinFichier();
  if (courante < 0 || debutIndex < 0) return CR_ECRITURE;
  // 11-byte frame header, then 17-byte rows whose position follows a 13-character code.
  const std::int64_t champ = std::int64_t{debutIndex} + 24 + 17 * std::int64_t{ligne};
  // For a frame at 100 and row 2 the field is at 100 + 24 + 34 = 158. The 64-bit sum lets an
  // excessive row number be refused here instead of wrapping.
  if (champ > INT32_MAX || std::fseek(fichier_, static_cast<long>(champ), SEEK_SET) != 0) return CR_ECRITURE;
  const std::uint32_t taille = tailleDonnees_;
  const Statut cr = ecrireSignedLong(courante);
  tailleDonnees_ = taille;
  if (std::fseek(fichier_, 0, SEEK_END) != 0) return CR_ECRITURE;
  return cr;
}

Statut Ecrivain::ecrireCRC(std::uint16_t crc) {
  ok();
  char texte[8];
  std::snprintf(texte, sizeof texte, "%04X", unsigned{crc});
  // Calls fwrite directly, so the four hexadecimal digits replace "0000" without changing the data
  // count.
  if (std::fseek(fichier_, 0, SEEK_SET) != 0 || std::fwrite(texte, 1, 4, fichier_) != 4) return CR_ECRITURE;
  return std::fseek(fichier_, 0, SEEK_END) == 0 ? CR_OK : CR_ECRITURE;
}

}  // namespace tarifref
