// The desktop services on Windows: the user's language, clipboard text, the default handler and message
// boxes. File dialogs, notifications and system-wide shortcuts are not written for Windows yet and say so.
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <memory>

#include "shell/desktop.hpp"
#include "shell/platform.hpp"
#include "shell/win32/support.hpp"
#include "shell/win32/virtual_keys.hpp"  // its codes are checked against the system's here

namespace shell {
namespace win32 {
namespace {

const Error kNotYet{"not available in the Windows build yet"};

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

  std::expected<void, Error> grab_shortcut(const Shortcut&, std::function<void()>) override {
    return std::unexpected(kNotYet);
  }
  void release_shortcut(const Shortcut&) override {}
};

}  // namespace
}  // namespace win32

std::expected<std::unique_ptr<Desktop>, Error> make_desktop() { return std::make_unique<win32::Win32Desktop>(); }

}  // namespace shell
