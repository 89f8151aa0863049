// The desktop on GTK 3: GLib's language names, the GTK clipboard, GIO's default handlers, GTK dialogs,
// notifications over the session bus, and system-wide shortcuts as passive key grabs on the X root window.
#include <map>
#include <utility>

#include <fmt/core.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include "shell/desktop.hpp"
#include "shell/glib/gptr.hpp"
#include "shell/gtk/keysyms.hpp"
#include "shell/platform.hpp"

namespace shell {
namespace gtk {
namespace {

GtkWindow* gtk_window_of(PlatformWindow* window) { return window ? GTK_WINDOW(window->native()) : nullptr; }

// A dialog's pending answer: given once, on its response or, failing that, when it is destroyed.
template <typename T>
struct Pending {
  std::function<void(T)> done;
  T if_closed;
  void answer(T value) {
    if (auto d = std::exchange(done, nullptr)) d(std::move(value));
  }
};

template <typename T>
void watch(GtkWidget* dialog, Pending<T>* pending, void (*on_response)(GtkDialog*, int, gpointer)) {
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
        auto* waiting = static_cast<Pending<T>*>(p);
        waiting->answer(waiting->if_closed);
      }),
      pending, [](gpointer p, GClosure*) { delete static_cast<Pending<T>*>(p); }, G_CONNECT_DEFAULT);
}

unsigned x_modifiers(unsigned modifiers) {
  const std::pair<unsigned, unsigned> kMap[] = {{Shortcut::shift, ShiftMask},
                                                {Shortcut::control, ControlMask},
                                                {Shortcut::alt, Mod1Mask},
                                                {Shortcut::super, Mod4Mask}};
  unsigned mask = 0;
  for (auto [ours, x] : kMap) {
    if (modifiers & ours) mask |= x;
  }
  return mask;
}

