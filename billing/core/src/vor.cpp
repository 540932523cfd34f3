// Reader of "tablebin.vor". The file is read whole (it is small: a size
// above kTailleMax is refused) and parsed in memory; every field is checked
// against the bytes left before it is taken.
#include "vor.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include <korva/crc16.h>

#include "base_installee.h"
#include "sysutil.h"
#include "trace.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 10;
constexpr size_t kTailleMax = 1u << 20;
constexpr char kNomFichier[] = "tablebin.vor";
constexpr uint16_t kNonDemarre = 0xF600;

uint16_t g_etat = kNonDemarre;

// Fields over a buffer with a running offset; 0xF640 past the end.
class Lecteur {
 public:
  // A read that returns kVorFormat leaves the offset where it was, and a successful one moves it
  // no further than the buffer's end, so reste() cannot wrap below zero.
  explicit Lecteur(std::span<const uint8_t> b) : b_(b) {}
  size_t reste() const { return b_.size() - pos_; }
  size_t position() const { return pos_; }
  uint16_t u8(uint8_t& v) {
    if (reste() < 1) return kVorFormat;
    v = b_[pos_++];
    return 0;
  }
  uint16_t u16(uint16_t& v) {
    if (reste() < 2) return kVorFormat;
    // High byte first: the bytes 0x03 0x20 give 0x0320, which is 800.
    v = static_cast<uint16_t>(b_[pos_] << 8 | b_[pos_ + 1]);
    pos_ += 2;
    return 0;
  }
  uint16_t fixe(size_t n, std::string& v) {
    if (reste() < n) return kVorFormat;
    v.assign(reinterpret_cast<const char*>(b_.data() + pos_), n);
    pos_ += n;
    return 0;
  }
  // The characters up to the next zero byte, which is taken too.
  uint16_t variable(std::string& v) {
    const auto* debut = b_.data() + pos_;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(debut, 0, reste()));
    if (!zero) return kVorFormat;
    v.assign(reinterpret_cast<const char*>(debut), static_cast<size_t>(zero - debut));
    pos_ += v.size() + 1;
    return 0;
  }
  // A header field: n characters and the separator byte after them.
  uint16_t entete(size_t n, std::string& v) {
    // Text and separator are checked together, so fixe cannot fail here and its status is dropped.
    // The separator's value is not compared with anything.
    if (reste() < n + 1) return kVorFormat;
    fixe(n, v);
    ++pos_;
    return 0;
  }
  uint16_t sauter(size_t n) {
    if (reste() < n) return kVorFormat;
    pos_ += n;
    return 0;
  }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

int hexa(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads `n` rows with `ligne`; the rows must fill the data exactly.
template <typename T, typename F>
[[nodiscard]] uint16_t lire_lignes(std::span<const uint8_t> donnees, uint16_t n, std::vector<T>& lignes, F ligne) {
  // Rows are built in a local vector and moved out at the end, so a bad row leaves `lignes` as it
  // was. Bytes left after the last row mean that the count and the size disagree, and the table is
  // refused. Zero rows with zero bytes is accepted.
  Lecteur l(donnees);
  std::vector<T> lu;
  try {
    lu.resize(n);
  } catch (const std::bad_alloc&) {
    return 0xF801;
  }
  for (T& t : lu)
    if (uint16_t r = ligne(l, t)) return r;
  if (l.reste() != 0) return kVorFormat;
  lignes = std::move(lu);
  return 0;
}

[[nodiscard]] uint16_t cle_texte(Lecteur& l, CleTexte& t) {
  if (uint16_t r = l.u16(t.cle)) return r;
  return l.variable(t.texte);
}

// An unknown identifier is not an error: it returns 0 with `connue` false, and the caller skips
// the table without counting it.
[[nodiscard]] uint16_t charger_table(uint16_t id, std::span<const uint8_t> d, uint16_t n, TablesVOR& t, bool& connue) {
  connue = true;
  switch (id) {
    case 800:
      return lire_lignes(d, n, t.delais, [](Lecteur& l, DelaiLot& v) -> uint16_t {
        if (uint16_t r = l.u16(v.cle)) return r;
        if (uint16_t r = l.u8(v.flux)) return r;
        if (uint16_t r = l.variable(v.min)) return r;
        if (uint16_t r = l.variable(v.max)) return r;
        // A delay is held between its bounds: a row whose minimum passes its
        // maximum has no delay to give.
        if (donne_delai_seconde(v.min) > donne_delai_seconde(v.max)) {
          tracer_erreur(kSousModule, "Delai minimum %s au-dela du maximum %s pour la cle %u", v.min.c_str(),
                        v.max.c_str(), static_cast<unsigned>(v.cle));
          return kVorFormat;
        }
        return 0;
      });
    case 802:
      return lire_lignes(d, n, t.identifiants, cle_texte);
    case 803:
      return lire_lignes(d, n, t.valeurs, cle_texte);
    case 804:
      return lire_lignes(d, n, t.sections, cle_texte);
    case 805:
      return lire_lignes(d, n, t.groupesLot, [](Lecteur& l, std::pair<uint16_t, uint16_t>& v) -> uint16_t {
        if (uint16_t r = l.u16(v.first)) return r;
        return l.u16(v.second);
      });
    case 806:
      return lire_lignes(d, n, t.typesComposants, [](Lecteur& l, uint16_t& v) { return l.u16(v); });
    default:
      connue = false;
      return 0;
  }
}

}  // namespace

