// Loader of the rule-table file. Every count and size taken from the file is
// checked against the bytes the file still holds before anything is
// allocated or read.
#include "tables.h"

#include <commod.h>

#include "billsvc.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "catalogue.h"
#include "trace.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 1;
constexpr const char* kNomFichier = "tablebin.nkl";

struct Position {
  uint32_t position = 0, longueur = 0;
};

[[nodiscard]] uint16_t position(uint16_t fichier, Position& p) {
  if (uint16_t r = MC_usLirePositionFichier(fichier, &p.position)) return r;
  if (uint16_t r = MC_usLongueurFichierBinaire(fichier, &p.longueur)) return r;
  return p.position > p.longueur ? NKL_ERR_FORMAT_TABLE : 0;
}

// A number of the row, read by the common module's reader of its width.
template <class T>
[[nodiscard]] uint16_t lire_nombre(uint16_t fichier, uint16_t (*lire)(uint16_t, T*), Cellule& c) {
  T v = 0;
  const uint16_t r = lire(fichier, &v);
  c.valeur = v;
  return r;
}

[[nodiscard]] uint16_t lire_champ(uint16_t fichier, Genre g, Cellule& c, bool texteVideAbsent) {
  uint16_t r = 0;
  switch (g) {
    case Genre::U8:
      return lire_nombre(fichier, MC_usLireUnsignedChar, c);
    case Genre::S8:
      return lire_nombre(fichier, MC_usLireSignedChar, c);
    case Genre::U16:
      return lire_nombre(fichier, MC_usLireUnsignedShort, c);
    case Genre::S16:
      return lire_nombre(fichier, MC_usLireSignedShort, c);
    case Genre::S32:
      return lire_nombre(fichier, MC_usLireSignedLong, c);
    case Genre::T2: {
      char v[2] = {0, 0};
      r = MC_usLireChampFixe(fichier, v, 2);
      c.texte = std::string(v, 2);
      c.valeur = (static_cast<unsigned char>(v[0]) << 8) | static_cast<unsigned char>(v[1]);
      break;
    }
    case Genre::Txt: {
      char* v = nullptr;
      r = MC_usLireChaineVariable(fichier, &v);
      if (v) {
        c.texte = std::string(v);
        MC_Liberer(v);
      }
      if (r == 0 && texteVideAbsent && c.texte && c.texte->empty()) c.texte.reset();
      break;
    }
    case Genre::Index:
      break;
  }
  return r;
}

// The file codes of the common module and what each file makes of them.
struct CodeFichier {
  uint16_t commun, tables, scripts;
};
constexpr CodeFichier kCodesFichier[] = {
    {MC_CR_FICHIER, 0xF612, 0xF613},
    {MC_CR_VERSION, NKL_ERR_VERSION_TABLES, 0xF623},
    {MC_CR_CONTROLE, NKL_ERR_CRC_TABLES, NKL_ERR_SIGNATURE_SCRIPTS},
    {MC_CR_FORMAT, NKL_ERR_ENTETE_TABLE, 0xF643},
    {MC_CR_NOM_FICHIER, 0xF662, 0xF663},
    {MC_CR_SANS_REPERTOIRE_TABLES, 0xF682, 0xF683},
};

}  // namespace

[[nodiscard]] uint16_t code_fichier(FichierNkl fichier, uint16_t r) {
  for (const CodeFichier& c : kCodesFichier)
    if (c.commun == r) return fichier == FichierNkl::Tables ? c.tables : c.scripts;
  return r;
}