// Caps Lock and Num Lock must not stop a shortcut: each is grabbed with and without them.
constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class GtkDesktop final : public Desktop {
 public:
  GtkDesktop() {
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display)) {
      x11_ = display;
      gdk_window_add_filter(gdk_get_default_root_window(), &GtkDesktop::on_root_event, this);
    }
  }
  ~GtkDesktop() override {
    for (const auto& [key, _] : grabs_) ungrab(key);
    if (x11_) gdk_window_remove_filter(gdk_get_default_root_window(), &GtkDesktop::on_root_event, this);
  }

  std::optional<std::string> locale() const override {
    // The first of the user's languages that names one, "en_US.UTF-8" read as "en-US".
    for (const char* const* name = g_get_language_names(); *name; ++name) {
      std::string tag = *name;
      tag = tag.substr(0, tag.find_first_of(".@"));
      if (tag.empty() || tag == "C" || tag == "POSIX") continue;
      std::ranges::replace(tag, '_', '-');
      return tag;
    }
    return std::nullopt;
  }

  void write_clipboard_text(const std::string& text) override {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
  }

  void read_clipboard_text(std::function<void(std::optional<std::string>)> done) override {
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<std::function<void(std::optional<std::string>)>> finish(
              static_cast<std::function<void(std::optional<std::string>)>*>(data));
          (*finish)(text ? std::optional<std::string>(text) : std::nullopt);
        },
        new std::function<void(std::optional<std::string>)>(std::move(done)));
  }

  std::expected<void, Error> open_with_default_handler(const std::string& value) override {
    GError* raw = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(value.c_str(), nullptr, &raw);
    GErrorPtr error(raw);
    if (!opened) {
      return std::unexpected(
          Error{fmt::format("no default handler opened the value: {}", error ? error_text(error) : "unknown error")});
    }
    return {};
  }

  void show_message(PlatformWindow* parent, MessageBox box, std::function<void(bool)> done) override {
    const std::pair<MessageKind, GtkMessageType> kTypes[] = {{MessageKind::info, GTK_MESSAGE_INFO},
                                                             {MessageKind::warning, GTK_MESSAGE_WARNING},
                                                             {MessageKind::error, GTK_MESSAGE_ERROR}};
    const std::pair<MessageButtons, GtkButtonsType> kButtons[] = {{MessageButtons::ok, GTK_BUTTONS_OK},
                                                                  {MessageButtons::ok_cancel, GTK_BUTTONS_OK_CANCEL},
                                                                  {MessageButtons::yes_no, GTK_BUTTONS_YES_NO}};
    GtkMessageType type = std::ranges::find(kTypes, box.kind, &std::pair<MessageKind, GtkMessageType>::first)->second;
    GtkButtonsType buttons =
        std::ranges::find(kButtons, box.buttons, &std::pair<MessageButtons, GtkButtonsType>::first)->second;
    GtkWidget* dialog = gtk_message_dialog_new(
        gtk_window_of(parent), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        buttons, "%s", box.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    auto* pending = new Pending<bool>{std::move(done), false};
    watch(
        dialog, pending, +[](GtkDialog* d, int response, gpointer p) {
          static_cast<Pending<bool>*>(p)->answer(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
          gtk_widget_destroy(GTK_WIDGET(d));
        });
    gtk_widget_show(dialog);
  }

  void show_file_dialog(PlatformWindow* parent, FileDialog spec,
                        std::function<void(std::vector<std::string>)> done) override {
    GtkFileChooserAction action = spec.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : spec.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(spec.title.c_str(), gtk_window_of(parent), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                    spec.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, spec.multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& f : spec.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    if (spec.default_path) {
      GChars dir(g_path_get_dirname(spec.default_path->c_str()));
      GChars base(g_path_get_basename(spec.default_path->c_str()));
      if (g_file_test(spec.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, spec.default_path->c_str());
      } else {
        gtk_file_chooser_set_current_folder(chooser, dir.get());
        if (spec.save) gtk_file_chooser_set_current_name(chooser, base.get());
      }
    }
    auto* pending = new Pending<std::vector<std::string>>{std::move(done), {}};
    watch(
        dialog, pending, +[](GtkDialog* d, int response, gpointer p) {
          std::vector<std::string> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            for (GSList* f = files; f; f = f->next) {
              chosen.emplace_back(static_cast<char*>(f->data));
              g_free(f->data);
            }
            g_slist_free(files);
          }
          static_cast<Pending<std::vector<std::string>>*>(p)->answer(std::move(chosen));
          gtk_widget_destroy(GTK_WIDGET(d));
        });
    gtk_widget_show(dialog);
  }

  void notify(Notification n, std::function<void(std::expected<void, Error>)> done) override {
    // Only a session bus that is already there: starting one for a notification would outlive the program.
    GChars bus_socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS") && !g_file_test(bus_socket.get(), G_FILE_TEST_EXISTS)) {
      return done(std::unexpected(Error{"notifications need a desktop session: there is no session bus"}));
    }
    struct Call {
      Notification n;
      std::function<void(std::expected<void, Error>)> done;
    };
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
          auto* call = static_cast<Call*>(data);
          GError* raw = nullptr;
          GDBusConnection* bus = g_bus_get_finish(result, &raw);
          GErrorPtr error(raw);
          if (!bus) {
            std::unique_ptr<Call> owned(call);
            return owned->done(std::unexpected(Error{fmt::format("notifications need a desktop session: {}",
                                                                 error ? error_text(error) : "no session bus")}));
          }
          GPtr<GDBusConnection> held = adopt(bus);
          GVariantBuilder actions, hints;
          g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
          g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
          g_dbus_connection_call(
              bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
              "Notify",
              g_variant_new("(susssasa{sv}i)", call->n.app_name.c_str(), 0u, "", call->n.title.c_str(),
                            call->n.body.c_str(), &actions, &hints, -1),
              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr,
              +[](GObject* source, GAsyncResult* res, gpointer data2) {
                std::unique_ptr<Call> owned(static_cast<Call*>(data2));
                GError* raw_err = nullptr;
                GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &raw_err));
                GErrorPtr err(raw_err);
                if (!reply) {
                  return owned->done(std::unexpected(Error{
                      fmt::format("no notification server answered: {}", err ? error_text(err) : "unknown error")}));
                }
                owned->done({});
              },
              call);
        },
        new Call{std::move(n), std::move(done)});
  }

  std::expected<void, Error> grab_shortcut(const Shortcut& shortcut, std::function<void()> pressed) override {
    if (!x11_) return std::unexpected(Error{"system-wide shortcuts need an X11 display"});
    Display* dpy = GDK_DISPLAY_XDISPLAY(x11_);
    auto name = keysym_name(shortcut.key);
    KeySym sym = name ? XStringToKeysym(name->c_str()) : NoSymbol;
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (code == 0) return std::unexpected(Error{fmt::format("the keyboard has no key `{}`", shortcut.key)});
    Key key{code, x_modifiers(shortcut.modifiers)};
    gdk_x11_display_error_trap_push(x11_);
    for (unsigned extra : kIgnored) {
      XGrabKey(dpy, key.code, key.mask | extra, gdk_x11_get_default_root_xwindow(), False, GrabModeAsync,
               GrabModeAsync);
    }
    if (gdk_x11_display_error_trap_pop(x11_) != 0) {
      ungrab(key);
      return std::unexpected(Error{"the shortcut is taken by another program"});
    }
    grabs_[key] = {shortcut, std::move(pressed)};
    return {};
  }

  void release_shortcut(const Shortcut& shortcut) override {
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
      if (it->second.first == shortcut) {
        ungrab(it->first);
        grabs_.erase(it);
        return;
      }
    }
  }

 private:
  struct Key {
    KeyCode code;
    unsigned mask;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  void ungrab(const Key& key) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(x11_);
    gdk_x11_display_error_trap_push(x11_);
    for (unsigned extra : kIgnored) XUngrabKey(dpy, key.code, key.mask | extra, gdk_x11_get_default_root_xwindow());
    gdk_x11_display_error_trap_pop_ignored(x11_);
  }

  static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer self) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
    auto& grabs = static_cast<GtkDesktop*>(self)->grabs_;
    unsigned mask = event->xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    auto it = grabs.find(Key{static_cast<KeyCode>(event->xkey.keycode), mask});
    if (it == grabs.end()) return GDK_FILTER_CONTINUE;
    auto pressed = it->second.second;  // a copy: the callback may release the shortcut
    pressed();
    return GDK_FILTER_REMOVE;
  }

  GdkDisplay* x11_ = nullptr;
  std::map<Key, std::pair<Shortcut, std::function<void()>>> grabs_;
};

}  // namespace
}  // namespace gtk

std::expected<std::unique_ptr<Desktop>, Error> make_desktop() {
  if (!gdk_display_get_default()) return std::unexpected(Error{"the desktop needs an open display"});
  return std::make_unique<gtk::GtkDesktop>();
}

}  // namespace shell
