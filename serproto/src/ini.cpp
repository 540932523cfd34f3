// The plug-in's own ini reader: section and key matched without case, the
// value is the rest of the line after the first '=' (not trimmed). The path
// is opened as given, as a regular file only: a FIFO, a device or a link in
// its place reads as no file, at once.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <korva/safe_open.h>

#include "internal.h"

namespace sp {
namespace {

constexpr std::size_t kLigneMax = 65536;  // longer lines are cut there

bool MemeNom(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.size() <= 1) return false;  // one-character names never match
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// Reads one line (without its LF); false at the end of the file.
bool LireLigne(std::FILE* f, std::string& ligne) {
  ligne.clear();
  int c;
  bool lu = false;
  while ((c = std::fgetc(f)) != EOF) {
    lu = true;
    if (c == '\n') return true;
    if (ligne.size() < kLigneMax) ligne.push_back(static_cast<char>(c));
  }
  return lu;
}

std::optional<std::string> Chercher(const char* section, const char* cle, const char* chemin, bool fiable = false,
                                    korva::FileStatus* statut = nullptr) {
  if (statut) *statut = korva::FileStatus::absent;
  if (!section || !cle || !chemin) return std::nullopt;
  korva::FilePtr f;
  const korva::FileStatus s = korva::open_read_stream(chemin, {kTailleIniMax, fiable}, f);
  if (statut) *statut = s;
  if (s != korva::FileStatus::ok) return std::nullopt;
  std::string ligne;
  bool dansSection = false;
  while (LireLigne(f.get(), ligne)) {
    std::size_t i = 0;
    while (i < ligne.size() && static_cast<unsigned char>(ligne[i]) <= ' ') ++i;
    std::string_view l(ligne);
    l.remove_prefix(i);
    if (l.empty() || l[0] == '#' || l[0] == ';') continue;
    if (l[0] == '[') {
      auto fin = l.find(']');
      std::string_view nom = l.substr(1, fin == std::string_view::npos ? std::string_view::npos : fin - 1);
      dansSection = MemeNom(nom, section);
      continue;
    }
    if (!dansSection) continue;
    auto egal = l.find('=');
    if (egal == std::string_view::npos) continue;
    if (!MemeNom(l.substr(0, egal), cle)) continue;
    std::string_view valeur = l.substr(egal + 1);
    auto finValeur = valeur.find_first_of("\r\n");
    if (finValeur != std::string_view::npos) valeur = valeur.substr(0, finValeur);
    return std::string(valeur);
  }
  return std::nullopt;
}

}  // namespace

std::size_t GetIniString(const char* section, const char* cle, const char* defaut, char* out, std::size_t taille,
                         const char* chemin) {
  korva::FileStatus statut;
  return GetIniStringFiable(section, cle, defaut, out, taille, chemin, false, statut);
}

std::size_t GetIniStringFiable(const char* section, const char* cle, const char* defaut, char* out, std::size_t taille,
                               const char* chemin, bool fiable, korva::FileStatus& statut) {
  statut = korva::FileStatus::absent;
  if (!out || taille == 0) return 0;
  if (defaut) {
    const std::size_t n = std::min(std::strlen(defaut), taille - 1);
    std::memcpy(out, defaut, n);
    out[n] = '\0';
  }
  if (auto v = Chercher(section, cle, chemin, fiable, &statut)) {
    const std::size_t n = std::min(v->size(), taille - 1);
    std::memcpy(out, v->data(), n);
    out[n] = '\0';
  }
  return strnlen(out, taille);
}

long GetIniInt(const char* section, const char* cle, long defaut, const char* chemin, bool fiable) {
  auto v = Chercher(section, cle, chemin, fiable);
  if (!v) return defaut;
  errno = 0;
  const long n = std::strtol(v->c_str(), nullptr, 10);  // saturates at LONG_MIN/LONG_MAX
  return n;
}

}  // namespace sp
