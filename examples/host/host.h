#pragma once
// The sample host's steps. Each file of this folder registers one step with a
// static `Step`; main runs them in order of rank and stops at the first failure.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct Context {
  std::filesystem::path run_dir;  // the host's own working directory
};

using StepFn = bool (*)(Context&);

struct Step {
  Step(int rank, const char* name, StepFn fn);
};

// A library loaded by bare file name, as a billing application does, and
// found through the program's RUNPATH; closed when it goes out of scope.
// Under AddressSanitizer a plain dlopen goes through the sanitizer's
// interceptor, which the loader then takes for the caller (without our
// RUNPATH): the C library's own dlopen is called instead.
class Library {
 public:
  explicit Library(const char* name, int mode = RTLD_NOW | RTLD_GLOBAL) : name_(name) {
    using DlopenFn = void* (*)(const char*, int);
    DlopenFn load = &dlopen;
    if (void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD)) {
      if (auto f = reinterpret_cast<DlopenFn>(dlsym(libc, "dlopen"))) load = f;
      dlclose(libc);
    }
    handle_ = load(name, mode);
    if (!handle_) std::printf("  cannot load %s: %s\n", name, dlerror());
  }
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  explicit operator bool() const { return handle_ != nullptr; }

  template <typename Fn>
  Fn get(const char* symbol) const {
    void* p = handle_ ? dlsym(handle_, symbol) : nullptr;
    if (!p) std::printf("  %s has no %s\n", name_.c_str(), symbol);
    return reinterpret_cast<Fn>(p);
  }

 private:
  std::string name_;
  void* handle_;
};

// The files the build generated for the host, in share/host/ beside its
// programs.
std::filesystem::path built(const std::string& name);

// The configuration directory's "korva.ini", taken for a step under the lock
// every writer of it holds (the tests too), given `contents` when there are
// some, and put back as it was when the object goes.
class EtcIni {
 public:
  explicit EtcIni(const std::optional<std::string>& contents = std::nullopt);
  ~EtcIni();
  EtcIni(const EtcIni&) = delete;
  EtcIni& operator=(const EtcIni&) = delete;
  static std::filesystem::path path();
  // Replaces the file, readable by all and writable by its owner only.
  void write(const std::string& contents) const;

 private:
  int lock_ = -1;
  std::optional<std::string> old_;
};

// The configuration directory's "korva.ini" pointing the billing library at
// a data directory and a working directory of the run; whatever was there is
// put back when the object goes.
class BillingIni {
 public:
  BillingIni(const std::filesystem::path& work, const std::filesystem::path& data);
  ~BillingIni();
  BillingIni(const BillingIni&) = delete;
  BillingIni& operator=(const BillingIni&) = delete;

 private:
  EtcIni ini_;
  std::filesystem::path key_;
};

// The billing data files the build generates beside its programs, in `dir`;
// false, once said, when one of `files` is missing (the step is then
// skipped).
bool billing_data(const char* dir, std::initializer_list<const char*> files, std::filesystem::path& data);

// The billing library (libbillsvc) started on the run's "korva.ini" (data
// directory `data`, working directory `work`), `body` run, then stopped;
// each status printed. True when all went well.
bool billing_session(const Library& billsvc, const std::filesystem::path& work, const std::filesystem::path& data,
                     const std::function<bool()>& body);

// The simulated reader of the billing steps: card slot "CPS1" and reader slot
// "LEC1" on PAD 1 with the billing profile `profile`, the reader manager's
// own resource "ZRM" sharing the reader too when `share_zrm`.
bool simulated_reader(const Library& tremocl, const std::filesystem::path& profile, bool share_zrm);

// A zone of groups of fields, as the services take and give them (coded
// lengths of one byte up to 127, then 0x81 to 0x84 and that many bytes).
struct Groupe {
  std::uint16_t id;
  std::vector<std::string> champs;
};
std::string zone(const std::vector<Groupe>& groupes);
// The groups of a zone, up to the first malformed one.
std::vector<Groupe> lire_zone(const void* bloc, std::size_t taille);

// The physician's invoice of the invoice services' fixtures, numbered
// `numero`: two acts, details, a night surcharge.
std::vector<Groupe> facture_medecin(const char* numero);
// The invoice records of a billing output field, up to the closing record.
std::string enregistrements(const std::string& champ);

// A rating engine loaded by bare name whose services start with `prefix`
// (TRQU, TRQR, TRQ4): started on `ini`, one invoice rated in mode 'P' and
// its output printed group by group, then stopped.
bool rate_invoice(const char* library, const std::string& prefix, const std::filesystem::path& ini,
                  std::string invoice);
// A rating engine's "korva.ini": its working directory and its packages.
void write_rating_ini(const std::filesystem::path& ini, const std::filesystem::path& work,
                      const std::filesystem::path& tables);

// Runs a step in a process of its own, so that the reader manager it starts
// and stops leaves the later steps a fresh one.
bool in_own_process(Context& ctx, StepFn fn);

}  // namespace host
