// A console program that stands in for an outside tool in the process tests. It records how it was started
// into the file named by LUMAVO_STAND_IN_RECORD (its arguments as UTF-8, each ended by a NUL, then what it
// found), then does what the other LUMAVO_STAND_IN_* variables ask, and exits with LUMAVO_STAND_IN_STATUS.
//   _TALK      bytes to write to standard error, then to standard output, then to standard error again
//   _PROBE     a handle value the tool must not have been given (the test set the event it names)
//   _CHILD     start a copy of this tool that records its process id there and sleeps for a minute
//   _SLEEP_MS  wait this long before exiting
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::optional<std::wstring> variable(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

void write_all(HANDLE to, const std::string& bytes) {
  DWORD written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += written) {
    if (!::WriteFile(to, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &written, nullptr)) return;
  }
}

void talk(std::size_t bytes) {
  const std::string chunk(64 * 1024, 'x');
  for (HANDLE to :
       {::GetStdHandle(STD_ERROR_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE)}) {
    for (std::size_t sent = 0; sent < bytes; sent += chunk.size()) write_all(to, chunk);
  }
}

// "nul" when standard input is the null device: a character device from which nothing can be read.
std::string describe_input() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return "none";
  if (::GetFileType(in) != FILE_TYPE_CHAR) return "not a device";
  char byte = 0;
  DWORD got = 0;
  if (::ReadFile(in, &byte, 1, &got, nullptr) && got != 0) return "readable";
  return "nul";
}

void start_child(const std::wstring& record) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  ::SetEnvironmentVariableW(L"LUMAVO_STAND_IN_CHILD", nullptr);
  ::SetEnvironmentVariableW(L"LUMAVO_STAND_IN_RECORD", record.c_str());
  ::SetEnvironmentVariableW(L"LUMAVO_STAND_IN_SLEEP_MS", L"60000");
  std::wstring line = L"\"" + std::wstring(self) + L"\" child";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
  }
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** parsed = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  const std::vector<std::wstring> args(parsed + std::min(count, 1), parsed + count);
  ::LocalFree(parsed);

  std::string record;
  if (args == std::vector<std::wstring>{L"child"}) {
    record = std::to_string(::GetCurrentProcessId());
  } else {
    for (const std::wstring& arg : args) record += utf8(arg.c_str()) + '\0';
    record += "stdin=" + describe_input() + '\0';
    if (auto probe = variable(L"LUMAVO_STAND_IN_PROBE")) {
      const auto handle =
          reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(probe->c_str(), nullptr, 10)));
      record += std::string(::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0 ? "leaked" : "not leaked") + '\0';
    }
  }
  // Written aside and then renamed, so that a reader never sees half a record.
  if (auto path = variable(L"LUMAVO_STAND_IN_RECORD")) {
    const std::wstring part = *path + L".part";
    HANDLE file = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      write_all(file, record);
      ::CloseHandle(file);
      ::MoveFileExW(part.c_str(), path->c_str(), MOVEFILE_REPLACE_EXISTING);
    }
  }
  if (auto child = variable(L"LUMAVO_STAND_IN_CHILD")) start_child(*child);
  if (auto bytes = variable(L"LUMAVO_STAND_IN_TALK")) talk(std::wcstoull(bytes->c_str(), nullptr, 10));
  if (auto ms = variable(L"LUMAVO_STAND_IN_SLEEP_MS"))
    ::Sleep(static_cast<DWORD>(std::wcstoul(ms->c_str(), nullptr, 10)));
  const auto status = variable(L"LUMAVO_STAND_IN_STATUS");
  return status ? static_cast<int>(std::wcstol(status->c_str(), nullptr, 10)) : 0;
}
