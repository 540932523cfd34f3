// The consultations on acts: the output of each is a few groups 3110 to
// 3119 (and 3130 for the date of a user modification), sized from what is
// written.
#include "Consultations.h"

#include <cstring>

#include "../basics/Trace.h"
#include "../manip/FonctionsConsulter.h"
#include "../manip/FonctionsModifier.h"
#include "../manip/Operations.h"
#include "../referent/LectureDonnees.h"
#include "Tarification.h"

namespace tarifref {

// Passed to every BlocOperation and error trace below, so all these services trace under the one
// consultation module.
constexpr unsigned short M = TR_CONSULTATION;

// A date that is not set adds no group at all, so the caller reads the absence of the group as
// "not modified by the user". The date is copied into the output, because the caller's variable is
// a local.
Sortie& Sortie::modification(const Date& date) {
  if (date.estRenseigne()) groupe(GROUPE_DATE_MODIFICATION).garder(Date(date));
  return *this;
}

// Years and days go as two numbers of one group, in that order.
Sortie& Sortie::age(const Periode& age) {
  return groupe(GROUPE_AGE).garder(Nombre(age.lireNombreAnnees())).garder(Nombre(age.lireNombreJours()));
}

// Works in two passes over the same groups: the first adds up the exact size, the second fills the
// zone allocated with it. The groups hold pointers to their values, so these must stay alive and
// unchanged until this returns. With a status already in error nothing is allocated and zout is
// left as it was, which is why the services may add groups without testing the status first.
void Sortie::ecrire(Fonctions& f, Statut& cr, std::unique_ptr<Zone>& zout) const {
  if (cr != CR_OK) return;
  std::size_t taille = 0;
  for (const Groupe& g : groupes_) {
    // A group's size is worked out from the total of its fields, so the fields are summed per
    // group before being added to the zone's size.
    std::size_t contenu = 0;
    for (const TypeSimple* c : g.champs) contenu += Zone::calculerTailleChamp(longueurZone(*c));
    taille += Zone::calculerTailleGroupe(contenu);
  }
  zout = f.allouerZoneOut(cr, taille);
  // Must visit the groups and fields exactly as the sizing loop did; a field added or skipped here
  // alone would no longer match the allocated size.
  for (const Groupe& g : groupes_) {
    f.ajouterGroupe(cr, zout.get(), g.identifiant);
    for (const TypeSimple* c : g.champs) f.ajouterChamp(cr, zout.get(), *c);
  }
}

// Adds one group per code, the code then its label, in the order of the list. The first label that
// fails ends the loop with its status; the groups already added stay in the output, but ecrire
// then writes none of them. Does nothing when the status is already an error, so callers chain it
// straight after their query.
void ajouterLibelles(Statut& cr, LectureDonnees& acces, unsigned short liste, const ListeCodes& codes, Sortie& sortie) {
  for (std::uint32_t i = 0; i < codes.lireNombreElements() && cr == CR_OK; ++i) {
    Texte libelle;
    cr = acces.rechercherLibelleCode(liste, codes[i], libelle);
    // The label lives for one turn of the loop only, so it is moved into the output; a plain
    // pointer to it would dangle by the time ecrire runs.
    if (cr == CR_OK) sortie.groupe(GROUPE_LIBELLE).garder(Code(codes[i])).garder(std::move(libelle));
  }
}

namespace {

// The input of an act service: act, then activity and phase as asked (an
// empty phase is "0"); nothing may follow; the reference date checked
// against the act's life when asked.
enum class Cles { acte, activite, phase };

// The activity and phase stay null unless the service's Cles value asks for them. A service may
// therefore dereference only the keys it asked for, and only while the status is CR_OK.
struct CodesActe {
  std::unique_ptr<Code> acte;
  std::unique_ptr<Code> activite;
  std::unique_ptr<Code> phase;
};

// Every value of a list as one group each.
void groupesListe(Sortie& s, std::uint16_t groupe, const ListeCodes& codes) {
  // Takes no status: after a failed query whatever the list holds is added and then dropped by
  // ecrire. The list is a local of the caller, still alive when ecrire runs.
  for (std::uint32_t i = 0; i < codes.lireNombreElements(); ++i) s.groupe(groupe).champ(codes[i]);
}

}  // namespace

// The frame of an act consultation: block, input, date check, then the
// operation's queries and output.
#define KORVA_CONSULTATION_ACTE(NOM, CLES, CONTROLE_DATE)                \
  BlocOperation bloc(M, "FonctionsConsulter::" NOM);                     \
  Statut& cr = bloc.cr;                                                  \
  CodesActe e;                                                           \
  e.acte = extraireCode(cr);                                             \
  if ((CLES) != Cles::acte) e.activite = extraireCode(cr);               \
  if ((CLES) == Cles::phase) e.phase = extrairePhase(cr);                \
  verifierFinDonnees(cr);                                                \
  if (CONTROLE_DATE && cr == CR_OK) controlerDateReference(cr, *e.acte); \
  Sortie s;                                                              \
  LectureDonnees& a = *acces_;

// No date check here: whether the act exists is answered whatever the reference date. The answer
// is the boolean itself, not an error status, so an act that is not found still gives an output.
Statut FonctionsConsulter::CCAM_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_1", Cles::acte, false)
  if (cr == CR_OK) s.groupe(GROUPE_BOOLEEN).garder(Booleen(a.rechercherExistenceActe(*e.acte)));
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_2(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_2", Cles::acte, true)
  ListeCodes codes;
  if (cr == CR_OK) cr = a.rechercherActivites(*e.acte, codes);
  // The first number is the list of labels to search: the activity codes are looked up in list 1.
  // Each service below passes the list that goes with its own kind of code.
  ajouterLibelles(cr, a, 1, codes, s);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_3(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_3", Cles::activite, true)
  ListeCodes codes;
  if (cr == CR_OK) cr = a.rechercherCodesExtensionDocumentaire(*e.acte, *e.activite, codes);
  ajouterLibelles(cr, a, 11, codes, s);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_4a(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_4a", Cles::activite, true)
  ListeCodes codes;
  if (cr == CR_OK) cr = a.rechercherPhasesDeTraitement(*e.acte, *e.activite, codes);
  // Only the number of phases goes out, not their codes; an empty list gives 0.
  if (cr == CR_OK) s.groupe(GROUPE_NOMBRE).garder(Nombre(codes.lireNombreElements()));
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_5(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_5", Cles::acte, true)
  Code code;
  if (cr == CR_OK) cr = a.rechercherCodeStructure(*e.acte, code);
  // Added even when the query failed, with the code still empty; ecrire tests the status and drops
  // it.
  s.groupe(GROUPE_CODE).champ(code);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_6(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_6", Cles::activite, true)
  ListeCodes codes;
  if (cr == CR_OK) cr = a.rechercherModificateursApplicables(*e.acte, *e.activite, dateReference_, codes);
  ajouterLibelles(cr, a, 2, codes, s);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_7(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_7", Cles::acte, true)
  Texte texte;
  if (cr == CR_OK) cr = a.rechercherLibelleCourt(*e.acte, texte);
  s.groupe(GROUPE_TEXTE).champ(texte);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_8(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_8", Cles::acte, true)
  Texte texte;
  if (cr == CR_OK) cr = a.rechercherLibelleLong(*e.acte, texte);
  s.groupe(GROUPE_TEXTE).champ(texte);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_9(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_9", Cles::acte, true)
  ListeCodes type(1);
  Code code;
  if (cr == CR_OK) cr = a.rechercherTypeActe(*e.acte, code);
  // The single code is put in a list so that ajouterLibelles can serve here too; the output is one
  // group with the code and its label.
  if (cr == CR_OK) cr = type.ajouterElement(code);
  ajouterLibelles(cr, a, 3, type, s);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_9_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_9_1", Cles::acte, true)
  ListeCodes codes;
  if (cr == CR_OK) cr = a.rechercherProcedures(*e.acte, dateReference_, codes);
  groupesListe(s, GROUPE_CODE, codes);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_10(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_10", Cles::acte, true)
  Texte texte;
  if (cr == CR_OK) cr = a.rechercherConditionsGenerales(*e.acte, texte);
  s.groupe(GROUPE_TEXTE).champ(texte);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_11(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_11", Cles::acte, true)
  Texte texte;
  if (cr == CR_OK) cr = a.rechercherNotesActe(*e.acte, texte);
  s.groupe(GROUPE_TEXTE).champ(texte);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_12(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_12", Cles::activite, true)
  Code categorie;
  Texte libelle;
  if (cr == CR_OK) cr = a.rechercherCategorieMedicale(*e.acte, *e.activite, dateReference_, categorie);
  // An act without a medical category is not an error: the label search is skipped and the group
  // goes out with both fields empty.
  if (cr == CR_OK && categorie.estRenseigne()) cr = a.rechercherLibelleCode(4, categorie, libelle);
  s.groupe(GROUPE_LIBELLE).champ(categorie).champ(libelle);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_13(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_13", Cles::activite, true)
  ListeCodes codes;
  if (cr == CR_OK) cr = a.rechercherActesCompatibles(*e.acte, *e.activite, dateReference_, codes);
  groupesListe(s, GROUPE_CODE, codes);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_14(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_14", Cles::acte, true)
  ListeCodes codes;
  if (cr == CR_OK) cr = a.rechercherActesIncompatibles(*e.acte, dateReference_, codes);
  groupesListe(s, GROUPE_CODE, codes);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_15(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_15", Cles::acte, true)
  Code sexe;
  if (cr == CR_OK) cr = a.rechercherSexeCompatible(*e.acte, sexe);
  s.groupe(GROUPE_CODE).champ(sexe);
  s.ecrire(*this, cr, zout);
  return cr;
}

// Climbs from the act's menu to the root, menu 1, collecting one text per menu. The root itself is
// not put out: an act under menu 57, whose father is 12, whose father is 1, gives the count 2 and
// the texts of 57 then 12. An act placed directly under menu 1 gives the count 0.
Statut FonctionsConsulter::CCAM_16a(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_16a", Cles::acte, true)
  std::uint32_t menu = 0;
  if (cr == CR_OK) cr = a.rechercherCodeMenu(*e.acte, menu);
  TypeListe<Texte> entrees;
  std::vector<std::uint32_t> vus;
  while (cr == CR_OK && menu != 1) {
    // Table 031 is not checked for loops: a menu met twice ends the walk.
    for (std::uint32_t v : vus) {
      if (v == menu) {
        Trace::erreur(M, "Boucle dans l'arborescence des menus au menu %lu", static_cast<unsigned long>(menu));
        cr = CR_PARAMETRE;
      }
    }
    // The inner loop only sets the status, so this test is what leaves the climb, before the
    // repeated menu is read again.
    if (cr != CR_OK) break;
    vus.push_back(menu);
    Texte titre;
    Texte notes;
    cr = a.rechercherTitreMenu(menu, titre);
    if (cr == CR_OK) cr = a.rechercherNotesMenu(menu, notes);
    // The line break is added only when there are notes, so a menu without notes gives its bare
    // title.
    if (cr == CR_OK && notes.lireTaille() != 0) titre = titre + Texte("\n") + notes;
    if (cr == CR_OK) cr = entrees.ajouterElement(titre);
    // The same variable is the key and the result: it becomes the father, which the loop condition
    // then compares with the root.
    if (cr == CR_OK) cr = a.rechercherMenuPere(menu, menu);
  }
  if (cr == CR_OK) {
    // The count comes first in the group, so the reader knows how many text fields follow, from
    // the act's own menu upwards.
    s.groupe(GROUPE_TEXTES).garder(Nombre(entrees.lireNombreElements()));
    for (std::uint32_t i = 0; i < entrees.lireNombreElements(); ++i) s.champ(entrees[i]);
  }
  s.ecrire(*this, cr, zout);
  return cr;
}

// The creation date is given without the date check, as is the end date in CCAM_19: both can be
// asked for an act at a reference date outside its life.
Statut FonctionsConsulter::CCAM_18(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_18", Cles::acte, false)
  Date date;
  if (cr == CR_OK) cr = a.rechercherDateCreation(*e.acte, date);
  s.groupe(GROUPE_DATE).champ(date);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_19(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_19", Cles::acte, false)
  Date date;
  if (cr == CR_OK) cr = a.rechercherDateFin(*e.acte, date);
  s.groupe(GROUPE_DATE).champ(date);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_20(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_20", Cles::activite, true)
  ListeCodes codes;
  if (cr == CR_OK) cr = a.rechercherRMO(*e.acte, *e.activite, codes);
  groupesListe(s, GROUPE_CODE, codes);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_22(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_22", Cles::acte, true)
  Code code;
  ListeCodes codes(1);
  if (cr == CR_OK) cr = a.rechercherAdmissionRemboursement(*e.acte, dateReference_, code);
  if (cr == CR_OK) cr = codes.ajouterElement(code);
  ajouterLibelles(cr, a, 5, codes, s);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_24(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_24", Cles::acte, true)
  Booleen entente;
  if (cr == CR_OK) cr = a.rechercherEntentePrealable(*e.acte, dateReference_, entente);
  s.groupe(GROUPE_BOOLEEN).champ(entente);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_25(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_25", Cles::acte, true)
  ListeCodes codes;
  if (cr == CR_OK) cr = a.rechercherCodesExonerationTM(*e.acte, dateReference_, codes);
  ajouterLibelles(cr, a, 6, codes, s);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_30_1(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_30_1", Cles::acte, true)
  ListeCodes codes;
  if (cr == CR_OK) cr = a.rechercherNaturesAssurance(*e.acte, codes);
  ajouterLibelles(cr, a, 7, codes, s);
  s.ecrire(*this, cr, zout);
  return cr;
}

// Goes from the act to its classes of specialties, then from each class to its specialties at the
// reference date, merged into one list. The first class that fails ends the search, and nothing is
// put out.
Statut FonctionsConsulter::CCAM_32a(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_32a", Cles::activite, true)
  ListeCodes classes;
  ListeCodes specialites;
  if (cr == CR_OK) cr = a.rechercherClassesSpecialitesExecutant(*e.acte, *e.activite, dateReference_, classes);
  for (std::uint32_t i = 0; i < classes.lireNombreElements() && cr == CR_OK; ++i) {
    ListeCodes classe;
    cr = a.rechercherSpecialitesDansClasse(classes[i], dateReference_, classe);
    if (cr == CR_OK) cr = specialites.unionListe(classe);
  }
  // A one-character specialty is written on two ("7" as "07").
  for (std::uint32_t i = 0; i < specialites.lireNombreElements() && cr == CR_OK; ++i) {
    const Code& sp = specialites[i];
    // Padding is done on output only, after the merge, so the union compares the codes as the
    // tables give them. The padded code is a temporary the output has to keep, while a longer code
    // is taken from the list as it is.
    if (sp.lireTaille() == 1)
      s.groupe(GROUPE_CODE).garder(Code(Texte("0") + sp));
    else
      s.groupe(GROUPE_CODE).champ(sp);
  }
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_39(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_39", Cles::phase, true)
  Montant supplement(0.0);
  Date modification;
  if (cr == CR_OK) cr = a.rechercherSupplementCharges(*e.acte, *e.activite, *e.phase, dateReference_, supplement);
  // Asked with the same keys and date as the amount, so the date describes the very supplement put
  // out.
  if (cr == CR_OK)
    cr = a.rechercherDateModificationSupplementCharges(*e.acte, *e.activite, *e.phase, dateReference_, modification);
  s.groupe(GROUPE_MONTANT).champ(supplement);
  s.modification(modification);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_40a(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_40a", Cles::activite, true)
  ListeCodes agrements;
  if (cr == CR_OK) cr = a.rechercherAgrementsRadio(*e.acte, *e.activite, agrements);
  // The approvals themselves are not put out, only whether the list holds at least one.
  s.groupe(GROUPE_BOOLEEN).garder(Booleen(!agrements.estVide()));
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_41(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_41", Cles::acte, true)
  Code code;
  ListeCodes codes(1);
  if (cr == CR_OK) cr = a.rechercherFraisDeplacement(*e.acte, code);
  if (cr == CR_OK) cr = codes.ajouterElement(code);
  ajouterLibelles(cr, a, 8, codes, s);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_42(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_42", Cles::activite, true)
  Code code;
  ListeCodes codes(1);
  Date modification;
  if (cr == CR_OK) cr = a.rechercherCodeRegroupement(*e.acte, *e.activite, dateReference_, code);
  if (cr == CR_OK) cr = codes.ajouterElement(code);
  // Called before the date query so that the label group comes ahead of the modification date
  // group in the output.
  ajouterLibelles(cr, a, 9, codes, s);
  if (cr == CR_OK)
    cr = a.rechercherDateModificationCodeRegroupement(*e.acte, *e.activite, dateReference_, modification);
  s.modification(modification);
  s.ecrire(*this, cr, zout);
  return cr;
}

// An act counts as dental when its medical category is among the values of concept 4 at the
// reference date. The number of teeth is searched and put out for dental acts only; for others the
// output is the single boolean false.
Statut FonctionsConsulter::CCAM_43a(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_43a", Cles::phase, true)
  Code categorie;
  ListeCodes dentaires;
  if (cr == CR_OK) cr = a.rechercherCategorieMedicale(*e.acte, *e.activite, dateReference_, categorie);
  if (cr == CR_OK) cr = a.rechercherValeursConcept(4, dateReference_, dentaires);
  const bool dentaire = cr == CR_OK && dentaires.contient(categorie);
  Code nombre;
  if (dentaire) cr = a.rechercherNombreDents(*e.acte, *e.activite, *e.phase, nombre);
  std::int32_t dents = 0;
  if (dentaire && cr == CR_OK) {
    const char* v = nombre.lireValeur();
    // Starts false for an empty text, so a dental act with no number of teeth is refused like one
    // with a letter in it.
    bool chiffres = v[0] != '\0';
    for (const char* p = v; *p != '\0' && chiffres; ++p) {
      chiffres = *p >= '0' && *p <= '9';
      // The bound keeps the product within 32 bits: the value stays below 1000000, and later
      // digits are still checked but no longer added. "12" gives 1, then 1 * 10 + 2 = 12.
      if (chiffres && dents < 100000) dents = dents * 10 + (*p - '0');
    }
    if (!chiffres) {
      Trace::erreur(M, "Nombre de dents (%s) non numérique", v);
      cr = CR_PARAMETRE;
    }
  }
  s.groupe(GROUPE_BOOLEEN).garder(Booleen(dentaire));
  // The second group depends on the first: a reader must look at the boolean before expecting a
  // number.
  if (dentaire) s.groupe(GROUPE_NOMBRE).garder(Nombre(dents));
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_44(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_44", Cles::phase, true)
  ListeCodes codes;
  if (cr == CR_OK) cr = a.rechercherDentsIncompatibles(*e.acte, *e.activite, *e.phase, codes);
  groupesListe(s, GROUPE_CODE, codes);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_45(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_45", Cles::phase, true)
  Periode age;
  if (cr == CR_OK) cr = a.rechercherAgeMinimal(*e.acte, *e.activite, *e.phase, age);
  s.age(age);
  s.ecrire(*this, cr, zout);
  return cr;
}

Statut FonctionsConsulter::CCAM_46(std::unique_ptr<Zone>& zout) {
  KORVA_CONSULTATION_ACTE("CCAM_46", Cles::phase, true)
  Periode age;
  if (cr == CR_OK) cr = a.rechercherAgeMaximal(*e.acte, *e.activite, *e.phase, age);
  s.age(age);
  s.ecrire(*this, cr, zout);
  return cr;
}

#undef KORVA_CONSULTATION_ACTE

// Does not use the common frame because its input starts with the fund number, ahead of the act,
// activity and phase. The calls below must keep that order, since each one takes the next value of
// the input.
Statut FonctionsConsulter::CCAM_47a(std::unique_ptr<Zone>& zout) {
  BlocOperation bloc(M, "FonctionsConsulter::CCAM_47a");
  Statut& cr = bloc.cr;
  const auto caisse = extraireCode(cr);
  const auto acte = extraireCode(cr);
  const auto activite = extraireCode(cr);
  const auto phase = extrairePhase(cr);
  verifierFinDonnees(cr);
  // The fund is dereferenced only when the whole input was read without error; otherwise the
  // position is 0 and unused.
  const unsigned short position = cr == CR_OK ? positionMajorationDOM(*caisse) : 0;
  // Position 0 means the fund is not an overseas one. The status is tested too, so that an input
  // error is not replaced by this one.
  if (cr == CR_OK && position == 0) {
    Trace::erreur(M, "ERREUR: Le numéro de caisse PS (%s) n'est pas un numéro de DOM.", caisse->lireValeur());
    cr = CR_CAISSE_NON_DOM;
  }
  // Done after the fund check, so a wrong fund is reported ahead of a wrong date.
  if (cr == CR_OK) controlerDateReference(cr, *acte);
  Coefficient majoration;
  Date modification;
  // The position found from the fund selects which overseas increase of the act is read; the
  // modification date is then asked with the same position.
  if (cr == CR_OK) cr = acces_->rechercherMajorationDOM(*acte, *activite, *phase, position, dateReference_, majoration);
  if (cr == CR_OK)
    cr = acces_->rechercherDateModificationMajorationDOM(*acte, *activite, *phase, position, dateReference_,
                                                         modification);
  Sortie s;
  s.groupe(GROUPE_COEFFICIENT).champ(majoration);
  s.modification(modification);
  s.ecrire(*this, cr, zout);
  return cr;
}

}  // namespace tarifref
