#pragma once
// Inner layers tested in their own temporary directory (the current
// directory holds "io_comm.ini" and the exchange trace).
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <korva/test_support.h>

#include "internal.h"

namespace ut {

class Repertoire : public ::testing::Test {
 protected:
  void SetUp() override {
    ancien_ = std::filesystem::current_path();
    std::filesystem::current_path(temp_.path());
  }
  void TearDown() override {
    vTR_CloseTrace();
    sp::PH_FermerTout();
    for (int fd : fds_) close(fd);
    std::filesystem::current_path(ancien_);
  }
  static void ecrire(const std::string& nom, const std::string& texte) { korva::test::write_text(nom, texte); }
  static std::string lire(const std::string& nom) { return korva::test::read_text(nom); }
  // A pseudo-terminal whose slave is mapped to COM<n>; gives the master.
  int pty(int port) {
    int maitre = -1, esclave = -1;
    char nom[256] = {};
    if (openpty(&maitre, &esclave, nom, nullptr, nullptr) != 0) return -1;
    termios t{};
    tcgetattr(esclave, &t);
    cfmakeraw(&t);
    tcsetattr(esclave, TCSANOW, &t);
    fds_.push_back(maitre);
    fds_.push_back(esclave);
    carte_ += "COM" + std::to_string(port) + "=" + nom + "\n";
    ecrire("io_comm.ini", "[MAP_DEVICE]\n" + carte_);
    // The map is read only when no one else could write it, whatever the umask.
    std::filesystem::permissions("io_comm.ini", std::filesystem::perms(0644));
    return maitre;
  }
  korva::test::TempDir temp_{"serproto-ut"};
  const std::filesystem::path dir_ = temp_.path();

 private:
  std::filesystem::path ancien_;
  std::string carte_;
  std::vector<int> fds_;
};

inline std::pair<uint8_t, uint8_t> DerniereErreur() {
  uint8_t m = 0, e = 0;
  sp::IS_GetErr(&m, &e);
  return {m, e};
}

}  // namespace ut
