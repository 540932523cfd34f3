#pragma once
// The menu bar, its five pull-down menus and the bits that govern their
// items, with the rule that enables or dims each item as the card's state
// moves.
#include <cstdint>

#include "widgets.h"

namespace cp {

// Governing bits.
enum : uint32_t {
  kBitX509 = 0x0001,
  kBitLectureDonnees = 0x0002,
  kBitDebloquer = 0x0004,
  kBitSaisirCode = 0x0008,
  kBitChangerCode = 0x0010,
  kBitTeleMaj = 0x0020,
  kBitSituations = 0x0040,
  kBitIntroduction = 0x0080,
  kBitChangerLecteur = 0x0100,
  kBitTestLecteur = 0x0200,
  kBitJournal = 0x0400,
  kBitTraces = 0x0800,
  kBitDiagnostics = 0x1000,
  kBitDonnees = 0x2000,
  kBitQuitter = 0x4000,
  kBitConnexion = 0x8000,
  kBitDeconnexion = 0x10000,
  kBitReserve = 0x20000,
  kToutesBits = 0x3FFFF,
  kBitsIntro = 0x383FF,
  kBitsLogsQuitter = 0x7C00,
};

// Introduction outcomes.
enum : int {
  kIntroRefusee = 256,
  kCartePrete = 257,
  kPasCartePS = 258,
  kDefautLecteur = 259,
  kAutreErreur = 260,
  kHorsTension = 261,
  kCarteInvalidee = 262,
  kCodeBloque = 263,
  kFichierInvalide = 264,
};

extern MenuItem MainMenu[6];
extern MenuItem MenuCarte[6];
extern MenuItem MenuServices[5];
extern MenuItem MenuTeleMaj[3];
extern MenuItem MenuLecteur[3];
extern MenuItem MenuAfficher[5];
// The pull-down under each bar position.
MenuItem* PullDown(int barPosition);

extern uint32_t EnabledModules;
extern uint32_t SaveEnabledModuleSet;
extern int NbLAD;

// Back to the items' first states (program start).
void InitMenus();
void EnableModule(uint32_t bit, bool on);
void EnableModuleSet(uint32_t bits, bool on);
void EnableAllModules(bool on);
void EnableIntroModules(bool on);
void ChangeLabel(uint32_t bit, const char* label);
// The item a bit governs (null for none).
MenuItem* ItemOf(uint32_t bit);
void UpControls(int outcome);

}  // namespace cp
