// The GTK 3 + WebKitGTK 4.1 backend: one GtkWindow and one WebKitWebView per window, one web context, the
// program origin as a custom secure scheme, and the bridge's message handler with its page-side script.
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/core.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "shell/gtk/context_menu.hpp"
#include "shell/gtk/environment.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/pinned_trust.hpp"
#include "shell/gtk/recovery.hpp"
#include "shell/gtk/size_limits.hpp"
#include "shell/platform.hpp"
#include "shell/url.hpp"

namespace shell {
namespace gtk {
namespace {

using nlohmann::json;

constexpr const char* kHandlerName = "lumavo";

// How long after the main window's page has loaded, or after another window has closed, the next window's web
// view starts to warm up: the page that is up gets its first paint before a second web process competes for
// the processors.
constexpr guint kWarmViewDelayMs = 500;

std::string js_string(std::string_view text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Runs first in the top frame of our own pages, before any page script: the window's label, and `post`, which
// sends a call's JSON text to the host behind the run's key and resolves with the host's answer text. The key
// lives only in this closure, and the handler's postMessage is bound now, before a page script could wrap it.
// The handler is visible to every frame, but a frame of another origin cannot reach this closure, so its
// messages arrive without the key and are refused.
std::string bridge_script(std::string_view origin, std::string_view label, std::string_view key) {
  return fmt::format(R"JS((() => {{
  if (location.origin !== {0}) return;
  const key = {2};
  const handler = window.webkit.messageHandlers.{3};
  const send = handler.postMessage.bind(handler);
  const post = (text) =>
      typeof text === "string" ? send(key + text) : Promise.reject(new TypeError("a bridge call is JSON text"));
  Object.defineProperty(window, "__LUMAVO__", {{
    value: Object.freeze({{ label: {1}, post }}), enumerable: false, configurable: false, writable: false,
  }});
}})();)JS",
                     js_string(origin), js_string(label), js_string(key), kHandlerName);
}

// The allow-list pattern of the bridge script for pages of `origin`. The engine's patterns are scheme://host/path
// and a pattern naming a port matches no page at all, so the pattern leaves the port out and the script
// checks the exact origin, port included, before it does anything.
std::string user_script_pattern(std::string_view origin) {
  auto url = parse_url(origin);
  if (!url) return std::string(origin) + "/*";
  return fmt::format("{}://{}/*", url->scheme, url->host);
}

// Hands an event record or a late answer to our own page's bridge, and to nothing else the window may show
// by then.
std::string dom_event_script(std::string_view origin, std::string_view type, std::string_view detail) {
  return fmt::format("if (location.origin === {0}) window.dispatchEvent(new CustomEvent({1}, {{ detail: {2} }}));",
                     js_string(origin), js_string(type), js_string(detail));
}

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Centres the window in the work area of its monitor (the primary one before it is shown): the window
// manager's own placement may not exist.
void center(GtkWindow* w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  GdkMonitor* monitor = g ? gdk_display_get_monitor_at_window(display, g) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

class GtkPlatform;

class GtkPlatformWindow final : public PlatformWindow {
 public:
  GtkPlatformWindow(GtkPlatform& platform, std::string label) : platform_(platform), label_(std::move(label)) {}
  ~GtkPlatformWindow() override;

  std::expected<void, Error> open(const WindowOptions& options, const std::string& url);
  void deliver_event(const std::string& record) override;
  void deliver_answer(const std::string& envelope) override;
  void evaluate(std::string body, std::function<void(std::expected<json, Error>)> done) override;
  WindowState state() const override;
  void apply(const WindowChange& change) override;
  void close() override;
  void* native() override { return window_.get(); }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  void dispatch_dom_event(std::string_view type, std::string_view detail);

  GtkPlatform& platform_;
  std::string label_;
  GPtr<WebKitUserContentManager> content_;
  GPtr<GtkWidget> window_;
  WebKitWebView* view_ = nullptr;  // owned by window_
  gulong message_handler_ = 0;
  gulong destroy_handler_ = 0;
  bool destroyed_ = false;
};

// A web view whose web process is already running, with the content manager it was made with. A window
// takes it instead of making its own, so its page starts loading without waiting for a process to start.
struct WarmView {
  GPtr<WebKitUserContentManager> content;
  GPtr<GtkWidget> view;
};

class GtkPlatform final : public Platform {
 public:
  GtkPlatform(PlatformDelegate& delegate, PlatformSettings settings)
      : delegate_(delegate), settings_(std::move(settings)), loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~GtkPlatform() override {
    if (warm_timer_) g_source_remove(warm_timer_);
    warm_.reset();
    g_main_loop_unref(loop_);
  }

  std::expected<void, Error> init();
  std::expected<std::unique_ptr<PlatformWindow>, Error> create_window(const WindowOptions& options,
                                                                      const std::string& url) override;
  void run() override { g_main_loop_run(loop_); }
  void quit() override { g_main_loop_quit(loop_); }
  void post(std::function<void()> work) override;

  PlatformDelegate& delegate() { return delegate_; }
  const PlatformSettings& settings() const { return settings_; }
  WebKitWebContext* context() const { return context_.get(); }
  GdkPixbuf* icon() const { return icon_.get(); }

  // The program shows its main window and opens one more at a time (the player), so while the main window is
  // alone, one view is kept warm for the next window.
  std::optional<WarmView> take_warm_view() { return std::exchange(warm_, std::nullopt); }
  void window_opened() { ++windows_; }
  void window_closed() {
    --windows_;
    want_warm_view();
  }
  void want_warm_view();

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request);
  void warm_view();

  PlatformDelegate& delegate_;
  PlatformSettings settings_;
  GMainLoop* loop_;
  GPtr<WebKitWebContext> context_;
  std::unique_ptr<PinnedTrust> trust_;  // goes before the context it refers to
  GPtr<GdkPixbuf> icon_;
  int windows_ = 0;
  guint warm_timer_ = 0;
  std::optional<WarmView> warm_;
};

