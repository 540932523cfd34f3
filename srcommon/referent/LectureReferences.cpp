// Modifier and pricing-reference queries: the reference tables that do not
// hang under an act.
#include <cstring>

#include "../tables/Lignes.h"
#include "LectureDonnees.h"
#include "OutilsLecture.h"
#include "Referentiel.h"

namespace tarifref {

using lecture::Bloc;

namespace {

// Answers modifier and pricing queries from the referential's reference tables: a parent row is
// found by key or by date, then its history or its child rows are filtered at the reference date.
// A parent points at its children by a run, a start position and a count in another table, which
// pourTranche walks. The local templates hold the steps that the queries share. Statuses leave
// through bloc.fermer and values through the output arguments. The one state of the object that
// moves here is the count of overridden values, fed when verificationModification is on.
constexpr unsigned short M = TR_CONSULTATION;

// A missing table counts as an empty one. The loops and bounds tests below rely on this: with a
// count of 0 they never reach t->ligneDe, so a null table needs no test of its own.
std::uint32_t nombreLignes(const Table* t) { return t != nullptr ? t->lireNombreLignes() : 0; }

// The first row of a whole dated table valid at the date.
template <class L>
L* premiereLigneValide(const Table* t, const Date& reference) {
  // A scan in table order, so if two rows are valid at the date, the one stored first is served.
  // The result is null when no row is valid or the table is missing.
  for (std::uint32_t i = 0; i < nombreLignes(t); ++i) {
    L* ligne = t->ligneDe<L>(i);
    if (champs::valideALaDate(*ligne, reference)) return ligne;
  }
  return nullptr;
}

// A sorted table searched on a fixed-width key.
template <class L, std::size_t N>
L* chercherCle(const Table* t, const char* cle, CodeFixe<N> L::*champ) {
  // The rows must be sorted on this field in the order comparerOctets uses, or the search misses
  // keys that are present. Exactly N bytes are compared, so cle must hold N characters padded like
  // the data and needs no final NUL.
  const auto trouve = lecture::rechercheDichotomique(
      nombreLignes(t), [&](std::uint32_t i) { return lecture::comparerOctets(cle, (t->ligneDe<L>(i)->*champ).c, N); });
  // The test asks whether a position was found, not what it is: a hit on row 0 is still a hit.
  return trouve ? t->ligneDe<L>(*trouve) : nullptr;
}

// A sorted table searched on a one-character code.
template <class L>
L* chercherCaractere(const Table* t, char cle, char L::*champ) {
  // Same search as chercherCle for a field that is a plain char: the key is passed by value and no
  // buffer has to be prepared. The table must be sorted on that character.
  const auto trouve = lecture::rechercheDichotomique(
      nombreLignes(t), [&](std::uint32_t i) { return lecture::comparerCaracteres(cle, t->ligneDe<L>(i)->*champ); });
  // A key that is not in the table gives null; callers turn that into their own error line and
  // status.
  return trouve ? t->ligneDe<L>(*trouve) : nullptr;
}

// The rows of a run of a child table, in order.
template <class L, class T, class F>
[[nodiscard]] Statut pourTranche(const Table* t, const T& tranche, F f) {
  // The end is computed in 64 bits so that a start near the top of the 32-bit range cannot wrap.
  // Position 4294967295 with a count of 2 ends at 4294967297, where 32 bits would give 1 and the
  // loop would skip the run.
  const std::uint64_t fin = std::uint64_t{tranche.position} + tranche.nombre;
  // The second test clips a run that reaches past the last row: position 8 and count 5 in a table
  // of 10 rows visits rows 8 and 9. An empty run or a missing table visits nothing and gives
  // CR_OK.
  for (std::uint64_t i = tranche.position; i < fin && i < nombreLignes(t); ++i) {
    // The cast back to 32 bits loses nothing, since i is below the table's row count here.
    const Statut cr = f(*t->ligneDe<L>(static_cast<std::uint32_t>(i)));
    // The first status other than CR_OK ends the walk and becomes its result. A callback that
    // wants to skip a row must therefore return CR_OK.
    if (cr != CR_OK) return cr;
  }
  return CR_OK;
}

// A query's names in its trace block.
struct Requete {
  const char* nom;
  const char* objet;
};

// A query answered from the first row of a whole dated table valid at the
// date; no such row writes the error line and gives 0xD003.
template <class L, class F>
Statut parLigneDatee(const Requete& q, const Table* t, const Date& reference, const char* absente, F lire) {
  // The block opens before anything is looked up, and both ways out pass their status through
  // bloc.fermer, so the trace of the query is closed with the status the caller gets.
  Bloc bloc(M, q.nom, q.objet);
  lecture::tracerReference(M, reference);
  const L* ligne = premiereLigneValide<L>(t, reference);
  // lire receives a reference, so the missing row has to be dealt with before the call. The output
  // argument captured by lire is then left as the caller had it.
  if (ligne == nullptr) {
    Trace::erreur(M, "%s", absente);
    return bloc.fermer(CR_AUCUN_HISTORIQUE);
  }
  // The status of lire is the status of the query: a value that cannot be converted is reported
  // even though a row was found.
  return bloc.fermer(lire(*ligne));
}

}  // namespace

// ---- modifiers

template <class F>
Statut LectureDonnees::parModificateur(const char* nom, const char* objet, const Code& modificateur,
                                       const Date& reference, F lire) {
  // The body of this member template stands here and not in the header, so it can be instantiated
  // in this source file only. A query in another .cpp could not use it without moving the
  // definition.
  Bloc bloc(M, nom, objet);
  lecture::tracerCode(M, "Code modificateur", modificateur);
  lecture::tracerReference(M, reference);
  Modificateur* m = nullptr;
  Statut cr = chercherModificateur(modificateur, &m);
  // lire runs only once the row is found, so it may use its argument without a test. A failed
  // look-up keeps its own status and leaves the caller's output untouched.
  if (cr == CR_OK) cr = lire(*m);
  return bloc.fermer(cr);
}

// Walks the whole modifier table and keeps the codes that have a value history at the date. A
// missing table gives an empty list and CR_OK.
Statut LectureDonnees::rechercherModificateurs(const Date& reference, ListeCodes& modificateurs) {
  Bloc bloc(M, "LectureDonnees::rechercherModificateurs",
            "recherche de la liste des modificateurs valides a la date de reference");
  lecture::tracerReference(M, reference);
  modificateurs.reinitialiser();
  const Table* t = table(IdTable::Modificateur);
  Statut cr = CR_OK;
  // The status is part of the loop condition: a code that cannot be added stops the walk, and the
  // list keeps what was added before it.
  for (std::uint32_t i = 0; cr == CR_OK && i < nombreLignes(t); ++i) {
    const Modificateur* m = t->ligneDe<Modificateur>(i);
    HistoriqueValeurModificateur* h = nullptr;
    // Only the status of the history search matters; h is required by the call but not read. A
    // modifier without a value at the date is passed over and does not make the query fail.
    if (m->rechercherHistoriqueValeurModificateurs(reference, &h, referentiel) == CR_OK)
      cr = lecture::ajouterCode(modificateurs, lecture::vue(m->codeModificateur), i,
                                lecture::NomsListe{"Modificateur", "Code modificateur", "Modificateur"});
  }
  return bloc.fermer(cr);
}

// Gives false both for an unknown code and for a known modifier with no value at the date; a
// caller who must tell them apart needs one of the queries that return a status.
bool LectureDonnees::rechercherExistenceModificateur(const Code& modificateur, const Date& reference) {
  Bloc bloc(M, "LectureDonnees::rechercherExistenceModificateur", "recherche de l'existence d'un modificateur");
  lecture::tracerCode(M, "Code modificateur", modificateur);
  lecture::tracerReference(M, reference);
  Modificateur* m = nullptr;
  HistoriqueValeurModificateur* h = nullptr;
  // The order of the two tests matters: m is set by the first, and && keeps the second from using
  // it when the code was not found.
  return bloc.fermer(chercherModificateur(modificateur, &m) == CR_OK &&
                     m->rechercherHistoriqueValeurModificateurs(reference, &h, referentiel) == CR_OK);
}

// The amount comes from the modifier's value history at the date, the same history that
// rechercherTauxModificateur reads for the rate. Without one, the search status is returned and
// forfait keeps its value.
Statut LectureDonnees::rechercherForfaitModificateur(const Code& modificateur, const Date& reference,
                                                     Montant& forfait) {
  return parModificateur("LectureDonnees::rechercherForfaitModificateur", "recherche du forfait d'un modificateur",
                         modificateur, reference, [&](const Modificateur& m) {
                           HistoriqueValeurModificateur* h = nullptr;
                           const Statut cr = m.rechercherHistoriqueValeurModificateurs(reference, &h, referentiel);
                           if (cr != CR_OK) return cr;
                           forfait = Montant(h->forfait);
                           // The flag is tested here although compterModification takes it into
                           // account too: the argument is evaluated before the call, so without
                           // this test each query would pay for the override search even with the
                           // check off.
                           if (verificationModification)
                             compterModification(chercherModificationModificateur(modificateur, reference));
                           return CR_OK;
                         });
}

// Same path as the fixed amount, with one more way to fail: the stored coefficient has to be
// converted, and a refusal by depuisDonnee becomes the status of the query.
Statut LectureDonnees::rechercherTauxModificateur(const Code& modificateur, const Date& reference, Coefficient& taux) {
  return parModificateur("LectureDonnees::rechercherTauxModificateur", "recherche du taux d'un modificateur",
                         modificateur, reference, [&](const Modificateur& m) {
                           HistoriqueValeurModificateur* h = nullptr;
                           Statut cr = m.rechercherHistoriqueValeurModificateurs(reference, &h, referentiel);
                           // A rate set by a user is not checked when the modifications are read.
                           if (cr == CR_OK) cr = Coefficient::depuisDonnee(h->coefficient, taux);
                           // Counting comes after the conversion, so the count covers values
                           // really served and not those refused.
                           if (cr == CR_OK && verificationModification)
                             compterModification(chercherModificationModificateur(modificateur, reference));
                           return cr;
                         });
}

namespace {

// An age of a modifier at the date: 'A' years, 'J' days (more than a year
// of days is carried into years); no history gives 0/0.
[[nodiscard]] Statut ageModificateur(const Modificateur& m, const Date& reference, const Referentiel* referentiel,
                                     bool minimum, Periode& age) {
  // The search takes the address of a pointer to a non-const row, which the language does not
  // accept from a pointer to const. Hence the second variable, copied into h only on success so
  // that a null h means no history.
  const HistoriqueAgeModificateur* h = nullptr;
  if (HistoriqueAgeModificateur* trouve = nullptr;
      m.rechercherHistoriqueAgeModificateur(reference, &trouve, referentiel) == CR_OK)
    h = trouve;
  // Having no age history is a normal answer here, not an error: the caller gets CR_OK and an age
  // of 0/0. topCoherence, by contrast, passes the failed search on.
  if (h == nullptr) {
    age = Periode(0, 0);
    return CR_OK;
  }
  // One history row carries both bounds, each with its own unit, so the minimum may be in days
  // while the maximum is in years. The unit and the number must be picked with the same flag.
  const char unite = minimum ? h->uniteAgeMinimum : h->uniteAgeMaximum;
  const std::uint16_t nombre = minimum ? h->ageMinimum : h->ageMaximum;
  if (unite == 'A') {
    // The first argument of Periode is years and the second days: 18 with unit 'A' becomes
    // Periode(18, 0).
    age = Periode(nombre, 0);
  } else if (unite == 'J') {
    // The number of days is handed over as stored, with no arithmetic in this branch: 400 with
    // unit 'J' is passed as Periode(0, 400).
    age = Periode(0, nombre);
  } else {
    // Any other unit is refused and age is left unchanged. The two messages differ only in the
    // bound they name, so that the trace tells which field of the row holds the unknown unit.
    if (minimum)
      Trace::erreur(M, "unite de temps de l'age minimum inconnue : %c", unite);
    else
      Trace::erreur(M, "unite de temps de l'age maximum inconnue : %c", unite);
    return CR_PARAMETRE;
  }
  return CR_OK;
}

// A yes/no flag of the modifier's coherence history at the date.
[[nodiscard]] Statut topCoherence(const Modificateur& m, const Date& reference, const Referentiel* referentiel,
                                  char HistoriqueCoherenceModificateur::*champ, Booleen& top) {
  // champ selects which flag of the coherence history is read, so both public queries share this
  // code. Without a history at the date, the search status is returned and top is not written.
  HistoriqueCoherenceModificateur* h = nullptr;
  const Statut cr = m.rechercherHistoriqueCoherenceModificateurs(reference, &h, referentiel);
  // Only a capital 'O' reads as true; 'N', a blank or any other character reads as false without
  // an error.
  if (cr == CR_OK) top = Booleen(h->*champ == 'O');
  return cr;
}

}  // namespace

// The true passed to ageModificateur selects the minimum bound and its unit.
Statut LectureDonnees::rechercherAgeMinimumModificateur(const Code& modificateur, const Date& reference, Periode& age) {
  return parModificateur("LectureDonnees::rechercherAgeMinimumModificateur",
                         "recherche de l'age minimum d'un modificateur", modificateur, reference,
                         [&](const Modificateur& m) { return ageModificateur(m, reference, referentiel, true, age); });
}

// The false selects the maximum bound. As for the minimum, a modifier without an age history gives
// 0/0, so a maximum of 0/0 must not be taken for an age limit read from the data.
Statut LectureDonnees::rechercherAgeMaximumModificateur(const Code& modificateur, const Date& reference, Periode& age) {
  return parModificateur("LectureDonnees::rechercherAgeMaximumModificateur",
                         "recherche de l'age maximum d'un modificateur", modificateur, reference,
                         [&](const Modificateur& m) { return ageModificateur(m, reference, referentiel, false, age); });
}

// The modifier's row gives a run in the compatibility table, and the rows of that run valid at the
// date give the codes. An unknown modifier gives its look-up status and an empty list, since the
// list is cleared first.
Statut LectureDonnees::rechercherModificateursCompatibles(const Code& modificateur, const Date& reference,
                                                          ListeCodes& codes) {
  Bloc bloc(M, "LectureDonnees::rechercherModificateursCompatibles",
            "recherche de la liste des modificateurs compatibles avec un modificateur");
  lecture::tracerCode(M, "Code modificateur", modificateur);
  lecture::tracerReference(M, reference);
  codes.reinitialiser();
  Modificateur* m = nullptr;
  Statut cr = chercherModificateur(modificateur, &m);
  // Counts the rows of the run that were visited, not the codes added. It lives outside the
  // callback because it must keep its value from one row to the next.
  std::size_t indice = 0;
  if (cr == CR_OK)
    cr = pourTranche<ModificateurCompatible>(
        table(IdTable::ModificateurCompatible), m->modificateursCompatibles, [&](ModificateurCompatible& c) {
          // The count moves on before the date test. With three rows of which the second is out of
          // date, the codes are added with the numbers 0 and 2, which are positions in the run and
          // not in the list.
          const std::size_t i = indice++;
          // CR_OK here means go on to the next row; another status would make pourTranche stop.
          if (!champs::valideALaDate(c, reference)) return CR_OK;
          return lecture::ajouterCode(
              codes, lecture::vue(c.codeModificateur), i,
              lecture::NomsListe{"Modificateur compatible", "Code modificateur", "Modificateur"});
        });
  return bloc.fermer(cr);
}

// An unknown modifier is an error, but a known one without an OC history at the date is not: the
// second case gives CR_OK with an empty code.
Statut LectureDonnees::rechercherModificateurOC(const Code& modificateur, const Date& reference, Code& codeOC) {
  return parModificateur("LectureDonnees::rechercherModificateurOC", "recherche du modificateur OC d'un modificateur",
                         modificateur, reference, [&](const Modificateur& m) {
                           HistoriqueModificateurOC* h = nullptr;
                           if (m.rechercherHistoriqueModificateursOC(reference, &h, referentiel) == CR_OK)
                             return lecture::copierCode(lecture::vue(h->codeModificateurOC), codeOC);
                           // The output is reset explicitly, so that a code left by an earlier
                           // query cannot be taken for the answer.
                           codeOC = Code();
                           return CR_OK;
                         });
}

// The pointer to member is the sole difference from rechercherTopPresenceMultiple; a change to how
// flags are read belongs in topCoherence.
Statut LectureDonnees::rechercherTopControleCoherence(const Code& modificateur, const Date& reference, Booleen& top) {
  return parModificateur(
      "LectureDonnees::rechercherTopControleCoherence", "recherche du top controle de coherence d'un modificateur",
      modificateur, reference, [&](const Modificateur& m) {
        return topCoherence(m, reference, referentiel, &HistoriqueCoherenceModificateur::topControleCoherence, top);
      });
}

// Reads the other flag of the same history row, so at a given date both queries succeed or fail
// together for one modifier.
Statut LectureDonnees::rechercherTopPresenceMultiple(const Code& modificateur, const Date& reference, Booleen& top) {
  return parModificateur(
      "LectureDonnees::rechercherTopPresenceMultiple", "recherche du top presence multiple d'un modificateur",
      modificateur, reference, [&](const Modificateur& m) {
        return topCoherence(m, reference, referentiel, &HistoriqueCoherenceModificateur::topPresenceMultiple, top);
      });
}

// No key is involved: the table is a plain sequence of dated values, and the first row valid at
// the date gives the number.
Statut LectureDonnees::rechercherNombreModificateursTarifants(const Date& reference, Nombre& nombre) {
  return parLigneDatee<NombreModificateurTarifant>(
      {"LectureDonnees::rechercherNombreModificateursTarifants", "recherche du nombre de modificateurs tarifants"},
      table(IdTable::NombreModificateurTarifant), reference,
      "Pas de ligne Nombre de Modificateur tarifiant correspondant a la date de reference",
      [&](const NombreModificateurTarifant& l) {
        nombre = Nombre(l.nombreModificateurs);
        return CR_OK;
      });
}

// Works like the count of pricing modifiers but on its own table, so one number may exist at a
// date when the other does not.
Statut LectureDonnees::rechercherNombreModificateursTransmissibles(const Date& reference, Nombre& nombre) {
  return parLigneDatee<NombreModificateurTransmissible>(
      {"LectureDonnees::rechercherNombreModificateursTransmissibles",
       "recherche du nombre de modificateurs transmissibles"},
      table(IdTable::NombreModificateurTransmissible), reference,
      "Pas de ligne Nombre de Modificateurs Transmissibles correspondant a la date de reference",
      [&](const NombreModificateurTransmissible& l) {
        nombre = Nombre(l.nombreModificateurs);
        return CR_OK;
      });
}

// ---- pricing references

Statut LectureDonnees::rechercherCodesAssociationsNonPrevues(const Date& reference, ListeCodes& codes) {
  // Lists the associations that have at least one history row valid at the date. The history run
  // is walked here for each association, and the date test is made directly on its rows.
  Bloc bloc(M, "LectureDonnees::rechercherCodesAssociationsNonPrevues",
            "recherche de la liste des codes association non prevue valides a la date de reference");
  lecture::tracerReference(M, reference);
  codes.reinitialiser();
  const Table* t = table(IdTable::AssociationNonPrevue);
  // Fetched once, before the loop, because the runs of all the associations point into this same
  // table.
  const Table* historiques = table(IdTable::HistoriqueAssociationNonPrevue);
  Statut cr = CR_OK;
  for (std::uint32_t i = 0; cr == CR_OK && i < nombreLignes(t); ++i) {
    const AssociationNonPrevue* a = t->ligneDe<AssociationNonPrevue>(i);
    bool valide = false;
    const Statut parcours = pourTranche<HistoriqueAssociationNonPrevue>(
        historiques, a->historiques, [&](HistoriqueAssociationNonPrevue& h) {
          // Once one row is valid the result stays true and the date test is skipped for the rest.
          // The walk still goes to the end of the run, as only an error status could stop it.
          valide = valide || champs::valideALaDate(h, reference);
          return CR_OK;
        });
    if (parcours == CR_OK && valide)
      cr = lecture::ajouterCode(codes, lecture::vue(a->codeAssociation), i,
                                lecture::NomsListe{"Association", "Code association", "Association"});
  }
  return bloc.fermer(cr);
}

// False covers both an unknown association and one with no history at the date. As with modifiers,
// a is used only after the first test has succeeded.
bool LectureDonnees::rechercherExistenceAssociationNP(const Code& association, const Date& reference) {
  Bloc bloc(M, "LectureDonnees::rechercherExistenceAssociationNP",
            "recherche de l'existence d'une association non prevue");
  lecture::tracerCode(M, "Code association", association);
  lecture::tracerReference(M, reference);
  AssociationNonPrevue* a = nullptr;
  HistoriqueAssociationNonPrevue* h = nullptr;
  return bloc.fermer(chercherAssociationNP(association, &a) == CR_OK &&
                     a->rechercherHistoriqueAssociationNP(reference, &h, referentiel) == CR_OK);
}

// Three steps in a chain, each run only if the one before gave CR_OK: the association, its history
// at the date, the conversion of the coefficient. The first failure is the status returned.
Statut LectureDonnees::rechercherCoefficientAssociationNonPrevue(const Code& association, const Date& reference,
                                                                 Coefficient& coefficient) {
  Bloc bloc(M, "LectureDonnees::rechercherCoefficientAssociationNonPrevue",
            "recherche du coefficient d'une association non prevue");
  lecture::tracerCode(M, "Code association", association);
  lecture::tracerReference(M, reference);
  AssociationNonPrevue* a = nullptr;
  HistoriqueAssociationNonPrevue* h = nullptr;
  Statut cr = chercherAssociationNP(association, &a);
  if (cr == CR_OK) cr = a->rechercherHistoriqueAssociationNP(reference, &h, referentiel);
  if (cr == CR_OK) cr = Coefficient::depuisDonnee(h->coefficient, coefficient);
  // Tested last, so an association with no history or with a coefficient that was refused adds
  // nothing to the count.
  if (cr == CR_OK && verificationModification)
    compterModification(chercherModificationRegleAssociationNP(association, reference));
  return bloc.fermer(cr);
}

// Rule codes are one character in the table, so the key is the single character drawn from the
// code and no padded buffer is built. An unknown rule gives CR_CLE_ABSENTE, while a known one with
// nothing at the date gives the status of the history search.
Statut LectureDonnees::rechercherCoefficientRegle(const Code& regle, const Date& reference, Coefficient& coefficient) {
  Bloc bloc(M, "LectureDonnees::rechercherCoefficientRegle", "recherche du coefficient d'une regle tarifaire");
  lecture::tracerCode(M, "Code regle", regle);
  lecture::tracerReference(M, reference);
  const RegleTarifaire* ligne =
      chercherCaractere(table(IdTable::RegleTarifaire), lecture::premier(regle), &RegleTarifaire::codeRegle);
  if (ligne == nullptr) {
    Trace::erreur(M, "Code 'Regle Tarifaire' non trouve dans la table des Regles Tarifaires");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  HistoriqueRegleTarifaire* h = nullptr;
  Statut cr = ligne->rechercherHistoRegleTarifaire(reference, &h, referentiel);
  if (cr == CR_OK) cr = Coefficient::depuisDonnee(h->coefficient, coefficient);
  return bloc.fermer(cr);
}

// Goes from the specialty to its history at the date and takes the class from there, so the same
// specialty may belong to different classes at different dates.
Statut LectureDonnees::rechercherRegroupementSpecialites(const Code& specialite, const Date& reference,
                                                         Code& regroupement) {
  Bloc bloc(M, "LectureDonnees::rechercherRegroupementSpecialites",
            "recherche du regroupement de specialites d'une specialite");
  lecture::tracerCode(M, "Code specialite", specialite);
  lecture::tracerReference(M, reference);
  // Sized to the exact key width with no room for a NUL: a code "1" fills it as '1' and a blank.
  // It must not be used as a C string.
  char cle[TAILLE_SPECIALITE];
  Statut cr = initBufferCode(specialite, cle, sizeof cle);
  // The buffer is not initialised and stays so when the code is too long, so the search must not
  // be reached in that case.
  if (cr != CR_OK) return bloc.fermer(cr);
  const Specialite* ligne = chercherCle(table(IdTable::Specialite), cle, &Specialite::codeSpecialite);
  if (ligne == nullptr) {
    Trace::erreur(M, "Code specialite non trouve dans la table Specialite");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  HistoriqueSpecialite* h = nullptr;
  cr = ligne->chercherHistoriqueSpecialite(reference, &h, referentiel);
  if (cr == CR_OK) cr = lecture::copierCode(h->classeSpecialite.vue(), regroupement);
  return bloc.fermer(cr);
}

// Goes the other way from rechercherRegroupementSpecialites: the class, its history at the date,
// then the run of specialties held by that history row.
Statut LectureDonnees::rechercherSpecialitesDansClasse(const Code& classe, const Date& reference,
                                                       ListeCodes& specialites) {
  Bloc bloc(M, "LectureDonnees::rechercherSpecialitesDansClasse",
            "recherche de la liste des specialites d'une classe de specialites");
  lecture::tracerCode(M, "Code classe specialite", classe);
  lecture::tracerReference(M, reference);
  specialites.reinitialiser();
  char cle[TAILLE_CLASSE_SPECIALITE];
  Statut cr = initBufferCode(classe, cle, sizeof cle);
  if (cr != CR_OK) return bloc.fermer(cr);
  const ClasseSpecialite* ligne = chercherCle(table(IdTable::ClasseSpecialite), cle, &ClasseSpecialite::codeClasse);
  if (ligne == nullptr) {
    Trace::erreur(M, "Code classe specialite non trouve dans la table Classes Specialites");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  HistoriqueClasseSpecialite* h = nullptr;
  cr = ligne->chercherHistoriqueClasseSpecialite(reference, &h, referentiel);
  // Numbers the specialties from 0 for ajouterCode. The rows of the run are not tested for the
  // date: the history row they hang under was already chosen by it.
  std::size_t indice = 0;
  if (cr == CR_OK)
    cr = pourTranche<SpecialiteDansClasse>(
        table(IdTable::SpecialiteDansClasse), h->specialites, [&](SpecialiteDansClasse& s) {
          return lecture::ajouterCode(specialites, s.codeSpecialite.vue(), indice++,
                                      lecture::NomsListe{"Specialite", "Code specialite", "Specialite"});
        });
  return bloc.fermer(cr);
}

// The four thresholds sit side by side in one dated row, and position selects among them. The
// amount is counted as overridden per position, so an override of one threshold does not count for
// the others.
Statut LectureDonnees::rechercherSeuilExoTM(unsigned short position, const Date& reference, Montant& seuil) {
  Bloc bloc(M, "LectureDonnees::rechercherSeuilExoTM", "recherche d'un seuil d'exoneration du ticket moderateur");
  Trace::ecrire(M, "Position seuil : %u", unsigned{position});
  lecture::tracerReference(M, reference);
  const Seuil* ligne = premiereLigneValide<Seuil>(table(IdTable::Seuil), reference);
  // This test comes before the one on the position: at a date with no row, even a position of 0 or
  // 9 gives CR_AUCUN_HISTORIQUE and not CR_PARAMETRE.
  if (ligne == nullptr) {
    Trace::erreur(M, "Pas de seuil correspondant a la date de reference");
    return bloc.fermer(CR_AUCUN_HISTORIQUE);
  }
  // The order of this array is the meaning of position: 1 metropole, 2 Antilles, 3 Reunion, 4
  // Guyane. Changing it would serve another territory's amount without any error.
  const double valeurs[] = {ligne->seuilMetropole, ligne->seuilAntilles, ligne->seuilReunion, ligne->seuilGuyane};
  // Must stay ahead of the indexing below: position 0 would give index -1, and 5 would read past
  // the end of the array.
  if (position < 1 || position > 4) {
    Trace::erreur(M, "parametre position seuil exo TM incorrect (valeurs=1,2,3,4)");
    return bloc.fermer(CR_PARAMETRE);
  }
  // Positions start at 1 and the array at 0, so position 3 reads valeurs[2], seuilReunion.
  seuil = Montant(valeurs[position - 1]);
  if (verificationModification) compterModification(chercherModificationSeuil(position, reference));
  return bloc.fermer(CR_OK);
}

// Holidays are kept as a run of dated rows per fund. The list is emptied before the key is
// checked, so it is empty after a refused code as well.
Statut LectureDonnees::rechercherJoursFeriesCaisse(const Code& caisse, const Date& reference, TypeListe<Date>& jours) {
  Bloc bloc(M, "LectureDonnees::rechercherJoursFeriesCaisse", "recherche de la liste des jours feries d'une caisse");
  lecture::tracerCode(M, "Code caisse", caisse);
  lecture::tracerReference(M, reference);
  jours.reinitialiser();
  char cle[TAILLE_CAISSE];
  Statut cr = initBufferCode(caisse, cle, sizeof cle);
  if (cr != CR_OK) return bloc.fermer(cr);
  const JourFerieCaisse* ligne = chercherCle(table(IdTable::JourFerieCaisse), cle, &JourFerieCaisse::codeCaisse);
  if (ligne == nullptr) {
    Trace::erreur(M, "Code caisse non trouve dans la table des Jours Feries Caisse");
    // An unknown fund writes an error line in the trace, yet the status is CR_OK with an empty
    // list: a caller cannot tell it from a fund with no holidays.
    return bloc.fermer(CR_OK);
  }
  cr = pourTranche<JourFerieListe>(table(IdTable::JourFerieListe), ligne->joursFeries, [&](JourFerieListe& j) {
    // The reference date is tested against the validity of the row, not against the holiday
    // itself. The result is every holiday in force at that date, and the caller does the
    // comparison with a given day.
    return champs::valideALaDate(j, reference) ? jours.ajouterElement(j.dateJourFerie) : CR_OK;
  });
  return bloc.fermer(cr);
}

Statut LectureDonnees::rechercherJoursFeriesNationaux(const Date& reference, TypeListe<Date>& jours) {
  Bloc bloc(M, "LectureDonnees::rechercherJoursFeriesNationaux", "recherche de la liste des jours feries nationaux");
  // National holidays are stored as those of the fund "0", padded to '0' and two blanks by the
  // called query. That query opens its own trace block inside this one and empties the list.
  return bloc.fermer(rechercherJoursFeriesCaisse(Code("0"), reference, jours));
}

// The amount and the rate of this reduction are two fields of the same dated row, so for a given
// date both queries start from the same row.
Statut LectureDonnees::rechercherForfaitNonConventionnes(const Date& reference, Montant& forfait) {
  return parLigneDatee<ReductionNonConventionne>(
      {"LectureDonnees::rechercherForfaitNonConventionnes", "recherche du forfait applique aux non conventionnes"},
      table(IdTable::ReductionNonConventionne), reference,
      "pas de reduction non conventionnee trouve a la date de reference", [&](const ReductionNonConventionne& l) {
        forfait = Montant(l.forfait);
        // The override search takes the date alone, so this query and the one on the rate count
        // under the same override.
        if (verificationModification) compterModification(chercherModificationReductionNC(reference));
        return CR_OK;
      });
}

// Unlike the amount, the rate can be refused by its conversion; the query then returns that status
// and counts nothing.
Statut LectureDonnees::rechercherTauxNonConventionnes(const Date& reference, Coefficient& taux) {
  return parLigneDatee<ReductionNonConventionne>(
      {"LectureDonnees::rechercherTauxNonConventionnes", "recherche du taux applique aux non conventionnes"},
      table(IdTable::ReductionNonConventionne), reference,
      "pas de reduction non conventionnee trouve a la date de reference", [&](const ReductionNonConventionne& l) {
        const Statut cr = Coefficient::depuisDonnee(l.coefficient, taux);
        if (cr == CR_OK && verificationModification) compterModification(chercherModificationReductionNC(reference));
        return cr;
      });
}

// Codes and validity dates are in the same row, with no separate history. The list follows the
// table order.
Statut LectureDonnees::rechercherCodesRegroupement(const Date& reference, ListeCodes& codes) {
  Bloc bloc(M, "LectureDonnees::rechercherCodesRegroupement",
            "recherche de la liste des codes regroupement valides a la date de reference");
  lecture::tracerReference(M, reference);
  codes.reinitialiser();
  const Table* t = table(IdTable::CodeRegroupement);
  Statut cr = CR_OK;
  for (std::uint32_t i = 0; cr == CR_OK && i < nombreLignes(t); ++i) {
    const CodeRegroupement* c = t->ligneDe<CodeRegroupement>(i);
    if (champs::valideALaDate(*c, reference))
      cr = lecture::ajouterCode(codes, c->codeRegroupement.vue(), i,
                                lecture::NomsListe{"Code regroupement", "Code regroupement", "regroupement"});
  }
  return bloc.fermer(cr);
}

// Has no status to return, so a code longer than three characters simply gives false.
bool LectureDonnees::rechercherExistenceCodeRegroupement(const Code& code, const Date& reference) {
  Bloc bloc(M, "LectureDonnees::rechercherExistenceCodeRegroupement",
            "recherche de l'existence d'un code regroupement");
  lecture::tracerCode(M, "Code regroupement", code);
  lecture::tracerReference(M, reference);
  char cle[TAILLE_CODE_REGROUPEMENT];
  if (initBufferCode(code, cle, sizeof cle) != CR_OK) return bloc.fermer(false);
  const Table* t = table(IdTable::CodeRegroupement);
  // A scan of the whole table, not a binary search: a code may stand on several rows with
  // different periods, and a search that stops on one of them could miss the row valid at the
  // date.
  for (std::uint32_t i = 0; i < nombreLignes(t); ++i) {
    const CodeRegroupement* c = t->ligneDe<CodeRegroupement>(i);
    if (std::memcmp(c->codeRegroupement.c, cle, sizeof cle) != 0) continue;
    // An unset date is tested first, so that it accepts the row without going through the date
    // test. A matching code that is out of date does not end the loop; a later row may still
    // apply.
    if (!reference.estRenseigne() || champs::valideALaDate(*c, reference)) return bloc.fermer(true);
  }
  return bloc.fermer(false);
}

// A nature exists if it has a row in the coding obligation table. No date takes part, and a code
// longer than the key gives false.
bool LectureDonnees::rechercherExistenceNaturePrestation(const Code& nature) {
  Bloc bloc(M, "LectureDonnees::rechercherExistenceNaturePrestation",
            "recherche de l'existence d'une nature de prestation");
  lecture::tracerCode(M, "Code nature de prestation", nature);
  char cle[TAILLE_NATURE_PRESTATION];
  if (initBufferCode(nature, cle, sizeof cle) != CR_OK) return bloc.fermer(false);
  return bloc.fermer(chercherCle(table(IdTable::ObligationCodage), cle, &ObligationCodage::codeNature) != nullptr);
}

Statut LectureDonnees::rechercherDateObligationCodage(const Code& nature, const Code& specialite, Date& date) {
  Bloc bloc(M, "LectureDonnees::rechercherDateObligationCodage",
            "recherche de la date d'obligation de codage d'une nature de prestation");
  lecture::tracerCode(M, "Code nature de prestation", nature);
  lecture::tracerCode(M, "Code specialite", specialite);
  // Set before any search, so that each path that finds nothing leaves an unset date and not the
  // caller's former value.
  date = Date();
  char cle[TAILLE_NATURE_PRESTATION];
  // A nature code too long for its key is treated like an unknown one: the search is skipped, the
  // buffer is not read, and the status stays CR_OK.
  const ObligationCodage* ligne =
      initBufferCode(nature, cle, sizeof cle) == CR_OK
          ? chercherCle(table(IdTable::ObligationCodage), cle, &ObligationCodage::codeNature)
          : nullptr;
  if (ligne != nullptr) {
    DateObligationCodage* d = nullptr;
    // The specialty's own row, else the row of every specialty ("00").
    if (ligne->rechercherDateObligationCodage(specialite, &d, referentiel) == CR_OK ||
        ligne->rechercherDateObligationCodage(Code("00"), &d, referentiel) == CR_OK)
      date = d->dateObligation;
  }
  return bloc.fermer(CR_OK);
}

// Concepts have no key column to search: the number is the row's place in the table, so the order
// of the rows is part of the data's meaning.
Statut LectureDonnees::rechercherValeursConcept(unsigned short numero, const Date& reference, ListeCodes& valeurs) {
  Bloc bloc(M, "LectureDonnees::rechercherValeursConcept", "recherche de la liste des valeurs d'un concept CCAM");
  Trace::ecrire(M, "Numero de concept : %u", unsigned{numero});
  lecture::tracerReference(M, reference);
  valeurs.reinitialiser();
  const Table* t = table(IdTable::ConceptCCAM);
  // With 30 rows, numbers 1 to 30 pass. Zero has to be refused here because numero - 1u would wrap
  // to 4294967295. A missing table has 0 rows, so every number is refused before t is used.
  if (numero == 0 || numero > nombreLignes(t)) {
    Trace::erreur(M, "Parametre numero de concept non trouve dans la table Concepts CCAM");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  HistoriqueConceptCCAM* h = nullptr;
  // A concept that exists but has no history at the date gives an empty list and CR_OK. Only a
  // number outside the table is an error.
  if (t->ligneDe<ConceptCCAM>(numero - 1u)->rechercherHistoriqueConceptCCAM(reference, &h, referentiel) != CR_OK)
    return bloc.fermer(CR_OK);
  // Numbers the values from 0 within the run of the chosen history row, whose rows are taken
  // without a further date test.
  std::size_t indice = 0;
  const Statut cr =
      pourTranche<ValeurConceptCCAM>(table(IdTable::ValeurConceptCCAM), h->valeurs, [&](ValeurConceptCCAM& v) {
        return lecture::ajouterCode(valeurs, v.valeurConcept.lireValeur(), indice++,
                                    lecture::NomsListe{"Valeur", "Valeur du concept", "valeur"});
      });
  return bloc.fermer(cr);
}

// One dated number for the whole referential, with no key. A date that no row covers gives
// CR_AUCUN_HISTORIQUE and leaves nombre as it was.
Statut LectureDonnees::rechercherNombreActeAssociation(const Date& reference, Nombre& nombre) {
  return parLigneDatee<NombreActeAssociation>(
      {"LectureDonnees::rechercherNombreActeAssociation", "recherche du nombre maximum d'actes dans une association"},
      table(IdTable::NombreActeAssociation), reference,
      "Pas de ligne Nombre d'actes dans une association correspondant a la date de reference",
      [&](const NombreActeAssociation& l) {
        nombre = Nombre(l.nombreActes);
        return CR_OK;
      });
}

}  // namespace tarifref
