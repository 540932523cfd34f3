#pragma once
// A block of memory aligned on a page, for reads from the system: the
// kernel's copy into a buffer that is not aligned on 32 bytes can be several
// times slower on some processors (a buffer from malloc is aligned on 16).
#include <cstddef>
#include <cstdint>
#include <new>

namespace korva {

class BlocAligne {
 public:
  static constexpr std::align_val_t kAlignement{4096};
  explicit BlocAligne(std::size_t taille)
      : octets_(static_cast<std::uint8_t*>(::operator new[](taille, kAlignement, std::nothrow))),
        taille_(octets_ != nullptr ? taille : 0) {}
  ~BlocAligne() {
    if (octets_ != nullptr) ::operator delete[](octets_, kAlignement);
  }
  BlocAligne(const BlocAligne&) = delete;
  BlocAligne& operator=(const BlocAligne&) = delete;
  std::uint8_t* data() const { return octets_; }
  // 0 when the block could not be had.
  std::size_t size() const { return taille_; }

 private:
  std::uint8_t* octets_;
  std::size_t taille_;
};

}  // namespace korva
