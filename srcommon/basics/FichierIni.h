#pragma once
// The referential's own reader of the configuration file: sections [name] of
// key = value lines; only ';' starts a comment; section names and keys compare
// without regard to the case of A-Z; at most 30 sections of 30 keys.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Statuts.h"

namespace tarifref {

class RubriqueIni {
 public:
  RubriqueIni(std::string cle, std::string valeur) : cle_(std::move(cle)), valeur_(std::move(valeur)) {}
  virtual ~RubriqueIni() = default;
  const std::string& lireCle() const { return cle_; }
  const std::string& lireValeur() const { return valeur_; }
  bool ok() const { return true; }

 private:
  std::string cle_;
  std::string valeur_;
};

class SectionIni {
 public:
  static constexpr std::size_t NOMBRE_MAX_RUBRIQUES = 30;

  explicit SectionIni(std::string nom) : nom_(std::move(nom)) {}
  virtual ~SectionIni() = default;

  const std::string& lireNom() const { return nom_; }
  // 0, 0xDF13 (30 keys already) or 0xDFFC.
  [[nodiscard]] Statut ajouterRubrique(const char* cle, const char* valeur);
  const RubriqueIni* chercherRubrique(const char* cle) const;
  std::uint16_t lireNombreRubriques() const { return static_cast<std::uint16_t>(rubriques_.size()); }
  bool ok() const { return true; }

 private:
  std::string nom_;
  std::vector<std::unique_ptr<RubriqueIni>> rubriques_;
};

class FichierIni {
 public:
  static constexpr std::size_t NOMBRE_MAX_SECTIONS = 30;
  static constexpr std::size_t LONGUEUR_MAX_LIGNE = 1023;

  FichierIni() = default;
  virtual ~FichierIni() = default;

  // Largest configuration file read, in bytes.
  static constexpr std::uint64_t TAILLE_MAX_FICHIER = 1024 * 1024;

  // parserFichier of the system directory's "korva.ini", a file of trust.
  [[nodiscard]] Statut parserKorvaIni();
  // Drops an earlier parse and reads the whole file; 0 or the first error
  // (every line that parses is kept whatever the others do). The file is
  // opened without waiting and without following a link: a link, a FIFO, a
  // device, a directory or a file larger than TAILLE_MAX_FICHIER is not
  // read (0xDF10). A file of trust (`confiance`, the system's "korva.ini")
  // must moreover belong to root or the running user and be writable by no
  // one else: otherwise it is not read either (0xDF14). The reason of a
  // refusal is traced with the path and kept for the caller.
  [[nodiscard]] Statut parserFichier(const char* nomFichier, bool confiance = false);
  // Why the last parse refused its file ("" when it did not).
  const char* lireRaisonRefus() const { return raisonRefus_; }
  // The value of the first key of that name in the first section of that
  // name, or null; it lives until the next parse.
  const char* lireValeur(const char* section, const char* cle) const;
  std::uint16_t lireNombreSections() const { return static_cast<std::uint16_t>(sections_.size()); }

 private:
  [[nodiscard]] Statut parserLigne(const std::string& ligne);
  [[nodiscard]] Statut parserSection(const std::string& ligne);
  [[nodiscard]] Statut parserRubrique(const std::string& ligne);
  [[nodiscard]] Statut ajouterSection(const char* nom);
  [[nodiscard]] Statut ajouterRubrique(const char* cle, const char* valeur);

  std::vector<std::unique_ptr<SectionIni>> sections_;
  // The last section line was refused: its keys are dropped (0xDF12), not
  // filed under the section before it.
  bool sectionRefusee_ = false;
  const char* raisonRefus_ = "";
};

}  // namespace tarifref
