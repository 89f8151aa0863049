// The desktop services on Windows: the user's language, clipboard text, the default handler, message boxes and
// the common file dialogs, notifications (a balloon from an icon in the taskbar's notification area) and
// system-wide shortcuts (RegisterHotKey), the last two on message-only windows of the desktop's own.
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include <fmt/core.h>

#include "shell/desktop.hpp"
#include "shell/platform.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/dialog_queue.hpp"
#include "shell/win32/support.hpp"
#include "shell/win32/virtual_keys.hpp"  // its codes are checked against the system's here

namespace shell {
namespace win32 {
namespace {

constexpr wchar_t kHotKeyClass[] = L"Lumavo.Shortcuts";
constexpr wchar_t kNotificationClass[] = L"Lumavo.Notifications";

// The shell's modifier bits as RegisterHotKey's, and the pair WM_HOTKEY reports (modifiers low, key high).
UINT hot_key_modifiers(unsigned modifiers) {
  return (modifiers & Shortcut::shift ? MOD_SHIFT : 0) | (modifiers & Shortcut::control ? MOD_CONTROL : 0) |
         (modifiers & Shortcut::alt ? MOD_ALT : 0) | (modifiers & Shortcut::super ? MOD_WIN : 0);
}

// System-wide shortcuts: registered for a message-only window that receives their WM_HOTKEY on the UI thread.
class HotKeys {
 public:
  HotKeys() : hwnd_(message_window(kHotKeyClass, &HotKeys::proc, this)) {}
  HotKeys(const HotKeys&) = delete;
  HotKeys& operator=(const HotKeys&) = delete;
  ~HotKeys() {
    for (const auto& [shortcut, grabbed] : grabbed_) ::UnregisterHotKey(hwnd_, grabbed.id);
    if (hwnd_) ::DestroyWindow(hwnd_);
  }

  std::expected<void, Error> grab(const Shortcut& shortcut, std::function<void()> pressed) {
    const unsigned key = virtual_key(shortcut.key);
    if (key == 0) return std::unexpected(Error{fmt::format("`{}` is not a key", shortcut.key)});
    if (!hwnd_) return std::unexpected(Error{"system-wide shortcuts have no window to arrive at"});
    if (grabbed_.contains(shortcut)) return std::unexpected(Error{"the shortcut is grabbed already"});
    const int id = next_id_++;
    const UINT modifiers = hot_key_modifiers(shortcut.modifiers);
    if (!::RegisterHotKey(hwnd_, id, modifiers | MOD_NOREPEAT, key)) {
      return std::unexpected(
          Error{fmt::format("the shortcut is taken by another program: {}", system_text(::GetLastError()))});
    }
    grabbed_[shortcut] = {id, MAKELPARAM(modifiers, key), std::move(pressed)};
    return {};
  }

  void release(const Shortcut& shortcut) {
    auto at = grabbed_.find(shortcut);
    if (at == grabbed_.end()) return;
    ::UnregisterHotKey(hwnd_, at->second.id);
    grabbed_.erase(at);
  }

 private:
  struct Grabbed {
    int id;
    LPARAM reported;  // what WM_HOTKEY carries for it
    std::function<void()> pressed;
  };

  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    } else if (message == WM_HOTKEY) {
      if (auto* self = reinterpret_cast<HotKeys*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->pressed(lparam);
      return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }

  void pressed(LPARAM reported) {
    for (const auto& [shortcut, grabbed] : grabbed_) {
      if (grabbed.reported != reported) continue;
      auto run = grabbed.pressed;  // a copy: the listener may release its own shortcut
      return run();
    }
  }

  HWND hwnd_ = nullptr;
  std::map<Shortcut, Grabbed> grabbed_;
  int next_id_ = 1;  // 0x0000 to 0xBFFF are the program's own hot-key ids
};

// A UTF-8 path from a page as the system writes it: its own separators, refused when it is not UTF-8.
std::optional<std::wstring> system_path(const std::string& path) {
  auto wide = to_utf16(path);
  if (!wide) return std::nullopt;
  std::replace(wide->begin(), wide->end(), L'/', L'\\');
  return std::move(*wide);
}

ComPtr<IShellItem> shell_item(const std::wstring& path) {
  ComPtr<IShellItem> item;
  ::SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(item.GetAddressOf()));
  return item;
}

std::optional<std::string> file_system_path(IShellItem* item) {
  CoString path;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.out()))) return std::nullopt;  // not a file: skipped
  return to_utf8(path.view());
}

// The dialog's file types: each filter's extensions as "*.png;*.jpg", "*" as every file.
void set_file_types(IFileDialog* dialog, const std::vector<FileFilter>& filters) {
  std::vector<std::wstring> names, patterns;
  for (const auto& filter : filters) {
    std::wstring pattern;
    for (const auto& extension : filter.extensions) {
      auto wide = to_utf16(extension);
      if (!wide) continue;
      if (!pattern.empty()) pattern += L';';
      pattern += *wide == L"*" ? L"*.*" : L"*." + *wide;
    }
    auto name = to_utf16(filter.name);
    if (pattern.empty() || !name) continue;
    names.push_back(std::move(*name));
    patterns.push_back(std::move(pattern));
  }
  if (names.empty()) return;
  std::vector<COMDLG_FILTERSPEC> specs;
  for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
  dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  // A saved name typed without an extension gets the first type's, as Windows users expect.
  const auto& first = filters.front().extensions;
  if (!first.empty() && first.front() != "*") {
    if (auto extension = to_utf16(first.front())) dialog->SetDefaultExtension(extension->c_str());
  }
}

