// Configuration articles: the installed base as 128-byte records of component
// triples appended to invoices; the history of the configurations met in lots,
// kept in a file of the working directory and appended to a lot when older
// than its flow's delay.
#include <commod.h>
#include <korva/atomic_file.h>
#include <korva/crc16.h>
#include <korva/file_lock.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <set>

#include "base_installee.h"
#include "billsvc.h"
#include "catalogue.h"
#include "etat.h"
#include "masquage.h"
#include "sysutil.h"
#include "trace.h"
#include "vor.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 10;
constexpr uint16_t kTypeDate = 26;
constexpr uint16_t kTypeIdentifiant = 3, kTypeIdentifiantProvisoire = 25;
constexpr size_t kValeurMax = 124;      // a triple's value in a record
constexpr size_t kDerniereCase = 127;   // no triple reaches a record's last byte
constexpr size_t kDateSansFormat = 25;  // date length counted when table 803 has no key 1
constexpr size_t kLongueurDate = 12;    // YYYYMMDDHHMM
constexpr size_t kHistoriqueMax = 16u << 20;
constexpr uint32_t kTrenteJours = 30;
// The longest the lot step waits for another process's use of the history
// (a rewrite takes milliseconds).
constexpr std::chrono::milliseconds kAttenteHistorique{5000};
const std::string kCleDate(1, '\0');

std::optional<std::string> texte_vor(const std::vector<CleTexte>& t, uint16_t cle) {
  for (const CleTexte& c : t)
    if (c.cle == cle) return c.texte;
  return std::nullopt;
}

// Identifier characters of the records: key 1 the first record's, key 2 the
// continuation records'.
char identifiant(uint16_t cle) {
  const auto t = texte_vor(tables_vor().identifiants, cle);
  return t && !t->empty() ? (*t)[0] : (cle == 1 ? 'A' : 'B');
}

// The current local date and time with a format of table 803; nullopt when
// the key is absent, empty when the text would pass 24 characters.
std::optional<std::string> date_formatee(uint16_t cle) {
  const auto format = texte_vor(tables_vor().valeurs, cle);
  if (!format) return std::nullopt;
  char buffer[kDateSansFormat] = {};
  uint32_t taille = sizeof buffer;
  donne_date_heure(buffer, &taille, format->c_str());
  return std::string(buffer, taille);
}

int64_t secondes_maintenant() {
  if (horloge().millisecondes_epoque) return static_cast<int64_t>(horloge().millisecondes_epoque() / 1000);
  return static_cast<int64_t>(std::time(nullptr));
}

const char* repertoire_travail() {
  const auto& t = etat().pcRepertoireTravail;
  return t && !t->empty() ? t->c_str() : nullptr;
}

bool chemin_historique(std::string& chemin) {
  std::string nom;
  return usGetNomFichier(4, nom) == 0 && usConstruireChemin(repertoire_travail(), nom.c_str(), chemin) == 0;
}

// The history is read, changed and written by one process at a time: its
// lock file (beside it) is taken before the read and kept to the write.
// False when it cannot be had: the history is then not written. Where the
// file system offers no locks, nothing is serialised.
bool verrouiller_historique(korva::FileLock& verrou) {
  std::string chemin;
  if (!chemin_historique(chemin)) return false;
  const std::string cheminVerrou = korva::lock_file_path(chemin);
  const korva::LockResult pris = verrou.take(cheminVerrou, kAttenteHistorique);
  if (pris == korva::LockResult::held || pris == korva::LockResult::no_locks) return true;
  tracer_erreur(
      kSousModule, "Fichier de verrou %s %s : historique des configurations non ecrit", cheminVerrou.c_str(),
      pris == korva::LockResult::busy ? "tenu par un autre processus" : korva::lock_file_reason(verrou.file_status()));
  return false;
}

struct Triple {
  uint32_t numero;
  std::string valeur;
};

