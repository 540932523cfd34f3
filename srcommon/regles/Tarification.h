/*
 * Prices the lines of a CCAM association from referential lookups, checks declared amounts against
 * calculated ones, and declares the exemption rules of an act. appliquerCBase drives the pricing:
 * it picks the highest-priced act, then takes each reimbursable line through reduction,
 * supplement, base and convention cut. Intermediate results travel through reference parameters
 * and through fields of the lines, so the steps depend on their order. The unit price and the
 * comparisons with declared amounts stay outside that chain and are called separately. A returned
 * status tells whether a rule could run; a mismatch is reported in the Erreur.
 */
#pragma once
// The pricing rules (unit price, association reduction, charge supplement,
// base of reimbursement, non-conventioned reduction, reimbursable act) and
// the exoneration rules of a CCAM act line. A rule returns 0 when it could
// run and gives its values through its reference parameters; a check fills
// its Erreur on a mismatch.
#include "Regles.h"

namespace tarifref {

// Declarations are enough here because both types appear in this header by reference only.
class AssociationCCAM;
class Seance;

// The overseas majoration position of a practitioner's fund code (1 to 4),
// 0 for any other fund.
unsigned short positionMajorationDOM(const Code& caisse);
// The exemption threshold position of a fund code (1 metropole, 2 Antilles,
// 3 Reunion, 4 Guyane).
unsigned short positionSeuil(const Code& caisse);

// Adds no data member to Regles, so one object can serve several associations in turn: what must
// survive between two rules is held by the caller or in the lines. Lookups go through the
// inherited lecture pointer, and errors are filled by the inherited copierValeurErreur.
class Tarification : public Regles {
 public:
  // The pricing rules use this pointer without testing it, so it must not be null. Neither this
  // class nor its base declares a destructor that would free it: the caller keeps ownership and
  // must keep it alive as long as this object.
  explicit Tarification(LectureDonnees* acces) : Regles(acces) {}

