#pragma once
// The sample host's steps. Each file of this folder registers one step with a
// static `Step`; main runs them in order of rank and stops at the first failure.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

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
  std::filesystem::path path_;
  std::filesystem::path key_;
  std::optional<std::string> old_;
  int lock_ = -1;
};

// Runs a step in a process of its own, so that the reader manager it starts
// and stops leaves the later steps a fresh one.
bool in_own_process(Context& ctx, StepFn fn);

}  // namespace host
