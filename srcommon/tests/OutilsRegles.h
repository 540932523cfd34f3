#pragma once
// Helpers of the rules' tests: the referential of regles.txt (with or
// without the user modifications of regles_modifications.txt) under one read
// admission, the two rule families over it, lines built in one expression,
// and one text per rule error so that tables of cases compare texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Outils.h"
#include "OutilsServices.h"
#include "interapp/Bibliotheque.h"
#include "referent/LectureDonnees.h"
#include "regles/Facture.h"
#include "regles/Reglementation.h"
#include "regles/Tarification.h"

namespace tarifref::test {

inline std::string sourceRegles() { return refgen::lireSource(fixture("regles.txt")); }
inline std::string sourceModificationsRegles() { return read_text(fixture("regles_modifications.txt")); }

inline Date J(unsigned annee, unsigned mois, unsigned jour) {
  return Date(static_cast<std::uint16_t>(annee), static_cast<std::uint8_t>(mois), static_cast<std::uint8_t>(jour));
}

// The date of most cases: every act and table row of the fixture is valid.
inline const Date JOUR = J(2006, 6, 1);

inline ListeCodes codes(std::initializer_list<const char*> valeurs) {
  ListeCodes liste;
  for (const char* v : valeurs) liste.ajouterElement(Code(v));
  return liste;
}

// "R850 O T [2] Prix unitaire faux | Prix de HAAA001/1/0 : 100.00 attendu".
inline std::string texte(const Erreur& e) {
  std::string s = std::string(e.lireReference().lireValeur()) + " " + e.lireNiveau().lireValeur() + " " +
                  e.lireIndicateurForcage().lireValeur() + " [";
  for (std::uint16_t i = 0; i < e.lirePrestations().lireNombreElements(); ++i)
    s += (i ? "," : "") + std::to_string(e.lirePrestations()[i].lireValeur());
  return s + "] " + e.lireLibellePrincipal().lireValeur() + " | " + e.lireLibelleSecondaire().lireValeur();
}

inline std::string liste(const ListeCodes& l) {
  std::string s;
  for (std::uint16_t i = 0; i < l.lireNombreElements(); ++i) s += (i ? "," : "") + std::string(l[i].lireValeur());
  return s;
}

// The references of a list of errors, in order ("R500,R850").
inline std::string references(const TypeListe<Erreur>& erreurs) {
  std::string s;
  for (std::uint16_t i = 0; i < erreurs.lireNombreElements(); ++i)
    s += (i ? "," : "") + std::string(erreurs[i].lireReference().lireValeur());
  return s;
}

inline std::string montant(const Flottant& m) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", m.lireValeur());
  return b;
}

// The rules' referential loaded as the start-up does, one read admission
// held for the test, and both rule families over it.
class ReferentielRegles {
 public:
  explicit ReferentielRegles(bool modifications = true, const std::string& source = sourceRegles()) {
    fichiers.ecrireReferentiel({}, source);
    if (modifications) fichiers.ecrireModifications({}, sourceModificationsRegles());
    r = std::make_unique<Referentiel>();
    statut = fichiers.charger(*r);
    if (statut != CR_OK) return;
    lecture = std::make_unique<LectureDonnees>(r.get());
    statut = lecture->verrouillerLecture();
    if (statut != CR_OK) return;
    reglementation = std::make_unique<Reglementation>(lecture.get());
    tarification = std::make_unique<Tarification>(lecture.get());
  }
  ~ReferentielRegles() {
    if (lecture && statut == CR_OK) lecture->libererAcces();
  }

  ReferentielTest fichiers;
  std::unique_ptr<Referentiel> r;
  Statut statut = CR_OK;
  std::unique_ptr<LectureDonnees> lecture;
  std::unique_ptr<Reglementation> reglementation;
  std::unique_ptr<Tarification> tarification;
};

// A CCAM line of one act; the other fields as a clean line gives them.
struct DescriptionLigne {
  int numero = 1;
  const char* acte = "HAAA001";
  const char* activite = "1";
  const char* phase = "0";
  Date date = JOUR;
  const char* prestation = "ADC";
  double prixUnitaire = 100.0;
  double base = 100.0;
  double baseTheorique = 100.0;
  double taux = 0.7;
  const char* exoneration = "0";
  ListeCodes modificateurs = ListeCodes();
  const char* codeAssociation = "";
  const char* numeroPS = "12345678";
};

