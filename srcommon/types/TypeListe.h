#pragma once
// Growable list of values: capacity 5 (or n), doubled when full. The count is
// a 32-bit value (a search gives every act code of the referential, more than
// 65535 of them); an append past NOMBRE_MAXIMUM, like an append whose growth
// cannot be allocated, fails with 0xDFFC and leaves the list as it was.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "../basics/Assertion.h"
#include "../basics/Statuts.h"
#include "../basics/Trace.h"
#include "TypeDonnee.h"

namespace tarifref {

template <class T>
class TypeListe : public TypeDonnee {
 public:
  static constexpr std::size_t CAPACITE_INITIALE = 5;
  static constexpr std::size_t NOMBRE_MAXIMUM = std::numeric_limits<std::int32_t>::max();

  TypeListe() { allouer(CAPACITE_INITIALE); }
  TypeListe(std::uint16_t n, bool rempli) {
    allouer(n == 0 ? CAPACITE_INITIALE : n);
    if (rempli && elements_) nombreElements_ = n;
  }
  TypeListe(const TypeListe& autre) : TypeDonnee(autre) {
    allouer(autre.capacite_);
    if (!elements_) return;
    copierElements(autre);
  }
  TypeListe& operator=(const TypeListe& autre) {
    if (this == &autre) return *this;
    if (capacite_ < autre.nombreElements_) {
      std::unique_ptr<T[]> nouveau(new (std::nothrow) T[autre.capacite_]);
      if (!nouveau) return *this;  // memory short: the list stays as it was
      elements_ = std::move(nouveau);
      capacite_ = autre.capacite_;
    }
    copierElements(autre);
    return *this;
  }
  virtual ~TypeListe() = default;

  std::uint16_t ajouterElement(const T& element) {
    if (nombreElements_ >= NOMBRE_MAXIMUM) return echecAllocation(std::size_t{nombreElements_} + 1);
    if (nombreElements_ == capacite_) {
      // A list whose first array could not be allocated starts again at 5.
      const std::size_t nouvelleCapacite = capacite_ == 0 ? CAPACITE_INITIALE : capacite_ * 2;
      std::unique_ptr<T[]> nouveau(new (std::nothrow) T[nouvelleCapacite]);
      if (!nouveau) return echecAllocation(nouvelleCapacite);
      for (std::size_t i = 0; i < nombreElements_; ++i) nouveau[i] = elements_[i];
      // The element may be one of this list's own: it is copied before the
      // old array goes.
      nouveau[nombreElements_] = element;
      elements_ = std::move(nouveau);
      capacite_ = nouvelleCapacite;
    } else {
      elements_[nombreElements_] = element;
    }
    ++nombreElements_;
    return CR_OK;
  }

  void supprimerElement(std::uint32_t position) {
    TR_ASSERT_TEXTE(position < nombreElements_, "position < nombreElements");
    for (std::size_t i = position; i + 1 < nombreElements_; ++i) elements_[i] = elements_[i + 1];
    --nombreElements_;
  }

  T& operator[](std::uint32_t position) {
    TR_ASSERT_TEXTE(position < nombreElements_, "position < nombreElements");
    return elements_[position];
  }
  const T& operator[](std::uint32_t position) const {
    TR_ASSERT_TEXTE(position < nombreElements_, "position < nombreElements");
    return elements_[position];
  }

  bool contient(const T& element) const {
    for (std::size_t i = 0; i < nombreElements_; ++i)
      if (elements_[i] == element) return true;
    return false;
  }

  void reinitialiser() { nombreElements_ = 0; }
  bool estVide() const { return nombreElements_ == 0; }
  bool estRenseigne() const override { return nombreElements_ != 0; }
  std::uint32_t lireNombreElements() const { return nombreElements_; }
  std::size_t lireCapacite() const { return capacite_; }
  bool ok() const override { return elements_ != nullptr && capacite_ != 0; }

  void afficher(std::FILE* flux) const override {
    std::fputs("{\n", flux);
    for (std::size_t i = 0; i < nombreElements_; ++i) {
      std::fputs("  ", flux);
      elements_[i].afficher(flux);
      std::fputs("\n", flux);
    }
    std::fputs("}", flux);
  }

  void dump(unsigned short module) const override {
    TR_ASSERT(ok());
    Trace::debut(module, "TypeListe::dump : ");
    for (std::size_t i = 0; i < nombreElements_; ++i) elements_[i].dump(module);
    Trace::fin(module, "%s", "");
  }
  void dump() const { dump(TR_CONSULTATION); }

 private:
  static std::uint16_t echecAllocation(std::size_t elements) {
    Trace::ecrire(TR_CONSULTATION, "ERREUR: allocation d'un tableau de %zu éléments impossible", elements);
    return CR_MEMOIRE;
  }
  void allouer(std::size_t capacite) {
    elements_.reset(new (std::nothrow) T[capacite]);
    capacite_ = elements_ ? capacite : 0;
  }
  void copierElements(const TypeListe& autre) {
    for (std::size_t i = 0; i < autre.nombreElements_; ++i) elements_[i] = autre.elements_[i];
    nombreElements_ = autre.nombreElements_;
  }

  // Held in size_t: doubling past 32768 must not wrap.
  std::size_t capacite_ = 0;
  std::uint32_t nombreElements_ = 0;
  std::unique_ptr<T[]> elements_;
};

}  // namespace tarifref
