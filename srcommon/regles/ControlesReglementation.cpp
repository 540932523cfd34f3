// Yes/no controls: one question about one act answered from the regulation
// rules, whose errors are never reported; the compatibility of two acts and
// the classification of an association.
#include "../referent/LectureDonnees.h"
#include "Facture.h"
#include "Reglementation.h"

namespace tarifref {

namespace {

constexpr unsigned short M = TR_REGLES;

// The answer of a wrapped rule: true when it raised nothing.
[[nodiscard]] Statut repondre(Statut cr, Erreur& erreur, Booleen& reponse) {
  // The answer is written only when the rule ran to its end, so a failing status leaves the
  // caller's value as it was. An error filled in by the rule reads as false, a blank one as true.
  if (cr == CR_OK) reponse = !erreur.estRenseigne();
  erreur.initialiser();
  return cr;
}

// Wraps one code for the rules that take a list, so that an error they raise can only concern that
// code: the modifier of appliquerCAge1, or one tooth of appliquerCDent.
ListeCodes listeDe(const Code& code) {
  ListeCodes liste;
  liste.ajouterElement(code);
  return liste;
}

}  // namespace

// Chains two rules with different outcomes: an error from appliquerProd170 ends the control with a
// status and gives no answer, while an error from appliquerProd211 is the answer false.
Statut Reglementation::appliquerCCcam(const Code& specialite, const Code& prestation, const Date& date,
                                      Booleen& reponse) {
  BlocRegle bloc("Reglementation::appliquerCCcam");
  Trace::ecrire(M, "specialite = %s, prestation = %s, date = %s", specialite.lireValeur(), prestation.lireValeur(),
                date.lireValeur());
  Erreur erreur;
  Statut cr = appliquerProd170(prestation, date, erreur);
  // The raised error becomes a return code here. It also keeps appliquerProd211 from starting with
  // an erreur already filled, which repondre would then read as its own.
  if (cr == CR_OK && erreur.estRenseigne()) cr = CR_CODAGE_CCAM;
  // The rule is an argument of repondre, so it has finished and filled erreur before the body of
  // repondre reads it. The other controls rely on the same nesting.
  if (cr == CR_OK) cr = repondre(appliquerProd211(specialite, prestation, date, erreur), erreur, reponse);
  return bloc.fermer(cr, "résultat", vraiFaux(reponse));
}

Statut Reglementation::appliquerCAge1(const Date& dateNaissance, const Code& modificateur, const Date& date,
                                      Booleen& reponse) {
  BlocRegle bloc("Reglementation::appliquerCAge1");
  Trace::ecrire(M, "dateNaissance = %s", dateNaissance.lireValeur());
  Trace::ecrire(M, "modificateur = %s, date = %s", modificateur.lireValeur(), date.lireValeur());
  // The age rule needs a date on or after the birth. The day of birth itself passes, while the day
  // before ends here with reponse untouched and merely traced.
  if (date < dateNaissance) return bloc.fermer(CR_DATE_AVANT_NAISSANCE, "résultat", vraiFaux(reponse));
  Erreur erreur;
  const Statut cr = repondre(appliquerProd555(listeDe(modificateur), date, dateNaissance, erreur), erreur, reponse);
  return bloc.fermer(cr, "résultat", vraiFaux(reponse));
}

// The answer rests on appliquerProd670 alone: false when it raises an error for this speciality,
// act and activity at the date, true when it raises none.
Statut Reglementation::appliquerCExecutant(const Code& specialite, const Code& acte, const Code& activite,
                                           const Date& date, Booleen& reponse) {
  BlocRegle bloc("Reglementation::appliquerCExecutant");
  Trace::ecrire(M, "specialite = %s, acte = %s, activite = %s, date = %s", specialite.lireValeur(), acte.lireValeur(),
                activite.lireValeur(), date.lireValeur());
  Erreur erreur;
  const Statut cr = repondre(appliquerProd670(acte, activite, date, specialite, erreur), erreur, reponse);
  return bloc.fermer(cr, "résultat", vraiFaux(reponse));
}

Statut Reglementation::appliquerCAssurance(const Code& natureAssurance, const Code& acte, const Date& date,
                                           Booleen& reponse) {
  BlocRegle bloc("Reglementation::appliquerCAssurance");
  Trace::ecrire(M, "natureAssurance = %s, acte = %s, date = %s", natureAssurance.lireValeur(), acte.lireValeur(),
                date.lireValeur());
  Erreur erreur;
  const Statut cr = repondre(appliquerProd890(acte, natureAssurance, erreur), erreur, reponse);
  return bloc.fermer(cr, "résultat", vraiFaux(reponse));
}

Statut Reglementation::appliquerCRadio(const Code& agrementRadio, const Code& acte, const Code& activite,
                                       const Date& date, Booleen& reponse) {
  BlocRegle bloc("Reglementation::appliquerCRadio");
  Trace::ecrire(M, "agrementRadio = %s, acte = %s, activite = %s, date = %s", agrementRadio.lireValeur(),
                acte.lireValeur(), activite.lireValeur(), date.lireValeur());
  Erreur erreur;
  const Statut cr = repondre(appliquerProd895A(acte, activite, agrementRadio, date, erreur), erreur, reponse);
  return bloc.fermer(cr, "résultat", vraiFaux(reponse));
}

// Two age rules must both stay silent for a true answer, and they are asked only for dental acts.
// The answer is written directly instead of through repondre, since it combines two results.
Statut Reglementation::appliquerCAge2(const Date& dateNaissance, const Code& acte, const Code& activite,
                                      const Code& phase, const Date& date, Booleen& reponse) {
  BlocRegle bloc("Reglementation::appliquerCAge2");
  Trace::ecrire(M, "dateNaissance = %s", dateNaissance.lireValeur());
  Trace::ecrire(M, "acte = %s, activite = %s, phase = %s, date = %s", acte.lireValeur(), activite.lireValeur(),
                phase.lireValeur(), date.lireValeur());
  if (date < dateNaissance) return bloc.fermer(CR_DATE_AVANT_NAISSANCE, "résultat", vraiFaux(reponse));
  // Set before the dental test because an act that is not dental skips both rules and must still
  // be answered true.
  reponse = true;
  Booleen dentaire;
  Statut cr = appliquerProd696(acte, activite, date, dentaire);
  if (cr == CR_OK && dentaire) {
    Erreur erreur;
    cr = appliquerProd720(acte, activite, phase, date, dateNaissance, erreur);
    // The first error settles the answer, so appliquerProd730 runs only while erreur is still
    // blank, and what it holds afterwards comes from that rule.
    if (cr == CR_OK && erreur.estRenseigne()) {
      reponse = false;
    } else if (cr == CR_OK) {
      cr = appliquerProd730(acte, activite, phase, date, dateNaissance, erreur);
      if (cr == CR_OK && erreur.estRenseigne()) reponse = false;
    }
  }
  return bloc.fermer(cr, "résultat", vraiFaux(reponse));
}

// Gives one answer per tooth, in the order of dents. The answers are added to reponses without
// emptying it, so the caller must pass an empty list for the positions to match.
Statut Reglementation::appliquerCDent(const Code& acte, const Code& activite, const Code& phase,
                                      const ListeCodes& dents, const Date& date, TypeListe<Booleen>& reponses) {
  BlocRegle bloc("Reglementation::appliquerCDent");
  Trace::ecrire(M, "acte = %s, activite = %s, phase = %s, date = %s", acte.lireValeur(), activite.lireValeur(),
                phase.lireValeur(), date.lireValeur());
  if (Trace::detailActif(M)) Trace::ecrire(M, "dents :%s", listerElements(dents).c_str());
  // Every exit after the opening traces goes through this lambda, because the result is a list and
  // the closing line has to be composed here. The text is built only when tracing is on.
  auto fermer = [&](Statut c) {
    std::string texte;
    if (Trace::lireNiveau(M) != 0)
      for (std::uint32_t i = 0; i < reponses.lireNombreElements(); ++i) texte += reponses[i] ? " vrai" : " faux";
    Trace::fin(M, "cr = 0x%04X, résultats :%s", unsigned{c}, texte.c_str());
    return bloc.fermeParAppelant(c);
  };
  // Used when no tooth needs checking one by one: three teeth give three false answers, and an
  // empty dents gives an empty list. The loop stops if an element cannot be added.
  auto toutesFausses = [&]() {
    Statut c = CR_OK;
    for (std::uint32_t i = 0; i < dents.lireNombreElements() && c == CR_OK; ++i) c = reponses.ajouterElement(false);
    return c;
  };
  Booleen dentaire;
  Statut cr = appliquerProd696(acte, activite, date, dentaire);
  if (cr != CR_OK) return fermer(cr);
  if (!dentaire) return fermer(toutesFausses());
  Booleen priseEnCompte;
  cr = appliquerProd695(acte, activite, phase, priseEnCompte);
  if (cr != CR_OK || !priseEnCompte) {
    const Statut c = toutesFausses();
    // The rule's own failure takes precedence over one met while filling the list, so the caller
    // sees the first cause.
    return fermer(cr != CR_OK ? cr : c);
  }
  for (std::uint32_t i = 0; i < dents.lireNombreElements() && cr == CR_OK; ++i) {
    // A new Erreur for each tooth keeps one refusal from spilling over to the next: if only the
    // second of three teeth raises an error, the answers are true, false, true.
    Erreur erreur;
    cr = appliquerProd710(acte, activite, phase, listeDe(dents[i]), erreur);
    const Statut c = reponses.ajouterElement(cr != CR_OK || !erreur.estRenseigne());
    if (cr == CR_OK) cr = c;
  }
  return fermer(cr);
}

// Results: "1" compatible, "2" same procedure and compatible, "3" same procedure and incompatible,
// "4" listed as incompatible. Both output codes must come in blank: compatibilite is tested below
// even when the procedure step has not set it, and procedure is written only when a common one
// exists.
Statut Reglementation::appliquerCCompatibilite(const Code& acte1, const Code& activite1, const Code& numeroPS1,
                                               const Code& acte2, const Code& activite2, const Code& numeroPS2,
                                               const Date& date, Code& compatibilite, Code& procedure) {
  BlocRegle bloc("Reglementation::appliquerCCompatibilite");
  Trace::ecrire(M, "acte1 = %s, activite1 = %s, numeroPS1 = %s", acte1.lireValeur(), activite1.lireValeur(),
                numeroPS1.lireValeur());
  Trace::ecrire(M, "acte2 = %s, activite2 = %s, numeroPS2 = %s, date = %s", acte2.lireValeur(), activite2.lireValeur(),
                numeroPS2.lireValeur(), date.lireValeur());
  Statut cr = CR_OK;
  // Acts of different activities or practitioners skip the procedure search but still go through
  // the incompatibility lists, so they can end as "1" or "4", not as "2" or "3".
  if (activite1 != activite2 || numeroPS1 != numeroPS2) {
    Trace::ecrire(M, "Les deux actes n'appartiennent pas à la même association)");
  } else {
    ListeCodes proc1;
    ListeCodes proc2;
    ListeCodes communes;
    cr = lecture->rechercherProcedures(acte1, date, proc1);
    if (cr == CR_OK) cr = lecture->rechercherProcedures(acte2, date, proc2);
    if (Trace::detailActif(M)) {
      Trace::ecrire(M, "Liste des procédures auxquelles appartient l'acte1 : %s", listerElements(proc1).c_str());
      Trace::ecrire(M, "Liste des procédures auxquelles appartient l'acte2 : %s", listerElements(proc2).c_str());
    }
    if (cr == CR_OK) cr = communes.intersectionListe(proc1, proc2);
    if (cr == CR_OK && communes.estVide()) {
      Trace::ecrire(M, "Les deux actes n'appartiennent pas à la meme procedure");
    } else if (cr == CR_OK) {
      Code cat1;
      Code cat2;
      ListeCodes concept3;
      cr = lecture->rechercherCategorieMedicale(acte1, activite1, date, cat1);
      Trace::ecrire(M, "La categorie médicale de l'acte1 = %s", cat1.lireValeur());
      if (cr == CR_OK) cr = lecture->rechercherCategorieMedicale(acte2, activite2, date, cat2);
      Trace::ecrire(M, "La categorie médicale de l'acte2 = %s", cat2.lireValeur());
      if (cr == CR_OK) cr = lecture->rechercherValeursConcept(3, date, concept3);
      // Both categories must be among the values of concept 3; with only one of them there, the
      // pair gets "3".
      if (cr == CR_OK && concept3.contient(cat1) && concept3.contient(cat2)) {
        compatibilite = "2";
        Trace::ecrire(M, "Les 2 actes appartiennent à la même procédure et sont compatibles");
      } else {
        compatibilite = "3";
        Trace::ecrire(M, "Les 2 actes appartiennent à la même procédure et son incompatibles");
      }
      // When the acts share several procedures, the first of the intersection is the one returned.
      procedure = communes[0];
      Trace::ecrire(M, "procédure = %s", procedure.lireValeur());
    }
  }
  // A "3" is final, whereas a "2" is still provisional: the lists read here can turn it into "4".
  if (cr == CR_OK && compatibilite != Code("3")) {
    // Either act may be the one that lists the other: an incompatibility
    // recorded on the second act only is one all the same (the invoice's
    // rule reads both lists too).
    ListeCodes incompatibles;
    cr = lecture->rechercherActesIncompatibles(acte1, date, incompatibles);
    if (Trace::detailActif(M))
      Trace::ecrire(M, "Liste des actes incompatible avec l'acte1 :%s", listerElements(incompatibles).c_str());
    bool incompatible = cr == CR_OK && incompatibles.contient(acte2);
    if (cr == CR_OK && !incompatible) {
      ListeCodes incompatibles2;
      cr = lecture->rechercherActesIncompatibles(acte2, date, incompatibles2);
      if (Trace::detailActif(M))
        Trace::ecrire(M, "Liste des actes incompatible avec l'acte2 :%s", listerElements(incompatibles2).c_str());
      incompatible = cr == CR_OK && incompatibles2.contient(acte1);
    }
    if (incompatible) {
      compatibilite = "4";
      // Only a pair with no verdict yet becomes "1"; a "2" from the shared procedure must survive,
      // since appliquerCAssociation treats the two differently.
      Trace::ecrire(M, "Les deux actes sont incompatibles");
    } else if (cr == CR_OK && compatibilite != Code("4") && compatibilite != Code("2")) {
      compatibilite = "1";
      Trace::ecrire(M, "Les deux actes sont compatibles");
    }
  }
  return bloc.fermer(cr, "compatibilite", compatibilite.lireValeur());
}

// Compares each pair of lines once, then classifies the whole: "P" planned, "N" not planned, "D"
// and "E" their dental counterparts. Three lines give the pairs 0-1, 0-2 and 1-2. The first
// incompatible pair stops the walk with CR_ASSOCIATION_INCOMPATIBLE, and the final classification
// is skipped.
Statut Reglementation::appliquerCAssociation(AssociationCCAM& association) {
  association.dump(false);
  BlocRegle bloc("Reglementation::appliquerCAssociation sur une association");
  const auto lignes = association.lignes();
  Statut cr = CR_OK;
  for (std::size_t i = 0; i < lignes.size() && cr == CR_OK; ++i) {
    for (std::size_t j = i + 1; j < lignes.size() && cr == CR_OK; ++j) {
      const LigneCCAM& a = *lignes[i];
      const LigneCCAM& b = *lignes[j];
      // Declared inside the loop so that each pair starts blank; a "2" left from the previous pair
      // would otherwise be taken for this one's.
      Code compatibilite;
      Code procedure;
      cr = appliquerCCompatibilite(a.acte, a.activite, a.numeroPS, b.acte, b.activite, b.numeroPS, association.date,
                                   compatibilite, procedure);
      if (cr != CR_OK) break;
      if (compatibilite == Code("4") || compatibilite == Code("3")) {
        Trace::ecrire(M, "Erreur C_Association");
        cr = CR_ASSOCIATION_INCOMPATIBLE;
      } else if (compatibilite == Code("2")) {
        // A type already set is kept, so one unplanned pair marks the association for good and
        // later pairs cannot undo it.
        if (!association.typeAssociation.estRenseigne()) {
          association.typeAssociation = "N";
          Trace::ecrire(M, "Association non prévue");
        }
      } else if (compatibilite == Code("1")) {
        ListeCodes compatibles;
        // Has its own status: a failed read here leaves the type as it is and the walk goes on.
        const Statut crListe = lecture->rechercherActesCompatibles(a.acte, a.activite, association.date, compatibles);
        if (Trace::detailActif(M))
          Trace::ecrire(M, "Liste des associations médicales prévues pour l'acte %s%s", a.acte.lireValeur(),
                        listerElements(compatibles).c_str());
        if (crListe == CR_OK && !compatibles.contient(b.acte) && !association.typeAssociation.estRenseigne()) {
          association.typeAssociation = "N";
          Trace::ecrire(M, "Association non prévue");
        }
      }
    }
  }
  if (cr == CR_OK && !lignes.empty()) {
    // No pair was found unplanned. An association of one line has no pairs and arrives here
    // directly, so it becomes "P".
    if (!association.typeAssociation.estRenseigne()) {
      association.typeAssociation = "P";
      Trace::ecrire(M, "Association prévue");
    }
    ListeCodes concept4;
    // This flag also drives the loop: the first line whose category is outside concept 4, or
    // cannot be read, ends it. Such a failure means not dental and does not change cr.
    bool dentaires = lecture->rechercherValeursConcept(4, lignes[0]->date, concept4) == CR_OK;
    for (std::size_t i = 0; i < lignes.size() && dentaires; ++i) {
      Code categorie;
      dentaires = lecture->rechercherCategorieMedicale(lignes[i]->acte, lignes[i]->activite, association.date,
                                                       categorie) == CR_OK;
      Trace::ecrire(M, "La catégorie médicale = %s", categorie.lireValeur());
      dentaires = dentaires && concept4.contient(categorie);
    }
    // Must follow the defaulting to "P", since it converts the type already decided: "P" becomes
    // "D", and "N" becomes "E".
    if (dentaires) association.typeAssociation = association.typeAssociation == Code("P") ? "D" : "E";
  }
  Trace::fin(M, "cr = 0x%04X, type d'association = %s", unsigned{cr}, association.typeAssociation.lireValeur());
  return bloc.fermeParAppelant(cr);
}

}  // namespace tarifref
