// The nine service entries: consult, search by filter and by keyword,
// modify, cancel, yes/no control, rule, complete control and save.
#include <cstring>
#include <new>

#include "../basics/Systeme.h"
#include "../ctrl_in/Controleurs.h"
#include "../manip/FonctionsConsulter.h"
#include "../manip/FonctionsControler.h"
#include "../manip/FonctionsModifier.h"
#include "../manip/Operations.h"
#include "../referent/LectureDonnees.h"
#include "../referent/ModificationDonnees.h"
#include "../regles/FonctionControleComplet.h"
#include "../regles/FonctionsAppliquer.h"
#include "Bibliotheque.h"
#include "Commun.h"

namespace tarifref::interapp {

namespace {

constexpr std::uint16_t GROUPE_RECHERCHE = 3000;
// Capacity given to the code list of the filter search. The keyword search builds its list with
// the default constructor instead, so changing this value affects RechercherParFiltre alone.
constexpr std::uint16_t CAPACITE_RECHERCHE = 8000;
// Longest filter accepted, in characters: "ABCD" passes and "ABCDE" is refused as an invalid
// parameter.
constexpr std::size_t LONGUEUR_MAX_FILTRE = 4;

// The input of a service: required when its root has children; otherwise
// none may be given (its buffer is never read).
[[nodiscard]] Statut verifierEntree(const SuperGroupe* racine, const void* zoneIn, std::uint32_t tailleIn,
                                    std::unique_ptr<Zone>& zin) {
  // The grammar decides whether input is expected, so the service lookup must have filled racine
  // before this call. On the paths that expect no input, zin stays null and the service function
  // receives a null zone.
  if (racine->lireNbFils() > 0) return ControleurParametres::verifierZoneIn(zoneIn, tailleIn, zin);
  // The size alone is tested here: a non-null pointer with size 0 is accepted and ignored, while
  // any non-zero size is refused.
  if (tailleIn != 0) {
    Trace::erreur(TR_CONTROLE, "taille de la zone d'entrée non nulle, alors aucune donnée attendue.");
    return CR_GROUPE_INATTENDU;
  }
  return CR_OK;
}

// Group 3000: the number of codes, then the codes.
[[nodiscard]] Statut zoneRecherche(const ListeCodes& codes, std::unique_ptr<Zone>& zout) {
  // The buffer is sized before anything is written, so this pass has to count exactly the fields
  // that the second pass appends. For 3 codes that makes 4 fields, the count and the three codes,
  // inside one group. A field added to one pass must be added to the other.
  const Nombre nombre(codes.lireNombreElements());
  std::size_t contenu = Zone::calculerTailleChamp(longueurZone(nombre));
  for (std::uint32_t i = 0; i < codes.lireNombreElements(); ++i)
    contenu += Zone::calculerTailleChamp(longueurZone(codes[i]));
  // The nothrow form turns a failed allocation of the Zone object into a null pointer, and ok() is
  // asked as well before the zone is used. Both failures give the same memory status.
  zout.reset(new (std::nothrow) Zone(Zone::calculerTailleGroupe(contenu)));
  if (!zout || !zout->ok()) return CR_MEMOIRE_SYSTEME;
  // The group has to be opened before its fields, and the count comes before the codes so that a
  // reader knows how many follow. The first append that fails stops the sequence and its status is
  // returned.
  Statut cr = zout->ajouterGroupe(GROUPE_RECHERCHE);
  if (cr == CR_OK) cr = zout->ajouterChamp(nombre);
  for (std::uint32_t i = 0; i < codes.lireNombreElements() && cr == CR_OK; ++i) cr = zout->ajouterChamp(codes[i]);
  return cr;
}

// Only a modify or cancel that succeeded changed anything: one that fails
// leaves the tables as they were, and the flag with them.
void noterModification(Statut cr) {
  // The flag is raised here and never lowered: a later failed operation must not hide an earlier
  // successful one that is still unsaved. SauvegarderReferentiel clears it once the save has
  // succeeded.
  if (cr == CR_OK) etat().modifie = true;
}

// A write service's operation, run with the writer admitted.
template <class F>
[[nodiscard]] Statut avecEcriture(EtatBibliotheque& e, F operation) {
  // The admission lives until this function returns, so the operation and the update of the flag
  // both run before the writer is released. SauvegarderReferentiel also reads and clears the flag
  // with the writer admitted, which keeps the flag in step with the tables it describes.
  Admission<ModificationDonnees> ecriture(e.referentiel.get());
  Statut cr = ecriture.admettre(&ModificationDonnees::verrouillerEcriture);
  // A refused access skips the operation, and the refusal itself becomes the status of the
  // service.
  if (cr == CR_OK) {
    cr = operation(ecriture.acces());
    noterModification(cr);
  }
  return cr;
}

}  // namespace

// Runs a consult service chosen by name. The checks form a chain in which each step runs only
// while cr is still CR_OK, so the first failure decides the status and later steps may rely on
// what earlier ones filled in (date, racine, numero, zin). The output zone is handed over at the
// very end, so a failure on the way leaves the caller with NULL and 0.
[[nodiscard]] Statut ConsulterDonnee(const char* identifiant, const char* dateReference, const void* zoneIn,
                                     std::uint32_t tailleIn, void** zoneOut, std::uint32_t* tailleOut) {
  viderSorties(zoneOut, tailleOut);
  // The arguments have not been checked yet at this point, hence texte(), which keeps a null
  // pointer away from the %s format.
  Trace::debutService("VKD_ConsulterDonnee : identifiant = %s, dateReference = %s", texte(identifiant),
                      texte(dateReference));
  BlocService bloc(TR_CONSULTATION, "VKD_ConsulterDonnee");
  // cr is a reference to the status held by the trace block, not a copy. The block's destructor
  // therefore traces the final value on every return path, including the early ones.
  Statut& cr = bloc.cr;
  EtatBibliotheque& e = etat();
  std::unique_ptr<Date> date;
  cr = verifierReferentiel();
  if (cr == CR_OK) cr = ControleurParametres::verifierChaine(identifiant, true);
  if (cr == CR_OK) cr = ControleurParametres::verifierDate(dateReference, date);
  if (cr == CR_OK) cr = ControleurParametres::verifierZoneOut(zoneOut, tailleOut);
  // "Dump" is handled before the grammar lookup, so it needs no entry there. It still has to pass
  // the date and output pointer checks above, its input zone is not looked at, and the outputs
  // stay at NULL and 0 although the status is CR_OK.
  if (cr == CR_OK && Systeme::comparerIdentifiant(identifiant, "Dump") == 0) {
    e.referentiel->dump(TR_CONSULTATION);
    return cr;
  }
  const SuperGroupe* racine = nullptr;
  Interface::Identifiant numero = 0;
  if (cr == CR_OK) cr = e.grammaire.lireSuperGroupeConsulter(identifiant, racine, numero);
  std::unique_ptr<Zone> zin;
  if (cr == CR_OK) cr = verifierEntree(racine, zoneIn, tailleIn, zin);
  std::unique_ptr<Zone> zout;
  if (cr == CR_OK) {
    // The block limits how long the reader stays admitted: the access is released at its closing
    // brace, before the output is handed over. The functions object holds a pointer to the access,
    // so it is declared inside and destroyed first.
    Admission<LectureDonnees> lecture(e.referentiel.get());
    cr = lecture.admettre(&LectureDonnees::verrouillerLecture);
    if (cr == CR_OK) {
      FonctionsConsulter fonctions(*date, zin.get(), racine, &lecture.acces());
      cr = fonctions.executer(numero, zout);
    }
  }
  if (cr == CR_OK) remettre(zout, zoneOut, tailleOut);
  return cr;
}

// Lists the act codes matching a filter of at most four capital letters. Finding no code is
// reported as CR_ACTE_NON_TROUVE rather than as an empty list, so a successful answer holds at
// least one code.
[[nodiscard]] Statut RechercherParFiltre(const char* filtre, void** zoneOut, std::uint32_t* tailleOut) {
  viderSorties(zoneOut, tailleOut);
  Trace::debutService("VKD_RechercherParFiltre : filtre = %s", texte(filtre));
  BlocService bloc(TR_CONSULTATION, "VKD_RechercherParFiltre");
  Statut& cr = bloc.cr;
  EtatBibliotheque& e = etat();
  cr = verifierReferentiel();
  if (cr == CR_OK) cr = ControleurParametres::verifierChaine(filtre, false);
  if (cr == CR_OK) {
    // strlen relies on verifierChaine having accepted the pointer just before.
    const std::size_t n = std::strlen(filtre);
    bool lettres = n <= LONGUEUR_MAX_FILTRE;
    // The loop stops at the first character outside A to Z: "AB" passes, while "Ab" and "A1" are
    // refused. An empty filter that got past verifierChaine passes here too, because the loop has
    // nothing to reject.
    for (std::size_t i = 0; i < n && lettres; ++i) lettres = filtre[i] >= 'A' && filtre[i] <= 'Z';
    if (!lettres) cr = CR_PARAMETRE_INVALIDE;
  }
  if (cr == CR_OK) cr = ControleurParametres::verifierZoneOut(zoneOut, tailleOut);
  // Declared outside the access block because the codes are still needed after the reader has been
  // released, when the output zone is built from them.
  ListeCodes codes(CAPACITE_RECHERCHE);
  if (cr == CR_OK) {
    Admission<LectureDonnees> lecture(e.referentiel.get());
    cr = lecture.admettre(&LectureDonnees::verrouillerLecture);
    if (cr == CR_OK) cr = lecture.acces().rechercherCodesActes(codes, filtre);
    if (cr == CR_OK && codes.estVide()) {
      Trace::erreur(TR_CONSULTATION, "aucun code acte ne correspond au filtre %s.", filtre);
      cr = CR_ACTE_NON_TROUVE;
    }
  }
  std::unique_ptr<Zone> zout;
  if (cr == CR_OK) cr = zoneRecherche(codes, zout);
  if (cr == CR_OK) remettre(zout, zoneOut, tailleOut);
  return cr;
}

// Lists the act codes indexed under a keyword, within the frames selected by cadreRecherche. The
// search uses the canonical form of the keyword, whereas the trace messages show it as the caller
// typed it.
[[nodiscard]] Statut RechercherParMotCle(const char* motCle, std::uint32_t cadreRecherche, void** zoneOut,
                                         std::uint32_t* tailleOut) {
  viderSorties(zoneOut, tailleOut);
  Trace::debutService("VKD_RechercherParMotCle : motCle = %s, cadreRecherche = %lu", texte(motCle),
                      static_cast<unsigned long>(cadreRecherche));
  BlocService bloc(TR_CONSULTATION, "VKD_RechercherParMotCle");
  Statut& cr = bloc.cr;
  EtatBibliotheque& e = etat();
  cr = verifierReferentiel();
  if (cr == CR_OK) cr = ControleurParametres::verifierChaine(motCle, true);
  if (cr == CR_OK) cr = ControleurParametres::verifierZoneOut(zoneOut, tailleOut);
  ListeCodes codes;
  if (cr == CR_OK) {
    Admission<LectureDonnees> lecture(e.referentiel.get());
    cr = lecture.admettre(&LectureDonnees::verrouillerLecture);
    // This is reached with a non-null keyword even if the access was refused, because the
    // enclosing block requires the string check to have passed. A refused access then skips the
    // steps that follow.
    Texte canonique(motCle);
    canonique.transformerFormeCanonique(true);
    // A keyword none of whose characters has a canonical form reduces to
    // nothing (the canonical transform then leaves the text as it was).
    bool garde = false;
    // The test reads the original keyword, since the canonical text cannot show that nothing
    // survived. One character with a non-zero table entry is enough to stop the loop. The cast to
    // unsigned char keeps the index from going negative for accented characters on platforms where
    // char is signed.
    for (const char* c = motCle; cr == CR_OK && *c != '\0' && !garde; ++c)
      garde = Texte::tableauConvertionMotCleCanonique[static_cast<unsigned char>(*c)] != 0;
    if (cr == CR_OK && !garde) {
      Trace::erreur(TR_CONSULTATION, "Mot clé canonique vide");
      cr = CR_PARAMETRE_INVALIDE;
    }
    // Frame 0 searches every frame.
    if (cr == CR_OK)
      cr = lecture.acces().rechercherActesIndexes(canonique, cadreRecherche == 0 ? 0xFFFFFFFFu : cadreRecherche, codes);
    if (cr == CR_OK && codes.estVide()) {
      Trace::erreur(TR_CONSULTATION, "Aucun code acte ne correspond au mot clé %s.", motCle);
      cr = CR_ACTE_NON_TROUVE;
    }
  }
  std::unique_ptr<Zone> zout;
  if (cr == CR_OK) cr = zoneRecherche(codes, zout);
  if (cr == CR_OK) remettre(zout, zoneOut, tailleOut);
  return cr;
}

// Runs a modify service taking effect at dateEffet. An input zone is checked unconditionally,
// before the grammar is consulted, unlike AnnulerModification where the grammar says whether one
// is expected. There is no output: the status is the whole answer.
[[nodiscard]] Statut ModifierDonnee(const char* identifiant, const char* dateEffet, const void* zoneIn,
                                    std::uint32_t tailleIn) {
  Trace::debutService("VKD_ModifierDonnee : identifiant = %s, dateEffet = %s", texte(identifiant), texte(dateEffet));
  BlocService bloc(TR_MODIFICATION, "VKD_ModifierDonnee");
  Statut& cr = bloc.cr;
  EtatBibliotheque& e = etat();
  std::unique_ptr<Date> date;
  std::unique_ptr<Zone> zin;
  const SuperGroupe* racine = nullptr;
  Interface::Identifiant numero = 0;
  cr = verifierReferentiel();
  if (cr == CR_OK) cr = ControleurParametres::verifierChaine(identifiant, true);
  if (cr == CR_OK) cr = ControleurParametres::verifierDate(dateEffet, date);
  if (cr == CR_OK) cr = ControleurParametres::verifierZoneIn(zoneIn, tailleIn, zin);
  if (cr == CR_OK) cr = e.grammaire.lireSuperGroupeModifier(identifiant, racine, numero);
  if (cr == CR_OK) {
    // The lambda captures by reference, which works because avecEcriture calls it before
    // returning. date, zin and racine have all been filled by then, since the checks above must
    // have succeeded to get here.
    cr = avecEcriture(e, [&](ModificationDonnees& acces) {
      FonctionsModifier fonctions(*date, zin.get(), racine, &acces);
      return fonctions.executer(numero);
    });
  }
  return cr;
}

// Runs a cancel service, which takes no date.
[[nodiscard]] Statut AnnulerModification(const char* identifiant, const void* zoneIn, std::uint32_t tailleIn) {
  Trace::debutService("VKD_AnnulerModification : identifiant = %s", texte(identifiant));
  BlocService bloc(TR_MODIFICATION, "VKD_AnnulerModification");
  Statut& cr = bloc.cr;
  EtatBibliotheque& e = etat();
  std::unique_ptr<Zone> zin;
  const SuperGroupe* racine = nullptr;
  Interface::Identifiant numero = 0;
  cr = verifierReferentiel();
  if (cr == CR_OK) cr = ControleurParametres::verifierChaine(identifiant, true);
  if (cr == CR_OK) cr = e.grammaire.lireSuperGroupeAnnuler(identifiant, racine, numero);
  // The lookup has to come before the input check here, because verifierEntree reads the root to
  // learn whether the service expects data. With none expected, FonctionsAnnuler receives a null
  // zone.
  if (cr == CR_OK) cr = verifierEntree(racine, zoneIn, tailleIn, zin);
  if (cr == CR_OK) {
    // A successful cancel raises the unsaved flag just as a modify does, so it also has to be
    // saved to last beyond the loaded state.
    cr = avecEcriture(e, [&](ModificationDonnees& acces) {
      FonctionsAnnuler fonctions(zin.get(), racine, &acces);
      return fonctions.executer(numero);
    });
  }
  return cr;
}

// Answers a yes/no question about the input data by writing 'O' or 'N' to resultat, a single
// character with no terminator. The status tells whether the control could run, and the character
// carries its answer.
[[nodiscard]] Statut ControlerDonnees(const char* identifiant, const char* dateReference, const void* zoneIn,
                                      std::uint32_t tailleIn, char* resultat) {
  Trace::debutService("VKD_ControlerDonnees : identifiant = %s, dateReference = %s", texte(identifiant),
                      texte(dateReference));
  BlocService bloc(TR_REGLES, "VKD_ControlerDonnees");
  Statut& cr = bloc.cr;
  EtatBibliotheque& e = etat();
  std::unique_ptr<Date> date;
  std::unique_ptr<Zone> zin;
  const SuperGroupe* racine = nullptr;
  Interface::Identifiant numero = 0;
  cr = verifierReferentiel();
  if (cr == CR_OK) cr = ControleurParametres::verifierChaine(identifiant, true);
  if (cr == CR_OK) cr = ControleurParametres::verifierDate(dateReference, date);
  if (cr == CR_OK) cr = ControleurParametres::verifierZoneIn(zoneIn, tailleIn, zin);
  if (cr == CR_OK) cr = ControleurParametres::verifierPointeur(resultat, true);
  if (cr == CR_OK) cr = e.grammaire.lireSuperGroupeControler(identifiant, racine, numero);
  if (cr == CR_OK) {
    Admission<LectureDonnees> lecture(e.referentiel.get());
    cr = lecture.admettre(&LectureDonnees::verrouillerLecture);
    // Declared after lecture, so it is destroyed before the access is released. The controls are
    // built over that access and must not outlive it.
    std::unique_ptr<ControlesReglementation> reglementation;
    // An empty std::function would throw if called, so it is tested first. A missing factory and a
    // factory that returns null both end in the branch below.
    if (cr == CR_OK && e.fabriqueReglementation) reglementation = e.fabriqueReglementation(lecture.acces());
    if (cr == CR_OK && !reglementation) {
      // Without the regulation's controls no control service can run.
      Trace::erreur(TR_REGLES, "Contrôles de la réglementation indisponibles pour l'identifiant (%d)", int{numero});
      cr = CR_SANS_OPERATION;
    } else if (cr == CR_OK) {
      FonctionsControler fonctions(*date, zin.get(), racine, reglementation.get());
      Booleen reponse;
      cr = fonctions.executer(numero, reponse);
      *resultat = reponse ? 'O' : 'N';
    }
  }
  // Conversion comes last so that it covers every failure above: an internal 0xD000, for example,
  // leaves as 0xD100. The consult, search, modify and cancel entries return their statuses without
  // this step.
  cr = convertirCodeRetour(cr);
  return cr;
}

// Applies a rule to the input data and returns its result as a zone. Success and the two warning
// statuses deliver an output; any other status leaves NULL and 0.
[[nodiscard]] Statut AppliquerRegle(const char* identifiant, const void* zoneIn, std::uint32_t tailleIn, void** zoneOut,
                                    std::uint32_t* tailleOut) {
  viderSorties(zoneOut, tailleOut);
  Trace::debutService("VKD_AppliquerRegle : identifiant = %s", texte(identifiant));
  BlocService bloc(TR_REGLES, "VKD_AppliquerRegle");
  Statut& cr = bloc.cr;
  EtatBibliotheque& e = etat();
  std::unique_ptr<Zone> zin;
  const SuperGroupe* racine = nullptr;
  Interface::Identifiant numero = 0;
  cr = verifierReferentiel();
  if (cr == CR_OK) cr = ControleurParametres::verifierChaine(identifiant, true);
  if (cr == CR_OK) cr = ControleurParametres::verifierZoneIn(zoneIn, tailleIn, zin);
  if (cr == CR_OK) cr = ControleurParametres::verifierZoneOut(zoneOut, tailleOut);
  if (cr == CR_OK) cr = e.grammaire.lireSuperGroupeRegle(identifiant, racine, numero);
  std::unique_ptr<Zone> zout;
  if (cr == CR_OK) {
    Admission<LectureDonnees> lecture(e.referentiel.get());
    cr = lecture.admettre(&LectureDonnees::verrouillerLecture);
    if (cr == CR_OK) {
      // The regulation and pricing objects work on the admitted access and are passed by pointer,
      // so all of them stay inside the block and are destroyed before the reader is released.
      Reglementation reglementation(&lecture.acces());
      Tarification tarification(&lecture.acces());
      FonctionsAppliquer fonctions(zin.get(), racine, &lecture.acces(), &reglementation, &tarification);
      cr = fonctions.executer(numero, zout);
    }
  }
  // A rule's warnings come with its result.
  if (cr == CR_OK || cr == CR_AVERTISSEMENT_1 || cr == CR_AVERTISSEMENT_2) remettre(zout, zoneOut, tailleOut);
  // The handover above compares against the unconverted statuses, so the conversion has to stay
  // after it. A warning such as 0xD112 passes through unchanged.
  cr = convertirCodeRetour(cr);
  return cr;
}

// Runs the complete control, whose root comes from the grammar without a service name. Two results
// come back separately: the output zone, and the worst error level found, which is folded into the
// status.
[[nodiscard]] Statut ControleComplet(const void* zoneIn, std::uint32_t tailleIn, void** zoneOut,
                                     std::uint32_t* tailleOut) {
  viderSorties(zoneOut, tailleOut);
  Trace::debutService("VKD_ControleComplet");
  BlocService bloc(TR_REGLES, "VKD_ControleComplet");
  Statut& cr = bloc.cr;
  EtatBibliotheque& e = etat();
  std::unique_ptr<Zone> zin;
  const SuperGroupe* racine = nullptr;
  cr = verifierReferentiel();
  if (cr == CR_OK) cr = ControleurParametres::verifierZoneIn(zoneIn, tailleIn, zin);
  if (cr == CR_OK) cr = ControleurParametres::verifierZoneOut(zoneOut, tailleOut);
  if (cr == CR_OK) cr = e.grammaire.lireSuperGroupeControleComplet(racine);
  std::unique_ptr<Zone> zout;
  // Starts at 0, which means no error level. It is declared outside the access block because the
  // status is computed from it after the reader has been released.
  unsigned short niveau = 0;
  if (cr == CR_OK) {
    Admission<LectureDonnees> lecture(e.referentiel.get());
    cr = lecture.admettre(&LectureDonnees::verrouillerLecture);
    if (cr == CR_OK) {
      racine->dump();
      Reglementation reglementation(&lecture.acces());
      Tarification tarification(&lecture.acces());
      FonctionControleComplet fonctions(zin.get(), racine, &reglementation, &tarification);
      cr = fonctions.executer(zout, niveau);
    }
  }
  // The zone must be handed over before the level is merged into the status. Once cr becomes a
  // level status it no longer equals CR_OK, and the caller would lose the details of the errors
  // found.
  if (cr == CR_OK) remettre(zout, zoneOut, tailleOut);
  if (cr == CR_OK && niveau != 0) {
    Trace::erreur(TR_REGLES, "Le contrôle complet a détecté des erreurs de niveau %hu",
                  static_cast<unsigned short>(niveau));
    // Level 1 gives 0xD121 and level 2 gives 0xD122; level 0 leaves CR_OK.
    cr = static_cast<Statut>(CR_NIVEAU_CONTROLE + niveau);
  }
  cr = convertirCodeRetour(cr);
  return cr;
}

// Saves the referential with an optional comment, raising its revision number. A null comment and
// an empty one are treated alike.
[[nodiscard]] Statut SauvegarderReferentiel(const char* commentaire) {
  Trace::debutService("VKD_SauvegarderReferentiel : commentaire = %s", texte(commentaire));
  BlocService bloc(TR_SAUVEGARDE, "VKD_SauvegarderReferentiel");
  Statut& cr = bloc.cr;
  EtatBibliotheque& e = etat();
  cr = verifierReferentiel();
  // Computed before the status is looked at, hence the guard against a null pointer.
  const std::size_t longueur = commentaire != nullptr ? std::strlen(commentaire) : 0;
  // A comment of 200 characters is accepted and one of 201 is refused.
  if (cr == CR_OK && longueur > TAILLE_MAX_COMMENTAIRE) {
    Trace::erreur(TR_SAUVEGARDE, "La taille du commentaire est superieure à 200 caractères.");
    cr = CR_PARAMETRE_INVALIDE;
  }
  // The comment ends the header line of the modifications file: a line end
  // or an end-of-file mark in it would make the file unreadable.
  if (cr == CR_OK && longueur != 0 && std::strpbrk(commentaire, "\r\n\x1A") != nullptr) {
    Trace::erreur(TR_SAUVEGARDE, "Le commentaire contient un caractère de fin de ligne.");
    cr = CR_PARAMETRE_INVALIDE;
  }
  if (cr != CR_OK) return cr;
  // Saving takes the write access because it also changes the referential: the comment and the
  // revision number are updated in memory before the file is written.
  Admission<ModificationDonnees> ecriture(e.referentiel.get());
  cr = ecriture.admettre(&ModificationDonnees::verrouillerEcriture);
  if (cr != CR_OK) return cr;
  // With no change and no comment the call succeeds without writing anything, and the revision
  // stays as it is. A comment alone is enough to force a save, even when no data changed.
  if (!e.modifie && longueur == 0) {
    Trace::ecrire(TR_SAUVEGARDE, "Aucune modification à sauvegarder ; cr = 0x%04X", unsigned{cr});
    return cr;
  }
  ModificationDonnees& acces = ecriture.acces();
  // Without a new comment, the one already in the referential is kept.
  if (longueur != 0) cr = acces.modifierCommentaireReferentiel(Texte(commentaire));
  if (cr == CR_OK) {
    Nombre revision;
    cr = acces.lireNumeroRevisionReferentiel(revision);
    // The revision is 16 bits in the file: it stays at its maximum.
    const std::int32_t suivante = revision.lireValeur() >= 0xFFFF ? 0xFFFF : revision.lireValeur() + 1;
    if (cr == CR_OK) cr = acces.modifierNumeroRevisionReferentiel(Nombre(suivante));
  }
  if (cr == CR_OK) cr = e.referentiel->sauvegarderModifications();
  // Cleared only after the write succeeded, so that changes still waiting after a failed save are
  // taken up by the next call.
  if (cr == CR_OK) e.modifie = false;
  return cr;
}

}  // namespace tarifref::interapp
