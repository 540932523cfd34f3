#pragma once
// The reader-manager stand-in as the billing tests drive it: its libraries
// loaded by name (kept mapped for the process), its test functions bound by
// name, a simulated reader with its billing side on two resources of one
// physical reader ("CPS1" the card slot, LAD 1; "LEC1" the reader slot,
// LAD 0), and the library's reader-manager functions bound to it.
#include <dlfcn.h>
#include <openssl/evp.h>

#include <korva/test_support.h>
#include <korva/tremo.h>

#include <cstdint>
#include <string>

#include "etat.h"

namespace nkl {
// Byte strings put end to end (golden requests and answers).
using korva::test::operator+;
}  // namespace nkl

namespace nkltest {

// SHA-1 and SHA-256 (the simulated reader's certificate of a request).
inline korva::test::Bytes condensat(const EVP_MD* md, const korva::test::Bytes& b) {
  korva::test::Bytes h(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_Digest(b.data(), b.size(), h.data(), &n, md, nullptr);
  h.resize(n);
  return h;
}
inline korva::test::Bytes sha1(const korva::test::Bytes& b) { return condensat(EVP_sha1(), b); }
inline korva::test::Bytes sha256(const korva::test::Bytes& b) { return condensat(EVP_sha256(), b); }

struct Simulateur {
  korva::test::Library client{"libtremocl.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE};
  korva::test::Library information{"libtremoin.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE};
  template <class F>
  F f(const char* nom) const {
    return client.get<F>(nom);
  }
  void (*Reset)() = f<void (*)()>("SIM_TremoReset");
  int (*AddResource)(const char*, uint8_t) = f<int (*)(const char*, uint8_t)>("SIM_TremoAddResource");
  void (*InjectStatus)(const char*, uint16_t, uint32_t,
                       uint32_t) = f<void (*)(const char*, uint16_t, uint32_t, uint32_t)>("SIM_TremoInjectStatus");
  void (*InjectAnswer)(uint32_t, const uint8_t*,
                       uint32_t) = f<void (*)(uint32_t, const uint8_t*, uint32_t)>("SIM_TremoInjectAnswer");
  uint32_t (*CallCount)(const char*) = f<uint32_t (*)(const char*)>("SIM_TremoCallCount");
  uint32_t (*LogCount)() = f<uint32_t (*)()>("SIM_TremoLogCount");
  uint32_t (*LogEntry)(uint32_t, uint8_t*,
                       uint32_t) = f<uint32_t (*)(uint32_t, uint8_t*, uint32_t)>("SIM_TremoLogEntry");
  void (*LogClear)() = f<void (*)()>("SIM_TremoLogClear");
  int (*BillingReader)(const char*, const char*) = f<int (*)(const char*, const char*)>("SIM_TremoBillingReader");
  int (*BillingReaderText)(const char*,
                           const char*) = f<int (*)(const char*, const char*)>("SIM_TremoBillingReaderText");
  int (*BillingShare)(const char*, const char*) = f<int (*)(const char*, const char*)>("SIM_TremoBillingShare");
  int (*BillingError)(const char*, uint8_t, uint8_t, uint8_t, uint32_t, uint32_t) =
      f<int (*)(const char*, uint8_t, uint8_t, uint8_t, uint32_t, uint32_t)>("SIM_TremoBillingError");
  int (*SetChannel)(const char*, uint8_t, uint8_t,
                    uint8_t) = f<int (*)(const char*, uint8_t, uint8_t, uint8_t)>("SIM_TremoSetChannel");

  bool pret() const { return client && information && Reset && BillingReader && SetChannel && LogEntry; }

  // The card slot and the reader slot of one reader on PAD `pad`, with the
  // billing profile of the repository.
  void lecteur(const std::string& carte, const std::string& lect, uint8_t pad, uint8_t canal) {
    AddResource(carte.c_str(), 1);
    AddResource(lect.c_str(), 0);
    SetChannel(carte.c_str(), pad, 1, canal);
    SetChannel(lect.c_str(), pad, 1, canal);
    BillingReader(lect.c_str(), FACTURATION_PROFIL);
    BillingShare(carte.c_str(), lect.c_str());
  }
  void repondre(const korva::test::Bytes& b) { InjectAnswer(0, b.data(), static_cast<uint32_t>(b.size())); }
  // True when `application` opens a session on `ressource` and takes its
  // exclusivity, as another application of the practice would; both are
  // given back.
  bool libre(const char* application, const char* ressource) const {
    uint16_t session = 0, h = 0;
    uint8_t unite = 0;
    if (f<TremoOuvrirSessionFn>("OuvrirSession")(application, ressource, &session, &unite) != 0) return false;
    const std::string nom = std::to_string(session) + ":2";
    const bool pris = f<TremoDebutExclusiviteFn>("DebutExclusivite")(nom.c_str(), nullptr, nullptr, &h) == 0;
    if (pris) f<TremoFinExclusiviteFn>("FinExclusivite")(h);
    return f<TremoFermerSessionFn>("FermerSession")(session, &h) == 0 && pris;
  }
  korva::test::Bytes requete(uint32_t i) const {
    korva::test::Bytes b(LogEntry(i, nullptr, 0));
    LogEntry(i, b.data(), static_cast<uint32_t>(b.size()));
    return b;
  }

  // The library's reader-manager functions, bound to the stand-in.
  void lier() const {
    nkl::FonctionsTremo& t = nkl::etat().tremo;
    t.OuvrirSession = f<TremoOuvrirSessionFn>("OuvrirSession");
    t.FermerSession = f<TremoFermerSessionFn>("FermerSession");
    t.DebutExclusivite = f<TremoDebutExclusiviteFn>("DebutExclusivite");
    t.FinExclusivite = f<TremoFinExclusiviteFn>("FinExclusivite");
    t.LitContexte = f<TremoLitContexteFn>("LitContexte");
    t.EcritContexte = f<TremoEcritContexteFn>("EcritContexte");
    t.Echange = f<TremoEchangeFn>("Echange");
    t.LireVersion = f<TremoLireVersionFn>("LireVersion");
    nkl::etat().usEtatTREMO = 0;
    nkl::etat().usRepeteExclusivite = 1;
    nkl::etat().usTempoExclusivite = 0;
  }
  static void delier() {
    nkl::etat().tremo = nkl::FonctionsTremo{};
    nkl::etat().usEtatTREMO = 0x8FFF;
    nkl::etat().pdtConfig.clear();
  }
};

}  // namespace nkltest
