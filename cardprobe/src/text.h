#pragma once
// Text helpers of the console: formatting into strings, the date text, card
// fields read within their width, message cutting and centring. Every text
// here is ISO 8859-1, one byte per column.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include <korva/alloc_effacant.h>

namespace cp {

// The texts made from the card's data are wiped whenever their memory goes
// back (korva/alloc_effacant.h).
using korva::AllocEffacant;
// A text of the card (names, identifiers, dates, card numbers).
using TexteCarte = std::basic_string<char, std::char_traits<char>, AllocEffacant<char>>;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%02u-%s-%04u %02u:%02u:%02u" in local time, months "JAN" ... "DEC".
std::string time_tToDateStr(std::time_t t);

// A text field of a card record: `width` bytes at `offset`, stopping at a
// NUL; never more than the field holds.
TexteCarte CardField(const char* record, std::size_t offset, std::size_t width);
inline TexteCarte CardField(const unsigned char* record, std::size_t offset, std::size_t width) {
  return CardField(reinterpret_cast<const char*>(record), offset, width);
}
// Host-order 16-bit word inside a byte buffer.
uint16_t Word(const void* buffer, std::size_t offset);
void SetWord(void* buffer, std::size_t offset, uint16_t value);

// One '*' per character of a code.
std::string Stars(std::string_view code);
// A code as the console takes it: exactly `digits` characters '0' to '9'.
bool CodeDeChiffres(std::string_view code, std::size_t digits);

// The next piece of `text` from `position` (see the kit's message cutting):
// up to a line feed, back to the last blank, or exactly `max` characters.
// `position` is left on the character that ended the piece (the caller adds
// one); 1 when the piece reaches the end of the text.
int SegmenterMsg(const char* text, std::string& out, int& position, int max);
// All the pieces of a text.
void SegmenterTout(const char* text, int max, std::string* pieces, int capacity, int& count);

// The text moved right by (width - length) / 2, the freed left part blank.
std::string CenterString(std::string_view text, int width);

// A directory's path and a file name joined by one '/', whether or not the
// directory ends with one (an empty name gives the directory with its '/').
std::string JoindreChemin(std::string_view directory, std::string_view name);

// Trailing blanks removed.
template <class Chaine>
Chaine TrimRight(Chaine text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A text that may hold the cardholder's identity or card data: its whole
// buffer, inside the string object or on the heap, is wiped up to its
// capacity, then the string is emptied. Done before its memory goes back or
// is reused, so that no released block keeps the text.
template <class Texte>
void EffacerTexte(Texte& text) noexcept {
  explicit_bzero(text.data(), text.capacity() * sizeof(typename Texte::value_type));
  text.clear();
}
// Every text of a container wiped, then the container emptied.
template <class Textes>
void EffacerTextes(Textes& texts) noexcept {
  for (auto& text : texts) EffacerTexte(text);
  texts.clear();
}
// Wipes a text when its scope ends, whatever the way out.
template <class Texte>
class EffaceEnSortie {
 public:
  explicit EffaceEnSortie(Texte& text) noexcept : text_(text) {}
  ~EffaceEnSortie() { EffacerTexte(text_); }
  EffaceEnSortie(const EffaceEnSortie&) = delete;
  EffaceEnSortie& operator=(const EffaceEnSortie&) = delete;

 private:
  Texte& text_;
};

}  // namespace cp
