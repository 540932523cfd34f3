#pragma once
// The invoice that the complete control and the rule services build from
// their input zone: its lines (prestation, travel-fee and CCAM act lines),
// the grouping of the CCAM lines into associations and into date groups, and
// the fixed order of the rule passes.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "../basics/Statuts.h"
#include "../types/Date.h"
#include "../types/ListeCodes.h"
#include "../types/Numeriques.h"
#include "../types/Texte.h"
#include "Erreur.h"

namespace tarifref {

class Regles;
class Reglementation;
class Tarification;
class Facture;
class AssociationCCAM;
class Seance;

// Lines of an invoice, of an association and of a date group.
inline constexpr std::uint16_t MAX_LIGNES = 200;

// One invoice line. The builder sets every field a pass reads; a field the
// input does not give keeps its empty value.
class LigneActe {
 public:
  enum Type : unsigned char { PRESTATION = 0, DEPLACEMENT_1 = 1, DEPLACEMENT_2 = 2, CCAM = 3 };

  explicit LigneActe(Type t = PRESTATION) : type(t) {}
  LigneActe(const LigneActe&) = delete;
  LigneActe& operator=(const LigneActe&) = delete;
  virtual ~LigneActe() = default;

  virtual void dump() const;
  // Marks the line, and its invoice, as disengaging the running service.
  virtual void debrayerService();
  [[nodiscard]] virtual Statut controlerReglementation(Reglementation* regles, TypeListe<Erreur>& erreurs);
  [[nodiscard]] virtual Statut controlerPU(Tarification* regles, TypeListe<Erreur>& erreurs);
  [[nodiscard]] virtual Statut controlerBaseActe(Tarification* regles, TypeListe<Erreur>& erreurs);
  [[nodiscard]] virtual Statut controlerExoActe(Tarification* regles, TypeListe<Erreur>& erreurs,
                                                Code& factureExoneree);
  [[nodiscard]] virtual Statut controlerExoFactureExoneree(Tarification* regles, TypeListe<Erreur>& erreurs);
  [[nodiscard]] virtual Statut controlerExoFactureNonExoneree(Tarification* regles, TypeListe<Erreur>& erreurs);

  // Attaches this travel-fee line, the last one added to its invoice, to
  // the line before it (or to the line that one is attached to). 0xD106
  // when the dates differ or when there is no line before it.
  [[nodiscard]] Statut rattacher();
  // Records a filled error against this line alone.
  [[nodiscard]] Statut traiterErreur(TypeListe<Erreur>& erreurs, Erreur& erreur, Regles& regles);
  // After a pass: a pass that served user-modified referential values
  // marks the forcing code with its letter. Switches the counting off.
  [[nodiscard]] Statut verifierModificationReferentiel(Regles* regles, char lettre);

  Type type;
  Nombre numero;
  Date date;
  Code numeroPS;
  Code specialitePS;
  Code prestation;
  Code lieuExecution;
  Code identifiantLieu;
  Code qualificatifDepense;
  Montant prixUnitaire;
  Montant baseRemboursement;
  Coefficient tauxRemboursement;
  Code exonerationTM;
  Code ententePrealable;
  LigneActe* rattachement = nullptr;  // borrowed
  Facture* factureParent = nullptr;   // borrowed
  Code forcage;                       // empty: none yet
  ListeCodes reglesNonVerifiables;
  bool topDebrayage = false;
  Montant baseTheoriqueAMO;
  bool baseTheoriqueRenseignee = false;

 protected:
  // The end of a pass that counted the user-modified values.
  [[nodiscard]] Statut terminerPasse(Regles* regles, Statut cr, char lettre);
};

class LigneCCAM final : public LigneActe {
 public:
  LigneCCAM() : LigneActe(CCAM) {}
  // The CCAM form of a prestation line whose detail the input gives: takes
  // over its fields; the source is left empty.
  explicit LigneCCAM(LigneActe& source);

  void dump() const override;
  void debrayerService() override;
  [[nodiscard]] Statut controlerReglementation(Reglementation* regles, TypeListe<Erreur>& erreurs) override;
  [[nodiscard]] Statut controlerPU(Tarification* regles, TypeListe<Erreur>& erreurs) override;
  [[nodiscard]] Statut controlerBaseActe(Tarification* regles, TypeListe<Erreur>& erreurs) override;
  [[nodiscard]] Statut controlerExoActe(Tarification* regles, TypeListe<Erreur>& erreurs,
                                        Code& factureExoneree) override;
  [[nodiscard]] Statut controlerExoFactureExoneree(Tarification* regles, TypeListe<Erreur>& erreurs) override;
  [[nodiscard]] Statut controlerExoFactureNonExoneree(Tarification* regles, TypeListe<Erreur>& erreurs) override;

