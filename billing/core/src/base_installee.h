#pragma once
// Installed-base tracking: the versions of the workstation's components and of
// its readers, kept in sorted key/value lists, written as one version file per
// component in the working directory, and carried to the central system in
// configuration articles (128-byte records of component triples) appended to
// invoices and, as a history, to lots.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zdata.h"

namespace nkl {

// ---- sorted key/value lists -------------------------------------------------

// Keys compare byte by byte over the shorter length, the comparison stopping
// at a zero byte; on an equal prefix the shorter key comes first. An added
// element goes first when the list is empty or its first key is greater, and
// otherwise before the first element after the first whose key is not
// smaller (so a key added twice stands before its older twin, unless that
// twin is first).
class ListeTriee {
 public:
  struct Element {
    std::string cle, valeur;
    std::unique_ptr<ListeTriee> sous;
  };
  Element& ajouter(std::string_view cle, std::string_view valeur);
  Element* trouver(std::string_view cle);
  bool retirer(std::string_view cle);  // the first element of the key
  // Replaces the key's value (the element goes and a new one is added).
  Element& remplacer(std::string_view cle, std::string_view valeur);
  void vider() { e_.clear(); }
  bool vide() const { return e_.empty(); }
  size_t taille() const { return e_.size(); }
  std::vector<Element>& elements() { return e_; }
  const std::vector<Element>& elements() const { return e_; }
  static int comparer(std::string_view a, std::string_view b);

