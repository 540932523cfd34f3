// Installed-base tracking: component lists, version files, the card-services
// and portable-reader probes of the start-up, the workstation identifier, the
// readers' components and their ini file, the lots' components.
#include "base_installee.h"

#include <cardsvc.h>
#include <commod.h>
#include <korva/atomic_file.h>
#include <korva/endian.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "billsvc.h"
#include "catalogue.h"
#include "etat.h"
#include "lecteur.h"
#include "memoire.h"
#include "sysutil.h"
#include "trace.h"
#include "vor.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 10;
// Returned when a version file could not be written, so that a caller can tell it from the plain 1
// given for a missing directory or file name.
constexpr uint16_t kVersionNonEcrite = 0xF6F2;
constexpr size_t kTailleFichierMax = 120;  // a version file or identifier larger is ignored
// The read buffer is one byte larger, which leaves room for the closing NUL.
constexpr size_t kValeurIniMax = 99;

// Component types named by the tracking.
enum TypeComposant : uint16_t {
  // These values are types, looked up in column 0 of table 700; the component number that goes
  // into the lists and triples comes from column 1 of the same row.
  kIdentifiantPoste = 3,
  kTexte0Poste = 4,
  kTexte32Poste = 5,
  kNkl = 8,
  kTablesNkl = 9,
  kQevapi = 10,
  kTremo = 11,
  kPremierCartes = 12,
  kVersionVor = 23,
  kTablesVor = 24,
  kIdentifiantProvisoire = 25,
  kPremierTremo = 27,
};

// A name from the rule tables joined to the working directory: a plain file
// name only (no directory part).
bool nom_simple(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
         n.find('\0') == std::string_view::npos;
}

// List keys are compared as text, so a number must be written the same way everywhere: no padding,
// no leading zero.
std::string decimal(uint32_t v) { return std::to_string(v); }

// An empty setting gives null, like an unset one. usConstruireChemin refuses null, whereas an
// empty directory would yield a bare file name relative to the current directory.
const char* repertoire_travail() {
  const auto& t = etat().pcRepertoireTravail;
  return t && !t->empty() ? t->c_str() : nullptr;
}

// Reads a version or identifier file: a regular file of at most 120 bytes.
bool lire_fichier_version(const std::string& chemin, std::string& contenu) {
  const LecturePetitFichier r = lire_petit_fichier(chemin, kTailleFichierMax, contenu);
  // Only a refused file is traced; other failures, such as a file that cannot be read, just return
  // false.
  if (r == LecturePetitFichier::refuse)
    tracer(kSousModule, "Fichier %s ignore : pas un fichier ordinaire de %zu octets au plus", chemin.c_str(),
           kTailleFichierMax);
  return r == LecturePetitFichier::ok;
}