// Answers a scheme request with `body`, moved into the engine's stream without a copy. The type goes into
// the headers too: fetch() sees only the headers, not the response's content type.
void finish_with_body(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                      std::string body, std::initializer_list<std::pair<const char*, const char*>> extra_headers = {}) {
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  GPtr<WebKitURISchemeResponse> answer =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : extra_headers) soup_message_headers_replace(headers, name, value);
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// --- The local-file scheme. Its scope is empty: every request is refused and no file is read.
constexpr const char* kLocalFileScheme = "lumavo-file";

void refuse_local_file(WebKitURISchemeRequest* request, gpointer) {
  GChars path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
  finish_with_body(request, 403, "text/plain; charset=utf-8",
                   fmt::format("path `{}` is not allowed by the local-file scope",
                               path ? path.get() : webkit_uri_scheme_request_get_path(request)),
                   {{"Access-Control-Allow-Origin", "*"}});  // the refusal is readable anywhere
}
// --- end of the local-file scheme

std::expected<void, Error> GtkPlatform::init() {
  if (auto folders = prepare_engine_folders(); !folders) return folders;
  // The windows' class and application id come from these, and the desktop matches them to the program's
  // desktop entry, which is named after the identifier. Opening the display sets the class from the
  // program name with a capital first letter, so the class is set again after it.
  g_set_prgname(settings_.identifier.c_str());
  g_set_application_name(settings_.application_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(Error{"cannot open the display"});
  gdk_set_program_class(settings_.identifier.c_str());

  // Ephemeral: the program keeps nothing between runs.
  context_ = adopt(webkit_web_context_new_ephemeral());
  if (!context_) return std::unexpected(Error{"cannot create the web context"});
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  refuse_downloads(context_.get());

  webkit_web_context_register_uri_scheme(context_.get(), settings_.scheme.c_str(), &GtkPlatform::on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, settings_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, settings_.scheme.c_str());
  webkit_web_context_register_uri_scheme(context_.get(), kLocalFileScheme, &refuse_local_file, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalFileScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalFileScheme);

  auto trust = PinnedTrust::start(context_.get(), settings_.pinned_certificates);
  if (!trust) return std::unexpected(trust.error());
  trust_ = std::move(*trust);

  GBytes* pixels = g_bytes_new(settings_.icon.data(), settings_.icon.size());
  icon_ = adopt(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide, kIconSide * 4));
  g_bytes_unref(pixels);
  return {};
}

void GtkPlatform::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkPlatform*>(self)->serve(request);
}

