#pragma once
// Root of the referential's values. Every value can be printed, traced, tested
// for being set and checked; simple values also render as zone-field bytes.
#include <cstddef>
#include <cstdio>
#include <memory>

namespace tarifref {

using byte = unsigned char;

class TypeDonnee {
 public:
  virtual void afficher(std::FILE* flux) const = 0;
  virtual void dump(unsigned short module) const = 0;
  virtual bool estRenseigne() const = 0;
  virtual bool ok() const { return true; }

 protected:
  TypeDonnee() = default;
  TypeDonnee(const TypeDonnee&) = default;
  TypeDonnee& operator=(const TypeDonnee&) = default;
  ~TypeDonnee() = default;
};

class TypeSimple : public TypeDonnee {
 public:
  // The zone representation of the value; null (and no bytes) when the array
  // cannot be allocated or the value has no representation.
  virtual std::unique_ptr<byte[]> lireBytes(std::size_t& longueur) const = 0;

 protected:
  TypeSimple() = default;
  TypeSimple(const TypeSimple&) = default;
  TypeSimple& operator=(const TypeSimple&) = default;
  ~TypeSimple() = default;
};

// Base of composite values (the rule error).
class TypeComplexe : public TypeDonnee {
 public:
  void afficher(std::FILE* flux) const override;
  void dump(unsigned short module) const override;
  bool estRenseigne() const override { return true; }

 protected:
  TypeComplexe() = default;
  TypeComplexe(const TypeComplexe&) = default;
  TypeComplexe& operator=(const TypeComplexe&) = default;
  ~TypeComplexe() = default;
};

// Copies n bytes into a new array; null when the allocation fails.
std::unique_ptr<byte[]> copierOctets(const void* source, std::size_t n);

}  // namespace tarifref
