/*
 * Holds the character and date checks of the row layouts and the line writer of the dump. Each
 * check accepts the value when the requested control is not one it handles. The first dump line
 * opens a trace block, later ones go inside it, and the destructor closes it only if it was
 * opened.
 */
#include "DispositionLigne.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "../basics/LocaleC.h"

namespace tarifref::disposition {

namespace {
bool caractereCode(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
}  // namespace

bool controlerCaractere(char c, Controle controle) {
  switch (controle) {
    case Controle::Code:
      return caractereCode(c);
    case Controle::CodeOuBlanc:
      return c == ' ' || caractereCode(c);
    case Controle::OuiNon:
      return Lecteur::controlerBooleen(c);
    default:
      return true;
  }
}

bool controlerDate(const Date& date, Controle controle) {
  switch (controle) {
    case Controle::Date:
      return date.estValide();
    case Controle::DateFin:
      // An end date with its year, month or day at 0 is not set.
      return !date.estRenseigne() || date.estValide();
    default:
      return true;
  }
}

Dump::~Dump() {
  if (ouvert_) Trace::fin(module_, "%s", "");
}

void Dump::ligne(const char* format, ...) {
  if (Trace::lireNiveau(module_) == 0) return;
  // The format is one of this file's literals; the values are arguments.
  std::string texte;
  {
    LocaleC locale;
    std::va_list args;
    va_start(args, format);
    std::va_list copie;
    va_copy(copie, args);
    // This first pass only measures, and uses up the copy so that args is still intact for the
    // second. A result of 11 gives a buffer of 12 for the terminator, then cut back to 11.
    const int n = std::vsnprintf(nullptr, 0, format, copie);
    va_end(copie);
    if (n > 0) {
      texte.resize(static_cast<std::size_t>(n) + 1);
      std::vsnprintf(texte.data(), texte.size(), format, args);
      texte.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
  }
  if (!ouvert_) {
    // The finished text goes through "%s" because a percent sign in row data would otherwise be
    // read as a format.
    Trace::debut(module_, "%s", texte.c_str());
    ouvert_ = true;
  } else {
    Trace::ecrire(module_, "%s", texte.c_str());
  }
}

}  // namespace tarifref::disposition