[[nodiscard]] uint16_t usChargerTablesVOR(std::span<const uint8_t> fichier, TablesVOR& tables, VersionsVOR& versions) {
  // Cleared first so that each early return below leaves the caller with empty tables.
  tables = TablesVOR{};
  Lecteur l(fichier);
  std::string champ;
  // Header: CRC over bytes 4 to the end, name, versions, label.
  if (uint16_t r = l.entete(4, champ)) return r;
  uint32_t stocke = 0;
  // The four characters are hexadecimal digits of either case: "01aF" gives 0x01AF, which is 431.
  // Another character is reported as a CRC error, not a format error.
  for (char c : champ) {
    const int v = hexa(c);
    if (v < 0) return kVorCrc;
    stocke = stocke << 4 | static_cast<uint32_t>(v);
  }
  // The header's first field has already taken five bytes, so the subspan is valid. The sum starts
  // at the separator after the four digits.
  if (stocke != korva::crc16_file(fichier.subspan(4))) return kVorCrc;
  if (uint16_t r = l.entete(sizeof kNomFichier - 1, champ)) return r;
  if (champ != kNomFichier) return kVorNom;
  std::string version;
  if (uint16_t r = l.entete(4, version)) return r;
  // With four digits on both sides, text order is number order: "0190" is below "0200" and is
  // refused.
  if (version < versions.tables) return kVorVersion;
  versions.tables = version;
  if (uint16_t r = l.entete(16, versions.libelle)) return r;
  if (uint16_t r = l.entete(4, champ)) return r;
  // The other way round: here the file states the library version it needs. A file asking for
  // "0210" is refused by a library at "0200".
  if (versions.vor < champ) return kVorVersion;
  // The header ends here: 5 + 13 + 5 + 17 + 5 + 2 = 47 bytes, so the first table starts at offset
  // 47.
  if (uint16_t r = l.sauter(2)) return r;

  TablesVOR lues;
  unsigned connues = 0;
  while (l.reste() >= 2) {
    uint16_t id = 0, n = 0, taille = 0;
    l.u16(id);
    if (id == 0) break;
    if (uint16_t r = l.u16(n)) return r;
    if (uint16_t r = l.u16(taille)) return r;
    // subspan requires the size to be within the file. The window then keeps a table's rows from
    // reading into the next table.
    if (l.reste() < taille) return kVorFormat;
    const auto donnees = fichier.subspan(l.position(), taille);
    l.sauter(taille);
    bool connue = false;
    if (uint16_t r = charger_table(id, donnees, n, lues, connue)) return r;
    if (connue) ++connues;
  }
  // The known identifiers are 800 and 802 to 806; skipped tables do not count towards the six.
  if (connues != 6) return kVorNombreTables;
  tables = std::move(lues);
  return 0;
}

TablesVOR& tables_vor() {
  static TablesVOR t;
  return t;
}

VersionsVOR& versions_vor() {
  static VersionsVOR v;
  return v;
}

[[nodiscard]] uint16_t usVOREtatInitialisation() { return g_etat; }

[[nodiscard]] uint16_t usVORInitTables(const char* repertoire) {
  // A second start releases the earlier tables first, so a failed reload does not leave old rows
  // in use. The release status tells that some table was empty, which does not matter here.
  if (g_etat != kNonDemarre) static_cast<void>(usSupprTablesVOR());
  if (!repertoire) return g_etat = 1;
  std::string chemin = repertoire;
  // An empty directory gets no slash, which would point at the root: the name stays relative to
  // the current directory.
  if (!chemin.empty() && chemin.back() != '/') chemin += '/';
  chemin += kNomFichier;
  // A regular file of at most kTailleMax bytes; a FIFO or a device is not
  // waited on nor read.
  std::string contenu;
  uint16_t r = 0;
  switch (lire_petit_fichier(chemin, kTailleMax, contenu)) {
    case LecturePetitFichier::ok:
      break;
    case LecturePetitFichier::refuse:
      r = kVorFormat;
      break;
    default:
      r = kVorLecture;
  }
  if (r == 0)
    r = usChargerTablesVOR(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(contenu.data()), contenu.size()),
                           tables_vor(), versions_vor());
  if (r) {
    tracer_erreur(kSousModule, "Chargement de %s impossible usResultat = 0x%04X", kNomFichier, r);
    tables_vor() = TablesVOR{};
  }
  return g_etat = r;
}

[[nodiscard]] uint16_t usSupprTablesVOR() {
  TablesVOR& t = tables_vor();
  const bool vides[] = {t.delais.empty(),   t.identifiants.empty(), t.valeurs.empty(),
                        t.sections.empty(), t.groupesLot.empty(),   t.typesComposants.empty()};
  uint16_t r = 0;
  for (bool v : vides) r = static_cast<uint16_t>(r | (v ? 1 : 0));
  t = TablesVOR{};
  g_etat = kNonDemarre;
  return r;
}

}  // namespace nkl
