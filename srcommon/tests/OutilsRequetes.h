#pragma once
// Helpers of the tests of the queries and modifications: the fixture with
// the acts of requetes.txt, loaded as the start-up does, and one text form
// per result type so that tables of cases compare texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Outils.h"
#include "referent/LectureDonnees.h"
#include "referent/ModificationDonnees.h"

namespace tarifref::test {

inline std::string sourceRequetes() { return sourceReferentiel() + "\n" + read_text(fixture("requetes.txt")); }

// The referential of referentiel.txt and requetes.txt with a modifications
// source (none when empty), with mutations of the referential file.
class ReferentielRequetes {
 public:
  explicit ReferentielRequetes(const std::string& modifications = sourceModifications(),
                               const std::vector<std::string>& mutations = {}) {
    fichiers.ecrireReferentiel(mutations, sourceRequetes());
    if (!modifications.empty()) fichiers.ecrireModifications({}, modifications);
  }
  // A new referential loaded from the files: 0 or the load's status.
  Statut charger() {
    r = std::make_unique<Referentiel>();
    return fichiers.charger(*r);
  }
  // Saves the modifications, then loads the files again.
  Statut sauvegarderEtRecharger() {
    const Statut cr = r->sauvegarderModifications();
    return cr != CR_OK ? cr : charger();
  }
  // The index row of an act.
  Index* index(const char* acte) const {
    Index* ligne = nullptr;
    LectureDonnees(r.get()).chercherActeDansIndex(Code(acte), &ligne);
    return ligne;
  }

  ReferentielTest fichiers;
  std::unique_ptr<Referentiel> r;
};

inline Date D(unsigned annee, unsigned mois, unsigned jour) {
  return Date(static_cast<std::uint16_t>(annee), static_cast<std::uint8_t>(mois), static_cast<std::uint8_t>(jour));
}

// ---- text forms of results

inline std::string texte(const Texte& t) { return t.lireValeur(); }
inline std::string texte(const Montant& m) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", m.lireValeur());
  return b;
}
inline std::string texte(const Coefficient& c) {
  char b[64];
  std::snprintf(b, sizeof b, "%.3f", c.lireValeur());
  return b;
}
inline std::string texte(const Date& d) {
  char b[16];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u", unsigned{d.lireAnnee()}, unsigned{d.lireMois()}, unsigned{d.lireJour()});
  return b;
}
inline std::string texte(const Periode& p) {
  return std::to_string(p.lireNombreAnnees()) + "A" + std::to_string(p.lireNombreJours()) + "J";
}
inline std::string texte(const Booleen& b) { return b.lireValeur() ? "vrai" : "faux"; }
inline std::string texte(bool b) { return b ? "vrai" : "faux"; }
inline std::string texte(const Nombre& n) { return std::to_string(n.lireValeur()); }
inline std::string texte(std::uint32_t n) { return std::to_string(n); }
inline std::string texte(unsigned short n) { return std::to_string(n); }
template <class T>
std::string texte(const TypeListe<T>& liste) {
  std::string s;
  for (std::uint16_t i = 0; i < liste.lireNombreElements(); ++i) s += (i ? "," : "") + texte(liste[i]);
  return s;
}
inline std::string texte(const ListeCodes& liste) { return texte(static_cast<const TypeListe<Code>&>(liste)); }
// Several results of one query.
template <class... V>
std::string textes(const V&... v) {
  std::string s;
  ((s += (s.empty() ? "" : "|") + texte(v)), ...);
  return s;
}

// One query of a table of cases: its status, and the text of its result
// when the status is 0.
using Requete = std::function<Statut(LectureDonnees&, std::string&)>;

template <class V, class F>
Requete requete(F f) {
  return [f](LectureDonnees& l, std::string& rendu) {
    V valeur{};
    const Statut cr = f(l, valeur);
    rendu = texte(valeur);
    return cr;
  };
}
// A yes/no query (no status).
template <class F>
Requete question(F f) {
  return [f](LectureDonnees& l, std::string& rendu) {
    rendu = texte(f(l));
    return CR_OK;
  };
}

struct CasRequete {
  const char* nom;
  Requete requete;
  Statut cr;
  std::string valeur;  // compared when cr is 0
};

// Runs the cases under a read admission.
inline void verifier(Referentiel* r, const std::vector<CasRequete>& cas) {
  LectureDonnees lecture(r);
  ASSERT_EQ(lecture.verrouillerLecture(), CR_OK);
  for (const CasRequete& c : cas) {
    SCOPED_TRACE(c.nom);
    std::string rendu;
    EXPECT_EQ(c.requete(lecture, rendu), c.cr);
    if (c.cr == CR_OK) {
      EXPECT_EQ(rendu, c.valeur);
    }
  }
  lecture.libererAcces();
}

}  // namespace tarifref::test
