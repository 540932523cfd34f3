#pragma once
// Thin layer over the operating system: libraries loaded by name, plain file
// access with the library's status codes, one directory search at a time,
// time stamps, a pause and a few conversions.
#include <cstdint>
#include <cstdio>
#include <string>

namespace nkl {

// Loading (a bare file name is looked for on the loader's search path; lazy
// binding, symbols made global for the libraries loaded after it).
void* ChargeLibrairie(const char* nom);
void* AdresseProcedure(void* handle, const char* nom);
int DechargeLibrairie(void* handle);

// Files: 0, or 0xF610 on failure unless told. Opening for reading ("r")
// takes a regular file only, never through a link nor waited on (a FIFO);
// for writing ("w", "a") the file is created 0600, or must be a regular file
// the running user owns (then set to 0600); "+" modes are refused.
[[nodiscard]] uint16_t usOuvrirFichier(const char* chemin, const char* mode, FILE** flux);
[[nodiscard]] uint16_t usFermerFichier(FILE* flux);
[[nodiscard]] uint16_t usSupprimerFichier(const char* chemin);  // 0, or 1 when it cannot be deleted
[[nodiscard]] uint16_t usPositionnerFichier(FILE* flux, int32_t offset, int origine);
[[nodiscard]] uint16_t usLireCaractereFichier(FILE* flux, char* c);
[[nodiscard]] uint16_t usLireBufferFichier(FILE* flux, void* buffer, uint16_t* lg);
[[nodiscard]] uint16_t usLongueurFichier(FILE* flux, uint32_t* lg);

// A small file read whole: it must be a regular file (a link, a FIFO or a
// device is refused without waiting on it) of at most `max` bytes; at most
// max + 1 bytes are ever read: absent when it does not exist, refused when it
// is no regular file or is larger, an error when it cannot be opened or read.
enum class LecturePetitFichier { ok, absent, refuse, erreur };
LecturePetitFichier lire_petit_fichier(const std::string& chemin, size_t max, std::string& contenu);

// Directory search: 0 with a name (a new block freed with the common
// module's release), 1 when there is none.
[[nodiscard]] uint16_t usRechercherPremierFichier(const char* repertoire, const char* motif, char** nom);
[[nodiscard]] uint16_t usRechercherFichierSuivant(char** nom);
[[nodiscard]] uint16_t usRechercherFichierFermer();
bool pat_match(const char* motif, const char* nom);

// Time and conversions.
[[nodiscard]] uint16_t usDonneTempsCourant(char* buffer, size_t taille);
uint32_t donne_date_heure(char* buffer, uint32_t* taille, const char* format);
void attendre(uint16_t secondes);
[[nodiscard]] uint16_t entier_a_chaine(int32_t valeur, char* buffer);
[[nodiscard]] uint16_t long_a_chaine(int32_t valeur, char* buffer);
unsigned char min_uc(unsigned char a, unsigned char b);
void Remplir(void* buffer, unsigned char octet, uint32_t lg);

// Test seams: the clock and the pause.
struct HorlogeSysteme {
  uint64_t (*millisecondes_epoque)() = nullptr;  // null: the system clock
  void (*dormir)(uint16_t secondes) = nullptr;   // null: sleep
};
HorlogeSysteme& horloge();

}  // namespace nkl