// A text of at most `n` bytes ending at its first NUL.
std::string texte_fixe(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

// A triple {number, length, value}; values longer than a length byte are left out.
void ajouter_triple(std::string& t, uint32_t numero, std::string_view v) {
  // The length is tested before anything is appended, so a triple is either whole or absent.
  // usVOR_DonneComposants relies on this when it counts triples by the growth of the text.
  if (v.size() > 255) {
    tracer_erreur(kSousModule, "Valeur du composant %u trop longue (%zu) : ignoree", numero, v.size());
    return;
  }
  t.push_back(static_cast<char>(numero & 0xFF));
  t.push_back(static_cast<char>(v.size()));
  t.append(v);
}

// ---- card services and portable-reader probes --------------------------------------

// The card-services functions the probe calls, typed from that library's own
// header so that each is called through its exact type.
using ZrmOuvertureSession = decltype(&ZRM_OuvertureSession);
using ZrmInformationPoste = decltype(&ZRM_InformationPoste);
using ZrmFermetureSession = decltype(&ZRM_FermetureSession);
using LireVersionApi = uint16_t (*)(char*);

// Layout of the block: two 32-byte texts at offsets 0 and 32, a little-endian line count at 96,
// then the lines from 98. Sixteen lines of 32 bytes end at 98 + 512 = 610, inside the 624 bytes.
constexpr uint16_t kTaillePoste = 624;
constexpr size_t kNbLignesPoste = 96, kLignesPoste = 98, kTailleLigne = 32, kMaxLignes = 16;

// Missing card services or an unread description give 0 and let the start-up go on. The one
// failure passed up to usVORInit is that of writing the second fixed text.
[[nodiscard]] uint16_t sonder_cartes(const char* travail) {
  void* bib = ChargeLibrairie(etat().nomBibCartes);
  if (!bib) return 0;  // the card services are optional
  const auto ouvrir = reinterpret_cast<ZrmOuvertureSession>(AdresseProcedure(bib, "ZRM_OuvertureSession"));
  const auto informer = reinterpret_cast<ZrmInformationPoste>(AdresseProcedure(bib, "ZRM_InformationPoste"));
  const auto fermer = reinterpret_cast<ZrmFermetureSession>(AdresseProcedure(bib, "ZRM_FermetureSession"));
  std::array<uint8_t, kTaillePoste> poste{};
  bool lu = false;
  // The three entry points are tested together before the first call, so no session is opened that
  // could not be closed.
  if (ouvrir && informer && fermer) {
    StatusService statut{};
    uint16_t session = 0;
    uint8_t lad = 0;
    if (ouvrir("ZRM", "VOR", &statut, &session, &lad) == 0) {
      uint16_t lg = kTaillePoste;
      const uint16_t ri = informer(session, &lg, poste.data(), &statut);
      // The session is closed whatever informer returned; the description is kept only if both
      // calls returned 0.
      const uint16_t rf = fermer(session, &statut);
      lu = ri == 0 && rf == 0;
    }
  }
  DechargeLibrairie(bib);
  if (!lu) {
    tracer(kSousModule, "Description du poste indisponible");
    return 0;
  }
  // The count comes from the block itself, so it is capped at 16 to keep the loop within the line
  // area.
  const size_t n = std::min<size_t>(korva::get_le16(std::span<const uint8_t>(poste), kNbLignesPoste), kMaxLignes);
  uint16_t premier = 0;
  if (n > 0 && usGetNumeroComposant(kPremierCartes, premier) == 0) {
    for (size_t i = 0; i < n; ++i) {
      // Line i takes the number premier + i, both as its file name and as its list key: with
      // premier 40, the third line is 42.adm and component 42. The write result is dropped, so the
      // list receives the text even if the file could not be written.
      const std::string t = texte_fixe(&poste[kLignesPoste + kTailleLigne * i], kTailleLigne);
      const auto numero = static_cast<uint16_t>(premier + i);
      static_cast<void>(usEcrireComposant(travail, (decimal(numero) + ".adm").c_str(), t));
      ajouter_composant(numero, t);
    }
  }
  const std::string t0 = texte_fixe(&poste[0], kTailleLigne), t32 = texte_fixe(&poste[32], kTailleLigne);
  static_cast<void>(usEcrireComposantNomFichier(kTexte0Poste, t0, travail));
  ajouter_composant_vor(kTexte0Poste, t0);
  const uint16_t r = usEcrireComposantNomFichier(kTexte32Poste, t32, travail);
  ajouter_composant_vor(kTexte32Poste, t32);
  return r;
}

// Unlike the card services this interface is required: a library, entry point or version that
// fails gives 1, and usVORInit stops on it. Each library is loaded only once the one before it is
// there.
[[nodiscard]] uint16_t sonder_qevapi(const char* travail) {
  const Etat& e = etat();
  void* info = ChargeLibrairie(e.nomBibInformation);
  void* client = info ? ChargeLibrairie(e.nomBibClient) : nullptr;
  void* qev = client ? ChargeLibrairie(e.nomBibQev) : nullptr;
  uint16_t r = qev ? 0 : 1;
  if (r == 0) {
    const auto lire = reinterpret_cast<LireVersionApi>(AdresseProcedure(qev, "usLireVersionAPI"));
    char version[50] = {};
    if (!lire || lire(version) != 0) {
      r = 1;
    } else {
      // The version is copied into a string bounded by the 50-byte buffer, so a text filling the
      // buffer without a NUL is not read past its end.
      const std::string t(version, strnlen(version, sizeof version));
      r = usEcrireComposantNomFichier(kQevapi, t, travail);
      ajouter_composant_vor(kQevapi, t);
    }
  }
  // Unloading runs in the reverse order of loading; the entries left null by a chain that broke
  // off are skipped.
  for (void* b : {qev, client, info})
    if (b) DechargeLibrairie(b);
  if (r == 1) tracer_erreur(kSousModule, "Version de l'interface du lecteur portable illisible");
  return r;
}

// The reader manager's versions: its own (type 11), then its server, client
// and information library and its protocols, numbered from type 27's number.
void composants_tremo(const char* travail) {
  const VersionsPdT& v = etat().versions;
  const std::string tremo = v.champ(VersionsPdT::kTremo);
  static_cast<void>(usEcrireComposantNomFichier(kTremo, tremo, travail));
  ajouter_composant_vor(kTremo, tremo);
  uint16_t numero = 0;
  // Without a table 700 row for type 27 there is no number to start from, so only the manager's
  // own version is recorded.
  if (usGetNumeroComposant(kPremierTremo, numero) != 0) return;
  std::vector<std::string> textes;
  for (size_t o : {VersionsPdT::kServeur, VersionsPdT::kClient, VersionsPdT::kInformation})
    textes.emplace_back(v.champ(o), strnlen(v.champ(o), 5));
  // Each protocol of the list with its own version text.
  const auto nb = std::min<uint8_t>(static_cast<uint8_t>(v.octets[VersionsPdT::kNbProtocoles]), 4);
  // An entry takes 8 bytes with its version text at offset 2, so the 6-byte limit stops exactly at
  // the next entry. At most four entries are read, whatever the count byte says.
  for (uint8_t p = 0; p < nb; ++p) {
    const char* t = v.champ(VersionsPdT::kProtocoles + 8u * p + 2);
    textes.emplace_back(t, strnlen(t, 6));
  }
  // Numbers follow the order of the texts. The three fixed ones come first, so with a first number
  // of 50 the protocols begin at 53; changing the order would renumber the components.
  for (const std::string& t : textes) {
    static_cast<void>(usEcrireComposant(travail, (decimal(numero) + ".adm").c_str(), t));
    ajouter_composant(numero, t);
    ++numero;
  }
}

// Every version file of the working directory: a name ending in ".adm" (the
// component is the name without it), a regular file of at most 120 bytes. A
// component whose number cannot go into a triple is left out of the articles
// there, with a trace; the list keeps it.
[[nodiscard]] uint16_t lire_fichiers_version(const char* travail) {
  // Key 3 of table 701 gives the search pattern. Both early returns come before the search is
  // opened, so they have nothing to close.
  std::string motif;
  if (usGetNomFichier(3, motif) != 0) return 1;
  if (!travail) return 1;
  char* nom = nullptr;
  for (uint16_t r = usRechercherPremierFichier(travail, motif.c_str(), &nom); r == 0;
       r = usRechercherFichierSuivant(&nom)) {
    // The name is copied before its block is released, and the pointer is reset before the next
    // search call fills it again.
    std::string n = nom;
    liberer(nom);
    nom = nullptr;
    n = n.substr(n.find_last_of('/') == std::string::npos ? 0 : n.find_last_of('/') + 1);
    // The size test rejects a file called just ".adm", which would give an empty component key.
    // "12.adm" passes and becomes component "12".
    if (n.size() <= 4 || n.compare(n.size() - 4, 4, ".adm") != 0) continue;
    const std::string base = n.substr(0, n.size() - 4);
    std::string contenu;
    std::string chemin;
    // The file's content takes the place of a value the earlier probes stored under the same key.
    // A file that is refused or unreadable leaves the list entry as it was.
    if (usConstruireChemin(travail, n.c_str(), chemin) == 0 && lire_fichier_version(chemin, contenu))
      liste_composants().remplacer(base, contenu);
  }
  static_cast<void>(usRechercherFichierFermer());
  return 0;
}

// The workstation identifier: the provisional one of its file, or a new one
// made from the time when no permanent identifier is known.
void identification_pdt(const char* travail) {
  // Must run after lire_fichiers_version, because the search for a permanent identifier looks in
  // the component list that it fills.
  uint16_t permanent = 0;
  std::string fichier, chemin;
  if (usGetNumeroComposant(kIdentifiantPoste, permanent) != 0 || usGetNomFichier(2, fichier) != 0 ||
      usConstruireChemin(travail, fichier.c_str(), chemin) != 0)
    return;
  std::string id;
  // An identifier already on file is reused, so it stays the same from one start-up to the next.
  if (lire_fichier_version(chemin, id)) {
    ajouter_composant_vor(kIdentifiantProvisoire, id);
    return;
  }
  if (liste_composants().trouver(decimal(permanent))) return;
  char temps[32] = {};
  if (usDonneTempsCourant(temps, sizeof temps) != 0) return;
  // The new identifier joins the list only once it is on disk; otherwise the next start-up would
  // make a different one from a later time.
  if (usEcrireComposant(travail, fichier.c_str(), temps) != 0) return;
  ajouter_composant_vor(kIdentifiantProvisoire, temps);
}

// ---- readers ----------------------------------------------------------------

// A field of a group at an occurrence, as bytes; false when absent.
bool champ(const T_MatriceZData& m, uint16_t groupe, uint16_t occurrence, uint16_t numero, std::string& octets) {
  // The field is located first, which gives its length, and its bytes are then copied out. A field
  // of length 0 counts as present with an empty value, and no extraction is attempted for it.
  T_PositionMatrice pos;
  uint32_t lg = 0;
  if (usMANGetAdresseChamp(groupe, occurrence, numero, m, pos, lg) != 0) return false;
  octets.assign(lg, '\0');
  return lg == 0 ||
         usMANExtraitDonneesZDataDansSegment(m, pos, lg, reinterpret_cast<unsigned char*>(octets.data())) == 0;
}

// One rule of table 702, saying which field of the reader's answer or of a lot feeds which
// component. `pas` is added to the field numbers at each repetition, `champNombre` is the field
// holding the repetition count (0 for none), `section` marks the value that names the ini section,
// and `ajout` makes lot values accumulate.
struct Ligne702 {
  uint16_t groupe, champ, champCondition;
  std::string condition;
  uint16_t composant, pas, champNombre;
  bool section, ajout;
};

std::vector<Ligne702> lignes_702() {
  std::vector<Ligne702> l;
  for (uint16_t i = 0; i < usGTNombreLignes(702); ++i) {
    // A missing condition text becomes an empty one, which condition_702 matches against any value
    // since it compares over the shorter length.
    const char* c = pcGTTexte(702, i, 3);
    l.push_back({static_cast<uint16_t>(lGTValeur(702, i, 0)), static_cast<uint16_t>(lGTValeur(702, i, 1)),
                 static_cast<uint16_t>(lGTValeur(702, i, 2)), c ? c : "", static_cast<uint16_t>(lGTValeur(702, i, 4)),
                 static_cast<uint16_t>(lGTValeur(702, i, 6)), static_cast<uint16_t>(lGTValeur(702, i, 7)),
                 lGTValeur(702, i, 9) == 1, lGTValeur(702, i, 10) == 1});
  }
  return l;
}

// The row's condition for repetition k: no condition field, the field absent,
// or its bytes equal to the condition text over the shorter length.
bool condition_702(const Ligne702& l, const T_MatriceZData& m, uint16_t occurrence, uint32_t k) {
  if (l.champCondition == 0) return true;
  std::string v;
  // The condition field moves in step with the data field, and its number wraps at 256: field 250
  // with a step of 3 gives 262 at k = 4, so field 6.
  const auto n = static_cast<uint16_t>((l.champCondition + l.pas * k) & 0xFF);
  if (!champ(m, l.groupe, occurrence, n, v)) return true;
  // Comparing over the shorter length makes a prefix enough: condition "AB" accepts "ABC", and an
  // empty field accepts any condition.
  const size_t lg = std::min(v.size(), l.condition.size());
  return v.compare(0, lg, l.condition, 0, lg) == 0;
}

// Texts that may go into the reader ini file: no control character, no
// bracket (nor '=' in a section name), so that no section or key is forged.
bool texte_ini(std::string_view t, bool section) {
  return std::none_of(t.begin(), t.end(), [section](char c) {
    // The cast keeps bytes from 0x80 up, such as accented letters, from being negative where char
    // is signed and so refused as control characters.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || c == '[' || c == ']' || (section && c == '=');
  });
}

// Works in three passes: the rows of table 702 fill the reader's sub-list from its answer, that
// sub-list is written to the ini section named by the reader, then the components of table 703
// still missing are read back from the section.
void maj_ini_lecteur(ListeTriee::Element& lecteur, uint16_t occurrence, const T_MatriceZData& sortie) {
  ListeTriee& sous = *lecteur.sous;
  std::string section;
  for (const Ligne702& l : lignes_702()) {
    uint16_t repetitions = 0;
    if (l.champNombre != 0 &&
        usMANGetValeurChampEnUShort(sortie, l.groupe, occurrence, l.champNombre, repetitions) != 0)
      repetitions = 0;
    // k = 0 is the row's own field and the count adds to it: a count of 2 reads champ, champ + pas
    // and champ + 2 * pas. k is wider than the 16-bit count because a 16-bit k could not get past
    // 65535 to end the loop.
    for (uint32_t k = 0; k <= repetitions; ++k) {
      if (!condition_702(l, sortie, occurrence, k)) continue;
      std::string v;
      if (!champ(sortie, l.groupe, occurrence, static_cast<uint16_t>((l.champ + l.pas * k) & 0xFF), v)) continue;
      sous.ajouter(decimal(l.composant), v);
      // If several values qualify as the section, the last one read names it.
      if (l.section) section = v;
    }
  }
  // With no section name the ini file is neither written nor read, but the components taken from
  // the answer stay in the sub-list.
  if (section.empty()) return;
  std::string fichier, chemin;
  if (usGetNomFichier(1, fichier) != 0 || usConstruireChemin(repertoire_travail(), fichier.c_str(), chemin) != 0)
    return;
  if (!texte_ini(section, true)) {
    tracer_erreur(kSousModule, "Section du fichier des lecteurs refusee");
    return;
  }
  // A refused value or a failed write is traced and skipped, so the reader's other components
  // still reach the file.
  for (const ListeTriee::Element& c : sous.elements()) {
    if (!texte_ini(c.valeur, false) || c.valeur.find('\0') != std::string::npos) {
      tracer_erreur(kSousModule, "Valeur du composant %s refusee pour le fichier des lecteurs", c.cle.c_str());
      continue;
    }
    if (MC_bEcrireChaineIni(section.c_str(), c.cle.c_str(), c.valeur.c_str(), chemin.c_str()) != 1)
      tracer_erreur(kSousModule, "Ecriture du composant %s dans %s impossible", c.cle.c_str(), fichier.c_str());
  }
  // The components the ini file keeps for the reader and its answer lacks.
  for (uint16_t i = 0; i < usGTNombreLignes(703); ++i) {
    const std::string cle = decimal(static_cast<uint16_t>(lGTValeur(703, i, 0)));
    // A value just given by the reader wins over the one kept in the ini file.
    if (sous.trouver(cle)) continue;
    char valeur[kValeurIniMax + 1] = {};
    const uint32_t n = MC_ulLireChaineIni(section.c_str(), cle.c_str(), valeur, sizeof valeur, chemin.c_str());
    // A returned length of 0 adds nothing, so an empty ini value produces no component.
    if (n > 0) sous.ajouter(cle, std::string(valeur, strnlen(valeur, kValeurIniMax)));
  }
}

// The configuration read through the reader (function 13), which records it.
[[nodiscard]] uint16_t lire_configuration(const char* ressource) {
  // m holds pointers to bloc and taille, so both must outlive its use. The calls below are chained
  // on r so that every outcome reaches the single release of the block.
  unsigned char* bloc = nullptr;
  uint32_t taille = 0;
  T_MatriceZData m{1, &bloc, &taille};
  uint16_t r = usMEMCalculeEtAlloueZoneSortie(13, 1, m);
  uint32_t tailleReponse = 0;
  if (r == 0) r = usLECCalculerTailleMsgOut(13, tailleReponse);
  if (r == 0) {
    // The reply buffer has at least two bytes, even if the computed size is smaller.
    std::vector<uint8_t> requete(5, 0), reponse(std::max<uint32_t>(tailleReponse, 2), 0);
    T_PositionMatrice fin;
    uint16_t nb = 0;
    r = usLECLireConfigLecteur(m, ressource, requete, reponse, fin, nb);
  }
  vMEMLibererBloc(bloc);
  return r;
}

}  // namespace

