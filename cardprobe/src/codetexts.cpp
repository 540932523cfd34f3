// Code-to-text tables of the console: operation names, card-service return
// codes and reader-manager status words; the character table of card texts.
#include "codetexts.h"

#include <korva/codetab.h>
#include <korva/zrm_textes.h>

#include "cardsvc.h"

namespace cp {
namespace {

struct CodeText {
  uint16_t code;
  const char* text;
};

constexpr CodeText kTabDescAPI[] = {
    {1, "ZRM_OuvertureSession"},  {2, "ZRM_FermetureSession"},    {3, "ZRM_TestSession"},
    {4, "ZRM_IntroductionCarte"}, {5, "ZRM_RetraitCarte"},        {6, "ZRM_TestPresenceCarte"},
    {7, "ZRM_InformationsCarte"}, {8, "ZRM_InformationsPorteur"}, {9, "ZRM_ListeAppli"},
    {10, "ZRM_PresCodePorteur"},  {11, "ZRM_ModifCodePorteur"},   {12, "ZRM_RecycleCodePorteur"},
    {13, "ZRM_LectureTopoCarte"}, {15, "ZRM_LecSituationsPS"},    {16, "ZRM_GenereDefiAuthen"},
    {20, "ZRM_CondenseMessage"},  {21, "ZRM_CondenseFichier"},    {31, "ZRM_LecSitFacturation"},
    {32, "ZRM_DirSituationPS"},   {132, "ZRM_LectureFichier"},    {133, "ZRM_InstructionCarte"},
    {134, "ZRM_DumpTRM"},         {203, "ZRM_InformationPoste"},  {33, "ZRM_CalculAuthen2"},
    {34, "ZRM_CalculSign2"},      {35, "ZRM_VerifAuthen2"},       {36, "ZRM_VerifSign2"},
    {37, "ZRM_LectureX509"},      {38, "ZRM_VerificationX509"},   {39, "ZRM_InterpretationX509_ZRM"},
    {41, "ZRM_InformationPS2"},   {40, "ZRM_Genere_Alea_ZRM"},
};

constexpr CodeText kTabDescCR_TREMO[] = {
    {0x0001, "Anomalie de fonctionnement du TREMO: erreur logicielle."},
    {0x0002, "Dimensionnement insuffisant pour cette commande."},
    {0x0004, "Exclusivité déjà en cours : commande impossible."},
    {0x0008, "Commande hors sequence."},
    {0x0010, "Taille paramètre incorrecte."},
    {0x0020, "Bloc ou Données de contexte inexistant."},
    {0x0040, "ABORT par le matériel (protocole)."},
    {0x0080, "ABORT par la station  (protocole)."},
    {0x0100, "Temps alloué pour le traitement dépassé."},
    {0x0200, "Erreur transmission, liaison physique  (protocole)."},
    {0x0400, "TIME OUT, Non réponse du matériel distant (protocole)."},
    {0x0800, "Session déjà ouverte."},
    {0x1000, "Exclusivité ou Session inconnue."},
    {0x2000, "Ressource non définie dans le fichier de config."},
    {0x4000, "Erreur d'un paramètre d'appel."},
    {0x8001, "Fichier de configuration non trouvé ou endommagé."},
    {0x8002, "Module serveur TREMO non trouvé."},
    {0x8003, "Dimensionnement des tables internes incorrect ( Table des ressources)."},
    {0x8004, "Fichier de configuration : il manque la rubrique PROTOCOLE."},
    {0x8005, "Fichier de configuration : le protocole specifié est inconnu."},
    {0x8006, "Fichier de configuration : Chargement de la bibliothèque NOMLIB."},
    {0x8007, "Fichier de configuration : Rubrique INDEX ou TCANAL absente ou erronée."},
    {0x8008, "Fichier de configuration : Rubrique CARACTERISTIQUES absente ou erronée."},
    {0x8009, "Impossible d'établir un lien avec la fonction PRO_Init du DNR."},
    {0x800A, "La fonction PRO_Init du DNR retourne une erreur."},
    {0x800B, "Impossible d'établir un lien avec la fonction PRO_Connect du DNR."},
    {0x800C, "Impossible de se connecter au canal de communication avec le lecteur."},
    {0x800D, "Fichier de configuration : il manque la rubrique NBCANAUX."},
    {0x800E, "Erreur de compatibilité d'un ou plusieurs composants du TREMO."},
    {0x800F, "Numero de PAD invalide"},
    {0x8010, "Numero de LAD invalide"},
    {0x8011, "Nom de ressource ou d'alias invalide"},
    {0x8012, "Déconnexion du lecteur:Erreur sur PRODisconnect"},
    {0x8013, "Terminaison du protocole:Erreur sur PROTerm"},
    {0x8014, "Impossible d'etablir le lien avec les fonctions d'un protocole"},
    {0x8020, "Valeur réservée (ancien TREMO V1)"},
};

constexpr const char* kNonReferencee = "Erreur non référencée (mauvaise version des logiciels).";

template <std::size_t N>
const char* Find(const CodeText (&table)[N], uint16_t code) {
  for (const CodeText& row : table) {
    if (row.code == code) return row.text;
  }
  return nullptr;
}

}  // namespace

const char* NomAPI(uint16_t number) {
  const char* name = Find(kTabDescAPI, number);
  return name ? name : "Numéro d'API inconnue";
}

const char* LibelleCR(uint16_t code) {
  const char* text = korva::zrm::texte_code(code);
  return text ? text : kNonReferencee;
}

const char* LibelleCR_TREMO(uint16_t word) {
  const char* text = word ? Find(kTabDescCR_TREMO, word) : nullptr;
  return text ? text : kNonReferencee;
}

void ConvertStr(char* field, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    field[i] = static_cast<char>(TABCODECHAR[static_cast<unsigned char>(field[i])]);
}

}  // namespace cp

// Every byte stands for itself but three: card texts use 0xD9..0xDB one
// place below the display's letters.
unsigned char TABCODECHAR[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,
    0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
    0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B,
    0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E,
    0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71,
    0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x81, 0x82, 0x83, 0x84,
    0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,
    0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD,
    0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
    0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xDA, 0xDB, 0xDC, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3,
    0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6,
    0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};
