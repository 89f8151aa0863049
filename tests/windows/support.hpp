// Windows helpers for the process tests: scratch folders, the search path, the stand-in tool and the
// system's error texts. Paths are built from UTF-8 explicitly: a narrow path would be read in the ANSI code page.
#pragma once

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "shell/utf8_path.hpp"
#include "shell/win32/support.hpp"

namespace lumavo_test {

using shell::path_of;
using shell::text_of;
using shell::win32::system_text;

inline std::wstring wide(std::string_view text) { return path_of(text).wstring(); }

// A fresh folder (its name has a blank and Chinese in it), removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            path_of("lumavo 测试 " + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    if (!std::filesystem::create_directories(path_)) throw std::runtime_error("cannot make a scratch folder");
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

// Sets an environment variable of this process (which the programs it starts inherit) for the test's duration.
class VariableOverride {
 public:
  VariableOverride(std::wstring name, const std::optional<std::wstring>& value) : name_(std::move(name)) {
    if (const DWORD size = ::GetEnvironmentVariableW(name_.c_str(), nullptr, 0); size != 0) {
      std::wstring old(size, L'\0');
      old.resize(::GetEnvironmentVariableW(name_.c_str(), old.data(), size));
      old_ = std::move(old);
    }
    ::SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
  }
  VariableOverride(const VariableOverride&) = delete;
  VariableOverride& operator=(const VariableOverride&) = delete;
  ~VariableOverride() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// The stand-in tool built beside the tests (LUMAVO_STAND_IN_TOOL), copied to `folder` under `name`.
inline std::filesystem::path install_stand_in(const std::filesystem::path& folder, std::string_view name) {
  const auto target = folder / path_of(name);
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(path_of(LUMAVO_STAND_IN_TOOL), target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

}  // namespace lumavo_test