// ---- sorted lists --------------------------------------------------------------

int ListeTriee::comparer(std::string_view a, std::string_view b) {
  // The order is by unsigned bytes, not by number: "10" sorts before "9". When one text is the
  // beginning of the other, the shorter comes first, so "1" precedes "10".
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;  // the comparison stops at a zero byte
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

ListeTriee::Element& ListeTriee::ajouter(std::string_view cle, std::string_view valeur) {
  // Each element gets its own empty sub-list here, which is why callers dereference `sous` without
  // a test.
  Element e{std::string(cle), std::string(valeur), std::make_unique<ListeTriee>()};
  size_t i = 0;
  // A key equal to the first element's goes after it, while one equal to a later element goes
  // before that element. Duplicates are accepted, and since trouver returns the first match, this
  // placement decides which one it sees.
  if (!e_.empty() && comparer(e_.front().cle, cle) <= 0) {
    i = 1;
    while (i < e_.size() && comparer(e_[i].cle, cle) < 0) ++i;
  }
  // The reference points into e_, so it must not be kept across another insertion or removal in
  // the same list.
  return *e_.insert(e_.begin() + static_cast<long>(i), std::move(e));
}

ListeTriee::Element* ListeTriee::trouver(std::string_view cle) {
  for (Element& e : e_)
    if (comparer(e.cle, cle) == 0) return &e;
  return nullptr;
}

bool ListeTriee::retirer(std::string_view cle) {
  // Only the first match is removed. Erasing invalidates the iterator, hence the immediate return.
  for (auto it = e_.begin(); it != e_.end(); ++it)
    if (comparer(it->cle, cle) == 0) {
      e_.erase(it);
      return true;
    }
  return false;
}

ListeTriee::Element& ListeTriee::remplacer(std::string_view cle, std::string_view valeur) {
  // The old element is destroyed before the new one is built, so cle and valeur must not be views
  // into the element being replaced. If a list is filled only through this method, its keys stay
  // unique.
  retirer(cle);
  return ajouter(cle, valeur);
}

// ---- lists and tables ------------------------------------------------------------

ListeTriee& liste_composants() {
  // Built at the first call and shared by the whole module. Its keys are component numbers in
  // decimal or the base names of version files.
  static ListeTriee l;
  return l;
}
// Keyed by the reader's resource name; the value is its configuration state, "0" meaning up to
// date, and the sub-list holds its components.
ListeTriee& liste_lecteurs() {
  static ListeTriee l;
  return l;
}
// Keyed by component number. Values build up from one lot to the next until usSPInitConfig or
// usSPLibererConfig empties the list.
ListeTriee& liste_lots() {
  static ListeTriee l;
  return l;
}

// The first row of the type decides. On failure numero is left untouched, so the result must be
// tested before it is used.
[[nodiscard]] uint16_t usGetNumeroComposant(uint16_t type, uint16_t& numero) {
  for (uint16_t i = 0; i < usGTNombreLignes(700); ++i)
    if (lGTValeur(700, i, 0) == type) {
      numero = static_cast<uint16_t>(lGTValeur(700, i, 1));
      return 0;
    }
  return 1;
}

bool bComposantCle(uint16_t type) {
  for (uint16_t i = 0; i < usGTNombreLignes(700); ++i)
    if (lGTValeur(700, i, 0) == type) return lGTValeur(700, i, 3) == 1;
  return false;
}

// A refused name ends the search at once: a later row of the same type is not tried, and
// nomFichier keeps its former content.
[[nodiscard]] uint16_t usGetComposantNomFichier(uint16_t type, std::string& nomFichier) {
  for (uint16_t i = 0; i < usGTNombreLignes(700); ++i)
    if (lGTValeur(700, i, 0) == type) {
      const char* n = pcGTTexte(700, i, 2);
      if (!n || !nom_simple(n)) {
        tracer_erreur(kSousModule, "Nom de fichier de version refuse pour le type %u", static_cast<unsigned>(type));
        return 1;
      }
      nomFichier = n;
      return 0;
    }
  return 1;
}

// The keys used in this module are 1 for the readers' ini file, 2 for the provisional identifier's
// file and 3 for the search pattern of version files.
[[nodiscard]] uint16_t usGetNomFichier(uint16_t cle, std::string& nom) {
  for (uint16_t i = 0; i < usGTNombreLignes(701); ++i)
    if (lGTValeur(701, i, 0) == cle) {
      const char* n = pcGTTexte(701, i, 1);
      if (!n || !nom_simple(n)) {
        tracer_erreur(kSousModule, "Nom de fichier refuse pour la cle %u", static_cast<unsigned>(cle));
        return 1;
      }
      nom = n;
      return 0;
    }
  return 1;
}

// An unknown number is not an error: the result is 0 with an empty name.
[[nodiscard]] uint16_t usGetNomComposant(uint16_t numero, std::string& nom) {
  nom.clear();
  for (uint16_t i = 0; i < usGTNombreLignes(520); ++i)
    if (lGTValeur(520, i, 0) == numero) {
      const char* n = pcGTTexte(520, i, 1);
      if (n) nom = n;
      break;
    }
  return 0;
}

// Gathers the file names of tables 700 and 701, then has a leftover temporary removed only if its
// target is one of them or has the form of a version file name. Temporaries of other files in the
// directory are left alone.
void retirer_temporaires_abandonnes(const char* travail) {
  if (!travail) return;
  std::vector<std::string> noms;
  for (uint16_t i = 0; i < usGTNombreLignes(700); ++i)
    if (const char* n = pcGTTexte(700, i, 2)) noms.emplace_back(n);
  for (uint16_t i = 0; i < usGTNombreLignes(701); ++i)
    if (const char* n = pcGTTexte(701, i, 1)) noms.emplace_back(n);
  korva::remove_abandoned_temporaries_if(
      travail,
      [&noms](std::string_view cible) {
        return korva::is_version_file_name(cible) || std::find(noms.begin(), noms.end(), cible) != noms.end();
      },
      [](const std::string& nom) {
        tracer(kSousModule, "Fichier temporaire d'une reecriture interrompue supprime : %s", nom.c_str());
      });
}

uint8_t ucNumeroTriple(std::string_view cle) {
  uint32_t v = 0;
  for (char c : cle) {
    if (c < '0' || c > '9') break;
    // Reducing at each step gives the same result as reducing the whole number, without overflow
    // on a long key: "300" gives 3, 30, then 300 & 0xFF = 44. Reading stops at the first
    // non-digit, so "12ab" gives 12 and a key with no leading digit gives 0.
    v = (v * 10 + static_cast<uint32_t>(c - '0')) & 0xFF;
  }
  return static_cast<uint8_t>(v);
}

[[nodiscard]] uint16_t usConstruireChemin(const char* repertoire, const char* nom, std::string& chemin) {
  if (!repertoire || !nom) return 1;
  chemin = repertoire;
  // A separator is added only where needed, so "/a" and "/a/" lead to the same path.
  if (!chemin.empty() && chemin.back() != '/') chemin += '/';
  chemin += nom;
  return 0;
}

[[nodiscard]] uint16_t usEcrireComposant(const char* repertoire, const char* nomFichier, std::string_view texte) {
  std::string chemin;
  if (usConstruireChemin(repertoire, nomFichier, chemin) != 0) return 1;
  // A file that already holds the text is left as it is: a start-up on an
  // unchanged installation rewrites (and syncs) nothing.
  if (korva::write_file_atomic_if_changed(chemin, texte, 0644) != korva::AtomicResult::ok) {
    tracer_erreur(kSousModule, "Ecriture du fichier de version %s impossible", nomFichier);
    return kVersionNonEcrite;
  }
  return 0;
}

[[nodiscard]] uint16_t usEcrireComposantNomFichier(uint16_t type, std::string_view texte, const char* repertoire) {
  std::string nom;
  if (usGetComposantNomFichier(type, nom) != 0) return 1;
  return usEcrireComposant(repertoire, nom.c_str(), texte);
}

void ajouter_composant(uint16_t numero, std::string_view texte) {
  liste_composants().remplacer(decimal(numero), texte);
}

// A type with no row in table 700 leaves the list unchanged and reports nothing.
void ajouter_composant_vor(uint16_t type, std::string_view texte) {
  uint16_t numero = 0;
  if (usGetNumeroComposant(type, numero) == 0) ajouter_composant(numero, texte);
}

[[nodiscard]] uint16_t usVOR_DonneComposants(std::string& triples, uint16_t& nombre) {
  triples.clear();
  nombre = 0;
  for (const ListeTriee::Element& e : liste_composants().elements()) {
    // ajouter_triple returns no status, so a left-out value is recognised by the text not having
    // grown, and nombre matches the triples really present.
    const size_t avant = triples.size();
    ajouter_triple(triples, ucNumeroTriple(e.cle), e.valeur);
    if (triples.size() != avant) ++nombre;
  }
  return nombre == 0 ? 1 : 0;
}

// ---- start-up and shutdown ----------------------------------------------------------

[[nodiscard]] uint16_t usSPInitConfig() {
  // Only the readers and lots are emptied; the component list follows usVORInit and
  // usVORLibererConfig instead.
  liste_lecteurs().vider();
  liste_lots().vider();
  return 0;
}

[[nodiscard]] uint16_t usSPLibererConfig() {
  liste_lecteurs().vider();
  liste_lots().vider();
  return 0;
}

[[nodiscard]] uint16_t usSPEcrireComposants(const char* repertoireTravail) {
  if (!repertoireTravail) return NKL_ERR_PARAMETRE;
  const VersionsPdT& v = etat().versions;
  // Stops at the first version that cannot be written and returns its code, leaving the following
  // ones unwritten.
  for (const auto& [type, champ] : {std::pair{kNkl, VersionsPdT::kNkl}, std::pair{kTablesNkl, VersionsPdT::kTablesNkl},
                                    std::pair{kTremo, VersionsPdT::kTremo}})
    if (uint16_t r = usEcrireComposantNomFichier(type, v.champ(champ), repertoireTravail)) return r;
  return 0;
}

// The order matters: the component list is emptied before the probes fill it, the version files
// are read after the probes, and the workstation identifier is settled last because it depends on
// both. A null working directory is tolerated by the first writes but ends the start-up in
// lire_fichiers_version at the latest.
[[nodiscard]] uint16_t usVORInit() {
  const char* travail = repertoire_travail();
  VersionsVOR& versions = versions_vor();
  versions = VersionsVOR{"0200", std::string(16, ' '), "0200"};
  liste_composants().vider();
  for (uint16_t type : {kVersionVor, kTablesVor}) {
    static_cast<void>(usEcrireComposantNomFichier(type, "0200", travail));
    ajouter_composant_vor(type, "0200");
  }
  const auto& tables = etat().pcRepertoireTables;
  if (uint16_t r = usVORInitTables(tables ? tables->c_str() : nullptr)) return r;
  // The entry with key 3 must exist or the start-up fails; if its text is empty, the start-up goes
  // on with bVORActif false.
  const auto it = std::find_if(tables_vor().valeurs.begin(), tables_vor().valeurs.end(),
                               [](const CleTexte& c) { return c.cle == 3; });
  if (it == tables_vor().valeurs.end()) return 1;
  etat_article().bVORActif = !it->texte.empty();
  if (uint16_t r = sonder_cartes(travail)) return r;
  if (uint16_t r = sonder_qevapi(travail)) return r;
  composants_tremo(travail);
  if (uint16_t r = lire_fichiers_version(travail)) return r;
  identification_pdt(travail);
  charge_ini_delai();
  return 0;
}

[[nodiscard]] uint16_t usVORLibererConfig() {
  liste_composants().vider();
  static_cast<void>(usSupprTablesVOR());
  EtatArticle& a = etat_article();
  a.pcDataNKLOld.clear();
  a.dataOld = false;
  historique().vider();
  return 0;
}

// ---- readers and lots ---------------------------------------------------------------

[[nodiscard]] uint16_t usSPAjouterInfoLecteur(const char* ressource, uint16_t occurrence,
                                              const T_MatriceZData& sortie) {
  if (!ressource) return 1;
  // Removing and re-adding gives the reader an empty sub-list. This is needed because
  // maj_ini_lecteur adds without replacing, so components of an earlier reading would otherwise
  // remain beside the new ones.
  liste_lecteurs().retirer(ressource);
  ListeTriee::Element& e = liste_lecteurs().ajouter(ressource, "0");
  maj_ini_lecteur(e, occurrence, sortie);
  e.valeur = "0";
  return 0;
}

[[nodiscard]] uint16_t usSPUpdateEtatConfigLecteur(const char* ressource, const char* etat) {
  if (!ressource || !etat) return 1;
  ListeTriee::Element* e = liste_lecteurs().trouver(ressource);
  if (!e) return 1;
  // Any text other than "0" makes usSPDonneArticleConfiguration read the reader again before it
  // builds the article.
  e->valeur = etat;
  return 0;
}

[[nodiscard]] uint16_t usEstEtatConfigLecteurAJour(const char* ressource, bool& aJour) {
  const ListeTriee::Element* e = ressource ? liste_lecteurs().trouver(ressource) : nullptr;
  // A null or unknown resource counts as not up to date, with a return of 0, so a reader not yet
  // recorded gets read.
  aJour = e && e->valeur == "0";
  return 0;
}

[[nodiscard]] uint16_t usSPMajInfoComposant(const T_MatriceZData& lot) {
  for (const Ligne702& l : lignes_702()) {
    // A lot is read at occurrence 1 and repetition 0 only; the rows' count, step and section mark
    // play no part here.
    if (!condition_702(l, lot, 1, 0)) continue;
    std::string v;
    if (!champ(lot, l.groupe, 1, l.champ, v)) continue;
    ListeTriee::Element* e = liste_lots().trouver(decimal(l.composant));
    // With `ajout`, "AB" followed by "CD" gives "ABCD", within one lot or from one call to the
    // next. Without it the latest value replaces the earlier one.
    if (e && l.ajout)
      e->valeur += v;
    else
      liste_lots().remplacer(decimal(l.composant), v);
  }
  return 0;
}

[[nodiscard]] uint16_t usSPDonneArticleConfiguration(const char* ressource, bool avecLecteur, std::string& triples) {
  triples.clear();
  if (avecLecteur && ressource && *ressource) {
    bool aJour = false;
    static_cast<void>(usEstEtatConfigLecteurAJour(ressource, aJour));
    // A stale reader is read first, which records its components in liste_lecteurs, where they are
    // looked up just below. If that reading fails, its code is returned and triples stays empty.
    if (!aJour)
      if (uint16_t r = lire_configuration(ressource)) return r;
    if (ListeTriee::Element* e = liste_lecteurs().trouver(ressource))
      for (const ListeTriee::Element& c : e->sous->elements()) ajouter_triple(triples, ucNumeroTriple(c.cle), c.valeur);
  }
  // The lots' triples follow the reader's and are given even when no reader is asked for. The
  // result is 1 only if neither list produced a triple.
  for (const ListeTriee::Element& c : liste_lots().elements()) ajouter_triple(triples, ucNumeroTriple(c.cle), c.valeur);
  return triples.empty() ? 1 : 0;
}

}  // namespace nkl

uint16_t VOR_NKLTraitementFacture(uint8_t ucSucces) {
  // No exception may leave this function, which is called from outside the namespace; whatever is
  // thrown becomes NKL_ERR_MEMOIRE.
  try {
    nkl::EtatArticle& a = nkl::etat_article();
    if (ucSucces != 1 || a.ucIdentPoste != 0x11) return 0;
    std::string fichier, chemin;
    // Both traces of the provisional identifier go, the file and the list entry. If the file
    // stayed, identification_pdt would put the identifier back in the list at the next start-up.
    if (nkl::usGetNomFichier(2, fichier) == 0 &&
        nkl::usConstruireChemin(nkl::repertoire_travail(), fichier.c_str(), chemin) == 0)
      static_cast<void>(nkl::usSupprimerFichier(chemin.c_str()));
    uint16_t numero = 0;
    if (nkl::usGetNumeroComposant(nkl::kIdentifiantProvisoire, numero) == 0)
      nkl::liste_composants().retirer(std::to_string(numero));
    // Clearing the state makes a second call return at once, until ucIdentPoste is set again.
    a.ucIdentPoste = 0;
    return 0;
  } catch (...) {
    return NKL_ERR_MEMOIRE;
  }
}
