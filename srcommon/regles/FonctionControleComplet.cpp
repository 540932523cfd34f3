/*
 * Reads an invoice zone in one forward pass, has Facture::controler judge it, and writes forcing
 * codes and rule errors to an output zone. One status and one group number, identifiant, run
 * through the reading: each reader is entered with identifiant on the group to treat and moves it
 * on, except lireFrais, whose caller does so. The overrides met on the way pile up in two parallel
 * member lists, which the writing consults to hold errors back. The order header, lines, closing
 * field, control, output is therefore fixed.
 */
#include "FonctionControleComplet.h"

#include <korva/position.h>

#include "../basics/Assertion.h"
#include "../basics/Trace.h"
#include "../ctrl_in/Grammaire.h"
#include "../manip/Operations.h"
#include "Facture.h"

namespace tarifref {

namespace {

constexpr unsigned short M = TR_REGLES;

constexpr std::uint16_t GROUPE_PRATICIEN = 1150;
constexpr std::uint16_t GROUPE_LIGNE = 1610;
constexpr std::uint16_t GROUPE_FRAIS_1 = 1620;
constexpr std::uint16_t GROUPE_FRAIS_2 = 1630;
constexpr std::uint16_t GROUPE_EXONERATION = 1820;
constexpr std::uint16_t GROUPE_ENTENTE = 1840;
constexpr std::uint16_t GROUPE_EXECUTANT = 1870;
constexpr std::uint16_t GROUPE_LIEU = 1880;
constexpr std::uint16_t GROUPE_BASE_THEORIQUE = 2020;
constexpr std::uint16_t GROUPE_ACTE_CCAM = 2100;
constexpr std::uint16_t GROUPE_DENTS = 2200;
constexpr std::uint16_t GROUPE_REGLE_OUTREPASSEE = 3530;

// The natures of insurance of groups 1511 to 1514.
const char* natureDuGroupe(std::uint16_t identifiant) {
  // Null doubles as the membership test: lireEntete uses it both to refuse a missing nature group
  // and to detect a second one.
  switch (identifiant) {
    case 1511:
      return "AS";
    case 1512:
      return "MA";
    case 1513:
      return "AT";
    case 1514:
      return "PM";
    default:
      return nullptr;
  }
}

// A null value leaves the target as it was, so a default assigned beforehand survives an absent
// field.
template <class T, class U>
void prendre(T& cible, const std::unique_ptr<U>& valeur) {
  if (valeur) cible = *valeur;
}

std::size_t champ(const TypeSimple& valeur) { return Zone::calculerTailleChamp(longueurZone(valeur)); }

}  // namespace

FonctionControleComplet::FonctionControleComplet(Zone* zin, const SuperGroupe* superGroupe,
                                                 Reglementation* reglementation, Tarification* tarification)
    : Fonctions(zin, superGroupe), reglementation_(reglementation), tarification_(tarification) {
  TR_ASSERT_TEXTE(reglementation != nullptr, "reglementation != __null");
  TR_ASSERT_TEXTE(tarification != nullptr, "tarification != __null");
  TR_ASSERT_TEXTE(zin != nullptr, "zin != __null");
  modifierExhaustif(false);
}

// Entry k of both lists describes one override, a rule and the service it applies to, so the two
// additions must stay paired. If the second one fails, the lists differ in length, but the error
// status then keeps ecrireSortie from reading them.
void FonctionControleComplet::extraireGroupe3530(Statut& cr, const Nombre& numero, std::uint16_t ligne) {
  verifierNumeroPrestation(cr, numero, ligne);
  const auto regle = extraireCode(cr);
  if (cr == CR_OK) cr = reglesOutrepassees_.ajouterElement(*regle);
  if (cr == CR_OK) cr = prestationsOutrepassees_.ajouterElement(numero);
  if (cr == CR_OK)
    Trace::ecrire(M, "Règle %s outrepassée à la prestation n° %ld", regle->lireValeur(),
                  static_cast<long>(numero.lireValeur()));
}

void FonctionControleComplet::lireGroupes3530(Statut& cr, const Nombre& numero, std::uint16_t ligne,
                                              std::uint16_t& identifiant) {
  // Expects identifiant to be already on the candidate group and leaves it on the first group that
  // is not an override; without any override nothing moves.
  while (cr == CR_OK && identifiant == GROUPE_REGLE_OUTREPASSEE) {
    extraireGroupe3530(cr, numero, ligne);
    positionnerGroupeSuivant(cr, identifiant);
  }
}

std::unique_ptr<LigneActe> FonctionControleComplet::lireLigne(Statut& cr, Facture& facture,
                                                              std::uint16_t& identifiant) {
  auto ligne = std::make_unique<LigneActe>();
  // The line is not in the invoice yet, so its rank is the current count plus one: the first line
  // is checked as 1.
  const auto n = static_cast<std::uint16_t>(facture.nbLignes() + 1);
  prendre(ligne->numero, extraireNombre(cr));
  prendre(ligne->date, extraireDate(cr));
  prendre(ligne->lieuExecution, extraireCode(cr));
  prendre(ligne->prestation, extraireCode(cr));
  // Fields are read by position: an unused one must still be consumed, or the next extraction
  // would take its value.
  ignoreChamp(cr);
  ignoreChamp(cr);
  prendre(ligne->qualificatifDepense, extraireCode(cr));
  for (int i = 0; i < 3; ++i) ignoreChamp(cr);
  prendre(ligne->prixUnitaire, extraireMontant(cr));
  prendre(ligne->baseRemboursement, extraireMontant(cr));
  prendre(ligne->tauxRemboursement, extraireCoefficient(cr));
  // A copy, not a reference: the line object is replaced when a CCAM group follows, and the number
  // is still needed after that.
  const Nombre numero = ligne->numero;
  positionnerGroupeSuivant(cr, identifiant);

  // The optional groups below are tested once each, in this sequence. A group that matches none of
  // the remaining tests stays in identifiant for lireLignes. The value "0" stands when there is no
  // group 1820.
  ligne->exonerationTM = "0";
  if (cr == CR_OK && identifiant == GROUPE_EXONERATION) {
    verifierNumeroPrestation(cr, numero, n);
    prendre(ligne->exonerationTM, extraireCode(cr));
    positionnerGroupeSuivant(cr, identifiant);
  }
  ligne->ententePrealable = "9";
  if (cr == CR_OK && identifiant == GROUPE_ENTENTE) {
    verifierNumeroPrestation(cr, numero, n);
    prendre(ligne->ententePrealable, extraireCode(cr));
    positionnerGroupeSuivant(cr, identifiant);
  }
  // The invoice's practitioner is the default; group 1870 replaces number and speciality
  // separately, so a missing speciality keeps the invoice's one.
  ligne->numeroPS = facture.numeroPS;
  ligne->specialitePS = facture.specialitePS;
  if (cr == CR_OK && identifiant == GROUPE_EXECUTANT) {
    verifierNumeroPrestation(cr, numero, n);
    prendre(ligne->numeroPS, extraireNumeroPS(cr));
    prendre(ligne->specialitePS, extraireCode(cr));
    positionnerGroupeSuivant(cr, identifiant);
  }
  if (cr == CR_OK && identifiant == GROUPE_LIEU) {
    verifierNumeroPrestation(cr, numero, n);
    prendre(ligne->identifiantLieu, extraireCode(cr));
    positionnerGroupeSuivant(cr, identifiant);
  }
  if (cr == CR_OK && identifiant == GROUPE_BASE_THEORIQUE) {
    verifierNumeroPrestation(cr, numero, n);
    const auto base = extraireMontant(cr);
    // The flag is raised only for a value really present; the CCAM step below depends on it, which
    // is why this group has to be read first.
    if (base) {
      ligne->baseTheoriqueAMO = *base;
      ligne->baseTheoriqueRenseignee = true;
    }
    positionnerGroupeSuivant(cr, identifiant);
  }
  if (cr == CR_OK && identifiant == GROUPE_ACTE_CCAM) {
    // The CCAM line starts as a copy of what has been read so far, then takes the place of the
    // plain line. Common fields filled before this point are thus kept.
    auto ccam = std::make_unique<LigneCCAM>(*ligne);
    verifierNumeroPrestation(cr, numero, n);
    // The status test keeps an error from the number check from being overwritten by this one.
    if (cr == CR_OK && !ccam->baseTheoriqueRenseignee) {
      Trace::erreur(M, "Base théorique AMO absente pour l'acte CCAM de la prestation n° %ld",
                    static_cast<long>(numero.lireValeur()));
      cr = CR_BASE_THEORIQUE_ABSENTE;
    }
    prendre(ccam->acte, extraireCode(cr));
    ignoreChamp(cr);
    prendre(ccam->activite, extraireCode(cr));
    prendre(ccam->phase, extrairePhase(cr));
    prendre(ccam->modificateur, extraireModificateurs(cr));
    prendre(ccam->codeAssociation, extraireCode(cr));
    prendre(ccam->codeRemboursement, extraireCode(cr));
    prendre(ccam->supplementCharges, extraireCode(cr));
    prendre(ccam->donneesComplementaires, extraireModificateursOC(cr));
    ligne = std::move(ccam);
    positionnerGroupeSuivant(cr, identifiant);
  }
  if (cr == CR_OK && identifiant == GROUPE_DENTS) {
    // The cast succeeds only if a group 2100 has just turned the line into a CCAM one.
    auto* ccam = dynamic_cast<LigneCCAM*>(ligne.get());
    if (ccam == nullptr) {
      // Teeth belong to a CCAM act: refused like an unexpected group.
      Trace::erreur(M, "Dents sans acte CCAM à la prestation n° %ld", static_cast<long>(numero.lireValeur()));
      cr = korva::position(korva::kPosGroupe, zin()->lireOrdinalGroupe());
    }
    verifierNumeroPrestation(cr, numero, n);
    if (cr == CR_OK && ccam != nullptr) prendre(ccam->dent, extraireDents(cr));
    positionnerGroupeSuivant(cr, identifiant);
  }
  lireGroupes3530(cr, numero, n, identifiant);
  // On an error the partly read line is dropped, so a caller may use the result only under CR_OK.
  return cr == CR_OK ? std::move(ligne) : nullptr;
}

std::unique_ptr<LigneActe> FonctionControleComplet::lireFrais(Statut& cr, std::uint16_t& identifiant) {
  // Group 1620 gives DEPLACEMENT_1 and 1630 gives DEPLACEMENT_2. The fields are laid out
  // differently from group 1610, with no place of execution, and identifiant is left unchanged for
  // the caller to advance.
  auto ligne =
      std::make_unique<LigneActe>(identifiant == GROUPE_FRAIS_1 ? LigneActe::DEPLACEMENT_1 : LigneActe::DEPLACEMENT_2);
  prendre(ligne->numero, extraireNombre(cr));
  prendre(ligne->date, extraireDate(cr));
  prendre(ligne->prestation, extraireCode(cr));
  for (int i = 0; i < 4; ++i) ignoreChamp(cr);
  prendre(ligne->tauxRemboursement, extraireCoefficient(cr));
  ignoreChamp(cr);
  ignoreChamp(cr);
  prendre(ligne->qualificatifDepense, extraireCode(cr));
  return cr == CR_OK ? std::move(ligne) : nullptr;
}

// An error is held back only if its level is "O" and each service it names has an override for
// that same rule. With rule R on services 2 and 3, the pair (R, 2) alone gives false and the error
// is reported; adding (R, 3) gives true. An error that names no service cannot be overridden.
bool FonctionControleComplet::estOutrepassee(const Erreur& erreur) const {
  const TypeListe<Nombre>& numeros = erreur.lirePrestations();
  if (erreur.lireNiveau() != Code("O") || numeros.estVide()) return false;
  for (std::uint32_t i = 0; i < numeros.lireNombreElements(); ++i) {
    bool trouve = false;
    for (std::uint32_t k = 0; k < reglesOutrepassees_.lireNombreElements() && !trouve; ++k)
      trouve = reglesOutrepassees_[k] == erreur.lireReference() && prestationsOutrepassees_[k] == numeros[i];
    if (!trouve) return false;
  }
  return true;
}

Statut FonctionControleComplet::executer(std::unique_ptr<Zone>& zout, unsigned short& niveau) {
  BlocOperation bloc(M, "FonctionControleComplet::executer");
  Statut& cr = bloc.cr;
  niveau = 0;
  Facture facture;
  std::uint16_t identifiant = 0;
  lireEntete(cr, facture, identifiant);
  lireLignes(cr, facture, identifiant);
  // The closing field: the practitioner's fund code.
  prendre(facture.caissePS, extraireCode(cr));

  TypeListe<Erreur> erreurs;
  // The control needs a completely read invoice. The writing step is called whatever the status,
  // and on an error it leaves zout and niveau as they are.
  if (cr == CR_OK) cr = facture.controler(reglementation_, tarification_, erreurs);
  ecrireSortie(cr, facture, erreurs, zout, niveau);
  return cr;
}

void FonctionControleComplet::lireEntete(Statut& cr, Facture& facture, std::uint16_t& identifiant) {
  // The header: 13 fields.
  prendre(facture.numeroPS, extraireNumeroPS(cr));
  ignoreChamp(cr);
  ignoreChamp(cr);
  prendre(facture.conventionPS, extraireCode(cr));
  prendre(facture.specialitePS, extraireCode(cr));
  ignoreChamp(cr);
  ignoreChamp(cr);
  prendre(facture.agrementRadio, extraireCode(cr));
  for (int i = 0; i < 3; ++i) ignoreChamp(cr);
  prendre(facture.dateNaissance, extraireDateNaissance(cr));

  positionnerGroupeSuivant(cr, identifiant);
  // Optional: this number replaces the header's one before any line is read, so lines without a
  // group 1870 inherit it.
  if (cr == CR_OK && identifiant == GROUPE_PRATICIEN) {
    prendre(facture.numeroPS, extraireNumeroPS(cr));
    positionnerGroupeSuivant(cr, identifiant);
  }
  // Leaving here keeps a reading error from being reported as a missing nature of insurance.
  if (cr != CR_OK) return;
  const char* nature = natureDuGroupe(identifiant);
  if (nature == nullptr) {
    Trace::erreur(M, "ERREUR: aucun groupe de nature d'assurance (151x)");
    cr = CR_NATURE_ASSURANCE;
    return;
  }
  facture.natureAssurance = nature;
  ignoreChamp(cr);
  positionnerGroupeSuivant(cr, identifiant);
  // Exactly one nature is accepted: 1512 then 1610 goes on with "MA", while 1512 then 1513 is
  // refused.
  if (cr == CR_OK && natureDuGroupe(identifiant) != nullptr) {
    Trace::erreur(M, "ERREUR: plusieurs groupes de nature d'assurance (151x)");
    cr = CR_NATURE_ASSURANCE;
  }
}

void FonctionControleComplet::lireLignes(Statut& cr, Facture& facture, std::uint16_t& identifiant) {
  // The lines, up to the closing field.
  bool finLignes = false;
  // After 199 lines another pass can still meet the end and set finLignes. A 200th line stops the
  // loop on the count, and unless the data ends there the invoice is refused below.
  while (cr == CR_OK && !finLignes && facture.nbLignes() < MAX_LIGNES_FACTURE) {
    if (identifiant == GROUPE_LIGNE) {
      auto ligne = lireLigne(cr, facture, identifiant);
      if (cr == CR_OK) facture.ajouterLigne(std::move(ligne));
    } else if (identifiant == GROUPE_FRAIS_1 || identifiant == GROUPE_FRAIS_2) {
      auto ligne = lireFrais(cr, identifiant);
      // lireFrais gives null with an error status; an empty number then lets the calls below run
      // without touching the line.
      const Nombre numero = ligne ? ligne->numero : Nombre();
      const auto n = static_cast<std::uint16_t>(facture.nbLignes() + 1);
      positionnerGroupeSuivant(cr, identifiant);
      if (cr == CR_OK && identifiant == GROUPE_EXONERATION) {
        verifierNumeroPrestation(cr, numero, n);
        prendre(ligne->exonerationTM, extraireCode(cr));
        positionnerGroupeSuivant(cr, identifiant);
      } else if (ligne) {
        ligne->exonerationTM = "0";
      }
      lireGroupes3530(cr, numero, n, identifiant);
      if (cr == CR_OK) {
        // The pointer is kept because the move empties ligne. The fee is attached only once it is
        // in the invoice, after the lines it follows.
        LigneActe* ajoutee = ligne.get();
        facture.ajouterLigne(std::move(ligne));
        cr = ajoutee->rattacher();
      }
    } else {
      finLignes = true;
    }
    if (zin()->finDonnees()) finLignes = true;
  }
  if (cr == CR_OK && !finLignes) {
    Trace::erreur(M, "ERREUR: Nombre de groupes 1610, 1620 ou 1630 trop grand");
    cr = CR_TROP_DE_LIGNES;
  }
}

void FonctionControleComplet::ecrireSortie(Statut& cr, const Facture& facture, const TypeListe<Erreur>& erreurs,
                                           std::unique_ptr<Zone>& zout, unsigned short& niveau) {
  // The output, sized from what is written.
  std::size_t taille = 0;
  // First pass, sizes only: it must count the same fields as the writing loops below. Errors held
  // back later are counted too, so the total is an upper bound.
  for (std::uint16_t i = 0; i < facture.nbLignes() && cr == CR_OK; ++i) {
    const LigneActe& l = *facture.ligne(i);
    if (l.forcage.estRenseigne()) taille += Zone::calculerTailleGroupe(champ(l.numero) + champ(l.forcage));
  }
  for (std::uint32_t i = 0; i < erreurs.lireNombreElements() && cr == CR_OK; ++i) {
    const Erreur& e = erreurs[i];
    // The number of services is itself a field, before the services: an error naming services 2
    // and 5 has five fixed fields, the last holding 2, then two more.
    std::size_t contenu = champ(e.lireReference()) + champ(e.lireNiveau()) + champ(e.lireLibellePrincipal()) +
                          champ(e.lireLibelleSecondaire()) + champ(Nombre(e.lirePrestations().lireNombreElements()));
    for (std::uint32_t k = 0; k < e.lirePrestations().lireNombreElements(); ++k)
      contenu += champ(e.lirePrestations()[k]);
    taille += Zone::calculerTailleGroupe(contenu);
  }
  if (cr == CR_OK) zout = allouerZoneOut(cr, taille);
  for (std::uint16_t i = 0; i < facture.nbLignes() && cr == CR_OK; ++i) {
    const LigneActe& l = *facture.ligne(i);
    if (!l.forcage.estRenseigne()) continue;
    ajouterGroupe(cr, zout.get(), GROUPE_FORCAGE);
    ajouterChamp(cr, zout.get(), l.numero);
    ajouterChamp(cr, zout.get(), l.forcage);
  }
  for (std::uint32_t i = 0; i < erreurs.lireNombreElements() && cr == CR_OK; ++i) {
    const Erreur& e = erreurs[i];
    e.dump(M);
    // The error was dumped just before, so it remains in the trace. Skipping the rest also keeps
    // it out of niveau.
    if (estOutrepassee(e)) {
      Trace::ecrire(M, "Erreur %u non restituée dans la zone de sortie.", unsigned{i});
      continue;
    }
    ajouterGroupe(cr, zout.get(), GROUPE_ERREUR);
    ajouterChamp(cr, zout.get(), e.lireReference());
    ajouterChamp(cr, zout.get(), e.lireNiveau());
    ajouterChamp(cr, zout.get(), e.lireLibellePrincipal());
    ajouterChamp(cr, zout.get(), e.lireLibelleSecondaire());
    ajouterChamp(cr, zout.get(), Nombre(e.lirePrestations().lireNombreElements()));
    for (std::uint32_t k = 0; k < e.lirePrestations().lireNombreElements(); ++k)
      ajouterChamp(cr, zout.get(), e.lirePrestations()[k]);
    // Level 2 is never lowered: errors "O", "N", "O" take niveau from 0 to 1, then 2, then 2.
    if (e.lireNiveau() == Code("N"))
      niveau = 2;
    else if (niveau == 0)
      niveau = 1;
  }
}

}  // namespace tarifref
