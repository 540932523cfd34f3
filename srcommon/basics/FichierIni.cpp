/*
 * Parses an ini text into an ordered list of sections, each holding its keys and values, and
 * answers lookups on it. parserFichier loads the file whole, cuts it into lines and hands them to
 * parserLigne, which picks the section or the key parser; these check the syntax, then call the
 * adding methods. sections_ and sectionRefusee_ carry the context from one line to the next, since
 * a key goes to the last section added. Parsing goes on after a bad line, so lookups can succeed
 * even when the parse returned an error.
 */
#include "FichierIni.h"

#include <korva/safe_open.h>

#include <cstdio>
#include <new>

#include "Assertion.h"
#include "Systeme.h"
#include "Trace.h"

namespace tarifref {

namespace {

bool estBlanc(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string sansBlancsFinaux(std::string texte) {
  while (!texte.empty() && estBlanc(static_cast<unsigned char>(texte.back()))) texte.pop_back();
  return texte;
}

}  // namespace

// Keys are appended without looking for duplicates; chercherRubrique scans from the front, so the
// first of two equal keys wins.
Statut SectionIni::ajouterRubrique(const char* cle, const char* valeur) {
  if (rubriques_.size() >= NOMBRE_MAX_RUBRIQUES) {
    Trace::ecrire(TR_SYSTEME, "ERREUR: Nombre maximum de rubriques atteint");
    return CR_INI_MAXIMUM;
  }
  try {
    rubriques_.push_back(std::make_unique<RubriqueIni>(cle, valeur));
  } catch (const std::bad_alloc&) {
    Trace::ecrire(TR_SYSTEME, "ERREUR: Allocation objet RubriqueIni");
    return CR_MEMOIRE;
  }
  return CR_OK;
}

const RubriqueIni* SectionIni::chercherRubrique(const char* cle) const {
  for (const auto& rubrique : rubriques_)
    if (Systeme::comparerIdentifiant(rubrique->lireCle().c_str(), cle) == 0) return rubrique.get();
  return nullptr;
}

Statut FichierIni::parserKorvaIni() {
  const std::string chemin = std::string(Systeme::REPERTOIRE_SYSTEME) + '/' + "korva.ini";
  return parserFichier(chemin.c_str(), true);
}

Statut FichierIni::parserFichier(const char* nomFichier, bool confiance) {
  TR_ASSERT_TEXTE(nomFichier != nullptr, "nomFichier != __null");
  Trace::debut(TR_SYSTEME, "FichierIni::parserFichier : nomFichier = %s", nomFichier);
  // The object can be parsed into again: the old content goes before the file is read, so a failed
  // read leaves no sections.
  sections_.clear();
  sectionRefusee_ = false;
  raisonRefus_ = "";
  std::string contenu;
  korva::ReadRules regles;
  regles.max_size = TAILLE_MAX_FICHIER;
  regles.trusted = confiance;
  korva::FileStatus etat = korva::FileStatus::unreadable;
  try {
    etat = korva::read_file(nomFichier, regles, contenu);
  } catch (const std::bad_alloc&) {
    Trace::fin(TR_SYSTEME, "cr = 0x%04X", unsigned{CR_MEMOIRE});
    return CR_MEMOIRE;
  }
  if (etat != korva::FileStatus::ok) {
    raisonRefus_ = korva::file_status_reason(etat);
    // Only an unprotected file has its own status; the other read failures share CR_INI_OUVERTURE,
    // and raisonRefus_ tells them apart.
    const Statut cr = etat == korva::FileStatus::unprotected ? CR_INI_NON_PROTEGE : CR_INI_OUVERTURE;
    Trace::ecrire(TR_SYSTEME, "ERREUR: ouverture du fichier %s : %s", nomFichier, raisonRefus_);
    Trace::fin(TR_SYSTEME, "cr = 0x%04X", unsigned{cr});
    return cr;
  }
  // The first error is the one returned, while the lines after it are still parsed.
  Statut premiere = CR_OK;
  std::string ligne;
  std::size_t position = 0;
  auto suivant = [&]() -> int {
    // The cast keeps a 0xFF byte at 255; as a negative char it could equal EOF and end the parse
    // early.
    return position < contenu.size() ? static_cast<unsigned char>(contenu[position++]) : EOF;
  };
  int c = suivant();
  while (c != EOF) {
    // White space first: empty lines and indentation disappear.
    if (estBlanc(c)) {
      c = suivant();
      continue;
    }
    ligne.clear();
    bool tropLongue = false;
    // The loop stops on the newline without consuming it; the white space test above skips it on
    // the next turn. The '\r' of a CRLF ending stays in the line and is dropped later as a
    // trailing blank.
    while (c != EOF && c != '\n') {
      if (ligne.size() < LONGUEUR_MAX_LIGNE)
        ligne.push_back(static_cast<char>(c));
      else
        tropLongue = true;
      c = suivant();
    }
    Statut cr = CR_OK;
    if (tropLongue) {
      // Cutting the line could keep a wrong value: the whole line is refused.
      Trace::ecrire(TR_SYSTEME, "ERREUR: ligne de plus de %zu caracteres ignoree", LONGUEUR_MAX_LIGNE);
      cr = CR_INI_SYNTAXE;
    } else {
      try {
        cr = parserLigne(ligne);
      } catch (const std::bad_alloc&) {
        cr = CR_MEMOIRE;
      }
    }
    if (premiere == CR_OK) premiere = cr;
  }
  Trace::fin(TR_SYSTEME, "cr = 0x%04X", unsigned{premiere});
  return premiere;
}

Statut FichierIni::parserLigne(const std::string& ligne) {
  if (ligne.empty() || ligne[0] == ';') return CR_OK;
  if (ligne[0] == '[') {
    // Until the next section is accepted, key lines belong to no section.
    const Statut cr = parserSection(ligne);
    // Without this flag, the keys under a refused section would land in the section before it. The
    // next accepted section clears it.
    sectionRefusee_ = cr != CR_OK;
    return cr;
  }
  return parserRubrique(ligne);
}

Statut FichierIni::parserSection(const std::string& ligne) {
  const auto fermant = ligne.find(']', 1);
  if (fermant == std::string::npos) {
    Trace::ecrire(TR_SYSTEME, "ERREUR: Crochet fermant (]) manquant à la déclaration de la section %s",
                  ligne.c_str() + 1);
    return CR_INI_SYNTAXE;
  }
  // The name is kept as written, inner blanks included: "[ A ]" gives " A ".
  const std::string nom = ligne.substr(1, fermant - 1);
  for (std::size_t i = fermant + 1; i < ligne.size(); ++i) {
    if (!estBlanc(static_cast<unsigned char>(ligne[i]))) {
      Trace::ecrire(TR_SYSTEME, "ERREUR: Caractères après la déclaration de la section %s", nom.c_str());
      return CR_INI_SYNTAXE;
    }
  }
  return ajouterSection(nom.c_str());
}

Statut FichierIni::parserRubrique(const std::string& ligne) {
  // The first '=' splits the line, so "a = b = c" gives key "a" and value "b = c". With nothing
  // after the '=', the value is empty and still added.
  const auto egal = ligne.find('=');
  if (egal == std::string::npos) {
    const std::string cle = sansBlancsFinaux(ligne);
    Trace::ecrire(TR_SYSTEME, "ERREUR: Signe égal (=) manquant à la déclaration de la rubrique %s", cle.c_str());
    return CR_INI_SYNTAXE;
  }
  const std::string cle = sansBlancsFinaux(ligne.substr(0, egal));
  std::size_t debut = egal + 1;
  while (debut < ligne.size() && estBlanc(static_cast<unsigned char>(ligne[debut]))) ++debut;
  const std::string valeur = sansBlancsFinaux(ligne.substr(debut));
  return ajouterRubrique(cle.c_str(), valeur.c_str());
}

Statut FichierIni::ajouterSection(const char* nom) {
  Trace::debut(TR_SYSTEME, "FichierIni::ajouterSection: [%s]", nom);
  Statut cr = CR_OK;
  if (sections_.size() >= NOMBRE_MAX_SECTIONS) {
    Trace::ecrire(TR_SYSTEME, "ERREUR: Nombre maximum de sections atteint");
    cr = CR_INI_MAXIMUM;
  } else {
    try {
      // A repeated name makes a second section, not a merge. Its keys are stored there, but
      // lireValeur stops at the first section of that name and does not see them.
      sections_.push_back(std::make_unique<SectionIni>(nom));
    } catch (const std::bad_alloc&) {
      Trace::ecrire(TR_SYSTEME, "ERREUR: Allocation objet SectionIni");
      cr = CR_MEMOIRE;
    }
  }
  Trace::fin(TR_SYSTEME, "cr = 0x%04X", unsigned{cr});
  return cr;
}

Statut FichierIni::ajouterRubrique(const char* cle, const char* valeur) {
  Trace::debut(TR_SYSTEME, "FichierIni::ajouterRubrique: %s = %s", cle, valeur);
  Statut cr = CR_OK;
  // Both cases mean that no section is open: none accepted yet, or the latest section line
  // refused.
  if (sections_.empty() || sectionRefusee_) {
    Trace::ecrire(TR_SYSTEME, "ERREUR: ajout d'une rubrique (%s) en dehors d'une section", cle);
    cr = CR_INI_HORS_SECTION;
  } else {
    cr = sections_.back()->ajouterRubrique(cle, valeur);
  }
  Trace::fin(TR_SYSTEME, "cr = 0x%04X", unsigned{cr});
  return cr;
}

// Returns null both for a missing section and for a missing key; only the trace tells which. A key
// present with no value gives an empty string instead.
const char* FichierIni::lireValeur(const char* section, const char* cle) const {
  TR_ASSERT_TEXTE(section != nullptr, "section != __null");
  TR_ASSERT_TEXTE(cle != nullptr, "cle != __null");
  Trace::debut(TR_SYSTEME, "FichierIni::lireValeur : section = %s, cle = %s", section, cle);
  for (const auto& s : sections_) {
    if (Systeme::comparerIdentifiant(s->lireNom().c_str(), section) != 0) continue;
    // Only the first section of the name is searched.
    const RubriqueIni* rubrique = s->chercherRubrique(cle);
    if (rubrique == nullptr) {
      Trace::fin(TR_SYSTEME, "Rubrique %s non trouvée", cle);
      return nullptr;
    }
    Trace::fin(TR_SYSTEME, "Valeur = %s", rubrique->lireValeur().c_str());
    return rubrique->lireValeur().c_str();
  }
  Trace::fin(TR_SYSTEME, "Section %s non trouvée", section);
  return nullptr;
}

}  // namespace tarifref