// Walks an article's triples: from offset 3 of the first record, from offset
// 1 of the others, to the first zero number of each record.
template <typename F>
void parcourir(std::string_view article, F f) {
  for (size_t debut = 0; debut < article.size(); debut += kTailleEnregistrement) {
    size_t p = debut + (debut == 0 ? 3 : 1);
    const size_t fin = std::min(article.size(), debut + kTailleEnregistrement);
    while (p + 1 < fin && article[p] != 0) {
      const auto lg = static_cast<uint8_t>(article[p + 1]);
      if (p + 2 + lg > fin) break;
      if (f(static_cast<uint8_t>(article[p]), article.substr(p + 2, lg))) return;
      p += 2u + lg;
    }
  }
}

std::string cle_article(size_t n) { return std::string(1, static_cast<char>(n & 0xFF)); }

std::string date_1990() {
  std::tm t{};
  t.tm_year = 90;
  t.tm_mday = 1;
  t.tm_sec = 1;
  t.tm_isdst = -1;
  const auto format = texte_vor(tables_vor().valeurs, 2);
  char buffer[kDateSansFormat] = {};
  const size_t n = format ? std::strftime(buffer, sizeof buffer, format->c_str(), &t) : 0;
  return std::string(buffer, n);
}

bool meme_configuration(std::string_view a, std::string_view b) {
  for (uint16_t i = 0; i < usGTNombreLignes(700); ++i) {
    const auto type = static_cast<uint16_t>(lGTValeur(700, i, 0));
    if (lGTValeur(700, i, 3) != 1) continue;
    std::string va, vb;
    const bool pa = usGetComposant(a, type, va) == 0, pb = usGetComposant(b, type, vb) == 0;
    if (pa != pb || (pa && va != vb)) return false;
  }
  return true;
}

// ---- the lot's input ----------------------------------------------------------

// A coded length of the zone format: 0x00 to 0x80 the length itself, 0x81 to
// 0x84 that many big-endian bytes.
bool lire_longueur(std::span<const uint8_t> z, size_t& p, uint32_t& lg) {
  if (p >= z.size()) return false;
  const uint8_t b = z[p++];
  if (b <= 0x80) {
    lg = b;
    return true;
  }
  if (b > 0x84) return false;
  const size_t n = b - 0x80u;
  if (n > z.size() - p) return false;
  lg = 0;
  for (size_t i = 0; i < n; ++i) lg = (lg << 8) | z[p++];
  return true;
}

// Appends to a copy of a lot's invoices: a block outgrown goes wiped (a text
// that grows gives its old block back as it stands).
void ajouter(std::string& copie, std::string_view octets) {
  if (octets.size() > copie.capacity() - copie.size()) {
    std::string plus;
    plus.reserve(std::max(copie.size() + octets.size(), 2 * copie.capacity()));
    plus.assign(copie);
    copie.resize(copie.capacity());
    vEffacerOctets(copie.data(), copie.size());
    copie.swap(plus);
  }
  copie.append(octets);
}

void ecrire_longueur(std::string& out, uint32_t lg) {
  unsigned char o[5];
  uint8_t n = 0;
  static_cast<void>(usMANCodeLongueur(lg, o, n));
  ajouter(out, std::string_view(reinterpret_cast<const char*>(o), n));
}

// A configuration taken out of a lot's invoices, completed with the triples
// extracted from the current article.
void completer(std::string& config, std::string_view extraits) {
  const size_t debut = config.size() - kTailleEnregistrement;
  size_t p = debut + (config[debut] == identifiant(1) ? 3 : 1);
  const size_t fin = debut + kTailleEnregistrement;
  while (p + 1 < fin && config[p] != 0) p += 2u + static_cast<uint8_t>(config[p + 1]);
  if (p <= fin && extraits.size() <= kDerniereCase - std::min(p - debut, kDerniereCase)) {
    std::copy(extraits.begin(), extraits.end(), config.begin() + static_cast<long>(p));
    return;
  }
  std::string enr(kTailleEnregistrement, '\0');
  enr[0] = identifiant(2);
  std::copy_n(extraits.begin(), std::min(extraits.size(), kDerniereCase - 1), enr.begin() + 1);
  ajouter(config, enr);
}

