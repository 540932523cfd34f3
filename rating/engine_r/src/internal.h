#pragma once
// State, records and helpers shared by the sources of rating engine R.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card_zone.h"
#include "trqr.h"
#include "trqsi.h"

// Pointers go to the trace as 64-bit numbers.
#define TRQR_PTR(p) (static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)))

namespace trqr {

inline constexpr uint16_t kVersionModule = 0x0206;
inline constexpr uint16_t kVersionPackageMin = 0x0200;
inline constexpr char kFamilles[] = "ALDPMCOFT";
inline constexpr unsigned kNbFamilles = 9;

struct Etat {
  bool init = false;
  bool trace = false;
  uint32_t nb_alloc = 0;
  uint32_t nb_alloc_err = 0;
  T_CtxtPackage* communes = nullptr;
  std::array<T_CtxtPackage*, kNbFamilles> packages{};
};
extern Etat g;

// Engine trace lines, written only while the engine's trace is on. Input text
// only ever goes in as a %s argument.
void tracer(uint8_t type, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[nodiscard]] uint16_t erreur(const char* operation, uint16_t cr);  // traces "ERREUR <op> cr=0x...." when cr != 0

// The counted allocator and the zone callback of the engine.
void* pvTRQZP5_realloc(void* p, size_t n);
void vTRQZP5_free(void* p);
[[nodiscard]] uint16_t TRQZP5_AllouerReAllouerZoneMem(void** ppvZone, int iTaille);

// Library codes as engine R's codes.
[[nodiscard]] uint16_t usTRQZP5_EncoderCrSI(uint16_t cr);

// 0 while every package the engine holds is the file start-up checked,
// unchanged in place since; else TRQR_CR_FICHIER (the table library traces
// the package). A call answers it in place of its output.
[[nodiscard]] uint16_t usTRQZP5_ControlerPackages();

// "%02u%02u" of a version's major and minor.
std::string version_texte(uint16_t version);

// ---- Tables -----------------------------------------------------------------

// One open table of a package, opened at first use, closed with the record
// that holds it.
class Table {
 public:
  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() { fermer(); }

  // Opens the table unless it is open (coverage 0: the library's default).
  [[nodiscard]] uint16_t ouvrir(T_CtxtPackage* package, const std::string& nom, uint8_t couverture);
  void fermer();
  bool ouverte() const { return ctx_ != nullptr; }
  const std::string& nom() const { return nom_; }
  uint32_t nombre_lignes() const;

  // Line n (from 1), or the next line with n = 0.
  bool ligne(uint32_t n);
  // Next line whose column holds the bytes (numbers in host order, of the
  // column's size); from line 1, or after the current line when `reprise`.
  bool rechercher(uint8_t colonne, const void* valeur, uint32_t taille, bool reprise);
  // The same with a text blank-padded to the column's width (a longer text is
  // traced and not searched).
  bool rechercher_texte(uint8_t colonne, std::string_view texte, uint32_t largeur, bool reprise);

  // Reads a column of the current line: its bytes (numbers turned to host
  // order by the library).
  bool lire(uint8_t colonne, std::string& valeur);
  bool lire_u8(uint8_t colonne, uint8_t& v);
  bool lire_u16(uint8_t colonne, uint16_t& v);
  bool lire_i32(uint8_t colonne, int32_t& v, uint32_t& taille);
  // A text column cut at its first blank (or NUL).
  bool lire_mot(uint8_t colonne, std::string& mot);

