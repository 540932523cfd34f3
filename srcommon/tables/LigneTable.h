#pragma once
// Base of the rows of the referential's tables.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "../basics/Statuts.h"

namespace tarifref {

class Lecteur;
class Ecrivain;
class Table;

class LigneTable {
 public:
  virtual ~LigneTable() = default;
  // Reads the row's fields in layout order, checking each; 0 or 0xD640.
  [[nodiscard]] virtual Statut lireLigne(Lecteur* lecteur) = 0;
  // Writes them in the same order; 0 or 0xD700.
  [[nodiscard]] virtual Statut ecrireLigne(Ecrivain* ecrivain) = 0;
  virtual void dump(unsigned short module) const = 0;
  // The first field that the read's checks would refuse, or null.
  virtual const char* champRefuse() const { return nullptr; }

  // Whether the row lives in its table's block of rows (made together when
  // the table is read) rather than on its own on the heap.
  bool dansBloc() const { return dansBloc_; }

 protected:
  LigneTable() = default;
  // A copy is a row of its own, wherever the original lives.
  LigneTable(const LigneTable&) noexcept {}
  LigneTable& operator=(const LigneTable&) noexcept { return *this; }

 private:
  friend class Table;
  bool dansBloc_ = false;
};

// Destroys a row: a row of a block is only destroyed (its table frees the
// block), any other is deleted. Any unique_ptr of a row class converts to it.
struct SuppressionLigne {
  SuppressionLigne() = default;
  template <class L>
  SuppressionLigne(const std::default_delete<L>&) noexcept {}
  void operator()(LigneTable* ligne) const noexcept {
    if (ligne == nullptr) return;
    if (ligne->dansBloc())
      ligne->~LigneTable();
    else
      delete ligne;
  }
};
using PtrLigne = std::unique_ptr<LigneTable, SuppressionLigne>;

// The memory of rows made together: a few allocations for a table's rows
// rather than one a row. Pieces of at most 64 KiB, which the allocator takes
// from and gives back to its heap (a larger block would be mapped and its
// pages faulted in anew at each start-up). Only memory: the rows in it are
// destroyed by their owners before it is freed.
class BlocLignes {
 public:
  static constexpr std::size_t TAILLE_MORCEAU = 64 * 1024;

  BlocLignes() = default;
  BlocLignes(BlocLignes&& autre) noexcept { *this = std::move(autre); }
  BlocLignes& operator=(BlocLignes&& autre) noexcept {
    if (this != &autre) {
      liberer();
      morceaux_ = std::move(autre.morceaux_);
      alignement_ = autre.alignement_;
      libre_ = std::exchange(autre.libre_, nullptr);
      reste_ = std::exchange(autre.reste_, 0);
      autre.morceaux_.clear();
    }
    return *this;
  }
  ~BlocLignes() { liberer(); }

  // Room for up to n rows of taille bytes (a multiple of alignement, as the
  // size of a class is) after the previous ones, or in a new piece: where,
  // and how many fit (1 at least). prendre(k) then takes k of them. Throws
  // std::bad_alloc. One row class a block.
  void* place(std::size_t taille, std::size_t alignement, std::size_t n, std::size_t& places) {
    if (reste_ < taille) nouveauMorceau(taille, alignement);
    places = reste_ / taille < n ? reste_ / taille : n;
    return libre_;
  }
  void prendre(std::size_t octets) {
    libre_ += octets;
    reste_ -= octets;
  }

 private:
  void nouveauMorceau(std::size_t taille, std::size_t alignement);
  void liberer() noexcept {
    for (void* m : morceaux_) ::operator delete (m, std::align_val_t{alignement_});
    morceaux_.clear();
    libre_ = nullptr;
    reste_ = 0;
  }
  std::vector<void*> morceaux_;
  std::size_t alignement_ = alignof(std::max_align_t);
  unsigned char* libre_ = nullptr;
  std::size_t reste_ = 0;
};

}  // namespace tarifref
