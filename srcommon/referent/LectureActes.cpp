// Act queries: what the act tree knows about an act, its activities, its
// phases and their dated histories.
#include <cstring>

#include "../tables/Lignes.h"
#include "ArbreActe.h"
#include "LectureDonnees.h"
#include "OutilsLecture.h"

namespace tarifref {

using lecture::Bloc;
using lecture::NomsListe;

namespace {

// Answers questions about one act by finding a level of the act tree, or a dated history under it,
// then copying one value or filling one list from it. Most methods hand their keys and a lambda to
// one of the six helpers below, which opens the trace block, traces the keys, runs the lookup and
// calls the lambda only on CR_OK; three methods ask the index instead. Results go out through
// reference parameters: a failed lookup leaves a single value as it was, while lists are reset
// beforehand. Four queries then look for a modification of the value when verificationModification
// is set.
constexpr unsigned short M = TR_CONSULTATION;

// The three key tracers differ only in their label. They are called once the query's Bloc exists,
// so the key lines come after its construction.
void tracerActe(const Code& acte) { lecture::tracerCode(M, "Code acte recherche", acte); }
void tracerActivite(const Code& activite) { lecture::tracerCode(M, "Code activite recherche", activite); }
void tracerPhase(const Code& phase) { lecture::tracerCode(M, "Code phase recherche", phase); }

// One query over one level of the tree: the block, the parameters, the
// lookup, then the reading of the level found.
template <class F>
[[nodiscard]] Statut parActe(LectureDonnees& l, const char* nom, const char* objet, const Code& acte, F lire) {
  // Declared before everything else in the helper, so it is constructed before the first trace
  // line and, as a local, destroyed after the other locals, even if lire throws.
  Bloc bloc(M, nom, objet);
  tracerActe(acte);
  // Starts null and is dereferenced only after CR_OK, so this relies on the lookup setting it
  // whenever it reports success.
  NiveauActe* niveau = nullptr;
  Statut cr = l.chercherActe(acte, &niveau);
  // The lambda's status replaces the lookup's, so a query can still fail after its act was found,
  // for instance when the code cannot be copied to the caller.
  if (cr == CR_OK) cr = lire(*niveau);
  // The single exit: a failed lookup and a failed reading both pass through fermer, so a new early
  // return added above would bypass it.
  return bloc.fermer(cr);
}

// Same sequence as parActe, with a reference date as part of the key: the lambda receives the
// history found for the act at that date, not the act's own level. The date is traced with the
// code, before the lookup, so a failed query still shows what was asked.
template <class F>
[[nodiscard]] Statut parHistoActe(LectureDonnees& l, const char* nom, const char* objet, const Code& acte,
                                  const Date& reference, F lire) {
  Bloc bloc(M, nom, objet);
  tracerActe(acte);
  lecture::tracerReference(M, reference);
  HistoriqueNiveauActe* h = nullptr;
  Statut cr = l.chercherHistoActe(acte, reference, &h);
  if (cr == CR_OK) cr = lire(*h);
  return bloc.fermer(cr);
}

// Goes one level down: the activity is looked up under its act, so both codes are needed and both
// are traced. A failure status comes straight from chercherActivite, with no line here saying
// which of the two codes was the cause.
template <class F>
[[nodiscard]] Statut parActivite(LectureDonnees& l, const char* nom, const char* objet, const Code& acte,
                                 const Code& activite, F lire) {
  // The keys are traced in the order in which the tree nests them, act then activity, and before
  // the lookup, so they appear whatever its outcome.
  Bloc bloc(M, nom, objet);
  tracerActe(acte);
  tracerActivite(activite);
  NiveauActivite* niveau = nullptr;
  Statut cr = l.chercherActivite(acte, activite, &niveau);
  if (cr == CR_OK) cr = lire(*niveau);
  return bloc.fermer(cr);
}

// The dated counterpart of parActivite. The lambda gets a reference to the history found and must
// take what it needs during the call, since nothing here keeps the pointer afterwards.
template <class F>
[[nodiscard]] Statut parHistoActivite(LectureDonnees& l, const char* nom, const char* objet, const Code& acte,
                                      const Code& activite, const Date& reference, F lire) {
  Bloc bloc(M, nom, objet);
  tracerActe(acte);
  tracerActivite(activite);
  lecture::tracerReference(M, reference);
  HistoriqueNiveauActivite* h = nullptr;
  Statut cr = l.chercherHistoActivite(acte, activite, reference, &h);
  if (cr == CR_OK) cr = lire(*h);
  return bloc.fermer(cr);
}

// The three keys share the type Code, so swapping two of them in a call still compiles and simply
// searches for something else; keep the order act, activity, phase.
template <class F>
[[nodiscard]] Statut parPhase(LectureDonnees& l, const char* nom, const char* objet, const Code& acte,
                              const Code& activite, const Code& phase, F lire) {
  Bloc bloc(M, nom, objet);
  tracerActe(acte);
  tracerActivite(activite);
  tracerPhase(phase);
  NiveauPhase* niveau = nullptr;
  Statut cr = l.chercherPhase(acte, activite, phase, &niveau);
  if (cr == CR_OK) cr = lire(*niveau);
  return bloc.fermer(cr);
}

// The most specific lookup: three codes and a date select one phase history. The price, supplement
// and majoration queries all go through it, and each adds its modification step outside, after
// this helper has returned and its Bloc is gone.
template <class F>
[[nodiscard]] Statut parHistoPhase(LectureDonnees& l, const char* nom, const char* objet, const Code& acte,
                                   const Code& activite, const Code& phase, const Date& reference, F lire) {
  Bloc bloc(M, nom, objet);
  tracerActe(acte);
  tracerActivite(activite);
  tracerPhase(phase);
  lecture::tracerReference(M, reference);
  HistoriqueNiveauPhase* h = nullptr;
  Statut cr = l.chercherHistoPhase(acte, activite, phase, reference, &h);
  if (cr == CR_OK) cr = lire(*h);
  return bloc.fermer(cr);
}

// Gives remplirListe the code of a row, for any row type with a member named code. The trailing
// return type makes it return a reference to the member; a plain deduced return would copy it.
// Rows that keep their code under another name need their own accessor, as the associations do.
auto code = [](const auto& e) -> const auto& { return e.code; };

}  // namespace

// ---- by the act alone

Statut LectureDonnees::rechercherActivites(const Code& acte, ListeCodes& activites) {
  // Reset before the lookup rather than in the lambda, which does not run on failure: otherwise a
  // caller reusing its list would still hold the codes of the previous act after an error.
  activites.reinitialiser();
  return parActe(
      *this, "LectureDonnees::rechercherActivites", "recherche de la liste des codes activite d'un acte", acte,
      [&](NiveauActe& a) {
        return lecture::remplirListe(activites, a.activites, code, NomsListe{"Activite", "Code activite", "Activite"});
      });
}

// codeMenu is written only inside the lambda, so on any other status than CR_OK the caller still
// has the value it passed in.
Statut LectureDonnees::rechercherCodeMenu(const Code& acte, std::uint32_t& codeMenu) {
  return parActe(*this, "LectureDonnees::rechercherCodeMenu", "recherche du code menu d'un acte", acte,
                 [&](NiveauActe& a) {
                   codeMenu = a.codeMenu;
                   return CR_OK;
                 });
}

// The code comes from the level found in the tree, not from the acte parameter, so the caller gets
// it as the tree stores it. The status of copierCode becomes the query's.
Statut LectureDonnees::rechercherCodeStructure(const Code& acte, Code& codeStructure) {
  return parActe(*this, "LectureDonnees::rechercherCodeStructure", "recherche du code totalement structure d'un acte",
                 acte, [&](NiveauActe& a) { return lecture::copierCode(a.code.vue(), codeStructure); });
}

// The text is assigned without a test, so CR_OK says that the act was found, not that it has any
// general conditions.
Statut LectureDonnees::rechercherConditionsGenerales(const Code& acte, Texte& conditions) {
  return parActe(*this, "LectureDonnees::rechercherConditionsGenerales", "recherche des conditions generales d'un acte",
                 acte, [&](NiveauActe& a) {
                   conditions = a.conditionsGenerales;
                   return CR_OK;
                 });
}

// Belongs to the act itself, hence no reference date, unlike the history queries further down.
Statut LectureDonnees::rechercherDateCreation(const Code& acte, Date& date) {
  return parActe(*this, "LectureDonnees::rechercherDateCreation", "recherche de la date de creation d'un acte", acte,
                 [&](NiveauActe& a) {
                   date = a.dateCreation;
                   return CR_OK;
                 });
}

// The stored date is handed over as it stands: CR_OK does not tell whether an end date was ever
// filled in, so the caller must look at the value itself.
Statut LectureDonnees::rechercherDateFin(const Code& acte, Date& date) {
  return parActe(*this, "LectureDonnees::rechercherDateFin", "recherche de la date de fin d'un acte", acte,
                 [&](NiveauActe& a) {
                   date = a.dateFin;
                   return CR_OK;
                 });
}

// The field is turned into a view before the copy, and the copy's status is returned: unlike the
// text and date queries, this one has a second way to fail once the act is found.
Statut LectureDonnees::rechercherFraisDeplacement(const Code& acte, Code& frais) {
  return parActe(*this, "LectureDonnees::rechercherFraisDeplacement",
                 "recherche du code frais de deplacement d'un acte", acte,
                 [&](NiveauActe& a) { return lecture::copierCode(lecture::vue(a.fraisDeplacement), frais); });
}

// Both label queries take the text from the act's level, so they give the same label whatever date
// the caller is working with.
Statut LectureDonnees::rechercherLibelleCourt(const Code& acte, Texte& libelle) {
  return parActe(*this, "LectureDonnees::rechercherLibelleCourt", "recherche du libelle court d'un acte", acte,
                 [&](NiveauActe& a) {
                   libelle = a.libelleCourt;
                   return CR_OK;
                 });
}

Statut LectureDonnees::rechercherLibelleLong(const Code& acte, Texte& libelle) {
  return parActe(*this, "LectureDonnees::rechercherLibelleLong", "recherche du libelle long d'un acte", acte,
                 [&](NiveauActe& a) {
                   libelle = a.libelleLong;
                   return CR_OK;
                 });
}

// As in the other list queries, the reset comes first, and the lambda then fills the list from the
// rows held by the level; its status is that of remplirListe.
Statut LectureDonnees::rechercherNaturesAssurance(const Code& acte, ListeCodes& natures) {
  natures.reinitialiser();
  return parActe(*this, "LectureDonnees::rechercherNaturesAssurance",
                 "recherche de la liste des natures d'assurance d'un acte", acte, [&](NiveauActe& a) {
                   return lecture::remplirListe(natures, a.naturesAssurance, code,
                                                NomsListe{"Nature d'assurance", "Code nature", "Nature assurance"});
                 });
}

// Notes are taken at the level of the act and assigned without a test for empty, as the general
// conditions are.
Statut LectureDonnees::rechercherNotesActe(const Code& acte, Texte& notes) {
  return parActe(*this, "LectureDonnees::rechercherNotesActe", "recherche des notes d'un acte", acte,
                 [&](NiveauActe& a) {
                   notes = a.notes;
                   return CR_OK;
                 });
}

// The result is a Code rather than a boolean or an enumeration: the stored field is copied without
// being interpreted here.
Statut LectureDonnees::rechercherSexeCompatible(const Code& acte, Code& sexe) {
  return parActe(*this, "LectureDonnees::rechercherSexeCompatible", "recherche du sexe compatible d'un acte", acte,
                 [&](NiveauActe& a) { return lecture::copierCode(lecture::vue(a.sexeCompatible), sexe); });
}

Statut LectureDonnees::rechercherTypeActe(const Code& acte, Code& type) {
  return parActe(*this, "LectureDonnees::rechercherTypeActe", "recherche du type d'un acte", acte,
                 [&](NiveauActe& a) { return lecture::copierCode(lecture::vue(a.typeActe), type); });
}

// ---- by the index alone

bool LectureDonnees::rechercherExistenceActe(const Code& acte) {
  // Returns a bool, not a status: every outcome of the index lookup other than CR_OK becomes
  // false, so a caller cannot tell an absent act from a lookup that failed for another reason.
  Bloc bloc(M, "LectureDonnees::rechercherExistenceActe", "recherche de l'existence d'un acte dans l'index");
  tracerActe(acte);
  // Required by the lookup's signature only; the row itself is not read here.
  Index* ligne = nullptr;
  return bloc.fermer(chercherActeDansIndex(acte, &ligne) == CR_OK);
}

// Reads the act's index row and does not search the tree, so the answer describes the state the
// row records at the time of the call.
Statut LectureDonnees::rechercherChargementActe(const Code& acte, Booleen& charge) {
  Bloc bloc(M, "LectureDonnees::rechercherChargementActe", "recherche de l'etat de chargement d'un acte");
  tracerActe(acte);
  Index* ligne = nullptr;
  const Statut cr = chercherActeDansIndex(acte, &ligne);
  // Every state other than NonCharge counts as loaded. A state added to EtatActe would therefore
  // answer true here unless this test is changed with it.
  if (cr == CR_OK) charge = Booleen(ligne->etatActe != EtatActe::NonCharge);
  return bloc.fermer(cr);
}

// The position is the one recorded in the index row. It is copied only on CR_OK, so a caller that
// ignores the status may go on with an old position.
Statut LectureDonnees::rechercherPositionActe(const Code& acte, std::uint32_t& position) {
  Bloc bloc(M, "LectureDonnees::rechercherPositionActe", "recherche de la position d'un acte dans le fichier");
  tracerActe(acte);
  Index* ligne = nullptr;
  const Statut cr = chercherActeDansIndex(acte, &ligne);
  if (cr == CR_OK) position = ligne->positionActe;
  return bloc.fermer(cr);
}

// ---- by the act's history at the date

Statut LectureDonnees::rechercherAdmissionRemboursement(const Code& acte, const Date& reference, Code& admission) {
  // Being in the act's history, this code may differ from one reference date to another for the
  // same act, hence the date among the keys.
  return parHistoActe(
      *this, "LectureDonnees::rechercherAdmissionRemboursement",
      "recherche du code admission au remboursement d'un acte", acte, reference,
      [&](HistoriqueNiveauActe& h) { return lecture::copierCode(lecture::vue(h.admissionRemboursement), admission); });
}

Statut LectureDonnees::rechercherEntentePrealable(const Code& acte, const Date& reference, Booleen& entente) {
  return parHistoActe(*this, "LectureDonnees::rechercherEntentePrealable",
                      "recherche de l'indicateur d'entente prealable d'un acte", acte, reference,
                      [&](HistoriqueNiveauActe& h) {
                        // Only 'O' gives true. 'N' gives false, and so does any other character,
                        // blank included, without an error.
                        entente = Booleen(h.ententePrealable == 'O');
                        return CR_OK;
                      });
}

Statut LectureDonnees::rechercherCodesExonerationTM(const Code& acte, const Date& reference, ListeCodes& codes) {
  // Reset ahead of a lookup that has two ways to miss, the act and the date; in both cases the
  // caller gets an error status and no leftover codes.
  codes.reinitialiser();
  return parHistoActe(
      *this, "LectureDonnees::rechercherCodesExonerationTM", "recherche de la liste des codes exoneration TM d'un acte",
      acte, reference, [&](HistoriqueNiveauActe& h) {
        return lecture::remplirListe(codes, h.exonerations, code, NomsListe{"Code exo TM", "Code exo TM", "exo TM"});
      });
}

// The procedures are read from the act's history, not from its level, so the list answers for the
// reference date only.
Statut LectureDonnees::rechercherProcedures(const Code& acte, const Date& reference, ListeCodes& procedures) {
  procedures.reinitialiser();
  return parHistoActe(
      *this, "LectureDonnees::rechercherProcedures", "recherche de la liste des procedures d'un acte", acte, reference,
      [&](HistoriqueNiveauActe& h) {
        return lecture::remplirListe(procedures, h.procedures, code, NomsListe{"Procedure", "Code acte", "Acte"});
      });
}

// Reads the incompatibilities recorded under this act at that date. The other act's own list is
// not consulted, so the answer covers one direction only.
Statut LectureDonnees::rechercherActesIncompatibles(const Code& acte, const Date& reference, ListeCodes& actes) {
  actes.reinitialiser();
  return parHistoActe(*this, "LectureDonnees::rechercherActesIncompatibles",
                      "recherche de la liste des actes incompatibles d'un acte", acte, reference,
                      [&](HistoriqueNiveauActe& h) {
                        return lecture::remplirListe(actes, h.incompatibilites, code,
                                                     NomsListe{"acte incompatible", "Code acte", "Acte"});
                      });
}

// ---- by the activity

Statut LectureDonnees::rechercherAgrementsRadio(const Code& acte, const Code& activite, ListeCodes& agrements) {
  // The approvals hang from the activity, so the same act can give different lists for two of its
  // activities.
  agrements.reinitialiser();
  return parActivite(*this, "LectureDonnees::rechercherAgrementsRadio",
                     "recherche de la liste des agrements radio d'un couple acte-activite", acte, activite,
                     [&](NiveauActivite& a) {
                       return lecture::remplirListe(agrements, a.agrementsRadio, code,
                                                    NomsListe{"Agrement", "Code agrement", "Agrement"});
                     });
}

// Filled from the activity's undated level: the list does not depend on a reference date.
Statut LectureDonnees::rechercherCodesExtensionDocumentaire(const Code& acte, const Code& activite, ListeCodes& codes) {
  codes.reinitialiser();
  return parActivite(*this, "LectureDonnees::rechercherCodesExtensionDocumentaire",
                     "recherche de la liste des codes extension documentaire d'un couple acte-activite", acte, activite,
                     [&](NiveauActivite& a) {
                       return lecture::remplirListe(
                           codes, a.extensionsDocumentaires, code,
                           NomsListe{"Code extension documentaire", "Code extension", "extension documentaire"});
                     });
}

// Lists the codes of the phases held under the activity, the third key that the phase queries
// below expect.
Statut LectureDonnees::rechercherPhasesDeTraitement(const Code& acte, const Code& activite, ListeCodes& phases) {
  phases.reinitialiser();
  return parActivite(*this, "LectureDonnees::rechercherPhasesDeTraitement",
                     "recherche de la liste des phases de traitement d'un couple acte-activite", acte, activite,
                     [&](NiveauActivite& a) {
                       return lecture::remplirListe(phases, a.phases, code, NomsListe{"Phase", "Code phase", "Phase"});
                     });
}

// Same path as the other activity lists: reset, lookup by the two codes, then filling from the
// level's rows.
Statut LectureDonnees::rechercherRMO(const Code& acte, const Code& activite, ListeCodes& rmo) {
  rmo.reinitialiser();
  return parActivite(*this, "LectureDonnees::rechercherRMO",
                     "recherche de la liste des codes RMO d'un couple acte-activite", acte, activite,
                     [&](NiveauActivite& a) {
                       return lecture::remplirListe(rmo, a.rmo, code, NomsListe{"RMO", "Code RMO", "RMO"});
                     });
}

// ---- by the activity's history at the date

Statut LectureDonnees::rechercherActesCompatibles(const Code& acte, const Code& activite, const Date& reference,
                                                  ListeCodes& actes) {
  actes.reinitialiser();
  return parHistoActivite(*this, "LectureDonnees::rechercherActesCompatibles",
                          "recherche de la liste des actes compatibles d'un couple acte-activite", acte, activite,
                          reference, [&](HistoriqueNiveauActivite& h) {
                            // Association rows keep the associated act in codeActe, so the shared
                            // accessor does not fit. This is the same field that
                            // rechercherRegleAssociation compares with its key.
                            return lecture::remplirListe(
                                actes, h.associations, [](const Association& a) -> const auto& { return a.codeActe; },
                                NomsListe{"Association", "Code acte", "Acte"});
                          });
}

Statut LectureDonnees::rechercherCategorieMedicale(const Code& acte, const Code& activite, const Date& reference,
                                                   Code& categorie) {
  // The category is read from the activity's history, so it needs the date as well as the two
  // codes.
  return parHistoActivite(
      *this, "LectureDonnees::rechercherCategorieMedicale",
      "recherche de la categorie medicale d'un couple acte-activite", acte, activite, reference,
      [&](HistoriqueNiveauActivite& h) { return lecture::copierCode(h.categorieMedicale.vue(), categorie); });
}

Statut LectureDonnees::rechercherClassesSpecialitesExecutant(const Code& acte, const Code& activite,
                                                             const Date& reference, ListeCodes& classes) {
  // Cleared first for the same reason as the other lists: the lambda that fills it runs only when
  // a history is found at the date.
  classes.reinitialiser();
  return parHistoActivite(*this, "LectureDonnees::rechercherClassesSpecialitesExecutant",
                          "recherche de la liste des classes de specialites executant d'un couple acte-activite", acte,
                          activite, reference, [&](HistoriqueNiveauActivite& h) {
                            return lecture::remplirListe(
                                classes, h.classesSpecialite, code,
                                NomsListe{"Classe specialite", "Code classe", "Classe specialite"});
                          });
}

Statut LectureDonnees::rechercherCodeRegroupement(const Code& acte, const Code& activite, const Date& reference,
                                                  Code& codeRegroupement) {
  // The status is kept instead of returned at once because a second step follows. By then the
  // helper has returned, so the Bloc of the main query no longer exists when the modification is
  // searched.
  const Statut cr = parHistoActivite(
      *this, "LectureDonnees::rechercherCodeRegroupement", "recherche du code regroupement d'un couple acte-activite",
      acte, activite, reference,
      [&](HistoriqueNiveauActivite& h) { return lecture::copierCode(h.codeRegroupement.vue(), codeRegroupement); });
  // Runs only if the value was obtained and the check is switched on. The outcome goes to
  // compterModification alone: neither the status returned nor codeRegroupement depends on it, so
  // an absent modification does not turn a good answer into an error.
  if (cr == CR_OK && verificationModification)
    compterModification(chercherModificationCodeRegroupement(acte, activite, reference));
  return cr;
}

Statut LectureDonnees::rechercherModificateursApplicables(const Code& acte, const Code& activite, const Date& reference,
                                                          ListeCodes& modificateurs) {
  // The reset happens even when the query then fails, so the caller must not count on keeping its
  // former modifiers.
  modificateurs.reinitialiser();
  return parHistoActivite(*this, "LectureDonnees::rechercherModificateursApplicables",
                          "recherche de la liste des modificateurs applicables d'un couple acte-activite", acte,
                          activite, reference, [&](HistoriqueNiveauActivite& h) {
                            return lecture::remplirListe(
                                modificateurs, h.modificateurs, code,
                                NomsListe{"Modificateur", "Code modificateur", "Modificateur"});
                          });
}

// The result regle stands before the reference date here, whereas the other dated queries end with
// their result; mind the order when adding a call.
Statut LectureDonnees::rechercherRegleAssociation(const Code& acte, const Code& activite, const Code& acteAssocie,
                                                  Code& regle, const Date& reference) {
  return parHistoActivite(*this, "LectureDonnees::rechercherRegleAssociation",
                          "recherche de la regle tarifaire d'association d'un couple acte-activite avec un acte", acte,
                          activite, reference, [&](HistoriqueNiveauActivite& h) {
                            // The helper knows only the act and the activity, so the third key is
                            // traced here. Its line therefore appears only when the history was
                            // found.
                            lecture::tracerCode(M, "Code acte associe", acteAssocie);
                            char cle[TAILLE_CODE_ACTE];
                            // Puts the code in the fixed-width form used for the comparison below.
                            // A code that cannot be put in that form ends the query here with its
                            // own status, before any row is examined. The lambda declares no
                            // return type, so all its returns must have this same type.
                            const Statut cr = initBufferCode(acteAssocie, cle, sizeof cle);
                            if (cr != CR_OK) return cr;
                            // A linear search that stops at the first match: if two rows named the
                            // same act, the rule of the earlier one would be returned.
                            for (std::size_t i = 0; i < h.associations.size(); ++i) {
                              // Compares the whole width, padding included, so the key and the
                              // stored code must be padded alike. memcmp needs no terminator,
                              // which cle is not assumed to have.
                              if (std::memcmp(h.associations[i].codeActe.c, cle, sizeof cle) == 0)
                                return lecture::copierCode(lecture::vue(h.associations[i].regleTarifaire), regle);
                            }
                            // The act, activity and date were found but no row matches: regle is
                            // left untouched and this line tells the case apart in the trace.
                            Trace::erreur(M, "acte associe non trouve dans la liste des associations");
                            return CR_CLE_ABSENTE;
                          });
}

// ---- by the phase

Statut LectureDonnees::rechercherAgeMinimal(const Code& acte, const Code& activite, const Code& phase, Periode& age) {
  return parPhase(*this, "LectureDonnees::rechercherAgeMinimal",
                  "recherche de l'age minimal d'un triplet acte-activite-phase", acte, activite, phase,
                  [&](NiveauPhase& p) {
                    // The stored age is the first part of the period and the second is 0: an
                    // ageMinimum of 6 gives Periode(6, 0).
                    age = Periode(p.ageMinimum, 0);
                    return CR_OK;
                  });
}

Statut LectureDonnees::rechercherAgeMaximal(const Code& acte, const Code& activite, const Code& phase, Periode& age) {
  return parPhase(*this, "LectureDonnees::rechercherAgeMaximal",
                  "recherche de l'age maximal d'un triplet acte-activite-phase", acte, activite, phase,
                  [&](NiveauPhase& p) {
                    // Built in the same way as the minimum, so the two bounds can be compared part
                    // by part. No test is made here that the maximum is at least the minimum.
                    age = Periode(p.ageMaximum, 0);
                    return CR_OK;
                  });
}

Statut LectureDonnees::rechercherDentsIncompatibles(const Code& acte, const Code& activite, const Code& phase,
                                                    ListeCodes& dents) {
  // Reset before a lookup that needs three matching codes; a miss on any of them leaves the caller
  // with an error and no teeth from an earlier query.
  dents.reinitialiser();
  return parPhase(*this, "LectureDonnees::rechercherDentsIncompatibles",
                  "recherche de la liste des dents incompatibles d'un triplet acte-activite-phase", acte, activite,
                  phase, [&](NiveauPhase& p) {
                    return lecture::remplirListe(dents, p.dentsIncompatibles, code,
                                                 NomsListe{"Dent incompatible", "Code dent", "Dent"});
                  });
}

// The number is delivered as a Code, as stored, not as an integer: a caller that wants to
// calculate with it has to convert it.
Statut LectureDonnees::rechercherNombreDents(const Code& acte, const Code& activite, const Code& phase, Code& nombre) {
  return parPhase(*this, "LectureDonnees::rechercherNombreDents",
                  "recherche du nombre de dents a traiter d'un triplet acte-activite-phase", acte, activite, phase,
                  [&](NiveauPhase& p) { return lecture::copierCode(p.nombreDentsATraiter.vue(), nombre); });
}

// ---- by the phase's history at the date

Statut LectureDonnees::rechercherPrixUnitaire(const Code& acte, const Code& activite, const Code& phase,
                                              const Date& reference, Montant& prix) {
  // The price is set inside the lambda, before the modification search below, and is not passed to
  // that search.
  const Statut cr = parHistoPhase(*this, "LectureDonnees::rechercherPrixUnitaire",
                                  "recherche du prix unitaire d'un triplet acte-activite-phase", acte, activite, phase,
                                  reference, [&](HistoriqueNiveauPhase& h) {
                                    prix = Montant(h.prixUnitaire);
                                    return CR_OK;
                                  });
  // The search gets the same three codes and date as the main query, so it concerns exactly the
  // price just returned. With verificationModification off, nothing more is looked up.
  if (cr == CR_OK && verificationModification)
    compterModification(chercherModificationPrixUnitaire(acte, activite, phase, reference));
  return cr;
}

Statut LectureDonnees::rechercherSupplementCharges(const Code& acte, const Code& activite, const Code& phase,
                                                   const Date& reference, Montant& supplement) {
  // Follows the same two steps as the unit price: read the history at the date, then optionally
  // count a modification found for the same keys.
  const Statut cr = parHistoPhase(*this, "LectureDonnees::rechercherSupplementCharges",
                                  "recherche du supplement de charge d'un triplet acte-activite-phase", acte, activite,
                                  phase, reference, [&](HistoriqueNiveauPhase& h) {
                                    supplement = Montant(h.supplementCharge);
                                    return CR_OK;
                                  });
  // Tested after the main status so that a failed query is never counted: the short circuit skips
  // the search entirely.
  if (cr == CR_OK && verificationModification)
    compterModification(chercherModificationSupplementCharge(acte, activite, phase, reference));
  return cr;
}

Statut LectureDonnees::rechercherMajorationDOM(const Code& acte, const Code& activite, const Code& phase,
                                               unsigned short position, const Date& reference,
                                               Coefficient& majoration) {
  // The position is checked inside the lambda, after the lookup: for an unknown act with position
  // 9, the caller gets the lookup's status, not the position error.
  const Statut cr = parHistoPhase(
      *this, "LectureDonnees::rechercherMajorationDOM",
      "recherche d'une majoration DOM d'un triplet acte-activite-phase", acte, activite, phase, reference,
      [&](HistoriqueNiveauPhase& h) {
        // The braces widen the unsigned short to the unsigned int that %u expects; a plain
        // variadic pass would promote it to int.
        Trace::ecrire(M, "Position DOM : %u", unsigned{position});
        // Maps the position, which counts from 1, to one of four separate fields: position 1 reads
        // valeurs[0], majorationDOM1, and position 4 reads valeurs[3], majorationDOM4. The
        // pointers aim into h and serve only during this call.
        const double* valeurs[] = {&h.majorationDOM1, &h.majorationDOM2, &h.majorationDOM3, &h.majorationDOM4};
        // Must stay ahead of the indexing: position 0 would give index -1 and position 5 index 4,
        // both outside the array. The status is the one used for an absent key, so only the trace
        // line names the cause.
        if (position < 1 || position > 4) {
          Trace::erreur(M, "parametre Position DOM incorrect (valeurs autorisees:1,2,3,4)");
          return CR_CLE_ABSENTE;
        }
        // Nothing checks the majorations of the file or of a user: a negative
        // one is no coefficient.
        return Coefficient::depuisDonnee(*valeurs[position - 1], majoration);
      });
  // CR_OK implies that the position passed the range test and that the coefficient was accepted,
  // so the modification search receives only positions 1 to 4.
  if (cr == CR_OK && verificationModification)
    compterModification(chercherModificationMajorationDOM(acte, activite, phase, position, reference));
  return cr;
}

}  // namespace tarifref
