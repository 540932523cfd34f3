#pragma once
// librate4 loaded by bare name with its eight contract operations, started
// on a working directory; outputs decoded and released.
#include <korva/rating_engine.h>

#include "support4.h"

namespace rate4test {

struct Output {
  uint16_t cr = 0;
  std::vector<Group> groups;
  bool released = false;
};

class Engine {
 public:
  // Starts the engine on `dir` (nullptr: not started).
  explicit Engine(Workdir* dir = &default_dir()) : lib_("librate4.so") {
    if (!lib_) throw std::runtime_error(dlerror());
    bind(m_.InitLIB, "TRQ4_InitLIB");
    bind(m_.TermLIB, "TRQ4_TermLIB");
    bind(m_.InitTrace, "TRQ4_InitTrace");
    bind(m_.Tarification, "TRQ4_Tarification");
    bind(m_.Assistance, "TRQ4_Assistance");
    bind(m_.LireVersion, "TRQ4_LireVersion");
    bind(m_.AllouerZoneMem, "TRQ4_AllouerZoneMem");
    bind(m_.LibererZoneMem, "TRQ4_LibererZoneMem");
    if (dir) {
      const uint16_t cr = m_.InitLIB(dir->ini.c_str());
      if (cr != 0) throw std::runtime_error("TRQ4_InitLIB " + std::to_string(cr));
      started_ = true;
    }
  }
  ~Engine() {
    if (started_) m_.TermLIB();
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const TRQ_MoteurTarification& api() const { return m_; }
  void stopped() { started_ = false; }

  Output rate(const Bytes& in) {
    return call([&](void** out, int* size) {
      return m_.Tarification('P', const_cast<uint8_t*>(in.data()), static_cast<int>(in.size()), out, size);
    });
  }
  Output help(const Bytes& in, uint16_t scope = 0) {
    return call([&](void** out, int* size) {
      return m_.Assistance('E', scope, const_cast<uint8_t*>(in.data()), static_cast<int>(in.size()), out, size);
    });
  }
  Output version() {
    return call([&](void** out, int* size) { return m_.LireVersion(out, size); });
  }

  static Workdir& default_dir() {
    static Workdir d;
    return d;
  }

 private:
  template <typename F>
  void bind(F& f, const char* name) {
    f = lib_.get<F>(name);
    if (!f) throw std::runtime_error(name);
  }
  template <typename F>
  Output call(F&& f) {
    Output o;
    void* out = reinterpret_cast<void*>(0x1);  // untouched on failure
    int size = -1;
    o.cr = f(&out, &size);
    if (o.cr == 0) {
      o.groups = decode(static_cast<const uint8_t*>(out), static_cast<size_t>(size));
      m_.LibererZoneMem(out);
      o.released = true;
    } else {
      EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
      EXPECT_EQ(size, -1);
    }
    return o;
  }

  korva::test::Library lib_;
  TRQ_MoteurTarification m_{};
  bool started_ = false;
};

// An invoice and the output a fresh engine must give for it (groups as
// describe() prints them), rated or, with `help`, through the help call.
struct Case {
  const char* what;
  std::string invoice;
  std::string output;
};

inline void expect_outputs(const std::vector<Case>& cases, bool help = false) {
  Engine e;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Output out = help ? e.help(zone(c.invoice)) : e.rate(zone(c.invoice));
    ASSERT_EQ(out.cr, 0);
    EXPECT_EQ(describe(out.groups), c.output);
  }
}

}  // namespace rate4test
