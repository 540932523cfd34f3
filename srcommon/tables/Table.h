#pragma once
// A table of the referential: its identifier, its rows (objects of the row
// class the identifier names) and its load state. Tables 030, 031 and 058 of
// the referential file stay in the file until first use.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "../basics/Statuts.h"
#include "LigneTable.h"

namespace tarifref {

class Lecteur;
class Ecrivain;
class Referentiel;
struct EntreeCatalogue;
template <class L>
class LigneDecrite;

// The file a table header comes from.
enum GenreFichier : unsigned char { FICHIER_MODIFICATIONS = 0, FICHIER_REFERENTIEL = 1 };

class Table {
 public:
  enum Etat : int {
    ETAT_CHARGEE = 0,             // rows in memory (also a table of no rows)
    ETAT_NON_CHARGEE = 1,         // rows left in the file: count and position kept
    ETAT_ERREUR_MEMOIRE = 2,      // the rows could not be allocated
    ETAT_IDENTIFIANT_INCONNU = 3  // identifier not accepted for the file, or without class
  };

  // From a table header: 3 digits, row count, offset of the first row, file
  // kind. With aLaLecture (a loader about to call lireTable), the rows are
  // made as they are read, a few at a time, rather than all here: each row is
  // filled while its memory is still in the cache.
  Table(const char* identifiant, std::uint32_t nombreLignes, std::int32_t position, unsigned char fichier,
        bool aLaLecture = false);
  virtual ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  int etatTable() const { return etat_; }
  // Reads the rows from the reader's position; 0 or the first failing row's status.
  [[nodiscard]] Statut lireTable(Lecteur* lecteur);
  // Frame, rows, patched data size; 0 or 0xD700.
  [[nodiscard]] Statut ecrireTable(Ecrivain* ecrivain);
  // Loads a table left in the file from its kept position, from its own
  // bytes read at that offset (no stream position shared: a forked host's
  // processes load at once). Its data size, written before its rows, must
  // lie within the file and hold its rows (0xD640 otherwise). On failure
  // the table is left exactly as it was (0xD640, 0xDFFC, 0xDFFE or a row's
  // status).
  [[nodiscard]] Statut chargerTable(unsigned short identifiant, Referentiel* referentiel, std::FILE* fichier);
  void creerLignesTable(unsigned short identifiant, std::uint32_t nombre, bool aLaLecture = false);
  // Makes and reads up to n rows of class L after the rows made, each read
  // straight from its bytes as it is made, when those rows have a fixed
  // width (given in largeur, else 0 and nothing made): as many as the bytes
  // hold, stopping before a row a check refuses (not kept). The count made;
  // throws std::bad_alloc.
  template <class L>
  static std::uint32_t creerLignesFixes(std::uint32_t n, BlocLignes& bloc, std::vector<PtrLigne>& lignes,
                                        std::span<const unsigned char> octets, std::size_t& largeur) {
    largeur = LigneDecrite<L>::largeurFixe();
    if (largeur == 0) return 0;
    if (octets.size() / largeur < n) n = static_cast<std::uint32_t>(octets.size() / largeur);
    std::size_t faites = lignes.size();
    lignes.resize(faites + n);  // a slot for each row, which owns it once made
    std::uint32_t lues = 0;
    try {
      while (lues < n) {
        std::size_t places = 0;
        L* const debut = static_cast<L*>(bloc.place(sizeof(L), alignof(L), n - lues, places));
        PtrLigne* const sortie = lignes.data() + faites;
        const unsigned char* source = octets.data() + std::size_t{lues} * largeur;
        std::size_t k = 0;
        for (; k < places; ++k, source += largeur) {
          // The lines a few rows ahead asked for writing: the rows are new memory.
          if (k + 16 < places) __builtin_prefetch(debut + k + 16, 1);
          L* ligne = ::new (static_cast<void*>(debut + k)) L();
          if (!ligne->lireOctetsFixes(source)) {
            ligne->~L();
            break;
          }
          ligne->dansBloc_ = true;
          sortie[k] = PtrLigne(ligne);
        }
        bloc.prendre(k * sizeof(L));
        faites += k;
        lues += static_cast<std::uint32_t>(k);
        if (k < places) break;
      }
    } catch (...) {
      lignes.resize(faites);
      throw;
    }
    lignes.resize(faites);  // the slots of rows not made go
    return lues;
  }
  // n more empty rows of class L, in the block (see
  // EntreeCatalogue::creerBloc); throws std::bad_alloc.
  template <class L>
  static void creerBloc(std::uint32_t n, BlocLignes& bloc, std::vector<PtrLigne>& lignes) {
    // Every row made is owned at once, by a slot made empty beforehand: no
    // growth of the vector while the rows are made.
    std::size_t faites = lignes.size();
    lignes.resize(faites + n);
    try {
      while (n != 0) {
        std::size_t places = 0;
        L* const debut = static_cast<L*>(bloc.place(sizeof(L), alignof(L), n, places));
        PtrLigne* const sortie = lignes.data() + faites;
        for (std::size_t i = 0; i < places; ++i) {
          // The lines a few rows ahead asked for writing: the rows are new memory.
          if (i + 16 < places) __builtin_prefetch(debut + i + 16, 1);
          L* ligne = ::new (static_cast<void*>(debut + i)) L();
          ligne->dansBloc_ = true;
          sortie[i] = PtrLigne(ligne);
        }
        bloc.prendre(places * sizeof(L));
        faites += places;
        n -= static_cast<std::uint32_t>(places);
      }
    } catch (...) {
      lignes.resize(faites);  // the empty slots go
      throw;
    }
  }
  void testerIdentifiantTableRef(unsigned short identifiant);
  void testerIdentifiantTableModif(unsigned short identifiant);
  void dump(unsigned short module) const;

