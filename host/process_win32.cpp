#include "host/process.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "host/command_line.hpp"

namespace host {
namespace {

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Text that is not UTF-8 is refused rather than mangled into another name.
std::expected<std::wstring, DWORD> to_utf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::unexpected(::GetLastError());
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// The system's own description of an error code, without the line break it ends with.
std::string error_text(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return fmt::format("system error {}", error);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.remove_suffix(1);
  std::string out = to_utf8(text);
  ::LocalFree(buffer);
  return out;
}

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle owned(HANDLE handle) { return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

struct Pipe {
  Handle read_end;   // ours
  Handle write_end;  // the tool's, inheritable
};

std::expected<Pipe, DWORD> make_pipe() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::unexpected(::GetLastError());
  Pipe pipe{owned(read_end), owned(write_end)};
  if (!::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) return std::unexpected(::GetLastError());
  return pipe;
}

// Where a program named without a folder lives: only the folders of PATH are searched (never the current
// folder first, as CreateProcess's own search would), adding ".exe" to a name without an extension.
std::expected<std::wstring, DWORD> find_program(const std::wstring& name) {
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  const DWORD path_size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (path_size == 0) return std::unexpected(DWORD{ERROR_FILE_NOT_FOUND});
  std::wstring path(path_size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), path_size));
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::SearchPathW(path.c_str(), name.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                     found.data(), nullptr);
    if (size == 0) return std::unexpected(::GetLastError());
    if (size < found.size()) {
      found.resize(size);
      return found;
    }
    found.resize(size);
  }
}

// Reads a pipe to its end on a thread of its own and throws the bytes away. Signals `done` when the pipe
// has ended (every writer closed it) or failed.
class Drain {
 public:
  explicit Drain(Handle pipe) : pipe_(std::move(pipe)), done_(owned(::CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  ~Drain() {
    if (thread_.joinable()) thread_.join();
  }

  bool ready() const { return done_ != nullptr; }
  HANDLE done() const { return done_.get(); }

  void start() {
    thread_ = std::thread([this] {
      std::array<char, 64 * 1024> sink;
      DWORD got = 0;
      while (::ReadFile(pipe_.get(), sink.data(), static_cast<DWORD>(sink.size()), &got, nullptr)) {
      }
      ::SetEvent(done_.get());
    });
  }

 private:
  Handle pipe_;
  Handle done_;
  std::thread thread_;
};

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

std::string describe(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

// Milliseconds left until `deadline`, as WaitForMultipleObjects takes them.
DWORD left_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<DWORD>(std::min<std::int64_t>(left.count(), INFINITE - 1));
}

}  // namespace

std::expected<int, shell::Error> run_discarding_output(std::span<const std::string> argv,
                                                      std::chrono::milliseconds timeout, std::stop_token stop) {
  if (argv.empty()) return std::unexpected(shell::Error{error_text(ERROR_INVALID_PARAMETER)});
  for (const std::string& arg : argv) {
    // An embedded NUL would silently cut the command line short.
    if (arg.find('\0') != std::string::npos) return std::unexpected(shell::Error{error_text(ERROR_INVALID_PARAMETER)});
  }
  // The program name is split without escapes: a quotation mark in it could not be passed on.
  if (argv[0].find('"') != std::string::npos) return std::unexpected(shell::Error{error_text(ERROR_INVALID_NAME)});
  auto name = to_utf16(argv[0]);
  if (!name) return std::unexpected(shell::Error{error_text(name.error())});
  auto line = to_utf16(command_line(argv));
  if (!line) return std::unexpected(shell::Error{error_text(line.error())});
  auto program = find_program(*name);
  if (!program) return std::unexpected(shell::Error{error_text(program.error())});

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle input = owned(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!input) return std::unexpected(shell::Error{error_text(::GetLastError())});
  auto out = make_pipe();
  if (!out) return std::unexpected(shell::Error{error_text(out.error())});
  auto err = make_pipe();
  if (!err) return std::unexpected(shell::Error{error_text(err.error())});

  // Ending the job ends the tool and everything it started; so does our own end, as the job's last handle closes.
  Handle job = owned(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return std::unexpected(shell::Error{error_text(::GetLastError())});
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return std::unexpected(shell::Error{error_text(::GetLastError())});
  }

  // Only these three handles reach the tool, whatever else is inheritable in this process.
  std::array<HANDLE, 3> inherited{input.get(), out->write_end.get(), err->write_end.get()};
  AttributeList attributes(1);
  if (attributes.get() == nullptr ||
      !::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   sizeof inherited, nullptr, nullptr)) {
    return std::unexpected(shell::Error{error_text(::GetLastError())});
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = out->write_end.get();
  startup.StartupInfo.hStdError = err->write_end.get();
  startup.lpAttributeList = attributes.get();

  Drain drain_out(std::move(out->read_end));
  Drain drain_err(std::move(err->read_end));
  Handle stopped = owned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!drain_out.ready() || !drain_err.ready() || !stopped) return std::unexpected(shell::Error{error_text(::GetLastError())});
  if (stop.stop_requested()) return std::unexpected(shell::Error{fmt::format("{} was stopped before it started", argv[0])});

  // Otherwise the system's default creation settings: a console tool started from the windowed program gets a
  // console window of its own. It starts suspended only until it is in the job, so nothing it starts escapes.
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program->c_str(), line->data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &started)) {
    return std::unexpected(shell::Error{error_text(::GetLastError())});
  }
  Handle process = owned(started.hProcess);
  Handle thread = owned(started.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    const DWORD why = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return std::unexpected(shell::Error{error_text(why)});
  }
  ::ResumeThread(thread.get());
  thread.reset();

  // Our copies of the write ends must go, or the reads never see the pipes end.
  input.reset();
  out->write_end.reset();
  err->write_end.reset();
  drain_out.start();
  drain_err.start();

  std::stop_callback on_stop(stop, [&stopped] { ::SetEvent(stopped.get()); });
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout < std::chrono::hours(24 * 365)) deadline = std::chrono::steady_clock::now() + timeout;

  // Done when the tool has ended and both pipes have (a program it started may hold them open longer).
  std::vector<HANDLE> pending{process.get(), drain_out.done(), drain_err.done()};
  std::optional<std::string> cut;
  while (!pending.empty() && !cut) {
    std::vector<HANDLE> watched{stopped.get()};
    watched.insert(watched.end(), pending.begin(), pending.end());
    const DWORD woke =
        ::WaitForMultipleObjects(static_cast<DWORD>(watched.size()), watched.data(), FALSE, left_until(deadline));
    if (woke == WAIT_OBJECT_0) {
      cut = fmt::format("{} was stopped before it ended", argv[0]);
    } else if (woke > WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + watched.size()) {
      pending.erase(pending.begin() + (woke - WAIT_OBJECT_0 - 1));
    } else if (woke == WAIT_TIMEOUT) {
      cut = fmt::format("{} did not end within {} and was ended, with every process it started", argv[0],
                        describe(timeout));
    } else {
      cut = fmt::format("{} could not be watched ({}) and was ended", argv[0], error_text(::GetLastError()));
    }
  }
  if (cut) {
    // Every process in the job ends, and with them every writer of the pipes: the drains finish.
    ::TerminateJobObject(job.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return std::unexpected(shell::Error{std::move(*cut)});
  }
  DWORD status = 0;
  if (!::GetExitCodeProcess(process.get(), &status)) return std::unexpected(shell::Error{error_text(::GetLastError())});
  return static_cast<int>(status);
}

}  // namespace host
