/*
 * Runs the console from terminal set-up to exit. Main takes over the signal and screen through
 * Init, empties the logs, fills the reader table and opens the session, then loops: the bar picks
 * a pull-down, and the chosen item's code goes to Carte, ServicesZRM, Lecteurs or DisplayFic until
 * NIVEX_Terminaison returns 1. The progress bar and the operation display both park the enabled
 * menu bits in SaveEnabledModuleSet, so one must end before the other begins. SIGTERM takes its
 * own way out, through TerminaisonSignal.
 */
#include "frame.h"

#include <korva/paths.h>
#include <korva/tremo.h>
#include <signal.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "codetexts.h"
#include "dataviews.h"
#include "logs.h"
#include "menus.h"
#include "scenarios.h"
#include "screens.h"
#include "testsvc.h"
#include "text.h"
#include "wrappers.h"

// The program's version block.
extern "C" {
// The used attribute keeps these constants in the program even when no code refers to them.
__attribute__((used)) const char kCardprobeComments[] =
    "##[Comments    Application NIVEX LINUX (RELEASE) " __DATE__ " " __TIME__;
__attribute__((used)) const char kCardprobeVersion[] = "##[ProductVersion  05.03";
__attribute__((used)) const char kCardprobeProduct[] = "##[ProductName CARDPROBE";
}

namespace cp {

bool bSessionOuverte;
bool bCarteSousTension;
bool bOEC;
uint16_t SaveNoFicAffiche;
// One row per reader: up to 8 characters and a terminating zero. NbLAD tells how many rows are
// filled.
char TabLAD[256][9];
char TremoIniPath[256];
const char* const kAide = "Sélection : <Entrée> | Déplacements : flèches, tabulation | Sortie : <Echap>";

namespace {

// A volatile sig_atomic_t is what a signal handler may portably write, so the handler sets this
// flag and does nothing else.
volatile sig_atomic_t gTerminaison = 0;
struct sigaction oldHandler;

extern "C" void TerminateHandler(int) { gTerminaison = 1; }

// In each 102-byte entry, bytes 0 to 79 hold one copy of the name and the last 22 bytes the other.
constexpr std::size_t kEntreeRessource = 102, kNomAlias = 80, kMaxLecteurs = 256, kNomLecteur = 8;

// Fallback when the library cannot be asked: one reader under a fixed name. NbLAD at 1 also makes
// EnableModule keep the reader change dimmed.
void LecteurUnique() {
  std::memset(TabLAD, 0, sizeof TabLAD);
  std::snprintf(TabLAD[0], sizeof TabLAD[0], "%s", "ZRM");
  NbLAD = 1;
}

}  // namespace

bool TerminaisonDemandee() { return gTerminaison != 0; }

void TerminaisonSignal() {
  // The terminal is restored before the signal is raised again, because the default disposition
  // ends the process inside raise.
  Terminate();
  // Without this the raise would land in TerminateHandler and only set the flag again.
  sigaction(SIGTERM, &oldHandler, nullptr);
  raise(SIGTERM);
  // The earlier disposition ignored the signal or returned: the screen is
  // gone, so the program ends anyway.
  std::_Exit(128 + SIGTERM);
}

int Init() {
  struct sigaction action {};
  action.sa_handler = TerminateHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a read in progress is interrupted
  sigaction(SIGTERM, &action, &oldHandler);
  // A zero from here or from EcranAccueil makes Main clean up and return 1.
  if (!StartCurses()) return 0;
  InitMenus();
  return EcranAccueil();
}

int InitFiles() {
  InitTremoInf();
  InitLogs();
  return 1;
}

void InitTabLAD() {
  uint16_t count = 0;
  // If either library call fails, the single fixed reader is used; a count of zero or a lack of
  // memory leaves the table empty instead.
  if (LitNombreResources(&count) != 0) {
    LecteurUnique();
    return;
  }
  // The size in 32 bits, handed over as the largest even 16-bit value.
  uint32_t size = static_cast<uint32_t>(count) * kEntreeRessource;
  // For 700 resources the product 71400 becomes 65534, room for 642 whole entries, still more than
  // the 256 the table takes.
  size = std::min<uint32_t>(size, 0xFFFE) & ~1u;
  if (size == 0) {
    NbLAD = 0;
    return;
  }
  std::vector<unsigned char> buffer;
  try {
    buffer.assign(size, 0);
  } catch (const std::bad_alloc&) {
    NbLAD = 0;
    return;
  }
  uint16_t got = static_cast<uint16_t>(size);
  if (LitTableResources(buffer.data(), &got) != 0) {
    LecteurUnique();
    return;
  }
  // The returned length is capped at the buffer's own size, so the parser cannot read past the
  // allocation.
  LireTableLecteurs(buffer.data(), std::min<std::size_t>(got, size), count);
}

void LireTableLecteurs(const unsigned char* buffer, std::size_t size, uint16_t count) {
  // At most the entries the count, the buffer and the table all hold; names
  // kept when both copies agree, cut to the table's 8 characters.
  const std::size_t entries = std::min<std::size_t>({count, size / kEntreeRessource, kMaxLecteurs});
  std::memset(TabLAD, 0, sizeof TabLAD);
  NbLAD = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    const char* entry = reinterpret_cast<const char*>(buffer + i * kEntreeRessource);
    const std::size_t n0 = strnlen(entry, kNomAlias);
    const std::size_t n80 = strnlen(entry + kNomAlias, kEntreeRessource - kNomAlias);
    // A first copy longer than 22 characters can never match, since the second has only 22 bytes.
    // A skipped entry leaves no gap, as NbLAD moves on only for names kept.
    if (n0 != n80 || std::memcmp(entry, entry + kNomAlias, n0) != 0) continue;
    // The table was zeroed above, so a name cut to 8 characters still ends with a zero in the
    // ninth byte.
    std::memcpy(TabLAD[NbLAD], entry, std::min(n0, kNomLecteur));
    ++NbLAD;
  }
}

