#pragma once
// Base of the service operations: reads the service's input zone against its
// super-group of the grammar and builds its output zone. Every operation
// takes the service's status first and does nothing once it is not 0 (the
// sticky status), so a service calls them one after the other and looks at
// the status once at the end. Extracted values are the caller's.
#include <cstdint>
#include <memory>

#include "../basics/Statuts.h"
#include "../ctrl_in/Controleurs.h"
#include "../types/Date.h"
#include "../types/ListeCodes.h"
#include "../types/Numeriques.h"
#include "../types/Texte.h"

namespace tarifref {

inline constexpr Statut CR_TROU_MODIFICATEURS = 0xD107;  // hole in the list of modifiers
inline constexpr Statut CR_LISTE_DENTS = 0xD108;         // duplicate tooth or hole in the list of teeth
inline constexpr Statut CR_NUMERO_PRESTATION = 0xE000;   // + the line whose service number differs

// The fields of a service's input as one recipe reads them (see
// Fonctions::lireEntree): 'c' a code, 'p' a phase, 'm' an amount, 'k' a
// coefficient, 't' a text, 'n' a birth date. The codes are numbered in their
// order; a field is set once the status is 0.
struct Entree {
  std::unique_ptr<Code> codes[3];
  std::unique_ptr<Code> phase;
  std::unique_ptr<Montant> montant;
  std::unique_ptr<Coefficient> coefficient;
  std::unique_ptr<Texte> texte;
  std::unique_ptr<Date> naissance;

  const Code& code(int i) const { return *codes[i]; }
};

class Fonctions {
 public:
  // The input zone (null when the service has none) read in exhaustive mode
  // against the service's super-group.
  Fonctions(Zone* zin, const SuperGroupe* superGroupe);
  virtual ~Fonctions();
  Fonctions(const Fonctions&) = delete;
  Fonctions& operator=(const Fonctions&) = delete;

  // The identifier of the input group the next field belongs to; 0 when the
  // input is finished.
  void positionnerGroupeSuivant(Statut& cr, std::uint16_t& identifiant);
  void ignoreChamp(Statut& cr);
  std::unique_ptr<Code> extraireCode(Statut& cr);
  std::unique_ptr<Texte> extraireTexte(Statut& cr);
  std::unique_ptr<Nombre> extraireNombre(Statut& cr);
  std::unique_ptr<Date> extraireDate(Statut& cr);
  std::unique_ptr<Montant> extraireMontant(Statut& cr);
  std::unique_ptr<Booleen> extraireBooleen(Statut& cr);
  std::unique_ptr<Coefficient> extraireCoefficient(Statut& cr);
  // An empty phase is phase "0".
  std::unique_ptr<Code> extrairePhase(Statut& cr);
  // Two code fields joined.
  std::unique_ptr<Code> extraireNumeroPS(Statut& cr);
  // A date that must be set (0x9000 + the field's ordinal otherwise).
  std::unique_ptr<Date> extraireDateNaissance(Statut& cr);
  // Four modifier fields, set ones first (0xD107 for a hole).
  std::unique_ptr<ListeCodes> extraireModificateurs(Statut& cr);
  // Sixteen teeth, set ones first, no duplicate (0xD108).
  std::unique_ptr<ListeCodes> extraireDents(Statut& cr);
  // One field whose characters are one-character codes.
  std::unique_ptr<ListeCodes> extraireModificateursOC(Statut& cr);
  // The next field must repeat the line's service number (0xE000 + ligne).
  void verifierNumeroPrestation(Statut& cr, const Nombre& numero, std::uint16_t ligne);
  // Nothing may follow the fields the service read.
  void verifierFinDonnees(Statut& cr) const;
  // The fields of the recipe in order, then the end of the input when the
  // recipe reads any field.
  void lireEntree(Statut& cr, const char* champs, Entree& entree);

  // An output zone of exactly that size (0xF801 when it cannot be made).
  std::unique_ptr<Zone> allouerZoneOut(Statut& cr, std::size_t taille);
  void ajouterGroupe(Statut& cr, Zone* zone, std::uint16_t identifiant);
  void ajouterChamp(Statut& cr, Zone* zone, const TypeSimple& valeur);
  // A coefficient written with 2 implied decimals (a rate).
  void ajouterTaux(Statut& cr, Zone* zone, const Coefficient& taux);
  void ajouterChampVide(Statut& cr, Zone* zone);

 protected:
  Zone* zin() const { return zin_; }
  // Non-exhaustive reading skips the groups the grammar does not expect.
  void modifierExhaustif(bool exhaustif) {
    if (controleur_) controleur_->modifierExhaustif(exhaustif);
  }

 private:
  // The next field as a value of the grammar's type, which must be a T.
  template <class T>
  std::unique_ptr<T> extraire(Statut& cr, const char* attendu);
  std::unique_ptr<ListeCodes> extraireListe(Statut& cr, std::uint16_t nombre, bool dents);

  std::unique_ptr<ControleurZone> controleur_;
  Zone* zin_;
};

}  // namespace tarifref
