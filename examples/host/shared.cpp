// What several steps share: the files the build generated, the configuration
// directory's "korva.ini" set for one step and put back after, the simulated
// reader of the billing steps, the zones of groups the services take and
// give, one rating with a rating engine, and a step run in a process of its
// own.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <korva/longueur_codee.h>
#include <korva/paths.h>

#include "host.h"

namespace host {

namespace fs = std::filesystem;

// Climbs two levels from the running executable: for /x/bin/host it gives /x/share/host/ and the
// name, whatever the current directory is.
fs::path built(const std::string& name) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return exe.parent_path().parent_path() / "share" / "host" / name;
}

EtcIni::EtcIni(const std::optional<std::string>& contents) {
  std::error_code ec;
  fs::create_directories(KORVA_ETC_DIR, ec);
  // The tests rewrite the same file: one writer at a time.
  lock_ = ::open((std::string(KORVA_ETC_DIR) + "/.korva.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // Blocks until the other holder lets go. The old contents are read only after this, otherwise
  // another writer's temporary text could be saved here and later put back as the original.
  if (lock_ >= 0) ::flock(lock_, LOCK_EX);
  // An absent file leaves `old_` unset, while an empty one gives an empty string; the destructor
  // removes the file in the first case and rewrites it in the second.
  if (std::ifstream in{path(), std::ios::binary})
    old_ = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (contents) write(*contents);
}

EtcIni::~EtcIni() {
  std::error_code ec;
  if (old_) {
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << *old_;
  } else {
    fs::remove(path(), ec);
  }
  // Closing the descriptor releases the lock, so it comes last, once the file has been restored.
  if (lock_ >= 0) ::close(lock_);
}

fs::path EtcIni::path() { return fs::path(KORVA_ETC_DIR) / "korva.ini"; }

void EtcIni::write(const std::string& contents) const {
  std::error_code ec;
  // Removing first makes the next line create a new file owned by this process; truncating would
  // keep the previous owner and mode.
  fs::remove(path(), ec);
  std::ofstream(path(), std::ios::binary | std::ios::trunc) << contents;
  // The umask may have narrowed the mode at creation, so it is set explicitly.
  fs::permissions(path(), fs::perms(0644), ec);
}

// `ini_` is built before this body runs, without contents: the lock is held and the old file saved
// before the key is copied or the new text written.
BillingIni::BillingIni(const fs::path& work, const fs::path& data) {
  std::error_code ec;
  fs::create_directories(work, ec);
  // The verification key is taken only from the configuration directory,
  // from files no one else may write.
  key_ = fs::path(KORVA_ETC_DIR) / ("cle-host-" + std::to_string(::getpid()) + ".pem");
  // `copy_file` without options refuses an existing target, so a key left under the same process
  // id has to go first.
  fs::remove(key_, ec);
  fs::copy_file(data / "cle.pem", key_, ec);
  fs::permissions(key_, fs::perms(0644), ec);
  ini_.write("[commun]\nrepertoiretravail=" + work.string() + "\nrepertoiretable=" + data.string() +
             "\nclepublique=" + key_.filename().string() + "\n\n[nkl]\nrepertoiretable=" + data.string() +
             "\ntempoexclusivite=0\nrepetitionexclusivite=1\n");
}

// The key goes first; `ini_` is destroyed after this body, so the lock still covers the removal.
BillingIni::~BillingIni() {
  std::error_code ec;
  fs::remove(key_, ec);
}

bool billing_session(const Library& billsvc, const fs::path& work, const fs::path& data,
                     const std::function<bool()>& body) {
  using Fn = uint16_t (*)();
  const auto init = billsvc.get<Fn>("NKL_InitLIB");
  const auto term = billsvc.get<Fn>("NKL_TermLIB");
  if (!init || !term) return false;
  // Made only once both functions are found, and kept until the return, so the file stays in place
  // through start, body and stop.
  const BillingIni ini(work, data);
  const uint16_t ri = init();
  std::printf("  NKL_InitLIB = 0x%04X\n", ri);
  // `body` is skipped when the start returns a non-zero status, but the stop is called either way
  // and its status counts too.
  const bool ok = ri == 0 && body();
  const uint16_t rt = term();
  std::printf("  NKL_TermLIB = 0x%04X\n", rt);
  return ok && rt == 0;
}

// `data` is set even when the result is false, and an empty list of files gives true.
bool billing_data(const char* dir, std::initializer_list<const char*> files, fs::path& data) {
  std::error_code ec;
  data = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / dir;
  for (const char* f : files) {
    if (!fs::exists(data / f)) {
      std::printf("  no generated %s in %s: step skipped\n", f, data.c_str());
      return false;
    }
  }
  return true;
}

bool simulated_reader(const Library& tremocl, const fs::path& profile, bool share_zrm) {
  const auto reset = tremocl.get<void (*)()>("SIM_TremoReset");
  const auto resource = tremocl.get<int (*)(const char*, uint8_t)>("SIM_TremoAddResource");
  const auto channel = tremocl.get<int (*)(const char*, uint8_t, uint8_t, uint8_t)>("SIM_TremoSetChannel");
  const auto reader = tremocl.get<int (*)(const char*, const char*)>("SIM_TremoBillingReader");
  const auto share = tremocl.get<int (*)(const char*, const char*)>("SIM_TremoBillingShare");
  if (!reset || !resource || !channel || !reader || !share) return false;
  reset();
  resource("CPS1", 1);
  resource("LEC1", 0);
  channel("CPS1", 1, 1, 0);
  channel("LEC1", 1, 1, 0);
  if (share_zrm) channel("ZRM", 1, 1, 0);
  // Only these calls decide the result, 0 meaning success; they stop at the first failure, so
  // nothing is shared when the reader itself was refused.
  return reader("LEC1", profile.c_str()) == 0 && share("CPS1", "LEC1") == 0 &&
         (!share_zrm || share("ZRM", "LEC1") == 0);
}

namespace {

// A coded length, in the shortest form the zone bounds give.
void coder_longueur(std::string& z, std::size_t n) {
  // For example 127 is coded as the single byte 0x7F, and 200 as 0x81 0xC8.
  std::uint8_t octets[korva::kTailleLongueurMax];
  const unsigned taille = korva::coder_longueur(n, octets);
  z.append(reinterpret_cast<const char*>(octets), taille);
}

// A coded length at `o`; false when it is malformed or runs past `fin`.
bool lire_longueur(const unsigned char* d, std::size_t& o, std::size_t fin, std::size_t& n) {
  // Also keeps `fin - o` below from wrapping round, both being unsigned.
  if (o >= fin) return false;
  std::uint32_t longueur = 0;
  unsigned taille = 0;
  if (korva::lire_longueur(d + o, fin - o, longueur, taille) != korva::LectureLongueur::kOk) return false;
  // The offset moves only on success. The length itself is not compared with the bytes that
  // remain: callers do that.
  o += taille;
  n = longueur;
  return true;
}

}  // namespace

// Each group's fields are coded first, because its length comes before them and counts their
// length bytes too. Group 1131 with the field "10" gives 04 6B, then 03, then 02 31 30.
std::string zone(const std::vector<Groupe>& groupes) {
  std::string z;
  for (const Groupe& g : groupes) {
    std::string contenu;
    for (const std::string& c : g.champs) {
      coder_longueur(contenu, c.size());
      contenu += c;
    }
    z += static_cast<char>(g.id >> 8);
    z += static_cast<char>(g.id);
    coder_longueur(z, contenu.size());
    z += contenu;
  }
  return z;
}

std::vector<Groupe> lire_zone(const void* bloc, std::size_t taille) {
  const auto* d = static_cast<const unsigned char*>(bloc);
  std::vector<Groupe> groupes;
  // A group needs at least three bytes, two of number and one of length; a shorter tail is
  // ignored, and a null block gives no groups.
  for (std::size_t o = 0; d && o + 3 <= taille;) {
    Groupe g{static_cast<uint16_t>((d[o] << 8) | d[o + 1]), {}};
    o += 2;
    std::size_t t = 0;
    // Comparing with what remains, rather than adding `t` to `o`, cannot overflow.
    if (!lire_longueur(d, o, taille, t) || taille - o < t) break;
    for (const std::size_t fin = o + t; o < fin;) {
      std::size_t c = 0;
      // A malformed field drops its whole group; only the groups completed before it are returned.
      if (!lire_longueur(d, o, fin, c) || fin - o < c) return groupes;
      g.champs.emplace_back(reinterpret_cast<const char*>(d + o), c);
      o += c;
    }
    groupes.push_back(std::move(g));
  }
  return groupes;
}

// The last group must agree with the others: 2500 + 1000 + 350 + 3000 + 500 = 7350, for 2 groups
// 1600. The first field of the 1720 and 1730 groups repeats the number of the 1600 group they
// follow.
std::vector<Groupe> facture_medecin(const char* numero) {
  return {{1100, {numero, "202401150000"}},
          {1110, {"AB1234567", "01", "DUPONT JEAN", "1"}},
          {1120, {"1850578006084", "MARTIN PAUL", "198505170000"}},
          {1131, {"10"}},
          {1600, {"1", "202401150000", "C", "1", "2500"}},
          {1720, {"1", "K", "1000"}},
          {1720, {"1", "DEP", "350"}},
          {1600, {"2", "202401160000", "V", "1", "3000"}},
          {1720, {"2", "K", "500"}},
          {1730, {"2", "MN"}},
          {1900, {"7350", "2"}}};
}

// Walks whole 128-byte records and keeps the one starting with '5' as well. In 300 bytes only
// offsets 0 and 128 are examined; a '5' at 128 returns 256 bytes. Without such a record the result
// is empty.
std::string enregistrements(const std::string& champ) {
  for (std::size_t o = 0; o + 128 <= champ.size(); o += 128)
    if (champ[o] == '5') return champ.substr(0, o + 128);
  return {};
}

// `invoice` is taken by value because the service wants a writable pointer. `lib` outlives every
// call made through the pointers below, which its unloading could leave dangling.
bool rate_invoice(const char* library, const std::string& prefix, const fs::path& ini, std::string invoice) {
  Library lib(library);
  if (!lib) return false;
  auto init = lib.get<uint16_t (*)(const char*)>((prefix + "_InitLIB").c_str());
  auto term = lib.get<uint16_t (*)()>((prefix + "_TermLIB").c_str());
  auto rate = lib.get<uint16_t (*)(char, void*, int, void**, int*)>((prefix + "_Tarification").c_str());
  auto release = lib.get<void (*)(void*)>((prefix + "_LibererZoneMem").c_str());
  if (!init || !term || !rate || !release) return false;

  uint16_t cr = init(ini.c_str());
  std::printf("  %s_InitLIB: 0x%04X\n", prefix.c_str(), cr);
  if (cr != 0) return false;
  void* out = nullptr;
  int size = 0;
  cr = rate('P', invoice.data(), static_cast<int>(invoice.size()), &out, &size);
  std::printf("  %s_Tarification: 0x%04X, %d bytes\n", prefix.c_str(), cr, size);
  const bool ok = cr == 0;
  if (ok) {
    // `lire_zone` copies the fields into strings, so nothing printed here still points into `out`
    // when it is released.
    for (const Groupe& g : lire_zone(out, static_cast<std::size_t>(size))) {
      std::string line;
      for (const std::string& c : g.champs) line += c + "|";
      std::printf("    group %u: %s\n", unsigned{g.id}, line.c_str());
    }
    // The output came from the engine, so it goes back through the engine's own function, and
    // before the engine is stopped.
    release(out);
  }
  std::printf("  %s_TermLIB: 0x%04X\n", prefix.c_str(), term());
  // The stop's status is printed but does not change the result.
  return ok;
}

void write_rating_ini(const fs::path& ini, const fs::path& work, const fs::path& tables) {
  std::ofstream(ini) << "[commun]\nrepertoiretravail=" << work.string()
                     << "\n[trq]\nrepertoiretable=" << tables.string() << "\n";
}

bool in_own_process(Context& ctx, StepFn fn) {
  // Text still buffered here would be copied into the child and printed twice.
  std::fflush(stdout);
  const pid_t pid = ::fork();
  // When no process can be created, the step runs in this one, without the isolation.
  if (pid < 0) return fn(ctx);
  if (pid == 0) {
    const bool ok = fn(ctx);
    // `_exit` does not flush stdio, so the child's output would be lost without this. It also
    // skips the exit handlers and static destructors inherited from the parent.
    std::fflush(stdout);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  // A child killed by a signal counts as a failed step. Changes the step makes to `ctx` stay in
  // the child.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace host
