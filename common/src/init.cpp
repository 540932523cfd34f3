// Start-up and stop of the common module, and the component version files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "dict_internal.h"
#include "table_internal.h"

namespace commod {
namespace {

constexpr uint16_t kSousModuleDemarrage = 5;
constexpr uint16_t kSousModuleVersions = 4;
constexpr uint16_t kCrSansRepertoireTravail = 0xF6F1;
constexpr uint16_t kCrVersionNonEcrite = 0xF6F2;
constexpr uint16_t kCrSansRepertoireTables = 0xF680;
constexpr uint16_t kCrBufferTravail = 0xFFFB;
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

uint16_t usIADecharger() {
  usGTSupprTables();
  return 0;
}

// "%00i.adm" of a component number 1 to 127.
uint16_t usConstruireNomComplet(uint8_t numero, char** nom) {
  *nom = nullptr;
  if (numero < 1 || numero > 127) return kCrVersionNonEcrite;
  auto* bloc = static_cast<char*>(MC_Allouer(8));
  if (!bloc) return kCrVersionNonEcrite;
  // The name format "%00i.adm" writes the number without leading zeros.
  std::snprintf(bloc, 8, "%i.adm", numero);
  *nom = bloc;
  return kCrOk;
}

// Path of a component file in the working directory.
uint16_t cheminComposant(uint8_t numero, std::string& chemin) {
  char* repertoire = nullptr;
  uint16_t cr = MC_usDonnerRepertoireTravail(&repertoire);
  Bloc gardeRep(repertoire, &MC_Liberer);
  if (cr != kCrOk) return cr;
  char* nom = nullptr;
  cr = usConstruireNomComplet(numero, &nom);
  Bloc gardeNom(nom, &MC_Liberer);
  if (cr != kCrOk) return cr;
  char* complet = nullptr;
  if (MC_usCreerNomCompletFichier(repertoire, nom, &complet) != kCrOk) return kCrVersionNonEcrite;
  Bloc gardeComplet(complet, &MC_Liberer);
  chemin = complet;
  return kCrOk;
}

uint16_t usOuvrirFichier(const char* chemin, const char* mode, FILE** flux) {
  *flux = std::fopen(chemin, mode);
  if (!*flux) {
    MC_TraceEcrire(kModule, kSousModuleVersions, 5, " Probleme ouverture fichier");
    return kCrES;
  }
  return kCrOk;
}

uint16_t usFermerFichier(FILE* flux) { return std::fclose(flux) == 0 ? kCrOk : kCrES; }

uint16_t usLireBufferFichier(FILE* flux, void* buffer, uint32_t* longueur) {
  std::size_t lu = std::fread(buffer, 1, *longueur, flux);
  *longueur = static_cast<uint32_t>(lu);
  return std::ferror(flux) ? kCrES : kCrOk;
}

bool ecrireTout(int fd, const char* texte, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd, texte, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    texte += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// The dictionary file's tables, loaded in the order they come.
uint16_t chargerTables(uint16_t numero) {
  bool vus[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    MC_EnteteTable t;
    uint16_t cr = MC_usLireEnteteTable(numero, &t);
    if (cr != kCrOk) return cr;
    static const char* const noms[3] = {"TGROUPE", "TCHAMP", "TVALEUR"};
    int k = 0;
    while (k < 3 && std::strcmp(t.pcIdentifiantTable, noms[k]) != 0) ++k;
    if (k == 3 || vus[k]) {
      MC_TraceEcrire(kModule, kSousModuleFichiers, 5, "table %s inattendue dans %s", t.pcIdentifiantTable,
                     kFichierDictionnaire);
      return kCrFormat;
    }
    vus[k] = true;
    cr = k == 0   ? usInitTabGroupe(numero, t.stTailleDonnees, t.ulNombreLignes)
         : k == 1 ? usInitTabChamp(numero, t.stTailleDonnees, t.ulNombreLignes)
                  : usInitTabValeur(numero, t.stTailleDonnees, t.ulNombreLignes);
    if (cr != kCrOk) return cr;
  }
  return usVerifierIndicesTables();
}

char* copieTexte(const char* texte) {
  std::size_t lg = std::strlen(texte);
  auto* bloc = static_cast<char*>(MC_Allouer(static_cast<uint32_t>(lg + 1)));
  if (bloc) std::memcpy(bloc, texte, lg + 1);
  return bloc;
}

uint16_t demarrer(char** ppcVersionModule, char** ppcVersionTables) {
  uint16_t w = kCrOk;
  std::array<char, 256> travail{}, tables{};
  if (MC_ulLireChaineKorva("commun", "repertoiretravail", travail.data(), travail.size()) == 0) {
    w = kCrSansRepertoireTravail;
    MC_TraceEcrire(kModule, kSousModuleDemarrage, 5,
                   "erreur de lecture du repertoire de travail / usResultatSP = 0x%04x", w);
  }
  if (MC_ulLireChaineKorva("commun", "repertoiretable", tables.data(), tables.size()) == 0) {
    MC_TraceEcrire(kModule, kSousModuleDemarrage, 5,
                   "erreur de lecture du repertoire des tables externes / usResultat=0x%04x",
                   kCrSansRepertoireTables);
    return kCrSansRepertoireTables;
  }
  uint16_t numero = 0;
  T_EnteteFichierBinaire entete;
  uint16_t r = MC_usInitialiserFichierBinaire(tables.data(), kFichierDictionnaire, MC_CONTROLE_CRC16, &numero, &entete);
  if (r == kCrOk) {
    int version = valeurVersion(entete.pcVersion);
    int minimum = valeurVersion(entete.pcVersionMin);
    if (kValeurVersionModule > version || kValeurVersionModule < minimum) {
      r = kCrVersion;
      MC_TraceEcrire(kModule, kSousModuleDemarrage, 5, "controle de numeros de version,usResultat= 0x%04x", r);
    }
  }
  if (r == kCrOk) {
    r = chargerTables(numero);
    if (r != kCrOk) {
      MC_TraceEcrire(kModule, kSousModuleDemarrage, 5,
                     "erreur de chargement des tables : suppression des tables deja chargees");
      usGTSupprTables();
    }
  }
  if (r == kCrOk) {
    if (w == kCrOk) {
      uint16_t cr = MC_usEcrireVersionComposant(kComposantModule, kVersionModule);
      if (cr == kCrOk) cr = MC_usEcrireVersionComposant(kComposantDictionnaire, entete.pcVersion);
      // A version file not written leaves the module started: a warning.
      if (cr == kCrSansRepertoireTravail) w = cr;
      else if (cr != kCrOk) w = kCrVersionNonEcrite;
    } else {
      MC_TraceEcrire(kModule, kSousModuleDemarrage, 5, "ecriture des fichiers composants impossible");
      MC_TraceEcrire(kModule, kSousModuleDemarrage, 5, "erreur repertoire de travail absent / usResultat=0x%04x", w);
    }
    char* vm = copieTexte(kVersionModule);
    char* vt = copieTexte(entete.pcVersion);
    if (!vm || !vt) {
      MC_Liberer(vm);
      MC_Liberer(vt);
      r = kCrBufferTravail;
    } else {
      if (ppcVersionModule) *ppcVersionModule = vm;
      else MC_Liberer(vm);
      if (ppcVersionTables) *ppcVersionTables = vt;
      else MC_Liberer(vt);
    }
  }
  if (numero != 0) {
    uint16_t cr = MC_usLibererFichierBinaire(numero, nullptr);
    if (r == kCrOk) r = cr;
  }
  if (r != kCrOk) {
    usGTSupprTables();
    return r;
  }
  ++g_nbreChargtModule;
  return w;
}

}  // namespace
}  // namespace commod

using namespace commod;

KORVA_EXPORT uint16_t MC_usInitLIB(char** ppcVersionModule, char** ppcVersionTables) {
  MC_TraceEcrire(kModule, kSousModuleDemarrage, 2, "Nombre de modules ayant initialis\xE9 le MC = %u",
                 static_cast<unsigned>(g_nbreChargtModule));
  uint16_t cr;
  if (g_nbreChargtModule > 0) {
    if (g_nbreChargtModule < UINT16_MAX) ++g_nbreChargtModule;
    cr = kCrOk;
  } else {
    try {
      cr = demarrer(ppcVersionModule, ppcVersionTables);
    } catch (const std::bad_alloc&) {
      usGTSupprTables();
      cr = kCrBufferTravail;
    }
  }
  MC_TraceEcrire(kModule, kSousModuleDemarrage, 3, "MC_usInitLIB : usResultat = 0x%04x", cr);
  return cr;
}

KORVA_EXPORT uint16_t MC_usTermLIB(void) {
  if (g_nbreChargtModule == 0) return kCrOk;
  if (--g_nbreChargtModule == 0) usIADecharger();
  MC_TraceEcrire(kModule, kSousModuleDemarrage, 1, "MC_usTermLIB : Nombre de modules = %u",
                 static_cast<unsigned>(g_nbreChargtModule));
  return kCrOk;
}

KORVA_EXPORT uint16_t MC_usDonnerRepertoireTravail(char** ppcRepertoire) {
  if (!ppcRepertoire) return kCrPointeurNul;
  *ppcRepertoire = nullptr;
  auto* bloc = static_cast<char*>(MC_Allouer(256));
  if (!bloc) {
    MC_TraceEcrire(kModule, kSousModuleDemarrage, 5, "IAInitialisation probleme allocation memoire");
    return kCrBufferTravail;
  }
  if (MC_ulLireChaineKorva("commun", "repertoiretravail", bloc, 256) == 0) {
    MC_Liberer(bloc);
    MC_TraceEcrire(kModule, kSousModuleDemarrage, 5, "ERREUR du repertoire de travail  (%u)",
                   static_cast<unsigned>(kCrSansRepertoireTravail));
    return kCrSansRepertoireTravail;
  }
  *ppcRepertoire = bloc;
  return kCrOk;
}

// Written to a temporary file of the working directory, then renamed over
// the component file, so that a reader never sees half a version.
KORVA_EXPORT uint16_t MC_usEcrireVersionComposant(uint8_t ucNumero, const char* pcVersion) {
  if (!pcVersion) return kCrVersionNonEcrite;
  std::string chemin;
  uint16_t cr;
  try {
    cr = cheminComposant(ucNumero, chemin);
  } catch (const std::bad_alloc&) {
    cr = kCrVersionNonEcrite;
  }
  if (cr != kCrOk) {
    MC_TraceEcrire(kModule, kSousModuleVersions, 5, "ECRITURE DES COMPOSANTS Retour ERREUR =(%u)",
                   static_cast<unsigned>(cr));
    return cr;
  }
  std::string temporaire = chemin + ".XXXXXX";
  int fd = ::mkstemp(temporaire.data());
  if (fd < 0) {
    MC_TraceEcrire(kModule, kSousModuleVersions, 5, "ECRITURE DES COMPOSANTS Retour ERREUR =(%u)",
                   static_cast<unsigned>(kCrVersionNonEcrite));
    return kCrVersionNonEcrite;
  }
  cr = kCrOk;
  if (::fchmod(fd, 0644) != 0 || !ecrireTout(fd, pcVersion, std::strlen(pcVersion)) || ::fsync(fd) != 0)
    cr = kCrVersionNonEcrite;
  if (::close(fd) != 0 && cr == kCrOk) {
    cr = kCrES;
    MC_TraceEcrire(kModule, kSousModuleVersions, 5, "Retour ERREUR =(%u)", static_cast<unsigned>(cr));
  }
  if (cr == kCrOk && std::rename(temporaire.c_str(), chemin.c_str()) != 0) cr = kCrVersionNonEcrite;
  if (cr != kCrOk) {
    ::unlink(temporaire.c_str());
    if (cr == kCrVersionNonEcrite)
      MC_TraceEcrire(kModule, kSousModuleVersions, 5, "ECRITURE DES COMPOSANTS Retour ERREUR =(%u)",
                     static_cast<unsigned>(cr));
  }
  return cr;
}

KORVA_EXPORT uint16_t MC_usLireVersionComposant(uint8_t ucNumero, uint8_t** ppucContenu, uint32_t* pulLongueur) {
  if (!ppucContenu || !pulLongueur) return kCrPointeurNul;
  *ppucContenu = nullptr;
  *pulLongueur = 0;
  std::string chemin;
  uint16_t cr;
  try {
    cr = cheminComposant(ucNumero, chemin);
  } catch (const std::bad_alloc&) {
    cr = kCrES;
  }
  if (cr == kCrSansRepertoireTravail) return cr;
  if (cr != kCrOk) return kCrES;
  FILE* flux = nullptr;
  if (usOuvrirFichier(chemin.c_str(), "r", &flux) != kCrOk) return kCrES;
  uint32_t longueur = 0;
  cr = MC_usLongueurFichier(flux, &longueur);
  uint8_t* bloc = nullptr;
  if (cr == kCrOk && longueur > kMaxTailleVersion) cr = kCrES;
  if (cr == kCrOk) {
    bloc = static_cast<uint8_t*>(MC_Allouer(longueur + 1));
    if (!bloc) cr = kCrES;
  }
  if (cr == kCrOk) {
    uint32_t lu = longueur;
    cr = usLireBufferFichier(flux, bloc, &lu);
    if (cr == kCrOk && lu != longueur) cr = kCrES;
  }
  if (usFermerFichier(flux) != kCrOk && cr == kCrOk) cr = kCrES;
  if (cr != kCrOk) {
    MC_Liberer(bloc);
    return cr == kCrSansRepertoireTravail ? cr : kCrES;
  }
  bloc[longueur] = 0;
  *ppucContenu = bloc;
  *pulLongueur = longueur;
  return kCrOk;
}
