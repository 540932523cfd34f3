#pragma once
// Inside of rating engine 4: process-wide state, the rating table library
// bound from the process, and the records of one rating or help call.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "trq4.h"
#include "trqsi.h"

namespace trq4 {

// ---- Codes ------------------------------------------------------------------

inline constexpr uint16_t kNonInit = 0xD600;
inline constexpr uint16_t kDejaInit = 0xD670;
inline constexpr uint16_t kIni = 0xD680;
inline constexpr uint16_t kIniNonProtege = 0xD690;
inline constexpr uint16_t kVersionPkg = 0xD622;
inline constexpr uint16_t kFichierPkg = TRQ4_CR_FICHIER;
inline constexpr uint16_t kCrcPkg = TRQ4_CR_CRC;
inline constexpr uint16_t kFormatPkg = TRQ4_CR_FORMAT;
inline constexpr uint16_t kTablePkg = TRQ4_CR_TABLE;
inline constexpr uint16_t kNomPkg = TRQ4_CR_NOM;
inline constexpr uint16_t kWarTravail = 0xF6F1;
inline constexpr uint16_t kWarAdm = 0xF6F2;
inline constexpr uint16_t kPointeur = 0xF800;
inline constexpr uint16_t kMemoire = 0xF801;
inline constexpr uint16_t kArgument = 0xF802;
inline constexpr uint16_t kZoneVide = 0xF803;
inline constexpr uint16_t kInterne = 0xDFE2;
inline constexpr uint16_t kTexteEtendu = 0xDFE3;
inline constexpr uint16_t kMemoireInterne = 0xDFEF;

inline constexpr uint16_t kBinVersion = 0x0107;
inline constexpr uint16_t kBinVersionMinPkg = 0x0100;
inline constexpr const char* kPackage = "tables4.trq";
// Paths are built into a buffer of this size; a longer one is a missing directory.
inline constexpr size_t kTailleChemin = 512;

// ---- The rating table library, bound from the process ------------------------

// The operations engine 4 uses, bound by name; the trace writer last.
// clang-format off
#define TRQ4_FONCTIONS_SI(X) \
  X(usTRQSIzon_CreerZone) \
  X(usTRQSIzon_ChargerZone) \
  X(usTRQSIzon_ObtenirZone) \
  X(vTRQSIzon_DupliquerContexte) \
  X(vTRQSIzon_PositionnerDebutZone) \
  X(bTRQSIzon_AtteindreGroupe) \
  X(bTRQSIzon_AvancerGroupeSuivant) \
  X(bTRQSIzon_LireChamp) \
  X(usTRQSIzon_AjouterGroupe) \
  X(usTRQSIzon_CopierGroupe) \
  X(usTRQSIzon_ModifierChamp) \
  X(vTRQSIzon_DemarrerTrace) \
  X(vTRQSIzon_ArreterTrace) \
  X(usTRQSIpkg_InstancierPackage) \
  X(usTRQSIpkg_LibererPackage) \
  X(usTRQSIpkg_ConsulterTable) \
  X(usTRQSIpkg_ControlerFichier) \
  X(usTRQSIpkg_PreChargerTable) \
  X(usTRQSIpkg_OuvrirTable) \
  X(vTRQSIpkg_FermerTable) \
  X(bTRQSIpkg_AtteindreLigne) \
  X(bTRQSIpkg_RechercherLigne) \
  X(bTRQSIpkg_LireLigne) \
  X(vTRQSIpkg_DemarrerTrace) \
  X(vTRQSIpkg_ArreterTrace) \
  X(usTRQSIpkg_TranscrireUShort) \
  X(usTRQSItrc_ConfigTrace) \
  X(usTRQSItrc_TracerEnTeteFonction) \
  X(usTRQSItrc_Tracer)
// clang-format on

struct BibliothequeTables {
#define TRQ4_POINTEUR(nom) decltype(&::nom) nom = nullptr;
  TRQ4_FONCTIONS_SI(TRQ4_POINTEUR)
#undef TRQ4_POINTEUR
};
extern BibliothequeTables si;

// Binds every function of the table library from the process once; false
// while one of them cannot be found.
bool bTRQ4_LierBibliotheque();

// ---- Process-wide state --------------------------------------------------------

// A criterion of the catalogue T1: its first line of its kind and number.
struct Critere {
  bool present = false;
  std::optional<int32_t> largeur;  // nullopt when the column is unreadable
  std::string libelle;
};

struct Etat {
  uint8_t bG4InitDone = 0;
  uint8_t bG4TraceActive = 0;
  T_CtxtPackage* pstG4Package = nullptr;
  uint32_t ulG4NbAlloc = 0;
  uint32_t ulG4NbAllocErr = 0;
  uint16_t usNbMaxCritDef = 0;
  uint16_t usNbMaxCritAppl = 0;
  // The catalogue read with the counts, index c - 1: definition and application criteria.
  std::vector<Critere> criteresDef, criteresAppl;
};
extern Etat g;

// ---- Trace ----------------------------------------------------------------------

// One line of the shared trace: written while engine 4 traces, error lines
// (kind 4) always. The text is formatted here and handed on as "%s".
void tracer(uint8_t type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void tracer_entete(const char* titre);
// Pointers as 64-bit numbers.
inline unsigned long long ptr(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }

// ---- Frame ------------------------------------------------------------------------

void* pvTRQ4_malloc(size_t taille);
void* pvTRQ4_realloc(void* bloc, size_t taille);
void vTRQ4_free(void* bloc);
[[nodiscard]] uint16_t usTRQ4_AllouerReAllouerZoneMem(void** ppvZone, int iTaille);
[[nodiscard]] uint16_t usTRQ4_TranscrireCRSI(uint16_t cr);

[[nodiscard]] uint16_t usTRQ4_InitLIB(const char* pcCheminIni);
[[nodiscard]] uint16_t usTRQ4_TermLIB();
[[nodiscard]] uint16_t usTRQ4_InitTrace(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule,
                                        uint8_t ucNiveau);
[[nodiscard]] uint16_t usTRQ4_LireVersion(void** ppvZDonneesSortie, int* piTailleDonneesSortie);
[[nodiscard]] uint16_t usTRQ4_Tarification(char cMotifAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,
                                           void** ppvZDonneesSortie, int* piTailleDonneesSortie);
[[nodiscard]] uint16_t usTRQ4_Assistance(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree,
                                         int iTailleDonneesEntree, void** ppvZDonneesSortie,
                                         int* piTailleDonneesSortie);

// The engine's ini reader: one key of one section (the section name in lower
// case); empty when absent.
std::string vTRQ4_LireIni(const char* pcGroupe, const char* pcParametre, std::FILE* fichier);
// Directory plus file name, with '/' unless the directory ends with '/', '\' or ':'.
std::string joindre_chemin(std::string_view repertoire, std::string_view nom);
[[nodiscard]] uint16_t usTRQ4_VerifierPackage();
[[nodiscard]] uint16_t usTRQ4_GenererADM(const char* pcCheminADM);
// "%02u%02u" of a version's high and low bytes.
std::string texte_version(uint16_t version);

// ---- Package tables -----------------------------------------------------------

// One open table of the package, closed when the object goes.
class Table {
 public:
  Table() = default;
  ~Table() { fermer(); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Opens the table (status transcribed); nothing when it is already open.
  [[nodiscard]] uint16_t ouvrir(const char* nom, uint8_t couverture = 0);
  void fermer();
  bool ouverte() const { return ctx_ != nullptr; }
  const char* nom() const { return nom_.c_str(); }

  bool premiere();  // line 1
  bool suivante();  // the line after the current one
  // Next line (from the top when !suite) whose column holds the number; the
  // key is given in the column's size.
  bool chercher_nombre(uint8_t colonne, uint32_t valeur, bool suite = false);
  // Next line whose column holds exactly the text (a fixed column's value is
  // compared without its padding blanks).
  bool chercher_texte(uint8_t colonne, std::string_view texte, bool suite = false);

  // Columns of the current line.
  std::optional<int32_t> nombre(uint8_t colonne);
  bool texte(uint8_t colonne, std::string& valeur);
  // Extended text: 0, or 0xDFE3 with an empty text when the column cannot be read.
  [[nodiscard]] uint16_t usTRQ4_LireChaineEtendue(uint8_t colonne, std::string& valeur);

 private:
  bool colonne_valide(uint8_t colonne) const;
  T_CtxtTable* ctx_ = nullptr;
  T_Marqueur marqueur_{};
  std::string nom_;
};

// ---- Diagnostics ----------------------------------------------------------------

struct Diagnostic {
  uint8_t ucNiveau = 0;
  char acCode[7] = {};  // level digit, '4', four digits
  std::string libelle;
};

struct ListeDiagnostics {
  static constexpr size_t kMax = 10;
  uint8_t bBloquant = 0;  // the value of the last diagnostic added
  std::vector<Diagnostic> entrees;
};

[[nodiscard]] uint16_t usTRQ4_SoumettreDiagnostic(ListeDiagnostics& liste, const char* pcCodeMotif,
                                                  std::string_view complement = {});
[[nodiscard]] uint16_t usTRQ4_FormateDiagnostic(const ListeDiagnostics& liste, const std::string* numeroActe,
                                                t_ZONE_TLV& zone);
// Whether a code blocks the later steps; nullopt for a code that engine 4 does not give.
std::optional<bool> diagnostic_bloquant(std::string_view code);

// ---- Formulas -------------------------------------------------------------------

struct Valeur {
  bool present = false;
  int32_t val = 0;
};

enum Parametre : uint8_t { kPlafond = 0, kTauxDR, kTauxTR, kTauxMRO, kTauxPMSS, kTauxTM, kForfait, kTauxTC };
extern const char* const kNomsParametres[8];  // " Plafond", " Pourcentage DR", ...

struct Formule {
  char acNumero[4] = {};
  Valeur dr, tr, mro, tc, pmss;
  Valeur param[8];
  Valeur tm;
};

struct ParametreDesc {
  uint8_t numero = 0;  // 0: not valorised
  std::string libelle;
  char type = 'P';
  int32_t valeur = 0;
};

struct DescFormule {
  char acNumero[4] = "0";
  std::string libelle;
  std::string texte2;
  uint16_t nbParam = 0;
  ParametreDesc param[8];
};

void usTRQ4_InitFormule(Formule& f);
void usTRQ4_InitDescFormule(DescFormule& d);
[[nodiscard]] uint16_t usTRQ4_EcrireDescFormule(DescFormule& d, Table& t7);
// Looks the formula number up in T7 column 1; positions t7 on it.
bool chercher_formule(Table& t7, std::string_view numero);
// T7 column 10 searched for 2g, then 2g + 1; positions t7 on the line found.
bool chercher_categorie(Table& t7, uint8_t categorie);
// A T7 parameter cell: bit 0 set when valorised elsewhere.
inline bool cellule_valorisee(int32_t cellule) { return (cellule & 1) != 0; }

[[nodiscard]] uint16_t usTRQ4_ControleCoherenceFormule(Formule& f, Table& t7, ListeDiagnostics& diags,
                                                       bool& pmssManquant, bool bDiag, bool& coherente);
[[nodiscard]] uint16_t usTRQ4_ControleParametreFormule3710(Formule& f, Table& t7, ListeDiagnostics& diags,
                                                           bool& complete);
[[nodiscard]] uint16_t usTRQ4_CalculFormule(ListeDiagnostics& diags, const Formule& f, int32_t& montant);
int64_t usTRQ4_CalculPourcentage(int32_t taux, int32_t montant);

// ---- Reserved zone and DAF records ------------------------------------------------

struct Condition {
  uint8_t valeur = 0;
  uint8_t indicateur = 0;
};

struct DAF {
  uint16_t usDPC = 0;
  uint8_t ucCategorie = 0;
  std::vector<Condition> conditions;  // one per application criterion
  char cAffichage = 0;
  DescFormule desc;
};
DAF pstTRQ4_InitDAF();

inline constexpr size_t kTailleRUF = 115;

// Structure of a readable reserved zone, from usTRQ4_Analyse111.
struct StructureRUF {
  std::string texte;  // padded with blanks to 115 characters
  std::vector<size_t> entrees;
  size_t posIdentifiants = 0;
  uint8_t L1 = 0;
  size_t posValeurs = 0;
  uint8_t L2 = 0;
};

// 6-bit value of a character of the zone; nullopt outside 0x20 to 0x5F.
std::optional<uint8_t> valeur6(char c);

// ---- Invoice ------------------------------------------------------------------------

struct Acte {
  uint16_t usGroupe = 0;
  std::string numero;
  std::string code;  // trailing blanks cut; empty when absent
  Valeur dr, tr, mro, amcSpecifie, majoration, tc;
  Formule formule;
  bool b3710 = false;
  bool bPMSSManquant = false;  // the act's formula needs the PMSS and the invoice has none
  int32_t montantAMC = 0;
  bool bForcage = false;
  std::vector<DescFormule> descs;
  bool bEcrireDescs = false;
  ListeDiagnostics diags;
  bool bEcrireActe = false, bEcrire2010 = false, bEcrire3710 = false;
  t_ZONE_TLV position{};  // the input zone on the act's group
};

enum IdTable : uint8_t { T1 = 0, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, kNbTables };

// One line of the rule tables T4 and T5, read once per call.
struct Regle {
  bool lisible = false;
  int32_t groupe = 0, champ = 0;
  char format = ' ';
  std::string condition, retenue;
};
using Regles = std::vector<std::vector<Regle>>;  // by criterion, index c - 1, in table order

// The input zone indexed once per call for the criteria: each group's first
// occurrence, and the act-level groups by group and act number (field 1 read
// as a number), in zone order.
struct IndexZone {
  std::unordered_map<uint16_t, t_ZONE_TLV> premier;
  std::unordered_map<uint64_t, std::vector<t_ZONE_TLV>> parActe;
  static uint64_t cle(uint16_t groupe, int32_t numero) {
    return uint64_t{groupe} << 32 | static_cast<uint32_t>(numero);
  }
};

struct Facture {
  bool b107 = false, b111 = false, b1120 = false, bAssurance = false, bActe = false, b3720 = false;
  Valeur indicTraitementAMC;
  StructureRUF ruf;
  bool bRUFRenseignee = false;  // group 111 field 1 not empty
  bool bCarteIllisible = false;
  std::vector<DAF> dafs;
  std::string idPS;
  Valeur codeConventionnel, specialite;
  char cParcours = 0;
  bool bRefPriseEnCharge = false;
  bool bAMCPresent = false;
  std::string donneesAMC;
  Valeur cadreAMO, pmss;
  std::vector<Acte> actes;
  ListeDiagnostics diags;
  bool bActeBloque = false, bPMSSManquant = false, bReecrire1321 = false, bEcrire1450 = false, bEcrire1910 = false,
       bEcrireDescs = false, bHorsTiersPayant = false, bAffichageSeul = false;
  uint16_t nbActesTarifes = 0;
  int32_t totalAMC = 0;
  std::vector<DescFormule> descs;
  Table tables[kNbTables];
  std::optional<Regles> reglesDef, reglesAppl;
  std::optional<IndexZone> index;  // built on first use
  t_ZONE_TLV zin{};
  t_ZONE_TLV zout{};

  Facture() = default;
  Facture(const Facture&) = delete;
  Facture& operator=(const Facture&) = delete;
  // An output zone still held here was not handed out: it goes back.
  ~Facture() {
    if (zout.pcBuffer) vTRQ4_free(zout.pcBuffer);
  }

  [[nodiscard]] uint16_t table(IdTable id, Table*& t);  // opens on first use
  bool bloquee() const { return diags.bBloquant != 0; }
};

// Reading the input zone.
bool lire_texte(t_ZONE_TLV& z, uint8_t champ, size_t max, std::string& valeur);
Valeur lire_nombre(t_ZONE_TLV& z, uint8_t champ);
// Decimal number: leading blanks skipped, stops at the first non-digit.
int32_t convertir_nombre(std::string_view texte);

[[nodiscard]] uint16_t usTRQ4_InitZones(Facture& f, void* pvZDonneesEntree, int iTailleDonneesEntree);
[[nodiscard]] uint16_t usTRQ4_InitNbCriteres();
[[nodiscard]] uint16_t usTRQ4_InitFacture(Facture& f);
[[nodiscard]] uint16_t usTRQ4_AnalyserFacture(Facture& f);
[[nodiscard]] uint16_t usTRQ4_Analyse111(Facture& f, t_ZONE_TLV& groupe);
[[nodiscard]] uint16_t usTRQ4_VerifZoneMutuelle(Facture& f);
[[nodiscard]] uint16_t usTRQ4_VerifTiersPayant(Facture& f, bool bAssistance);
[[nodiscard]] uint16_t usTRQ4_VerifParamZin(Facture& f);
// The reading common to rating and help: zones, criteria counts, the invoice
// read and analysed, the mutual zone and the third-party payment checked (as
// the help checks it when `assistance`).
[[nodiscard]] uint16_t lire_facture(Facture& f, void* pvZDonneesEntree, int iTailleDonneesEntree, bool assistance);
[[nodiscard]] uint16_t usTRQ4_PresenceFormuleFacture(Facture& f);
[[nodiscard]] uint16_t usTRQ4_VerifActeParamZin(Facture& f, Acte& a, bool& ok);
[[nodiscard]] uint16_t usTRQ4_CalculerTotalAMC(Facture& f);
int64_t reste_a_charge_avant_tarification_amc(const Facture& f);
[[nodiscard]] uint16_t usTRQ4_FormaterZout(Facture& f);
[[nodiscard]] uint16_t usTRQ4_Formate3760(const std::string* numeroActe, const DescFormule& d, t_ZONE_TLV& zone);
// Hands the output zone out, or releases it.
[[nodiscard]] uint16_t rendre_zone_sortie(Facture& f, uint16_t cr, void** ppvZDonneesSortie,
                                          int* piTailleDonneesSortie);

[[nodiscard]] uint16_t usTRQ4_TraductionZoneRUF(Facture& f);
[[nodiscard]] uint16_t usTRQ4_EcrireDAF(Facture& f, DAF& daf, Table& t10, Table& t7);

[[nodiscard]] uint16_t usTRQ4_CalculerMontantAMC(Facture& f, Acte& a);
// An act refused for a missing PMSS: the invoice diagnostic 0108, given once.
[[nodiscard]] uint16_t usTRQ4_SignalerPMSSManquant(Facture& f);
[[nodiscard]] uint16_t usTRQ4_TraitementActesAuto(Facture& f);
[[nodiscard]] uint16_t usTRQ4_TraitementActesAutoAssistance(Facture& f, Acte& a);
[[nodiscard]] uint16_t usTRQ4_ControleParcoursSoins(Facture& f);
[[nodiscard]] uint16_t usTRQ4_TraitementActesSemiManuel(Facture& f);

// ---- Criteria and DPC selection ------------------------------------------------------

inline constexpr size_t kLargeurMaxCritere = 24;

bool usTRQ4_FormaterDonneeCritere(std::string& texte, size_t largeur, char format);
size_t usTRQ4_SuppressionDonneesSuperflues(std::string& texte, char format);
bool usTRQ4_EvaluerCritere(std::string condition, std::string_view valeur, char format);

struct CriteresDefinition {
  std::vector<std::string> valeurs;  // index c - 1
  std::vector<char> formats;
};
[[nodiscard]] uint16_t usTRQ4_InitCriteresDefinition(CriteresDefinition& crit, Facture& f, Acte& a);
[[nodiscard]] uint16_t usTRQ4_InitCriteresApplication(std::vector<uint8_t>& valeurs, Facture& f, Acte& a);
[[nodiscard]] uint16_t usTRQ4_RechercheDPCApplicable(Facture& f, Acte& a, bool& trouve, DAF& copie);

}  // namespace trq4

// Status propagation: returns the status of the expression when it is not 0.
#define TRQ4_ESSAI(expr)                               \
  do {                                                 \
    if (uint16_t cr_essai_ = (expr)) return cr_essai_; \
  } while (0)
