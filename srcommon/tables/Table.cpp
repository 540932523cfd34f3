/*
 * Builds tables from their file headers, fills them with rows, writes them back and looks rows up
 * by act code. The constructor asks the catalogue whether the identifier suits the file, then
 * makes the rows, announces them for reading, or keeps just their count and position. Announced
 * rows are made by lireTable as it reads; chargerTable does the same later for a table left in the
 * file, and restores the earlier state on failure. Rows may live inside the table's memory block,
 * so they are cleared before it. The index by act is built on first look-up and must be dropped
 * when rows change.
 */
#include "Table.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include <korva/endian.h>

#include "../basics/Assertion.h"
#include "../basics/Trace.h"
#include "../referent/Ecrivain.h"
#include "../referent/Lecteur.h"
#include "../referent/Referentiel.h"
#include "Catalogue.h"

namespace tarifref {

namespace disposition {
// A null table counts as having no rows.
std::uint32_t nombreLignes(const Table* table) { return table == nullptr ? 0 : table->lireNombreLignes(); }
}  // namespace disposition

// Starts a new piece of memory for rows of taille bytes, which must not be zero. What was left of
// the previous piece is given up, since libre_ and reste_ now describe the new one.
void BlocLignes::nouveauMorceau(std::size_t taille, std::size_t alignement) {
  // The piece is cut to a whole number of rows: were TAILLE_MORCEAU 1000, rows of 300 bytes would
  // get 900. A row at least as large as TAILLE_MORCEAU gets a piece of its own.
  const std::size_t morceau = taille >= TAILLE_MORCEAU ? taille : TAILLE_MORCEAU / taille * taille;
  morceaux_.push_back(nullptr);  // the room first: a piece is never lost
  try {
    morceaux_.back() = ::operator new (morceau, std::align_val_t{alignement});
  } catch (...) {
    // The empty slot is removed and libre_ and reste_ are not yet changed, so the block stays
    // usable as it was.
    morceaux_.pop_back();
    throw;
  }
  // Memory allocated with an alignment must be freed with the same one, and a single value is
  // kept: a block must not mix rows of different alignments.
  alignement_ = alignement;
  libre_ = static_cast<unsigned char*>(morceaux_.back());
  reste_ = morceau;
}

// Does not throw when rows cannot be allocated: the failure shows in etatTable(), which the caller
// has to check.
Table::Table(const char* identifiant, std::uint32_t nombreLignes, std::int32_t position, unsigned char fichier,
             bool aLaLecture) {
  // Exactly three bytes are copied, so the header field needs no terminator. This must precede
  // lireNumero, which reads the copy.
  std::memcpy(identifiant_, identifiant, 3);
  identifiant_[3] = '\0';
  Trace::debut(TR_CHARGEMENT, "Table::Table : Construction de la table %s", identifiant_);
  const unsigned short numero = lireNumero();
  if (fichier == FICHIER_REFERENTIEL)
    testerIdentifiantTableRef(numero);
  else
    testerIdentifiantTableModif(numero);
  if (etat_ == ETAT_CHARGEE && nombreLignes != 0) {
    creerLignesTable(numero, nombreLignes, aLaLecture);
  } else if (etat_ == ETAT_NON_CHARGEE) {
    // The rows stay in the file; chargerTable needs both values to read them later. For an unknown
    // identifier neither is kept.
    nombreLignes_ = nombreLignes;
    position_ = position;
  }
  Trace::fin(TR_CHARGEMENT, "Etat de l'objet Table : 0x%04X", static_cast<unsigned>(etat_));
}

Table::~Table() { Trace::debutFin(TR_CHARGEMENT, "Table::Table : Destruction de la table %s", identifiant_); }

unsigned short Table::lireNumero() const {
  unsigned numero = 0;
  for (int i = 0; i < 3; ++i) {
    const char c = identifiant_[i];
    // A header's identifier is three digits; anything else names no table.
    if (c < '0' || c > '9') return 0xFFFF;
    // "031" goes 0, 3, 31. Three digits give at most 999, so 0xFFFF cannot be mistaken for a
    // number read here.
    numero = numero * 10 + static_cast<unsigned>(c - '0');
  }
  return static_cast<unsigned short>(numero);
}

void Table::testerIdentifiantTableRef(unsigned short identifiant) {
  const EntreeCatalogue* entree = entreeCatalogue(identifiant);
  if (entree == nullptr || entree->fichier != 'R')
    etat_ = ETAT_IDENTIFIANT_INCONNU;
  else
    etat_ = entree->differee ? ETAT_NON_CHARGEE : ETAT_CHARGEE;
}

// Deferral is not considered here: an accepted table of a modifications file has its rows made or
// announced at once.
void Table::testerIdentifiantTableModif(unsigned short identifiant) {
  const EntreeCatalogue* entree = entreeCatalogue(identifiant);
  etat_ = entree != nullptr && entree->fichier == 'M' ? ETAT_CHARGEE : ETAT_IDENTIFIANT_INCONNU;
}

void Table::creerLignesTable(unsigned short identifiant, std::uint32_t nombre, bool aLaLecture) {
  const EntreeCatalogue* entree = entreeCatalogue(identifiant);
  // Rows made in the block live in its memory, so they are destroyed before the block is replaced.
  lignes_.clear();
  bloc_ = BlocLignes();
  aLaLecture_ = false;
  nombreLignes_ = 0;
  if (entree == nullptr) {
    etat_ = ETAT_IDENTIFIANT_INCONNU;
    Trace::ecrire(TR_CHARGEMENT, "ERREUR dans Table::creerLigneTable: identifiant inconnu");
    return;
  }
  try {
    if (aLaLecture) {
      // Reserved before the flag and count are set: if this throws, the table does not claim rows
      // it cannot hold.
      lignes_.reserve(nombre);
      aLaLecture_ = true;
      // From here until lireTable has run, the count is the announced one while lignes_ is still
      // empty.
      nombreLignes_ = nombre;
      return;
    }
    entree->creerBloc(nombre, bloc_, lignes_);
  } catch (const std::bad_alloc&) {
    Trace::ecrire(TR_CHARGEMENT, "ERREUR : probleme d'allocation memoire : lignes= new LigneTable*");
    etat_ = ETAT_ERREUR_MEMOIRE;
    lignes_.clear();
    bloc_ = BlocLignes();
  }
  // After a failed allocation the vector is empty, so the count becomes 0.
  nombreLignes_ = static_cast<std::uint32_t>(lignes_.size());
}

Statut Table::lireTable(Lecteur* lecteur) {
  Trace::debut(TR_CHARGEMENT, "Table::lireTable : Lecture de la table");
  Statut cr = CR_OK;
  // The rows are read from the table's bytes in large blocks (its size is
  // known after its header), the stream put back after them.
  lecteur->lireParBlocs(lecteur->lireTailleTable());
  const EntreeCatalogue* entree = entreeCatalogue(lireNumero());
  const std::uint32_t nombre = aLaLecture_ ? nombreLignes_ : static_cast<std::uint32_t>(lignes_.size());
  for (std::uint32_t i = 0; i < nombre;) {
    // Rows of a fixed width are made and read straight from the block, as
    // many as it holds; a row across two blocks or with a refused field is
    // read the usual way, which writes the diagnostics.
    if (i == lignes_.size()) {
      std::uint32_t lues = 0;
      if (entree == nullptr || !creerLignesSuivantes(*entree, nombre - i, lecteur, lues)) {
        cr = CR_MEMOIRE;
        break;
      }
      i += lues;
      // With no row left to read, no empty row was made, so lignes_[i] would not exist.
      if (i == nombre) break;
    }
    cr = lignes_[i]->lireLigne(lecteur);
    if (cr != CR_OK) {
      Trace::ecrire(TR_CHARGEMENT, "ERREUR : probleme de lecture de la ligne d'indice %lu",
                    static_cast<unsigned long>(i));
      Trace::ecrire(TR_CHARGEMENT, "POSITION de l'erreur dans le fichier : 0x%08lX",
                    static_cast<unsigned long>(static_cast<std::uint32_t>(lecteur->positionChamp())));
      break;
    }
    ++i;
  }
  if (cr == CR_OK) aLaLecture_ = false;
  // rendre comes first in the test so that it runs even after a failed row; its own failure does
  // not replace an earlier status.
  if (!lecteur->rendre() && cr == CR_OK) cr = CR_FORMAT_REF;
  Trace::fin(TR_CHARGEMENT, "Code retour Table::lireTable : 0x%04X", unsigned{cr});
  return cr;
}

bool Table::creerLignesSuivantes(const EntreeCatalogue& entree, std::uint32_t reste, Lecteur* lecteur,
                                 std::uint32_t& lues) {
  // The rows read the usual way a few at a time, made then filled while
  // still in the cache; from a block, rows of a fixed width one by one.
  constexpr std::uint32_t PAR_LOT = 256;
  try {
    std::size_t largeur = 0;
    lues = entree.creerFixes(reste, bloc_, lignes_, lecteur->blocLu(), largeur);
    // The reader skips the rows already decoded, so that lireLigne starts on the next one: 300
    // rows of 20 bytes move it by 6000.
    lecteur->avancer(lues * largeur);
    if (lues < reste)
      entree.creerBloc(largeur != 0 && lecteur->parBlocs() ? 1 : std::min(reste - lues, PAR_LOT), bloc_, lignes_);
  } catch (const std::bad_alloc&) {
    Trace::ecrire(TR_CHARGEMENT, "ERREUR : probleme d'allocation memoire : lignes= new LigneTable*");
    return false;
  }
  return true;
}

Statut Table::ecrireTable(Ecrivain* ecrivain) {
  Trace::debut(TR_SAUVEGARDE, "Table::ecrireTable : Ecriture de la table %s", identifiant_);
  // Only rows in memory can be written: a table left in the file has none.
  TR_ASSERT_TEXTE(etat_ == ETAT_CHARGEE, "etat == ETAT_CHARGEE");
  // The count comes from the vector, so the header agrees with the rows written after it.
  Statut cr = ecrivain->ecrireEnteteTable(identifiant_, static_cast<std::uint32_t>(lignes_.size()));
  for (std::size_t i = 0; cr == CR_OK && i < lignes_.size(); ++i) cr = lignes_[i]->ecrireLigne(ecrivain);
  if (cr == CR_OK) cr = ecrivain->ecrireTailleDonnees();
  // Whatever failed, the caller gets CR_ECRITURE; the detailed status is lost here.
  if (cr != CR_OK) cr = CR_ECRITURE;
  Trace::fin(TR_SAUVEGARDE, "Code retour Table::ecrireTable : 0x%04X", unsigned{cr});
  return cr;
}

Statut Table::lireDonnees(std::FILE* fichier, std::int32_t position, std::vector<unsigned char>& octets) {
  // The data size, written just before the rows, bounded by what the file holds.
  unsigned char champ[4];
  int erreur = 0;
  // The size sits in the 4 bytes before the rows, so position must be at least 4; chargerTable
  // checks it.
  if (!Lecteur::lireA(fichier, static_cast<std::uint64_t>(position) - 4, champ, erreur)) {
    Trace::ecrire(TR_CHARGEMENT, "ERREUR: probleme de lecture de la taille de la table: %s",
                  erreur != 0 ? std::strerror(erreur) : "fin du fichier");
    return CR_FORMAT_REF;
  }
  const std::uint32_t taille = korva::get_be32(champ);
  struct stat etat {};
  // The position is compared with the file size before the subtraction, which would otherwise go
  // negative and turn into a huge unsigned bound. A file of 1000 bytes with rows at 900 allows a
  // size of at most 100.
  if (::fstat(::fileno(fichier), &etat) != 0 || etat.st_size < position ||
      taille > static_cast<std::uint64_t>(etat.st_size - position)) {
    Trace::ecrire(TR_CHARGEMENT, "ERREUR: taille de la table (%u) superieure a la fin du fichier", unsigned{taille});
    return CR_FORMAT_REF;
  }
  try {
    octets.resize(taille);
  } catch (const std::bad_alloc&) {
    Trace::ecrire(TR_CHARGEMENT, "ERREUR : probleme d'allocation memoire pour les donnees de la table");
    return CR_MEMOIRE;
  }
  if (!Lecteur::lireA(fichier, static_cast<std::uint64_t>(position), octets, erreur)) {
    Trace::ecrire(TR_CHARGEMENT, "ERREUR: probleme de lecture des donnees de la table: %s",
                  erreur != 0 ? std::strerror(erreur) : "fin du fichier");
    return CR_FORMAT_REF;
  }
  return CR_OK;
}

Statut Table::chargerTable(unsigned short identifiant, Referentiel* referentiel, std::FILE* fichier) {
  Trace::debut(TR_CHARGEMENT, "Table::chargerTable: identifiant = %hu", identifiant);
  TR_ASSERT_TEXTE(etat_ == ETAT_NON_CHARGEE, "etat == ETAT_NON_CHARGEE");
  // Saved first, because creerLignesTable resets the count and a failure must restore both.
  const std::uint32_t nombre = nombreLignes_;
  const std::int32_t position = position_;
  // creerLignesTable changes the state only on failure, so the loaded state is set beforehand and
  // tested after.
  etat_ = ETAT_CHARGEE;
  creerLignesTable(identifiant, nombre, true);
  Statut cr = CR_OK;
  if (etat_ == ETAT_IDENTIFIANT_INCONNU) {
    cr = CR_PARAMETRE;
  } else if (etat_ == ETAT_ERREUR_MEMOIRE) {
    cr = CR_MEMOIRE;
  } else if (position < 4 || fichier == nullptr) {
    Trace::erreur(TR_CHARGEMENT, "La position des données (%ld) n'est pas valide", static_cast<long>(position));
    cr = CR_PARAMETRE;
  } else {
    // The table's own bytes, read at its offset: no stream position is
    // shared (a forked host's processes load at once).
    std::vector<unsigned char> octets;
    cr = lireDonnees(fichier, position, octets);
    if (cr == CR_OK) {
      // The reader gets a view of octets, which must outlive it.
      Lecteur lecteur(referentiel, std::span<const unsigned char>(octets.data(), octets.size()), position);
      cr = lireTable(&lecteur);
    }
  }
  if (cr == CR_OK) {
    position_ = 0;
  } else {
    // Left as before the attempt, so that a later query loads it again.
    lignes_.clear();
    bloc_ = BlocLignes();
    aLaLecture_ = false;
    etat_ = ETAT_NON_CHARGEE;
    nombreLignes_ = nombre;
    position_ = position;
  }
  Trace::fin(TR_CHARGEMENT, "Table::chargerTable: cr = 0x%04X, etat = %d", unsigned{cr}, etat_);
  return cr;
}

void Table::dump(unsigned short module) const {
  Trace::debut(module, "Identifiant : \"%s\"", identifiant_);
  // The count is shown even for a table still in the file, whose rows are not listed.
  Trace::ecrire(module, "Nombre de lignes  : %lu", static_cast<unsigned long>(nombreLignes_));
  Trace::ecrire(module, "%s", "");
  if (etat_ == ETAT_CHARGEE) {
    for (std::size_t i = 0; i < lignes_.size(); ++i) {
      Trace::ecrire(module, "LIGNE D'INDICE %lu", static_cast<unsigned long>(i));
      lignes_[i]->dump(module);
    }
  }
  Trace::fin(module, "%s", "");
}

namespace {

static_assert(sizeof(Table::EntreeActe) == 16, "four entries of the index by act to a cache line");

// The entry of a row (or of a key, row 0).
Table::EntreeActe entreeActe(const char* code, std::uint32_t ligne) {
  std::uint64_t debut = 0;
  std::uint64_t fin = 0;
  // The code must have 13 readable bytes. The second copy starts at byte 5 to stay within them;
  // the mask below then drops bytes 5 to 7, already held in debut.
  std::memcpy(&debut, code, 8);
  std::memcpy(&fin, code + 5, 8);  // bytes 5-12: the last 5 end up lowest
  if constexpr (std::endian::native == std::endian::little) {
    // Swapping makes the first character the most significant, so comparing numbers orders codes
    // as comparing their bytes would.
    debut = __builtin_bswap64(debut);
    fin = __builtin_bswap64(fin);
  }
  Table::EntreeActe e{};
  e.debutCode = debut;
  e.ligne = ligne;
  e.finCode = fin & 0xFFFFFFFFFFull;
  return e;
}

bool memeCode(const Table::EntreeActe& a, const Table::EntreeActe& b) {
  return a.debutCode == b.debutCode && a.finCode == b.finCode;
}

// The row is left out of this order, so a key with row 0 finds the first entry of its code.
bool codeAvant(const Table::EntreeActe& a, const Table::EntreeActe& b) {
  return a.debutCode != b.debutCode ? a.debutCode < b.debutCode : a.finCode < b.finCode;
}

}  // namespace

// The span given back points into the index and is valid until ajusterNombreLignes drops it. No
// match gives true with an empty span.
bool Table::lignesActe(const char* cle, CodeActeDe codeActe, std::span<const EntreeActe>& lignes) const {
  // Ties on the code are settled by row, which keeps rows of one act in table order even through
  // std::sort.
  auto avant = [](const EntreeActe& a, const EntreeActe& b) {
    return memeCode(a, b) ? a.ligne < b.ligne : codeAvant(a, b);
  };
  if (!indexActes_) {
    try {
      auto index = std::make_unique<std::vector<EntreeActe>>();
      const std::uint32_t n = lireNombreLignes();
      if (n > (std::uint32_t{1} << 24)) return false;
      index->reserve(n);
      for (std::uint32_t i = 0; i < n; ++i)
        if (const LigneTable* l = ligne(i)) index->push_back(entreeActe(codeActe(*l), i));
      // Tables are mostly written in act order, or in a few ordered runs
      // (each recording appended): those runs are merged, anything else sorted.
      std::vector<std::vector<EntreeActe>::iterator> suites;
      // Codes B, D, A, C give two runs, starting at 0 and 2. The search stops once a 17th run is
      // found.
      for (auto it = index->begin(); it != index->end() && suites.size() <= 16;
           it = std::is_sorted_until(it, index->end(), avant))
        suites.push_back(it);
      if (suites.size() > 16) {
        std::sort(index->begin(), index->end(), avant);
      } else {
        // The part before suites[k] is already ordered: with runs at 0, 100 and 250, the first
        // merge covers 0 to 249, the second the whole index.
        for (std::size_t k = 1; k < suites.size(); ++k) {
          const auto fin = k + 1 < suites.size() ? suites[k + 1] : index->end();
          std::inplace_merge(index->begin(), suites[k], fin, avant);
        }
      }
      // Stored only once complete, so a failed build leaves no index and the next call tries
      // again.
      indexActes_ = std::move(index);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  const EntreeActe recherche = entreeActe(cle, 0);
  const auto debut = std::lower_bound(indexActes_->begin(), indexActes_->end(), recherche, codeAvant);
  auto fin = debut;
  while (fin != indexActes_->end() && memeCode(*fin, recherche)) ++fin;
  lignes = std::span<const EntreeActe>(debut, fin);
  return true;
}

}  // namespace tarifref
