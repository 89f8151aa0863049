// Test helpers: a fake set of open windows that records emissions, scratch directories and PATH overrides.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/command.hpp"

namespace lumavo_test {

struct Emission {
  std::string from;
  std::string event;
  std::string payload;
  bool operator==(const Emission&) const = default;
};

inline void PrintTo(const Emission& e, std::ostream* os) {
  *os << "{from " << e.from << ", " << e.event << ", " << e.payload << "}";
}

// Work that fake windows run off the test's thread, as the shell runs it off the UI thread. Its completions
// come back to the test's thread, standing for the UI thread, when the test drains them.
class Background {
 public:
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    std::map<std::uint64_t, Job> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(jobs_);
    }
    for (auto& [id, job] : left) job.worker.request_stop();
  }

  void start(shell::WindowHandle::Work work, shell::WindowHandle::Finish finish) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++last_;
    Job& job = jobs_[id];
    job.finish = std::move(finish);
    job.worker = std::jthread([this, id, work = std::move(work)](std::stop_token stop) mutable {
      work(std::move(stop));
      work = nullptr;
      {
        std::lock_guard done(mutex_);
        finished_.push_back(id);
      }
      changed_.notify_all();
    });
  }

  // Runs the completions of finished work on this thread, as they come, until no work is left.
  void drain() {
    std::unique_lock lock(mutex_);
    while (!jobs_.empty()) {
      changed_.wait(lock, [&] { return !finished_.empty(); });
      auto node = jobs_.extract(finished_.front());
      finished_.pop_front();
      lock.unlock();
      node.mapped().worker.join();
      node.mapped().finish();
      node = {};
      lock.lock();
    }
  }

 private:
  struct Job {
    shell::WindowHandle::Finish finish;
    std::jthread worker;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Job> jobs_;
  std::deque<std::uint64_t> finished_;
  std::uint64_t last_ = 0;
};

// The open windows as the shell would see them, and everything emitted from any of them.
struct Desktop {
  std::set<std::string, std::less<>> open{"main"};
  std::vector<Emission> emitted;
  std::optional<std::string> emit_error;  // set: every emission fails with this text
  bool emit_throws = false;               // set: every emission throws
  Background background;
};

class FakeWindow : public shell::WindowHandle {
 public:
  FakeWindow(std::shared_ptr<Desktop> desktop, std::string label)
      : desktop_(std::move(desktop)), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }

  std::unique_ptr<shell::WindowHandle> find(std::string_view label) const override {
    if (!desktop_->open.contains(label)) return nullptr;
    return std::make_unique<FakeWindow>(desktop_, std::string(label));
  }

  std::expected<void, shell::Error> emit(std::string_view event, std::string_view payload) const override {
    if (desktop_->emit_throws) throw std::runtime_error("the window went away");
    if (desktop_->emit_error) return std::unexpected(shell::Error{*desktop_->emit_error});
    desktop_->emitted.push_back({label_, std::string(event), std::string(payload)});
    return {};
  }

  const std::shared_ptr<Desktop>& desktop() const { return desktop_; }

 protected:
  void start_background(Work work, Finish finish) const override {
    desktop_->background.start(std::move(work), std::move(finish));
  }

 private:
  std::shared_ptr<Desktop> desktop_;
  std::string label_;
};

// An answer as readable text, so a failing comparison shows what came back.
inline std::string describe(const shell::Outcome& outcome) {
  return outcome ? "resolved " + outcome->dump() : "rejected " + outcome.error().dump();
}
inline std::string ok(const nlohmann::json& value) { return describe(value); }
inline std::string error(std::string text) { return describe(std::unexpected(nlohmann::json(std::move(text)))); }

// Runs one call through `handler`, with whatever work it leaves running, and returns every answer it produced
// (a correct handler gives exactly one).
inline std::vector<std::string> call(const shell::CommandHandler& handler, std::string name, nlohmann::json args,
                                     std::shared_ptr<const shell::WindowHandle> window) {
  auto answers = std::make_shared<std::vector<std::string>>();
  const auto* fake = dynamic_cast<const FakeWindow*>(window.get());
  const std::shared_ptr<Desktop> desktop = fake ? fake->desktop() : nullptr;
  handler(shell::CommandCall{std::move(name), std::move(args), std::move(window),
                             shell::ReplyChannel([answers](shell::Outcome o) { answers->push_back(describe(o)); })});
  if (desktop) desktop->background.drain();
  return *answers;
}

#ifndef _WIN32  // Windows tests have their own, in tests/windows/.
// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumavo-commands-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets PATH for the test's duration; the previous value comes back afterwards.
class PathOverride {
 public:
  explicit PathOverride(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  PathOverride(const PathOverride&) = delete;
  PathOverride& operator=(const PathOverride&) = delete;
  ~PathOverride() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  static std::string current() {
    const char* path = std::getenv("PATH");
    return path ? path : "";
  }

 private:
  std::optional<std::string> old_;
};
#endif

inline void write_file(const std::filesystem::path& path, std::string_view text, bool executable = false) {
  std::ofstream(path, std::ios::binary) << text;
  if (executable) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
  }
}

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits text made of NUL-terminated elements.
inline std::vector<std::string> split_nul(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const auto end = text.find('\0');
    parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

// Single-quotes a value for a shell script written by a test.
inline std::string sh_quote(std::string_view value) {
  std::string quoted = "'";
  for (const char c : value) {
    if (c == '\'') {
      quoted += R"('\'')";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace lumavo_test