// The common open or save dialog, modal to `owner`, run until the user closes it: the chosen paths, none when
// cancelled (or when the system could not show it, which the seam cannot tell apart).
std::vector<std::string> choose_files(HWND owner, const FileDialog& spec) {
  ComPtr<IFileDialog> dialog;
  if (FAILED(::CoCreateInstance(spec.save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                spec.save ? IID_IFileSaveDialog : IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.GetAddressOf())))) {
    return {};
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM;
  if (spec.save) {
    options |= FOS_OVERWRITEPROMPT;
  } else {
    if (spec.directory) options |= FOS_PICKFOLDERS;
    if (spec.multiple) options |= FOS_ALLOWMULTISELECT;
  }
  dialog->SetOptions(options);
  if (auto title = to_utf16(spec.title); title && !title->empty()) dialog->SetTitle(title->c_str());
  if (!spec.directory || spec.save) set_file_types(dialog.Get(), spec.filters);
  if (auto path = spec.default_path ? system_path(*spec.default_path) : std::nullopt; path && !path->empty()) {
    const DWORD attributes = ::GetFileAttributesW(path->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (auto folder = shell_item(*path)) dialog->SetDefaultFolder(folder.Get());
    } else {
      const auto slash = path->find_last_of(L'\\');
      if (slash != std::wstring::npos) {
        if (auto folder = shell_item(path->substr(0, std::max<std::size_t>(slash, 1)))) {
          dialog->SetDefaultFolder(folder.Get());
        }
      }
      if (spec.save) dialog->SetFileName(path->substr(slash == std::wstring::npos ? 0 : slash + 1).c_str());
    }
  }
  if (FAILED(dialog->Show(owner))) return {};  // HRESULT_FROM_WIN32(ERROR_CANCELLED) when the user cancelled
  std::vector<std::string> chosen;
  if (spec.save) {
    ComPtr<IShellItem> item;
    if (SUCCEEDED(dialog->GetResult(item.GetAddressOf()))) {
      if (auto path = file_system_path(item.Get())) chosen.push_back(std::move(*path));
    }
    return chosen;
  }
  auto open = query<IFileOpenDialog>(dialog, IID_IFileOpenDialog);
  ComPtr<IShellItemArray> items;
  if (!open || FAILED(open->GetResults(items.GetAddressOf()))) return chosen;
  DWORD count = 0;
  items->GetCount(&count);
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IShellItem> item;
    if (FAILED(items->GetItemAt(i, item.GetAddressOf()))) continue;
    if (auto path = file_system_path(item.Get())) chosen.push_back(std::move(*path));
  }
  return chosen;
}

// `text` cut to fit a fixed field of NOTIFYICONDATAW, at a character boundary, always terminated.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::string& text) {
  std::wstring wide = to_utf16(text).value_or(L"");
  std::size_t length = std::min(wide.size(), N - 1);
  if (length > 0 && length < wide.size() && IS_HIGH_SURROGATE(wide[length - 1])) --length;
  std::copy_n(wide.begin(), length, field);
  field[length] = L'\0';
}

// Notifications: each one an icon of ours in the notification area showing its balloon, removed when the
// balloon is gone (hidden, timed out or clicked), after a while in any case, and when the desktop goes.
class Notifications {
 public:
  static constexpr UINT kCallback = WM_APP + 1;
  static constexpr UINT kRemoveAfterMs = 30'000;

  Notifications() : hwnd_(message_window(kNotificationClass, &Notifications::proc, this)) {}
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;
  ~Notifications() {
    for (UINT id : shown_) remove(id);
    if (hwnd_) ::DestroyWindow(hwnd_);
  }

