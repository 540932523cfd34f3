// Pricing rules of a CCAM act line.
#include "Tarification.h"

#include <algorithm>
#include <cstring>

#include "../referent/LectureDonnees.h"
#include "Facture.h"

namespace tarifref {

namespace {

// Module given to the trace calls below. BlocRegle opens its blocks on the same one, so what a
// rule writes falls inside its own block.
constexpr unsigned short M = TR_REGLES;

const char* texteDate(const Date& d) { return d.lireValeur(); }

}  // namespace

// Exact text match against the table, giving the index plus one: "971" gives 1 and "974" gives 4.
// Zero stays free to mean that no majoration applies, which appliquerProd840 tests before its
// lookup. The order of the table matters, since the position is passed on as a lookup key.
unsigned short positionMajorationDOM(const Code& caisse) {
  static const char* const CAISSES[] = {"971", "972", "973", "974"};
  for (unsigned short i = 0; i < 4; ++i)
    if (std::strcmp(caisse.lireValeur(), CAISSES[i]) == 0) return static_cast<unsigned short>(i + 1);
  return 0;
}

// Maps the position from positionMajorationDOM to a threshold position: "971" and "972" both give
// 2, "973" goes through 3 and gives 4, "974" goes through 4 and gives 3. Zero must be handled
// before the table is read, because p - 1 would index outside it.
unsigned short positionSeuil(const Code& caisse) {
  static const unsigned short POSITIONS[] = {2, 2, 4, 3};
  const unsigned short p = positionMajorationDOM(caisse);
  return p == 0 ? 1 : POSITIONS[p - 1];
}

// Decides from the act's admission code at the date. A code in concept 6 gives false, a code
// outside concept 7 gives true, and a code in concept 7 leaves the decision to codeRemboursement,
// which must be "O". Concept 6 is tested first and so wins if a code is in both.
Statut Tarification::appliquerProd763A(const Code& acte, const Date& date, const Code& codeRemboursement,
                                       Booleen& remboursable) {
  BlocRegle bloc("Tarification::appliquerProd763A");
  Trace::ecrire(M, "acte = %s, date = %s, codeRemboursement = %s", acte.lireValeur(), texteDate(date),
                codeRemboursement.lireValeur());
  Code admission;
  Statut cr = lecture->rechercherAdmissionRemboursement(acte, date, admission);
  if (cr != CR_OK) return bloc.fermer(cr);
  ListeCodes concept6;
  // A failed concept 6 lookup is not returned; the decision then rests on concept 7.
  if (lecture->rechercherValeursConcept(6, date, concept6) == CR_OK && concept6.contient(admission)) {
    remboursable = false;
    return bloc.fermer(CR_OK, "remboursable", "faux");
  }
  ListeCodes concept7;
  cr = lecture->rechercherValeursConcept(7, date, concept7);
  // When this lookup fails the flag is set to true, but the failing status goes back with it, so a
  // caller must test the status before it reads the flag.
  if (cr != CR_OK || !concept7.contient(admission))
    remboursable = true;
  else
    remboursable = codeRemboursement == Code("O");
  return bloc.fermer(cr, "remboursable", vraiFaux(remboursable));
}

// Looks for the reimbursable act with the highest unit price, leaving out acts whose type is in
// concept 1. The result goes out twice: as a flag on the line, read later by appliquerProd656B,
// and as the act code, read by appliquerProd640. The code is emptied when no line qualifies.
Statut Tarification::appliquerProd656A(AssociationCCAM& association, Code& actePu) {
  BlocRegle bloc("Tarification::appliquerProd656A");
  // Starts below zero so that a line priced at 0.00 can still be chosen.
  Montant plusFort(-1.0);
  LigneCCAM* candidate = nullptr;
  Statut cr = CR_OK;
  for (LigneCCAM* ligne : association.lignes()) {
    Code type;
    cr = lecture->rechercherTypeActe(ligne->acte, type);
    ListeCodes concept1;
    if (cr == CR_OK) cr = lecture->rechercherValeursConcept(1, ligne->date, concept1);
    // Leaves the loop rather than the method: the best line found so far is still marked before
    // the failing status is returned.
    if (cr != CR_OK) break;
    if (concept1.contient(type)) continue;
    Booleen remboursable(true);
    cr = appliquerProd763A(ligne->acte, ligne->date, ligne->codeRemboursement, remboursable);
    if (cr != CR_OK) break;
    // The comparison is strict, so the first line met keeps its place on equal prices: with 30, 50
    // and 50, the second line is chosen.
    if (remboursable && plusFort < ligne->prixUnitaire) {
      plusFort = ligne->prixUnitaire;
      candidate = ligne;
    }
  }
  if (candidate != nullptr) {
    candidate->topActePuMax = true;
    actePu = candidate->acte;
  } else {
    actePu = "";
  }
  Trace::ecrire(M, "acte de plus fort prix unitaire = %s", actePu.lireValeur());
  return bloc.fermer(cr);
}

// A line is reduced when its act type is outside concept 1 and it is not the line marked as
// highest priced. appliquerProd656A must therefore have run on the association first.
Statut Tarification::appliquerProd656B(const Code& acte, const Booleen& topActePuMax, const Date& date,
                                       Booleen& reduction) {
  BlocRegle bloc("Tarification::appliquerProd656B");
  Trace::ecrire(M, "acte = %s, topActePuMax = %s, date = %s", acte.lireValeur(), vraiFaux(topActePuMax),
                texteDate(date));
  // Set before the lookups so that a failure hands back false with its status.
  reduction = false;
  Code type;
  Statut cr = lecture->rechercherTypeActe(acte, type);
  ListeCodes concept1;
  if (cr == CR_OK) cr = lecture->rechercherValeursConcept(1, date, concept1);
  if (cr == CR_OK) reduction = !concept1.contient(type) && !topActePuMax;
  return bloc.fermer(cr, "topReduction", vraiFaux(reduction));
}

// Finds the coefficient in two steps: the act, its activity and the highest-priced act give a
// pricing rule, then the rule and the date give the coefficient. Without a reduction neither
// lookup is made and the coefficient is 1.
Statut Tarification::appliquerProd640(const Code& acte, const Code& activite, const Date& date,
                                      const Booleen& reduction, const Code& actePu, Coefficient& coefficient) {
  BlocRegle bloc("Tarification::appliquerProd640");
  Trace::ecrire(M, "acte = %s, activite = %s, date = %s, topReduction = %s, actePu = %s", acte.lireValeur(),
                activite.lireValeur(), texteDate(date), vraiFaux(reduction), actePu.lireValeur());
  if (!reduction) {
    coefficient = Coefficient(1.0);
    return bloc.fermer(CR_OK);
  }
  Code regle;
  Statut cr = lecture->rechercherRegleAssociation(acte, activite, actePu, regle, date);
  if (cr != CR_OK) return bloc.fermer(cr);
  Trace::ecrire(M, "regle tarifaire = %s", regle.lireValeur());
  cr = lecture->rechercherCoefficientRegle(regle, date, coefficient);
  // A rule that the referential named but that has no coefficient is reported as a parameter
  // error. A missing key from the rule lookup above is passed on unchanged.
  if (cr == CR_CLE_ABSENTE) cr = CR_PARAMETRE;
  return bloc.fermer(cr);
}

// Used instead of appliquerProd640 when the line carries an association code: that code leads
// straight to the coefficient, and the highest-priced act plays no part.
Statut Tarification::appliquerProd655(const Code& codeAssociation, const Date& date, const Booleen& reduction,
                                      Coefficient& coefficient) {
  BlocRegle bloc("Tarification::appliquerProd655");
  Trace::ecrire(M, "codeAssociation = %s, date = %s", codeAssociation.lireValeur(), texteDate(date));
  reduction.dump(M);
  Statut cr = CR_OK;
  if (reduction)
    cr = lecture->rechercherCoefficientAssociationNonPrevue(codeAssociation, date, coefficient);
  else
    coefficient = Coefficient(1.0);
  return bloc.fermer(cr);
}

Statut Tarification::appliquerProd840(const Code& acte, const Code& activite, const Code& phase, const Date& date,
                                      const Code& caisse, Montant& prixUnitaire) {
  BlocRegle bloc("Tarification::appliquerProd840");
  Trace::ecrire(M, "acte = %s, activite = %s, phase = %s, date = %s, caissePS = %s", acte.lireValeur(),
                activite.lireValeur(), phase.lireValeur(), texteDate(date), caisse.lireValeur());
  Montant prix;
  Statut cr = lecture->rechercherPrixUnitaire(acte, activite, phase, date, prix);
  if (cr != CR_OK) return bloc.fermer(cr);
  // Written before the majoration is looked up: if that lookup fails, the caller gets the price
  // without majoration together with the failing status.
  prixUnitaire = prix;
  const unsigned short position = positionMajorationDOM(caisse);
  if (position != 0) {
    Coefficient majoration;
    cr = lecture->rechercherMajorationDOM(acte, activite, phase, position, date, majoration);
    if (cr == CR_OK) prixUnitaire = prix * majoration;
  }
  Trace::ecrire(M, "prix unitaire = %.2fE", prixUnitaire.lireValeur());
  return bloc.fermer(cr);
}

// A price mismatch does not show in the status: the method returns 0 with the error filled, so the
// caller has to look at both. A failing status means that the error could not be filled.
Statut Tarification::appliquerProd850(const Code& acte, const Code& activite, const Code& phase, Montant& prixDeclare,
                                      Montant& prixCalcule, Erreur& erreur) {
  BlocRegle bloc("Tarification::appliquerProd850");
  // Rounds the caller's own amount, before the comparison, so that decimals beyond the cent do not
  // count as a mismatch and the message shows the compared value.
  prixCalcule.arrondir(2);
  Trace::ecrire(M, "acte = %s, activite = %s, phase = %s, prix declare = %.2f, prix calcule = %.2f", acte.lireValeur(),
                activite.lireValeur(), phase.lireValeur(), prixDeclare.lireValeur(), prixCalcule.lireValeur());
  Statut cr = CR_OK;
  if (prixCalcule != prixDeclare) cr = copierValeurErreur(erreur, "PROD850", {acte, activite, phase, prixCalcule});
  return bloc.fermer(cr);
}

Statut Tarification::appliquerProd860(const Code& acte, const Code& activite, const Code& phase, const Date& date,
                                      const Code& codeSupplement, const Code& lieuExecution,
                                      const Code& identifiantLieu, Montant& supplement) {
  BlocRegle bloc("Tarification::appliquerProd860");
  Trace::ecrire(M, "acte = %s, activite = %s, phase = %s, date = %s, supplementCharges = %s, lieuExecution = %s",
                acte.lireValeur(), activite.lireValeur(), phase.lireValeur(), texteDate(date),
                codeSupplement.lireValeur(), lieuExecution.lireValeur());
  Statut cr = CR_OK;
  // The supplement needs the three conditions together: code "C", place "0" and no place
  // identifier. Otherwise it is 0 and no lookup is made, which is not an error.
  if (codeSupplement == Code("C") && lieuExecution == Code("0") && !identifiantLieu.estRenseigne())
    cr = lecture->rechercherSupplementCharges(acte, activite, phase, date, supplement);
  else
    supplement = Montant(0.0);
  return bloc.fermer(cr);
}

// Builds the base from the unit price, the modifiers, the association coefficient and the
// supplement. For a price of 100, rates 1.10 and 1.05, a coefficient of 0.5, a flat amount of 20
// and a supplement of 10, the price becomes 115, then 57.50 outside flat amounts, and the base is
// 87.50.
Statut Tarification::appliquerProd870(const Code& acte, const Code& activite, const Code& phase, const Date& date,
                                      const Montant& prixUnitaire, const Coefficient& coefficient,
                                      const Montant& supplement, const ListeCodes& modificateurs, Montant& base,
                                      Montant& baseHorsForfait) {
  BlocRegle bloc("Tarification::appliquerProd870");
  Trace::ecrire(M, "acte = %s, activite = %s, phase = %s, date = %s", acte.lireValeur(), activite.lireValeur(),
                phase.lireValeur(), texteDate(date));
  Nombre nombreTarifants;
  Statut cr = lecture->rechercherNombreModificateursTarifants(date, nombreTarifants);
  if (cr != CR_OK) return bloc.fermer(cr);
  double forfaits = 0.0;
  double taux = 0.0;
  int nombreTaux = 0;
  // Modifiers count in list order up to the number set by the referential, so the list order can
  // change the price. A negative number is taken as 0, and a short list limits the loop.
  const int n = nombreTarifants.lireValeur() < 0 ? 0 : nombreTarifants.lireValeur();
  const int pris = std::min<int>(n, modificateurs.lireNombreElements());
  for (int i = 0; i < pris; ++i) {
    const Code& m = modificateurs[static_cast<std::uint16_t>(i)];
    Montant forfait;
    cr = lecture->rechercherForfaitModificateur(m, date, forfait);
    if (cr != CR_OK) return bloc.fermer(cr);
    // A filled flat amount settles the modifier and its rate is not looked up; an unfilled one
    // means that the modifier works by rate.
    if (forfait.estRenseigne()) {
      forfaits += forfait.lireValeur();
      continue;
    }
    Coefficient t;
    cr = lecture->rechercherTauxModificateur(m, date, t);
    if (cr != CR_OK) return bloc.fermer(cr);
    taux += t.lireValeur();
    ++nombreTaux;
  }
  Montant avantReduction = prixUnitaire;
  if (nombreTaux != 0) {
    // Rates are multipliers around 1, and their surcharges add up instead of compounding: 1.10 and
    // 1.05 give 2.15 - 1 = 1.15, not 1.155.
    const double facteur = taux - (nombreTaux - 1);
    // Rates of 0.4 and 0.3 would give 0.7 - 1 = -0.3. Stopping here, before base and
    // baseHorsForfait are written, keeps a negative price out of them.
    if (facteur < 0) {
      Trace::erreur(M, "facteur des modificateurs negatif (%f) : taux trop faibles", facteur);
      return bloc.fermer(CR_PARAMETRE);
    }
    avantReduction = prixUnitaire * Coefficient(facteur);
  }
  // The coefficient applies to the price part alone; flat amounts and the supplement are added
  // afterwards and are not reduced.
  const Montant horsForfait = avantReduction * coefficient;
  base = (Montant(forfaits) + horsForfait) + supplement;
  baseHorsForfait = horsForfait;
  Trace::ecrire(M, "base de remboursement = %f, base hors forfait = %f", base.lireValeur(), horsForfait.lireValeur());
  return bloc.fermer(cr);
}

// Cuts the base when the convention code is "0" and copies it otherwise. A flat amount, when the
// referential has one, takes precedence over the rate. appliquerCBase passes one object as both
// base and baseAjustee, so base must not be read again once baseAjustee is written.
Statut Tarification::appliquerProd740(const Date& date, const Code& convention, const Montant& base,
                                      Montant& baseAjustee) {
  BlocRegle bloc("Tarification::appliquerProd740");
  Trace::ecrire(M, "date = %s, conventionPS = %s, base = %.2f", texteDate(date), convention.lireValeur(),
                base.lireValeur());
  if (convention != Code("0")) {
    Trace::ecrire(M, "Base de remboursement recalculée = base de remboursement calculée");
    baseAjustee = Montant(base.lireValeur());
    return bloc.fermer(CR_OK);
  }
  Montant forfait;
  Statut cr = lecture->rechercherForfaitNonConventionnes(date, forfait);
  if (cr != CR_OK) return bloc.fermer(cr);
  if (forfait.estRenseigne()) {
    // The flat amount acts as a ceiling: with 20, a base of 50 becomes 20 and a base of 15 stays
    // 15.
    baseAjustee = forfait <= base ? forfait : Montant(base.lireValeur());
    return bloc.fermer(CR_OK);
  }
  Coefficient taux;
  cr = lecture->rechercherTauxNonConventionnes(date, taux);
  if (cr == CR_OK) baseAjustee = base * taux;
  return bloc.fermer(cr);
}

// One-sided check: a declared base below the calculated one is accepted, and one above it fills
// the error. Against a calculated 23.00, 20.00 passes and 25.00 does not.
Statut Tarification::appliquerProd880(const Code& acte, const Code& activite, const Code& phase,
                                      const Montant& baseDeclaree, const Montant& baseCalculee, Erreur& erreur) {
  BlocRegle bloc("Tarification::appliquerProd880");
  Trace::ecrire(M, "base declaree = %.2f, base calculee = %.2f", baseDeclaree.lireValeur(), baseCalculee.lireValeur());
  Statut cr = CR_OK;
  if (!(baseDeclaree <= baseCalculee))
    cr = copierValeurErreur(erreur, "PROD880", {acte, activite, phase, baseCalculee});
  return bloc.fermer(cr);
}

// Unlike appliquerProd880, a difference in either direction fills the error. Neither amount is
// rounded here, so the caller has to supply them at the same precision.
Statut Tarification::appliquerProd880A(const Code& acte, const Code& activite, const Code& phase,
                                       const Montant& baseDeclaree, const Montant& baseCalculee, Erreur& erreur) {
  BlocRegle bloc("Tarification::appliquerProd880A");
  Trace::ecrire(M, "base theorique declaree = %.2f, base theorique calculee = %.2f", baseDeclaree.lireValeur(),
                baseCalculee.lireValeur());
  Statut cr = CR_OK;
  if (baseDeclaree != baseCalculee) cr = copierValeurErreur(erreur, "PROD880A", {acte, activite, phase, baseCalculee});
  return bloc.fermer(cr);
}

// Runs the pricing rules over an association and writes the bases into its lines. The lines' unit
// prices must already be set, since appliquerProd840 is not called here. appliquerProd656A comes
// first because the reduction of a line depends on the highest-priced act of the whole
// association.
Statut Tarification::appliquerCBase(const Code& convention, AssociationCCAM& association) {
  BlocRegle bloc("Tarification::appliquerCBase");
  Trace::ecrire(M, "conventionPS = %s", convention.lireValeur());
  association.dump(false);
  Code actePu;
  Statut cr = appliquerProd656A(association, actePu);
  for (LigneCCAM* ligne : association.lignes()) {
    // Stops at the first line after a failure: lines already priced keep their bases and later
    // ones are left as they were.
    if (cr != CR_OK) break;
    Booleen remboursable(true);
    cr = appliquerProd763A(ligne->acte, ligne->date, ligne->codeRemboursement, remboursable);
    // A line that is not reimbursable gets zero bases and the loop goes on. A failure also zeroes
    // the line, then ends the loop at the next test.
    if (cr != CR_OK || !remboursable) {
      ligne->baseRemboursement = Montant(0.0);
      ligne->baseHorsForfait = Montant(0.0);
      ligne->baseTheoriqueAMO = Montant(0.0);
      continue;
    }
    Booleen reduction;
    Coefficient coefficient(1.0);
    const Statut crReduction = appliquerProd656B(ligne->acte, ligne->topActePuMax, ligne->date, reduction);
    if (crReduction == CR_OK && ligne->codeAssociation.estRenseigne()) {
      cr = appliquerProd655(ligne->codeAssociation, association.date, reduction, coefficient);
    } else {
      // A failed reduction test does not stop the pricing: the flag is forced to false, so
      // appliquerProd640 gives a coefficient of 1 and its status replaces the failure.
      if (crReduction != CR_OK) reduction = false;
      cr = appliquerProd640(ligne->acte, ligne->activite, association.date, reduction, actePu, coefficient);
    }
    Montant supplement;
    if (cr == CR_OK)
      cr = appliquerProd860(ligne->acte, ligne->activite, ligne->phase, association.date, ligne->supplementCharges,
                            ligne->lieuExecution, ligne->identifiantLieu, supplement);
    if (cr == CR_OK)
      cr = appliquerProd870(ligne->acte, ligne->activite, ligne->phase, association.date, ligne->prixUnitaire,
                            coefficient, supplement, ligne->modificateur, ligne->baseRemboursement,
                            ligne->baseHorsForfait);
    if (cr == CR_OK) {
      // Copied before appliquerProd740 so that the theoretical base keeps the amount without the
      // cut for non-conventioned practitioners.
      ligne->baseTheoriqueAMO = ligne->baseRemboursement;
      cr = appliquerProd740(association.date, convention, ligne->baseRemboursement, ligne->baseRemboursement);
    }
    // Rounding comes last so that the cut works on the unrounded base. It also runs when a step
    // above has failed.
    ligne->baseRemboursement.arrondir(2);
    ligne->baseHorsForfait.arrondir(2);
    ligne->baseTheoriqueAMO.arrondir(2);
  }
  return bloc.fermer(cr);
}

}  // namespace tarifref
