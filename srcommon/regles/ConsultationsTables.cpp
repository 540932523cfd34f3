// The consultations on the referential's tables: non-foreseen
// associations, modifiers, thresholds, public holidays, non-conventioned
// practitioners, grouping codes, concept values and keywords. Each is a row
// of CONSULTATIONS_TABLES[]: the codes it reads, then the queries that fill
// its output; one function walks the frame around them.
#include <optional>

#include "../basics/Trace.h"
#include "../manip/FonctionsConsulter.h"
#include "../manip/Operations.h"
#include "../referent/LectureDonnees.h"
#include "Consultations.h"
#include "Tarification.h"

namespace tarifref {

namespace {

constexpr unsigned short M = TR_CONSULTATION;

// What the queries of one consultation work with. The output keeps its own
// copies of the values: the queries' locals are gone when it is written.
struct Requete {
  LectureDonnees& acces;
  const Date& date;
  const Entree& entree;
  Sortie& sortie;
};

struct ConsultationTable {
  Interface::Identifiant numero;
  const char* nom;     // of the trace block
  const char* champs;  // the input's recipe (Fonctions::lireEntree)
  Statut (*consulter)(Requete& requete);
};

// The queries keyed by the first input code at the reference date, or by
// the reference date alone.
template <class V>
[[nodiscard]] Statut lire(Requete& q, Statut (LectureDonnees::*requete)(const Code&, const Date&, V&), V& valeur) {
  return (q.acces.*requete)(q.entree.code(0), q.date, valeur);
}
template <class V>
[[nodiscard]] Statut lire(Requete& q, Statut (LectureDonnees::*requete)(const Date&, V&), V& valeur) {
  return (q.acces.*requete)(q.date, valeur);
}

// The output group of a value by its kind.
template <class V>
inline constexpr std::uint16_t GROUPE_DU_TYPE = 0;
template <>
inline constexpr std::uint16_t GROUPE_DU_TYPE<Code> = GROUPE_CODE;
template <>
inline constexpr std::uint16_t GROUPE_DU_TYPE<Nombre> = GROUPE_NOMBRE;
template <>
inline constexpr std::uint16_t GROUPE_DU_TYPE<Coefficient> = GROUPE_COEFFICIENT;
template <>
inline constexpr std::uint16_t GROUPE_DU_TYPE<Booleen> = GROUPE_BOOLEEN;
template <>
inline constexpr std::uint16_t GROUPE_DU_TYPE<Montant> = GROUPE_MONTANT;

template <class V>
void sortirValeur(Sortie& s, const V& valeur) {
  if constexpr (std::is_same_v<V, Periode>)
    s.age(valeur);
  else
    s.groupe(GROUPE_DU_TYPE<V>).garder(valeur);
}

// One value in the group of its kind.
template <class V, auto requete>
[[nodiscard]] Statut valeur(Requete& q) {
  V v{};
  const Statut cr = lire(q, requete, v);
  sortirValeur(q.sortie, v);
  return cr;
}

// A value the user may modify, then the date of the modification that
// gave it (group 3130, when set).
template <class V>
[[nodiscard]] Statut sortirModifiable(Requete& q, Statut cr, const V& v, const Date& modification) {
  sortirValeur(q.sortie, v);
  q.sortie.modification(modification);
  return cr;
}

template <class V, auto requete, auto dateModification>
[[nodiscard]] Statut modifiable(Requete& q) {
  V v{};
  Date modification;
  Statut cr = lire(q, requete, v);
  if (cr == CR_OK) cr = lire(q, dateModification, modification);
  return sortirModifiable(q, cr, v, modification);
}

// The codes of a list, each with its label from code list n.
template <auto requete, unsigned short liste>
[[nodiscard]] Statut libelles(Requete& q) {
  ListeCodes codes;
  Statut cr = lire(q, requete, codes);
  ajouterLibelles(cr, q.acces, liste, codes, q.sortie);
  return cr;
}

// A holiday of the list on the date: same month and day, and the same year
// or year 0 (every year).
bool estFerie(const TypeListe<Date>& jours, const Date& date) {
  for (std::uint32_t i = 0; i < jours.lireNombreElements(); ++i) {
    const Date& j = jours[i];
    if (j.lireMois() == date.lireMois() && j.lireJour() == date.lireJour() &&
        (j.lireAnnee() == date.lireAnnee() || j.lireAnnee() == 0))
      return true;
  }
  return false;
}

// A national holiday, or one of the fund of the code.
[[nodiscard]] Statut consulterFerie(Requete& q) {
  TypeListe<Date> jours;
  bool ferie = false;
  Statut cr = q.acces.rechercherJoursFeriesNationaux(q.date, jours);
  if (cr == CR_OK) ferie = estFerie(jours, q.date);
  if (cr == CR_OK && !ferie) {
    cr = q.acces.rechercherJoursFeriesCaisse(q.entree.code(0), q.date, jours);
    if (cr == CR_OK) ferie = estFerie(jours, q.date);
  }
  q.sortie.groupe(GROUPE_BOOLEEN).garder(Booleen(ferie));
  return cr;
}

// The grouping codes, each with its label and its creation date.
[[nodiscard]] Statut consulterCodesRegroupement(Requete& q) {
  ListeCodes codes;
  Statut cr = q.acces.rechercherCodesRegroupement(q.date, codes);
  for (std::uint32_t i = 0; i < codes.lireNombreElements() && cr == CR_OK; ++i) {
    Texte libelle;
    Date creation;
    cr = q.acces.rechercherLibelleCode(9, codes[i], libelle);
    if (cr == CR_OK) cr = q.acces.rechercherDateCreationCodeRegroupement(codes[i], creation);
    if (cr != CR_OK) break;
    q.sortie.groupe(GROUPE_LIBELLE).garder(Code(codes[i])).garder(std::move(libelle));
    q.sortie.modification(creation);
  }
  return cr;
}

// The keywords as one group: their count, then each.
[[nodiscard]] Statut consulterMotsCles(Requete& q) {
  TypeListe<Texte> motsCles;
  const Statut cr = q.acces.rechercherMotsCles(motsCles);
  q.sortie.groupe(GROUPE_TEXTES).garder(Nombre(motsCles.lireNombreElements()));
  for (std::uint32_t i = 0; i < motsCles.lireNombreElements(); ++i) q.sortie.garder(Texte(motsCles[i]));
  return cr;
}

using L = LectureDonnees;

const ConsultationTable CONSULTATIONS_TABLES[] = {
    {34, "FonctionsConsulter::TB02_1", "c",
     modifiable<Coefficient, &L::rechercherCoefficientAssociationNonPrevue,
                &L::rechercherDateModificationCoefficientAssociationNP>},
    {35, "FonctionsConsulter::TB02_2", "", libelles<&L::rechercherCodesAssociationsNonPrevues, 10>},
    {36, "FonctionsConsulter::TB06_1", "c", valeur<Periode, &L::rechercherAgeMinimumModificateur>},
    {37, "FonctionsConsulter::TB06_2", "c", valeur<Periode, &L::rechercherAgeMaximumModificateur>},
    {38, "FonctionsConsulter::TB07_1", "c",
     [](Requete& q) {
       const unsigned short position = positionSeuil(q.entree.code(0));
       Montant seuil;
       Date modification;
       Statut cr = q.acces.rechercherSeuilExoTM(position, q.date, seuil);
       if (cr == CR_OK) cr = q.acces.rechercherDateModificationSeuilExoTM(position, q.date, modification);
       return sortirModifiable(q, cr, seuil, modification);
     }},
    {39, "FonctionsConsulter::TB08_1", "c", consulterFerie},
    {40, "FonctionsConsulter::TB09_1", "cc",
     [](Requete& q) {
       ListeCodes compatibles;
       const Statut cr = q.acces.rechercherModificateursCompatibles(q.entree.code(0), q.date, compatibles);
       q.sortie.groupe(GROUPE_BOOLEEN).garder(Booleen(cr == CR_OK && compatibles.contient(q.entree.code(1))));
       return cr;
     }},
    {41, "FonctionsConsulter::TB10_1", "c", valeur<Booleen, &L::rechercherTopControleCoherence>},
    {42, "FonctionsConsulter::TB10_2", "c", valeur<Booleen, &L::rechercherTopPresenceMultiple>},
    {43, "FonctionsConsulter::TB11_1", "c",
     modifiable<Montant, &L::rechercherForfaitModificateur, &L::rechercherDateModificationModificateur>},
    {44, "FonctionsConsulter::TB11_2", "c",
     modifiable<Coefficient, &L::rechercherTauxModificateur, &L::rechercherDateModificationModificateur>},
    {45, "FonctionsConsulter::TB11_3", "", libelles<&L::rechercherModificateurs, 2>},
    {46, "FonctionsConsulter::TB12_1", "",
     modifiable<Montant, &L::rechercherForfaitNonConventionnes, &L::rechercherDateModificationNonConventionnes>},
    {47, "FonctionsConsulter::TB12_2", "",
     modifiable<Coefficient, &L::rechercherTauxNonConventionnes, &L::rechercherDateModificationNonConventionnes>},
    {48, "FonctionsConsulter::TB15_1", "c", valeur<Code, &L::rechercherModificateurOC>},
    {49, "FonctionsConsulter::TB19_1", "", valeur<Nombre, &L::rechercherNombreModificateursTarifants>},
    {50, "FonctionsConsulter::TB21_1", "", consulterMotsCles},
    {84, "FonctionsConsulter::TB20_1", "",
     [](Requete& q) {
       ListeCodes valeurs;
       Statut cr = q.acces.rechercherValeursConcept(19, q.date, valeurs);
       ajouterLibelles(cr, q.acces, 10, valeurs, q.sortie);
       return cr;
     }},
    {99, "FonctionsConsulter::TB13_1", "", consulterCodesRegroupement},
    {100, "FonctionsConsulter::TB15_2", "", valeur<Nombre, &L::rechercherNombreModificateursTransmissibles>},
};

}  // namespace

std::optional<Statut> FonctionsConsulter::consulterTable(Interface::Identifiant numero, std::unique_ptr<Zone>& zout) {
  const ConsultationTable* c = trouverOperation(CONSULTATIONS_TABLES, numero);
  if (c == nullptr) return std::nullopt;
  return executerOperation(*this, M, c->nom, c->champs, [&](const Entree& entree) {
    Sortie s;
    Requete requete{*acces_, dateReference_, entree, s};
    Statut cr = c->consulter(requete);
    s.ecrire(*this, cr, zout);
    return cr;
  });
}

}  // namespace tarifref
