// Start-up and stop of the common module, and the component version files.
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <korva/atomic_file.h>
#include <korva/paths.h>
#include <korva/safe_open.h>

#include "dict_internal.h"
#include "ini_internal.h"
#include "table_internal.h"

namespace commod {
namespace {

constexpr uint16_t kSousModuleDemarrage = 5;
constexpr uint16_t kSousModuleVersions = 4;
constexpr const char* kVersionModule = "0100";
constexpr int kValeurVersionModule = 100;
constexpr const char* kFichierDictionnaire = "tablebin.qtb";
constexpr uint8_t kComposantModule = 92;
constexpr uint8_t kComposantDictionnaire = 93;
// A version file holds a few characters; anything larger is not one.
constexpr uint32_t kMaxTailleVersion = 4096;

uint16_t g_nbreChargtModule = 0;

using Bloc = std::unique_ptr<char, decltype(&MC_Liberer)>;

int valeurVersion(const char* texte) {
  int v = 0;
  for (int i = 0; i < 4; ++i) v = v * 10 + (texte[i] - '0');
  return v;
}

[[nodiscard]] uint16_t usIADecharger() {
  static_cast<void>(usGTSupprTables());
  return 0;
}

// "%00i.adm" of a component number 1 to 127.
[[nodiscard]] uint16_t usConstruireNomComplet(uint8_t numero, char** nom) {
  *nom = nullptr;
  if (numero < 1 || numero > 127) return MC_CR_VERSION_NON_ECRITE;
  auto* bloc = static_cast<char*>(MC_Allouer(8));
  if (!bloc) return MC_CR_VERSION_NON_ECRITE;
  // The name format "%00i.adm" writes the number without leading zeros.
  std::snprintf(bloc, 8, "%i.adm", numero);
  *nom = bloc;
  return MC_OK;
}

// Path of a component file in the working directory.
[[nodiscard]] uint16_t cheminComposant(uint8_t numero, std::string& chemin) {
  char* repertoire = nullptr;
  uint16_t cr = MC_usDonnerRepertoireTravail(&repertoire);
  Bloc gardeRep(repertoire, &MC_Liberer);
  if (cr != MC_OK) return cr;
  char* nom = nullptr;
  cr = usConstruireNomComplet(numero, &nom);
  Bloc gardeNom(nom, &MC_Liberer);
  if (cr != MC_OK) return cr;
  char* complet = nullptr;
  if (MC_usCreerNomCompletFichier(repertoire, nom, &complet) != MC_OK) return MC_CR_VERSION_NON_ECRITE;
  Bloc gardeComplet(complet, &MC_Liberer);
  chemin = complet;
  return MC_OK;
}

char* copieTexte(const char* texte) {
  std::size_t lg = std::strlen(texte);
  auto* bloc = static_cast<char*>(MC_Allouer(static_cast<uint32_t>(lg + 1)));
  if (bloc) std::memcpy(bloc, texte, lg + 1);
  return bloc;
}

// "korva.ini" is taken only under the rule of the files that decide what is
// trusted, as for the verification key: a file there that breaks it (another
// user's, writable by others, a link, a FIFO, a device) stops the start-up.
// A missing file leaves the settings missing.
[[nodiscard]] uint16_t verifierConfiguration() {
  std::string texte;
  const korva::FileStatus lu = lireKorva(texte);
  if (lu == korva::FileStatus::ok || lu == korva::FileStatus::absent) return MC_OK;
  MC_TraceEcrire(MC_MODULE, kSousModuleDemarrage, MC_TRACE_ERREUR,
                 "fichier de configuration refuse : %s %s / usResultat=0x%04x", cheminKorva().c_str(),
                 korva::file_status_reason(lu), MC_CR_CLE_VERIFICATION);
  return MC_CR_CLE_VERIFICATION;
}

// The temporaries that rewrites killed mid-way left of the files the module
// rewrites: "korva.ini" and the ini files named without a directory (all in
// the configuration directory), the version files of the working directory.
// Those of running rewrites are held and stay.
void retirerTemporairesAbandonnes(const char* travail) {
  const auto retire = [](const char* repertoire) {
    return [repertoire](const std::string& nom) {
      MC_TraceEcrire(MC_MODULE, kSousModuleDemarrage, MC_TRACE_LIGNE,
                     "fichier temporaire d'une reecriture interrompue supprime : %s/%s", repertoire, nom.c_str());
    };
  };
  korva::remove_abandoned_temporaries_if(
      KORVA_ETC_DIR, [](std::string_view) { return true; }, retire(KORVA_ETC_DIR));
  if (travail != nullptr) korva::remove_abandoned_temporaries_if(travail, korva::is_version_file_name, retire(travail));
}

[[nodiscard]] uint16_t demarrer(char** ppcVersionModule, char** ppcVersionTables) {
  if (const uint16_t cr = verifierConfiguration(); cr != MC_OK) return cr;
  uint16_t w = MC_OK;
  std::array<char, 256> travail{}, tables{};
  if (MC_ulLireChaineKorva("commun", "repertoiretravail", travail.data(), travail.size()) == 0) {
    w = MC_CR_SANS_REPERTOIRE_TRAVAIL;
    MC_TraceEcrire(MC_MODULE, kSousModuleDemarrage, MC_TRACE_ERREUR,
                   "erreur de lecture du repertoire de travail / usResultatSP = 0x%04x", w);
  }
  retirerTemporairesAbandonnes(w == MC_OK ? travail.data() : nullptr);
  if (MC_ulLireChaineKorva("commun", "repertoiretable", tables.data(), tables.size()) == 0) {
    MC_TraceEcrire(MC_MODULE, kSousModuleDemarrage, MC_TRACE_ERREUR,
                   "erreur de lecture du repertoire des tables externes / usResultat=0x%04x",
                   MC_CR_SANS_REPERTOIRE_TABLES);
    return MC_CR_SANS_REPERTOIRE_TABLES;
  }
  uint16_t numero = 0;
  T_EnteteFichierBinaire entete;
  uint16_t r = MC_usInitialiserFichierBinaire(tables.data(), kFichierDictionnaire, MC_CONTROLE_CRC16, &numero, &entete);
  if (r == MC_OK) {
    int version = valeurVersion(entete.pcVersion);
    int minimum = valeurVersion(entete.pcVersionMin);
    if (kValeurVersionModule > version || kValeurVersionModule < minimum) {
      r = MC_CR_VERSION;
      MC_TraceEcrire(MC_MODULE, kSousModuleDemarrage, MC_TRACE_ERREUR,
                     "controle de numeros de version,usResultat= 0x%04x", r);
    }
  }
  if (r == MC_OK) {
    r = usChargerTables(numero);
    if (r != MC_OK) {
      MC_TraceEcrire(MC_MODULE, kSousModuleDemarrage, MC_TRACE_ERREUR,
                     "erreur de chargement des tables : suppression des tables deja chargees");
      static_cast<void>(usGTSupprTables());
    }
  }
  if (r == MC_OK) {
    if (w == MC_OK) {
      uint16_t cr = MC_usEcrireVersionComposant(kComposantModule, kVersionModule);
      if (cr == MC_OK) cr = MC_usEcrireVersionComposant(kComposantDictionnaire, entete.pcVersion);
      // A version file not written leaves the module started: a warning.
      if (cr == MC_CR_SANS_REPERTOIRE_TRAVAIL)
        w = cr;
      else if (cr != MC_OK)
        w = MC_CR_VERSION_NON_ECRITE;
    } else {
      MC_TraceEcrire(MC_MODULE, kSousModuleDemarrage, MC_TRACE_ERREUR, "ecriture des fichiers composants impossible");
      MC_TraceEcrire(MC_MODULE, kSousModuleDemarrage, MC_TRACE_ERREUR,
                     "erreur repertoire de travail absent / usResultat=0x%04x", w);
    }
    char* vm = copieTexte(kVersionModule);
    char* vt = copieTexte(entete.pcVersion);
    if (!vm || !vt) {
      MC_Liberer(vm);
      MC_Liberer(vt);
      r = MC_CR_DEMARRAGE_MEMOIRE;
    } else {
      if (ppcVersionModule)
        *ppcVersionModule = vm;
      else
        MC_Liberer(vm);
      if (ppcVersionTables)
        *ppcVersionTables = vt;
      else
        MC_Liberer(vt);
    }
  }
  if (numero != 0) {
    uint16_t cr = MC_usLibererFichierBinaire(numero, nullptr);
    if (r == MC_OK) r = cr;
  }
  if (r != MC_OK) {
    static_cast<void>(usGTSupprTables());
    return r;
  }
  ++g_nbreChargtModule;
  return w;
}

}  // namespace
}  // namespace commod

