#pragma once
// The console's frame: start-up, the reader table, the main loop over the
// menu bar, the progress and operation displays, quitting and SIGTERM.
#include <cstddef>
#include <cstdint>

#include "widgets.h"

namespace cp {

extern bool bSessionOuverte;
extern bool bCarteSousTension;
extern bool bOEC;
extern uint16_t SaveNoFicAffiche;
extern char TabLAD[256][9];
extern char TremoIniPath[256];

// The help text of the status line.
extern const char* const kAide;

int Init();
int InitFiles();
int NIVEX_Initialisation(int open);
int NIVEX_Terminaison();
void Terminate();
void InitTabLAD();
// The reader table from the information library's 102-byte entries.
void LireTableLecteurs(const unsigned char* buffer, std::size_t size, uint16_t count);

int ZRMProcessMenu(MenuItem* menu, int barPosition);
void Carte(int result);
void ServicesZRM(int result);
void Lecteurs(int result);
void DisplayFic(int result);

void InitProgressBar(int steps, int flag);
void LabelProgressBar(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetProgressBar(int step);
void EndProgressBar(int unused);
void OperationEnCours(const char* text);
void FinOperationEnCours();

// SIGTERM: the handler only records the signal; the key loops see it and
// end the program here (logs freed, terminal restored, the signal handed to
// the disposition in force before start-up).
bool TerminaisonDemandee();
[[noreturn]] void TerminaisonSignal();

int Main();

}  // namespace cp
