// The invoice, its lines and their rule passes, in the control's fixed order.
#include "Facture.h"

#include <cstring>

#include "../basics/Assertion.h"
#include "../basics/Trace.h"
#include "Reglementation.h"
#include "Tarification.h"

namespace tarifref {

namespace {

constexpr unsigned short M = TR_REGLES;

bool estParmi(const Code& code, std::initializer_list<const char*> valeurs) {
  for (const char* v : valeurs)
    if (std::strcmp(code.lireValeur(), v) == 0) return true;
  return false;
}

// Unfilled codes are skipped, so a dump shows what the line or invoice really holds.
void tracerCode(const char* nom, const Code& code) {
  if (code.estRenseigne()) Trace::ecrire(M, "%-20s = %s", nom, code.lireValeur());
}

void tracerListe(const char* nom, const ListeCodes& liste) {
  for (std::uint32_t i = 0; i < liste.lireNombreElements(); ++i)
    Trace::ecrire(M, "%s[%u] = %s", nom, unsigned{i}, liste[i].lireValeur());
}

const Coefficient UN(1.0);

}  // namespace

// Returns false, with age untouched, when a date is missing or the birth comes after the date. A
// lunar date is compared as 1 January of its year: a lunar birth in 1950 is not later than 1
// January 1950. Equal dates are accepted.
bool ageALaDate(const Date& date, const Date& naissance, Periode& age) {
  if (!date.estRenseigne() || !naissance.estRenseigne()) return false;
  const Date d1 = date.estLunaire() ? Date(date.lireAnnee(), 1, 1) : date;
  const Date d2 = naissance.estLunaire() ? Date(naissance.lireAnnee(), 1, 1) : naissance;
  if (d1 < d2) return false;
  // The 1 January forms serve the order test; the difference is taken on the dates as received.
  age = date - naissance;
  return true;
}

// ---- the rule passes

namespace {

// A pass of rules over one holder (a line, an association, a line against
// the other lines of its date): each rule the holder may still be checked
// against is applied, then its error is recorded against the holder. The
// first failure ends the pass: later rules are skipped.
template <class Verifier, class Enregistrer>
class Passe {
 public:
  // The status is held by reference and shared with the enclosing method: a failure set between
  // two rules stops the pass, and a failed rule is visible to the code that follows.
  Passe(Statut& cr, Verifier verifier, Enregistrer enregistrer)
      : cr_(cr), verifier_(verifier), enregistrer_(enregistrer) {}

  // Verifiability is asked again for each rule just before it is applied, so what an earlier rule
  // has recorded can still exclude a later one. A rule that is not verifiable leaves the status at
  // CR_OK, and the pass goes on.
  template <class Regle>
  void operator()(const char* identifiant, Regle appliquer) {
    if (cr_ != CR_OK) return;
    bool verifiable = false;
    cr_ = verifier_(Code(identifiant), verifiable);
    if (cr_ == CR_OK && verifiable) cr_ = appliquer();
    // Runs even when the rule found nothing; LigneActe::traiterErreur and Facture::traiterErreur
    // recognise an unfilled error and return CR_OK.
    if (cr_ == CR_OK && verifiable) cr_ = enregistrer_();
  }

