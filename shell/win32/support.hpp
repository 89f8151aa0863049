// What the Windows files here share: owned handles, UTF-8 <-> UTF-16 at the system's calls, and the
// system's own error texts.
#pragma once

#include <windows.h>

#include <algorithm>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "shell/error.hpp"

namespace shell::win32 {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

inline Handle owned(HANDLE handle) { return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

inline std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// The system's own description of an error code, without the line break it ends with.
inline std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return fmt::format("system error {}", code);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.remove_suffix(1);
  std::string out = to_utf8(text);
  ::LocalFree(buffer);
  return out;
}

inline Error system_error(DWORD code) { return Error{system_text(code)}; }
inline Error last_error() { return system_error(::GetLastError()); }

// Text that is not UTF-8 is refused rather than mangled into another name.
inline std::expected<std::wstring, Error> to_utf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::unexpected(last_error());
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// A message-only window of the program's own, its class registered on first use (a second registration fails
// harmlessly), `self` handed to `proc` in WM_NCCREATE.
inline HWND message_window(const wchar_t* class_name, WNDPROC proc, void* self) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window{};
  window.cbSize = sizeof(window);
  window.lpfnWndProc = proc;
  window.hInstance = instance;
  window.lpszClassName = class_name;
  ::RegisterClassExW(&window);
  return ::CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, self);
}

}  // namespace shell::win32
