// What the billing steps share: the configuration directory's "korva.ini"
// set for one run and put back after, and a step run in a process of its own.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <korva/paths.h>

#include "host.h"

namespace host {

namespace fs = std::filesystem;

BillingIni::BillingIni(const fs::path& work, const fs::path& data) : path_(fs::path(KORVA_ETC_DIR) / "korva.ini") {
  std::error_code ec;
  fs::create_directories(KORVA_ETC_DIR, ec);
  fs::create_directories(work, ec);
  // The tests rewrite the same file: one writer at a time.
  lock_ = ::open((std::string(KORVA_ETC_DIR) + "/.korva.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_ >= 0) ::flock(lock_, LOCK_EX);
  if (std::ifstream in{path_, std::ios::binary})
    old_ = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The verification key is taken only from the configuration directory,
  // from files no one else may write.
  key_ = fs::path(KORVA_ETC_DIR) / ("cle-host-" + std::to_string(::getpid()) + ".pem");
  fs::remove(key_, ec);
  fs::copy_file(data / "cle.pem", key_, ec);
  fs::permissions(key_, fs::perms(0644), ec);
  fs::remove(path_, ec);
  std::ofstream f(path_, std::ios::trunc);
  f << "[commun]\nrepertoiretravail=" << work.string() << "\nrepertoiretable=" << data.string()
    << "\nclepublique=" << key_.filename().string() << "\n\n[nkl]\nrepertoiretable=" << data.string()
    << "\ntempoexclusivite=0\nrepetitionexclusivite=1\n";
  f.close();
  fs::permissions(path_, fs::perms(0644), ec);
}

BillingIni::~BillingIni() {
  std::error_code ec;
  fs::remove(key_, ec);
  if (old_) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << *old_;
  } else {
    fs::remove(path_, ec);
  }
  if (lock_ >= 0) ::close(lock_);
}

bool in_own_process(Context& ctx, StepFn fn) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) return fn(ctx);
  if (pid == 0) {
    const bool ok = fn(ctx);
    std::fflush(stdout);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace host
