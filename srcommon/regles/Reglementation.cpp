// Regulation rules of the lines, of the invoice and of the associations.
#include "Reglementation.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "../referent/LectureDonnees.h"
#include "Facture.h"

namespace tarifref {

namespace {

// Trace module number passed with the trace calls below, so one setting governs the output of
// these rules.
constexpr unsigned short M = TR_REGLES;

// Tests the detail level before building the text, because listerElements allocates a string that
// would be wasted when the detail trace is off. The title carries no trailing space:
// listerElements puts one before each code.
void tracerListe(const char* titre, const ListeCodes& liste) {
  if (Trace::detailActif(M)) Trace::ecrire(M, "%s%s", titre, listerElements(liste).c_str());
}

// Builds the list of line numbers that an error carries along with its code and its text values.
// The order given is the order kept, so callers name the reporting line or the earlier line first.
TypeListe<Nombre> prestations(std::initializer_list<Nombre> numeros) {
  TypeListe<Nombre> liste;
  for (const Nombre& n : numeros) liste.ajouterElement(n);
  return liste;
}

// Names every line of the association, in its order, for errors that concern the group as a whole
// (PROD653, PROD654) and not one pair.
TypeListe<Nombre> prestationsAssociation(const AssociationCCAM& association) {
  TypeListe<Nombre> liste;
  for (const LigneCCAM* ligne : association.lignes()) liste.ajouterElement(ligne->numero);
  return liste;
}

// Exact, case-sensitive comparison of the code's text with each value; a code with extra
// characters does not match.
bool estParmi(const Code& code, std::initializer_list<const char*> valeurs) {
  for (const char* v : valeurs)
    if (std::strcmp(code.lireValeur(), v) == 0) return true;
  return false;
}

}  // namespace

// Writes each code with a space before it, so the codes A and B give " A B" and an empty list
// gives an empty text. The result serves both the trace and the values of the PROD798A error, so a
// change of format shows in both.
std::string listerElements(const ListeCodes& liste) {
  std::string texte;
  for (std::uint32_t i = 0; i < liste.lireNombreElements(); ++i) {
    texte += ' ';
    texte += liste[i].lireValeur();
  }
  return texte;
}

// ---- rules of one line

Statut Reglementation::prod136(const char* identifiant, bool premiers, const ListeCodes& modificateurs,
                               const Date& date, Erreur& erreur) {
  // The modifiers are split by position at the number of price-bearing modifiers for the date.
  // With a limit of 4 and six modifiers, premiers = true checks positions 0 to 3 and premiers =
  // false checks 4 and 5. PROD136A and PROD136B thus cover the list together without reporting the
  // same position twice.
  Nombre n;
  Statut cr = lecture->rechercherNombreModificateursTarifants(date, n);
  if (cr != CR_OK) return cr;
  // A negative number counts as 0: no position then belongs to the first part, and PROD136B checks
  // the whole list.
  const int limite = n.lireValeur() < 0 ? 0 : n.lireValeur();
  for (int i = 0; i < static_cast<int>(modificateurs.lireNombreElements()); ++i) {
    if ((i < limite) != premiers) continue;
    const Code& m = modificateurs[static_cast<std::uint16_t>(i)];
    // Stops at the first unknown modifier, so an application reports one code even when several
    // are unknown.
    if (!lecture->rechercherExistenceModificateur(m, date)) return copierValeurErreur(erreur, identifiant, {m});
  }
  return CR_OK;
}

Statut Reglementation::appliquerProd136A(const ListeCodes& modificateurs, const Date& date, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd136");
  return bloc.fermer(prod136("PROD136A", true, modificateurs, date, erreur));
}

Statut Reglementation::appliquerProd136B(const ListeCodes& modificateurs, const Date& date, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd136");
  return bloc.fermer(prod136("PROD136B", false, modificateurs, date, erreur));
}

Statut Reglementation::appliquerProd137(const Code& codeAssociation, const Date& date, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd137");
  Trace::ecrire(M, "codeAssociation = %s, date = %s", codeAssociation.lireValeur(), date.lireValeur());
  // An association code that is not filled in is accepted without a lookup; only a code that was
  // given must exist at the date.
  Statut cr = CR_OK;
  if (codeAssociation.estRenseigne() && !lecture->rechercherExistenceAssociationNP(codeAssociation, date))
    cr = copierValeurErreur(erreur, "PROD137", {codeAssociation});
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd170(const Code& prestation, const Date& date, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd170");
  Trace::ecrire(M, "prestation = %s, date = %s", prestation.lireValeur(), date.lireValeur());
  // The mirror of PROD220: here the error is raised when the prestation is a grouping code at the
  // date, there when it is not. For one prestation and date exactly one of the two rules reports,
  // so a caller has to choose which applies to the line.
  Statut cr = CR_OK;
  if (lecture->rechercherExistenceCodeRegroupement(prestation, date))
    cr = copierValeurErreur(erreur, "PROD170", {prestation});
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd190(const ListeCodes& modificateurs, const Date& date, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd190");
  tracerListe("Liste des codes modificateurs passés par le PS :", modificateurs);
  const std::uint32_t n = modificateurs.lireNombreElements();
  // Takes each pair once, the earlier modifier against the later ones, and consults only the list
  // of the earlier one. For A, B, C the pairs are A-B, A-C, then B-C. A code given twice is also a
  // pair, and passes only if its own list contains it.
  for (std::uint32_t i = 0; i < n; ++i) {
    ListeCodes compatibles;
    const Statut cr = lecture->rechercherModificateursCompatibles(modificateurs[i], date, compatibles);
    if (cr != CR_OK) return bloc.fermer(cr);
    for (std::uint32_t j = i + 1; j < n; ++j)
      if (!compatibles.contient(modificateurs[j]))
        return bloc.fermer(copierValeurErreur(erreur, "PROD190", {modificateurs[i], modificateurs[j]}));
  }
  return bloc.fermer(CR_OK);
}

Statut Reglementation::appliquerProd211(const Code& specialite, const Code& prestation, const Date& date,
                                        Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd211");
  Trace::ecrire(M, "specialite = %s, prestation = %s, date = %s", specialite.lireValeur(), prestation.lireValeur(),
                date.lireValeur());
  Date obligation;
  Statut cr = lecture->rechercherDateObligationCodage(prestation, specialite, obligation);
  // The obligation starts on its own date: an act dated that very day is already in error. Without
  // an obligation date for this prestation and specialty nothing is reported.
  if (cr == CR_OK && obligation.estRenseigne() && !(date < obligation))
    cr = copierValeurErreur(erreur, "PROD211", {prestation});
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd220(const Code& prestation, const Date& date, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd220");
  Trace::ecrire(M, "prestation = %s, date = %s", prestation.lireValeur(), date.lireValeur());
  // The mirror of PROD170: the prestation must exist as a grouping code at the date.
  Statut cr = CR_OK;
  if (!lecture->rechercherExistenceCodeRegroupement(prestation, date))
    cr = copierValeurErreur(erreur, "PROD220", {prestation});
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd500(const Code& acte, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd500");
  // Existence is tested without a date. Whether the act is valid on the day of the line is left to
  // PROD510.
  Statut cr = CR_OK;
  if (!lecture->rechercherExistenceActe(acte)) {
    Trace::ecrire(M, "le code acte non trouvé est : %s", acte.lireValeur());
    cr = copierValeurErreur(erreur, "PROD500", {acte});
  }
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd510(const Code& acte, const Date& date, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd510");
  Trace::ecrire(M, "acte = %s, date = %s", acte.lireValeur(), date.lireValeur());
  Date creation;
  Date fin;
  Statut cr = lecture->rechercherDateCreation(acte, creation);
  if (cr == CR_OK) cr = lecture->rechercherDateFin(acte, fin);
  // Both bounds are inclusive: an act done on its creation date or on its end date passes. An end
  // date that is not filled in means the act has no end, hence the test before comparing.
  if (cr == CR_OK && (date < creation || (fin.estRenseigne() && date > fin)))
    cr = copierValeurErreur(erreur, "PROD510", {acte});
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd511A(const Code& acte, const Date& date, const Date& dateNaissance,
                                         Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd511A");
  Statut cr = CR_OK;
  // Care on the day of birth itself is accepted; only an earlier date is an error.
  if (date < dateNaissance) {
    // The error takes a plain character pointer, so the text is held in a local string that lives
    // until copierValeurErreur has returned.
    const std::string texteDate = date.lireValeur();
    cr = copierValeurErreur(erreur, "PROD511A", {acte, texteDate.c_str()});
  }
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd530(const Code& acte, const Code& activite, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd530");
  ListeCodes activites;
  Statut cr = lecture->rechercherActivites(acte, activites);
  // The status is tested first because the list means nothing after a failed lookup; the failure
  // is then returned as it is and no rule error is written. The same pattern is used in most rules
  // below.
  if (cr == CR_OK && !activites.contient(activite)) cr = copierValeurErreur(erreur, "PROD530", {acte, activite});
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd540(const Code& acte, const Code& activite, const Code& phase, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd540");
  ListeCodes phases;
  // The phases depend on the act and the activity together, so a phase accepted for one activity
  // may be refused for another activity of the same act.
  Statut cr = lecture->rechercherPhasesDeTraitement(acte, activite, phases);
  if (cr == CR_OK && !phases.contient(phase)) cr = copierValeurErreur(erreur, "PROD540", {acte, activite, phase});
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd550(const Code& acte, const Code& activite, const ListeCodes& modificateurs,
                                        const Date& date, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd550");
  Trace::ecrire(M, "acte = %s, activité = %s, date = %s", acte.lireValeur(), activite.lireValeur(), date.lireValeur());
  tracerListe("Liste des codes modificateurs passés par le PS :", modificateurs);
  ListeCodes applicables;
  Statut cr = lecture->rechercherModificateursApplicables(acte, activite, date, applicables);
  // Traced before the status is examined, so the trace also shows what the list held when the
  // lookup failed.
  tracerListe("La liste des modificateurs applicables au code de l'acte/ code activite :", applicables);
  if (cr != CR_OK) return bloc.fermer(cr);
  // The order of the modifiers decides which one is named: the first that is not in the applicable
  // list ends the rule.
  for (std::uint32_t i = 0; i < modificateurs.lireNombreElements(); ++i)
    if (!applicables.contient(modificateurs[i]))
      return bloc.fermer(copierValeurErreur(erreur, "PROD550", {acte, activite, modificateurs[i]}));
  return bloc.fermer(CR_OK);
}

Statut Reglementation::appliquerProd555(const ListeCodes& modificateurs, const Date& date, const Date& dateNaissance,
                                        Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd555");
  Periode age;
  // When no age can be computed from the two dates the rule is skipped and gives CR_OK, as in
  // prodAge; it does not treat the age as zero.
  if (!ageALaDate(date, dateNaissance, age)) return bloc.fermer(CR_OK);
  for (std::uint32_t i = 0; i < modificateurs.lireNombreElements(); ++i) {
    Periode maximum;
    Periode minimum;
    Statut cr = lecture->rechercherAgeMaximumModificateur(modificateurs[i], date, maximum);
    if (cr == CR_OK) cr = lecture->rechercherAgeMinimumModificateur(modificateurs[i], date, minimum);
    if (cr != CR_OK) return bloc.fermer(cr);
    // Each bound counts only when it is filled in, and both are inclusive. With a minimum of 4
    // years and a maximum of 80, an age of exactly 4 or exactly 80 passes, since 4 < 4 is false
    // and 80 <= 80 is true.
    if ((maximum.estRenseigne() && !(age <= maximum)) || (minimum.estRenseigne() && age < minimum))
      return bloc.fermer(copierValeurErreur(erreur, "PROD555", {modificateurs[i]}));
  }
  return bloc.fermer(CR_OK);
}

Statut Reglementation::appliquerProd670(const Code& acte, const Code& activite, const Date& date,
                                        const Code& specialite, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd670");
  Code classe;
  Statut cr = lecture->rechercherRegroupementSpecialites(specialite, date, classe);
  // A specialty that belongs to no class cannot be among the authorised ones, so the missing key
  // becomes the rule's error. Any other failed status is a technical failure and goes back
  // unchanged; keep this test ahead of the general one.
  if (cr == CR_CLE_ABSENTE) return bloc.fermer(copierValeurErreur(erreur, "PROD670", {acte, activite}));
  if (cr != CR_OK) return bloc.fermer(cr);
  Trace::ecrire(M, "La classe de specialite associee a la specialite %s est %s.", specialite.lireValeur(),
                classe.lireValeur());
  ListeCodes classes;
  // The comparison is made between classes of specialties, not between specialties: the
  // practitioner's specialty was first turned into its class at the same date.
  cr = lecture->rechercherClassesSpecialitesExecutant(acte, activite, date, classes);
  if (cr == CR_OK && !classes.contient(classe)) cr = copierValeurErreur(erreur, "PROD670", {acte, activite});
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd690A(const Code& prestation, unsigned short typeLigne, const Code& acteRattache,
                                         const Date& date, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd690A");
  // Only the two travel line types are concerned. The others leave before any lookup, so a lookup
  // failure cannot affect them.
  if (typeLigne != LigneActe::DEPLACEMENT_1 && typeLigne != LigneActe::DEPLACEMENT_2) return bloc.fermer(CR_OK);
  Code frais;
  ListeCodes valeurs;
  Statut cr = lecture->rechercherFraisDeplacement(acteRattache, frais);
  if (cr == CR_OK)
    cr = lecture->rechercherValeursConcept(typeLigne == LigneActe::DEPLACEMENT_1 ? 11 : 12, date, valeurs);
  // The kind of travel costs attached to the act must be among the values of the concept for the
  // line type: 11 for DEPLACEMENT_1, 12 for DEPLACEMENT_2.
  if (cr == CR_OK && !valeurs.contient(frais)) cr = copierValeurErreur(erreur, "PROD690A", {prestation, acteRattache});
  return bloc.fermer(cr);
}

// Turns the text of the number of teeth into an integer. renseigne is true only when the text is
// not empty and holds digits alone; callers must test it before nombre, which may keep the digits
// read before a foreign character. For "12" nombre goes 0, 1, 12; for "1A" it stays 1 with
// renseigne false. On a failed lookup neither output is written.
Statut Reglementation::nombreDents(const Code& acte, const Code& activite, const Code& phase, int& nombre,
                                   bool& renseigne) {
  Code texte;
  const Statut cr = lecture->rechercherNombreDents(acte, activite, phase, texte);
  if (cr != CR_OK) return cr;
  renseigne = false;
  nombre = 0;
  const char* v = texte.lireValeur();
  if (v[0] == '\0') return CR_OK;
  for (const char* p = v; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return CR_OK;
    // Stops growing once it has reached 1000, which keeps a long run of digits from overflowing
    // the int. The loop still goes on, so a later character that is not a digit is noticed.
    // "12345" gives 1234.
    if (nombre < 1000) nombre = nombre * 10 + (*p - '0');
  }
  renseigne = true;
  return CR_OK;
}

Statut Reglementation::appliquerProd695(const Code& acte, const Code& activite, const Code& phase,
                                        Booleen& priseEnCompte) {
  BlocRegle bloc("Reglementation::appliquerProd695");
  int n = 0;
  bool renseigne = false;
  const Statut cr = nombreDents(acte, activite, phase, n, renseigne);
  // The tooth numbers matter only for a numeric count other than 0; an empty or non-numeric text
  // gives false. After a failed lookup the caller's value is left as it was.
  if (cr == CR_OK) priseEnCompte = renseigne && n != 0;
  return bloc.fermer(cr, "priseEnCompteNumeroDent", vraiFaux(priseEnCompte));
}

Statut Reglementation::appliquerProd696(const Code& acte, const Code& activite, const Date& date, Booleen& dentaire) {
  BlocRegle bloc("Reglementation::appliquerProd696");
  Code categorie;
  ListeCodes concept4;
  Statut cr = lecture->rechercherCategorieMedicale(acte, activite, date, categorie);
  if (cr == CR_OK) cr = lecture->rechercherValeursConcept(4, date, concept4);
  // An act is dental when its medical category is among the values of concept 4 at the date, the
  // same concept PROD654 applies to the lines of an association. The output is written only if
  // both lookups succeed, so the caller must look at the status first.
  if (cr == CR_OK) dentaire = concept4.contient(categorie);
  return bloc.fermer(cr, "acteDentaire", vraiFaux(dentaire));
}

Statut Reglementation::appliquerProd700(const Code& acte, const Code& activite, const Code& phase,
                                        const ListeCodes& dents, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd700");
  Statut cr = CR_OK;
  // Tests only that at least one tooth was given, whatever the act expects. The callers decide
  // beforehand whether the rule applies; the count itself is compared in PROD702.
  if (dents.estVide()) cr = copierValeurErreur(erreur, "PROD700", {acte, activite, phase});
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd702(const Code& acte, const Code& activite, const Code& phase,
                                        const ListeCodes& dents, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd702");
  int n = 0;
  bool renseigne = false;
  Statut cr = nombreDents(acte, activite, phase, n, renseigne);
  // Only counts from 1 to 16 are enforced, and only as a minimum: for a count of 3, two teeth are
  // an error while three or four pass. An act whose count is absent, not numeric, 0 or above 16 is
  // not checked.
  if (cr == CR_OK && renseigne && n >= 1 && n <= 16 && dents.lireNombreElements() < static_cast<std::uint32_t>(n))
    cr = copierValeurErreur(erreur, "PROD702", {acte, activite, phase});
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd710(const Code& acte, const Code& activite, const Code& phase,
                                        const ListeCodes& dents, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd710");
  ListeCodes incompatibles;
  Statut cr = lecture->rechercherDentsIncompatibles(acte, activite, phase, incompatibles);
  if (cr != CR_OK) return bloc.fermer(cr);
  // The list names the forbidden teeth, so an empty one forbids nothing. The first forbidden tooth
  // given is reported.
  for (std::uint32_t i = 0; i < dents.lireNombreElements(); ++i)
    if (incompatibles.contient(dents[i]))
      return bloc.fermer(copierValeurErreur(erreur, "PROD710", {acte, activite, phase, dents[i]}));
  return bloc.fermer(CR_OK);
}

// Common part of PROD720 (minimum age) and PROD730 (maximum age); the flag chooses both the limit
// that is read and the direction of the test.
Statut Reglementation::prodAge(const char* identifiant, bool maximum, const Code& acte, const Code& activite,
                               const Code& phase, const Date& date, const Date& dateNaissance, Erreur& erreur) {
  Periode limite;
  const Statut cr = maximum ? lecture->rechercherAgeMaximal(acte, activite, phase, limite)
                            : lecture->rechercherAgeMinimal(acte, activite, phase, limite);
  // A limit that is not filled in means no restriction: the status returned here is then CR_OK,
  // and the age is not computed.
  if (cr != CR_OK || !limite.estRenseigne()) return cr;
  Periode age;
  if (!ageALaDate(date, dateNaissance, age)) return CR_OK;
  // The limits are inclusive both ways. An age equal to the maximum satisfies age <= limite, and
  // an age equal to the minimum is not below it, so neither is reported.
  if (maximum ? !(age <= limite) : age < limite)
    return copierValeurErreur(erreur, identifiant, {acte, activite, phase});
  return CR_OK;
}

Statut Reglementation::appliquerProd720(const Code& acte, const Code& activite, const Code& phase, const Date& date,
                                        const Date& dateNaissance, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd720");
  return bloc.fermer(prodAge("PROD720", false, acte, activite, phase, date, dateNaissance, erreur));
}

Statut Reglementation::appliquerProd730(const Code& acte, const Code& activite, const Code& phase, const Date& date,
                                        const Date& dateNaissance, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd730");
  return bloc.fermer(prodAge("PROD730", true, acte, activite, phase, date, dateNaissance, erreur));
}

// Common part of PROD760 and PROD765. The rule applies when the act's admission code is among the
// values of the given concept; the line must then carry no base, no theoretical base and the
// expense qualifier N. Any one of the three departures is enough for the error.
Statut Reglementation::prod76x(const char* identifiant, unsigned short numeroConcept, const Code& acte,
                               const Date& date, const Montant& base, const Montant& baseTheorique,
                               const Code& qualificatifDepense, const Code* codeRemboursement, Erreur& erreur) {
  Code admission;
  ListeCodes valeurs;
  Statut cr = lecture->rechercherAdmissionRemboursement(acte, date, admission);
  if (cr == CR_OK) cr = lecture->rechercherValeursConcept(numeroConcept, date, valeurs);
  // Covers two exits: a failed lookup returns its status, and an act whose admission code is
  // outside the concept returns CR_OK because the rule does not concern it.
  if (cr != CR_OK || !valeurs.contient(admission)) return cr;
  // Only PROD765 passes a reimbursement code, and the value O lifts the restriction. PROD760
  // passes a null pointer, so the test for null must come before the dereference.
  if (codeRemboursement != nullptr && *codeRemboursement == Code("O")) return CR_OK;
  if (base.estRenseigne() || baseTheorique.estRenseigne() || qualificatifDepense != Code("N"))
    return copierValeurErreur(erreur, identifiant, {acte});
  return CR_OK;
}

Statut Reglementation::appliquerProd760(const Code& acte, const Date& date, const Montant& base,
                                        const Montant& baseTheorique, const Code& qualificatifDepense, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd760");
  return bloc.fermer(prod76x("PROD760", 6, acte, date, base, baseTheorique, qualificatifDepense, nullptr, erreur));
}

Statut Reglementation::appliquerProd765(const Code& acte, const Date& date, const Montant& base,
                                        const Montant& baseTheorique, const Code& qualificatifDepense,
                                        const Code& codeRemboursement, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd765");
  return bloc.fermer(
      prod76x("PROD765", 7, acte, date, base, baseTheorique, qualificatifDepense, &codeRemboursement, erreur));
}

Statut Reglementation::appliquerProd780(const Code& acte, const Date& date, const Code& ententePrealable,
                                        Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd780");
  Booleen requise;
  Statut cr = lecture->rechercherEntentePrealable(acte, date, requise);
  // When prior agreement is required, only the values 0, 4 and 5 are accepted, and a code that was
  // not filled in is an error too. Acts that need no agreement pass whatever was sent.
  if (cr == CR_OK && requise && !estParmi(ententePrealable, {"0", "4", "5"}))
    cr = copierValeurErreur(erreur, "PROD780", {acte});
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd798(const Code& acte, const Code& activite, const Date& date,
                                        const Code& prestation, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd798");
  Code regroupement;
  // A failed lookup is not returned as a status here. The code is cleared, so that nothing left by
  // the lookup is compared, and the comparison with the prestation decides.
  if (lecture->rechercherCodeRegroupement(acte, activite, date, regroupement) != CR_OK) regroupement = "";
  Statut cr = CR_OK;
  if (regroupement != prestation) cr = copierValeurErreur(erreur, "PROD798", {acte, activite, prestation});
  return bloc.fermer(cr);
}

// Rebuilds the list of modifiers that should have been sent from the practitioner's own and
// compares it, in order, with the one received. Suppose two are transmissible, A translates to X,
// B has no translation and C is third: the expected list is X alone. X passes; an empty list, or X
// followed by Y, is an error.
Statut Reglementation::appliquerProd798A(const ListeCodes& modificateurs, const ListeCodes& modificateursOC,
                                         const Date& date, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd798A");
  Nombre transmissibles;
  Statut cr = lecture->rechercherNombreModificateursTransmissibles(date, transmissibles);
  if (cr != CR_OK) return bloc.fermer(cr);
  // Only the leading modifiers count, up to the transmissible number; a negative number counts as
  // 0, and the length of the list bounds the index used below.
  const int n = std::min<int>(transmissibles.lireValeur() < 0 ? 0 : transmissibles.lireValeur(),
                              modificateurs.lireNombreElements());
  // Position of the next received modifier to match. It moves only on a match, so modifiers
  // without a counterpart leave no gap in the comparison.
  std::uint16_t suivant = 0;
  bool ecart = false;
  for (int i = 0; i < n && !ecart; ++i) {
    Code oc;
    cr = lecture->rechercherModificateurOC(modificateurs[static_cast<std::uint16_t>(i)], date, oc);
    if (cr != CR_OK) return bloc.fermer(cr);
    if (!oc.estRenseigne()) continue;
    if (suivant >= modificateursOC.lireNombreElements() || modificateursOC[suivant] != oc)
      ecart = true;
    else
      ++suivant;
  }
  // The second test catches received modifiers left over after the expected ones have been
  // matched.
  if (ecart || suivant < modificateursOC.lireNombreElements()) {
    // The two texts are kept in named strings because the error is given pointers into them.
    const std::string liste1 = listerElements(modificateurs);
    const std::string liste2 = listerElements(modificateursOC);
    cr = copierValeurErreur(erreur, "PROD798A", {liste1.c_str(), liste2.c_str()});
  }
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd890(const Code& acte, const Code& natureAssurance, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd890");
  ListeCodes natures;
  Statut cr = lecture->rechercherNaturesAssurance(acte, natures);
  if (cr == CR_OK && !natures.contient(natureAssurance)) cr = copierValeurErreur(erreur, "PROD890", {acte});
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd895A(const Code& acte, const Code& activite, const Code& agrementRadio,
                                         const Date& date, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd895A");
  Trace::ecrire(M, "acte = %s, activite = %s, agrementRadio = %s, date = %s", acte.lireValeur(), activite.lireValeur(),
                agrementRadio.lireValeur(), date.lireValeur());
  ListeCodes agrements;
  Statut cr = lecture->rechercherAgrementsRadio(acte, activite, agrements);
  // Only the agreement value 0 is checked, against an act that requires some agreement. Another
  // value is not compared with the list.
  if (cr == CR_OK && agrementRadio == Code("0") && !agrements.estVide())
    cr = copierValeurErreur(erreur, "PROD895A", {acte, activite});
  return bloc.fermer(cr);
}

// ---- rules of a line against the other lines

Statut Reglementation::appliquerProd580A(const Code& acte, const Date& date, Booleen& complementaire) {
  BlocRegle bloc("Reglementation::appliquerProd580A");
  Code type;
  ListeCodes concept1;
  Statut cr = lecture->rechercherTypeActe(acte, type);
  if (cr == CR_OK) cr = lecture->rechercherValeursConcept(1, date, concept1);
  // The act is complementary when its type is among the values of concept 1. PROD580 then looks on
  // the invoice for an act whose type is in concept 2. The output is left alone if a lookup fails.
  if (cr == CR_OK) complementaire = concept1.contient(type);
  return bloc.fermer(cr, "acteComplementaire", vraiFaux(complementaire));
}

// Looks for another act, on the same date, whose type is in concept 2, and reports the act when
// there is none. Nothing here tests that the act is complementary: that is the answer of PROD580A,
// needed beforehand.
Statut Reglementation::appliquerProd580(const Code& acte, const Date& date, const Facture& facture, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd580");
  ListeCodes concept2;
  bool trouve = false;
  // A failed lookup, here or of an act's type in the loop, ends the search with nothing found. The
  // result is then the PROD580 error and not the status of the lookup.
  if (lecture->rechercherValeursConcept(2, date, concept2) == CR_OK) {
    for (std::uint16_t i = 0; i < facture.nbLignes() && !trouve; ++i) {
      const auto* autre = dynamic_cast<const LigneCCAM*>(facture.ligne(i));
      // Lines of another kind, lines of another date and repetitions of the same act do not count:
      // an act cannot serve as its own main act.
      if (autre == nullptr || autre->acte == acte || !(autre->date == date)) continue;
      Code type;
      if (lecture->rechercherTypeActe(autre->acte, type) != CR_OK) break;
      if (concept2.contient(type)) {
        trouve = true;
        Trace::ecrire(M, "Le code de l'acte isolé ou procédure est %s.", autre->acte.lireValeur());
      }
    }
  }
  Statut cr = CR_OK;
  if (!trouve) cr = copierValeurErreur(erreur, "PROD580", {acte});
  return bloc.fermer(cr);
}

namespace {

constexpr int AUCUNE_LIGNE = -1;

// The line PROD600 reports against one line of an invoice, among the lines
// of its date. Two acts are incompatible when either lists the other. Each
// line that has an incompatible line has one partner: the first line of its
// date its act lists, else the first line whose act lists its act. A line
// reports its partner, except when the two are each other's partner: that
// pair is reported once, from the line whose act lists the other, the first
// of the two when both do. So a line reports one pair at most, no pair
// twice, and every line of an incompatible pair is named, by its own error
// or by its partner's (whose partner it then is). The choice depends on the
// acts of the lines and their lists alone. Lists are read once per
// application of the rule.
class Signalements600 {
 public:
  Signalements600(LectureDonnees& lecture, const Facture& facture, const Date& date, std::uint16_t position,
                  const Code& acte, const ListeCodes& siennes)
      : lecture_(lecture), facture_(facture), date_(date), position_(position), acte_(acte), siennes_(siennes) {}

  Statut ligneSignalee(int& signalee) {
    signalee = AUCUNE_LIGNE;
    int partenaire = AUCUNE_LIGNE;
    Statut cr = partenaireDe(position_, partenaire);
    if (cr != CR_OK || partenaire == AUCUNE_LIGNE) return cr;
    const auto p = static_cast<std::uint16_t>(partenaire);
    int sien = AUCUNE_LIGNE;
    if ((cr = partenaireDe(p, sien)) != CR_OK) return cr;
    if (sien == position_) {
      bool listee = false, laListe = false;
      if ((cr = liste(position_, p, listee)) != CR_OK || (cr = liste(p, position_, laListe)) != CR_OK) return cr;
      // Line p reports the pair if this line's act does not list the other, or if both list each
      // other and p comes first. Both sides reach opposite answers from the same facts, which is
      // what keeps the pair from being reported twice or lost.
      if (!listee || (laListe && p < position_)) return CR_OK;  // the pair is reported from line p
    }
    signalee = partenaire;
    return CR_OK;
  }

 private:
  bool estDuJour(std::uint16_t i) const {
    // The line under control is judged on the act and date passed to the rule, not on the entry
    // the invoice holds at its position; acteDe makes the same exception.
    if (i == position_) return true;
    const auto* ligne = dynamic_cast<const LigneCCAM*>(facture_.ligne(i));
    return ligne != nullptr && ligne->date == date_;
  }
  const Code& acteDe(std::uint16_t i) const {
    // The unchecked cast relies on estDuJour having accepted the line, which proves it is a
    // LigneCCAM. Call this only for position_ or for a line that passed that test.
    return i == position_ ? acte_ : static_cast<const LigneCCAM*>(facture_.ligne(i))->acte;
  }

  // Whether line i's act lists line k's act; the lists read once.
  Statut liste(std::uint16_t i, std::uint16_t k, bool& listee) {
    const ListeCodes* l = &siennes_;
    if (i != position_) {
      // One slot per invoice line, created at the first need: a null slot means the list was not
      // read yet. The invoice must therefore not change size while this object lives.
      if (listes_.empty()) listes_.resize(facture_.nbLignes());
      if (!listes_[i]) {
        auto lue = std::make_unique<ListeCodes>();
        const Statut cr = lecture_.rechercherActesIncompatibles(acteDe(i), date_, *lue);
        if (cr != CR_OK) return cr;
        // Stored only after a successful read, so a failure never leaves a partial list to be
        // taken for a complete one.
        listes_[i] = std::move(lue);
      }
      l = listes_[i].get();
    }
    listee = l->contient(acteDe(k));
    return CR_OK;
  }

  // The first other line of the date line i's act lists, else the first
  // whose act lists line i's act.
  Statut partenaireDe(std::uint16_t i, int& partenaire) {
    partenaire = AUCUNE_LIGNE;
    // Two full passes, not one combined test: a later line that line i's act lists is preferred to
    // an earlier line that merely lists line i's act. Merging the loops would change the partners
    // and so the pairs reported.
    for (const bool saListe : {true, false})
      for (std::uint16_t k = 0; k < facture_.nbLignes(); ++k) {
        if (k == i || !estDuJour(k)) continue;
        bool listee = false;
        const Statut cr = saListe ? liste(i, k, listee) : liste(k, i, listee);
        if (cr != CR_OK) return cr;
        if (listee) {
          partenaire = k;
          return CR_OK;
        }
      }
    return CR_OK;
  }

  LectureDonnees& lecture_;
  const Facture& facture_;
  const Date& date_;
  const std::uint16_t position_;
  const Code& acte_;
  const ListeCodes& siennes_;
  std::vector<std::unique_ptr<ListeCodes>> listes_;
};

}  // namespace

Statut Reglementation::appliquerProd600(const Code& acte, const Date& date, std::uint16_t position,
                                        const Facture& facture, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd600");
  ListeCodes incompatibles;
  Statut cr = lecture->rechercherActesIncompatibles(acte, date, incompatibles);
  if (cr != CR_OK) return bloc.fermer(cr);
  int signalee = AUCUNE_LIGNE;
  // The cache of lists allocates memory; a shortage becomes the status CR_MEMOIRE here instead of
  // an exception reaching the caller.
  try {
    Signalements600 signalements(*lecture, facture, date, position, acte, incompatibles);
    cr = signalements.ligneSignalee(signalee);
  } catch (const std::bad_alloc&) {
    cr = CR_MEMOIRE;
  }
  if (cr != CR_OK || signalee == AUCUNE_LIGNE) return bloc.fermer(cr);
  // The cast is valid because a reported line is another line that passed estDuJour, hence a
  // LigneCCAM.
  const auto* autre = static_cast<const LigneCCAM*>(facture.ligne(static_cast<std::uint16_t>(signalee)));
  Trace::ecrire(M, "Les deux actes incompatibles sont %s et %s .", acte.lireValeur(), autre->acte.lireValeur());
  return bloc.fermer(copierValeurErreur(erreur, prestations({0, autre->numero}), "PROD600", {acte, autre->acte}));
}

Statut Reglementation::appliquerProd240(const LigneCCAM& ligne, const Code& acte, const Date& date,
                                        const ListeCodes& modificateurs, const Code& numeroPS, const Facture& facture,
                                        Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd240");
  for (std::uint32_t m = 0; m < modificateurs.lireNombreElements(); ++m) {
    Booleen multiple;
    const Statut cr = lecture->rechercherTopPresenceMultiple(modificateurs[m], date, multiple);
    if (cr != CR_OK) return bloc.fermer(cr);
    // A modifier allowed several times needs no search. For the others, a conflict is another line
    // of the same date and practitioner, with a different act, that carries the same modifier.
    if (multiple) continue;
    for (std::uint16_t i = 0; i < facture.nbLignes(); ++i) {
      const auto* autre = dynamic_cast<const LigneCCAM*>(facture.ligne(i));
      // The line itself is recognised by its address and lines with the same act are left out, so
      // a modifier repeated over two lines of one act is not reported here.
      if (autre == nullptr || autre == &ligne || !(autre->date == date) || autre->numeroPS != numeroPS ||
          autre->acte == acte || !autre->modificateur.contient(modificateurs[m]))
        continue;
      return bloc.fermer(copierValeurErreur(erreur, prestations({0, autre->numero}), "PROD240",
                                            {acte, autre->acte, modificateurs[m]}));
    }
  }
  return bloc.fermer(CR_OK);
}

// ---- rules of an association

Statut Reglementation::appliquerProd590(const AssociationCCAM& association, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd590");
  const auto lignes = association.lignes();
  for (std::size_t a = 0; a < lignes.size(); ++a) {
    for (std::size_t b = a + 1; b < lignes.size(); ++b) {
      const LigneCCAM& premiere = *lignes[a];
      const LigneCCAM& seconde = *lignes[b];
      ListeCodes procPremiere;
      ListeCodes procSeconde;
      ListeCodes communes;
      Statut cr = lecture->rechercherProcedures(premiere.acte, premiere.date, procPremiere);
      if (cr == CR_OK) cr = lecture->rechercherProcedures(seconde.acte, seconde.date, procSeconde);
      if (cr == CR_OK) cr = communes.intersectionListe(procPremiere, procSeconde);
      if (cr != CR_OK) return bloc.fermer(cr);
      // Two acts without a procedure in common cannot break this rule, so the next pair is tried.
      if (communes.estVide()) continue;
      Code catPremiere;
      Code catSeconde;
      ListeCodes concept3;
      // A failure of one of these three lookups does not stop the rule: it counts as the two acts
      // not both being in concept 3, which leads to PROD590A.
      const bool lus =
          lecture->rechercherCategorieMedicale(premiere.acte, premiere.activite, premiere.date, catPremiere) == CR_OK &&
          lecture->rechercherCategorieMedicale(seconde.acte, seconde.activite, seconde.date, catSeconde) == CR_OK &&
          lecture->rechercherValeursConcept(3, premiere.date, concept3) == CR_OK;
      const bool deuxDans3 = lus && concept3.contient(catPremiere) && concept3.contient(catSeconde);
      // When both categories are in concept 3, an association code on the first line is enough to
      // accept the pair. Without that code the error is PROD590B; when the categories are not both
      // in the concept it is PROD590A, whatever the code.
      if (deuxDans3 && premiere.codeAssociation.estRenseigne()) continue;
      Trace::ecrire(M, "les codes associations des deux actes sont %s et %s", premiere.codeAssociation.lireValeur(),
                    seconde.codeAssociation.lireValeur());
      return bloc.fermer(copierValeurErreur(erreur, prestations({premiere.numero, seconde.numero}),
                                            deuxDans3 ? "PROD590B" : "PROD590A", {premiere.acte, seconde.acte}));
    }
  }
  return bloc.fermer(CR_OK);
}

Statut Reglementation::appliquerProd648(const AssociationCCAM& association, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd648");
  Statut cr = CR_OK;
  // An association code has meaning only between several acts, so a line alone must not carry one.
  // The count is tested first, which also protects the access to the first line.
  if (association.nbLignes() == 1 && association.lignes()[0]->codeAssociation.estRenseigne()) {
    const LigneCCAM& l = *association.lignes()[0];
    Trace::ecrire(M, "L'acte %s contient un code association renseigné à tort ", l.acte.lireValeur());
    cr = copierValeurErreur(erreur, prestations({l.numero}), "PROD648", {l.acte});
  }
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd649(const AssociationCCAM& association, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd649");
  const auto lignes = association.lignes();
  if (lignes.empty()) return bloc.fermer(CR_OK);
  const LigneCCAM& premiere = *lignes[0];
  ListeCodes concept19;
  const bool codePremiere = premiere.codeAssociation.estRenseigne();
  Statut cr = CR_OK;
  if (codePremiere) {
    cr = lecture->rechercherValeursConcept(19, premiere.date, concept19);
    if (cr != CR_OK) return bloc.fermer(cr);
  }
  // The first line sets the regime for the others. Concept 19 is read only when that line has a
  // code, and the short-circuit keeps the unread list out of the decision.
  const bool dans19 = codePremiere && concept19.contient(premiere.codeAssociation);
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    const LigneCCAM& autre = *lignes[i];
    // Three cases. No code on the first line: the others must have none. A code outside concept
    // 19: the others must repeat it. A code in concept 19: each line needs a code of that concept,
    // though not the same one. If concept 19 held 4 and 5, the codes 4, 5 would pass, while 4
    // followed by 1 or by no code would be an error.
    bool faute = false;
    if (!codePremiere)
      faute = i > 0 && autre.codeAssociation.estRenseigne();
    else if (!dans19)
      faute = i > 0 && autre.codeAssociation != premiere.codeAssociation;
    else
      faute = !autre.codeAssociation.estRenseigne() || !concept19.contient(autre.codeAssociation);
    if (faute)
      return bloc.fermer(copierValeurErreur(erreur, prestations({premiere.numero, autre.numero}), "PROD649",
                                            {premiere.acte, autre.acte}));
  }
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd650(const AssociationCCAM& association, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd650");
  const auto lignes = association.lignes();
  // Applies only when the first line has no association code; PROD653 takes the opposite case, so
  // the two never both report one association.
  if (lignes.empty() || lignes[0]->codeAssociation.estRenseigne()) return bloc.fermer(CR_OK);
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    ListeCodes compatibles;
    const Statut cr =
        lecture->rechercherActesCompatibles(lignes[i]->acte, lignes[i]->activite, association.date, compatibles);
    if (cr != CR_OK) return bloc.fermer(cr);
    // Each pair is tested once, by the compatible acts of the earlier line. The order of the lines
    // therefore decides whose list is consulted.
    for (std::size_t j = i + 1; j < lignes.size(); ++j) {
      if (compatibles.contient(lignes[j]->acte)) continue;
      Trace::ecrire(M, "Les deux actes dont l'association n'est pas prévue sont %s et %s", lignes[i]->acte.lireValeur(),
                    lignes[j]->acte.lireValeur());
      return bloc.fermer(copierValeurErreur(erreur, prestations({lignes[i]->numero, lignes[j]->numero}), "PROD650",
                                            {lignes[i]->acte, lignes[j]->acte}));
    }
  }
  return bloc.fermer(CR_OK);
}

Statut Reglementation::appliquerProd653(const AssociationCCAM& association, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd653");
  const auto lignes = association.lignes();
  if (lignes.empty() || !lignes[0]->codeAssociation.estRenseigne()) return bloc.fermer(CR_OK);
  // Starts true and is disproved by the first pair that is not provided for. The error is raised
  // when nothing disproves it: the acts may be associated without a code, yet one was given.
  bool prevue = true;
  for (std::size_t i = 0; i < lignes.size() && prevue; ++i) {
    ListeCodes compatibles;
    if (lecture->rechercherActesCompatibles(lignes[i]->acte, lignes[i]->activite, association.date, compatibles) !=
        CR_OK)
      break;  // a failed lookup raises the error
    for (std::size_t j = i + 1; j < lignes.size() && prevue; ++j) prevue = compatibles.contient(lignes[j]->acte);
  }
  Statut cr = CR_OK;
  if (prevue)
    cr = copierValeurErreur(erreur, prestationsAssociation(association), "PROD653", {lignes[0]->codeAssociation});
  return bloc.fermer(cr);
}

Statut Reglementation::appliquerProd654(const AssociationCCAM& association, Erreur& erreur) {
  BlocRegle bloc("Reglementation::appliquerProd654");
  const auto lignes = association.lignes();
  if (lignes.empty()) return bloc.fermer(CR_OK);
  Nombre maximum;
  Statut cr = lecture->rechercherNombreActeAssociation(association.date, maximum);
  if (cr != CR_OK) return bloc.fermer(cr);
  // The maximum itself is allowed: with a maximum of 3, three lines leave here and four go on to
  // the two exceptions below.
  if (association.nbLignes() <= maximum.lireValeur()) return bloc.fermer(CR_OK);
  ListeCodes concept20;
  cr = lecture->rechercherValeursConcept(20, association.date, concept20);
  if (cr != CR_OK) return bloc.fermer(cr);
  // First exception: an association code in concept 20 on the first line lifts the limit for the
  // whole association.
  if (concept20.contient(lignes[0]->codeAssociation)) return bloc.fermer(CR_OK);
  ListeCodes concept4;
  cr = lecture->rechercherValeursConcept(4, association.date, concept4);
  if (cr != CR_OK) return bloc.fermer(cr);
  // Second exception: the limit does not hold when every act has its category in concept 4. A
  // single act outside it is enough for the error, which names all the lines and gives their
  // count.
  for (const LigneCCAM* l : lignes) {
    Code categorie;
    cr = lecture->rechercherCategorieMedicale(l->acte, l->activite, association.date, categorie);
    if (cr != CR_OK) return bloc.fermer(cr);
    if (!concept4.contient(categorie))
      return bloc.fermer(copierValeurErreur(erreur, prestationsAssociation(association), "PROD654",
                                            {static_cast<int>(association.nbLignes())}));
  }
  return bloc.fermer(CR_OK);
}

}  // namespace tarifref