// The invoices' group: its first record kept, the configuration records taken
// out (to the history), the others kept; its lengths coded again.
[[nodiscard]] uint16_t copier_factures(uint16_t id, std::span<const uint8_t> contenu, std::string_view extraits,
                                       std::string& out) {
  // The copies hold the invoices: sized once, wiped however the copy ends.
  std::string champs, donnees, config;
  champs.reserve(contenu.size());
  donnees.reserve(contenu.size());
  config.reserve(contenu.size() + kTailleEnregistrement);
  const EffacesEnSortant effacerChamps(champs), effacerDonnees(donnees), effacerConfig(config);
  size_t p = 0;
  const char id1 = identifiant(1), id2 = identifiant(2);
  while (p < contenu.size()) {
    uint32_t lg = 0;
    if (!lire_longueur(contenu, p, lg) || lg > contenu.size() - p || lg % kTailleEnregistrement != 0)
      return kErrLotIllisible;
    donnees.clear();
    config.clear();
    bool enCours = false;
    auto clore = [&] {
      if (enCours) {
        completer(config, extraits);
        vAjouterHistorique(config);
      }
      enCours = false;
      config.clear();
    };
    for (size_t r = 0; r < lg; r += kTailleEnregistrement) {
      const std::string_view enr(reinterpret_cast<const char*>(contenu.data() + p + r), kTailleEnregistrement);
      if (r != 0 && enr[0] == id1) {
        clore();
        ajouter(config, enr);
        enCours = true;
      } else if (r != 0 && enr[0] == id2 && enCours) {
        ajouter(config, enr);
      } else {
        clore();
        ajouter(donnees, enr);
      }
    }
    clore();
    ecrire_longueur(champs, static_cast<uint32_t>(donnees.size()));
    ajouter(champs, donnees);
    p += lg;
  }
  const char idGroupe[2] = {static_cast<char>(id >> 8), static_cast<char>(id)};
  ajouter(out, std::string_view(idGroupe, 2));
  ecrire_longueur(out, static_cast<uint32_t>(champs.size()));
  ajouter(out, champs);
  return 0;
}

[[nodiscard]] uint16_t copier_lot(std::span<const uint8_t> z, std::string_view extraits, std::string& out) {
  std::set<uint16_t> fin;
  for (const auto& [a, b] : tables_vor().groupesLot) fin.insert(b);
  bool vu = false;
  size_t p = 0;
  while (p + 2 <= z.size()) {
    const auto id = static_cast<uint16_t>((z[p] << 8) | z[p + 1]);
    if (id == 0) break;  // the zero-filled rest of the zone
    size_t q = p + 2;
    uint32_t lg = 0;
    if (!lire_longueur(z, q, lg) || lg > z.size() - q) return kErrLotIllisible;
    if (!vu && fin.count(id)) {
      vu = true;
      if (uint16_t r = copier_factures(id, z.subspan(q, lg), extraits, out)) return r;
    } else {
      ajouter(out, std::string_view(reinterpret_cast<const char*>(z.data() + p), q + lg - p));
    }
    p = q + lg;
  }
  return 0;
}

}  // namespace

EtatArticle& etat_article() {
  static EtatArticle e;
  return e;
}

ListeTriee& historique() {
  static ListeTriee h;
  return h;
}

// ---- articles ---------------------------------------------------------------------

