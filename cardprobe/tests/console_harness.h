#pragma once
// Drives the console in a tmux terminal of its own (80 x 24 unless asked),
// in a temporary directory, against the simulated reader: keys in, screen
// captures out (converted to ISO 8859-1 like the test's own texts, the
// box-drawing characters to '+', '-' and '|'), waits by polling with a time
// limit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <korva/test_support.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace cptest {

using namespace std::chrono_literals;

inline std::string Shell(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// UTF-8 from the terminal to ISO 8859-1; line drawings to ASCII.
inline std::string Latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    unsigned cp = 0;
    std::size_t n = 1;
    if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    }
    for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    i += n;
    if (cp <= 0xFF) {
      out.push_back(static_cast<char>(cp));
    } else if (cp == 0x2500) {
      out.push_back('-');
    } else if (cp == 0x2502) {
      out.push_back('|');
    } else if (cp >= 0x2500 && cp <= 0x257F) {
      out.push_back('+');
    } else {
      out.push_back('?');
    }
  }
  return out;
}

struct Options {
  std::string sim;  // lines of sim.txt
  int width = 80, height = 24;
  bool codetab = true;  // the fixture code tables
  bool shell = false;   // run under a shell that records the exit status in "exit.txt"
};

class Console {
 public:
  explicit Console(const Options& o = {}) : dir_("cardprobe") {
    static std::atomic<int> counter{0};
    socket_ = "cp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    korva::test::write_text(dir_ / "sim.txt", o.sim);
    korva::test::write_text(dir_ / "tmux.conf", "set -g status off\nset -g remain-on-exit on\n");
    std::string env = "env -i PATH=/usr/bin:/bin TERM=tmux-256color LANG=C.UTF-8 ESCDELAY=25";
    env += " LD_LIBRARY_PATH=" + std::string(KORVA_LIB_DIR);
    env += " LD_PRELOAD=" + std::string(KORVA_SIM_SHIM);
    env += " ASAN_OPTIONS=verify_asan_link_order=0";
    if (o.codetab) env += " KORVA_CODETAB_FILE=" + std::string(KORVA_FIXTURES) + "/codetab.txt";
    const std::string run = env + " " + KORVA_CARDPROBE + " 2>stderr.txt";
    // Under the shell the program still owns the terminal: an inner shell
    // records its own number in "pid.txt" and becomes the program.
    const std::string inner =
        "cd " + Quote(dir_.str()) +
        (o.shell ? " && sh -c " + Quote("echo $$ > pid.txt; exec " + run) + "; echo $? > exit.txt" : " && exec " + run);
    shell_ = o.shell;
    Tmux("-f " + Quote(dir_ / "tmux.conf") + " new-session -d -x " + std::to_string(o.width) + " -y " +
         std::to_string(o.height) + " -s cp " + Quote(inner));
  }
  ~Console() { Tmux("kill-server"); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  const korva::test::TempDir& dir() const { return dir_; }
  std::string Tmux(const std::string& args) const { return Shell("tmux -L " + socket_ + " " + args + " 2>/dev/null"); }

  // Named keys ("Enter", "Tab", "Down", ...) one after the other.
  void Keys(std::initializer_list<const char*> keys) {
    for (const char* k : keys) Tmux(std::string("send-keys -t cp ") + k);
  }
  void Key(const char* key, int times = 1) {
    for (int i = 0; i < times; ++i) Tmux(std::string("send-keys -t cp ") + key);
  }
  void Type(const std::string& text) { Tmux("send-keys -t cp -l " + Quote(text)); }

  std::string Screen() const { return Latin1(Tmux("capture-pane -p -t cp")); }
  std::string ScreenWithAttributes() const { return Latin1(Tmux("capture-pane -e -p -t cp")); }
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    std::string s = Screen(), row;
    for (char c : s) {
      if (c == '\n') {
        rows.push_back(row);
        row.clear();
      } else {
        row.push_back(c);
      }
    }
    return rows;
  }

  // Waits until the screen shows the text (and, when given, no longer shows
  // `gone`) and stops changing.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Screen().find(text) != std::string::npos) return Settle(end);
      std::this_thread::sleep_for(30ms);
    }
    ADD_FAILURE() << "not on screen: " << text << "\n" << Screen();
    return false;
  }
  bool WaitGone(const std::string& text, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Screen().find(text) == std::string::npos) return Settle(end);
      std::this_thread::sleep_for(30ms);
    }
    ADD_FAILURE() << "still on screen: " << text << "\n" << Screen();
    return false;
  }
  bool Shows(const std::string& text) const { return Screen().find(text) != std::string::npos; }

  bool Dead() const { return Tmux("display -p -t cp '#{pane_dead}'").rfind("1", 0) == 0; }
  bool WaitDead(std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Dead()) return true;
      std::this_thread::sleep_for(30ms);
    }
    return false;
  }
  // The exit status recorded by the shell (Options::shell), -1 without it.
  int ExitStatus() const {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      const std::string s = File("exit.txt");
      if (!s.empty() && s.back() == '\n') return std::atoi(s.c_str());
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  long Pid() const {
    if (!shell_) return std::atol(Tmux("display -p -t cp '#{pane_pid}'").c_str());
    for (int i = 0; i < 500; ++i) {
      const std::string s = File("pid.txt");
      if (!s.empty() && s.back() == '\n') return std::atol(s.c_str());
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  std::string File(const char* name) const { return korva::test::read_text(dir_ / name); }
  bool Exists(const char* name) const { return std::filesystem::exists(dir_.path() / name); }
  // Commands for the simulated reader, run before the next exchange.
  void Sim(const std::string& lines) { korva::test::write_text(dir_ / "sim-cmd.txt", lines); }

 private:
  bool Settle(std::chrono::steady_clock::time_point end) {
    std::string last = Screen();
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(40ms);
      std::string now = Screen();
      if (now == last) return true;
      last = now;
    }
    return true;
  }

  korva::test::TempDir dir_;
  std::string socket_;
  bool shell_ = false;
};

}  // namespace cptest