 private:
  Statut& cr_;
  Verifier verifier_;
  Enregistrer enregistrer_;
};

// Verifiability by a line's list of rules no longer verifiable.
auto surListe(Regles& regles, const ListeCodes& nonVerifiables) {
  // The returned function keeps references, so regles and the list must outlive the pass; in
  // exchange, entries added to the list during the pass are seen by the next rule.
  return [&regles, &nonVerifiables](const Code& id, bool& v) { return regles.estVerifiable(id, nonVerifiables, v); };
}

// Verifiability over the line's group (association or date group) when it
// has one, by its own list otherwise.
template <class Groupe>
auto surGroupe(Regles& regles, Groupe* const& groupe, const ListeCodes& nonVerifiables) {
  // The pointer itself is captured by reference and read at each call. The argument must therefore
  // be a variable that outlives the pass, such as the line's association or seance member, not a
  // temporary.
  return [&regles, &groupe, &nonVerifiables](const Code& id, bool& v) {
    return groupe != nullptr ? regles.estVerifiable(id, *groupe, v) : regles.estVerifiable(id, nonVerifiables, v);
  };
}

// The pass of one line: its errors recorded against the line alone.
template <class Verifier>
auto passeLigne(Statut& cr, LigneActe& ligne, Regles& regles, Verifier verifier, TypeListe<Erreur>& erreurs,
                Erreur& erreur) {
  // The line, the error and the error list are captured by reference: the rule's lambda fills the
  // same Erreur that this one then records.
  return Passe(cr, verifier,
               [&ligne, &erreurs, &erreur, &regles] { return ligne.traiterErreur(erreurs, erreur, regles); });
}

}  // namespace

// ---- LigneActe

Statut LigneActe::terminerPasse(Regles* regles, Statut cr, char lettre) {
  // Closes the counting that activerVerificationModification(true) opened at the start of a pass.
  // On success the counter is read first and may change forcage with the pass's letter; after a
  // failure forcage stays as it was.
  if (cr == CR_OK) return verifierModificationReferentiel(regles, lettre);
  // The pass's own failure is the one reported; switching the counting off
  // cannot fail.
  static_cast<void>(regles->activerVerificationModification(false));
  return cr;
}

void LigneActe::dump() const {
  // Leaves before any value is formatted when the detail trace is off.
  if (!Trace::detailActif(M)) return;
  Trace::debut(M, "%s", type == CCAM ? "LigneCCAM::dump" : "LigneActe::dump");
  Trace::ecrire(M, "numero = %ld", static_cast<long>(numero.lireValeur()));
  if (date.estRenseigne()) Trace::ecrire(M, "date = %s", date.lireValeur());
  tracerCode("numeroPS", numeroPS);
  tracerCode("specialitePS", specialitePS);
  tracerCode("prestation", prestation);
  tracerCode("lieuExecution", lieuExecution);
  tracerCode("identifiantLieu", identifiantLieu);
  tracerCode("qualificatifDepense", qualificatifDepense);
  Trace::ecrire(M, "prixUnitaire = %.2f", prixUnitaire.lireValeur());
  Trace::ecrire(M, "baseRemboursement = %.2f", baseRemboursement.lireValeur());
  Trace::ecrire(M, "tauxRemboursement = %.f%%", tauxRemboursement.lireValeur() * 100);
  tracerCode("exonerationTM", exonerationTM);
  tracerCode("ententePrealable", ententePrealable);
  if (baseTheoriqueRenseignee) Trace::ecrire(M, "baseTheoriqueAMO = %.2f", baseTheoriqueAMO.lireValeur());
  tracerCode("forcage", forcage);
  tracerListe("reglesNonVerifiables", reglesNonVerifiables);
  // The attached line is shown by its number, not dumped, so it does not appear twice in the
  // trace.
  if (rattachement != nullptr)
    Trace::ecrire(M, "rattachement = %ld", static_cast<long>(rattachement->numero.lireValeur()));
  Trace::fin(M, "top débrayage = %s", vraiFaux(topDebrayage));
}

// The flag is raised on the line and on its invoice. A line not yet in an invoice passes it on
// later, when Facture::ajouterLigne takes it in.
void LigneActe::debrayerService() {
  topDebrayage = true;
  if (factureParent != nullptr) factureParent->topDebrayage = true;
}

// Applies the regulation rules that fit the line's type; types outside both branches have none,
// but still go through the counting of modifications. LigneCCAM replaces this method with the full
// set of act rules.
Statut LigneActe::controlerReglementation(Reglementation* regles, TypeListe<Erreur>& erreurs) {
  BlocRegle bloc("LigneActe::controlerReglementation");
  // The list is emptied at the start of the control, so results of an earlier run do not keep
  // rules from being applied. The later price and waiver passes reuse what this run has put in it,
  // which is why they do not reset it.
  reglesNonVerifiables.reinitialiser();
  Statut cr = regles->activerVerificationModification(true);
  Erreur erreur;
  // Gives null both for a line without attachment and for one attached to something other than an
  // act; the travel rule is then skipped.
  auto* ccam = dynamic_cast<LigneCCAM*>(rattachement);
  if (type == PRESTATION) {
    auto regle = passeLigne(cr, *this, *regles, surListe(*regles, reglesNonVerifiables), erreurs, erreur);
    regle("PROD170", [&] { return regles->appliquerProd170(prestation, date, erreur); });
    regle("PROD211", [&] { return regles->appliquerProd211(specialitePS, prestation, date, erreur); });
  } else if ((type == DEPLACEMENT_1 || type == DEPLACEMENT_2) && ccam != nullptr) {
    // A travel fee is checked by the rules its act may still be checked against.
    auto regle = passeLigne(cr, *this, *regles, surListe(*regles, ccam->reglesNonVerifiables), erreurs, erreur);
    regle("PROD690A", [&] { return regles->appliquerProd690A(prestation, type, ccam->acte, date, erreur); });
  }
  // Reached after a failed rule too, so the counting does not stay on for the next line.
  return bloc.fermer(terminerPasse(regles, cr, 'G'));
}

// A plain line has no price rule: the pass opens and closes the counting around nothing. The same
// holds for the two methods that follow.
Statut LigneActe::controlerPU(Tarification* regles, TypeListe<Erreur>&) {
  BlocRegle bloc("LigneActe::controlerPU");
  return bloc.fermer(terminerPasse(regles, regles->activerVerificationModification(true), 'R'));
}

Statut LigneActe::controlerBaseActe(Tarification* regles, TypeListe<Erreur>&) {
  BlocRegle bloc("LigneActe::controlerBaseActe");
  return bloc.fermer(terminerPasse(regles, regles->activerVerificationModification(true), 'R'));
}

Statut LigneActe::controlerExoActe(Tarification* regles, TypeListe<Erreur>&, Code&) {
  BlocRegle bloc("LigneActe::controlerExoActe");
  return bloc.fermer(terminerPasse(regles, regles->activerVerificationModification(true), 'S'));
}

// Concerns travel fees attached to an act. The verifiability of PROD792B on the act's list opens
// both rules, PROD795A included; the errors found are recorded against the fee itself. No counting
// is opened here, so forcage cannot change.
Statut LigneActe::controlerExoFactureExoneree(Tarification* regles, TypeListe<Erreur>& erreurs) {
  BlocRegle bloc("LigneActe::controlerExoFactureExoneree");
  auto* ccam = dynamic_cast<LigneCCAM*>(rattachement);
  if ((type != DEPLACEMENT_1 && type != DEPLACEMENT_2) || ccam == nullptr) return bloc.fermer(CR_OK);
  bool verifiable = false;
  Statut cr = regles->estVerifiable(Code("PROD792B"), ccam->reglesNonVerifiables, verifiable);
  if (cr != CR_OK || !verifiable) return bloc.fermer(cr);
  Erreur erreur;
  cr = regles->appliquerProd795A(prestation, exonerationTM, tauxRemboursement, qualificatifDepense, erreur);
  if (cr == CR_OK) cr = traiterErreur(erreurs, erreur, *regles);
  if (cr == CR_OK)
    cr = regles->appliquerProd792B(prestation, tauxRemboursement, ccam->acte, date, exonerationTM, qualificatifDepense,
                                   erreur);
  if (cr == CR_OK) cr = traiterErreur(erreurs, erreur, *regles);
  return bloc.fermer(cr);
}

// A plain line has no check of its own for a non-exempt invoice; the override for acts has one.
Statut LigneActe::controlerExoFactureNonExoneree(Tarification*, TypeListe<Erreur>&) { return CR_OK; }

// Attaches a travel fee that has just been added as the last line of its invoice. It must run
// before another line is added, because the candidate is found by position from the end.
Statut LigneActe::rattacher() {
  BlocRegle bloc("LigneActe::rattacher");
  Facture* facture = factureParent;
  if (facture == nullptr || facture->nbLignes() < 2) {
    Trace::erreur(M, "Aucune prestation à laquelle rattacher le déplacement n° %ld.",
                  static_cast<long>(numero.lireValeur()));
    return bloc.fermer(CR_RATTACHEMENT);
  }
  LigneActe* candidate = facture->ligne(static_cast<std::uint16_t>(facture->nbLignes() - 2));
  // When the previous line is itself an attached fee, its own target is taken: with an act at 0
  // and a fee at 1 attached to it, the fee at 2 goes to the act at 0. One step is enough because
  // the links set here already point past an attached fee.
  if (candidate->rattachement != nullptr) candidate = candidate->rattachement;
  Trace::ecrire(M, "Déplacement n° %ld [%s] rattaché à la prestation n° %ld.", static_cast<long>(numero.lireValeur()),
                prestation.lireValeur(), static_cast<long>(candidate->numero.lireValeur()));
  // The date is compared with the final target, after the step through another fee. On failure the
  // existing attachment is left unchanged.
  if (!(candidate->date == date)) {
    Trace::erreur(M, "Déplacement pas à la même date que la prestation de rattachement.");
    return bloc.fermer(CR_RATTACHEMENT);
  }
  rattachement = candidate;
  return bloc.fermer(CR_OK);
}

// An unfilled error means that the rule found nothing. Otherwise the error's list is reduced to
// this line's number before it is recorded, whatever numbers the rule had put there.
Statut LigneActe::traiterErreur(TypeListe<Erreur>& erreurs, Erreur& erreur, Regles& regles) {
  if (!erreur.estRenseigne()) return CR_OK;
  const Statut cr = erreur.ecrireUnePrestation(numero);
  if (cr != CR_OK) return cr;
  // enregistrerErreur takes a group of lines, so the single owner is wrapped in an array of one.
  LigneActe* lignes[] = {this};
  return regles.enregistrerErreur(erreurs, erreur, lignes, Proprietaire::ligne);
}

// Turns the modifications counted during the pass into a forcing indicator. With a count of zero
// forcage is untouched; from one up, an empty indicator takes the letter, and a filled one is
// combined with it. A line marked G that then meets R therefore gets the combination of R with G,
// not a plain R.
Statut LigneActe::verifierModificationReferentiel(Regles* regles, char lettre) {
  Nombre compteur;
  Statut cr = regles->lireCompteurModification(compteur);
  if (cr == CR_OK && compteur.lireValeur() >= 1) {
    // Code is built from a terminated string, so the letter is given its own terminator.
    const char texte[2] = {lettre, '\0'};
    if (!forcage.estRenseigne()) {
      forcage = texte;
      Trace::ecrire(M, "nouvelle valeur indicateur de forcage = %s", forcage.lireValeur());
    } else {
      Trace::ecrire(M, "ancien = %s, nouveau = %c", forcage.lireValeur(), lettre);
      Code resultat;
      // The combination comes from a lookup, new letter first and old indicator second. The result
      // goes through a local code, so a failed lookup keeps the old indicator.
      cr = regles->rechercherValeurCombinaisonIndicateurs(Code(texte), forcage, resultat);
      if (cr == CR_OK) {
        forcage = resultat;
        Trace::ecrire(M, "resultat = %s", forcage.lireValeur());
      }
    }
  }
  // The counting is switched off whatever happened above, and after the counter has been read. If
  // both steps fail, the earlier failure is the one returned.
  const Statut arret = regles->activerVerificationModification(false);
  return cr != CR_OK ? cr : arret;
}

// ---- LigneCCAM

LigneCCAM::LigneCCAM(LigneActe& source) : LigneActe(CCAM) {
  // Turns a plain line into an act by copying its fields. The invoice pointer is not among them:
  // the new line gets it from Facture::ajouterLigne.
  numero = source.numero;
  date = source.date;
  numeroPS = source.numeroPS;
  specialitePS = source.specialitePS;
  prestation = source.prestation;
  lieuExecution = source.lieuExecution;
  identifiantLieu = source.identifiantLieu;
  qualificatifDepense = source.qualificatifDepense;
  prixUnitaire = source.prixUnitaire;
  baseRemboursement = source.baseRemboursement;
  tauxRemboursement = source.tauxRemboursement;
  exonerationTM = source.exonerationTM;
  ententePrealable = source.ententePrealable;
  forcage = source.forcage;
  reglesNonVerifiables = source.reglesNonVerifiables;
  baseTheoriqueAMO = source.baseTheoriqueAMO;
  baseTheoriqueRenseignee = source.baseTheoriqueRenseignee;
  // The results of controls are moved rather than copied: the source gives up its indicator, its
  // list of rules and its mark of a theoretical base once they have been read above.
  source.forcage = "";
  source.reglesNonVerifiables.reinitialiser();
  source.baseTheoriqueRenseignee = false;
}

// The common fields come out first in a section of their own, then the act's fields in a second
// one.
void LigneCCAM::dump() const {
  LigneActe::dump();
  if (!Trace::detailActif(M)) return;
  Trace::debut(M, "LigneCCAM::dump");
  tracerCode("acte", acte);
  tracerCode("activite", activite);
  tracerCode("phase", phase);
  tracerListe("modificateur", modificateur);
  tracerCode("codeAssociation", codeAssociation);
  tracerCode("codeRemboursement", codeRemboursement);
  tracerCode("supplementCharges", supplementCharges);
  tracerListe("donneesComplementaires", donneesComplementaires);
  tracerListe("dent", dent);
  Trace::ecrire(M, "baseHorsForfait = %.2f", baseHorsForfait.lireValeur());
  Trace::ecrire(M, "top réduction = %s", vraiFaux(topReduction));
  Trace::fin(M, "topActePuMax = %s", vraiFaux(topActePuMax));
}

// Spreads the flag to the groups the line belongs to. Before grouping both pointers are null; the
// ajouterLigne of each group then picks the flag up from the line, so the order of the two does
// not matter.
void LigneCCAM::debrayerService() {
  LigneActe::debrayerService();
  if (association != nullptr) association->topDebrayage = true;
  if (seance != nullptr) seance->topDebrayage = true;
}

// The line must already be in an invoice, since factureParent is dereferenced without a test for
// the birth date, the insurance and the radiology approval. The rules run in the order written,
// and the first failure leaves the remaining ones unapplied.
Statut LigneCCAM::controlerReglementation(Reglementation* regles, TypeListe<Erreur>& erreurs) {
  BlocRegle bloc("LigneCCAM::controlerReglementation");
  reglesNonVerifiables.reinitialiser();
  Statut cr = regles->activerVerificationModification(true);
  Reglementation& r = *regles;
  const Facture& f = *factureParent;
  Erreur e;
  auto regle = passeLigne(cr, *this, r, surListe(r, reglesNonVerifiables), erreurs, e);
  regle("PROD500", [&] { return r.appliquerProd500(acte, e); });
  regle("PROD510", [&] { return r.appliquerProd510(acte, date, e); });
  regle("PROD511A", [&] { return r.appliquerProd511A(acte, date, f.dateNaissance, e); });
  regle("PROD890", [&] { return r.appliquerProd890(acte, f.natureAssurance, e); });
  regle("PROD780", [&] { return r.appliquerProd780(acte, date, ententePrealable, e); });
  regle("PROD760",
        [&] { return r.appliquerProd760(acte, date, baseRemboursement, baseTheoriqueAMO, qualificatifDepense, e); });
  regle("PROD765", [&] {
    return r.appliquerProd765(acte, date, baseRemboursement, baseTheoriqueAMO, qualificatifDepense, codeRemboursement,
                              e);
  });
  regle("PROD530", [&] { return r.appliquerProd530(acte, activite, e); });
  regle("PROD220", [&] { return r.appliquerProd220(prestation, date, e); });
  regle("PROD798", [&] { return r.appliquerProd798(acte, activite, date, prestation, e); });
  regle("PROD670", [&] { return r.appliquerProd670(acte, activite, date, specialitePS, e); });
  regle("PROD895A", [&] { return r.appliquerProd895A(acte, activite, f.agrementRadio, date, e); });
  regle("PROD136A", [&] { return r.appliquerProd136A(modificateur, date, e); });
  regle("PROD136B", [&] { return r.appliquerProd136B(modificateur, date, e); });
  regle("PROD190", [&] { return r.appliquerProd190(modificateur, date, e); });
  regle("PROD550", [&] { return r.appliquerProd550(acte, activite, modificateur, date, e); });
  regle("PROD555", [&] { return r.appliquerProd555(modificateur, date, f.dateNaissance, e); });
  regle("PROD798A", [&] { return r.appliquerProd798A(modificateur, donneesComplementaires, date, e); });
  regle("PROD540", [&] { return r.appliquerProd540(acte, activite, phase, e); });
  // Dental acts only: the age limits of the phase, then its teeth.
  Booleen dentaire;
  // This rule raises no error: it answers whether the act is dental. When it is not verifiable or
  // fails, dentaire keeps its initial value and the age and tooth rules are skipped.
  regle("PROD696", [&] { return r.appliquerProd696(acte, activite, date, dentaire); });
  if (dentaire) {
    regle("PROD720", [&] { return r.appliquerProd720(acte, activite, phase, date, f.dateNaissance, e); });
    regle("PROD730", [&] { return r.appliquerProd730(acte, activite, phase, date, f.dateNaissance, e); });
    Booleen dents;
    // A second question of the same kind: the three tooth rules run when PROD695 sets dents for
    // this phase.
    regle("PROD695", [&] { return r.appliquerProd695(acte, activite, phase, dents); });
    if (dents) {
      regle("PROD700", [&] { return r.appliquerProd700(acte, activite, phase, dent, e); });
      regle("PROD702", [&] { return r.appliquerProd702(acte, activite, phase, dent, e); });
      regle("PROD710", [&] { return r.appliquerProd710(acte, activite, phase, dent, e); });
    }
  }
  return bloc.fermer(terminerPasse(regles, cr, 'G'));
}

// Computes the expected unit price with PROD840, then lets PROD850 compare it with the billed one.
// If PROD840 may not be applied there is nothing to compare with, so PROD850 is skipped too.
Statut LigneCCAM::controlerPU(Tarification* regles, TypeListe<Erreur>& erreurs) {
  Trace::debut(M, "LigneCCAM::controlerPU, acte= %s", acte.lireValeur());
  Statut cr = regles->activerVerificationModification(true);
  Erreur e;
  Montant calcule;
  bool verifiable = false;
  if (cr == CR_OK) cr = regles->estVerifiable(Code("PROD840"), reglesNonVerifiables, verifiable);
  if (cr == CR_OK && verifiable) {
    // The pass below shares cr, so a failed calculation keeps PROD850 from comparing against an
    // unset price; PROD850 must also be verifiable in its own right.
    cr = regles->appliquerProd840(acte, activite, phase, date, factureParent->caissePS, calcule);
    passeLigne(cr, *this, *regles, surListe(*regles, reglesNonVerifiables), erreurs, e)(
        "PROD850", [&] { return regles->appliquerProd850(acte, activite, phase, prixUnitaire, calcule, e); });
  }
  cr = terminerPasse(regles, cr, 'R');
  Trace::fin(M, "cr = 0x%04X", unsigned{cr});
  return cr;
}

// Recomputes the reimbursement base step by step, each step feeding the next, then compares it
// with the two bases on the line. AssociationCCAM::rechercherActePu must have run before, because
// the reduction depends on the strongest act it stores. The result kept for the waiver rules is
// baseHorsForfait.
Statut LigneCCAM::controlerBaseActe(Tarification* regles, TypeListe<Erreur>& erreurs) {
  Trace::debut(M, "LigneCCAM::controlerBaseActe, acte= %s", acte.lireValeur());
  Statut cr = regles->activerVerificationModification(true);
  Tarification& t = *regles;
  const Facture& f = *factureParent;
  Erreur e;
  // Verifiability over the line's association.
  auto verifier = surGroupe(t, association, reglesNonVerifiables);
  // A rule of steps 1 to 6: applied when verifiable, nothing recorded.
  auto calcul = [&](const char* identifiant, auto appliquer) {
    if (cr != CR_OK) return false;
    bool v = false;
    cr = verifier(Code(identifiant), v);
    if (cr != CR_OK || !v) return false;
    cr = appliquer();
    return cr == CR_OK;
  };
  auto controle = passeLigne(cr, *this, t, verifier, erreurs, e);

  // Starts at true, so an act counts as reimbursable when PROD763A may not be applied.
  Booleen remboursable(true);
  calcul("PROD763A", [&] { return t.appliquerProd763A(acte, date, codeRemboursement, remboursable); });
  double horsForfait = 0.0;
  if (cr == CR_OK && remboursable) {
    // Empty for a line without association or when no strongest act was found; no reduction is
    // then applied, and topReduction is cleared so that a value from an earlier run does not stay.
    const Code actePu = association != nullptr ? association->actePlusFort : Code();
    if (actePu.estRenseigne())
      calcul("PROD656B", [&] { return t.appliquerProd656B(acte, topActePuMax, date, topReduction); });
    else
      topReduction = false;
    Coefficient coefficient(0.0);
    // A declared association code gives the coefficient directly through PROD655; without one
    // PROD640 derives it from the act and the strongest act. Both read topReduction, which is why
    // it is settled first.
    if (codeAssociation.estRenseigne())
      calcul("PROD655", [&] { return t.appliquerProd655(codeAssociation, date, topReduction, coefficient); });
    else
      calcul("PROD640", [&] { return t.appliquerProd640(acte, activite, date, topReduction, actePu, coefficient); });
    // Zero means no supplement, the value PROD870 receives when PROD860 is not applied.
    Montant supplement(0.0);
    calcul("PROD860", [&] {
      return t.appliquerProd860(acte, activite, phase, date, supplementCharges, lieuExecution, identifiantLieu,
                                supplement);
    });
    Montant base(0.0);
    Montant baseHF(0.0);
    calcul("PROD870", [&] {
      return t.appliquerProd870(acte, activite, phase, date, prixUnitaire, coefficient, supplement, modificateur, base,
                                baseHF);
    });
    // Copied before PROD740 rewrites base for the practitioner's convention: theorique keeps the
    // amount of PROD870 for PROD880A, and PROD880 checks the adjusted one.
    Montant theorique = base;
    calcul("PROD740", [&] { return t.appliquerProd740(date, f.conventionPS, base, base); });
    // Rounded after the last calculation and just before the comparison, so that rounding does not
    // enter the steps above.
    base.arrondir(2);
    controle("PROD880", [&] { return t.appliquerProd880(acte, activite, phase, baseRemboursement, base, e); });
    theorique.arrondir(2);
    controle("PROD880A", [&] { return t.appliquerProd880A(acte, activite, phase, baseTheoriqueAMO, theorique, e); });
    horsForfait = baseHF.lireValeur();
  }
  // A non-reimbursable act gets 0 here and so adds nothing to the thresholds of the waiver rules.
  // On failure the former amount stays.
  if (cr == CR_OK) baseHorsForfait = Montant(horsForfait);
  cr = terminerPasse(regles, cr, 'R');
  Trace::fin(M, "cr = 0x%04X, base hors forfait = %.2fE", unsigned{cr}, baseHorsForfait.lireValeur());
  return cr;
}

// Chooses the checks from the justification declared on the line, then asks whether the act
// exempts the whole invoice. It must follow controlerBaseActe, as the threshold rules read
// baseHorsForfait.
Statut LigneCCAM::controlerExoActe(Tarification* regles, TypeListe<Erreur>& erreurs, Code& factureExoneree) {
  Trace::debut(M, "LigneCCAM::controlerExoActe");
  Statut cr = regles->activerVerificationModification(true);
  Tarification& t = *regles;
  const Facture& f = *factureParent;
  Erreur e;
  auto regle = passeLigne(cr, *this, t, surListe(t, reglesNonVerifiables), erreurs, e);
  // Declared without waiver and with a share left to the patient: these rules look for a waiver
  // that should have been claimed. At the full rate there is nothing to claim.
  if (estParmi(exonerationTM, {"0", "9"}) && tauxRemboursement < UN) {
    regle("PROD785", [&] { return t.appliquerProd785(acte, date, exonerationTM, f.caissePS, baseHorsForfait, e); });
    regle("PROD786", [&] { return t.appliquerProd786(acte, date, exonerationTM, e); });
    regle("PROD787", [&] { return t.appliquerProd787(acte, date, exonerationTM, e); });
  }
  // PROD791B alone is checked over the association when there is one; the other rules here go by
  // the line's own list. An error is still recorded against this line.
  if (exonerationTM == Code("C"))
    passeLigne(cr, *this, t, surGroupe(t, association, reglesNonVerifiables), erreurs, e)(
        "PROD791B", [&] { return t.appliquerProd791B(acte, date, exonerationTM, f.caissePS, baseHorsForfait, e); });
  if (estParmi(exonerationTM, {"C", "3", "4", "5"}))
    regle("PROD788", [&] { return t.appliquerProd788(acte, date, exonerationTM, e); });
  if (exonerationTM == Code("7")) regle("PROD789", [&] { return t.appliquerProd789(acte, date, exonerationTM, e); });
  if (exonerationTM == Code("1")) regle("PROD793", [&] { return t.appliquerProd793(acte, exonerationTM, e); });
  // Called for all justifications, because the rule itself sets 0 and 9 aside.
  regle("PROD795A",
        [&] { return t.appliquerProd795A(acte, exonerationTM, tauxRemboursement, qualificatifDepense, e); });
  // PROD790A writes into a local code, and 2 is the one value passed on. A line that exempts
  // nothing therefore cannot undo the 2 set by an earlier line.
  Code code;
  regle("PROD790A", [&] { return t.appliquerProd790A(acte, date, exonerationTM, f.caissePS, baseHorsForfait, code); });
  if (cr == CR_OK && code == Code("2")) factureExoneree = "2";
  cr = terminerPasse(regles, cr, 'S');
  Trace::fin(M, "cr = 0x%04X, facture exoneree = %s", unsigned{cr}, factureExoneree.lireValeur());
  return cr;
}

// Called once the invoice is known to be exempt, when an act of concept 13 with a partial rate
// becomes an error. No counting is opened, so forcage is not affected.
Statut LigneCCAM::controlerExoFactureExoneree(Tarification* regles, TypeListe<Erreur>& erreurs) {
  BlocRegle bloc("LigneCCAM::controlerExoFactureExoneree");
  Erreur e;
  Statut cr = CR_OK;
  passeLigne(cr, *this, *regles, surListe(*regles, reglesNonVerifiables), erreurs, e)("PROD792", [&] {
    return regles->appliquerProd792(tauxRemboursement, acte, date, exonerationTM, qualificatifDepense, e);
  });
  return bloc.fermer(cr);
}

// Called when the invoice is not exempt: a claim of C through concept 13 then has to be justified
// by this act's own base.
Statut LigneCCAM::controlerExoFactureNonExoneree(Tarification* regles, TypeListe<Erreur>& erreurs) {
  BlocRegle bloc("LigneCCAM::controlerExoFactureNonExoneree");
  Erreur e;
  Statut cr = CR_OK;
  passeLigne(cr, *this, *regles, surListe(*regles, reglesNonVerifiables), erreurs, e)("PROD791A", [&] {
    return regles->appliquerProd791A(acte, date, exonerationTM, factureParent->caissePS, baseHorsForfait, e);
  });
  return bloc.fermer(cr);
}

// ---- AssociationCCAM

AssociationCCAM::AssociationCCAM(const Nombre& n, const Date& d, const Code& a, const Code& ps)
    : date(d), activite(a), numeroPS(ps), numero(n) {}

// The move assignment takes the following pointer out of the link before deleting that link, so
// the deleted group has no follower left and the call depth does not grow with the chain.
AssociationCCAM::~AssociationCCAM() {
  // The chain is released one link at a time, not by recursion.
  while (suivante_) suivante_ = std::move(suivante_->suivante_);
}

// Takes ownership and replaces an existing follower, which would be destroyed with its chain; the
// grouping calls it on the last group, where there is none.
void AssociationCCAM::chainer(std::unique_ptr<AssociationCCAM> suivante) { suivante_ = std::move(suivante); }

// Acts belong together when date, activity and practitioner all agree; a difference in one of them
// starts another association.
bool AssociationCCAM::estAssociee(const LigneCCAM& ligne) const {
  return ligne.date == date && ligne.activite == activite && ligne.numeroPS == numeroPS;
}

// The group refers to the line without owning it, and the line points back to the group. The link
// must be set before the controls, which reach the group through ligne->association. A flag
// already raised on the line passes to the group.
void AssociationCCAM::ajouterLigne(LigneCCAM* ligne) {
  TR_ASSERT_TEXTE(ligne != nullptr, "ligne != __null");
  TR_ASSERT_TEXTE(lignes_.size() < MAX_LIGNES, "nbLignes < MAX_LIGNES");
  lignes_.push_back(ligne);
  ligne->association = this;
  if (ligne->topDebrayage) topDebrayage = true;
}

// With suite false the loop ends after this association; with true it walks the rest of the chain.
void AssociationCCAM::dump(bool suite) const {
  for (const AssociationCCAM* a = this; a != nullptr; a = suite ? a->suivante() : nullptr) {
    if (!Trace::detailActif(M)) return;
    Trace::debut(M, "Association n° %ld::dump", static_cast<long>(a->numero.lireValeur()));
    Trace::ecrire(M, "date            = %s", a->date.lireValeur());
    Trace::ecrire(M, "activite        = %s", a->activite.lireValeur());
    Trace::ecrire(M, "numeroPS        = %s", a->numeroPS.lireValeur());
    if (a->actePlusFort.estRenseigne()) Trace::ecrire(M, "actePlusFort    = %s", a->actePlusFort.lireValeur());
    if (a->typeAssociation.estRenseigne()) Trace::ecrire(M, "typeAssociation = %s", a->typeAssociation.lireValeur());
    Trace::ecrire(M, "topDebrayage    = %s", vraiFaux(a->topDebrayage));
    for (std::size_t i = 0; i < a->lignes_.size(); ++i)
      Trace::ecrire(M, "acte[%u]         = %s (ligne %ld)", static_cast<unsigned>(i), a->lignes_[i]->acte.lireValeur(),
                    static_cast<long>(a->lignes_[i]->numero.lireValeur()));
    Trace::fin(M, "%s", "");
  }
}

// The vector is rebuilt because pointers to LigneCCAM do not form an array of pointers to
// LigneActe. The error is recorded against all the lines of the association, and its prestation
// numbers stay as the rule gave them.
Statut AssociationCCAM::traiterErreur(TypeListe<Erreur>& erreurs, Erreur& erreur, Regles& regles) {
  std::vector<LigneActe*> lignes(lignes_.begin(), lignes_.end());
  return regles.enregistrerErreur(erreurs, erreur, lignes, Proprietaire::association);
}

// Called on the first association and walks the chain; each one has its own block and its own
// Erreur, and a failure keeps the following ones from being checked.
Statut AssociationCCAM::controlerReglementation(Reglementation* regles, TypeListe<Erreur>& erreurs) {
  Statut cr = CR_OK;
  for (AssociationCCAM* a = this; a != nullptr && cr == CR_OK; a = a->suivante()) {
    BlocRegle bloc("Association::controlerReglementation");
    Reglementation& r = *regles;
    Erreur e;
    Passe regle(
        cr, [&](const Code& id, bool& v) { return r.estVerifiable(id, *a, v); },
        [&] { return a->traiterErreur(erreurs, e, r); });
    regle("PROD590", [&] { return r.appliquerProd590(*a, e); });
    // PROD137 concerns a single line, so it has a pass of its own with the line's list, between
    // two rules of the group. Sharing cr makes a failure here stop the group rules below.
    for (LigneCCAM* ligne : a->lignes_) {
      if (cr != CR_OK) break;
      passeLigne(cr, *ligne, r, surListe(r, ligne->reglesNonVerifiables), erreurs, e)(
          "PROD137", [&] { return r.appliquerProd137(ligne->codeAssociation, a->date, e); });
    }
    regle("PROD648", [&] { return r.appliquerProd648(*a, e); });
    regle("PROD649", [&] { return r.appliquerProd649(*a, e); });
    regle("PROD650", [&] { return r.appliquerProd650(*a, e); });
    regle("PROD653", [&] { return r.appliquerProd653(*a, e); });
    regle("PROD654", [&] { return r.appliquerProd654(*a, e); });
    cr = bloc.fermer(cr);
  }
  return cr;
}

// Stores the strongest act of each association for the base calculation that follows. Where
// PROD656A may not be applied, actePlusFort keeps its value, and controlerBaseActe then treats an
// empty one as no reduction.
Statut AssociationCCAM::rechercherActePu(Tarification* regles, TypeListe<Erreur>&) {
  Statut cr = CR_OK;
  for (AssociationCCAM* a = this; a != nullptr && cr == CR_OK; a = a->suivante()) {
    BlocRegle bloc("Association::rechercheActePu");
    bool verifiable = false;
    cr = regles->estVerifiable(Code("PROD656A"), *a, verifiable);
    if (cr == CR_OK && verifiable) {
      Code acte;
      cr = regles->appliquerProd656A(*a, acte);
      a->actePlusFort = acte;
    }
    cr = bloc.fermer(cr);
  }
  return cr;
}

// ---- Seance

Seance::Seance(const Nombre& n, const Date& d) : numero(n), date(d) {}

// Same release link by link as for the associations.
Seance::~Seance() {
  while (suivante_) suivante_ = std::move(suivante_->suivante_);
}

void Seance::chainer(std::unique_ptr<Seance> suivante) { suivante_ = std::move(suivante); }

// The date is the one criterion: activity and practitioner may differ within a date group.
bool Seance::estEffectueeMemeDate(const LigneCCAM& ligne) const { return ligne.date == date; }

// Same contract as for an association: no ownership, a pointer back from the line, and the flag
// carried over. An act belongs to one group of each kind at the same time.
void Seance::ajouterLigne(LigneCCAM* ligne) {
  TR_ASSERT_TEXTE(ligne != nullptr, "ligne != __null");
  TR_ASSERT_TEXTE(lignes_.size() < MAX_LIGNES, "nbLignes < MAX_LIGNES");
  lignes_.push_back(ligne);
  ligne->seance = this;
  if (ligne->topDebrayage) topDebrayage = true;
}

void Seance::dump(bool suite) const {
  for (const Seance* s = this; s != nullptr; s = suite ? s->suivante() : nullptr) {
    if (!Trace::detailActif(M)) return;
    Trace::debut(M, "Seance n° %ld::dump", static_cast<long>(s->numero.lireValeur()));
    Trace::ecrire(M, "date         = %s", s->date.lireValeur());
    Trace::ecrire(M, "topDebrayage = %s", vraiFaux(s->topDebrayage));
    for (std::size_t i = 0; i < s->lignes_.size(); ++i)
      Trace::ecrire(M, "acte[%u] = %s (ligne = %ld)", static_cast<unsigned>(i), s->lignes_[i]->acte.lireValeur(),
                    static_cast<long>(s->lignes_[i]->numero.lireValeur()));
    Trace::fin(M, "%s", "");
  }
}

// Looks for one date whose acts together exempt the invoice. Code 2 is final and ends the walk; a
// date that may not be checked gives 4, which a later date can still raise to 2. With a first date
// not verifiable and a second one reaching the threshold, the result is 2; if the second stays
// below, it is 4.
Statut Seance::controlerExoFacture(Tarification* regles, TypeListe<Erreur>&, Code& factureExoneree) {
  Statut cr = CR_OK;
  for (const Seance* s = this; s != nullptr; s = s->suivante()) {
    BlocRegle bloc("Seance::controlerExoFacture");
    bool verifiable = false;
    cr = regles->estVerifiable(Code("PROD790B"), *s, verifiable);
    if (cr == CR_OK && verifiable) {
      // The fund's code is read through the first line's invoice, since the group has no link to
      // it; an empty group gives an empty code.
      const Facture* f = s->lignes_.empty() ? nullptr : s->lignes_[0]->factureParent;
      cr = regles->appliquerProd790B(f != nullptr ? f->caissePS : Code(), *s, factureExoneree);
    } else if (cr == CR_OK && factureExoneree != Code("2")) {
      factureExoneree = "4";
    }
    cr = bloc.fermer(cr);
    if (cr != CR_OK || factureExoneree == Code("2")) break;
  }
  return cr;
}

// ---- Facture

Facture::~Facture() = default;

// The invoice becomes the owner of the line. The parent pointer and the flag are handled before
// the move, after which ligne is null.
void Facture::ajouterLigne(std::unique_ptr<LigneActe> ligne) {
  TR_ASSERT_TEXTE(ligne != nullptr, "ligne != __null");
  TR_ASSERT_TEXTE(lignes_.size() < MAX_LIGNES, "nbLignes < MAX_LIGNES");
  ligne->factureParent = this;
  if (ligne->topDebrayage) topDebrayage = true;
  lignes_.push_back(std::move(ligne));
}

// A line that is not in the invoice gives nbLignes(), one past the last index, so callers must
// compare before indexing.
std::uint16_t Facture::position(const LigneActe* ligne) const {
  for (std::size_t i = 0; i < lignes_.size(); ++i)
    if (lignes_[i].get() == ligne) return static_cast<std::uint16_t>(i);
  return nbLignes();
}

// Puts each act into the first association that accepts it and opens a new one when none does.
// Lines one and three with the same date, activity and practitioner, and line two with another
// activity, give association 1 with lines one and three and association 2 with line two.
void Facture::grouperParAssociations() {
  // Groups of an earlier control are dropped, and the act lines that pointed to them get their new
  // pointer in the loop below.
  associations_.reset();
  AssociationCCAM* derniere = nullptr;
  std::int32_t nombre = 0;
  for (auto& l : lignes_) {
    auto* ligne = dynamic_cast<LigneCCAM*>(l.get());
    // Lines that are not acts stay outside the groups, and so outside the checks on associations
    // and dates.
    if (ligne == nullptr) continue;
    AssociationCCAM* a = associations_.get();
    while (a != nullptr && !a->estAssociee(*ligne)) a = a->suivante();
    if (a == nullptr) {
      auto nouvelle =
          std::make_unique<AssociationCCAM>(Nombre(++nombre), ligne->date, ligne->activite, ligne->numeroPS);
      // Taken before the move: the object stays at the same address when its ownership passes to
      // the chain.
      a = nouvelle.get();
      if (derniere == nullptr)
        associations_ = std::move(nouvelle);
      else
        derniere->chainer(std::move(nouvelle));
      // New groups go to the end, so the chain keeps the order in which they first appear, and
      // their numbers run from 1.
      derniere = a;
    }
    a->ajouterLigne(ligne);
  }
}

// Same construction with the date as key. Two acts of one day by different practitioners fall into
// two associations but one date group.
void Facture::grouperParDates() {
  seances_.reset();
  Seance* derniere = nullptr;
  std::int32_t nombre = 0;
  for (auto& l : lignes_) {
    auto* ligne = dynamic_cast<LigneCCAM*>(l.get());
    if (ligne == nullptr) continue;
    Seance* s = seances_.get();
    while (s != nullptr && !s->estEffectueeMemeDate(*ligne)) s = s->suivante();
    if (s == nullptr) {
      auto nouvelle = std::make_unique<Seance>(Nombre(++nombre), ligne->date);
      s = nouvelle.get();
      if (derniere == nullptr)
        seances_ = std::move(nouvelle);
      else
        derniere->chainer(std::move(nouvelle));
      derniere = s;
    }
    s->ajouterLigne(ligne);
  }
}

void Facture::dump() const {
  if (!Trace::detailActif(M)) return;
  Trace::debut(M, "Facture::dump");
  tracerCode("numeroPS", numeroPS);
  tracerCode("conventionPS", conventionPS);
  tracerCode("specialitePS", specialitePS);
  tracerCode("agrementRadio", agrementRadio);
  tracerCode("caissePS", caissePS);
  if (dateNaissance.estRenseigne()) Trace::ecrire(M, "dateNaissance = %s", dateNaissance.lireValeur());
  tracerCode("tiersPayant", tiersPayant);
  tracerCode("natureAssurance", natureAssurance);
  // The exemption code is optional and has no value before the waiver phase, unless the caller
  // supplied one.
  if (factureExoneree) tracerCode("factureExoneree", *factureExoneree);
  Trace::ecrire(M, "topDebrayage = %s", vraiFaux(topDebrayage));
  for (const auto& l : lignes_) l->dump();
  if (associations_) associations_->dump(true);
  if (seances_) seances_->dump(true);
  Trace::fin(M, "%s", "");
}

// The line's number replaces the first in the error or fills an empty list, so further numbers
// given by the rule are kept, unlike in LigneActe::traiterErreur. The error is then recorded
// against the acts of the same date; grouperParDates must have run, or no line is found.
Statut Facture::traiterErreur(TypeListe<Erreur>& erreurs, Erreur& erreur, const Nombre& numero, const Date& date,
                              Regles& regles) {
  if (!erreur.estRenseigne()) return CR_OK;
  const Statut cr = erreur.renseignerPremierePrestation(numero);
  if (cr != CR_OK) return cr;
  std::vector<LigneActe*> lignes;
  for (Seance* s = seances_.get(); s != nullptr; s = s->suivante())
    if (s->date == date) lignes.assign(s->lignes().begin(), s->lignes().end());
  return regles.enregistrerErreur(erreurs, erreur, lignes, Proprietaire::facture);
}

// Applies the rules that compare an act with the rest of the invoice. Each act is checked in turn,
// with verifiability taken from its date group.
Statut Facture::controlerReglementation(Reglementation* regles, TypeListe<Erreur>& erreurs) {
  BlocRegle bloc("Facture::controlerReglementation");
  Reglementation& r = *regles;
  Erreur e;
  Statut cr = CR_OK;
  for (std::uint16_t i = 0; i < nbLignes() && cr == CR_OK; ++i) {
    auto* ligne = dynamic_cast<LigneCCAM*>(lignes_[i].get());
    if (ligne == nullptr) continue;
    // Errors recorded against the lines of the line's date.
    auto verifier = surGroupe(r, ligne->seance, ligne->reglesNonVerifiables);
    Passe regle(cr, verifier, [&] { return traiterErreur(erreurs, e, ligne->numero, ligne->date, r); });
    // PROD580A answers a question and raises no error, so it is called outside the pass. If it may
    // not be applied, complementaire keeps its initial value and PROD580 is left out.
    Booleen complementaire;
    bool verifiable = false;
    cr = verifier(Code("PROD580A"), verifiable);
    if (cr == CR_OK && verifiable) cr = r.appliquerProd580A(ligne->acte, ligne->date, complementaire);
    if (complementaire) regle("PROD580", [&] { return r.appliquerProd580(ligne->acte, ligne->date, *this, e); });
    // The index i gives the rule the act's place in the invoice, along with the invoice itself.
    regle("PROD600", [&] { return r.appliquerProd600(ligne->acte, ligne->date, i, *this, e); });
    regle("PROD240", [&] {
      return r.appliquerProd240(*ligne, ligne->acte, ligne->date, ligne->modificateur, numeroPS, *this, e);
    });
  }
  return bloc.fermer(cr);
}

// Settles the exemption code, then checks the lines against it. The code must have a value, which
// controler ensures before the call.
Statut Facture::controlerExoFacture(Tarification* regles, TypeListe<Erreur>& erreurs) {
  TR_ASSERT_TEXTE(factureExoneree.has_value(), "factureExoneree != __null");
  // A reference into the invoice's own field, so what the date groups write is stored there and
  // read by the tests below.
  Code& code = *factureExoneree;
  Trace::debut(M, "Facture::controlerExoFacture");
  Trace::ecrire(M, "facture exoneree = %s", code.lireValeur());
  Statut cr = CR_OK;
  // When a single act has already given 2, summing by date could add nothing and is skipped.
  if (seances_ && code != Code("2")) cr = seances_->controlerExoFacture(regles, erreurs, code);
  // Each pass belongs to one value: 2 for an exempt invoice, 3 for one that is not. With 4 the
  // exemption could not be settled, and neither pass runs.
  if (cr == CR_OK && code == Code("2"))
    for (std::uint16_t i = 0; i < nbLignes() && cr == CR_OK; ++i)
      cr = lignes_[i]->controlerExoFactureExoneree(regles, erreurs);
  if (cr == CR_OK && code == Code("3"))
    for (std::uint16_t i = 0; i < nbLignes() && cr == CR_OK; ++i)
      cr = lignes_[i]->controlerExoFactureNonExoneree(regles, erreurs);
  Trace::fin(M, "cr = 0x%04X", unsigned{cr});
  return cr;
}

// Runs the whole control in an order that later steps rely on: groups first, regulation next, then
// unit prices, strongest acts, bases and finally waivers. Strongest acts must precede the bases,
// and bases the waivers that compare them with thresholds. The first failure skips what remains.
Statut Facture::controler(Reglementation* reglementation, Tarification* tarification, TypeListe<Erreur>& erreurs) {
  BlocRegle bloc("Facture::controler");
  grouperParAssociations();
  grouperParDates();
  dump();
  Statut cr = CR_OK;
  // The loop tests cr before each line, so a pass started after a failure does nothing; that is
  // why the calls below need no test of their own.
  auto chaqueLigne = [&](auto passe) {
    for (std::uint16_t i = 0; i < nbLignes() && cr == CR_OK; ++i) cr = passe(*lignes_[i]);
  };
  chaqueLigne([&](LigneActe& l) { return l.controlerReglementation(reglementation, erreurs); });
  if (cr == CR_OK) cr = controlerReglementation(reglementation, erreurs);
  if (cr == CR_OK && associations_) cr = associations_->controlerReglementation(reglementation, erreurs);
  chaqueLigne([&](LigneActe& l) { return l.controlerPU(tarification, erreurs); });
  if (cr == CR_OK && associations_) cr = associations_->rechercherActePu(tarification, erreurs);
  chaqueLigne([&](LigneActe& l) { return l.controlerBaseActe(tarification, erreurs); });
  // For natures MA and AT the waiver phase is left out entirely, and factureExoneree stays as it
  // was.
  if (cr == CR_OK && natureAssurance != Code("MA") && natureAssurance != Code("AT")) {
    // Starts as not exempt when the caller gave no code; a code already present is kept and can
    // decide the outcome at once.
    if (!factureExoneree) factureExoneree = Code("3");
    chaqueLigne([&](LigneActe& l) { return l.controlerExoActe(tarification, erreurs, *factureExoneree); });
    if (cr == CR_OK) cr = controlerExoFacture(tarification, erreurs);
  }
  // Second dump, to show the amounts, indicators and codes that the control has changed since the
  // first.
  if (cr == CR_OK) dump();
  return bloc.fermer(cr);
}

}  // namespace tarifref