 private:
  std::vector<Element> e_;
};

// ---- start-up and shutdown ----------------------------------------------------

[[nodiscard]] uint16_t usSPInitConfig();
[[nodiscard]] uint16_t usSPEcrireComposants(const char* repertoireTravail);
[[nodiscard]] uint16_t usVORInit();
[[nodiscard]] uint16_t usSPLibererConfig();
[[nodiscard]] uint16_t usVORLibererConfig();

// ---- components -------------------------------------------------------------

// The component list (key: the component number in decimal).
ListeTriee& liste_composants();
// The component number and version file name of a component type (table 700;
// a file name that is not a plain name counts as absent); 1 when absent.
[[nodiscard]] uint16_t usGetComposantNomFichier(uint16_t type, std::string& nomFichier);
[[nodiscard]] uint16_t usGetNumeroComposant(uint16_t type, uint16_t& numero);
bool bComposantCle(uint16_t type);  // the type tells configurations apart
// The file names of table 701 (1 the reader ini file, 2 the workstation
// identifier, 3 the pattern of the version files, 4 the configuration
// history); 1 when absent or not a plain name.
[[nodiscard]] uint16_t usGetNomFichier(uint16_t cle, std::string& nom);
// A component's name (table 520); empty when it has none. Always 0.
[[nodiscard]] uint16_t usGetNomComposant(uint16_t numero, std::string& nom);
// Removes from the working directory the temporaries that rewrites killed
// mid-way left of the files the library rewrites there: those tables 700
// and 701 name and the numbered version files ("<n>.adm"). A running
// rewrite's temporary is held and stays.
void retirer_temporaires_abandonnes(const char* travail);
// "<dir>/<name>": 1 when either is absent.
// The component number a triple carries for a list key: its leading decimal
// digits, modulo 256 (0 for a key that does not start with a digit, a number
// no triple can carry).
uint8_t ucNumeroTriple(std::string_view cle);
[[nodiscard]] uint16_t usConstruireChemin(const char* repertoire, const char* nom, std::string& chemin);
// Writes a version file atomically: 0, or 0xF6F2 when it cannot be written.
[[nodiscard]] uint16_t usEcrireComposant(const char* repertoire, const char* nomFichier, std::string_view texte);
[[nodiscard]] uint16_t usEcrireComposantNomFichier(uint16_t type, std::string_view texte, const char* repertoire);
void ajouter_composant(uint16_t numero, std::string_view texte);
void ajouter_composant_vor(uint16_t type, std::string_view texte);
// The component list as triples {number, length, value}; 1 when empty.
[[nodiscard]] uint16_t usVOR_DonneComposants(std::string& triples, uint16_t& nombre);

// ---- readers and lots ---------------------------------------------------------

// Records a reader whose configuration was just read into the output (its
// groups at occurrence `occurrence`), with state "0", its components taken
// from the output by table 702 and, through its ini section, table 703.
[[nodiscard]] uint16_t usSPAjouterInfoLecteur(const char* ressource, uint16_t occurrence, const T_MatriceZData& sortie);
// Reader state: "0" configuration up to date, "1" to be read again; 1 when
// the reader is not listed.
[[nodiscard]] uint16_t usSPUpdateEtatConfigLecteur(const char* ressource, const char* etat);
[[nodiscard]] uint16_t usEstEtatConfigLecteurAJour(const char* ressource, bool& aJour);
ListeTriee& liste_lecteurs();
ListeTriee& liste_lots();
// The components a lot input carries (table 702).
[[nodiscard]] uint16_t usSPMajInfoComposant(const T_MatriceZData& lot);
// The triples of a reader (read again through the reader when its state is
// not "0") and of the lots, for a configuration article; 1 when there is none.
[[nodiscard]] uint16_t usSPDonneArticleConfiguration(const char* ressource, bool avecLecteur, std::string& triples);

// ---- configuration articles and history -------------------------------------------

constexpr size_t kTailleEnregistrement = 128;
constexpr uint16_t kErrLotIllisible = 0xFB04;

// Builds an article from the component list, the caller's triples and the
// date; 1 when the component list is empty. `marques`: bit 0 the permanent
// workstation identifier carried, bit 4 the provisional one.
[[nodiscard]] uint16_t usConstruireTypeAB(const ListeTriee& composants, std::string_view triples, std::string& article,
                                          uint8_t& marques);
// The invoice article: empty when tracking is not started or the triples are
// those of the previous article. Always 0.
[[nodiscard]] uint16_t usVOR_DonneArticleConfiguration(std::string_view triples, std::string& article);
// The lot step: the lot's input copied without the invoices' articles, which
// go to the history; the history appended when its delay is exceeded.
[[nodiscard]] uint16_t usVOR_DonneArticleConfigurationLot(std::string_view triples, char flux,
                                                          const T_MatriceZData& lot, T_MatriceZData& sortie,
                                                          std::string& historique);
[[nodiscard]] uint16_t usVOR_NKLTraitement(uint8_t succes);
[[nodiscard]] uint16_t usGetComposant(std::string_view article, uint16_t type, std::string& valeur);
[[nodiscard]] uint16_t usExtractData(std::string_view article, std::string& triples);
// Delays: DDHHMM in seconds; the bounds of a table-800 key; a delay read from
// the ini file and held within its bounds; the lot flow's delay at start-up;
// the delay of a flow character.
uint32_t donne_delai_seconde(std::string_view texte);
void donne_delai_min_max(uint16_t cle, uint32_t& min, uint32_t& max);
uint32_t donne_delai(uint16_t cleNomIni, uint16_t cleBornes);
void charge_ini_delai();
uint32_t donne_delai_appliquer(char flux);
bool est_delai_depasse(char flux);
// The history: key 0 its creation date, keys 1 upwards one article each.
ListeTriee& historique();
[[nodiscard]] uint16_t usChargeHistoConfig();
[[nodiscard]] uint16_t usEcrireHistoConfig();
[[nodiscard]] uint16_t usReinitFichierHisto();
// Adds an article to the history by the adding rule.
void vAjouterHistorique(std::string_view article);

// Process-wide marks of the articles.
struct EtatArticle {
  uint8_t ucIdentPoste = 0;  // identifier marks of the last invoice article
  std::string pcDataNKLOld;  // the caller triples of the last invoice article
  bool dataOld = false;
  bool bPurgeHisto = false;   // the history was appended to a lot
  bool bVORActif = false;     // tracking on (table 803 key 3)
  uint32_t gulDelaiReel = 0;  // the lot flow's delay in seconds
};
EtatArticle& etat_article();

}  // namespace nkl