 private:
  T_CtxtTable* ctx_ = nullptr;
  T_Marqueur marqueur_{0, 0};
  std::string nom_;
};

// ---- Diagnostics ------------------------------------------------------------

struct Diagnostic {
  uint8_t niveau = 0;
  std::string code;  // "%uR%s"
  std::string libelle;
};

struct ListeDiagnostics {
  bool bloquant = false;
  std::vector<Diagnostic> entrees;  // at most 10
};

// Blocking value of a code added by engine R.
bool diagnostic_bloquant(std::string_view code);

// ---- Records of a call ------------------------------------------------------

struct Date {
  uint16_t annee = 0;
  uint8_t mois = 0;
  uint8_t jour = 0;
};

bool usTRQZP5_DateValide(const std::optional<Date>& d);
// kDatesIncomparables when either is absent; 1 a later, 0 equal, 2 a earlier.
inline constexpr uint16_t kDatesIncomparables = 0xFFFF;
uint16_t usTRQZP5_CompareDate(const std::optional<Date>& a, const std::optional<Date>& b);
uint16_t usTRQZP5_CalculeAge(const Date& naissance, const Date& jour);

enum class Logique { aucune, table, carte };

// The formula description returned to the practitioner (group 3760).
struct DescFormule {
  std::string numero = "0";
  std::string texte1, texte2;
  struct Entree {
    uint8_t numero;
    int32_t valeur;
    std::string nom;
    char type;
  };
  std::vector<Entree> entrees;
};

struct FormuleR {
  std::string numero;
  std::array<std::optional<int32_t>, 8> parametres{};
  std::optional<int32_t> dr, tr, mro, tc, pmss, tm;
  std::string modele_libelle;
  bool mauvais_parametre = false;
  unsigned numero_mauvais_parametre = 0;
  const LigneContrat* ligne_contrat = nullptr;
};

using ValeurCritere = std::optional<std::string>;

struct LigneTC {
  std::string classe;
};

struct Facture;

struct ActeR {
  uint16_t groupe = 0;
  std::string numero;  // prestation number
  std::optional<int32_t> dr, tr, mro, tc, taux, montant_amc;
  std::optional<std::string> code_acte;
  std::optional<char> complement;
  std::optional<int32_t> coefficient;
  std::optional<uint8_t> specialite;
  std::optional<Date> date;
  FormuleR formule;
  bool calcule = false, mis_a_zero = false, formule_facture = false;
  bool g3710 = false, g1710 = false, g1720 = false, g1730 = false, g2100 = false;
  std::string code;  // code of the last of 1710, 1720, 1730, 2100, 1870
  bool retour_description = false;
  DescFormule description;
  ListeDiagnostics diagnostics;
  std::array<ValeurCritere, 20> criteres{};
  std::array<bool, 20> criteres_values{};
  std::vector<LigneTC> lignes_tc;
  bool montant_tables = false;
  std::string libelle;
};

struct Facture {
  std::optional<char> famille;
  std::string identifiant_regime;
  uint16_t version_t5 = 0xFFFF;
  std::string nom_t5, nom_t8;
  bool automatique = false;
  std::string texte_version;
  uint8_t activation = 0;
  char etat_code_lien = 'N';
  std::string code_lien;
  std::optional<int32_t> pmss;
  unsigned actes_vus = 0;
  bool sans_totaux = false;
  ListeDiagnostics diagnostics;
  int64_t total_amc = 0, total_amc_theorique = 0;
  std::optional<uint8_t> specialite_ps, specialite_facture, code_conventionnel;
  std::optional<uint16_t> caisse_executant;
  std::optional<uint8_t> code_regime;
  std::string code_caisse;
  std::optional<uint16_t> code_centre;
  std::string identification_mutuelle, garanties_effectives;
  std::optional<uint8_t> indicateur_mutuelle;
  std::optional<char> type_services;
  std::string services;
  std::string zone_111;
  std::vector<LigneContrat> lignes_contrat;
  Logique logique = Logique::aucune;
  uint16_t version_tc = 0xFFFF;
  std::string groupe_tc, nom_tc;
  std::optional<std::string> type_contrat;
  std::string donnees_amc;
  std::optional<char> cadre_remboursement;
  int64_t total_dr = 0, total_mro = 0;
  std::optional<char> top_medecin;
  std::optional<uint16_t> code_situation;
  T_CtxtPackage* package = nullptr;
  Table t1, t2, t3, t4, t5, tc, t6, t7, t8, t9, t10, t11;
  bool g107 = false, g109 = false, g111 = false, g1511 = false, g1512 = false, g1513 = false, g1514 = false,
       g3720 = false;
  uint8_t type_carte = 0;
  bool pelvo = false;
  bool pmss_manquant = false;
  std::optional<Date> naissance;
  std::optional<uint8_t> secteur;
  std::array<ValeurCritere, 20> criteres{};
  std::array<bool, 20> criteres_values{};
  bool force_semi_manuel = false;
};

// Opens a table of the invoice at first use with its coverage.
[[nodiscard]] uint16_t ouvrir_commune(Facture& f, Table& t, const std::string& nom);
[[nodiscard]] uint16_t ouvrir_famille(Facture& f, Table& t, const std::string& nom);

// ---- Operations shared between the sources ----------------------------------

// Diagnostics (output.cpp).
[[nodiscard]] uint16_t usTRQZP5_SoumettreDiagnostic(Facture& f, ListeDiagnostics& liste, const char* code,
                                                    std::string_view complement = {});
[[nodiscard]] uint16_t usTRQZP5_SoumettreDiagnosticParametre(Facture& f, ListeDiagnostics& liste, const char* code,
                                                             unsigned parametre);
const char* nom_parametre(unsigned numero, std::string& tampon);

// Output zone (output.cpp).
class ZoneSortie {
 public:
  ZoneSortie() = default;
  ZoneSortie(const ZoneSortie&) = delete;
  ZoneSortie& operator=(const ZoneSortie&) = delete;
  ~ZoneSortie();
  [[nodiscard]] uint16_t creer();
  // Adds a group of n empty fields and sets the given ones (field, text).
  [[nodiscard]] uint16_t groupe(uint16_t id, uint8_t champs,
                                std::initializer_list<std::pair<uint8_t, std::string_view>> valeurs);
  [[nodiscard]] uint16_t champ(uint8_t numero, std::string_view valeur);
  t_ZONE_TLV& zone() { return z_; }
  // Hands the buffer out; the zone then owns nothing.
  [[nodiscard]] uint16_t remettre(void** sortie, int* taille);

