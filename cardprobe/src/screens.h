#pragma once
// The console's own screens: the card picture and its identity texts, the
// welcome title, message and question boxes, the code entry box, the reader
// choice and the quit dialog, and the adapters of the status line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text.h"

namespace cp {

// Identity texts, each kept within its size (100, 50, 100 and 30 bytes with
// the terminating zero).
extern TexteCarte IdPorteurNom, IdPorteurId, IdCarte, Expire;
extern bool Categorie_Carte_Test;

// Letter of the national identifier's type, 0 for none.
char Tag(char first);

int EcranAccueil();
void ResetVisuel();
void ShowVisuel(int show);
// Whether the card picture is on screen.
bool VisuelAffiche();
void MsgOk(const char* text);
int Demande(const char* title, const char* text);
int DemandeIntroCarte();
int DemandeChangementCarte();
int DemandeRetraitCarte();
int QuestionOuiNon(const char* text);
void ErrTransmission();
void CarteInconnue();

// A code of at most `length` characters typed into `destination` (room for
// length + 1): 1 for "Ok", 0 for "Annuler". The typed characters are shown
// as '*' and wiped from the box when it closes.
int SaisieCode(char* destination, int length, const char* prompt);
int GetCP(char* destination);
int GetOldCP(char* destination);
int GetSC(char* destination);
int GetNewCP(char* destination, const char* prompt);

int ChoixLecteur();
// -1 for "Annuler", else the ticked logs: 1 journal, 2 trace, 4
// diagnostics, 8 data; 0 when the dialog cannot be made.
int GetSaveFile();

// For a status of all bits set, asks whether to go on without knowing the
// components: 0 for "Non", 1 otherwise.
int InitEcranAccueil(uint16_t status);
int Couleur();
int GetNoList();
int AvertirTremoDejaCharge();

void IOInitProgressBar();
void IOSetProgressBar();
void IOLabelProgressBar(const char* text);
void IOEndProgressBar();
void IOOperationEnCours(const char* text);
void IOEndOperationEnCours();
void IOGetTREMO_INIPath(char* destination, std::size_t size);
void Attente(int seconds);

}  // namespace cp