  std::expected<void, Error> show(const Notification& notification) {
    if (!hwnd_) return std::unexpected(Error{"notifications have no window to come from"});
    NOTIFYICONDATAW data = base(next_id_);
    data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO | NIF_MESSAGE;
    data.uCallbackMessage = kCallback;
    // The program's own icon (its icon group), the system's application icon for a program without one.
    data.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512));
    if (!data.hIcon) data.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    copy_field(data.szTip, notification.app_name);
    copy_field(data.szInfoTitle, notification.title);
    copy_field(data.szInfo, notification.body.empty() ? std::string(" ") : notification.body);  // empty: no balloon
    data.dwInfoFlags = NIIF_INFO;
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) {
      return std::unexpected(
          Error{"notifications need the notification area of the taskbar, and there is none to show them in"});
    }
    const UINT id = next_id_++;
    shown_.insert(id);
    ::SetTimer(hwnd_, id, kRemoveAfterMs, nullptr);
    return {};
  }

 private:
  NOTIFYICONDATAW base(UINT id) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = hwnd_;
    data.uID = id;
    return data;
  }

  void remove(UINT id) {
    NOTIFYICONDATAW data = base(id);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    ::KillTimer(hwnd_, id);
  }

  void gone(UINT id) {
    if (shown_.erase(id)) remove(id);
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    } else if (auto* self = reinterpret_cast<Notifications*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
      if (message == WM_TIMER) return self->gone(static_cast<UINT>(wparam)), 0;
      // Without NOTIFYICON_VERSION_4 the icon's id comes in wParam and the event in lParam.
      const UINT event = static_cast<UINT>(lparam);
      if (message == kCallback &&
          (event == NIN_BALLOONHIDE || event == NIN_BALLOONTIMEOUT || event == NIN_BALLOONUSERCLICK)) {
        return self->gone(static_cast<UINT>(wparam)), 0;
      }
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }

  HWND hwnd_ = nullptr;
  std::set<UINT> shown_;
  UINT next_id_ = 1;
};

class ClipboardLock {
 public:
  ClipboardLock() : open_(::OpenClipboard(nullptr)) {}
  ClipboardLock(const ClipboardLock&) = delete;
  ClipboardLock& operator=(const ClipboardLock&) = delete;
  ~ClipboardLock() {
    if (open_) ::CloseClipboard();
  }
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

class Win32Desktop final : public Desktop {
 public:
  std::optional<std::string> locale() const override {
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    const int length = ::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    if (length <= 1) return std::nullopt;
    return to_utf8(std::wstring_view(name, static_cast<std::size_t>(length - 1)));
  }

  void write_clipboard_text(const std::string& text) override {
    auto wide = to_utf16(text);
    if (!wide) return;
    ClipboardLock clipboard;
    if (!clipboard) return;
    const std::size_t bytes = (wide->size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory) return;
    std::memcpy(::GlobalLock(memory), wide->c_str(), bytes);
    ::GlobalUnlock(memory);
    ::EmptyClipboard();
    if (!::SetClipboardData(CF_UNICODETEXT, memory)) ::GlobalFree(memory);  // the clipboard owns it once set
  }

  void read_clipboard_text(std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> text;
    {
      ClipboardLock clipboard;
      HANDLE data = clipboard ? ::GetClipboardData(CF_UNICODETEXT) : nullptr;
      if (data) {
        if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
          text = to_utf8(chars);
          ::GlobalUnlock(data);
        }
      }
    }
    done(std::move(text));
  }

  std::expected<void, Error> open_with_default_handler(const std::string& value) override {
    auto target = to_utf16(value);
    if (!target) return std::unexpected(target.error());
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = target->c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return std::unexpected(last_error());
    return {};
  }

  // Both dialogs run from the loop, after the page's call has returned (DialogQueue says why).
  void show_message(PlatformWindow* parent, MessageBox box, std::function<void(bool)> done) override {
    dialogs_.post(owner_of(parent), [box = std::move(box), done = std::move(done)](std::optional<HWND> owner) {
      static constexpr UINT kIcons[] = {MB_ICONINFORMATION, MB_ICONWARNING, MB_ICONERROR};
      static constexpr UINT kButtons[] = {MB_OK, MB_OKCANCEL, MB_YESNO};
      auto title = to_utf16(box.title);
      auto message = to_utf16(box.message);
      if (!owner || !title || !message) return done(false);
      const int answer = ::MessageBoxW(*owner, message->c_str(), title->c_str(),
                                       kIcons[static_cast<int>(box.kind)] | kButtons[static_cast<int>(box.buttons)]);
      done(answer == IDOK || answer == IDYES);
    });
  }

  void show_file_dialog(PlatformWindow* parent, FileDialog dialog,
                        std::function<void(std::vector<std::string>)> done) override {
    dialogs_.post(owner_of(parent), [dialog = std::move(dialog), done = std::move(done)](std::optional<HWND> owner) {
      done(owner ? choose_files(*owner, dialog) : std::vector<std::string>{});
    });
  }

  void notify(Notification notification, std::function<void(std::expected<void, Error>)> done) override {
    done(notifications_.show(notification));
  }

  std::expected<void, Error> grab_shortcut(const Shortcut& shortcut, std::function<void()> pressed) override {
    return hot_keys_.grab(shortcut, std::move(pressed));
  }
  void release_shortcut(const Shortcut& shortcut) override { hot_keys_.release(shortcut); }

 private:
  // The window by its handle: the window object may be gone by the time the dialog runs.
  static HWND owner_of(PlatformWindow* parent) { return parent ? static_cast<HWND>(parent->native()) : nullptr; }

  HotKeys hot_keys_;
  Notifications notifications_;
  DialogQueue dialogs_;
};

}  // namespace
}  // namespace win32

std::expected<std::unique_ptr<Desktop>, Error> make_desktop() { return std::make_unique<win32::Win32Desktop>(); }

}  // namespace shell
