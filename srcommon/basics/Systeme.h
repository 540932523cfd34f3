#pragma once
// The referential's few platform calls: memory blocks, the configuration
// directory and the comparison of identifiers without case.
#include <cstddef>
#include <initializer_list>
#include <string>

#include "Statuts.h"

namespace tarifref {

class Systeme {
 public:
  // The directory of "korva.ini" (a build setting; the system default is
  // "/usr/local/korva/etc").
  static const char* const REPERTOIRE_SYSTEME;

  [[nodiscard]] static Statut allouer(void*& bloc, std::size_t octets);
  static void liberer(void* bloc);
  [[nodiscard]] static Statut lireRepertoireSysteme(const char*& repertoire);
  // Byte comparison after mapping 'A'-'Z' to 'a'-'z'.
  static int comparerIdentifiant(const char* a, const char* b);
};

// Component version files and the working directory.
class SuiviDeParc {
 public:
  // Key "repertoiretravail" of section "COMMUN" of the system configuration
  // file; 0 or 0xF6F1.
  [[nodiscard]] static Statut lireRepertoire(std::string& repertoire);
  // The same, read from the configuration file given.
  [[nodiscard]] static Statut lireRepertoire(const char* fichierIni, std::string& repertoire);
  // Writes <repertoire>/<numero>.adm holding exactly the version text, atomically;
  // 0 or 0xF6F2.
  [[nodiscard]] static Statut sauvegarderVersion(const char* repertoire, unsigned short numero, const char* version);
  // <repertoire>/<numero>.adm: an empty directory gives "/<numero>.adm",
  // never a file of the current directory.
  static std::string cheminVersion(const char* repertoire, unsigned short numero);
  // Removes from the directory the temporaries that rewrites of the version
  // files numbered, killed mid-way, left (a running rewrite's is held and
  // stays); nothing without a directory.
  static void retirerTemporairesAbandonnes(const char* repertoire, std::initializer_list<unsigned> numeros);
};

}  // namespace tarifref
