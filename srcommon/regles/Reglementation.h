/*
 * Declares one class whose public methods each check one rule or answer one question. It has no
 * data members of its own: the reference data access and the error texts come from Regles, and
 * ControlesReglementation supplies the virtual controls overridden here. Results come back through
 * non-const reference parameters, while the returned Statut tells whether the work could be done,
 * so a caller tests the Statut before it reads the result. A filled Erreur can then go to
 * Regles::enregistrerErreur, which lists it, updates the forcing codes of the lines and empties it
 * for the next rule.
 */
#pragma once
// The regulation rules of a CCAM act line, of an invoice's lines of one date
// and of an association of acts, and the yes/no controls built on them. A
// rule returns 0 when it could run; a violation fills its Erreur.
#include <string>

#include "../manip/ControlesReglementation.h"
#include "Regles.h"

namespace tarifref {

// These three types appear below only by reference, so a declaration is enough. A source that
// reads their members must include their full definitions.
class AssociationCCAM;
class Facture;
class LigneCCAM;

// Every code of the list, each preceded by one blank.
std::string listerElements(const ListeCodes& liste);

// Both bases are public: a caller can record errors through Regles with the same object, and code
// that knows only ControlesReglementation can still reach the overridden controls.
class Reglementation : public Regles, public ControlesReglementation {
 public:
  // Regles stores the access and asserts that it is not null. The explicit keyword keeps a bare
  // LectureDonnees pointer from silently turning into a rule object.
  explicit Reglementation(LectureDonnees* acces) : Regles(acces) {}