  // ---- pricing
  [[nodiscard]] Statut appliquerProd763A(const Code& acte, const Date& date, const Code& codeRemboursement,
                                         Booleen& remboursable);
  // Takes the association as modifiable because it marks the chosen line. An empty actePu with a
  // status of 0 means that no line qualified.
  [[nodiscard]] Statut appliquerProd656A(AssociationCCAM& association, Code& actePu);
  // Works on a single act and knows nothing of the association beyond topActePuMax.
  [[nodiscard]] Statut appliquerProd656B(const Code& acte, const Booleen& topActePuMax, const Date& date,
                                         Booleen& reduction);
  [[nodiscard]] Statut appliquerProd640(const Code& acte, const Code& activite, const Date& date,
                                        const Booleen& reduction, const Code& actePu, Coefficient& coefficient);
  // The coefficient is 1 without a reduction, whatever the association code.
  [[nodiscard]] Statut appliquerProd655(const Code& codeAssociation, const Date& date, const Booleen& reduction,
                                        Coefficient& coefficient);
  // The price comes back unrounded by this rule; appliquerProd850 rounds it when it is compared.
  [[nodiscard]] Statut appliquerProd840(const Code& acte, const Code& activite, const Code& phase, const Date& date,
                                        const Code& caisse, Montant& prixUnitaire);
  // prixCalcule comes back rounded to two decimals even when the prices agree; prixDeclare is left
  // as it was, though it is passed as modifiable.
  [[nodiscard]] Statut appliquerProd850(const Code& acte, const Code& activite, const Code& phase, Montant& prixDeclare,
                                        Montant& prixCalcule, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd860(const Code& acte, const Code& activite, const Code& phase, const Date& date,
                                        const Code& codeSupplement, const Code& lieuExecution,
                                        const Code& identifiantLieu, Montant& supplement);
  // 0xDFFE, with an error line and the outputs untouched, when the rates of
  // the rate modifiers would give a negative factor.
  [[nodiscard]] Statut appliquerProd870(const Code& acte, const Code& activite, const Code& phase, const Date& date,
                                        const Montant& prixUnitaire, const Coefficient& coefficient,
                                        const Montant& supplement, const ListeCodes& modificateurs, Montant& base,
                                        Montant& baseHorsForfait);
  // The same object may be passed for base and baseAjustee, as appliquerCBase does.
  [[nodiscard]] Statut appliquerProd740(const Date& date, const Code& convention, const Montant& base,
                                        Montant& baseAjustee);
  // Meant for the base after the convention cut, where declaring less is accepted.
  [[nodiscard]] Statut appliquerProd880(const Code& acte, const Code& activite, const Code& phase,
                                        const Montant& baseDeclaree, const Montant& baseCalculee, Erreur& erreur);
  // Compares the theoretical base, which appliquerCBase stores before the convention cut, and
  // requires equality.
  [[nodiscard]] Statut appliquerProd880A(const Code& acte, const Code& activite, const Code& phase,
                                         const Montant& baseDeclaree, const Montant& baseCalculee, Erreur& erreur);
  // The three bases of every line of the association.
  [[nodiscard]] Statut appliquerCBase(const Code& convention, AssociationCCAM& association);

  // ---- exoneration
  [[nodiscard]] Statut appliquerCExoActe(const Code& caisse, const Code& acte, const Date& date,
                                         const Montant& baseHorsForfait, const Code& motif, Coefficient& taux,
                                         Code& justification, Booleen& factureExoneree);
  // 0xD112 and 0xD115 are warnings that come with the outputs.
  [[nodiscard]] Statut appliquerCExoPrevention(const Code& acte, const Booleen& prevention, const Date& date,
                                               Coefficient& taux, Code& justification);
  // Takes the base outside flat amounts, which appliquerCBase leaves in the line's
  // baseHorsForfait; the line must be priced first.
  [[nodiscard]] Statut appliquerProd790A(const Code& acte, const Date& date, const Code& justification,
                                         const Code& caisse, const Montant& baseHorsForfait, Code& codeExoneration);
  // Works on a whole Seance, and its factureExoneree is a Code, whereas the parameter of that name
  // in appliquerCExoActe is a Booleen.
  [[nodiscard]] Statut appliquerProd790B(const Code& caisse, const Seance& seance, Code& factureExoneree);
  // The justification is a modifiable reference here, unlike in the checks below, which take it as
  // const.
  [[nodiscard]] Statut appliquerProd790C(const Code& acte, const Date& date, Code& justification, Coefficient& taux);
  [[nodiscard]] Statut appliquerProd790D(const Code& prestation, const Code& acteRattache, const Date& date,
                                         Coefficient& taux);
  [[nodiscard]] Statut appliquerProd785(const Code& acte, const Date& date, const Code& justification,
                                        const Code& caisse, const Montant& baseHorsForfait, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd786(const Code& acte, const Date& date, const Code& justification, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd787(const Code& acte, const Date& date, const Code& justification, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd788(const Code& acte, const Date& date, const Code& justification, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd789(const Code& acte, const Date& date, const Code& justification, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd791A(const Code& acte, const Date& date, const Code& justification,
                                         const Code& caisse, const Montant& baseHorsForfait, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd791B(const Code& acte, const Date& date, const Code& justification,
                                         const Code& caisse, const Montant& baseHorsForfait, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd792(const Coefficient& taux, const Code& acte, const Date& date,
                                        const Code& justification, const Code& qualificatifDepense, Erreur& erreur);
  // Adds the prestation and the act it is attached to, where appliquerProd792 takes the act alone.
  [[nodiscard]] Statut appliquerProd792B(const Code& prestation, const Coefficient& taux, const Code& acteRattache,
                                         const Date& date, const Code& justification, const Code& qualificatifDepense,
                                         Erreur& erreur);
  [[nodiscard]] Statut appliquerProd793(const Code& acte, const Code& justification, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd795A(const Code& acte, const Code& justification, const Coefficient& taux,
                                         const Code& qualificatifDepense, Erreur& erreur);

 private:
  // Whether the act's exemption codes at the date meet concept n.
  [[nodiscard]] Statut acteDansConcept(const Code& acte, const Date& date, unsigned short numeroConcept,
                                       bool& rencontre);
  // Takes the fund code itself, so its callers need not work out a threshold position.
  [[nodiscard]] Statut seuilDeLaCaisse(const Code& caisse, const Date& date, Montant& seuil);
  // Shares the parameters of appliquerProd791A and appliquerProd791B, plus the rule identifier and
  // the concept number that tell one check from another.
  [[nodiscard]] Statut prod791(const char* identifiant, unsigned short numeroConcept, const Code& acte,
                               const Date& date, const Code& justification, const Code& caisse, const Montant& base,
                               Erreur& erreur);
  // Has no justification parameter, unlike appliquerProd787 and appliquerProd788, so a condition
  // on it has to be handled before the call.
  [[nodiscard]] Statut prod787ou788(const char* identifiant, const Code& acte, const Date& date, Erreur& erreur);
  // The justification is a pointer because appliquerProd790C has that output and appliquerProd790D
  // has none.
  [[nodiscard]] Statut prod790CD(const char* nom, const Code& acte, const Date& date, Code* justification,
                                 Coefficient& taux);
};

}  // namespace tarifref
