#pragma once
// The sample host's steps. Each file of this folder registers one step with a
// static `Step`; main runs them in order of rank and stops at the first failure.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace host {

struct Context {
  std::filesystem::path run_dir;  // the host's own working directory
};

using StepFn = bool (*)(Context&);

struct Step {
  Step(int rank, const char* name, StepFn fn);
};

// A library loaded by bare file name; closed when it goes out of scope.
class Library {
 public:
  explicit Library(const char* name) : name_(name), handle_(dlopen(name, RTLD_NOW | RTLD_GLOBAL)) {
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

}  // namespace host
