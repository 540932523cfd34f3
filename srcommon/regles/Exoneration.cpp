// Exoneration rules: when the patient's share of an act is waived.
#include <cstring>
#include <initializer_list>

#include "../referent/LectureDonnees.h"
#include "Facture.h"
#include "Tarification.h"

namespace tarifref {

namespace {

constexpr unsigned short M = TR_REGLES;

// The comparison is on the exact text, so an empty code belongs to none of the lists used below.
bool estParmi(const Code& code, std::initializer_list<const char*> valeurs) {
  for (const char* v : valeurs)
    if (std::strcmp(code.lireValeur(), v) == 0) return true;
  return false;
}

// Whether the lists have a code in common.
bool seRencontrent(const ListeCodes& a, const ListeCodes& b) {
  // Stops at the first shared code; an empty list a shares nothing and gives false.
  for (std::uint32_t i = 0; i < a.lireNombreElements(); ++i)
    if (b.contient(a[i])) return true;
  return false;
}

// The full rate: 1.0 stands for 100 %, which is why the traces multiply by 100. A rate below UN
// still leaves a share to the patient.
const Coefficient UN(1.0);

}  // namespace

// The fund's code selects which threshold is read, through positionSeuil. Callers test the status
// before they compare an amount with seuil.
Statut Tarification::seuilDeLaCaisse(const Code& caisse, const Date& date, Montant& seuil) {
  return lecture->rechercherSeuilExoTM(positionSeuil(caisse), date, seuil);
}

// The act meets the concept when one of its exemption codes is among the concept's values at that
// date. rencontre is written once both lookups have succeeded; on failure it keeps the caller's
// value, so the callers start it at false.
Statut Tarification::acteDansConcept(const Code& acte, const Date& date, unsigned short numeroConcept,
                                     bool& rencontre) {
  ListeCodes codes;
  ListeCodes valeurs;
  Statut cr = lecture->rechercherCodesExonerationTM(acte, date, codes);
  if (cr == CR_OK) cr = lecture->rechercherValeursConcept(numeroConcept, date, valeurs);
  if (cr == CR_OK) rencontre = seRencontrent(codes, valeurs);
  return cr;
}

// Decides the waiver in a fixed order: motif N, concept 15, concept 16, then the threshold with
// concepts 13 and 14. The first case that holds sets the full rate and a justification; when none
// holds, taux and justification keep the values they came in with. The act's codes are read first,
// so a failure there is returned even for motif N.
Statut Tarification::appliquerCExoActe(const Code& caisse, const Code& acte, const Date& date,
                                       const Montant& baseHorsForfait, const Code& motif, Coefficient& taux,
                                       Code& justification, Booleen& factureExoneree) {
  BlocRegle bloc("Tarification::appliquerCExoActe");
  Trace::ecrire(M, "caissePS = %s, acte = %s, date = %s, baseHorsForfait = %.2fE, motifExoneration = %s",
                caisse.lireValeur(), acte.lireValeur(), date.lireValeur(), baseHorsForfait.lireValeur(),
                motif.lireValeur());
  // Cleared at the start because exonerer can only raise it: paths that waive nothing, or the act
  // alone, must leave it false.
  factureExoneree = false;
  ListeCodes codes;
  Statut cr = lecture->rechercherCodesExonerationTM(acte, date, codes);
  // The captures are by reference, so the closing trace shows the outputs as they stand at the
  // moment of return.
  auto fermer = [&](Statut c) {
    Trace::fin(M, "cr = 0x%04X; taux de remboursement = %.f%%, exonerationTM = %s, facture exonérée = %s", unsigned{c},
               taux.lireValeur() * 100, justification.lireValeur(), vraiFaux(factureExoneree));
    return bloc.fermeParAppelant(c);
  };
  if (cr != CR_OK) return fermer(cr);
  auto exonerer = [&](const char* code, bool facture) {
    taux = UN;
    justification = code;
    if (facture) factureExoneree = true;
  };
  // N waives the act under justification 3 whatever its codes or amount, and leaves the invoice
  // flag down.
  if (motif == Code("N")) {
    exonerer("3", false);
    return fermer(CR_OK);
  }
  // The act meets concept n: a failing lookup counts as not meeting it.
  auto rencontre = [&](unsigned short n) {
    ListeCodes valeurs;
    cr = lecture->rechercherValeursConcept(n, date, valeurs);
    return cr == CR_OK && seRencontrent(codes, valeurs);
  };
  // Tested before concept 16: an act with codes in both is waived alone, without the invoice. A
  // match implies that cr is CR_OK, so returning cr reports success.
  if (rencontre(15)) {
    exonerer("C", false);
    return fermer(cr);
  }
  if (rencontre(16)) {
    exonerer("C", true);
    return fermer(cr);
  }
  Montant seuil;
  cr = seuilDeLaCaisse(caisse, date, seuil);
  if (cr != CR_OK) return fermer(cr);
  // The threshold is inclusive: with seuil at 120, a base of 120.00 qualifies and 119.99 does not.
  // Concept 13 is tried before 14, so an act that meets both waives the invoice too.
  if (baseHorsForfait >= seuil) {
    if (rencontre(13))
      exonerer("C", true);
    else if (rencontre(14))
      exonerer("C", false);
  }
  return fermer(cr);
}

// Waives the act under justification 7 when its codes meet concept 17, and checks that against the
// prevention flag of the line. The status carries the disagreement between the two, so a caller
// can receive a status other than CR_OK together with a modified rate.
Statut Tarification::appliquerCExoPrevention(const Code& acte, const Booleen& prevention, const Date& date,
                                             Coefficient& taux, Code& justification) {
  BlocRegle bloc("Tarification::appliquerCExoPrevention");
  Trace::ecrire(M, "acte = %s, prevention = %d, date = %s", acte.lireValeur(), prevention ? 1 : 0, date.lireValeur());
  auto fermer = [&](Statut c) {
    Trace::fin(M, "cr = 0x%04X; taux de remboursement = %.f%%, exonerationTM = %s", unsigned{c},
               taux.lireValeur() * 100, justification.lireValeur());
    return bloc.fermeParAppelant(c);
  };
  ListeCodes codes;
  Statut cr = lecture->rechercherCodesExonerationTM(acte, date, codes);
  if (cr != CR_OK) return fermer(cr);
  ListeCodes concept17;
  cr = lecture->rechercherValeursConcept(17, date, concept17);
  if (cr == CR_OK && seRencontrent(codes, concept17)) {
    // The lists meet, so a single code is necessarily the one in concept 17: the act is preventive
    // in itself and is waived even when the flag is missing, which CR_PREVENTION_NON_SIGNALEE
    // reports. With two codes or more the act may have another use, and the flag decides.
    if (codes.lireNombreElements() == 1) {
      taux = UN;
      justification = "7";
      return fermer(prevention ? CR_OK : CR_PREVENTION_NON_SIGNALEE);
    }
    if (prevention) {
      taux = UN;
      justification = "7";
    }
    return fermer(CR_OK);
  }
  // With no shared code, a raised flag is answered with CR_PREVENTION_INJUSTIFIEE; rate and
  // justification stay untouched.
  return fermer(prevention ? CR_PREVENTION_INJUSTIFIEE : cr);
}

// Sets codeExoneration to 2 when this act alone exempts the whole invoice: through concept 16 at
// whatever amount, or through concept 13 from the threshold up. In the other cases the code is
// left as received, so the caller passes an empty one and tests for 2.
Statut Tarification::appliquerProd790A(const Code& acte, const Date& date, const Code& justification,
                                       const Code& caisse, const Montant& baseHorsForfait, Code& codeExoneration) {
  BlocRegle bloc("Tarification::appliquerProd790A");
  Trace::ecrire(M, "acte = %s, date = %s, exonerationTM = %s, caissePS = %s, baseHorsForfait = %.2fE",
                acte.lireValeur(), date.lireValeur(), justification.lireValeur(), caisse.lireValeur(),
                baseHorsForfait.lireValeur());
  if (!estParmi(justification, {"0", "9", "C"})) return bloc.fermer(CR_OK);
  ListeCodes codes;
  Statut cr = lecture->rechercherCodesExonerationTM(acte, date, codes);
  if (cr != CR_OK) return bloc.fermer(cr);
  for (std::uint32_t i = 0; i < codes.lireNombreElements(); ++i)
    Trace::ecrire(M, "\tcodeExoTM[%u] = %s", unsigned{i}, codes[i].lireValeur());
  ListeCodes valeurs;
  cr = lecture->rechercherValeursConcept(16, date, valeurs);
  if (cr != CR_OK) return bloc.fermer(cr);
  if (seRencontrent(codes, valeurs)) codeExoneration = "2";
  // Once concept 16 has given the answer, the threshold and concept 13 are not looked up, and a
  // failure there cannot matter.
  if (codeExoneration != Code("2")) {
    Montant seuil;
    cr = seuilDeLaCaisse(caisse, date, seuil);
    if (cr != CR_OK) return bloc.fermer(cr);
    cr = lecture->rechercherValeursConcept(13, date, valeurs);
    if (cr != CR_OK) return bloc.fermer(cr);
    if (seRencontrent(codes, valeurs) && baseHorsForfait >= seuil) codeExoneration = "2";
  }
  return bloc.fermer(CR_OK, "codeExoneration", codeExoneration.lireValeur());
}

// Applies the threshold to the acts of one date together. With seuil at 120, two concept 13 acts
// at 70 and 60 do not reach it alone, but their sum of 130 sets factureExoneree to 2. Below the
// threshold or on failure the code is left as it was.
Statut Tarification::appliquerProd790B(const Code& caisse, const Seance& seance, Code& factureExoneree) {
  BlocRegle bloc("Tarification::appliquerProd790B");
  ListeCodes concept13;
  Statut cr = lecture->rechercherValeursConcept(13, seance.date, concept13);
  double somme = 0.0;
  for (const LigneCCAM* ligne : seance.lignes()) {
    // Catches a failed concept lookup before the first line as well as a failure in the previous
    // turn, so a partial sum is not compared with the threshold.
    if (cr != CR_OK) break;
    // Codes 0 and 9 count while a share remains to the patient; code C counts whatever its rate.
    const bool participe = (estParmi(ligne->exonerationTM, {"0", "9"}) && ligne->tauxRemboursement < UN) ||
                           ligne->exonerationTM == Code("C");
    if (!participe) continue;
    ListeCodes codes;
    cr = lecture->rechercherCodesExonerationTM(ligne->acte, seance.date, codes);
    if (cr == CR_OK && seRencontrent(codes, concept13)) somme += ligne->baseHorsForfait.lireValeur();
  }
  Trace::ecrire(M, "la somme des bases de remboursement hors forfait pour la séance = %.2fE", somme);
  if (cr == CR_OK) {
    Montant seuil;
    cr = seuilDeLaCaisse(caisse, seance.date, seuil);
    if (cr == CR_OK && Montant(somme) >= seuil) factureExoneree = "2";
  }
  return bloc.fermer(cr, "factureExoneree", factureExoneree.lireValeur());
}

// Common body of PROD790C and PROD790D: raises a partial rate to 100 % when the act meets concept
// 13, with no threshold involved. A rate already full ends the rule before any lookup.
// justification may be null, and then the rate alone changes.
Statut Tarification::prod790CD(const char* nom, const Code& acte, const Date& date, Code* justification,
                               Coefficient& taux) {
  BlocRegle bloc(nom);
  Trace::ecrire(M, "acte = %s, date = %s, taux = %f", acte.lireValeur(), date.lireValeur(), taux.lireValeur());
  if (!(taux < UN)) return bloc.fermer(CR_OK);
  bool rencontre = false;
  const Statut cr = acteDansConcept(acte, date, 13, rencontre);
  if (cr == CR_OK && rencontre) {
    taux = UN;
    if (justification != nullptr) *justification = "C";
  }
  return bloc.fermer(cr);
}

Statut Tarification::appliquerProd790C(const Code& acte, const Date& date, Code& justification, Coefficient& taux) {
  return prod790CD("Tarification::appliquerProd790C", acte, date, &justification, taux);
}

// The prestation takes its waiver from the act it is attached to, so the concept is tested on
// acteRattache. The prestation itself serves the trace, which is written before prod790CD opens
// the rule's block.
Statut Tarification::appliquerProd790D(const Code& prestation, const Code& acteRattache, const Date& date,
                                       Coefficient& taux) {
  Trace::ecrire(M, "prestation = %s", prestation.lireValeur());
  return prod790CD("Tarification::appliquerProd790D", acteRattache, date, nullptr, taux);
}

// Reports an act declared without waiver (0 or 9) although a code in concept 13 or 14 and a base
// at or above the threshold call for one. The threshold is read once a matching code is found, so
// acts outside both concepts do not depend on it.
Statut Tarification::appliquerProd785(const Code& acte, const Date& date, const Code& justification, const Code& caisse,
                                      const Montant& baseHorsForfait, Erreur& erreur) {
  BlocRegle bloc("Tarification::appliquerProd785");
  if (!estParmi(justification, {"0", "9"})) return bloc.fermer(CR_OK);
  ListeCodes codes;
  ListeCodes concept13;
  ListeCodes concept14;
  Statut cr = lecture->rechercherCodesExonerationTM(acte, date, codes);
  if (cr == CR_OK) cr = lecture->rechercherValeursConcept(13, date, concept13);
  if (cr == CR_OK) cr = lecture->rechercherValeursConcept(14, date, concept14);
  for (std::uint32_t i = 0; cr == CR_OK && i < codes.lireNombreElements(); ++i) {
    if (!concept13.contient(codes[i]) && !concept14.contient(codes[i])) continue;
    Montant seuil;
    cr = seuilDeLaCaisse(caisse, date, seuil);
    if (cr == CR_OK && baseHorsForfait >= seuil) return bloc.fermer(copierValeurErreur(erreur, "PROD785", {acte}));
  }
  return bloc.fermer(cr);
}

// Same contradiction as PROD785 for concepts 15 and 16, where the amount plays no part.
Statut Tarification::appliquerProd786(const Code& acte, const Date& date, const Code& justification, Erreur& erreur) {
  BlocRegle bloc("Tarification::appliquerProd786");
  if (!estParmi(justification, {"0", "9"})) return bloc.fermer(CR_OK);
  ListeCodes codes;
  ListeCodes concept16;
  ListeCodes concept15;
  Statut cr = lecture->rechercherCodesExonerationTM(acte, date, codes);
  if (cr == CR_OK) cr = lecture->rechercherValeursConcept(16, date, concept16);
  if (cr == CR_OK) cr = lecture->rechercherValeursConcept(15, date, concept15);
  if (cr == CR_OK && (seRencontrent(codes, concept16) || seRencontrent(codes, concept15)))
    cr = copierValeurErreur(erreur, "PROD786", {acte});
  return bloc.fermer(cr);
}

// Shared test of PROD787 and PROD788: the act has exactly one exemption code and it is in concept
// 17. The size is checked before codes[0] is read, which keeps an empty list from being indexed.
// The callers have filtered the justification and opened the block.
Statut Tarification::prod787ou788(const char* identifiant, const Code& acte, const Date& date, Erreur& erreur) {
  ListeCodes codes;
  ListeCodes concept17;
  Statut cr = lecture->rechercherCodesExonerationTM(acte, date, codes);
  if (cr == CR_OK) cr = lecture->rechercherValeursConcept(17, date, concept17);
  if (cr == CR_OK && codes.lireNombreElements() == 1 && concept17.contient(codes[0]))
    cr = copierValeurErreur(erreur, identifiant, {acte});
  return cr;
}

Statut Tarification::appliquerProd787(const Code& acte, const Date& date, const Code& justification, Erreur& erreur) {
  BlocRegle bloc("Tarification::appliquerProd787");
  if (!estParmi(justification, {"0", "9"})) return bloc.fermer(CR_OK);
  return bloc.fermer(prod787ou788("PROD787", acte, date, erreur));
}

// Takes the justifications that claim another waiver, where PROD787 takes 0 and 9; either way the
// act's single code points to prevention.
Statut Tarification::appliquerProd788(const Code& acte, const Date& date, const Code& justification, Erreur& erreur) {
  BlocRegle bloc("Tarification::appliquerProd788");
  if (!estParmi(justification, {"C", "3", "4", "5"})) return bloc.fermer(CR_OK);
  return bloc.fermer(prod787ou788("PROD788", acte, date, erreur));
}

// The reverse check: justification 7 is claimed, but none of the act's codes is in concept 17.
Statut Tarification::appliquerProd789(const Code& acte, const Date& date, const Code& justification, Erreur& erreur) {
  BlocRegle bloc("Tarification::appliquerProd789");
  if (justification != Code("7")) return bloc.fermer(CR_OK);
  ListeCodes codes;
  ListeCodes concept17;
  Statut cr = lecture->rechercherCodesExonerationTM(acte, date, codes);
  if (cr == CR_OK) cr = lecture->rechercherValeursConcept(17, date, concept17);
  if (cr != CR_OK || !seRencontrent(codes, concept17)) cr = copierValeurErreur(erreur, "PROD789", {acte});
  return bloc.fermer(cr);
}

// Reports justification C on an act whose base is too low for it. The strict comparison
// complements the inclusive one of PROD785: with seuil at 120, a base of 119.99 is an error here
// and 120.00 is not. It opens no block, since PROD791A and PROD791B do so under their own names.
Statut Tarification::prod791(const char* identifiant, unsigned short numeroConcept, const Code& acte, const Date& date,
                             const Code& justification, const Code& caisse, const Montant& base, Erreur& erreur) {
  if (justification != Code("C")) return CR_OK;
  ListeCodes codes;
  ListeCodes valeurs;
  Statut cr = lecture->rechercherCodesExonerationTM(acte, date, codes);
  if (cr == CR_OK) cr = lecture->rechercherValeursConcept(numeroConcept, date, valeurs);
  for (std::uint32_t i = 0; cr == CR_OK && i < codes.lireNombreElements(); ++i) {
    if (!valeurs.contient(codes[i])) continue;
    Montant seuil;
    cr = seuilDeLaCaisse(caisse, date, seuil);
    if (cr == CR_OK && base < seuil) cr = copierValeurErreur(erreur, identifiant, {acte});
  }
  return cr;
}

Statut Tarification::appliquerProd791A(const Code& acte, const Date& date, const Code& justification,
                                       const Code& caisse, const Montant& baseHorsForfait, Erreur& erreur) {
  BlocRegle bloc("Tarification::appliquerProd791A");
  return bloc.fermer(prod791("PROD791A", 13, acte, date, justification, caisse, baseHorsForfait, erreur));
}

Statut Tarification::appliquerProd791B(const Code& acte, const Date& date, const Code& justification,
                                       const Code& caisse, const Montant& baseHorsForfait, Erreur& erreur) {
  BlocRegle bloc("Tarification::appliquerProd791B");
  return bloc.fermer(prod791("PROD791B", 14, acte, date, justification, caisse, baseHorsForfait, erreur));
}

// A concept 13 act still declared 0 or 9 with a partial rate is an error. No amount is tested
// here: LigneCCAM::controlerExoFactureExoneree applies the rule once the invoice is known to be
// exempt. A qualifier N takes the line out of the check.
Statut Tarification::appliquerProd792(const Coefficient& taux, const Code& acte, const Date& date,
                                      const Code& justification, const Code& qualificatifDepense, Erreur& erreur) {
  BlocRegle bloc("Tarification::appliquerProd792");
  if (!estParmi(justification, {"0", "9"}) || qualificatifDepense == Code("N")) return bloc.fermer(CR_OK);
  bool rencontre = false;
  Statut cr = acteDansConcept(acte, date, 13, rencontre);
  if (cr == CR_OK && rencontre && taux < UN) cr = copierValeurErreur(erreur, "PROD792", {acte, justification});
  return bloc.fermer(cr);
}

// PROD792 for a prestation attached to an act: the concept is tested on the act, while the message
// names the prestation.
Statut Tarification::appliquerProd792B(const Code& prestation, const Coefficient& taux, const Code& acteRattache,
                                       const Date& date, const Code& justification, const Code& qualificatifDepense,
                                       Erreur& erreur) {
  BlocRegle bloc("Tarification::appliquerProd792B");
  if (!estParmi(justification, {"0", "9"}) || qualificatifDepense == Code("N")) return bloc.fermer(CR_OK);
  bool rencontre = false;
  Statut cr = acteDansConcept(acteRattache, date, 13, rencontre);
  if (cr == CR_OK && rencontre && taux < UN) cr = copierValeurErreur(erreur, "PROD792B", {prestation, justification});
  return bloc.fermer(cr);
}

Statut Tarification::appliquerProd793(const Code& acte, const Code& justification, Erreur& erreur) {
  BlocRegle bloc("Tarification::appliquerProd793");
  Statut cr = CR_OK;
  if (justification == Code("1")) cr = copierValeurErreur(erreur, "PROD793", {acte, justification});
  return bloc.fermer(cr);
}

// Covers the justifications other than 0 and 9, an empty one included: they claim a waiver, so a
// rate below 100 % contradicts them. The message receives the rate as a percentage, 0.7 becoming
// 70.
Statut Tarification::appliquerProd795A(const Code& acte, const Code& justification, const Coefficient& taux,
                                       const Code& qualificatifDepense, Erreur& erreur) {
  BlocRegle bloc("Tarification::appliquerProd795A");
  Statut cr = CR_OK;
  if (!estParmi(justification, {"0", "9"}) && qualificatifDepense != Code("N") && taux < UN)
    cr = copierValeurErreur(erreur, "PROD795A", {acte, justification, taux.lireValeur() * 100});
  return bloc.fermer(cr);
}

}  // namespace tarifref