using namespace commod;

uint16_t MC_usInitLIB(char** ppcVersionModule, char** ppcVersionTables) {
  MC_TraceEcrire(MC_MODULE, kSousModuleDemarrage, MC_TRACE_DEBUT, "Nombre de modules ayant initialis\xE9 le MC = %u",
                 static_cast<unsigned>(g_nbreChargtModule));
  uint16_t cr;
  if (g_nbreChargtModule > 0) {
    if (g_nbreChargtModule < UINT16_MAX) ++g_nbreChargtModule;
    cr = MC_OK;
  } else {
    try {
      cr = demarrer(ppcVersionModule, ppcVersionTables);
    } catch (const std::bad_alloc&) {
      static_cast<void>(usGTSupprTables());
      cr = MC_CR_DEMARRAGE_MEMOIRE;
    }
  }
  MC_TraceEcrire(MC_MODULE, kSousModuleDemarrage, MC_TRACE_FIN, "MC_usInitLIB : usResultat = 0x%04x", cr);
  return cr;
}

uint16_t MC_usTermLIB(void) {
  if (g_nbreChargtModule == 0) return MC_OK;
  if (--g_nbreChargtModule == 0) static_cast<void>(usIADecharger());
  MC_TraceEcrire(MC_MODULE, kSousModuleDemarrage, MC_TRACE_LIGNE, "MC_usTermLIB : Nombre de modules = %u",
                 static_cast<unsigned>(g_nbreChargtModule));
  return MC_OK;
}