void GtkPlatform::serve(WebKitURISchemeRequest* request) {
  auto fail = [request](std::string_view message) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%.*s", static_cast<int>(message.size()),
                                message.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  GError* parse_error = nullptr;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, &parse_error);
  if (!uri) {
    fail(parse_error->message);
    g_error_free(parse_error);
    return;
  }
  const char* host = g_uri_get_host(uri);
  std::string path = g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) path += std::string("?") + query;
  bool ours = host && settings_.host == host;
  g_uri_unref(uri);
  if (!ours) return fail("no such host in the program origin");

  auto response = delegate_.serve(path);
  if (!response) return fail(response.error().message);

  finish_with_body(request, response->status, std::string(response->content_type), std::move(response->body));
}

// An idle source on the default context: attaching one is thread-safe and wakes the loop, and unlike invoking
// directly it never runs the work inside the caller when the caller is the UI thread itself.
void GtkPlatform::post(std::function<void()> work) {
  using Work = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer held) -> gboolean {
        (*static_cast<Work*>(held))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer held) { delete static_cast<Work*>(held); });
}

std::expected<std::unique_ptr<PlatformWindow>, Error> GtkPlatform::create_window(const WindowOptions& options,
                                                                                 const std::string& url) {
  auto window = std::make_unique<GtkPlatformWindow>(*this, options.label);
  if (auto opened = window->open(options, url); !opened) return std::unexpected(opened.error());
  return window;
}

void GtkPlatform::want_warm_view() {
  if (windows_ != 1 || warm_ || warm_timer_) return;
  warm_timer_ = g_timeout_add(kWarmViewDelayMs, [](gpointer self) -> gboolean {
    auto* platform = static_cast<GtkPlatform*>(self);
    platform->warm_timer_ = 0;
    platform->warm_view();
    return G_SOURCE_REMOVE;
  }, this);
}

// A blank document starts the view's web process; the window that takes the view loads its page in the same
// process, since a blank document binds the process to no site.
void GtkPlatform::warm_view() {
  if (windows_ != 1 || warm_) return;
  GPtr<WebKitUserContentManager> content = adopt(webkit_user_content_manager_new());
  GPtr<GtkWidget> view = sink(GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                                       "user-content-manager", content.get(), nullptr)));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view.get()), "about:blank");
  warm_ = WarmView{std::move(content), std::move(view)};
}

std::expected<void, Error> GtkPlatformWindow::open(const WindowOptions& options, const std::string& url) {
  // What this platform cannot do for one window is refused, not ignored.
  if (options.content_protected) {
    return std::unexpected(Error{"window option `contentProtected` cannot be honoured: X11 cannot keep a window's "
                                 "content from being captured"});
  }
  if (options.theme) {
    return std::unexpected(Error{"window option `theme` cannot be honoured: each window follows the desktop's light "
                                 "or dark setting"});
  }
  const auto& settings = platform_.settings();
  std::optional<WarmView> warm = platform_.take_warm_view();
  content_ = warm ? std::move(warm->content) : adopt(webkit_user_content_manager_new());
  // Only our own pages, and only their top frame, get the label and the way to the host.
  std::string pattern = user_script_pattern(settings.origin);
  const gchar* allow[] = {pattern.c_str(), nullptr};
  std::string bridge = bridge_script(settings.origin, options.label, settings.bridge_key);
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kHandlerName,
                                                                              nullptr)) {
    return std::unexpected(Error{"cannot register the bridge's message handler"});
  }
  message_handler_ = g_signal_connect(content_.get(), "script-message-with-reply-received::lumavo",
                                      G_CALLBACK(&GtkPlatformWindow::on_message), this);

  // Held here until the window holds it.
  GPtr<GtkWidget> view = warm ? std::move(warm->view)
                              : sink(GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", platform_.context(),
                                                             "user-content-manager", content_.get(), nullptr)));
  view_ = WEBKIT_WEB_VIEW(view.get());
  if (options.user_agent) webkit_settings_set_user_agent(webkit_web_view_get_settings(view_), options.user_agent->c_str());
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkPlatformWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkPlatformWindow::on_load_changed), this);
  reload_lost_pages(view_, label_, [this] { platform_.delegate().on_page_lost(label_); });
  trim_context_menus(view_);

  window_ = retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* w = GTK_WINDOW(window_.get());
  gtk_window_set_title(w, options.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(options.width), static_cast<int>(options.height));
  gtk_window_set_resizable(w, options.resizable);
  gtk_window_set_decorated(w, options.decorations);
  gtk_window_set_deletable(w, options.closable);
  gtk_window_set_keep_above(w, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, options.skip_taskbar);
  gtk_window_set_focus_on_map(w, options.focus);
  gtk_window_set_icon(w, platform_.icon());
  auto limit = [](const std::optional<double>& v) { return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt; };
  size_limits(w) = {limit(options.min_width), limit(options.min_height), limit(options.max_width), limit(options.max_height)};
  apply_size_limits(w);
  if (options.center) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  } else if (options.x && options.y) {
    gtk_window_move(w, static_cast<int>(*options.x), static_cast<int>(*options.y));
  }
  if (options.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_.get()))) {
      gtk_widget_set_visual(window_.get(), visual);
    }
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (options.maximized) gtk_window_maximize(w);
  if (options.fullscreen) gtk_window_fullscreen(w);

  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view_));
  if (!options.file_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view_));
  if (!options.maximizable || !options.minimizable || !options.closable) {
    // The window manager's buttons and menu: with GDK_FUNC_ALL, each function named is one taken away.
    // GTK sets these itself on realizing a window that cannot be closed; this replaces that with the whole set.
    gtk_widget_realize(window_.get());
    int functions = GDK_FUNC_ALL | (options.maximizable ? 0 : GDK_FUNC_MAXIMIZE) |
                    (options.minimizable ? 0 : GDK_FUNC_MINIMIZE) | (options.closable ? 0 : GDK_FUNC_CLOSE);
    gdk_window_set_functions(gtk_widget_get_window(window_.get()), static_cast<GdkWMFunction>(functions));
  }
  destroy_handler_ = g_signal_connect(window_.get(), "destroy", G_CALLBACK(&GtkPlatformWindow::on_destroy), this);
  platform_.window_opened();
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  if (options.visible) gtk_widget_show(window_.get());
  return {};
}