[[nodiscard]] uint16_t usGTChargerTable(int indice, uint16_t fichier, uint32_t tailleDonnees, uint16_t nbLignes) {
  const DefTable& d = catalogue()[static_cast<size_t>(indice)];
  const auto defs = champs(indice);
  Table& t = table_par_indice(indice);
  tracer_ligne(kSousModule, 2, "%s", d.chargement);
  uint16_t statut = 0;
  Position avant;
  statut = position(fichier, avant);
  // Every row takes at least its fixed fields and one byte per text: a count
  // that cannot fit in the rest of the file is refused before allocating.
  if (statut == 0 && static_cast<uint64_t>(nbLignes) * taille_min_ligne(indice) > avant.longueur - avant.position)
    statut = NKL_ERR_FORMAT_TABLE;
  if (statut == 0) {
    try {
      t = Table{};
      t.cellules.resize(static_cast<size_t>(nbLignes) * defs.size());
      t.nbChamps = static_cast<uint16_t>(defs.size());
      t.nb = nbLignes;
      t.chargee = true;
    } catch (const std::bad_alloc&) {
      t = Table{};
      statut = NKL_ERR_MEMOIRE;
    }
  }
  tracer_ligne(kSousModule, 4, "%p, %hu", static_cast<void*>(t.cellules.data()), t.nb);
  for (uint16_t i = 0; statut == 0 && i < nbLignes; ++i) {
    Cellule* ligne = &t.cellules[static_cast<size_t>(i) * defs.size()];
    // A failing read does not stop the row; the statuses of its reads are ORed.
    uint16_t rLigne = 0;
    for (size_t f = 0; f < defs.size(); ++f)
      rLigne = static_cast<uint16_t>(rLigne | lire_champ(fichier, defs[f].genre, ligne[f], d.texteVideAbsent));
    statut = rLigne;
    // Running indexes: row 0 owns from 0, row i from the index of row i-1 plus
    // its count. An index is a 16-bit row number of the owned table: a sum
    // outside 0..65535 (negative counts, too many owned rows) is refused.
    for (size_t f = 0; statut == 0 && f < defs.size(); ++f) {
      if (defs[f].genre != Genre::Index) continue;
      const size_t c = static_cast<size_t>(defs[f].compte);
      const Cellule* prec = i == 0 ? nullptr : ligne - defs.size();
      const int64_t index = prec ? int64_t{prec[f].valeur} + int64_t{prec[c].valeur} : 0;
      if (index < 0 || index > 0xFFFF) statut = NKL_ERR_FORMAT_TABLE;
      ligne[f].valeur = static_cast<int32_t>(index);
    }
  }
  // The rows never pass the table's data; bytes the file keeps after the
  // last row, up to the data size, are stepped over.
  if (statut == 0 && tailleDonnees != 0) {
    Position apres;
    statut = position(fichier, apres);
    const uint64_t lu = uint64_t{apres.position} - avant.position;
    if (statut == 0 && lu > tailleDonnees) statut = NKL_ERR_FORMAT_TABLE;
    if (statut == 0 && lu < tailleDonnees) {
      const uint64_t reste = tailleDonnees - lu;
      if (reste > uint64_t{apres.longueur} - apres.position ||
          MC_usPositionnerOffset(fichier, static_cast<int32_t>(reste), SEEK_CUR) != 0)
        statut = NKL_ERR_FORMAT_TABLE;
      else
        tracer(kSousModule, "%lu octets apres la derniere ligne ignores", static_cast<unsigned long>(reste));
    }
  }
  tracer_ligne(kSousModule, 4, "TailleData = %u, Offset = %u", tailleDonnees, 0u);
  tracer_ligne(kSousModule, 3, "usResultat = 0x%04x", statut);
  return statut;
}