 private:
  t_ZONE_TLV z_{};
  bool creee_ = false;
};

[[nodiscard]] uint16_t usTRQZP5_FormateDiagnostic(const ListeDiagnostics& liste, const std::string* numero,
                                                  ZoneSortie& z);
[[nodiscard]] uint16_t usTRQZP5_Formate3760(const DescFormule& d, const std::string* numero, ZoneSortie& z);
[[nodiscard]] uint16_t usTRQZP5_FormateGroupeActe(const ActeR& a, ZoneSortie& z);
[[nodiscard]] uint16_t usTRQZP5_CalculerTotalAMC(Facture& f, ZoneSortie& z);
std::string montant(int64_t v);

// Invoice analysis and the decisions of the invoice (invoice.cpp, family.cpp).
[[nodiscard]] uint16_t usTRQZP5_AnalyserFacture(t_ZONE_TLV& entree, Facture& f);
[[nodiscard]] uint16_t usTRQZP5_DeterminerFamillePS(Facture& f);
[[nodiscard]] uint16_t usTRQZP5_IdentifierRegime(Facture& f);
[[nodiscard]] uint16_t usTRQZP5_TesterCaractereTiersPayant(Facture& f);
[[nodiscard]] uint16_t usTRQZP5_VerifTiersPayant(Facture& f);
[[nodiscard]] uint16_t usTRQZP5_ModeFonctionnement(Facture& f);
void usTRQZP5_TypeCarteBrenel(Facture& f);
[[nodiscard]] uint16_t usTRQZP5_LogiqueTarification(Facture& f);
[[nodiscard]] uint16_t usTRQZP5_DeterminerCodeLien(Facture& f, ActeR& a);
[[nodiscard]] uint16_t usTRQZP5_ControleR1(Facture& f, ActeR& a);
[[nodiscard]] uint16_t usTRQZP5_ControleR2(Facture& f, ActeR& a);

// Criteria and searches (criteria.cpp).
[[nodiscard]] uint16_t usTRQZP5_RechercherFormule(Facture& f, ActeR& a, bool& arret);
[[nodiscard]] uint16_t usTRQZP5_RechercherClassesPrestations(Facture& f, ActeR& a, bool& arret);
[[nodiscard]] uint16_t usTRQZP5_SoumettreFormule(Facture& f, ActeR& a, const std::string& formule,
                                                 const char* diagnostic);

// Formula (formula.cpp).
[[nodiscard]] uint16_t usTRQZP5_CalculerMontantAMC(Facture& f, ActeR& a);
[[nodiscard]] uint16_t usTRQZP5_EcrireDescFormule(Table& t4, DescFormule& d);

// Rating and help (invoice.cpp, help.cpp). preparer: loads the input zone
// read-only, clears the outputs and creates the output zone.
[[nodiscard]] uint16_t preparer(void* entree, int taille, void** sortie, int* taille_sortie, t_ZONE_TLV& z,
                                ZoneSortie& out);
[[nodiscard]] uint16_t usTRQZP5_Tarification(char cMotifAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,
                                             void** ppvZDonneesSortie, int* piTailleDonneesSortie);
[[nodiscard]] uint16_t usTRQZP5_Assistance(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree,
                                           int iTailleDonneesEntree, void** ppvZDonneesSortie,
                                           int* piTailleDonneesSortie);

}  // namespace trqr