GtkPlatformWindow::~GtkPlatformWindow() {
  if (content_ && message_handler_) g_signal_handler_disconnect(content_.get(), message_handler_);
  if (window_ && destroy_handler_) g_signal_handler_disconnect(window_.get(), destroy_handler_);
  if (window_ && !destroyed_) gtk_widget_destroy(window_.get());
}

void GtkPlatformWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkPlatformWindow*>(self);
  window->destroyed_ = true;
  window->platform_.window_closed();
  // The delegate may delete this window object; nothing of it is touched afterwards.
  std::string label = window->label_;
  window->platform_.delegate().on_window_destroyed(label);
}

void GtkPlatformWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkPlatformWindow*>(self)->platform_.want_warm_view();
}

// Our windows show our own pages only: a navigation or a new window anywhere else (a link, `location`, a
// form, window.open) is refused and nothing opens elsewhere. The view goes with the window, so `self` is
// alive whenever the view asks.
gboolean GtkPlatformWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A view that was kept warm has the blank document it started on in its history; going back there would
  // leave an empty window.
  const bool back_to_blank =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD && uri &&
      std::strcmp(uri, "about:blank") == 0;
  if (uri && !back_to_blank && static_cast<GtkPlatformWindow*>(self)->platform_.delegate().may_show(uri)) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

WindowState GtkPlatformWindow::state() const {
  GtkWindow* w = GTK_WINDOW(window_.get());
  WindowState s;
  const char* title = gtk_window_get_title(w);
  s.title = title ? title : "";
  gtk_window_get_position(w, &s.x, &s.y);
  gtk_window_get_size(w, &s.width, &s.height);
  s.outer_width = s.width;
  s.outer_height = s.height;
  s.scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));  // GTK 3 scales by whole factors only
  s.visible = gtk_widget_get_visible(GTK_WIDGET(w));
  s.focused = gtk_window_is_active(w);
  s.resizable = gtk_window_get_resizable(w);
  s.decorated = gtk_window_get_decorated(w);
  s.maximized = gtk_window_is_maximized(w);
  if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(g, &frame);
    s.outer_width = frame.width;
    s.outer_height = frame.height;
    GdkWindowState state = gdk_window_get_state(g);
    s.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    s.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    s.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
  }
  return s;
}

