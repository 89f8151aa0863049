// Starting programs on Windows: CreateProcessW with one quoted command line, only the standard handles
// inherited, and a job object for a program that must end together with what it starts. Text is UTF-8 here
// and UTF-16 only at the system's calls.
#include "shell/launch.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <cwctype>

#include "shell/win32/command_line.hpp"
#include "shell/win32/support.hpp"

namespace shell {
namespace {

using win32::Handle;
using win32::last_error;
using win32::owned;
using win32::system_error;
using win32::to_utf16;

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
std::intptr_t native_of(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Where a program named without a folder lives: only the folders of PATH are searched (never the current
// folder first, as CreateProcess's own search would), adding ".exe" to a name without an extension.
std::expected<std::wstring, Error> find_program(const std::wstring& name) {
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  const DWORD path_size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (path_size == 0) return std::unexpected(system_error(ERROR_FILE_NOT_FOUND));
  std::wstring path(path_size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), path_size));
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        ::SearchPathW(path.c_str(), name.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (size == 0) return std::unexpected(last_error());
    if (size < found.size()) {
      found.resize(size);
      return found;
    }
    found.resize(size);
  }
}

std::wstring lowercase(std::wstring_view text) {
  std::wstring out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return out;
}

// Our environment block, changed as asked (names compare without case, as Windows compares them).
std::expected<std::wstring, Error> environment_for(const Launch& what) {
  std::vector<std::wstring> variables;
  if (wchar_t* block = ::GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* at = block; *at != L'\0'; at += std::wcslen(at) + 1) variables.emplace_back(at);
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : what.environment) {
    auto wide_name = to_utf16(name);
    if (!wide_name) return std::unexpected(wide_name.error());
    const std::wstring key = lowercase(*wide_name + L"=");
    // Entries such as "=C:=C:\\" start with "=": they hold the current folder per drive and are kept.
    std::erase_if(variables, [&key](const std::wstring& v) { return lowercase(v.substr(0, key.size())) == key; });
    if (!value) continue;
    auto wide_value = to_utf16(*value);
    if (!wide_value) return std::unexpected(wide_value.error());
    variables.push_back(*wide_name + L"=" + *wide_value);
  }
  std::wstring block;
  for (const std::wstring& variable : variables) block += variable + L'\0';
  block += L'\0';
  return block;
}

// One of the child's standard handles: always inheritable, since CreateProcess hands it over by inheritance.
// A pipe's other end, ours, is put in `ours` and is not inheritable.
std::expected<Handle, Error> open_stream(DWORD which, const Stream& stream, Pipe& ours) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const bool reading = which == STD_INPUT_HANDLE;
  switch (stream.kind) {
    case Stream::Kind::null:
      if (auto null =
              owned(::CreateFileW(L"NUL", reading ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))) {
        return null;
      }
      return std::unexpected(last_error());
    case Stream::Kind::inherit: {
      // Ours may not be inheritable: the child gets an inheritable copy. Without one it gets the null device.
      const HANDLE mine = ::GetStdHandle(which);
      if (mine == nullptr || mine == INVALID_HANDLE_VALUE) return open_stream(which, Stream::null_device(), ours);
      HANDLE copy = nullptr;
      if (!::DuplicateHandle(::GetCurrentProcess(), mine, ::GetCurrentProcess(), &copy, 0, TRUE,
                             DUPLICATE_SAME_ACCESS)) {
        return std::unexpected(last_error());
      }
      return owned(copy);
    }
    case Stream::Kind::file: {
      if (reading) return std::unexpected(system_error(ERROR_INVALID_PARAMETER));
      auto path = to_utf16(stream.path);
      if (!path) return std::unexpected(path.error());
      if (auto file = owned(::CreateFileW(path->c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr))) {
        return file;
      }
      return std::unexpected(last_error());
    }
    case Stream::Kind::pipe: {
      HANDLE read_end = nullptr;
      HANDLE write_end = nullptr;
      if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::unexpected(last_error());
      Handle theirs = owned(reading ? read_end : write_end);
      ours = Pipe(native_of(reading ? write_end : read_end));
      if (!::SetHandleInformation(handle_of(ours.native()), HANDLE_FLAG_INHERIT, 0))
        return std::unexpected(last_error());
      return theirs;
    }
  }
  return std::unexpected(system_error(ERROR_INVALID_PARAMETER));
}

class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, count, 0, &size)) list_ = nullptr;
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<std::byte> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

void Pipe::close() {
  if (native_ != kNone) ::CloseHandle(handle_of(std::exchange(native_, kNone)));
}

std::expected<std::size_t, Error> Pipe::read_some(std::span<char> buffer) {
  DWORD got = 0;
  const auto size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  if (::ReadFile(handle_of(native_), buffer.data(), size, &got, nullptr)) return got;
  // Every writer has closed its end: that is the end of the stream, not an error.
  if (const DWORD why = ::GetLastError(); why != ERROR_BROKEN_PIPE) return std::unexpected(system_error(why));
  return 0;
}

std::expected<void, Error> Pipe::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
    if (!::WriteFile(handle_of(native_), bytes.data(), size, &put, nullptr)) return std::unexpected(last_error());
    bytes.remove_prefix(put);
  }
  return {};
}