[[nodiscard]] uint16_t usConstruireTypeAB(const ListeTriee& composants, std::string_view triples, std::string& article,
                                          uint8_t& marques) {
  article.clear();
  marques = 0;
  if (composants.vide()) return 1;
  std::vector<Triple> t;
  size_t tailleListe = 0;
  for (const ListeTriee::Element& e : composants.elements()) {
    t.push_back({ucNumeroTriple(e.cle), e.valeur});
    tailleListe += e.valeur.size() + 2;
  }
  for (size_t p = 0; p + 2 <= triples.size();) {
    const auto lg = static_cast<uint8_t>(triples[p + 1]);
    if (p + 2 + lg > triples.size()) break;
    t.push_back({static_cast<uint8_t>(triples[p]), std::string(triples.substr(p + 2, lg))});
    p += 2u + lg;
  }
  const std::optional<std::string> date = date_formatee(1);
  uint16_t numeroDate = 0;
  if (usGetNumeroComposant(kTypeDate, numeroDate) == 0) t.push_back({numeroDate & 0xFFu, date.value_or("")});

  // Lay the triples out first: a triple never reaches a record's last byte.
  std::vector<size_t> places;
  size_t rec = 0, pos = 3;
  for (const Triple& x : t) {
    // A number 0 would end the record, a value above 124 bytes fits no
    // record: such a component is left out, the others are kept.
    if (x.numero == 0 || x.valeur.size() > kValeurMax) {
      tracer_erreur(kSousModule, "Composant %u de %zu octets laisse hors de l'article", x.numero, x.valeur.size());
      places.push_back(SIZE_MAX);
      continue;
    }
    if (pos + 2 + x.valeur.size() > kDerniereCase) {
      ++rec;
      pos = 1;
    }
    places.push_back(rec * kTailleEnregistrement + pos);
    pos += 2 + x.valeur.size();
  }
  const size_t longueur = (rec + 1) * kTailleEnregistrement;
  // The CRC spans the working buffer of the article's format, or the records
  // the triples need when that buffer is too small for them.
  const size_t formule =
      ((triples.size() + tailleListe + (date ? date->size() : kDateSansFormat)) / kTailleEnregistrement + 2) *
      kTailleEnregistrement;
  std::string b(std::max(formule, longueur), '\0');
  b[0] = identifiant(1);
  for (size_t r = 1; r <= rec; ++r) b[r * kTailleEnregistrement] = identifiant(2);
  uint16_t n3 = 0xFFFF, n25 = 0xFFFF;
  static_cast<void>(usGetNumeroComposant(kTypeIdentifiant, n3));
  static_cast<void>(usGetNumeroComposant(kTypeIdentifiantProvisoire, n25));
  for (size_t i = 0; i < t.size(); ++i) {
    if (places[i] == SIZE_MAX) continue;
    b[places[i]] = static_cast<char>(t[i].numero);
    b[places[i] + 1] = static_cast<char>(t[i].valeur.size());
    std::copy(t[i].valeur.begin(), t[i].valeur.end(), b.begin() + static_cast<long>(places[i] + 2));
    if (t[i].numero == (n3 & 0xFFu)) marques |= 0x01;
    if (t[i].numero == (n25 & 0xFFu)) marques |= 0x10;
  }
  // The CRC register, high byte first (the file form gives it byte-swapped).
  const uint16_t crc =
      korva::crc16_file(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()) + 3, b.size() - 3));
  b[1] = static_cast<char>(crc & 0xFF);
  b[2] = static_cast<char>(crc >> 8);
  article = b.substr(0, longueur);
  return 0;
}

[[nodiscard]] uint16_t usVOR_DonneArticleConfiguration(std::string_view triples, std::string& article) {
  EtatArticle& a = etat_article();
  article.clear();
  a.ucIdentPoste = 0;
  a.bVORActif = usVOREtatInitialisation() == 0;
  if (!a.bVORActif) return 0;
  if (a.dataOld && a.pcDataNKLOld == triples) return 0;
  uint8_t marques = 0;
  if (usConstruireTypeAB(liste_composants(), triples, article, marques) == 0) a.ucIdentPoste = marques;
  if (!triples.empty()) {
    a.pcDataNKLOld = std::string(triples);
    a.dataOld = true;
  }
  return 0;
}