  // ---- rules of one line
  [[nodiscard]] Statut appliquerProd136A(const ListeCodes& modificateurs, const Date& date, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd136B(const ListeCodes& modificateurs, const Date& date, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd137(const Code& codeAssociation, const Date& date, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd170(const Code& prestation, const Date& date, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd190(const ListeCodes& modificateurs, const Date& date, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd211(const Code& specialite, const Code& prestation, const Date& date,
                                        Erreur& erreur);
  [[nodiscard]] Statut appliquerProd220(const Code& prestation, const Date& date, Erreur& erreur);
  // Takes no date, unlike Prod510 just below, so a caller cannot make this check depend on the day
  // of the act.
  [[nodiscard]] Statut appliquerProd500(const Code& acte, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd510(const Code& acte, const Date& date, Erreur& erreur);
  // The two dates have the same type, so a call with them swapped still compiles. Here the date of
  // the act comes first and the date of birth second.
  [[nodiscard]] Statut appliquerProd511A(const Code& acte, const Date& date, const Date& dateNaissance, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd530(const Code& acte, const Code& activite, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd540(const Code& acte, const Code& activite, const Code& phase, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd550(const Code& acte, const Code& activite, const ListeCodes& modificateurs,
                                        const Date& date, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd555(const ListeCodes& modificateurs, const Date& date, const Date& dateNaissance,
                                        Erreur& erreur);
  [[nodiscard]] Statut appliquerProd670(const Code& acte, const Code& activite, const Date& date,
                                        const Code& specialite, Erreur& erreur);
  // typeLigne is a bare unsigned short, so the compiler accepts any integer in this place and does
  // not check its meaning.
  [[nodiscard]] Statut appliquerProd690A(const Code& prestation, unsigned short typeLigne, const Code& acteRattache,
                                         const Date& date, Erreur& erreur);
  // There is no Erreur here: the answer is the Booleen, which means something only when the Statut
  // is 0, and nothing has to be passed to enregistrerErreur.
  [[nodiscard]] Statut appliquerProd695(const Code& acte, const Code& activite, const Code& phase,
                                        Booleen& priseEnCompte);
  [[nodiscard]] Statut appliquerProd696(const Code& acte, const Code& activite, const Date& date, Booleen& dentaire);
  [[nodiscard]] Statut appliquerProd700(const Code& acte, const Code& activite, const Code& phase,
                                        const ListeCodes& dents, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd702(const Code& acte, const Code& activite, const Code& phase,
                                        const ListeCodes& dents, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd710(const Code& acte, const Code& activite, const Code& phase,
                                        const ListeCodes& dents, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd720(const Code& acte, const Code& activite, const Code& phase, const Date& date,
                                        const Date& dateNaissance, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd730(const Code& acte, const Code& activite, const Code& phase, const Date& date,
                                        const Date& dateNaissance, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd760(const Code& acte, const Date& date, const Montant& base,
                                        const Montant& baseTheorique, const Code& qualificatifDepense, Erreur& erreur);
  // Same inputs as Prod760 plus the reimbursement code. The two amounts share a type, so their
  // order, actual base and then theoretical base, is up to the caller.
  [[nodiscard]] Statut appliquerProd765(const Code& acte, const Date& date, const Montant& base,
                                        const Montant& baseTheorique, const Code& qualificatifDepense,
                                        const Code& codeRemboursement, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd780(const Code& acte, const Date& date, const Code& ententePrealable,
                                        Erreur& erreur);
  [[nodiscard]] Statut appliquerProd798(const Code& acte, const Code& activite, const Date& date,
                                        const Code& prestation, Erreur& erreur);
  // Two modifier lists of the same type stand side by side, so the compiler cannot catch a swapped
  // call.
  [[nodiscard]] Statut appliquerProd798A(const ListeCodes& modificateurs, const ListeCodes& modificateursOC,
                                         const Date& date, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd890(const Code& acte, const Code& natureAssurance, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd895A(const Code& acte, const Code& activite, const Code& agrementRadio,
                                         const Date& date, Erreur& erreur);

  // ---- rules of a line against the other lines of the invoice
  [[nodiscard]] Statut appliquerProd580A(const Code& acte, const Date& date, Booleen& complementaire);
  // Prod580A sees only the act and its date and answers with a flag. This rule also receives the
  // invoice and reports through erreur.
  [[nodiscard]] Statut appliquerProd580(const Code& acte, const Date& date, const Facture& facture, Erreur& erreur);
  // position: the line's position in the invoice (from 0). The line reports
  // at most one other line of its date; every line of an incompatible pair
  // is named by one error of the invoice, no pair by two.
  [[nodiscard]] Statut appliquerProd600(const Code& acte, const Date& date, std::uint16_t position,
                                        const Facture& facture, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd240(const LigneCCAM& ligne, const Code& acte, const Date& date,
                                        const ListeCodes& modificateurs, const Code& numeroPS, const Facture& facture,
                                        Erreur& erreur);

  // ---- rules of an association
  [[nodiscard]] Statut appliquerProd590(const AssociationCCAM& association, Erreur& erreur);
  // The association is const in this group of rules, so they can report on it but cannot set its
  // type. Only appliquerCAssociation takes it non-const.
  [[nodiscard]] Statut appliquerProd648(const AssociationCCAM& association, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd649(const AssociationCCAM& association, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd650(const AssociationCCAM& association, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd653(const AssociationCCAM& association, Erreur& erreur);
  [[nodiscard]] Statut appliquerProd654(const AssociationCCAM& association, Erreur& erreur);

  // ---- yes/no controls
  [[nodiscard]] Statut appliquerCCcam(const Code& specialite, const Code& prestation, const Date& date,
                                      Booleen& reponse) override;
  // The controls on age take the date of birth first and the date of the act later, the reverse of
  // Prod555, Prod720 and Prod730. Arguments copied from one family to the other would compile and
  // be wrong.
  [[nodiscard]] Statut appliquerCAge1(const Date& dateNaissance, const Code& modificateur, const Date& date,
                                      Booleen& reponse) override;
  // The speciality leads here, whereas Prod670 takes it last.
  [[nodiscard]] Statut appliquerCExecutant(const Code& specialite, const Code& acte, const Code& activite,
                                           const Date& date, Booleen& reponse) override;
  [[nodiscard]] Statut appliquerCAssurance(const Code& natureAssurance, const Code& acte, const Date& date,
                                           Booleen& reponse) override;
  // The approval code comes first here but third in Prod895A, and as all three are of type Code a
  // mistake in the order goes unnoticed by the compiler.
  [[nodiscard]] Statut appliquerCRadio(const Code& agrementRadio, const Code& acte, const Code& activite,
                                       const Date& date, Booleen& reponse) override;
  [[nodiscard]] Statut appliquerCAge2(const Date& dateNaissance, const Code& acte, const Code& activite,
                                      const Code& phase, const Date& date, Booleen& reponse) override;
  // Not marked as an override, so nothing here ties it to ControlesReglementation. It takes a list
  // of teeth and gives back a list of Booleen rather than a single one.
  [[nodiscard]] Statut appliquerCDent(const Code& acte, const Code& activite, const Code& phase,
                                      const ListeCodes& dents, const Date& date, TypeListe<Booleen>& reponses);
  // Each act is described by three codes in the same order, first act and then second. The two
  // Code outputs follow the date.
  [[nodiscard]] Statut appliquerCCompatibilite(const Code& acte1, const Code& activite1, const Code& numeroPS1,
                                               const Code& acte2, const Code& activite2, const Code& numeroPS2,
                                               const Date& date, Code& compatibilite, Code& procedure);
  // Sets the association's type; 0xD111 when two of its acts are incompatible.
  [[nodiscard]] Statut appliquerCAssociation(AssociationCCAM& association);

 private:
  // Its parameters are those of Prod720 and Prod730 plus the rule identifier and the maximum flag.
  // The identifier is a C string because copierValeurErreur takes it in that form to look up the
  // message.
  [[nodiscard]] Statut prodAge(const char* identifiant, bool maximum, const Code& acte, const Code& activite,
                               const Code& phase, const Date& date, const Date& dateNaissance, Erreur& erreur);
  [[nodiscard]] Statut prod136(const char* identifiant, bool premiers, const ListeCodes& modificateurs,
                               const Date& date, Erreur& erreur);
  // codeRemboursement is a pointer, unlike the other codes, because Prod760 has no such value to
  // give while Prod765 does.
  [[nodiscard]] Statut prod76x(const char* identifiant, unsigned short numeroConcept, const Code& acte,
                               const Date& date, const Montant& base, const Montant& baseTheorique,
                               const Code& qualificatifDepense, const Code* codeRemboursement, Erreur& erreur);
  // A plain int cannot express a missing value, hence the separate renseigne, to be read before
  // nombre.
  [[nodiscard]] Statut nombreDents(const Code& acte, const Code& activite, const Code& phase, int& nombre,
                                   bool& renseigne);
};

}  // namespace tarifref