uint16_t MC_usDonnerRepertoireTravail(char** ppcRepertoire) {
  if (!ppcRepertoire) return MC_CR_SORTIE_NULLE;
  *ppcRepertoire = nullptr;
  auto* bloc = static_cast<char*>(MC_Allouer(256));
  if (!bloc) {
    MC_TraceEcrire(MC_MODULE, kSousModuleDemarrage, MC_TRACE_ERREUR, "IAInitialisation probleme allocation memoire");
    return MC_CR_DEMARRAGE_MEMOIRE;
  }
  if (MC_ulLireChaineKorva("commun", "repertoiretravail", bloc, 256) == 0) {
    MC_Liberer(bloc);
    MC_TraceEcrire(MC_MODULE, kSousModuleDemarrage, MC_TRACE_ERREUR, "ERREUR du repertoire de travail  (%u)",
                   static_cast<unsigned>(MC_CR_SANS_REPERTOIRE_TRAVAIL));
    return MC_CR_SANS_REPERTOIRE_TRAVAIL;
  }
  *ppcRepertoire = bloc;
  return MC_OK;
}

// Replaced atomically, so that a reader never sees half a version.
uint16_t MC_usEcrireVersionComposant(uint8_t ucNumero, const char* pcVersion) {
  if (!pcVersion) return MC_CR_VERSION_NON_ECRITE;
  std::string chemin;
  uint16_t cr;
  try {
    cr = cheminComposant(ucNumero, chemin);
  } catch (const std::bad_alloc&) {
    cr = MC_CR_VERSION_NON_ECRITE;
  }
  if (cr != MC_OK) {
    MC_TraceEcrire(MC_MODULE, kSousModuleVersions, MC_TRACE_ERREUR, "ECRITURE DES COMPOSANTS Retour ERREUR =(%u)",
                   static_cast<unsigned>(cr));
    return cr;
  }
  korva::AtomicResult r;
  try {
    r = korva::write_file_atomic_if_changed(chemin, pcVersion, 0644);
  } catch (const std::bad_alloc&) {
    r = korva::AtomicResult::create_failed;
  }
  // A file that would not close is a file error; any other failure leaves
  // the version unwritten.
  if (r == korva::AtomicResult::close_failed) {
    cr = MC_CR_FICHIER;
    MC_TraceEcrire(MC_MODULE, kSousModuleVersions, MC_TRACE_ERREUR, "Retour ERREUR =(%u)", static_cast<unsigned>(cr));
  } else if (r != korva::AtomicResult::ok) {
    cr = MC_CR_VERSION_NON_ECRITE;
    MC_TraceEcrire(MC_MODULE, kSousModuleVersions, MC_TRACE_ERREUR, "ECRITURE DES COMPOSANTS Retour ERREUR =(%u)",
                   static_cast<unsigned>(cr));
  }
  return cr;
}

uint16_t MC_usLireVersionComposant(uint8_t ucNumero, uint8_t** ppucContenu, uint32_t* pulLongueur) {
  if (!ppucContenu || !pulLongueur) return MC_CR_SORTIE_NULLE;
  *ppucContenu = nullptr;
  *pulLongueur = 0;
  std::string chemin;
  uint16_t cr;
  try {
    cr = cheminComposant(ucNumero, chemin);
  } catch (const std::bad_alloc&) {
    cr = MC_CR_FICHIER;
  }
  if (cr == MC_CR_SANS_REPERTOIRE_TRAVAIL) return cr;
  if (cr != MC_OK) return MC_CR_FICHIER;
  // Never more than the maximum, and only from a regular file: a device, a
  // FIFO or a huge sparse file is refused before it is read.
  std::string texte;
  korva::FileStatus lu;
  try {
    lu = korva::read_file(chemin, {kMaxTailleVersion}, texte);
  } catch (const std::bad_alloc&) {
    return MC_CR_FICHIER;
  }
  if (lu != korva::FileStatus::ok) {
    MC_TraceEcrire(MC_MODULE, kSousModuleVersions, MC_TRACE_ERREUR, "fichier de version %s %s", chemin.c_str(),
                   korva::file_status_reason(lu));
    return MC_CR_FICHIER;
  }
  const auto longueur = static_cast<uint32_t>(texte.size());
  auto* bloc = static_cast<uint8_t*>(MC_Allouer(longueur + 1));
  if (!bloc) return MC_CR_FICHIER;
  std::memcpy(bloc, texte.data(), longueur);
  bloc[longueur] = 0;
  *ppucContenu = bloc;
  *pulLongueur = longueur;
  return MC_OK;
}
