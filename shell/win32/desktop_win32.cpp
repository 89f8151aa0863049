// The desktop services on Windows: the user's language, clipboard text, the default handler and message
// boxes, system-wide shortcuts (RegisterHotKey on a message-only window of the desktop's own). File dialogs and
// notifications are not written for Windows yet and say so.
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <map>
#include <memory>

#include <fmt/core.h>

#include "shell/desktop.hpp"
#include "shell/platform.hpp"
#include "shell/win32/support.hpp"
#include "shell/win32/virtual_keys.hpp"  // its codes are checked against the system's here

namespace shell {
namespace win32 {
namespace {

const Error kNotYet{"not available in the Windows build yet"};
constexpr wchar_t kHotKeyClass[] = L"Lumavo.Shortcuts";

// The shell's modifier bits as RegisterHotKey's, and the pair WM_HOTKEY reports (modifiers low, key high).
UINT hot_key_modifiers(unsigned modifiers) {
  return (modifiers & Shortcut::shift ? MOD_SHIFT : 0) | (modifiers & Shortcut::control ? MOD_CONTROL : 0) |
         (modifiers & Shortcut::alt ? MOD_ALT : 0) | (modifiers & Shortcut::super ? MOD_WIN : 0);
}

// System-wide shortcuts: registered for a message-only window that receives their WM_HOTKEY on the UI thread.
class HotKeys {
 public:
  HotKeys() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window{};
    window.cbSize = sizeof(window);
    window.lpfnWndProc = &HotKeys::proc;
    window.hInstance = instance;
    window.lpszClassName = kHotKeyClass;
    ::RegisterClassExW(&window);  // fails harmlessly when a desktop made before registered it
    hwnd_ = ::CreateWindowExW(0, kHotKeyClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  }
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

  void show_message(PlatformWindow* parent, MessageBox box, std::function<void(bool)> done) override {
    static constexpr UINT kIcons[] = {MB_ICONINFORMATION, MB_ICONWARNING, MB_ICONERROR};
    static constexpr UINT kButtons[] = {MB_OK, MB_OKCANCEL, MB_YESNO};
    auto title = to_utf16(box.title);
    auto message = to_utf16(box.message);
    if (!title || !message) return done(false);
    HWND owner = parent ? static_cast<HWND>(parent->native()) : nullptr;
    const int answer = ::MessageBoxW(owner, message->c_str(), title->c_str(),
                                     kIcons[static_cast<int>(box.kind)] | kButtons[static_cast<int>(box.buttons)]);
    done(answer == IDOK || answer == IDYES);
  }

  void show_file_dialog(PlatformWindow*, FileDialog, std::function<void(std::vector<std::string>)> done) override {
    done({});  // as if cancelled: no dialog exists here yet
  }

  void notify(Notification, std::function<void(std::expected<void, Error>)> done) override {
    done(std::unexpected(kNotYet));
  }

  std::expected<void, Error> grab_shortcut(const Shortcut& shortcut, std::function<void()> pressed) override {
    return hot_keys_.grab(shortcut, std::move(pressed));
  }
  void release_shortcut(const Shortcut& shortcut) override { hot_keys_.release(shortcut); }

 private:
  HotKeys hot_keys_;
};

}  // namespace
}  // namespace win32

std::expected<std::unique_ptr<Desktop>, Error> make_desktop() { return std::make_unique<win32::Win32Desktop>(); }

}  // namespace shell
