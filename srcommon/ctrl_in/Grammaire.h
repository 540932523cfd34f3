#pragma once
// The service grammar's nodes: a group descriptor (`Groupe`) and its field
// descriptors (`Champ`), a named node whose children are groups or nested
// super-groups (`SuperGroupe`), and one child slot with its occurrence
// bounds (`OccurrenceGroupe`). A root super-group is a service; the grammar
// is a tree whose leaves point into the shared table of groups.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "../basics/Statuts.h"
#include "../types/Date.h"
#include "../types/ListeCodes.h"
#include "../types/Numeriques.h"
#include "../types/Texte.h"

namespace tarifref {

// Statuses of the grammar and of the input checks.
inline constexpr Statut CR_CHAMP_INVALIDE = 0x9000;      // + the field's ordinal in the zone
inline constexpr Statut CR_GROUPE_INATTENDU = 0xA000;    // + the group's ordinal
inline constexpr Statut CR_NOMBRE_CHAMPS = 0xA800;       // + the group's ordinal
inline constexpr Statut CR_OCCURRENCES_GROUPE = 0xB000;  // + the group's identifier
inline constexpr Statut CR_DESCRIPTIF_INCONNU = 0xDFFF;  // unknown format or type, too many children

// A field turned into a value of its descriptor's type (a rate is a
// Coefficient read with 2 implied decimals).
using ValeurChamp = std::variant<std::monostate, Code, Texte, Booleen, Date, Nombre, Montant, Coefficient>;

// The value as a simple value (null for none).
const TypeSimple* valeurSimple(const ValeurChamp& valeur);

class Champ {
 public:
  // Letters A, N, D, E, I of the descriptor table.
  enum class Format : std::uint8_t { Alphanumerique = 0, Numerique = 1, Date = 2, Texte = 3, Brut = 4 };
  // Letters C, T, B, D, N, M, F, X, A: the value a field becomes.
  enum class Type : std::uint8_t {
    Code = 0,
    Texte = 1,
    Booleen = 2,
    Date = 3,
    Nombre = 4,
    Montant = 5,
    Coefficient = 6,  // 3 implied decimals
    Taux = 7,         // a coefficient with 2 implied decimals
    Aucun = 8,        // read raw only
  };

  static bool lireFormat(char lettre, Format& format);
  static bool lireType(char lettre, Type& type);
  static const char* nomType(Type type);

  Champ() = default;
  // 0 or 0xDFFC (the allowed values not copied).
  [[nodiscard]] Statut initialiser(Format format, Type type, std::uint16_t minimum, std::uint16_t maximum,
                                   const ListeCodes& valeurs);

  // Size, characters, date and allowed values: 0, 0x9000 (the caller adds
  // the field's ordinal) or 0xDFFF for a format it does not know.
  [[nodiscard]] Statut controler(const byte* donnees, std::size_t taille) const;
  // Trailing blanks of A and E fields, leading zeros of N fields (one digit kept).
  void reduire(const byte*& donnees, std::size_t& taille) const;
  // The checked, trimmed field as a value of the field's type.
  [[nodiscard]] Statut transformer(const byte* donnees, std::size_t taille, ValeurChamp& valeur) const;
  void dump() const;

  Format lireFormat() const { return format_; }
  Type lireType() const { return type_; }
  std::uint16_t lireMinimum() const { return minimum_; }
  std::uint16_t lireMaximum() const { return maximum_; }

 private:
  Format format_ = Format::Brut;
  Type type_ = Type::Aucun;
  std::uint16_t minimum_ = 0;
  std::uint16_t maximum_ = 0;
  ListeCodes valeurs_;
};

class Groupe {
 public:
  // An identifier (never 0) and the number of fields announced.
  Groupe(std::uint16_t identifiant, std::uint16_t capacite);
  virtual ~Groupe() = default;

  // 0, 0xDFFF (all announced fields described) or 0xDFFC.
  [[nodiscard]] Statut ajouterChamp(Champ::Format format, Champ::Type type, std::uint16_t minimum,
                                    std::uint16_t maximum, const ListeCodes& valeurs);
  // Field by index from 0.
  const Champ& lireChamp(std::uint16_t n) const;
  std::uint16_t lireNbChamps() const { return static_cast<std::uint16_t>(champs_.size()); }
  std::uint16_t lireIdentifiant() const { return identifiant_; }
  bool ok() const { return true; }
  void dump() const;

 private:
  std::uint16_t identifiant_;
  std::uint16_t capacite_;
  std::vector<Champ> champs_;
};

class SuperGroupe;

class OccurrenceGroupe {
 public:
  OccurrenceGroupe(const Groupe* groupe, std::uint16_t minimum, std::uint16_t maximum);
  OccurrenceGroupe(std::unique_ptr<SuperGroupe> superGroupe, std::uint16_t minimum, std::uint16_t maximum);
  OccurrenceGroupe(OccurrenceGroupe&&) noexcept;
  OccurrenceGroupe& operator=(OccurrenceGroupe&&) noexcept;
  ~OccurrenceGroupe();

  // The group's identifier, or that of a child super-group's first child,
  // recursively (0 when there is none).
  std::uint16_t lireIdentifiantAttendu() const;
  const Groupe* lireGroupe() const { return groupe_; }
  const SuperGroupe* lireSuperGroupe() const { return superGroupe_.get(); }
  std::uint16_t lireMin() const { return minimum_; }
  // 0: no limit.
  std::uint16_t lireMax() const { return maximum_; }
  bool ok() const { return (groupe_ != nullptr) != (superGroupe_ != nullptr); }
  void dump() const;

 private:
  std::uint16_t minimum_;
  std::uint16_t maximum_;
  const Groupe* groupe_ = nullptr;
  std::unique_ptr<SuperGroupe> superGroupe_;
};

class SuperGroupe {
 public:
  SuperGroupe(std::uint16_t numero, std::string nom, std::uint16_t capacite);
  virtual ~SuperGroupe() = default;

  // 0 or 0xDFFF (all announced children added).
  [[nodiscard]] Statut ajouterFils(const Groupe* groupe, std::uint16_t minimum, std::uint16_t maximum);
  [[nodiscard]] Statut ajouterFils(std::unique_ptr<SuperGroupe> superGroupe, std::uint16_t minimum,
                                   std::uint16_t maximum);
  const OccurrenceGroupe& lireFils(std::uint16_t n) const;
  const char* lireNom() const { return nom_.c_str(); }
  std::uint16_t lireNumero() const { return numero_; }
  std::uint16_t lireNbFils() const { return static_cast<std::uint16_t>(fils_.size()); }
  std::uint16_t lireMaxFils() const { return capacite_; }
  bool ok() const { return true; }
  void dump() const;

 private:
  [[nodiscard]] Statut verifierPlace() const;

  std::uint16_t numero_;
  std::string nom_;
  std::uint16_t capacite_;
  std::vector<OccurrenceGroupe> fils_;
};

}  // namespace tarifref
