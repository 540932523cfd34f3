// Rule, grammar-descriptor and code-label queries; keyword, index and menu
// queries.
#include <algorithm>
#include <cstring>

#include "../tables/Lignes.h"
#include "LectureDonnees.h"
#include "OutilsLecture.h"
#include "Referentiel.h"

namespace tarifref {

using lecture::Bloc;

namespace {

// Trace category handed to the Bloc and Trace calls of the methods below.
constexpr unsigned short M = TR_CONSULTATION;

// A null table counts as zero rows, so the bounds checks and loops below treat an absent table as
// an empty one and do not dereference it.
std::uint32_t nombreLignes(const Table* t) { return t != nullptr ? t->lireNombreLignes() : 0; }

// Names sorted in the C library's string order.
template <class L>
L* chercherNom(const Table* t, const char* nom, Texte L::*champ) {
  // Binary search: the lambda gives the sign of the key against row i, so the rows must be in
  // ascending strcmp order of the chosen member. A table sorted by another collation would make
  // names that are present look absent.
  const auto trouve = lecture::rechercheDichotomique(
      nombreLignes(t), [&](std::uint32_t i) { return std::strcmp(nom, (t->ligneDe<L>(i)->*champ).lireValeur()); });
  return trouve ? t->ligneDe<L>(*trouve) : nullptr;
}

template <class L, std::size_t N>
L* chercherCle(const Table* t, const char* cle, CodeFixe<N> L::*champ) {
  // The key is a raw buffer, not a string: N is deduced from the CodeFixe member, and that many
  // bytes are compared. Callers therefore fill the buffer through initBufferCode and check its
  // status before searching.
  const auto trouve = lecture::rechercheDichotomique(
      nombreLignes(t), [&](std::uint32_t i) { return lecture::comparerOctets(cle, (t->ligneDe<L>(i)->*champ).c, N); });
  return trouve ? t->ligneDe<L>(*trouve) : nullptr;
}

template <class L>
L* chercherCaractere(const Table* t, char cle, char L::*champ) {
  // Same search for tables keyed by a single character; the rows must follow the order that
  // comparerCaracteres defines.
  const auto trouve = lecture::rechercheDichotomique(
      nombreLignes(t), [&](std::uint32_t i) { return lecture::comparerCaracteres(cle, t->ligneDe<L>(i)->*champ); });
  return trouve ? t->ligneDe<L>(*trouve) : nullptr;
}

// The 10-byte rule references of a run, as codes.
template <class L, class T>
[[nodiscard]] Statut referencesTranche(const Table* t, const T& tranche, ListeCodes& liste) {
  // The sum is done in 64 bits so that a large position plus count cannot wrap and end the loop
  // early. The loop also stops at the end of the table: a run at position 10 with 5 rows in a
  // table of 12 yields rows 10 and 11 only, with no error.
  const std::uint64_t fin = std::uint64_t{tranche.position} + tranche.nombre;
  for (std::uint64_t i = tranche.position; i < fin && i < nombreLignes(t); ++i) {
    const Statut cr = lecture::ajouterCode(liste, t->ligneDe<L>(static_cast<std::uint32_t>(i))->referenceRegle.vue(), i,
                                           lecture::NomsListe{"Regle", "Reference regle", "reference regle"});
    // The first failure ends the walk; codes appended before it stay in the list, so the list is
    // complete only when the status is CR_OK.
    if (cr != CR_OK) return cr;
  }
  return CR_OK;
}

}  // namespace

// ---- rules

Statut LectureDonnees::rechercherInformationsRegle(const Code& identifiant, Texte& libellePrincipal,
                                                   Texte& libelleSecondaire, Code& typeRegle, Code& referenceCdC,
                                                   Code& indicateurForcage) {
  Bloc bloc(M, "LectureDonnees::rechercherInformationsRegle", "recherche des informations d'une regle");
  lecture::tracerCode(M, "Identifiant regle", identifiant);
  const Table* t = table(IdTable::InformationRegle);
  // An empty or absent table answers before the key is converted, so an identifier that
  // initBufferCode would refuse gets CR_CLE_ABSENTE here, and no error is traced.
  if (nombreLignes(t) == 0) return bloc.fermer(CR_CLE_ABSENTE);
  char cle[TAILLE_INFORMATION_REGLE];
  const Statut cr = initBufferCode(identifiant, cle, sizeof cle);
  if (cr != CR_OK) return bloc.fermer(cr);
  const InformationRegle* ligne = chercherCle(t, cle, &InformationRegle::identifiantRegle);
  if (ligne == nullptr) {
    Trace::erreur(M, "Identifiant de la regle non trouve dans la table Informations Regles");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  // The three codes are built in locals first. Since the output arguments are assigned only after
  // all the conversions succeed, a CR_PARAMETRE return leaves the caller's five values as they
  // were.
  Code type;
  Code reference;
  Code indicateur;
  if (!lecture::codeDepuisChamp(lecture::vue(ligne->typeRegle), type) ||
      !lecture::codeDepuisChamp(ligne->referenceCdC.vue(), reference) ||
      !lecture::codeDepuisChamp(lecture::vue(ligne->indicateurForcage), indicateur)) {
    Trace::erreur(M, "probleme lors de la creation de l'objet Code");
    return bloc.fermer(CR_PARAMETRE);
  }
  libellePrincipal = ligne->libellePrincipal;
  libelleSecondaire = ligne->libelleSecondaire;
  typeRegle = type;
  referenceCdC = reference;
  indicateurForcage = indicateur;
  return bloc.fermer(CR_OK);
}

// Answers from the references already remembered by this object when it can, and otherwise
// searches the table and remembers the result. A call may therefore change the object's state even
// though it reads like a plain query.
Statut LectureDonnees::rechercherReferenceCdC(const Code& identifiant, Code& reference) {
  Bloc bloc(M, "LectureDonnees::rechercherReferenceCdC", "recherche de la reference CdC d'une regle");
  lecture::tracerCode(M, "Identifiant regle", identifiant);
  // A known reference skips both the key conversion and the table search.
  if (referenceConnue(identifiant, reference)) return bloc.fermer(CR_OK);
  char cle[TAILLE_IDENTIFIANT_REGLE];
  Statut cr = initBufferCode(identifiant, cle, sizeof cle);
  if (cr != CR_OK) return bloc.fermer(cr);
  const ReferenceCdC* ligne = chercherCle(table(IdTable::ReferenceCdC), cle, &ReferenceCdC::identifiantRegle);
  if (ligne == nullptr) {
    Trace::erreur(M, "Identifiant regle non trouve");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  cr = lecture::copierCode(ligne->referenceCdC.vue(), reference);
  // Remembered only once the copy has succeeded, so a failed result cannot be served later by
  // referenceConnue. Identifiers that are not found are not remembered either, and are searched
  // again on the next call.
  if (cr == CR_OK) retenirReference(identifiant, std::string_view(reference.lireValeur(), reference.lireTaille()));
  return bloc.fermer(cr);
}

Statut LectureDonnees::rechercherReglesNonVerifiables(const Code& reference, ListeCodes& regles) {
  Bloc bloc(M, "LectureDonnees::rechercherReglesNonVerifiables",
            "recherche de la liste des regles non verifiables pour une regle outrepassee");
  lecture::tracerCode(M, "Reference regle", reference);
  // Cleared before the first possible return, so that no code from an earlier call survives in the
  // list when this one fails.
  regles.reinitialiser();
  char cle[TAILLE_REFERENCE_REGLE];
  const Statut cr = initBufferCode(reference, cle, sizeof cle);
  if (cr != CR_OK) return bloc.fermer(cr);
  const ReferenceRegleEnErreur* ligne =
      chercherCle(table(IdTable::ReferenceRegleEnErreur), cle, &ReferenceRegleEnErreur::referenceRegle);
  // Unlike the single-value lookups, an unknown rule is not a failure for the caller: the error is
  // traced, but the status is CR_OK and the list is empty. Callers cannot tell this case from a
  // rule whose run has no rows.
  if (ligne == nullptr) {
    Trace::erreur(M, "Identifiant regle outrepassee non trouve dans la table References Regles En Erreur");
    return bloc.fermer(CR_OK);
  }
  return bloc.fermer(referencesTranche<ReferenceRegleNonVerifiable>(table(IdTable::ReferenceRegleNonVerifiable),
                                                                    ligne->regles, regles));
}

Statut LectureDonnees::rechercherReglesEntrainantDebrayage(const Texte& service, ListeCodes& regles) {
  Bloc bloc(M, "LectureDonnees::rechercherReglesEntrainantDebrayage",
            "recherche de la liste des regles entrainant le debrayage d'un service");
  Trace::ecrire(M, "Identifiant service : %s", service.lireValeur());
  regles.reinitialiser();
  // The service is matched as a whole string by strcmp, so case and trailing spaces count.
  const ServiceDebrayable* ligne =
      chercherNom(table(IdTable::ServiceDebrayable), service.lireValeur(), &ServiceDebrayable::identifiantService);
  // As for the non-verifiable rules, an unknown service gives an empty list and CR_OK, with only
  // the trace showing the difference.
  if (ligne == nullptr) {
    Trace::erreur(M, "Identifiant service non trouve");
    return bloc.fermer(CR_OK);
  }
  return bloc.fermer(referencesTranche<ReferenceRegleEntrainantDebrayage>(
      table(IdTable::ReferenceRegleEntrainantDebrayage), ligne->regles, regles));
}

Statut LectureDonnees::rechercherPrioriteIndicateurForcage(const Code& indicateur, Nombre& priorite) {
  Bloc bloc(M, "LectureDonnees::rechercherPrioriteIndicateurForcage",
            "recherche de la priorite d'un indicateur de forcage");
  lecture::tracerCode(M, "Indicateur de forcage", indicateur);
  // The key is one character taken from the code, so the rest of a longer code plays no part in
  // the match.
  const PrioriteIndicateurForcage* ligne =
      chercherCaractere(table(IdTable::PrioriteIndicateurForcage), lecture::premier(indicateur),
                        &PrioriteIndicateurForcage::indicateurForcage);
  if (ligne == nullptr) {
    Trace::erreur(M, "Code indicateur de forcage non trouve dans la table Priorites Indicateurs Forcage");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  priorite = Nombre(ligne->priorite);
  return bloc.fermer(CR_OK);
}

// The result depends on the order of the arguments: exceptions are looked up for the first
// indicator only, and equal priorities favour the second. Swapping the two can change the answer.
Statut LectureDonnees::rechercherValeurCombinaisonIndicateurs(const Code& premier, const Code& second, Code& resultat) {
  Bloc bloc(M, "LectureDonnees::rechercherValeurCombinaisonIndicateurs",
            "recherche de la combinaison de deux indicateurs de forcage");
  lecture::tracerCode(M, "Premier indicateur", premier);
  lecture::tracerCode(M, "Second indicateur", second);
  // An exception of the first indicator for the second wins over the priorities.
  if (premier.lireTaille() <= 1) {
    const ExceptionPrioriteIndicateur* ligne =
        chercherCaractere(table(IdTable::ExceptionPrioriteIndicateur), lecture::premier(premier),
                          &ExceptionPrioriteIndicateur::indicateur);
    ValeurException* exception = nullptr;
    // A status other than CR_OK from the exception search is not reported; it simply falls through
    // to the comparison of priorities. The exception pointer is read only after CR_OK.
    if (ligne != nullptr && ligne->rechercherCombinaisonException(second, &exception, referentiel) == CR_OK) {
      const Statut cr = lecture::copierCode(lecture::vue(exception->indicateurRetourne), resultat);
      Trace::ecrire(M, "Resultat : %s", resultat.lireValeur());
      return bloc.fermer(cr);
    }
  }
  Nombre prioritePremier;
  Nombre prioriteSecond;
  // Both priorities are needed, so the second search is skipped when the first fails, and resultat
  // then keeps its former value.
  Statut cr = rechercherPrioriteIndicateurForcage(premier, prioritePremier);
  if (cr == CR_OK) cr = rechercherPrioriteIndicateurForcage(second, prioriteSecond);
  if (cr == CR_OK) {
    // The greater number wins, and the strict comparison settles ties: priorities 5 and 2 return
    // the first indicator, while 3 and 3 return the second.
    resultat = prioritePremier.lireValeur() > prioriteSecond.lireValeur() ? premier : second;
    Trace::ecrire(M, "Resultat : %s", resultat.lireValeur());
  }
  return bloc.fermer(cr);
}

// ---- grammar descriptors

Statut LectureDonnees::rechercherNombreSuperGroupes(unsigned short& nombre) {
  Bloc bloc(M, "LectureDonnees::rechercherNombreSuperGroupes", "recherche du nombre de super-groupes");
  // An absent table gives 0 with CR_OK. The positions accepted by rechercherDescriptifSuperGroupe
  // start at 0, so the last one is this count minus 1.
  nombre = static_cast<unsigned short>(nombreLignes(table(IdTable::DescriptifSuperGroupe)));
  return bloc.fermer(CR_OK);
}

Statut LectureDonnees::rechercherNombreGroupes(unsigned short& nombre) {
  Bloc bloc(M, "LectureDonnees::rechercherNombreGroupes", "recherche du nombre de groupes");
  // Bounds the zero-based group positions in the same way, for rechercherDescriptifGroupe and
  // rechercherDescriptifChamp.
  nombre = static_cast<unsigned short>(nombreLignes(table(IdTable::DescriptifGroupe)));
  return bloc.fermer(CR_OK);
}

Statut LectureDonnees::rechercherDescriptifSuperGroupe(unsigned short position, Nombre& numero, Texte& nom,
                                                       Code& codeFonction, unsigned short& nombreFils) {
  Bloc bloc(M, "LectureDonnees::rechercherDescriptifSuperGroupe", "recherche du descriptif d'un super-groupe");
  Trace::ecrire(M, "Position du super-groupe : %u", unsigned{position});
  const Table* t = table(IdTable::DescriptifSuperGroupe);
  // Positions are row numbers from 0, so a position equal to the row count is already outside.
  if (position >= nombreLignes(t)) {
    Trace::erreur(M, "position du super-groupe passee en parametre hors de la table");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  const DescriptifSuperGroupe* ligne = t->ligneDe<DescriptifSuperGroupe>(position);
  Code fonction;
  // The one conversion that can fail comes before the assignments, which keeps the outputs
  // unchanged on CR_PARAMETRE.
  if (!lecture::codeDepuisChamp(lecture::vue(ligne->codeFonction), fonction)) return bloc.fermer(CR_PARAMETRE);
  numero = Nombre(ligne->numeroSuperGroupe);
  nom = ligne->nomSuperGroupe;
  codeFonction = fonction;
  // This count is the exclusive upper bound of positionFils in rechercherDescriptifFils.
  nombreFils = ligne->fils.nombre;
  return bloc.fermer(CR_OK);
}

Statut LectureDonnees::rechercherDescriptifGroupe(unsigned short position, Nombre& numero,
                                                  unsigned short& nombreChamps) {
  Bloc bloc(M, "LectureDonnees::rechercherDescriptifGroupe", "recherche du descriptif d'un groupe");
  Trace::ecrire(M, "Position du groupe : %u", unsigned{position});
  const Table* t = table(IdTable::DescriptifGroupe);
  if (position >= nombreLignes(t)) {
    Trace::erreur(M, "position du groupe passee en parametre hors de la table");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  const DescriptifGroupe* ligne = t->ligneDe<DescriptifGroupe>(position);
  numero = Nombre(ligne->numeroGroupe);
  // This count is the exclusive upper bound of positionChamp in rechercherDescriptifChamp.
  nombreChamps = ligne->champs.nombre;
  return bloc.fermer(CR_OK);
}

Statut LectureDonnees::rechercherDescriptifChamp(unsigned short positionGroupe, unsigned short positionChamp,
                                                 Code& format, Code& type, Nombre& tailleMinimale,
                                                 Nombre& tailleMaximale, ListeCodes& valeurs) {
  Bloc bloc(M, "LectureDonnees::rechercherDescriptifChamp", "recherche du descriptif d'un champ");
  Trace::ecrire(M, "Position du groupe : %u, position du champ : %u", unsigned{positionGroupe},
                unsigned{positionChamp});
  valeurs.reinitialiser();
  const Table* groupes = table(IdTable::DescriptifGroupe);
  if (positionGroupe >= nombreLignes(groupes)) {
    Trace::erreur(M, "position du groupe passee en parametre hors de la table");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  const DescriptifGroupe* groupe = groupes->ligneDe<DescriptifGroupe>(positionGroupe);
  const Table* champs = table(IdTable::DescriptifChamp);
  // A field is addressed relative to its group: with a run starting at row 40 and holding 3
  // fields, positionChamp 2 reads row 42.
  const std::uint32_t rang = std::uint32_t{groupe->champs.position} + positionChamp;
  // Two separate checks: the first stops a position from reaching rows outside the group's run (3
  // in the example above, even if row 43 exists), the second covers a run that extends past the
  // end of the field table.
  if (positionChamp >= groupe->champs.nombre || rang >= nombreLignes(champs)) {
    Trace::erreur(M, "position du champ, passee en parametre, superieure au nombre de champs du groupe");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  const DescriptifChamp* champ = champs->ligneDe<DescriptifChamp>(rang);
  Code f;
  Code t;
  if (!lecture::codeDepuisChamp(lecture::vue(champ->formatAttendu), f) ||
      !lecture::codeDepuisChamp(lecture::vue(champ->typeDonnee), t))
    return bloc.fermer(CR_PARAMETRE);
  const Table* autorisees = table(IdTable::ValeurAutorisee);
  // The allowed values form a run in a third table, clipped to that table's end like the rule
  // references. A field with an empty run gives an empty list and CR_OK.
  const std::uint64_t fin = std::uint64_t{champ->valeurs.position} + champ->valeurs.nombre;
  for (std::uint64_t i = champ->valeurs.position; i < fin && i < nombreLignes(autorisees); ++i) {
    const Texte& valeur = autorisees->ligneDe<ValeurAutorisee>(static_cast<std::uint32_t>(i))->valeur;
    Code code;
    // The values are stored as text and must fit in a Code; one that cannot be copied fails the
    // whole call instead of being skipped.
    if (!code.copier(valeur.lireValeur(), valeur.lireTaille())) {
      Trace::erreur(M, "probleme lors de la creation de l'objet Code");
      return bloc.fermer(CR_PARAMETRE);
    }
    const Statut cr = valeurs.ajouterElement(code);
    if (cr != CR_OK) return bloc.fermer(cr);
  }
  // Assigned last, so a failure while collecting the values leaves these four outputs unchanged;
  // valeurs may by then hold part of the list.
  format = f;
  type = t;
  tailleMinimale = Nombre(champ->tailleMinimale);
  tailleMaximale = Nombre(champ->tailleMaximale);
  return bloc.fermer(CR_OK);
}

Statut LectureDonnees::rechercherDescriptifFils(unsigned short positionSuperGroupe, unsigned short positionFils,
                                                unsigned short& positionSuperGroupeFils,
                                                unsigned short& positionGroupeFils, Nombre& minimum, Nombre& maximum) {
  Bloc bloc(M, "LectureDonnees::rechercherDescriptifFils", "recherche du descriptif d'un fils de super-groupe");
  Trace::ecrire(M, "Position du super-groupe : %u, position du fils : %u", unsigned{positionSuperGroupe},
                unsigned{positionFils});
  const Table* superGroupes = table(IdTable::DescriptifSuperGroupe);
  if (positionSuperGroupe >= nombreLignes(superGroupes)) {
    Trace::erreur(M, "position du super-groupe passee en parametre hors de la table");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  const DescriptifSuperGroupe* sg = superGroupes->ligneDe<DescriptifSuperGroupe>(positionSuperGroupe);
  const Table* fils = table(IdTable::FilsSuperGroupe);
  // Children are addressed relative to their super-group, with the same double check as for
  // fields: inside the run, then inside the table.
  const std::uint32_t rang = std::uint32_t{sg->fils.position} + positionFils;
  if (positionFils >= sg->fils.nombre || rang >= nombreLignes(fils)) {
    Trace::erreur(M, "position du fils, passee en parametre, superieure au nombre de fils du Super-groupe");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  const FilsSuperGroupe* ligne = fils->ligneDe<FilsSuperGroupe>(rang);
  // Both positions are copied as stored, without being checked against their tables. One that is
  // out of range is refused only when it is passed to the descriptor queries.
  positionSuperGroupeFils = ligne->positionSuperGroupeFils;
  positionGroupeFils = ligne->positionGroupeFils;
  minimum = Nombre(ligne->occurrencesMinimum);
  maximum = Nombre(ligne->occurrencesMaximum);
  return bloc.fermer(CR_OK);
}

// ---- code labels

Statut LectureDonnees::rechercherLibelleCode(unsigned short numeroListe, const Code& code, Texte& libelle) {
  Bloc bloc(M, "LectureDonnees::rechercherLibelleCode", "recherche du libelle d'un code");
  Trace::ecrire(M, "Numero de liste : %u", unsigned{numeroListe});
  lecture::tracerCode(M, "Code", code);
  const Table* listes = table(IdTable::Codes);
  // List numbers start at 1, so list 1 is row 0. Refusing 0 also keeps the subtraction below from
  // wrapping around.
  if (numeroListe == 0 || numeroListe > nombreLignes(listes)) {
    Trace::erreur(M, "Parametre numero de code non trouve dans la table Codes");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  const Codes* liste = listes->ligneDe<Codes>(numeroListe - 1u);
  // A list without values accepts whatever code it is given: the label comes back empty with
  // CR_OK, so the caller gets no sign that the code was not checked.
  if (liste->valeurs.nombre == 0) {
    libelle = Texte();
    return bloc.fermer(CR_OK);
  }
  const Table* libelles = table(IdTable::LibelleCode);
  const std::uint32_t debut = liste->valeurs.position;
  // Clips the run to the label table. With 100 rows, a run of 20 starting at 90 is cut to 10, and
  // one starting at 120 becomes 0; the test before the subtraction prevents an unsigned wrap in
  // that last case.
  const std::uint32_t nombre = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      liste->valeurs.nombre, nombreLignes(libelles) > debut ? nombreLignes(libelles) - debut : 0));
  // The search covers only this list's run, so the rows need strcmp order within each list, not
  // across the table. The same code may then carry a different label in another list.
  const auto trouve = lecture::rechercheDichotomique(nombre, [&](std::uint32_t i) {
    return std::strcmp(code.lireValeur(), libelles->ligneDe<LibelleCode>(debut + i)->valeurCode.lireValeur());
  });
  // An empty code is refused even if the run holds a row with an empty value.
  if (code.lireTaille() == 0 || !trouve) {
    Trace::erreur(M, "Code non trouve dans la table Libelles Codes");
    return bloc.fermer(CR_CLE_ABSENTE);
  }
  // The index found is relative to the run, so its start has to be added back.
  libelle = libelles->ligneDe<LibelleCode>(debut + *trouve)->libelleCode;
  return bloc.fermer(CR_OK);
}

// ---- keywords, index and menus

Statut LectureDonnees::chercherMotCle(const Texte& motCleCanonique, MotCle** ligne) {
  Table* t = nullptr;
  // The status of tableChargee is returned as is, which lets callers tell a table that could not
  // be obtained from a keyword that is not in it.
  const Statut cr = tableChargee(IdTable::MotCle, &t);
  if (cr != CR_OK) return cr;
  // On success the caller receives a pointer to the table's own row, not a copy. On failure *ligne
  // is not written, so the status must be tested before the pointer is used.
  MotCle* trouve = chercherNom(t, motCleCanonique.lireValeur(), &MotCle::motCleCanonique);
  if (trouve == nullptr) {
    Trace::erreur(M, "Mot cle non trouve dans la table Mots Cles");
    return CR_CLE_ABSENTE;
  }
  *ligne = trouve;
  return CR_OK;
}

Statut LectureDonnees::chercherMenuArborescence(std::uint32_t codeMenu, Arborescence** ligne) {
  Table* t = nullptr;
  const Statut cr = tableChargee(IdTable::Arborescence, &t);
  if (cr != CR_OK) return cr;
  // Rows must be in ascending menu code order. The comparison is explicit because an unsigned
  // difference does not give a reliable sign: code 4000000000 against 1 must give 1, but their
  // difference converted to a 32-bit int would be negative.
  const auto trouve = lecture::rechercheDichotomique(nombreLignes(t), [&](std::uint32_t i) {
    const std::uint32_t code = t->ligneDe<Arborescence>(i)->codeMenu;
    return codeMenu < code ? -1 : (codeMenu > code ? 1 : 0);
  });
  if (!trouve) {
    Trace::erreur(M, "Code menu non trouve dans la table Arborescence");
    return CR_CLE_ABSENTE;
  }
  *ligne = t->ligneDe<Arborescence>(*trouve);
  return CR_OK;
}

Statut LectureDonnees::rechercherMotsCles(TypeListe<Texte>& motsCles) {
  Bloc bloc(M, "LectureDonnees::rechercherMotsCles", "recherche de la liste des mots cles");
  motsCles.reinitialiser();
  Table* t = nullptr;
  Statut cr = tableChargee(IdTable::MotCle, &t);
  // Returns the motCle text of each row, whereas the searches match motCleCanonique; the texts
  // listed here are not necessarily valid search keys. The status is tested first, so t is not
  // read after a failed load, and a failed append ends the loop.
  for (std::uint32_t i = 0; cr == CR_OK && i < nombreLignes(t); ++i)
    cr = motsCles.ajouterElement(t->ligneDe<MotCle>(i)->motCle);
  return bloc.fermer(cr);
}

Statut LectureDonnees::rechercherSynonymes(const Texte& motCleCanonique, TypeListe<Texte>& synonymes) {
  Bloc bloc(M, "LectureDonnees::rechercherSynonymes", "recherche de la liste des synonymes d'un mot cle");
  Trace::ecrire(M, "Mot cle recherche : %s", motCleCanonique.lireValeur());
  synonymes.reinitialiser();
  MotCle* ligne = nullptr;
  Statut cr = chercherMotCle(motCleCanonique, &ligne);
  if (cr != CR_OK) return bloc.fermer(cr);
  const Table* t = table(IdTable::Synonyme);
  // The keyword row holds only the position and length of its run of synonyms, which is clipped to
  // the synonym table. An absent synonym table therefore gives an empty list with CR_OK.
  const std::uint64_t fin = std::uint64_t{ligne->synonymes.position} + ligne->synonymes.nombre;
  for (std::uint64_t i = ligne->synonymes.position; cr == CR_OK && i < fin && i < nombreLignes(t); ++i)
    cr = synonymes.ajouterElement(t->ligneDe<Synonyme>(static_cast<std::uint32_t>(i))->synonyme);
  return bloc.fermer(cr);
}

Statut LectureDonnees::rechercherActesIndexes(const Texte& motCleCanonique, std::uint32_t champs, ListeCodes& actes) {
  Bloc bloc(M, "LectureDonnees::rechercherActesIndexes", "recherche de la liste des actes indexes par un mot cle");
  Trace::ecrire(M, "Mot cle recherche : %s", motCleCanonique.lireValeur());
  actes.reinitialiser();
  Table* t = nullptr;
  // The indexed acts are obtained before the keyword is searched, so when this fails its status is
  // returned and the keyword is not looked up.
  Statut cr = tableChargee(IdTable::ActeIndexe, &t);
  MotCle* ligne = nullptr;
  if (cr == CR_OK) cr = chercherMotCle(motCleCanonique, &ligne);
  if (cr != CR_OK) return bloc.fermer(cr);
  // The scan goes on after a failed append; the first failure is the status.
  const std::uint64_t fin = std::uint64_t{ligne->actesIndexes.position} + ligne->actesIndexes.nombre;
  for (std::uint64_t i = ligne->actesIndexes.position; i < fin && i < nombreLignes(t); ++i) {
    const ActeIndexe* acte = t->ligneDe<ActeIndexe>(static_cast<std::uint32_t>(i));
    // champs is a bit mask, and one shared bit is enough: with champs 6 (binary 110), a row marked
    // 4 is kept and a row marked 9 (1001) is skipped. A mask of 0 selects nothing.
    if ((acte->champsConcernes & champs) == 0) continue;
    Code code;
    Statut ajout = lecture::codeDepuisChamp(acte->codeActe.vue(), code) ? CR_OK : CR_PARAMETRE;
    if (ajout == CR_OK) {
      Trace::ecrire(M, "Ajout du code acte indexe dans la liste en retour : %s", code.lireValeur());
      ajout = actes.ajouterElement(code);
    }
    // Keeps the earliest failure and does not let a later success hide it. The list can thus
    // contain codes found after the failing row, even though the status is an error.
    if (cr == CR_OK) cr = ajout;
  }
  return bloc.fermer(cr);
}

Statut LectureDonnees::rechercherCodesActes(ListeCodes& actes, const char* filtre) {
  Bloc bloc(M, "LectureDonnees::rechercherCodesActes",
            "recherche de la liste des codes actes commencant par un filtre");
  actes.reinitialiser();
  // Reading stops one character past the longest useful filter, which is enough to recognise one
  // that is too long. A null filter has length 0 and behaves like an empty one.
  const std::size_t longueur = filtre != nullptr ? ::strnlen(filtre, TAILLE_CODE_ACTE + 1) : 0;
  // A filter longer than an act code cannot be the start of one, so the answer is an empty list
  // and not an error.
  if (longueur > TAILLE_CODE_ACTE) return bloc.fermer(CR_OK);
  Trace::ecrire(M, "Filtre : %.*s", static_cast<int>(longueur), longueur > 0 ? filtre : "");
  const Table* t = table(IdTable::Index);
  Statut cr = CR_OK;
  // The whole table is scanned in row order, so the search does not rely on sorting and the list
  // follows the order of the table.
  for (std::uint32_t i = 0; cr == CR_OK && i < nombreLignes(t); ++i) {
    const Index* ligne = t->ligneDe<Index>(i);
    // Compares only the filter's length: "AB" keeps a code starting with "ABC" and skips one
    // starting with "ACB". With an empty filter the test is bypassed and each row is kept.
    if (longueur > 0 && std::memcmp(ligne->codeActe.c, filtre, longueur) != 0) continue;
    Code code;
    // A code that cannot be converted ends the scan with CR_PARAMETRE, unlike the indexed acts,
    // where the scan continues.
    cr = lecture::codeDepuisChamp(ligne->codeActe.vue(), code) ? actes.ajouterElement(code) : CR_PARAMETRE;
  }
  return bloc.fermer(cr);
}

Statut LectureDonnees::rechercherTitreMenu(std::uint32_t codeMenu, Texte& titre) {
  Bloc bloc(M, "LectureDonnees::rechercherTitreMenu", "recherche du titre d'un menu");
  Trace::ecrire(M, "Code menu : %lu", static_cast<unsigned long>(codeMenu));
  Arborescence* ligne = nullptr;
  const Statut cr = chercherMenuArborescence(codeMenu, &ligne);
  // The row pointer is set only on CR_OK; otherwise it is still null and titre keeps its former
  // value.
  if (cr == CR_OK) titre = ligne->libelle;
  return bloc.fermer(cr);
}

Statut LectureDonnees::rechercherNotesMenu(std::uint32_t codeMenu, Texte& notes) {
  Bloc bloc(M, "LectureDonnees::rechercherNotesMenu", "recherche des notes d'un menu");
  Trace::ecrire(M, "Code menu : %lu", static_cast<unsigned long>(codeMenu));
  Arborescence* ligne = nullptr;
  const Statut cr = chercherMenuArborescence(codeMenu, &ligne);
  // Same rule as for the title: notes changes only when the menu was found.
  if (cr == CR_OK) notes = ligne->notesMenu;
  return bloc.fermer(cr);
}

Statut LectureDonnees::rechercherMenuPere(std::uint32_t codeMenu, std::uint32_t& codePere) {
  Bloc bloc(M, "LectureDonnees::rechercherMenuPere", "recherche du menu pere d'un menu");
  Trace::ecrire(M, "Code menu : %lu", static_cast<unsigned long>(codeMenu));
  Arborescence* ligne = nullptr;
  const Statut cr = chercherMenuArborescence(codeMenu, &ligne);
  // The parent code is returned as stored, without checking that it has a row of its own. A caller
  // climbing the tree by repeated calls should expect CR_CLE_ABSENTE once a code has none.
  if (cr == CR_OK) codePere = ligne->codePere;
  return bloc.fermer(cr);
}

}  // namespace tarifref
