#pragma once
// What the console does for the items of "Gestion Carte", "Services ZRM"
// (but the test of services) and "Gestion Lecteur", and the card
// introduction at start-up.
#include <cstdint>

namespace cp {

// Results of the code presentation.
enum : int {
  kCodeFait = 1280,
  kCodeAbandon = 1281,
  kCarteDefinitivementBloquee = 1282,
  kCodeDefautLecteur = 1283,
  kCodeEtatChange = 1284,
  kCodeAutreErreur = 1285,
  kDeblocageAbandon = 1286,
};

extern bool consigne;

// 1 to stop after the last call (some codes reset the card state first).
int CR_StopRoutine();
// Pure rule of the above: 0 go on, 1 reset and stop, 2 stop.
int RegleContinuation(uint16_t code);
void ResetEtatCarteChange();
void ResetDonnees();
void ResetCarteBloquee(bool on);
void ResetCarteDefinitivementBloquee();
// The card state as the scenarios read it.
bool DefinitivementBloquee(uint16_t etat);
int EssaisCode(uint16_t etat);
int EssaisDeblocage(uint16_t etat);

int IntroductionCarte();
int ChangementCarte();
int IntroductionCarteInit();
void LectureDonnees();
void LectureSituations();
void LectureX509();
void PresentationCP();
void ModificationCP();
void RecycleCP();
void ChangerLecteur();

int _IntroductionCarte(bool menu, bool journal);
void _LectureDonnees(bool labels);
int _PresentationCP();

// Hides the shown log, or else the card picture: the log hidden (0 for the
// picture), for RestaurerVue.
int CacherVue();
void RestaurerVue(int log);

}  // namespace cp
