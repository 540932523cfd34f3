#pragma once
// The rule error: the one record in which every rule reports a violation.
// Its texts come from the referential's rule-information table, never from
// the code; the rule only names itself and gives the values of its message.
#include <cstdio>

#include "../types/Numeriques.h"
#include "../types/Texte.h"
#include "../types/TypeListe.h"

namespace tarifref {

class Erreur final : public TypeComplexe {
 public:
  Erreur() = default;
  // Reference, level, prestations, forcing indicator, main and secondary
  // labels; a level or indicator of '\0' or blank stays empty, a null label
  // gives an empty one.
  Erreur(const char* reference, char niveau, const TypeListe<Nombre>& prestations, char indicateurForcage,
         const char* libellePrincipal, const char* libelleSecondaire);
  Erreur(const Erreur&) = default;
  Erreur& operator=(const Erreur&) = default;
  ~Erreur() = default;

  // Same reference and same secondary label.
  bool operator==(const Erreur& autre) const;

  void ecrireReference(const Code& reference) { reference_ = reference; }
  void ecrireNiveau(const Code& niveau) { niveau_ = niveau; }
  void ecrirePrestations(const TypeListe<Nombre>& prestations) { prestations_ = prestations; }
  void ecrireIndicateurForcage(const Code& indicateur) { indicateurForcage_ = indicateur; }
  void ecrireLibellePrincipal(const Texte& libelle) { libellePrincipal_ = libelle; }
  void ecrireLibelleSecondaire(const Texte& libelle) { libelleSecondaire_ = libelle; }

  const Code& lireReference() const { return reference_; }
  const Code& lireNiveau() const { return niveau_; }
  const TypeListe<Nombre>& lirePrestations() const { return prestations_; }
  Code lireIndicateurForcage() const { return indicateurForcage_; }
  const Texte& lireLibellePrincipal() const { return libellePrincipal_; }
  const Texte& lireLibelleSecondaire() const { return libelleSecondaire_; }

  // The prestation list becomes exactly this number.
  [[nodiscard]] Statut ecrireUnePrestation(const Nombre& numero);
  // Replaces the first number, or appends it to an empty list.
  [[nodiscard]] Statut renseignerPremierePrestation(const Nombre& numero);
  // Empties everything: the error is then not filled.
  void initialiser();

  bool estRenseigne() const override { return reference_.estRenseigne(); }
  void afficher(std::FILE* flux) const override;
  void dump(unsigned short module) const override;

 private:
  Code reference_;
  Code niveau_;
  TypeListe<Nombre> prestations_;
  Code indicateurForcage_;
  Texte libellePrincipal_;
  Texte libelleSecondaire_;
};

}  // namespace tarifref
