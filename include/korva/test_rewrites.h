#pragma once
// Test support: rewrites (include/korva/atomic_file.h) killed mid-way and
// rewrites still running, as a library's start-up finds them, and what its
// clean-up must leave of their temporaries.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korva/atomic_file.h"

namespace korva::test {

// The names of the temporaries of rewrites of `target` beside it, sorted.
inline std::vector<std::string> rewrite_temporaries(const std::string& target) {
  const std::filesystem::path p(target);
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(p.parent_path(), ec)) {
    const std::string name = e.path().filename().string();
    if (is_rewrite_temporary(name, p.filename().string())) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// For each target: a rewrite killed (SIGKILL) once its temporary is written,
// which leaves it as a crash does, and a rewrite of this process left
// running, whose temporary stays held until finish().
class RewritesLeft {
 public:
  explicit RewritesLeft(std::vector<std::string> targets) : targets_(std::move(targets)) {
    for (const std::string& t : targets_) {
      const auto before = rewrite_temporaries(t);
      const pid_t pid = ::fork();
      if (pid == 0) {
        AtomicFile f(t);
        if (f.open() != nullptr && f.write("killed", 6) && std::fflush(f.stream()) == 0) ::raise(SIGKILL);
        ::_exit(1);
      }
      int status = 0;
      const bool killed = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
      auto after = rewrite_temporaries(t);
      running_.push_back(std::make_unique<AtomicFile>(t));
      const bool started = running_.back()->open() != nullptr && running_.back()->write("running", 7) &&
                           std::fflush(running_.back()->stream()) == 0;
      std::vector<std::string> killed_names;
      std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(killed_names));
      ready_ = ready_ && killed && started && killed_names.size() == 1;
      const auto now = rewrite_temporaries(t);
      std::set_difference(now.begin(), now.end(), after.begin(), after.end(), std::back_inserter(held_));
    }
  }

  // True when every target has its killed rewrite's temporary and its
  // running rewrite.
  bool ready() const { return ready_ && held_.size() == targets_.size(); }

  // What is wrong once the library started, "" when nothing: a target whose
  // temporaries are not exactly its running rewrite's.
  std::string fault() const {
    std::string f;
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      const auto left = rewrite_temporaries(targets_[i]);
      if (i < held_.size() && left == std::vector<std::string>{held_[i]}) continue;
      f += targets_[i] + ":";
      for (const auto& n : left) f += " " + n;
      f += " (held: " + (i < held_.size() ? held_[i] : std::string("none")) + ")\n";
    }
    return f;
  }

  // The running rewrites end; true when each replaced its target.
  bool finish() {
    bool ok = true;
    for (auto& r : running_) ok = r->commit() == AtomicResult::ok && ok;
    running_.clear();
    return ok;
  }

 private:
  std::vector<std::string> targets_;
  std::vector<std::unique_ptr<AtomicFile>> running_;
  std::vector<std::string> held_;
  bool ready_ = true;
};

}  // namespace korva::test
