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

namespace lumavo_test {

inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::wstring wide(std::string_view text) {
  return utf8_path(text).wstring();
}

// A fresh folder (its name has a blank and Chinese in it), removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            utf8_path("lumavo 测试 " + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++));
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

// The system's own description of an error code, as the process runner reports it.
inline std::string system_text(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer, length);
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return utf8_of(std::filesystem::path(text));
}

// The stand-in tool built beside the tests (LUMAVO_STAND_IN_TOOL), copied to `folder` under `name`.
inline std::filesystem::path install_stand_in(const std::filesystem::path& folder, std::string_view name) {
  const auto target = folder / utf8_path(name);
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(utf8_path(LUMAVO_STAND_IN_TOOL), target,
                             std::filesystem::copy_options::overwrite_existing);
  return target;
}

}  // namespace lumavo_test
