#pragma once
// Stands in for the reader-manager server: loads libserproto by bare name,
// binds its entry points by name and drives simulated readers over
// pseudo-terminals, each test in its own temporary directory.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <korva/test_support.h>

#include "serialsim/reader.h"
#include "serproto.h"

namespace drv {

using Octets = std::vector<uint8_t>;

struct Api {
  uint16_t (*ProInit)(uint16_t, const char*);
  uint16_t (*ProTermin)();
  uint16_t (*ProConnect)(uint8_t, uint8_t, const char*);
  uint16_t (*ProDisconnect)(uint8_t, uint8_t);
  uint16_t (*ProExchange)(uint8_t, uint8_t, uint8_t, uint16_t, const void*, uint32_t, void*, uint32_t*);
  uint16_t (*ProGetStatus)(uint16_t*, int32_t*, uint8_t*);
  uint16_t (*ProIdentify)(T_IdentProtocole*);
  uint16_t (*ProSetExclusivity)(uint8_t, uint8_t, uint8_t);
  uint16_t (*ProReleaseExclusivity)(uint8_t, uint8_t, uint8_t);
  int16_t (*PRO_Init)(uint8_t, uint16_t, uint16_t, uint16_t, uint16_t);
  int16_t (*PRO_Connect)(uint8_t, uint8_t, T_ParamPort);
  int16_t (*PRO_Disconnect)(uint8_t, uint8_t);
  int (*TermDnr)();
  int16_t (*PRO_Exchange)(uint8_t, const void*, uint16_t, uint16_t, uint8_t, uint8_t, int8_t, void*, uint32_t*);
  int16_t (*PRO_Status)(int16_t*);
  int16_t (*PRO_LireVersion)(T_VersionProtocole*);
  void (*vTR_OpenTrace)();
  void (*vTR_CloseTrace)();
  uint16_t (*IO_open)(int*, const T_DescPort*);
  uint16_t (*IO_close)(int);
};

// Short times keep the failure paths fast: BWT 100 ms, BGT 10 ms, EXT 100 ms.
inline constexpr const char* kConfigCourte = "[Protocole1]\nConfig=100,10,100\nAdrStationMaitre=15\nCWT=57\n";
inline constexpr const char* kConfigDefaut = "[Protocole1]\n";

class Serveur : public ::testing::Test {
 protected:
  void SetUp() override {
    ancien_ = std::filesystem::current_path();
    std::filesystem::current_path(temp_.path());
    lib_ = korva::test::load_library("libserproto.so");
    ASSERT_NE(lib_, nullptr) << dlerror();
    lier(api.ProInit, "ProInit");
    lier(api.ProTermin, "ProTermin");
    lier(api.ProConnect, "ProConnect");
    lier(api.ProDisconnect, "ProDisconnect");
    lier(api.ProExchange, "ProExchange");
    lier(api.ProGetStatus, "ProGetStatus");
    lier(api.ProIdentify, "ProIdentify");
    lier(api.ProSetExclusivity, "ProSetExclusivity");
    lier(api.ProReleaseExclusivity, "ProReleaseExclusivity");
    lier(api.PRO_Init, "PRO_Init");
    lier(api.PRO_Connect, "PRO_Connect");
    lier(api.PRO_Exchange, "PRO_Exchange");
    lier(api.PRO_Disconnect, "PRO_Disconnect");
    lier(api.TermDnr, "TermDnr");
    lier(api.PRO_Status, "PRO_Status");
    lier(api.PRO_LireVersion, "PRO_LireVersion");
    lier(api.vTR_OpenTrace, "vTR_OpenTrace");
    lier(api.vTR_CloseTrace, "vTR_CloseTrace");
    lier(api.IO_open, "IO_open");
    lier(api.IO_close, "IO_close");
  }

  void TearDown() override {
    if (lib_) {
      api.vTR_CloseTrace();
      api.ProTermin();
      dlclose(lib_);
    }
    lecteurs_.clear();
    std::filesystem::current_path(ancien_);
  }

  template <typename F>
  void lier(F& f, const char* nom) {
    f = reinterpret_cast<F>(dlsym(lib_, nom));
    ASSERT_NE(f, nullptr) << nom;
  }

  // A simulated reader on COM<n>, recorded in "io_comm.ini".
  serialsim::LecteurSerie& lecteur(int port, serialsim::LecteurSerie::Traitement t, uint8_t hote = 15) {
    lecteurs_.push_back(std::make_unique<serialsim::LecteurSerie>(std::move(t), 0, hote));
    carte_ += "COM" + std::to_string(port) + "=" + lecteurs_.back()->chemin() + "\n";
    ecrire("io_comm.ini", "[MAP_DEVICE]\n" + carte_);
    // The map is read only when no one else could write it, whatever the umask.
    std::filesystem::permissions("io_comm.ini", std::filesystem::perms(0644));
    return *lecteurs_.back();
  }

  static void ecrire(const std::string& nom, const std::string& texte) { korva::test::write_text(nom, texte); }

  // identify, init, connect: the server's start.
  void demarrer(const char* config = kConfigCourte, const char* parametres = "9600,1,8,0,0") {
    T_IdentProtocole id{};
    ASSERT_EQ(api.ProIdentify(&id), 0);
    ecrire("proto.ini", config);
    ASSERT_EQ(api.ProInit(1, "proto.ini"), 0);
    ASSERT_EQ(api.ProConnect(1, 1, parametres), 0);
  }

  struct Resultat {
    uint16_t mot;
    Octets reponse;
    int32_t statusProtocole;
  };
  Resultat echanger(const Octets& message, uint32_t capacite = 70000, uint16_t secondes = 32, uint8_t port = 1) {
    Octets rep(capacite ? capacite : 1);
    uint32_t longueur = capacite;
    Resultat r{};
    static const uint8_t kVide = 0;  // an empty message still has an address
    r.mot = api.ProExchange(1, port, 0, secondes, message.empty() ? &kVide : message.data(),
                            static_cast<uint32_t>(message.size()), rep.data(), &longueur);
    rep.resize(std::min<std::size_t>(longueur, rep.size()));
    r.reponse = rep;
    uint16_t st = 0;
    uint8_t reserve = 0;
    api.ProGetStatus(&st, &r.statusProtocole, &reserve);
    return r;
  }

  Api api{};
  korva::test::TempDir temp_{"serproto"};
  const std::filesystem::path dir_ = temp_.path();

 private:
  std::filesystem::path ancien_;
  void* lib_ = nullptr;
  std::string carte_;
  std::vector<std::unique_ptr<serialsim::LecteurSerie>> lecteurs_;
};

// Runs `fn` in a child process killed after 10 s: the status it answered, or
// nothing when it hung (or died). A call that might block for ever is tried
// there, so that a regression fails the test instead of hanging it.
inline std::optional<uint16_t> SansBlocage(const std::function<uint16_t()>& fn) {
  return korva::test::status_within(fn, 10);
}

inline Octets Motif(std::size_t n, uint8_t graine) {
  Octets o(n);
  for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(graine + i * 7);
  return o;
}

inline std::string Lire(const std::string& nom) { return korva::test::read_text(nom); }

}  // namespace drv