// ---- progress and operation displays ----

void InitProgressBar(int, int) {
  // Saved first, because disabling all modules clears EnabledModules.
  SaveEnabledModuleSet = EnabledModules;
  EnableAllModules(false);
  IOInitProgressBar();
  // Noted before CacherFichier, which resets NoFicAffiche to 0.
  SaveNoFicAffiche = NoFicAffiche;
  if (NoFicAffiche) {
    CacherFichier();
  } else {
    ShowVisuel(0);
  }
}

void LabelProgressBar(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // A longer label is cut to 255 characters.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  IOLabelProgressBar(text);
}

void SetProgressBar(int) { IOSetProgressBar(); }

void EndProgressBar(int) {
  IOEndProgressBar();
  // This only adds the saved bits back: modules enabled while the bar was up stay enabled.
  EnableModuleSet(SaveEnabledModuleSet, true);
}

void OperationEnCours(const char* text) {
  SaveEnabledModuleSet = EnabledModules;
  EnableAllModules(false);
  bOEC = true;
  IOOperationEnCours(text);
}

void FinOperationEnCours() {
  // Without a display in progress there is no set to restore, and an old one would switch items
  // back on.
  if (!bOEC) return;
  bOEC = false;
  IOEndOperationEnCours();
  EnableModuleSet(SaveEnabledModuleSet, true);
}

// ---- start-up ----

int NIVEX_Initialisation(int open) {
  bSessionOuverte = false;
  bCarteSousTension = false;
  IdPorteurNom.clear();
  IdPorteurId.clear();
  IdCarte.clear();
  Expire.clear();
  ClearData();
  ClearSit();
  EnabledModules = 0;
  // Set before InitProgressBar saves the modules, so the 0x7C00 bits (four logs and quitting) come
  // back when the bar ends.
  EnableModuleSet(kBitsLogsQuitter, true);
  std::snprintf(TremoIniPath, sizeof TremoIniPath, "%s", JoindreChemin(KORVA_TREMO_DIR, "tremo.ini").c_str());
  CacherVue();
  InitProgressBar(8, 0);
  LabelProgressBar("%s", "Initialisation en cours");
  InitTabLAD();
  InitialisationFichiers();
  NIVEX_InformationPoste();
  // 2 means ready, also when open is 0 and the opening step is skipped; 1 means the opening
  // failed.
  int result = 2;
  if (open) {
    NIVEX_OuvertureSession();
    if (CR != ZRM_OK) result = 1;
  }
  if (result == 2) {
    bSessionOuverte = true;
    IntroductionCarteInit();
  }
  EndProgressBar(0);
  ShowVisuel(1);
  if (result == 1) {
    MsgOk(Format("Erreur %u (%xh) = %s dans ZRM_OuvertureSession", CR, CR, LibelleCR(CR)).c_str());
    // After a failed opening the user can still quit or, with a choice of readers, try another
    // one.
    EnableModule(kBitQuitter, true);
    EnableModule(kBitChangerLecteur, true);
  }
  return result;
}