inline std::unique_ptr<LigneCCAM> ligneCCAM(const DescriptionLigne& d) {
  auto l = std::make_unique<LigneCCAM>();
  l->numero = d.numero;
  l->date = d.date;
  l->acte = d.acte;
  l->activite = d.activite;
  l->phase = d.phase;
  l->prestation = d.prestation;
  l->prixUnitaire = d.prixUnitaire;
  l->baseRemboursement = d.base;
  l->baseTheoriqueAMO = d.baseTheorique;
  l->baseTheoriqueRenseignee = true;
  l->tauxRemboursement = d.taux;
  l->exonerationTM = d.exoneration;
  l->ententePrealable = "9";
  l->qualificatifDepense = "";
  l->lieuExecution = "1";
  l->modificateur = d.modificateurs;
  l->codeAssociation = d.codeAssociation;
  l->numeroPS = d.numeroPS;
  l->specialitePS = "01";
  return l;
}

// An invoice with its header as the complete control reads it.
inline std::unique_ptr<Facture> facture(const char* nature = "AS", const char* caisse = "751") {
  auto f = std::make_unique<Facture>();
  f->numeroPS = "12345678";
  f->conventionPS = "1";
  f->specialitePS = "01";
  f->agrementRadio = "1";
  f->caissePS = caisse;
  f->dateNaissance = J(1970, 1, 1);
  f->natureAssurance = nature;
  return f;
}

// The rules' referential with its service grammar (services_regles.txt) and
// the user modifications, installed for the VKD_ start-up; the library is
// started for the object's life.
class BibliothequeRegles {
 public:
  BibliothequeRegles() : ref(dir_ / "ref"), modif(dir_ / "modif"), travail(dir_ / "travail") {
    for (const auto& d : {ref, modif, travail}) std::filesystem::create_directories(d);
    korva::test::write_file(ref + "/tablebin.vkd",
                            refgen::generer(refgen::lireSource(fixture("services_regles.txt"))).octets);
    korva::test::write_file(modif + "/modifref.vkd", refgen::generer(sourceModificationsRegles()).octets);
    const std::string ini = "[COMMUN]\nrepertoiretravail = " + travail + "\n[VKD]\nrepertoiretable = " + ref +
                            "\nrepertoireModification = " + modif + "\n";
    ConfigurationKorva configuration(ini.c_str());
    statut = interapp::InitLIB();
  }
  ~BibliothequeRegles() {
    if (interapp::etat().referentiel) interapp::TermLIB();
  }
  BibliothequeRegles(const BibliothequeRegles&) = delete;
  BibliothequeRegles& operator=(const BibliothequeRegles&) = delete;

 private:
  korva::test::TempDir dir_{"tarifref-regles"};

 public:
  const std::string ref;
  const std::string modif;
  const std::string travail;
  Statut statut = CR_OK;
};

// A service's status and output: "XXXX" then the output's bytes.
struct Reponse {
  Statut cr = CR_OK;
  Bytes sortie;
};

inline Reponse appliquerRegle(const char* service, const std::vector<GroupeZone>& groupes) {
  const Bytes z = zoneDe(groupes);
  void* out = nullptr;
  std::uint32_t taille = 0;
  Reponse r;
  r.cr = interapp::AppliquerRegle(service, z.data(), static_cast<std::uint32_t>(z.size()), &out, &taille);
  if (out != nullptr) r.sortie.assign(static_cast<const byte*>(out), static_cast<const byte*>(out) + taille);
  interapp::LibererZoneMem(out);
  return r;
}

inline Reponse controleComplet(const std::vector<GroupeZone>& groupes) {
  const Bytes z = zoneDe(groupes);
  void* out = nullptr;
  std::uint32_t taille = 0;
  Reponse r;
  r.cr = interapp::ControleComplet(z.data(), static_cast<std::uint32_t>(z.size()), &out, &taille);
  if (out != nullptr) r.sortie.assign(static_cast<const byte*>(out), static_cast<const byte*>(out) + taille);
  interapp::LibererZoneMem(out);
  return r;
}

}  // namespace tarifref::test
