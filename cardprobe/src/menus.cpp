/*
 * Keeps the menu tables and the set of enabled module bits in step. A bit is tied to its item by
 * kGouverne; EnableModule changes the bit and the item's state together, and the set functions go
 * through it bit by bit, so its refusals hold for them too. UpControls turns the outcome of a card
 * introduction into such calls and new labels. InitMenus has to run first, because it overwrites
 * items, labels and both bit sets.
 */
#include "menus.h"

#include <algorithm>

#include "screens.h"

namespace cp {

// Each table ends with an entry whose label is null, which the sizes include.
MenuItem MainMenu[6];
MenuItem MenuCarte[6];
MenuItem MenuServices[5];
MenuItem MenuTeleMaj[3];
MenuItem MenuLecteur[3];
MenuItem MenuAfficher[5];

uint32_t EnabledModules;
// A single slot, not a stack: a second save before the restore loses the first set.
uint32_t SaveEnabledModuleSet;
int NbLAD;

namespace {

// Pairs a module bit with the menu item whose state and label it controls.
struct Gouverne {
  uint32_t bit;
  MenuItem* item;
};

// Bit 0x0020 governs the "Télé-MAJ" bar entry, which the bar shows whatever
// its state; bit 0x20000 governs nothing.
const Gouverne kGouverne[] = {
    {kBitX509, &MenuServices[1]},        {kBitLectureDonnees, &MenuServices[0]}, {kBitDebloquer, &MenuCarte[2]},
    {kBitSaisirCode, &MenuCarte[3]},     {kBitChangerCode, &MenuCarte[1]},       {kBitTeleMaj, &MainMenu[2]},
    {kBitSituations, &MenuServices[2]},  {kBitIntroduction, &MenuCarte[0]},      {kBitChangerLecteur, &MenuLecteur[1]},
    {kBitTestLecteur, &MenuLecteur[0]},  {kBitJournal, &MenuAfficher[0]},        {kBitTraces, &MenuAfficher[2]},
    {kBitDiagnostics, &MenuAfficher[1]}, {kBitDonnees, &MenuAfficher[3]},        {kBitQuitter, &MenuCarte[4]},
    {kBitConnexion, &MenuTeleMaj[0]},    {kBitDeconnexion, &MenuTeleMaj[1]},
};

}  // namespace

void InitMenus() {
  const MenuItem bar[6] = {{"Gestion Carte", 0, 1, 0},   {"Services ZRM", 1, 1, 0}, {"Télé-MAJ", 2, 1, 0},
                           {"Gestion Lecteur", 3, 1, 0}, {"Afficher", 4, 1, 0},     {nullptr, 0, 0, 0}};
  const MenuItem carte[6] = {{"Introduction carte", 0, 1, 0}, {"Changer code", 1, 1, 0}, {"Débloquer code", 2, 1, 0},
                             {"Saisir code", 3, 1, 0},        {"Quitter", 4, 1, 0},      {nullptr, 0, 0, 0}};
  // The second field is the code handed to ServicesZRM. It differs from the row here: the third
  // item carries code 1.
  const MenuItem services[5] = {{"Lecture données", 0, 1, 0},
                                {"Lecture X509", 2, 1, 0},
                                {"Lecture situations", 1, 1, 0},
                                {"Test des services", 3, 1, 0},
                                {nullptr, 0, 0, 0}};
  // State -1 is the dimmed one, so these two start dimmed.
  const MenuItem telemaj[3] = {{"Connexion", 0, -1, 0}, {"Déconnexion", 1, -1, 0}, {nullptr, 0, 0, 0}};
  const MenuItem lecteur[3] = {{"Test lecteur", 0, 1, 0}, {"Changer lecteur", 1, 1, 0}, {nullptr, 0, 0, 0}};
  const MenuItem afficher[5] = {{"Journal", 0, 1, 0},
                                {"Diagnostics", 1, 1, 0},
                                {"Traces", 2, 1, 0},
                                {"Données ZRM", 3, 1, 0},
                                {nullptr, 0, 0, 0}};
  std::copy(bar, bar + 6, MainMenu);
  std::copy(carte, carte + 6, MenuCarte);
  std::copy(services, services + 5, MenuServices);
  std::copy(telemaj, telemaj + 3, MenuTeleMaj);
  std::copy(lecteur, lecteur + 3, MenuLecteur);
  std::copy(afficher, afficher + 5, MenuAfficher);
  // The set starts empty although most items start in state 1; the first EnableModule call on a
  // bit brings the two together.
  EnabledModules = SaveEnabledModuleSet = 0;
}

MenuItem* PullDown(int barPosition) {
  switch (barPosition) {
    case 0:
      return MenuCarte;
    case 1:
      return MenuServices;
    case 2:
      return MenuTeleMaj;
    case 3:
      return MenuLecteur;
    case 4:
      return MenuAfficher;
    default:
      return nullptr;
  }
}

// Returns null for a bit without an entry, such as kBitReserve, so callers test the result.
MenuItem* ItemOf(uint32_t bit) {
  for (const Gouverne& g : kGouverne) {
    if (g.bit == bit) return g.item;
  }
  return nullptr;
}

void EnableModule(uint32_t bit, bool on) {
  // Reader test and remote update are not offered; the reader change only
  // when there is a choice.
  if (bit == kBitTestLecteur || bit == kBitTeleMaj || bit == kBitConnexion || bit == kBitDeconnexion) on = false;
  // NbLAD is read at the moment of the call, so the reader table has to be filled before this bit
  // is enabled.
  if (bit == kBitChangerLecteur && NbLAD == 1) on = false;
  if (on) {
    EnabledModules |= bit;
  } else {
    EnabledModules &= ~bit;
  }
  // Written even when the request was turned down above, so the item shows the state really kept.
  if (MenuItem* item = ItemOf(bit)) item->state = on ? 1 : -1;
}

void EnableModuleSet(uint32_t bits, bool on) {
  // With bits 0x0005 this handles 1 and 4, skips 2 and stops at 8. The test for zero ends the loop
  // if the shift runs out of the 32 bits.
  for (uint32_t bit = 1; bit && bit <= bits; bit <<= 1) {
    if (bits & bit) EnableModule(bit, on);
  }
}

void EnableAllModules(bool on) { EnableModuleSet(kToutesBits, on); }
// kBitsIntro is the full set without 0x7C00, so the logs and quitting stay as they are whatever
// happens to the card.
void EnableIntroModules(bool on) { EnableModuleSet(kBitsIntro, on); }

void ChangeLabel(uint32_t bit, const char* label) {
  if (MenuItem* item = ItemOf(bit)) item->label = label;
}

// In each case the whole group is set first and single items after it; the other order would let
// the group undo the exceptions.
void UpControls(int outcome) {
  switch (outcome) {
    case kIntroRefusee:
      EnableModule(kBitIntroduction, true);
      EnableModule(kBitChangerLecteur, true);
      break;
    case kCartePrete:
      EnableIntroModules(true);
      ChangeLabel(kBitIntroduction, "Changer carte");
      // Unblocking is taken back here, while a blocked code leaves it enabled and dims entry,
      // change and X509 instead.
      EnableModule(kBitDebloquer, false);
      break;
    case kPasCartePS:
    case kFichierInvalide:
      EnableIntroModules(false);
      ChangeLabel(kBitIntroduction, "Changer carte");
      // The group has just been disabled with this item in it; without this line no other card
      // could be introduced.
      EnableModule(kBitIntroduction, true);
      break;
    case kDefautLecteur:
    case kHorsTension:
      if (outcome == kDefautLecteur) {
        ErrTransmission();
      } else {
        MsgOk("Impossible de mettre la carte sous tension");
      }
      EnableIntroModules(false);
      EnableModule(kBitIntroduction, true);
      // Has no effect when there is only one reader.
      EnableModule(kBitChangerLecteur, true);
      ChangeLabel(kBitChangerLecteur, "Changer lecteur ");
      ChangeLabel(kBitIntroduction, "Introduction carte");
      break;
    case kCarteInvalidee:
      EnableIntroModules(true);
      ChangeLabel(kBitIntroduction, "Changer carte");
      break;
    case kCodeBloque:
      EnableIntroModules(true);
      EnableModule(kBitChangerCode, false);
      EnableModule(kBitSaisirCode, false);
      EnableModule(kBitX509, false);
      ChangeLabel(kBitIntroduction, "Changer carte");
      break;
    // kAutreErreur ends up here too: a message, with items and labels left as they were.
    default:
      MsgOk("Erreur fatale dans Introduction Carte");
      break;
  }
}

}  // namespace cp