// ---- menus ----

int ZRMProcessMenu(MenuItem* menu, int barPosition) { return ProcessMenu(menu, barPosition); }

// The result is the item's code in MenuCarte. Code 4, quitting, is taken by Main before it gets
// here.
void Carte(int result) {
  ClearStatusBar();
  switch (result) {
    case 0:
      if (bCarteSousTension) {
        ChangementCarte();
      } else {
        IntroductionCarte();
      }
      break;
    case 1:
      ModificationCP();
      break;
    case 2:
      RecycleCP();
      break;
    case 3:
      PresentationCP();
      break;
    default:
      break;
  }
  StatusBarMessage(kAide);
}

// Codes follow the items' second field, not their rows: the X509 item stands second in the menu
// but carries code 2.
void ServicesZRM(int result) {
  ClearStatusBar();
  switch (result) {
    case 0:
      LectureDonnees();
      break;
    case 1:
      LectureSituations();
      break;
    case 2:
      LectureX509();
      break;
    case 3:
      TestServices();
      break;
    default:
      break;
  }
  StatusBarMessage(kAide);
}

void Lecteurs(int result) {
  ClearStatusBar();
  if (result == 1) ChangerLecteur();
  StatusBarMessage(kAide);
}

void DisplayFic(int result) {
  // Indexed by the code in MenuAfficher; the last entry shows both halves of the card data.
  static const int kLogs[] = {kJournal, kDiag, kTrace, kDonnees};
  if (result < 0 || result > 3) return;
  CacherFichier();
  ShowVisuel(0);
  AfficherFichier(kLogs[result]);
}

// ---- quitting ----

int NIVEX_Terminaison() {
  const int chosen = GetSaveFile();
  // Tested before the mask, since -1 has all its bits set and would select every log. Returning 0
  // keeps the main loop running.
  if (chosen == -1) return 0;
  if (chosen & 0x0F) {
    CacherFichier();
    ShowVisuel(0);
    InitProgressBar(4, 0);
    static const struct {
      int bit;
      int log;
      const char* label;
    } kSauvegardes[] = {{1, kJournal, "Sauvegarde du fichier ZRM-JOUR.TXT"},
                        {2, kTrace, "Sauvegarde du fichier ZRM-TRAC.TXT"},
                        {8, kDonnees, "Sauvegarde du fichier ZRM-INFO.TXT"},
                        {4, kDiag, "Sauvegarde du fichier ZRM-DIAG.TXT"}};
    for (const auto& s : kSauvegardes) {
      // The choice is a set of bits: 5 saves the journal and then the diagnostics, in table order.
      if (!(chosen & s.bit)) continue;
      LabelProgressBar("%s", s.label);
      SaveFile(s.log);
    }
    EndProgressBar(0);
  }
  if (bSessionOuverte) NIVEX_FermetureSession();
  return 1;
}

void Terminate() {
  LibererLogs();
  EndCurses();
}

int Main() {
  if (!Init()) {
    Terminate();
    return 1;
  }
  InitFiles();
  // The result is not needed: after a failed opening the loop still runs, with the few items left
  // enabled.
  NIVEX_Initialisation(1);
  StatusBarMessage(kAide);
  InitHMenu(MainMenu);
  int position = 0, last = 0;
  for (bool fin = false; !fin;) {
    // On -5 the keyboard goes to the log on screen, if there is one, and then back to the bar.
    if (ProcessHMenu(position, last) == -5) {
      if (NoFicAffiche) ParcourirFichier();
      last = 0;
      continue;
    }
    MenuItem* menu = PullDown(position);
    last = ZRMProcessMenu(menu, position);
    // A negative code is no item; it is handed to ProcessHMenu on the next turn.
    if (last < 0) continue;
    // Position 2 has no case, as both items of its pull-down are kept dimmed.
    switch (position) {
      case 0:
        if (last == 4) {
          fin = NIVEX_Terminaison() == 1;
        } else {
          Carte(last);
        }
        break;
      case 1:
        ServicesZRM(last);
        break;
      case 3:
        Lecteurs(last);
        break;
      case 4:
        DisplayFic(last);
        break;
      default:
        break;
    }
  }
  Terminate();
  return 0;
}

}  // namespace cp
