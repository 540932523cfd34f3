#pragma once
// The texts of the card services' result codes, once for the card services'
// status tables and for the console that shows them.
#include <cstdint>

namespace korva::zrm {

struct TexteCode {
  std::uint16_t code;
  const char* texte;
};

// Codes as libcardsvc's public header names them (ZRM_OK ... ZRM_CONTROLE_INCORRECT).
inline constexpr TexteCode kTextesCodes[] = {
    {0, "OK."},
    {1, "Arrêt du service (modification de l'état de la carte)."},
    {2, "Lecteur inconnu (non configuré sur le poste)."},
    {3, "Erreur Applicative (session non ouverte)."},
    {4, "Erreur NIVEX déjà en session sur ce lecteur."},
    {5, "Lecteur hors tension (en panne) ?"},
    {6, "Erreur de transmission entre poste et lecteur."},
    {7, "Carte hors tension."},
    {8, "Pas de carte présente dans le lecteur."},
    {9, "Carte non reconnue comme une ZRM."},
    {10, "Carte bloquée par 3 erreurs sur code."},
    {11, "Code porteur requis pour ce service."},
    {12, "Carte non prévue pour ce service."},
    {13, "Lecteur occupé par une autre application."},
    {14, "Erreur gestionnaire (mauvais dimensionnement)."},
    {15, "Erreur applicative (mauvais paramètres d'appel)."},
    {16, "Erreur logicielle (bogue)."},
    {17, "Carte invalidée (à changer)."},
    {18, "Fichier invalidé dans la carte."},
    {128, "Erreur de conformité du fichier TREMO.INI."},
    {255, "Résultat du contrôle effectué incorrect."},
};

// The text of a result code, or null for a code without one.
constexpr const char* texte_code(std::uint16_t code) {
  for (const auto& t : kTextesCodes)
    if (t.code == code) return t.texte;
  return nullptr;
}

}  // namespace korva::zrm