[[nodiscard]] uint16_t usGTChargerTables(const char* repertoire, VersionsPdT& versions) {
  if (!repertoire) {
    tracer_erreur(kSousModule, "pcRepertoireTables NULL");
    return NKL_ERR_PARAMETRE;
  }
  std::string nom = repertoire;
  if (!nom.empty() && nom.back() != '/') nom += '/';
  nom += kNomFichier;
  tracer(kSousModule, "pcRepertoireTables = %s, pcNomFichier = %s", repertoire, nom.c_str());

  uint16_t fichier = 0;
  T_EnteteFichierBinaire entete{};
  uint16_t statut =
      code_fichier(FichierNkl::Tables,
                   MC_usInitialiserFichierBinaire(repertoire, kNomFichier, MC_CONTROLE_CRC16, &fichier, &entete));
  if (statut == 0) {
    // Versions compared as four-character texts.
    if (std::strncmp(versions.champ(VersionsPdT::kNkl), entete.pcVersionMin, 4) < 0 ||
        std::strncmp(entete.pcVersion, versions.champ(VersionsPdT::kTablesNkl), 4) < 0)
      statut = NKL_ERR_VERSION_TABLES;
    std::memcpy(versions.champ(VersionsPdT::kLibelle), entete.pcCommentaire,
                std::min<size_t>(16, std::strlen(entete.pcCommentaire)));
    if (statut == 0) {
      tracer(kSousModule, "pcNkl = %s", versions.champ(VersionsPdT::kNkl));
      tracer(kSousModule, "pcLibelle = %s", versions.champ(VersionsPdT::kLibelle));
      tracer(kSousModule, "pcTablesNkl = %s", versions.champ(VersionsPdT::kTablesNkl));
    }
  }
  std::vector<bool> vues(kNombreTables, false);
  size_t nbVues = 0;
  while (statut == 0 && nbVues < kNombreTables) {
    MC_EnteteTable t{};
    if (uint16_t r = MC_usLireEnteteTable(fichier, &t)) {
      statut = code_fichier(FichierNkl::Tables, r);
      break;
    }
    uint64_t valeur = 0;
    const char* fin = t.pcIdentifiantTable + std::strlen(t.pcIdentifiantTable);
    const char* debut = t.pcIdentifiantTable;
    while (debut < fin && *debut == ' ') ++debut;
    auto [p, ec] = std::from_chars(debut, fin, valeur);
    if (ec != std::errc() || p != fin) valeur = 0;
    if (valeur == 0) break;  // the end of the tables
    // A number of 65536 or more is a table outside the list, skipped below.
    const uint16_t numero = valeur > 0xFFFF ? uint16_t{0} : static_cast<uint16_t>(valeur);
    tracer(kSousModule, "usIdTable = %hu, usNombre = %hu, usTailleData = %hu, pData = %p", numero,
           static_cast<uint16_t>(t.ulNombreLignes), static_cast<uint16_t>(0), static_cast<void*>(nullptr));
    const int indice = numero == 0 ? -1 : indice_table(numero);
    if (indice < 0) {
      // A table outside the list is skipped by its data size.
      Position p;
      statut = position(fichier, p);
      if (statut == 0 && (t.stTailleDonnees > p.longueur - p.position || t.stTailleDonnees > 0x7FFFFFFFu))
        statut = NKL_ERR_ENTETE_TABLE;
      if (statut == 0 && MC_usPositionnerOffset(fichier, static_cast<int32_t>(t.stTailleDonnees), SEEK_CUR) != 0)
        statut = NKL_ERR_ENTETE_TABLE;
      continue;
    }
    // A row count above 65535 cannot be held: refused rather than cut.
    if (t.ulNombreLignes > 0xFFFF) {
      statut = NKL_ERR_ENTETE_TABLE;
      break;
    }
    // A table present twice: its later rows replace its earlier ones (the
    // reader starts from an empty table; tables released with it are left
    // alone) and it counts once.
    if (!vues[static_cast<size_t>(indice)]) {
      vues[static_cast<size_t>(indice)] = true;
      ++nbVues;
    }
    statut = usGTChargerTable(indice, fichier, t.stTailleDonnees, static_cast<uint16_t>(t.ulNombreLignes));
  }
  if (fichier != 0) MC_usLibererFichierBinaire(fichier, nullptr);
  if (statut == 0 && nbVues != kNombreTables) statut = NKL_ERR_NOMBRE_TABLES;
  return statut;
}

}  // namespace nkl
