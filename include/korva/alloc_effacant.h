#pragma once
// Allocator of the buffers that hold a card's data (holder's names,
// identifiers, card numbers): every block is wiped before it goes back
// (growth, copies and temporaries included), so that no released memory
// keeps them.
#include <string.h>

#include <cstddef>
#include <memory>

namespace korva {

template <class T>
struct AllocEffacant {
  using value_type = T;
  AllocEffacant() noexcept = default;
  template <class U>
  AllocEffacant(const AllocEffacant<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    explicit_bzero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  friend bool operator==(const AllocEffacant&, const AllocEffacant&) noexcept { return true; }
};

}  // namespace korva
