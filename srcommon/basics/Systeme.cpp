/*
 * Gives the library traced memory blocks, the configuration directory fixed at build time and the
 * files that record component versions. SuiviDeParc has FichierIni read the configuration file to
 * find the working directory, and builds from a directory and a number the path handed to the
 * korva library for the atomic write. Nothing is kept here between calls: results go out through
 * reference parameters and status words.
 */
#include "Systeme.h"

#include <korva/atomic_file.h>
#include <korva/paths.h>

#include <cstdlib>
#include <new>

#include "Assertion.h"
#include "FichierIni.h"
#include "Trace.h"

namespace tarifref {

const char* const Systeme::REPERTOIRE_SYSTEME = KORVA_ETC_DIR;

Statut Systeme::allouer(void*& bloc, std::size_t octets) {
  // malloc(0) may return null, so a request for 0 bytes asks for 1: a null block then means a
  // failed allocation and nothing else.
  bloc = std::malloc(octets == 0 ? 1 : octets);
  Statut cr = CR_OK;
  if (bloc != nullptr) {
    Trace::debut(TR_SYSTEME, "Systeme::allouer : allocation de %zu octets a l'adresse %p.", octets, bloc);
  } else {
    cr = CR_MEMOIRE_SYSTEME;
    Trace::debut(TR_SYSTEME, "Systeme::allouer : ERREUR: impossible d'allouer %zu octets.", octets);
  }
  Trace::fin(TR_SYSTEME, "cr = 0x%04X.", unsigned{cr});
  return cr;
}

void Systeme::liberer(void* bloc) {
  if (bloc == nullptr) return;
  Trace::debutFin(TR_SYSTEME, "Systeme::liberer : liberation a l'adresse %p.", bloc);
  std::free(bloc);
}

Statut Systeme::lireRepertoireSysteme(const char*& repertoire) {
  repertoire = REPERTOIRE_SYSTEME;
  Trace::debutFin(TR_SYSTEME, "Systeme::lireRepertoireSysteme : repertoire = %s.", repertoire);
  return CR_OK;
}

int Systeme::comparerIdentifiant(const char* a, const char* b) {
  // Works on unsigned bytes without the locale, so an accented byte keeps its value. "AB" against
  // "abc" stops at the third byte and gives 0 - 99 = -99.
  auto minuscule = [](unsigned char c) -> int { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (;; ++a, ++b) {
    const int ca = minuscule(static_cast<unsigned char>(*a));
    const int cb = minuscule(static_cast<unsigned char>(*b));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

Statut SuiviDeParc::lireRepertoire(std::string& repertoire) {
  const std::string chemin = std::string(Systeme::REPERTOIRE_SYSTEME) + '/' + "korva.ini";
  return lireRepertoire(chemin.c_str(), repertoire);
}

Statut SuiviDeParc::lireRepertoire(const char* fichierIni, std::string& repertoire) {
  Trace::debut(TR_SYSTEME, "SuiviDeParc::lireRepertoire");
  FichierIni ini;
  // Failure is assumed first: a refused file and an absent key both end in 0xF6F1, with the
  // caller's string left as it was.
  Statut cr = CR_REPERTOIRE_TRAVAIL;
  // Syntax errors on other lines do not matter.
  if (const Statut lu = ini.parserFichier(fichierIni, true); lu != CR_INI_OUVERTURE && lu != CR_INI_NON_PROTEGE) {
    if (const char* valeur = ini.lireValeur("COMMUN", "repertoiretravail")) {
      // The text belongs to ini, which dies with this call, so it is copied.
      repertoire = valeur;
      cr = CR_OK;
    }
  }
  Trace::fin(TR_SYSTEME, "cr = 0x%04X, repertoire = %s", unsigned{cr}, cr == CR_OK ? repertoire.c_str() : "");
  return cr;
}

std::string SuiviDeParc::cheminVersion(const char* repertoire, unsigned short numero) {
  // A null directory counts as an empty one. "/a" and "/a/" with number 7 both give "/a/7.adm".
  std::string chemin = repertoire != nullptr ? repertoire : "";
  if (chemin.empty() || chemin.back() != '/') chemin += '/';
  return chemin + std::to_string(numero) + ".adm";
}

void SuiviDeParc::retirerTemporairesAbandonnes(const char* repertoire, std::initializer_list<unsigned> numeros) {
  if (repertoire == nullptr || *repertoire == '\0') return;
  korva::remove_abandoned_version_temporaries(repertoire, numeros, [&](const std::string& nom) {
    Trace::ecrire(TR_SYSTEME, "Fichier temporaire d'une ecriture interrompue supprime : %s/%s", repertoire,
                  nom.c_str());
  });
}

Statut SuiviDeParc::sauvegarderVersion(const char* repertoire, unsigned short numero, const char* version) {
  TR_ASSERT_TEXTE(version != nullptr, "version != __null");
  Trace::debut(TR_SYSTEME, "SuiviDeParc::sauvegarderVersion : version = %s", version);
  // Covers a null directory as well as a failed write; only an ok from the atomic write clears it.
  Statut cr = CR_VERSION_NON_ECRITE;
  if (repertoire != nullptr) {
    const std::string chemin = cheminVersion(repertoire, numero);
    Trace::ecrire(TR_SYSTEME, "Le numero de version du composant est copie dans le fichier %s", chemin.c_str());
    if (korva::write_file_atomic(chemin, version, 0644) == korva::AtomicResult::ok) cr = CR_OK;
  }
  Trace::fin(TR_SYSTEME, "cr = 0x%04X", unsigned{cr});
  return cr;
}

}  // namespace tarifref