  Code acte;
  Code activite;
  Code phase;
  ListeCodes modificateur;
  Code codeAssociation;
  Code codeRemboursement;
  Code supplementCharges;
  ListeCodes donneesComplementaires;
  ListeCodes dent;
  Montant baseHorsForfait;
  AssociationCCAM* association = nullptr;  // borrowed
  Seance* seance = nullptr;                // borrowed
  Booleen topActePuMax;
  Booleen topReduction;
};

// CCAM lines of one date, activity and practitioner. The chain of the
// invoice's associations is owned by its head.
class AssociationCCAM {
 public:
  AssociationCCAM(const Nombre& numero, const Date& date, const Code& activite, const Code& numeroPS);
  AssociationCCAM(const AssociationCCAM&) = delete;
  AssociationCCAM& operator=(const AssociationCCAM&) = delete;
  virtual ~AssociationCCAM();

  bool estAssociee(const LigneCCAM& ligne) const;
  void ajouterLigne(LigneCCAM* ligne);
  void dump(bool suite) const;
  // The regulation rules of this association and of the next ones.
  [[nodiscard]] Statut controlerReglementation(Reglementation* regles, TypeListe<Erreur>& erreurs);
  // The unit-price act of this association and of the next ones.
  [[nodiscard]] Statut rechercherActePu(Tarification* regles, TypeListe<Erreur>& erreurs);
  // Records a filled error against every line of the association, its
  // prestation numbers as the rule set them.
  [[nodiscard]] Statut traiterErreur(TypeListe<Erreur>& erreurs, Erreur& erreur, Regles& regles);

  std::span<LigneCCAM* const> lignes() const { return lignes_; }
  std::uint16_t nbLignes() const { return static_cast<std::uint16_t>(lignes_.size()); }
  AssociationCCAM* suivante() const { return suivante_.get(); }
  void chainer(std::unique_ptr<AssociationCCAM> suivante);

  Date date;
  Code activite;
  Code numeroPS;
  Code actePlusFort;  // empty until found
  Nombre numero;
  Code typeAssociation;  // empty until classified
  bool topDebrayage = false;

 private:
  std::vector<LigneCCAM*> lignes_;
  std::unique_ptr<AssociationCCAM> suivante_;
};

// CCAM lines of one date.
class Seance {
 public:
  Seance(const Nombre& numero, const Date& date);
  Seance(const Seance&) = delete;
  Seance& operator=(const Seance&) = delete;
  virtual ~Seance();

  bool estEffectueeMemeDate(const LigneCCAM& ligne) const;
  void ajouterLigne(LigneCCAM* ligne);
  void dump(bool suite) const;
  // Invoice exemption by this group and the next ones, given the invoice's
  // exemption code; the walk stops at the first group that exempts it.
  [[nodiscard]] Statut controlerExoFacture(Tarification* regles, TypeListe<Erreur>& erreurs, Code& factureExoneree);

  std::span<LigneCCAM* const> lignes() const { return lignes_; }
  std::uint16_t nbLignes() const { return static_cast<std::uint16_t>(lignes_.size()); }
  Seance* suivante() const { return suivante_.get(); }
  void chainer(std::unique_ptr<Seance> suivante);

  Nombre numero;
  Date date;
  bool topDebrayage = false;

 private:
  std::vector<LigneCCAM*> lignes_;
  std::unique_ptr<Seance> suivante_;
};

class Facture {
 public:
  Facture() = default;
  Facture(const Facture&) = delete;
  Facture& operator=(const Facture&) = delete;
  virtual ~Facture();

  // Appends a line (at most MAX_LIGNES) and makes this invoice its parent.
  void ajouterLigne(std::unique_ptr<LigneActe> ligne);
  std::uint16_t nbLignes() const { return static_cast<std::uint16_t>(lignes_.size()); }
  LigneActe* ligne(std::uint16_t position) const { return lignes_[position].get(); }
  // Position (from 0) of a line of this invoice.
  std::uint16_t position(const LigneActe* ligne) const;

  void grouperParAssociations();
  void grouperParDates();
  AssociationCCAM* associations() const { return associations_.get(); }
  Seance* seances() const { return seances_.get(); }
  void dump() const;

  // The whole control in its fixed order; the first non-zero result ends it.
  [[nodiscard]] Statut controler(Reglementation* reglementation, Tarification* tarification,
                                 TypeListe<Erreur>& erreurs);
  [[nodiscard]] Statut controlerReglementation(Reglementation* regles, TypeListe<Erreur>& erreurs);
  [[nodiscard]] Statut controlerExoFacture(Tarification* regles, TypeListe<Erreur>& erreurs);
  // Records a filled error raised for one line against the other lines: the
  // line's number becomes the first prestation number; every line of the
  // date group of that date is concerned.
  [[nodiscard]] Statut traiterErreur(TypeListe<Erreur>& erreurs, Erreur& erreur, const Nombre& numero, const Date& date,
                                     Regles& regles);

  Code numeroPS;
  Code conventionPS;
  Code specialitePS;
  Code agrementRadio;
  Code caissePS;
  Date dateNaissance;
  Code tiersPayant;
  std::optional<Code> factureExoneree;
  Code natureAssurance;
  bool topDebrayage = false;

 private:
  std::vector<std::unique_ptr<LigneActe>> lignes_;
  std::unique_ptr<AssociationCCAM> associations_;
  std::unique_ptr<Seance> seances_;
};

// The age on a date (the period from the birth date); false when either date
// is unset or the date is before the birth.
bool ageALaDate(const Date& date, const Date& naissance, Periode& age);

}  // namespace tarifref