[[nodiscard]] uint16_t usGetComposant(std::string_view article, uint16_t type, std::string& valeur) {
  uint16_t numero = 0;
  if (usGetNumeroComposant(type, numero) != 0) return 1;
  bool trouve = false;
  parcourir(article, [&](uint8_t n, std::string_view v) {
    if (n != (numero & 0xFF)) return false;
    valeur = std::string(v);
    trouve = true;
    return true;
  });
  return trouve ? 0 : 1;
}

[[nodiscard]] uint16_t usExtractData(std::string_view article, std::string& triples) {
  triples.clear();
  for (uint16_t type : tables_vor().typesComposants) {
    std::string v;
    if (usGetComposant(article, type, v) != 0 || v.size() > 255) continue;
    triples.push_back(static_cast<char>(type & 0xFF));
    triples.push_back(static_cast<char>(v.size()));
    triples += v;
  }
  return 0;
}

// ---- delays ---------------------------------------------------------------------

uint32_t donne_delai_seconde(std::string_view t) {
  auto deux_chiffres = [&t](size_t o, uint32_t defaut) {
    if (t.size() < o + 2 || t[o] < '0' || t[o] > '9' || t[o + 1] < '0' || t[o + 1] > '9') return defaut;
    return static_cast<uint32_t>((t[o] - '0') * 10 + (t[o + 1] - '0'));
  };
  return deux_chiffres(0, kTrenteJours) * 86400 + deux_chiffres(2, 0) * 3600 + deux_chiffres(4, 0) * 60;
}

void donne_delai_min_max(uint16_t cle, uint32_t& min, uint32_t& max) {
  const auto& d = tables_vor().delais;
  min = max = 0;
  if (d.empty()) return;
  const DelaiLot* l = &d.back();  // the default row
  for (size_t i = 0; i + 1 < d.size(); ++i)
    if (d[i].cle == cle) {
      l = &d[i];
      break;
    }
  min = donne_delai_seconde(l->min);
  max = donne_delai_seconde(l->max);
}

uint32_t donne_delai(uint16_t cleNomIni, uint16_t cleBornes) {
  uint32_t min = 0, max = 0;
  donne_delai_min_max(cleBornes, min, max);
  const auto& s = tables_vor().sections;
  const auto section = texte_vor(s, 1), cle = texte_vor(s, cleNomIni), fichier = texte_vor(s, 4);
  std::string chemin;
  if (!section || !cle || !fichier || fichier->find('/') != std::string::npos ||
      usConstruireChemin(repertoire_travail(), fichier->c_str(), chemin) != 0)
    return max;
  char valeur[8] = {};
  const uint32_t n = MC_ulLireChaineIni(section->c_str(), cle->c_str(), valeur, sizeof valeur, chemin.c_str());
  if (n == 0 || strnlen(valeur, sizeof valeur) != 6) return max;
  return std::clamp(donne_delai_seconde(valeur), min, max);
}

void charge_ini_delai() { etat_article().gulDelaiReel = donne_delai(2, 1); }

uint32_t donne_delai_appliquer(char flux) {
  const auto& d = tables_vor().delais;
  for (size_t i = 0; i + 1 < d.size(); ++i)
    if (static_cast<char>(d[i].flux) == flux) return d[i].cle == 2 ? donne_delai(3, 2) : etat_article().gulDelaiReel;
  return etat_article().gulDelaiReel;
}

