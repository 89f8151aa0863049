// What the page services need of the desktop beyond windows and web views: the user's language, the
// clipboard, default handlers, dialogs, notifications and system-wide shortcuts. The core sees only this
// interface; each backend implements it in its desktop.cpp (the contract: shell/backend.hpp).
#pragma once

#include <compare>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"

namespace shell {

class PlatformWindow;

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageBox {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialog {
  bool save = false;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

struct Notification {
  std::string app_name;
  std::string title;
  std::string body;
};

// A system-wide key combination: modifier bits and a key by its name in shell/keys.hpp ("K", "F5", "Space").
struct Shortcut {
  enum Modifier : unsigned { shift = 1, control = 2, alt = 4, super = 8 };
  unsigned modifiers = 0;
  std::string key;
  friend auto operator<=>(const Shortcut&, const Shortcut&) = default;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The user's language as a BCP 47 tag ("en-US"), if set.
  virtual std::optional<std::string> locale() const = 0;

  virtual void write_clipboard_text(const std::string& text) = 0;
  // Answers with the clipboard's text, or nothing when it holds none.
  virtual void read_clipboard_text(std::function<void(std::optional<std::string>)> done) = 0;

  // Asks the system's default handler for `value` (an address) to open it.
  virtual std::expected<void, Error> open_with_default_handler(const std::string& value) = 0;

  // Dialogs answer once, when the user (or the program) closes them. `parent` may be null.
  virtual void show_message(PlatformWindow* parent, MessageBox box, std::function<void(bool accepted)> done) = 0;
  // Answers with the chosen paths, none when cancelled.
  virtual void show_file_dialog(PlatformWindow* parent, FileDialog dialog,
                                std::function<void(std::vector<std::string>)> done) = 0;

  virtual void notify(Notification notification, std::function<void(std::expected<void, Error>)> done) = 0;

  // `pressed` runs on the UI thread each time the shortcut is pressed, until it is released.
  virtual std::expected<void, Error> grab_shortcut(const Shortcut& shortcut, std::function<void()> pressed) = 0;
  virtual void release_shortcut(const Shortcut& shortcut) = 0;
};

// The backend of this build; needs the platform to be initialised first.
std::expected<std::unique_ptr<Desktop>, Error> make_desktop();

}  // namespace shell