void Child::reset() {
  if (process_ != -1) {
    if (!status_) {
      kill();
      (void)wait();
    }
    ::CloseHandle(handle_of(std::exchange(process_, -1)));
  }
  if (job_ != -1) ::CloseHandle(handle_of(std::exchange(job_, -1)));
}

std::optional<int> Child::poll() {
  if (status_ || process_ == -1) return status_;
  if (::WaitForSingleObject(handle_of(process_), 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD status = 0;
  if (!::GetExitCodeProcess(handle_of(process_), &status)) return std::nullopt;
  status_ = static_cast<int>(status);
  return status_;
}

std::expected<int, Error> Child::wait() {
  if (status_) return *status_;
  if (process_ == -1) return std::unexpected(system_error(ERROR_INVALID_HANDLE));
  if (::WaitForSingleObject(handle_of(process_), INFINITE) != WAIT_OBJECT_0) return std::unexpected(last_error());
  DWORD status = 0;
  if (!::GetExitCodeProcess(handle_of(process_), &status)) return std::unexpected(last_error());
  status_ = static_cast<int>(status);
  return *status_;
}

void Child::terminate() { kill(); }

void Child::kill() {
  if (process_ == -1 || status_) return;
  if (job_ != -1) {
    ::TerminateJobObject(handle_of(job_), 1);
  } else {
    ::TerminateProcess(handle_of(process_), 1);
  }
}

void Child::release() {
  if (process_ != -1) ::CloseHandle(handle_of(std::exchange(process_, -1)));
  if (job_ != -1) {
    // Closing the job's last handle would end the program: it is told to let it live first.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    ::SetInformationJobObject(handle_of(job_), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    ::CloseHandle(handle_of(std::exchange(job_, -1)));
  }
}

std::expected<Child, Error> launch(const Launch& what) {
  if (what.argv.empty()) return std::unexpected(system_error(ERROR_INVALID_PARAMETER));
  for (const std::string& arg : what.argv) {
    // An embedded NUL would silently cut the command line short.
    if (arg.find('\0') != std::string::npos) return std::unexpected(system_error(ERROR_INVALID_PARAMETER));
  }
  // The program name is split without escapes: a quotation mark in it could not be passed on.
  if (what.argv[0].find('"') != std::string::npos) return std::unexpected(system_error(ERROR_INVALID_NAME));
  auto name = to_utf16(what.argv[0]);
  if (!name) return std::unexpected(name.error());
  auto line = to_utf16(command_line(what.argv));
  if (!line) return std::unexpected(line.error());
  auto program = find_program(*name);
  if (!program) return std::unexpected(program.error());
  std::optional<std::wstring> environment;
  if (!what.environment.empty()) {
    auto block = environment_for(what);
    if (!block) return std::unexpected(block.error());
    environment = std::move(*block);
  }
  std::optional<std::wstring> folder;
  if (!what.folder.empty()) {
    auto wide = to_utf16(what.folder);
    if (!wide) return std::unexpected(wide.error());
    folder = std::move(*wide);
  }

  Child child;
  auto input = open_stream(STD_INPUT_HANDLE, what.input, child.input_);
  if (!input) return std::unexpected(input.error());
  auto output = open_stream(STD_OUTPUT_HANDLE, what.output, child.output_);
  if (!output) return std::unexpected(output.error());
  Handle error_handle;
  if (!what.error_joins_output) {
    auto error = open_stream(STD_ERROR_HANDLE, what.error, child.error_);
    if (!error) return std::unexpected(error.error());
    error_handle = std::move(*error);
  }

  Handle job;
  if (what.own_group) {
    // Ending the job ends the program and everything it started; so does our own end, as its last handle closes.
    job = owned(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return std::unexpected(last_error());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      return std::unexpected(last_error());
    }
  }

  // Only these handles reach the program, whatever else is inheritable in this process.
  std::vector<HANDLE> inherited{input->get(), output->get()};
  if (error_handle) inherited.push_back(error_handle.get());
  AttributeList attributes(1);
  if (attributes.get() == nullptr ||
      !::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return std::unexpected(last_error());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input->get();
  startup.StartupInfo.hStdOutput = output->get();
  startup.StartupInfo.hStdError = error_handle ? error_handle.get() : output->get();
  startup.lpAttributeList = attributes.get();

  // A console program gets no console, and so no console window: the windowed program has none to share,
  // and the program's standard handles are the ones above. (CREATE_NO_WINDOW gives it a hidden console
  // instead, which under wine still held an output file after the program had ended.) In a group it starts
  // suspended until it is in the job, so that nothing it starts escapes.
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS;
  if (environment) flags |= CREATE_UNICODE_ENVIRONMENT;
  if (job) flags |= CREATE_SUSPENDED;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program->c_str(), line->data(), nullptr, nullptr, TRUE, flags,
                        environment ? environment->data() : nullptr, folder ? folder->c_str() : nullptr,
                        &startup.StartupInfo, &started)) {
    return std::unexpected(last_error());
  }
  child.process_ = native_of(started.hProcess);
  Handle thread = owned(started.hThread);
  if (job) {
    if (!::AssignProcessToJobObject(job.get(), started.hProcess)) {
      const Error why = last_error();
      ::TerminateProcess(started.hProcess, 1);
      (void)child.wait();
      return std::unexpected(why);
    }
    child.job_ = native_of(job.release());
    child.own_group_ = true;
    ::ResumeThread(thread.get());
  }
  return child;
}

}  // namespace shell