bool est_delai_depasse(char flux) {
  const ListeTriee::Element* e = historique().trouver(kCleDate);
  if (!e || e->valeur.size() != kLongueurDate ||
      !std::all_of(e->valeur.begin(), e->valeur.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  const std::string& d = e->valeur;
  std::tm t{};
  t.tm_year = std::stoi(d.substr(0, 4)) - 1900;
  t.tm_mon = std::stoi(d.substr(4, 2)) - 1;
  t.tm_mday = std::stoi(d.substr(6, 2));
  t.tm_hour = std::stoi(d.substr(8, 2));
  t.tm_min = std::stoi(d.substr(10, 2));
  t.tm_isdst = 1;  // daylight saving time taken as in force
  const std::time_t creation = std::mktime(&t);
  return secondes_maintenant() - static_cast<int64_t>(creation) > static_cast<int64_t>(donne_delai_appliquer(flux));
}

// ---- history ----------------------------------------------------------------------

void vAjouterHistorique(std::string_view article) {
  ListeTriee& h = historique();
  auto& el = h.elements();
  for (auto it = el.begin(); it != el.end(); ++it) {
    if (it->cle == kCleDate || !meme_configuration(it->valeur, article)) continue;
    std::string stockee, nouvelle;
    static_cast<void>(usGetComposant(it->valeur, kTypeDate, stockee));
    static_cast<void>(usGetComposant(article, kTypeDate, nouvelle));
    const size_t n = std::min(stockee.size(), nouvelle.size());
    if (stockee.compare(0, n, nouvelle, 0, n) < 0) {
      el.erase(it);
      h.ajouter(cle_article(h.taille()), article);
    }
    return;
  }
  h.ajouter(cle_article(h.taille()), article);
}

[[nodiscard]] uint16_t usChargeHistoConfig() {
  ListeTriee& h = historique();
  h.vider();
  std::string chemin, contenu;
  bool lu = false;
  // A regular file of a bounded size only: never more than its maximum + 1
  // bytes are read, and a FIFO or a device is not waited on.
  if (chemin_historique(chemin))
    lu = lire_petit_fichier(chemin, kHistoriqueMax, contenu) == LecturePetitFichier::ok &&
         contenu.size() >= kLongueurDate;
  bool erreur = !lu;
  if (lu) {
    h.ajouter(kCleDate, contenu.substr(0, kLongueurDate));
    const char id1 = identifiant(1), id2 = identifiant(2);
    std::string article;
    bool enCours = false;
    for (size_t p = kLongueurDate; p < contenu.size() && !erreur; p += kTailleEnregistrement) {
      if (contenu.size() - p < kTailleEnregistrement) {
        erreur = true;
      } else if (contenu[p] == id1) {
        if (enCours) vAjouterHistorique(article);
        article = contenu.substr(p, kTailleEnregistrement);
        enCours = true;
      } else if (contenu[p] == id2 && enCours) {
        article += contenu.substr(p, kTailleEnregistrement);
      } else {
        erreur = true;
      }
    }
    if (!erreur && enCours) vAjouterHistorique(article);
  }
  if (erreur) {
    h.vider();
    h.ajouter(kCleDate, date_1990());
  }
  return 0;
}

[[nodiscard]] uint16_t usEcrireHistoConfig() {
  std::string chemin;
  if (!chemin_historique(chemin)) return 1;
  std::string contenu;
  const ListeTriee::Element* d = historique().trouver(kCleDate);
  if (d) contenu = d->valeur;
  for (const ListeTriee::Element& e : historique().elements())
    if (e.cle != kCleDate) contenu += e.valeur;
  if (korva::write_file_atomic(chemin, contenu, 0644) != korva::AtomicResult::ok) {
    tracer_erreur(kSousModule, "Ecriture de l'historique des configurations impossible");
    return 1;
  }
  return 0;
}

[[nodiscard]] uint16_t usReinitFichierHisto() {
  korva::FileLock verrou;
  if (!verrouiller_historique(verrou)) return 1;
  historique().vider();
  historique().ajouter(kCleDate, date_formatee(2).value_or(""));
  const uint16_t r = usEcrireHistoConfig();
  historique().vider();
  return r;
}

[[nodiscard]] uint16_t usVOR_DonneArticleConfigurationLot(std::string_view triples, char flux,
                                                          const T_MatriceZData& lot, T_MatriceZData& sortie,
                                                          std::string& histo) {
  histo.clear();
  const int16_t places = sortie.sNbZData;
  sortie.sNbZData = 0;
  if (usVOREtatInitialisation() != 0) return NKL_ERR_TABLES_NON_CHARGEES;
  if (lot.sNbZData < 1 || places < lot.sNbZData || !sortie.TZData || !sortie.TTailleZone) return NKL_ERR_INTERNE;
  korva::FileLock verrou;
  const bool verrouille = verrouiller_historique(verrou);
  static_cast<void>(usChargeHistoConfig());
  std::string article, extraits;
  uint8_t marques = 0;
  if (usConstruireTypeAB(liste_composants(), triples, article, marques) == 0) vAjouterHistorique(article);
  static_cast<void>(usExtractData(article, extraits));

  // The lot's bytes in one block, and their copy without the articles: both
  // hold the invoices, sized once and wiped when they go.
  uint64_t total = 0;
  for (int16_t i = 0; i < lot.sNbZData; ++i) total += lot.TTailleZone[i];
  std::vector<uint8_t> entree;
  std::string copie;
  const EffacesEnSortant effacerEntree(entree);
  const EffacesEnSortant effacerCopie(copie);
  entree.reserve(total);
  copie.reserve(total);
  for (int16_t i = 0; i < lot.sNbZData; ++i)
    entree.insert(entree.end(), lot.TZData[i], lot.TZData[i] + lot.TTailleZone[i]);
  uint16_t r = copier_lot(entree, extraits, copie);
  // The copy codes its lengths in their shortest form: a length the input
  // coded in one byte as 0x80 (128) takes two. A copy that would not fit the
  // input's blocks is refused rather than cut.
  if (r == 0 && copie.size() > entree.size()) {
    tracer_erreur(kSousModule, "Copie du lot (%zu octets) plus grande que le lot (%zu octets)", copie.size(),
                  entree.size());
    r = kErrLotIllisible;
  }
  // The output: as many blocks as the input, of the same sizes, trimmed to
  // what was written.
  for (int16_t i = 0; r == 0 && i < lot.sNbZData; ++i) {
    sortie.TZData[i] = pucMEMAllouerBloc(lot.TTailleZone[i]);
    sortie.TTailleZone[i] = lot.TTailleZone[i];
    sortie.sNbZData = static_cast<int16_t>(i + 1);
    if (!sortie.TZData[i]) r = NKL_ERR_MEMOIRE;
  }
  if (r == 0) {
    size_t fait = 0;
    for (int16_t i = 0; i < sortie.sNbZData; ++i) {
      const size_t n = std::min<size_t>(sortie.TTailleZone[i], copie.size() - fait);
      std::copy_n(copie.begin() + static_cast<long>(fait), n, sortie.TZData[i]);
      sortie.TTailleZone[i] = static_cast<uint32_t>(n);
      fait += n;
    }
  } else {
    for (int16_t i = 0; i < sortie.sNbZData; ++i) {
      vMEMLibererBloc(sortie.TZData[i]);
      sortie.TZData[i] = nullptr;
      sortie.TTailleZone[i] = 0;
    }
    sortie.sNbZData = 0;
    historique().vider();
    return r;
  }

  if (etat_article().bVORActif) {
    if (est_delai_depasse(flux)) {
      for (const ListeTriee::Element& e : historique().elements())
        if (e.cle != kCleDate) histo += e.valeur;
      etat_article().bPurgeHisto = true;
    }
    if (verrouille) static_cast<void>(usEcrireHistoConfig());
  }
  historique().vider();
  return 0;
}

[[nodiscard]] uint16_t usVOR_NKLTraitement(uint8_t succes) {
  EtatArticle& a = etat_article();
  if (succes == 1 && a.bPurgeHisto) static_cast<void>(usReinitFichierHisto());
  a.bPurgeHisto = false;
  return VOR_NKLTraitementFacture(succes);
}

}  // namespace nkl
