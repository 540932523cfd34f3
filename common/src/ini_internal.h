#pragma once
// Ini reader and writer under the MC_ functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <korva/safe_open.h>

namespace commod {

// A name holding a '/' as it is, any other in the configuration directory;
// none when the path would pass 255 characters.
std::optional<std::string> cheminIni(const char* fichier);

// "korva.ini" of the configuration directory: read only under the rule of
// the files that decide what is trusted (a regular file owned by root or the
// running user, writable by no one else), whoever reads it.
std::string cheminKorva();
korva::FileStatus lireKorva(std::string& contenu);

// The value of a key in the text of an ini file, as the reader finds it.
std::optional<std::string_view> chercherValeur(std::string_view texte, std::string_view section, std::string_view cle);

// The buffer first takes the default (cut to size - 1), then the value found.
void GetIniString(const char* section, const char* cle, const char* defaut, char* buffer, uint32_t taille,
                  const char* fichier);
int32_t GetIniInt(const char* section, const char* cle, int32_t defaut, const char* fichier);
// True when the file was rewritten with the key set.
bool WriteIniString(const char* section, const char* cle, const char* valeur, const char* fichier);

}  // namespace commod
