// Start-up and shutdown, the trace and memory services and the version of
// the referential library.
#include "Bibliotheque.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "../basics/FichierIni.h"
#include "../basics/Systeme.h"
#include "../basics/Trace.h"
#include "../ctrl_in/Controleurs.h"
#include "../manip/Operations.h"
#include "../referent/LectureDonnees.h"
#include "../referent/ModificationDonnees.h"
#include "../regles/Reglementation.h"
#include "Commun.h"

namespace tarifref::interapp {

namespace {

constexpr std::uint16_t GROUPE_VERSION = 3600;
// The two numbers name the version files written by InitLIB: this one receives VERSION_LOGICIELLE,
// the next one the referential's variant and version. Both are also passed to the clean-up of
// abandoned temporaries, so a further version file would have to be added there too.
constexpr unsigned short NUMERO_VERSION_BIBLIOTHEQUE = 20;
constexpr unsigned short NUMERO_VERSION_DONNEES = 21;
constexpr std::size_t LONGUEUR_MAX_PAIRE = 99;

// One side of a "module:level" pair of the module list: the characters up
// to the separator or the end of the text (at most 99 kept); the position
// moves to the separator.
std::string lirePartie(const std::string& texte, std::size_t& position, char separateur) {
  // When the separator is absent, find gives npos and the minimum brings it back to the end of the
  // text. On "3:5" from position 0 with ':', fin is 1, the part is "3" and the position stops on
  // the ':', which the caller must step over.
  const std::size_t fin = std::min(texte.find(separateur, position), texte.size());
  // The bound shortens only the text returned. The position still moves to the separator, so the
  // characters dropped are not taken for the next part.
  std::string partie = texte.substr(position, std::min(fin - position, LONGUEUR_MAX_PAIRE));
  position = fin;
  return partie;
}

// The position may reach the end of the text, so callers test it again before they read.
void sauterBlancs(const std::string& texte, std::size_t& position) {
  while (position < texte.size() && (texte[position] == ' ' || texte[position] == '\t')) ++position;
}

// Read as strtol does; an empty text gives false.
bool lireEntier(const std::string& texte, long& valeur) {
  // The empty text is refused here because strtol would turn it into 0, a valid module and a valid
  // level. Characters after the digits are ignored: "5 " gives 5.
  if (texte.empty()) return false;
  valeur = std::strtol(texte.c_str(), nullptr, 10);
  return true;
}

}  // namespace

// The single state shared by the services, built at the first call. It holds the grammar, the
// referential and the flags that must stay consistent from one service to the next.
EtatBibliotheque& etat() {
  static EtatBibliotheque e;
  return e;
}

// Moves three general statuses into the 0xD1xx family of the rule and control services; the last
// two are VKD_ERR_REGLE_CLE and VKD_ERR_REGLE_DATE of the public header. Every other status passes
// unchanged, so located zone faults keep their ordinal.
[[nodiscard]] Statut convertirCodeRetour(Statut cr) {
  switch (cr) {
    case CR_SERVICE_INCONNU:
      return CR_REGLE_INCONNUE;
    case CR_CLE_ABSENTE:
      return 0xD102;
    case CR_AUCUN_HISTORIQUE:
      return 0xD103;
    default:
      return cr;
  }
}

// Both the grammar and the referential are required. InitLIB frees both when it fails and TermLIB
// frees them together, so a half-loaded state is answered as not loaded.
[[nodiscard]] Statut verifierReferentiel() {
  Trace::debut(TR_CONTROLE, "verifierReferentiel");
  const EtatBibliotheque& e = etat();
  Statut cr = CR_OK;
  if (!e.grammaire.estInitialise() || !e.referentiel) {
    Trace::erreur(TR_CONTROLE, "Référentiel non chargé.");
    cr = CR_NON_CHARGE;
  }
  Trace::fin(TR_CONTROLE, "cr = 0x%04x", unsigned{cr});
  return cr;
}

void initialiserTrace(const FichierIni& ini) {
  EtatBibliotheque& e = etat();
  if (e.traceInitialisee) return;
  // Set before the settings are looked up, so only the first call counts, even if it finds
  // nothing. A new InitLIB after TermLIB leaves the trace levels as they are.
  e.traceInitialisee = true;
  // The levels change on the way: lines, no block.
  Trace::ecrire(TR_SYSTEME, "initialiserTrace");
  const char* fichier = ini.lireValeur("VKD", "FichierTrace");
  const char* mode = ini.lireValeur("VKD", "ModeTrace");
  const char* modules = ini.lireValeur("VKD", "ModulesTrace");
  if (fichier == nullptr || mode == nullptr || modules == nullptr) {
    Trace::ecrire(TR_SYSTEME, "Pas d'informations suffisantes dans le fichier d'initialisation.");
    return;
  }
  Trace::ecrire(TR_SYSTEME, "fichier = %s, mode = %s, modules = %s", fichier, mode, modules);
  const std::string liste = modules;
  std::size_t position = 0;
  // Each turn consumes one pair and at least one character, so the loop ends. With "0:3, 2:10" the
  // first turn reads "0" and "3" and steps over the comma; the second skips the blank and reads
  // "2" and "10".
  while (position < liste.size()) {
    sauterBlancs(liste, position);
    // Blanks after the last comma end the list here rather than being reported as an incorrect
    // module.
    if (position >= liste.size()) break;
    const std::string textModule = lirePartie(liste, position, ':');
    // A pair without ':' has no level.
    std::string texteNiveau;
    // False when lirePartie ran to the end without a ':'. The level text then stays empty and
    // lireEntier refuses it below.
    if (position < liste.size()) {
      ++position;
      sauterBlancs(liste, position);
      texteNiveau = lirePartie(liste, position, ',');
      if (position < liste.size()) ++position;
    }
    long module = 0;
    long niveau = 0;
    // The ranges are checked on the long values, before the casts to narrower types: a level of
    // 256 would otherwise become 0. A refused pair is traced and skipped, and the following ones
    // are still applied.
    if (!lireEntier(textModule, module) || module < 0 || module >= Trace::TRACE_NB_MODULES) {
      Trace::erreur(TR_SYSTEME, "numéro de module (%s) incorrect", textModule.c_str());
    } else if (!lireEntier(texteNiveau, niveau) || niveau < 0 || niveau > 255) {
      Trace::erreur(TR_SYSTEME, "niveau de profondeur (%s) incorrect", texteNiveau.c_str());
    } else {
      Trace::ecrire(TR_SYSTEME, "module = %d, niveau = %d", static_cast<int>(module), static_cast<int>(niveau));
      const Statut cr =
          Trace::activer(fichier, mode, static_cast<unsigned short>(module), static_cast<unsigned char>(niveau));
      Trace::ecrire(TR_SYSTEME, "Trace::activer -> 0x%04X", unsigned{cr});
    }
  }
}

// Each step runs only while cr is CR_OK, and a failure falls through to the common clean-up near
// the end. A separate status, version, collects the troubles that do not prevent the library from
// starting.
[[nodiscard]] Statut InitLIB() {
  Trace::debutService("VKD_InitLIB");
  EtatBibliotheque& e = etat();
  Statut cr = CR_OK;
  Statut version = CR_OK;
  if (e.grammaire.estInitialise() && e.referentiel) {
    Trace::erreur(TR_CHARGEMENT, "Référentiel déjà chargé.");
    cr = CR_DEJA_CHARGE;
  }
  FichierIni ini;
  // "korva.ini" decides which files are read and written: one that is not a
  // regular file, or that another user could have written, is not read (and
  // sets up no trace).
  Statut lu = CR_OK;
  if (cr == CR_OK) {
    // Only the two statuses tested below stop the start-up. With another one, such as a malformed
    // line, it goes on with the values that could be read, and a missing repertoiretable is caught
    // later.
    lu = ini.parserKorvaIni();
    if (lu == CR_INI_OUVERTURE) cr = CR_CONFIGURATION;
    if (lu == CR_INI_NON_PROTEGE) cr = CR_CONFIGURATION_NON_PROTEGEE;
  }
  // Called even after a refusal, when ini has given no usable settings. It comes before the block
  // is opened because it may change the trace levels between an opening and a closing line.
  initialiserTrace(ini);
  BlocService bloc(TR_CHARGEMENT, "VKD_InitLIB");
  if (lu == CR_INI_OUVERTURE || lu == CR_INI_NON_PROTEGE)
    Trace::erreur(TR_CHARGEMENT, "Fichier de configuration %s/korva.ini refusé : %s", Systeme::REPERTOIRE_SYSTEME,
                  ini.lireRaisonRefus());
  const char* repertoire = nullptr;
  if (cr == CR_OK) {
    repertoire = ini.lireValeur("VKD", "repertoiretable");
    if (repertoire == nullptr) {
      Trace::erreur(TR_CHARGEMENT, "Pas de repertoiretable dans la section VKD.");
      cr = CR_CONFIGURATION;
    }
  }
  if (cr == CR_OK) {
    const char* modification = ini.lireValeur("VKD", "repertoireModification");
    if (modification == nullptr) modification = repertoire;
    e.referentiel.reset(new (std::nothrow) Referentiel());
    if (!e.referentiel) {
      Trace::erreur(TR_CHARGEMENT, "Construction du référentiel impossible.");
      cr = CR_MEMOIRE;
    } else {
      cr =
          e.referentiel->chargerReferentiel(repertoire, modification, VERSION_LOGICIELLE, VERSION_MINIMALE_REFERENTIEL);
      e.modifie = false;
    }
  }
  if (cr == CR_OK) {
    // The grammar is read from the referential through this access, so the read lock must be
    // granted before initialiser is called.
    Admission<LectureDonnees> lecture(e.referentiel.get());
    cr = lecture.admettre(&LectureDonnees::verrouillerLecture);
    if (cr == CR_OK) cr = e.grammaire.initialiser(&lecture.acces());
    if (cr == CR_OK) {
      // The component version files: the referential's variant and version,
      // then the library's.
      std::string travail;
      Code variante;
      Code versionReferentiel;
      // From here on failures go to version, not cr: the referential stays loaded and usable, and
      // the host receives the status as a warning.
      version = SuiviDeParc::lireRepertoire(travail);
      if (version == CR_OK)
        SuiviDeParc::retirerTemporairesAbandonnes(travail.c_str(),
                                                  {NUMERO_VERSION_DONNEES, NUMERO_VERSION_BIBLIOTHEQUE});
      if (version == CR_OK) version = lecture.acces().lireVariante(variante);
      if (version == CR_OK) version = lecture.acces().lireVersionReferentiel(versionReferentiel);
      if (version == CR_OK) {
        // One character of the variant, then at most four of the version: variant "X" and version
        // "123456" give "X1234".
        std::string donnees(1, variante.lireValeur()[0]);
        donnees += std::string(versionReferentiel.lireValeur()).substr(0, 4);
        version = SuiviDeParc::sauvegarderVersion(travail.c_str(), NUMERO_VERSION_DONNEES, donnees.c_str());
      }
      if (version == CR_OK)
        version = SuiviDeParc::sauvegarderVersion(travail.c_str(), NUMERO_VERSION_BIBLIOTHEQUE, VERSION_LOGICIELLE);
    }
  }
  // The control services ask the regulation's yes/no controls.
  if (cr == CR_OK && !e.fabriqueReglementation)
    e.fabriqueReglementation = [](LectureDonnees& acces) -> std::unique_ptr<ControlesReglementation> {
      // Built on request for the access the caller supplies, which is passed by address and so
      // must remain valid while the controls use it. The factory is installed once and is kept by
      // TermLIB.
      return std::make_unique<Reglementation>(&acces);
    };
  // The already-loaded case is left out because the state then belongs to an earlier successful
  // start; freeing it would drop a working referential and its unsaved modifications.
  if (cr != CR_OK && cr != CR_DEJA_CHARGE) {
    if (e.grammaire.estInitialise()) e.grammaire.liberer();
    e.referentiel.reset();
  }
  // A blocking failure takes precedence; the version file warning is returned only when the
  // library has started.
  bloc.cr = cr != CR_OK ? cr : version;
  return bloc.cr;
}

[[nodiscard]] Statut TermLIB() {
  Trace::debutService("VKD_TermLIB");
  BlocService bloc(TR_CHARGEMENT, "VKD_TermLIB");
  EtatBibliotheque& e = etat();
  bloc.cr = verifierReferentiel();
  if (bloc.cr == CR_OK) {
    Admission<ModificationDonnees> ecriture(e.referentiel.get());
    // Write access is requested although nothing is written: the referential is about to be
    // destroyed. If it is refused, grammar and referential stay loaded and the host may call
    // again.
    bloc.cr = ecriture.admettre(&ModificationDonnees::verrouillerEcriture);
    if (bloc.cr == CR_OK) {
      // The access goes with the referential: released first.
      ecriture.liberer();
      e.grammaire.liberer();
      e.referentiel.reset();
    }
  }
  return bloc.cr;
}

[[nodiscard]] Statut InitTrace(const char* nomFichier, const char* modeOuverture, std::uint16_t module,
                               std::uint8_t niveau) {
  Trace::debutService("VKD_InitTrace : nomFichier = %s, modeOuverture = %s, module = %d, niveau = %d",
                      texte(nomFichier), texte(modeOuverture), int{module}, int{niveau});
  Statut cr = CR_OK;
  // The module is unsigned, so only the upper bound needs a test, and the type of niveau already
  // limits it to 255. No loaded referential is required.
  if (module >= Trace::TRACE_NB_MODULES) {
    Trace::erreur(TR_CONTROLE, "numéro de module incorrect.");
    cr = CR_MODULE_TRACE;
  } else {
    cr = Trace::activer(nomFichier, modeOuverture, module, niveau);
  }
  // The levels may have changed: a closing line, not a block.
  Trace::debutFin(TR_SYSTEME, "VKD_InitTrace : cr = 0x%04X", unsigned{cr});
  return cr;
}

[[nodiscard]] Statut AllouerZoneMem(void** zone, std::uint32_t tailleZone) {
  // Done before any check, so that a refused call does not leave an old pointer in the caller's
  // variable.
  viderSorties(zone, nullptr);
  Trace::debutService("VKD_AllouerZoneMem : tailleZone = %u", unsigned{tailleZone});
  BlocService bloc(TR_SYSTEME, "VKD_AllouerZoneMem");
  bloc.cr = ControleurParametres::verifierPointeur(zone, false);
  if (bloc.cr == CR_OK && tailleZone == 0) {
    Trace::erreur(TR_CONTROLE, "taille nulle.");
    bloc.cr = CR_PARAMETRE_INVALIDE;
  }
  if (bloc.cr == CR_OK) bloc.cr = Systeme::allouer(*zone, tailleZone);
  return bloc.cr;
}

void LibererZoneMem(void* zone) {
  Trace::debutService("VKD_LibererZoneMem : zone = %p", zone);
  Systeme::liberer(zone);
}

[[nodiscard]] Statut LireVersion(void** zoneOut, std::uint32_t* tailleOut) {
  viderSorties(zoneOut, tailleOut);
  Trace::debutService("VKD_LireVersion");
  BlocService bloc(TR_SYSTEME, "VKD_LireVersion");
  // A reference to the block's own status, so the block sees the final value whichever step sets
  // it.
  Statut& cr = bloc.cr;
  EtatBibliotheque& e = etat();
  cr = verifierReferentiel();
  if (cr == CR_OK) cr = ControleurParametres::verifierZoneOut(zoneOut, tailleOut);
  Code version;
  Code base;
  Date modification;
  Code variante;
  Texte commentaire;
  Nombre revision;
  const Code logiciel(VERSION_LOGICIELLE);
  if (cr == CR_OK) {
    // The access lives only in this block. The values are declared outside it because the zone is
    // built from them after the access has ended.
    Admission<LectureDonnees> lecture(e.referentiel.get());
    cr = lecture.admettre(&LectureDonnees::verrouillerLecture);
    LectureDonnees& a = lecture.acces();
    if (cr == CR_OK) cr = a.lireVersionReferentiel(version);
    if (cr == CR_OK) cr = a.lireVersionBaseCCAM(base);
    if (cr == CR_OK) cr = a.lireDateModification(modification);
    if (cr == CR_OK) cr = a.lireVariante(variante);
    if (cr == CR_OK) cr = a.lireCommentaireReferentiel(commentaire);
    if (cr == CR_OK) cr = a.lireNumeroRevisionReferentiel(revision);
  }
  std::unique_ptr<Zone> zone;
  if (cr == CR_OK) {
    // Sized from what is written: the comment has no bound of its own.
    const TypeSimple* valeurs[] = {&version, &base, &modification, &variante, &commentaire, &revision, &logiciel};
    std::size_t contenu = 0;
    for (const TypeSimple* v : valeurs) contenu += Zone::calculerTailleChamp(longueurZone(*v));
    zone.reset(new (std::nothrow) Zone(Zone::calculerTailleGroupe(contenu)));
    if (!zone || !zone->ok()) cr = CR_MEMOIRE_SYSTEME;
    if (cr == CR_OK) cr = zone->ajouterGroupe(GROUPE_VERSION);
    for (const TypeSimple* v : valeurs)
      if (cr == CR_OK) cr = zone->ajouterChamp(*v);
  }
  // The zone is handed over only once complete. After a failure the unique_ptr releases it and the
  // caller's outputs stay as they were cleared on entry.
  if (cr == CR_OK) remettre(zone, zoneOut, tailleOut);
  return cr;
}

}  // namespace tarifref::interapp
