#pragma once
// Names of the card-service operations, texts of their return codes and of
// the reader manager's status words, and the character table applied to the
// text fields read from the card.
#include <cstddef>
#include <cstdint>

namespace cp {

// "Numéro d'API inconnue" for a number without a name.
const char* NomAPI(uint16_t number);
// "Erreur non référencée (mauvaise version des logiciels)." for a code
// without a text.
const char* LibelleCR(uint16_t code);
// The text of the whole status word; a word with several bits set has none.
const char* LibelleCR_TREMO(uint16_t word);
// Each byte of a card text field replaced by its TABCODECHAR entry.
void ConvertStr(char* field, std::size_t length);

}  // namespace cp