  const char* lireIdentifiant() const { return identifiant_; }
  unsigned short lireNumero() const;
  std::uint32_t lireNombreLignes() const { return nombreLignes_; }
  std::int32_t lirePosition() const { return position_; }

  // Row i (i below the count, rows in memory).
  LigneTable* ligne(std::uint32_t i) const { return i < lignes_.size() ? lignes_[i].get() : nullptr; }
  // Row i as the class of the table (the catalogue ties the class to the identifier).
  template <class L>
  L* ligneDe(std::uint32_t i) const {
    return static_cast<L*>(ligne(i));
  }
  // The rows themselves, for the code that inserts or removes rows; the
  // count follows the vector.
  std::vector<PtrLigne>& lignes() { return lignes_; }
  // Also drops the index by act code: whoever changes the rows calls it.
  void ajusterNombreLignes() {
    nombreLignes_ = static_cast<std::uint32_t>(lignes_.size());
    indexActes_.reset();
  }

  // The rows whose 13-byte act code (given by codeActe) is cle, in row
  // order: a table of modifications keyed by act is looked up without a
  // scan. The index is one array of (code, row) sorted on both, searched by
  // halves: its size does not slow a look-up down beyond the halving, and
  // building it allocates once. An entry holds 16 bytes: the code's first 8
  // bytes and its last 5, each read as one big-endian number, so that codes
  // order and compare as numbers, and the row in 24 bits (a table of more
  // than 2^24 rows is not indexed), so that four entries share a cache line.
  // Built on first use, dropped whenever the rows change. false when the
  // index cannot be allocated: the caller scans.
  struct EntreeActe {
    std::uint64_t debutCode;  // bytes 0-7, read as a big-endian number
    std::uint64_t ligne : 24;
    std::uint64_t finCode : 40;  // bytes 8-12, likewise
  };
  using CodeActeDe = const char* (*)(const LigneTable&);
  bool lignesActe(const char* cle, CodeActeDe codeActe, std::span<const EntreeActe>& lignes) const;

 private:
  // The next rows of a table made as it is read (at most reste): rows of a
  // fixed width made and read from the reader's block, as many as it holds
  // (lues, the reader moved past them); then, when some remain, the next
  // rows to read the usual way (from a block, a row of a fixed width across
  // its end or refused; else up to 256). false when they cannot be allocated.
  // The data of the table whose rows start at position: its size read
  // before them, then that many bytes. 0, 0xD640 (a size past the end of the
  // file, a short read) or 0xDFFC.
  [[nodiscard]] static Statut lireDonnees(std::FILE* fichier, std::int32_t position,
                                          std::vector<unsigned char>& octets);
  bool creerLignesSuivantes(const EntreeCatalogue& entree, std::uint32_t reste, Lecteur* lecteur, std::uint32_t& lues);

  char identifiant_[4];
  std::uint32_t nombreLignes_ = 0;
  // The rows made when the table was read; declared before the rows, so
  // freed after them.
  BlocLignes bloc_;
  std::vector<PtrLigne> lignes_;
  // Made by lireTable: nombreLignes_ rows announced, lignes_ those made.
  bool aLaLecture_ = false;
  int etat_ = ETAT_CHARGEE;
  std::int32_t position_ = 0;
  mutable std::unique_ptr<std::vector<EntreeActe>> indexActes_;
};

}  // namespace tarifref