void GtkPlatformWindow::apply(const WindowChange& change) {
  GtkWindow* w = GTK_WINDOW(window_.get());
  std::visit(Overloaded{
                 [w](const change::Title& c) { gtk_window_set_title(w, c.text.c_str()); },
                 [w](const change::Size& c) { gtk_window_resize(w, c.width, c.height); },
                 [w](const change::Position& c) { gtk_window_move(w, c.x, c.y); },
                 [w](const change::Center&) { center(w); },
                 [w](const change::Minimized& c) { c.on ? gtk_window_iconify(w) : gtk_window_deiconify(w); },
                 [w](const change::Maximized& c) { c.on ? gtk_window_maximize(w) : gtk_window_unmaximize(w); },
                 [w](const change::Fullscreen& c) { c.on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); },
                 [w](const change::Visible& c) { c.on ? gtk_widget_show(GTK_WIDGET(w)) : gtk_widget_hide(GTK_WIDGET(w)); },
                 [w](const change::Focus&) { gtk_window_present(w); },
                 [w](const change::Resizable& c) { gtk_window_set_resizable(w, c.on); },
                 [w](const change::Decorations& c) { gtk_window_set_decorated(w, c.on); },
                 [w](const change::AlwaysOnTop& c) { gtk_window_set_keep_above(w, c.on); },
                 [w](const change::SkipTaskbar& c) { gtk_window_set_skip_taskbar_hint(w, c.on); },
                 [w](const change::MinSize& c) {
                   SizeLimits& l = size_limits(w);
                   l.min_width = c.width;
                   l.min_height = c.height;
                   apply_size_limits(w);
                 },
                 [w](const change::MaxSize& c) {
                   SizeLimits& l = size_limits(w);
                   l.max_width = c.width;
                   l.max_height = c.height;
                   apply_size_limits(w);
                 },
             },
             change);
}

void GtkPlatformWindow::close() {
  if (window_ && !destroyed_) gtk_window_close(GTK_WINDOW(window_.get()));
}

gboolean GtkPlatformWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer self) {
  auto* window = static_cast<GtkPlatformWindow*>(self);
  std::string text;
  if (jsc_value_is_string(value)) text = GChars(jsc_value_to_string(value)).get();
  const char* uri = window->view_ ? webkit_web_view_get_uri(window->view_) : nullptr;

  // Answer later, possibly after this window has gone: the reply and its script context keep themselves alive.
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                 &webkit_script_message_reply_unref);
  std::shared_ptr<JSCContext> context(static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))),
                                      &g_object_unref);
  window->platform_.delegate().on_message(window->label_, uri ? uri : "", text,
                                          [held, context](std::string envelope) {
                                            GPtr<JSCValue> answer = adopt(
                                                jsc_value_new_string(context.get(), envelope.c_str()));
                                            webkit_script_message_reply_return_value(held.get(), answer.get());
                                          });
  return TRUE;
}

void GtkPlatformWindow::deliver_event(const std::string& record) { dispatch_dom_event("lumavo:event", record); }

void GtkPlatformWindow::deliver_answer(const std::string& envelope) { dispatch_dom_event("lumavo:answer", envelope); }

void GtkPlatformWindow::dispatch_dom_event(std::string_view type, std::string_view detail) {
  if (!view_ || destroyed_) return;
  std::string script = dom_event_script(platform_.settings().origin, type, detail);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkPlatformWindow::evaluate(std::string body, std::function<void(std::expected<json, Error>)> done) {
  if (!view_ || destroyed_) return done(std::unexpected(Error{std::string("the window is closed")}));
  auto* callback = new std::function<void(std::expected<json, Error>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::expected<json, Error>)>> finish(
            static_cast<std::function<void(std::expected<json, Error>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string message = error ? error->message : "evaluation failed";
          if (error) g_error_free(error);
          return (*finish)(std::unexpected(Error{std::move(message)}));
        }
        GPtr<JSCValue> held = adopt(value);
        if (jsc_value_is_undefined(value)) return (*finish)(json(nullptr));
        GChars text(jsc_value_to_json(value, 0));
        (*finish)(text ? json::parse(text.get(), nullptr, false) : json(nullptr));
      },
      callback);
}

}  // namespace
}  // namespace gtk

std::expected<std::unique_ptr<Platform>, Error> make_platform(PlatformDelegate& delegate, PlatformSettings settings) {
  auto platform = std::make_unique<gtk::GtkPlatform>(delegate, std::move(settings));
  if (auto ready = platform->init(); !ready) return std::unexpected(ready.error());
  return platform;
}

}  // namespace shell
