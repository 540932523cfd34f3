#pragma once
// What the service classes share: the binding of service numbers to
// operations as data, the trace block of one operation with its input, and
// the size of a value's zone form.
#include <cstddef>
#include <cstdint>

#include "../basics/Statuts.h"
#include "../basics/Trace.h"
#include "../ctrl_in/Interface.h"
#include "../types/TypeDonnee.h"
#include "Fonctions.h"

namespace tarifref {

inline constexpr Statut CR_SANS_OPERATION = 0xDFFF;  // a service number bound to no operation

template <class Operation>
struct OperationLiee {
  Interface::Identifiant numero;
  Operation operation;
};

// The row of an operation table bound to the service number, or null.
template <class Ligne, std::size_t N>
const Ligne* trouverOperation(const Ligne (&table)[N], Interface::Identifiant numero) {
  for (const auto& o : table)
    if (o.numero == numero) return &o;
  return nullptr;
}

// The block "Classe::operation" on a module, closed with the status.
class BlocOperation {
 public:
  BlocOperation(unsigned short module, const char* nom) : module_(module) { Trace::debut(module, "%s", nom); }
  ~BlocOperation() { Trace::fin(module_, "cr = 0x%04X", unsigned{cr}); }
  BlocOperation(const BlocOperation&) = delete;
  BlocOperation& operator=(const BlocOperation&) = delete;

  Statut cr = CR_OK;

 private:
  unsigned short module_;
};

// One operation in its block: its input read by the recipe
// (Fonctions::lireEntree), then the operation given that input when the
// reading went well.
template <class Operation>
[[nodiscard]] Statut executerOperation(Fonctions& f, unsigned short module, const char* nom, const char* champs,
                                       Operation operation) {
  BlocOperation bloc(module, nom);
  Entree entree;
  f.lireEntree(bloc.cr, champs, entree);
  if (bloc.cr == CR_OK) bloc.cr = operation(static_cast<const Entree&>(entree));
  return bloc.cr;
}

// Bytes of the value's zone form (0 for an unset value): outputs are sized
// from what is written, whatever the length of texts and amounts.
inline std::size_t longueurZone(const TypeSimple& valeur) {
  std::size_t longueur = 0;
  valeur.lireBytes(longueur);
  return longueur;
}

}  // namespace tarifref
