// The consultations on the referential's tables: non-foreseen
// associations, modifiers, thresholds, public holidays, non-conventioned
// practitioners, grouping codes, concept values and keywords.
#include "../basics/Trace.h"
#include "../manip/FonctionsConsulter.h"
#include "../manip/Operations.h"
#include "../referent/LectureDonnees.h"
#include "Consultations.h"
#include "Tarification.h"

namespace tarifref {

namespace {

constexpr unsigned short M = TR_CONSULTATION;

// A holiday of the list on the date: same month and day, and the same year
// or year 0 (every year).
bool estFerie(const TypeListe<Date>& jours, const Date& date) {
  for (std::uint16_t i = 0; i < jours.lireNombreElements(); ++i) {
    const Date& j = jours[i];
    if (j.lireMois() == date.lireMois() && j.lireJour() == date.lireJour() &&
        (j.lireAnnee() == date.lireAnnee() || j.lireAnnee() == 0))
      return true;
  }
  return false;
}

}  // namespace

// The frame of a table consultation: block, input codes, end of input.
#define KORVA_CONSULTATION_TABLE(NOM, CODES)            \
  BlocOperation bloc(M, "FonctionsConsulter::" NOM);    \
  Statut& cr = bloc.cr;                                 \
  std::unique_ptr<Code> code[2];                        \
  for (int i = 0; i < (CODES); ++i) code[i] = extraireCode(cr); \
  if ((CODES) > 0) verifierFinDonnees(cr);              \
  Sortie s;                                             \
  LectureDonnees& a = *acces_;                          \
  [[maybe_unused]] const Date& d = dateReference_;

Statut FonctionsConsulter::TB02_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB02_1", 1)
  Coefficient coefficient;
  Date modification;
  if (cr == CR_OK) cr = a.rechercherCoefficientAssociationNonPrevue(*code[0], d, coefficient);
  if (cr == CR_OK) cr = a.rechercherDateModificationCoefficientAssociationNP(*code[0], d, modification);
  s.groupe(GROUPE_COEFFICIENT).champ(coefficient);
  s.modification(modification);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB02_2(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB02_2", 0)
  ListeCodes codes;
  if (cr == CR_OK) cr = a.rechercherCodesAssociationsNonPrevues(d, codes);
  ajouterLibelles(cr, a, 10, codes, s);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB06_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB06_1", 1)
  Periode age;
  if (cr == CR_OK) cr = a.rechercherAgeMinimumModificateur(*code[0], d, age);
  s.age(age);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB06_2(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB06_2", 1)
  Periode age;
  if (cr == CR_OK) cr = a.rechercherAgeMaximumModificateur(*code[0], d, age);
  s.age(age);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB07_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB07_1", 1)
  const unsigned short position = cr == CR_OK ? positionSeuil(*code[0]) : 1;
  Montant seuil(0.0);
  Date modification;
  if (cr == CR_OK) cr = a.rechercherSeuilExoTM(position, d, seuil);
  if (cr == CR_OK) cr = a.rechercherDateModificationSeuilExoTM(position, d, modification);
  s.groupe(GROUPE_MONTANT).champ(seuil);
  s.modification(modification);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB08_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB08_1", 1)
  TypeListe<Date> jours;
  bool ferie = false;
  if (cr == CR_OK) cr = a.rechercherJoursFeriesNationaux(d, jours);
  if (cr == CR_OK) ferie = estFerie(jours, d);
  if (cr == CR_OK && !ferie) {
    cr = a.rechercherJoursFeriesCaisse(*code[0], d, jours);
    if (cr == CR_OK) ferie = estFerie(jours, d);
  }
  s.groupe(GROUPE_BOOLEEN).garder(Booleen(ferie));
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB09_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB09_1", 2)
  ListeCodes compatibles;
  if (cr == CR_OK) cr = a.rechercherModificateursCompatibles(*code[0], d, compatibles);
  s.groupe(GROUPE_BOOLEEN).garder(Booleen(cr == CR_OK && compatibles.contient(*code[1])));
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB10_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB10_1", 1)
  Booleen top;
  if (cr == CR_OK) cr = a.rechercherTopControleCoherence(*code[0], d, top);
  s.groupe(GROUPE_BOOLEEN).champ(top);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB10_2(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB10_2", 1)
  Booleen top;
  if (cr == CR_OK) cr = a.rechercherTopPresenceMultiple(*code[0], d, top);
  s.groupe(GROUPE_BOOLEEN).champ(top);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB11_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB11_1", 1)
  Montant forfait(0.0);
  Date modification;
  if (cr == CR_OK) cr = a.rechercherForfaitModificateur(*code[0], d, forfait);
  if (cr == CR_OK) cr = a.rechercherDateModificationModificateur(*code[0], d, modification);
  s.groupe(GROUPE_MONTANT).champ(forfait);
  s.modification(modification);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB11_2(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB11_2", 1)
  Coefficient taux;
  Date modification;
  if (cr == CR_OK) cr = a.rechercherTauxModificateur(*code[0], d, taux);
  if (cr == CR_OK) cr = a.rechercherDateModificationModificateur(*code[0], d, modification);
  s.groupe(GROUPE_COEFFICIENT).champ(taux);
  s.modification(modification);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB11_3(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB11_3", 0)
  ListeCodes codes;
  if (cr == CR_OK) cr = a.rechercherModificateurs(d, codes);
  ajouterLibelles(cr, a, 2, codes, s);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB12_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB12_1", 0)
  Montant forfait(0.0);
  Date modification;
  if (cr == CR_OK) cr = a.rechercherForfaitNonConventionnes(d, forfait);
  if (cr == CR_OK) cr = a.rechercherDateModificationNonConventionnes(d, modification);
  s.groupe(GROUPE_MONTANT).champ(forfait);
  s.modification(modification);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB12_2(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB12_2", 0)
  Coefficient taux;
  Date modification;
  if (cr == CR_OK) cr = a.rechercherTauxNonConventionnes(d, taux);
  if (cr == CR_OK) cr = a.rechercherDateModificationNonConventionnes(d, modification);
  s.groupe(GROUPE_COEFFICIENT).champ(taux);
  s.modification(modification);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB13_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB13_1", 0)
  ListeCodes codes;
  if (cr == CR_OK) cr = a.rechercherCodesRegroupement(d, codes);
  for (std::uint16_t i = 0; i < codes.lireNombreElements() && cr == CR_OK; ++i) {
    Texte libelle;
    Date creation;
    cr = a.rechercherLibelleCode(9, codes[i], libelle);
    if (cr == CR_OK) cr = a.rechercherDateCreationCodeRegroupement(codes[i], creation);
    if (cr != CR_OK) break;
    s.groupe(GROUPE_LIBELLE).champ(codes[i]).garder(std::move(libelle));
    s.modification(creation);
  }
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB15_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB15_1", 1)
  Code oc;
  if (cr == CR_OK) cr = a.rechercherModificateurOC(*code[0], d, oc);
  s.groupe(GROUPE_CODE).champ(oc);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB15_2(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB15_2", 0)
  Nombre nombre;
  if (cr == CR_OK) cr = a.rechercherNombreModificateursTransmissibles(d, nombre);
  s.groupe(GROUPE_NOMBRE).champ(nombre);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB19_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB19_1", 0)
  Nombre nombre;
  if (cr == CR_OK) cr = a.rechercherNombreModificateursTarifants(d, nombre);
  s.groupe(GROUPE_NOMBRE).champ(nombre);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB20_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB20_1", 0)
  ListeCodes valeurs;
  if (cr == CR_OK) cr = a.rechercherValeursConcept(19, d, valeurs);
  ajouterLibelles(cr, a, 10, valeurs, s);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::TB21_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_TABLE("TB21_1", 0)
  TypeListe<Texte> motsCles;
  if (cr == CR_OK) cr = a.rechercherMotsCles(motsCles);
  s.groupe(GROUPE_TEXTES).garder(Nombre(motsCles.lireNombreElements()));
  for (std::uint16_t i = 0; i < motsCles.lireNombreElements(); ++i) s.champ(motsCles[i]);
  s.ecrire(*this, cr, zout);
  return cr;
}

#undef KORVA_CONSULTATION_TABLE

}  // namespace tarifref
