// A stand-in for the WebView2 runtime and its loader, for driving the real backend under wine, where no
// runtime exists. It exports the loader's two functions and hands back objects built on the bases that
// make_bases.py generates from the real WebView2.h: every method answers E_NOTIMPL unless it is given a
// body here, and a body whose signature drifts from the header's fails to compile (`override`).
// As the engine does, it invokes completion handlers later, from the message loop, and raises a resource
// event only where one of the view's filters matches. A test reads what it was given and raises the
// engine's events through the functions of stand_in_control.hpp. With LUMAVO_STAND_IN_LOG set, it writes
// its state as JSON to that file whenever a view is closed.
#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stand_in_control.hpp"
#include "webview2_bases.hpp"

extern "C" const char* StandInState();

namespace stand_in {
namespace {

using nlohmann::json;

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

HRESULT co_string(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.begin(), text.end(), *out);
  (*out)[text.size()] = L'\0';
  return S_OK;
}

// A property handed out and one taken in, as the engine's getters and setters do.
template <class T, class U>
HRESULT give(const T& value, U* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}
template <class T, class U>
HRESULT take(T value, U& into) {
  into = value;
  return S_OK;
}

template <class I>
struct Ref {
  I* p = nullptr;
  Ref() = default;
  explicit Ref(I* raw) : p(raw) {
    if (p) p->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p) {}
  Ref& operator=(Ref o) {
    std::swap(p, o.p);
    return *this;
  }
  ~Ref() {
    if (p) p->Release();
  }
  I* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Reference counting and QueryInterface for every interface in I's chain.
template <class I>
class Object : public NotImplemented<I> {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    bool known = IsEqualIID(iid, IID_IUnknown);
    for (const IID* each : Iids<I>::list) known = known || IsEqualIID(iid, *each);
    if (!known || lacks(iid)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  virtual ~Object() = default;

 protected:
  // An interface of the chain that this object, as an older runtime made it, does not have.
  virtual bool lacks(REFIID) const { return false; }

 private:
  std::atomic<ULONG> count_{1};
};

template <class T, class... A>
Ref<T> make(A&&... args) {
  Ref<T> out;
  out.p = new T(std::forward<A>(args)...);  // takes the first reference
  return out;
}

// `pattern` with `*` for any run of characters, as the engine matches resource filters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == L'*') {
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (matches(pattern.substr(1), text.substr(i))) return true;
    }
    return false;
  }
  return !text.empty() && (pattern.front() == text.front() || pattern.front() == L'?') &&
         matches(pattern.substr(1), text.substr(1));
}

// Work the engine does later: run from the message loop of the thread that asked for it.
class Later {
 public:
  void post(std::function<void()> work) {
    if (!window_) {
      WNDCLASSEXW c{};
      c.cbSize = sizeof(c);
      c.lpfnWndProc = &Later::proc;
      c.hInstance = ::GetModuleHandleW(nullptr);
      c.lpszClassName = L"StandInWebView2.Later";
      ::RegisterClassExW(&c);
      window_ = ::CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance, nullptr);
    }
    queue_.push_back(std::move(work));
    ::PostMessageW(window_, WM_APP, 0, 0);
  }
  // After `ms` milliseconds, from the loop (what a process going away takes).
  void post_after(UINT ms, std::function<void()> work) {
    post([] {});  // makes the window
    const UINT_PTR id = next_timer_++;
    timed_[id] = std::move(work);
    ::SetTimer(window_, id, ms, nullptr);
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  HWND window_ = nullptr;
  std::deque<std::function<void()>> queue_;
  std::map<UINT_PTR, std::function<void()>> timed_;
  UINT_PTR next_timer_ = 1;
};

class View;

struct World {
  json options = json::object();
  std::string user_data_folder;
  int environments = 0;
  std::vector<Ref<View>> views;
  Later later;
  HRESULT script_result = S_OK;  // what ExecuteScript's completion reports, as the test sets it
  std::string answer;            // the last answer handed to a test
  // The engine's callbacks run one at a time and never reenter: a message loop run while one of them is on
  // the stack (a modal dialog shown from an event handler, say) is what the engine does not allow.
  bool old_runtime = false;  // views made now lack the newer interfaces (ICoreWebView2_22)
  // A browser process that failed holds the user-data folder until it has gone (BrowserProcessExited):
  // an environment asked for meanwhile is refused, and counted.
  bool folder_held = false;
  int refused_while_held = 0;
  std::deque<HRESULT> failures;  // what the next environments' completions report, as the test sets it
  int environment_attempts = 0;
  int handlers_running = 0;
  int loops_inside_handlers = 0;
  HHOOK message_hook = nullptr, filter_hook = nullptr;
};

World& world() {
  static World* w = new World;  // lives as long as the process: objects may be released at exit in any order
  return *w;
}

// A message taken from the queue while a handler runs: a loop is running inside it. GetMessage and PeekMessage
// call the first hook, a dialog's or menu's own loop the second.
LRESULT CALLBACK message_taken(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0 && world().handlers_running > 0) ++world().loops_inside_handlers;
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

void watch_for_loops() {
  World& w = world();
  if (w.message_hook) return;
  w.message_hook = ::SetWindowsHookExW(WH_GETMESSAGE, &message_taken, nullptr, ::GetCurrentThreadId());
  w.filter_hook = ::SetWindowsHookExW(WH_MSGFILTER, &message_taken, nullptr, ::GetCurrentThreadId());
}

// Marks a callback of the engine's as running for as long as it lives.
class InHandler {
 public:
  InHandler() { ++world().handlers_running; }
  InHandler(const InHandler&) = delete;
  InHandler& operator=(const InHandler&) = delete;
  ~InHandler() { --world().handlers_running; }
};

LRESULT CALLBACK Later::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER) {
    ::KillTimer(hwnd, wparam);
    auto& timed = world().later.timed_;
    auto at = timed.find(wparam);
    if (at == timed.end()) return 0;
    auto work = std::move(at->second);
    timed.erase(at);
    InHandler running;
    work();
    return 0;
  }
  if (message != WM_APP) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  auto& queue = world().later.queue_;
  if (queue.empty()) return 0;
  auto work = std::move(queue.front());
  queue.pop_front();
  InHandler running;  // completion handlers, and the events of a navigation
  work();
  return 0;
}

void write_log() {
  char path[MAX_PATH];
  if (!::GetEnvironmentVariableA("LUMAVO_STAND_IN_LOG", path, MAX_PATH)) return;
  std::ofstream(path) << StandInState();
}

class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content_(content), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override { return give(status_, status); }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return co_string(reason_, reason); }

  // The header text as the engine reads it: one "Name: value" a line, the lines delimited by a newline; what
  // else a line holds (a carriage return) is part of its value.
  json fields() const {
    json out = json::object();
    const std::string text = utf8(headers_);
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
        std::size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        out[line.substr(0, colon)] = line.substr(value);
      }
      start = end + 1;
    }
    return out;
  }

  json describe() const {
    std::string body;
    if (content_) {
      LARGE_INTEGER start{};
      content_->Seek(start, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      ULONG got = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof(buffer), &got)) && got > 0) body.append(buffer, got);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : body) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    return {{"status", status_},
            {"reason", utf8(reason_)},
            {"headers", utf8(headers_)},
            {"headerFields", fields()},
            {"body", hex}};
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::wstring reason_, headers_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_string(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return co_string(L"GET", method); }

 private:
  std::wstring uri_;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri) : request_(make<Request>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = request_.p;
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = Ref<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  json describe() const {
    auto* ours = dynamic_cast<Response*>(response_.p);
    if (!ours) return {{"raised", true}, {"answered", static_cast<bool>(response_)}};
    json out = ours->describe();
    out["raised"] = true;
    out["answered"] = true;
    return out;
  }

 private:
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
};

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_string(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return give(cancel_, cancel); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override { return take(cancel, cancel_); }
  bool cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  BOOL cancel_ = FALSE;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_string(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override { return take(handled, handled_); }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return give(handled_, handled); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    new_window_ = window != nullptr;
    return S_OK;
  }
  json describe() const { return {{"handled", static_cast<bool>(handled_)}, {"newWindow", new_window_}}; }

 private:
  std::wstring uri_;
  BOOL handled_ = FALSE;
  bool new_window_ = false;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    return give(kind_, kind);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return co_string(source_, source); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override { return co_string(text_, text); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json_text) override {
    return co_string(wide(json(utf8(text_)).dump()), json_text);
  }

 private:
  std::wstring source_, text_;
};

class Certificate final : public Object<ICoreWebView2Certificate> {
 public:
  explicit Certificate(std::wstring pem) : pem_(std::move(pem)) {}
  HRESULT STDMETHODCALLTYPE ToPemEncoding(LPWSTR* pem) override { return co_string(pem_, pem); }

 private:
  std::wstring pem_;
};

class CertificateArgs final : public Object<ICoreWebView2ServerCertificateErrorDetectedEventArgs> {
 public:
  CertificateArgs(std::wstring uri, std::wstring pem)
      : uri_(std::move(uri)), certificate_(make<Certificate>(std::move(pem))) {}
  HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR* uri) override { return co_string(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    *status = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ServerCertificate(ICoreWebView2Certificate** certificate) override {
    *certificate = certificate_.p;
    certificate_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* action) override {
    return give(action_, action);
  }
  HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action) override {
    return take(action, action_);
  }
  COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action() const { return action_; }

 private:
  std::wstring uri_;
  Ref<Certificate> certificate_;
  COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action_ = COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT;
};

// The view's settings as the engine keeps them: every switch on until the program turns it off.
class Settings final : public Object<ICoreWebView2Settings9> {
 public:
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("devTools", v); }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) override { return get("devTools", v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set("statusBar", v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set("zoomControl", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return set("contextMenus", v); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return set("browserAcceleratorKeys", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL v) override { return set("passwordAutosave", v); }
  HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL v) override { return set("generalAutofill", v); }
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL v) override { return set("swipeNavigation", v); }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR agent) override {
    values_["userAgent"] = utf8(agent ? agent : L"");
    return S_OK;
  }
  bool on(const char* name) const { return values_[name].get<bool>(); }
  const json& values() const { return values_; }

 private:
  HRESULT set(const char* name, BOOL v) {
    values_[name] = v != FALSE;
    return S_OK;
  }
  HRESULT get(const char* name, BOOL* v) {
    if (!v) return E_POINTER;
    *v = on(name);
    return S_OK;
  }
  json values_ = {{"devTools", true},
                  {"statusBar", true},
                  {"zoomControl", true},
                  {"contextMenus", true},
                  {"browserAcceleratorKeys", true},
                  {"passwordAutosave", true},
                  {"generalAutofill", true},
                  {"swipeNavigation", true}};
};

class MenuItems;

// A context-menu item by its name ("copy", "saveImageAs"), a separator ("-") or a submenu.
class MenuItem final : public Object<ICoreWebView2ContextMenuItem> {
 public:
  explicit MenuItem(const json& spec);
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override { return co_string(wide(name_), name); }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* kind) override { return give(kind_, kind); }
  HRESULT STDMETHODCALLTYPE get_Children(ICoreWebView2ContextMenuItemCollection** children) override;
  json describe() const;

 private:
  std::string name_;
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind_ = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
  Ref<MenuItems> children_;
};

class MenuItems final : public Object<ICoreWebView2ContextMenuItemCollection> {
 public:
  explicit MenuItems(const json& specs) {
    for (const auto& spec : specs) items_.push_back(make<MenuItem>(spec));
  }
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
    *count = static_cast<UINT32>(items_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** item) override {
    if (index >= items_.size()) return E_INVALIDARG;
    *item = items_[index].p;
    (*item)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
    if (index >= items_.size()) return E_INVALIDARG;
    items_.erase(items_.begin() + index);
    return S_OK;
  }
  json describe() const {
    json out = json::array();
    for (const auto& item : items_) out.push_back(item->describe());
    return out;
  }

 private:
  std::vector<Ref<MenuItem>> items_;
};

MenuItem::MenuItem(const json& spec) {
  if (spec.is_object()) {
    name_ = spec["name"];
    kind_ = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU;
    children_ = make<MenuItems>(spec["children"]);
  } else if (spec == "-") {
    name_ = "separator";
    kind_ = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
  } else {
    name_ = spec;
  }
}

HRESULT MenuItem::get_Children(ICoreWebView2ContextMenuItemCollection** children) {
  *children = children_.p;
  if (children_) children_->AddRef();
  return S_OK;
}

json MenuItem::describe() const {
  if (kind_ == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) return "-";
  if (children_) return {{"name", name_}, {"children", children_->describe()}};
  return name_;
}

class ContextMenuArgs final : public Object<ICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  explicit ContextMenuArgs(const json& items) : items_(make<MenuItems>(items)) {}
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** items) override {
    *items = items_.p;
    items_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override { return take(handled, handled_); }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return give(handled_, handled); }
  // Handled, the engine shows no menu of its own.
  json describe() const { return {{"shown", !handled_}, {"items", items_->describe()}}; }

 private:
  Ref<MenuItems> items_;
  BOOL handled_ = FALSE;
};

class Download final : public Object<ICoreWebView2DownloadOperation> {
 public:
  explicit Download(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_string(uri_, uri); }

 private:
  std::wstring uri_;
};

// A download as it starts: not cancelled here, it goes on to write the file at ResultFilePath.
class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
 public:
  explicit DownloadArgs(std::wstring uri) : download_(make<Download>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** download) override {
    *download = download_.p;
    download_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return give(cancel_, cancel); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override { return take(cancel, cancel_); }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override { return co_string(path_, path); }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    path_ = path ? path : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return give(handled_, handled); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override { return take(handled, handled_); }
  json describe() const {
    json out = {{"cancelled", static_cast<bool>(cancel_)}, {"downloadUi", !handled_}};
    if (!cancel_) out["file"] = utf8(path_);
    return out;
  }

 private:
  Ref<Download> download_;
  BOOL cancel_ = FALSE, handled_ = FALSE;
  std::wstring path_ = L"C:\\users\\learner\\Downloads\\lesson.mp4";
};

template <class H>
class Handlers {
 public:
  HRESULT add(H* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    list_.emplace_back(handler);
    token->value = static_cast<__int64>(list_.size());
    return S_OK;
  }
  template <class... A>
  void raise(A... args) {
    auto copy = list_;  // a handler may add another
    InHandler running;
    for (auto& h : copy) h->Invoke(args...);
  }

 private:
  std::vector<Ref<H>> list_;
};

class Environment;

// One view: ICoreWebView2 and its controller, one object each, as the engine hands them out.
class View final : public Object<ICoreWebView2_22> {
 public:
  View(Ref<Environment> environment, HWND parent, bool in_private)
      : environment_(std::move(environment)), parent_(parent), in_private_(in_private), settings_(make<Settings>()) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = settings_.p;
    settings_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* h,
                                                     EventRegistrationToken* token) override {
    return context_menu_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* token) override {
    return download_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* h, EventRegistrationToken* token) override {
    return full_screen_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) override {
    return give(full_screen_element_, contains);
  }
  // The page's element went full screen (the player's button) or left it: the engine only says so; making
  // the window full screen is the host's part.
  void full_screen(bool on) {
    full_screen_element_ = on;
    full_screen_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
  }
  // The engine's menu for what was clicked: with the developer tools on it ends with "inspectElement"; with
  // default menus off there is none, and no event either.
  json context_menu(json items) {
    if (!settings_->on("contextMenus")) return {{"shown", false}, {"items", json::array()}};
    if (settings_->on("devTools")) items.push_back("inspectElement");
    auto args = make<ContextMenuArgs>(items);
    context_menu_.raise(static_cast<ICoreWebView2*>(this), args.p);
    return args->describe();
  }
  json download(std::wstring uri) {
    auto args = make<DownloadArgs>(std::move(uri));
    download_.raise(static_cast<ICoreWebView2*>(this), args.p);
    return args->describe();
  }
  // A key pressed in the page: the page's own handlers always get it; the browser acts on its accelerator
  // keys too unless they are off (zoom and the developer tools also need their own switches).
  json key(const std::string& name) {
    struct Accelerator {
      const char* key;
      const char* feature;
      const char* also;  // a second switch it needs, or null
    };
    static constexpr Accelerator kAccelerators[] = {
        {"F5", "reload", nullptr},
        {"Ctrl+R", "reload", nullptr},
        {"Ctrl+P", "print", nullptr},
        {"Ctrl+F", "find", nullptr},
        {"F3", "find", nullptr},
        {"Ctrl+Plus", "zoom", "zoomControl"},
        {"Ctrl+Minus", "zoom", "zoomControl"},
        {"F12", "devTools", "devTools"},
        {"Ctrl+Shift+I", "devTools", "devTools"},
    };
    json browser = nullptr;
    for (const auto& a : kAccelerators) {
      if (name == a.key && settings_->on("browserAcceleratorKeys") && (!a.also || settings_->on(a.also))) {
        browser = a.feature;
      }
    }
    return {{"page", true}, {"browser", browser}};
  }

  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
  HRESULT STDMETHODCALLTYPE Reload() override {
    ++reloads_;
    return S_OK;
  }
  // The old call's filter matches the requests of documents only (the page and its frames), not those of its
  // workers, as the reference says.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    return add_filter(uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    return add_filter(uri, context, kinds);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* token) override {
    return resource_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return navigation_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                        EventRegistrationToken* token) override {
    return frame_navigation_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return new_window_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) override {
    return process_failed_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return message_.add(h, token);
  }
  // Scripts apply to the documents created after they were added; the id comes later, from the loop.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
    if (!script) return E_INVALIDARG;
    scripts_.push_back(utf8(script));
    if (h) {
      Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(h);
      const std::wstring id = std::to_wstring(scripts_.size());
      world().later.post([done, id] { done->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
  }
  // The script is kept for the test, which plays the page that runs it; the engine's own result comes later,
  // from the loop: the JSON of the script's completion value, for an async function's promise "{}".
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    if (!script) return E_INVALIDARG;
    if (closed_) return E_UNEXPECTED;
    executed_.push_back(utf8(script));
    if (h) {
      Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(h);
      const HRESULT result = world().script_result;
      world().later.post([done, result] { done->Invoke(result, SUCCEEDED(result) ? L"{}" : L"null"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json_text) override {
    if (!json_text) return E_INVALIDARG;
    if (closed_) return E_UNEXPECTED;
    posted_.push_back(json::parse(utf8(json_text)));  // the engine refuses text that is not JSON
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE add_ServerCertificateErrorDetected(
      ICoreWebView2ServerCertificateErrorDetectedEventHandler* h, EventRegistrationToken* token) override {
    return certificate_error_.add(h, token);
  }
  json certificate_error(std::wstring uri, std::wstring pem) {
    auto args = make<CertificateArgs>(std::move(uri), std::move(pem));
    certificate_error_.raise(static_cast<ICoreWebView2*>(this), args.p);
    static constexpr const char* kActions[] = {"allow", "cancel", "default"};
    return {{"action", kActions[static_cast<int>(args->action())]}};
  }

  void message(std::wstring source, std::wstring text) {
    auto args = make<MessageArgs>(std::move(source), std::move(text));
    message_.raise(static_cast<ICoreWebView2*>(this), args.p);
  }

  json request(std::wstring uri, unsigned source = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) {
    bool filtered = false;
    for (const auto& [pattern, kinds] : patterns_) filtered = filtered || ((kinds & source) && matches(pattern, uri));
    if (!filtered || closed_) return {{"raised", false}};
    auto args = make<ResourceArgs>(std::move(uri));
    resource_.raise(static_cast<ICoreWebView2*>(this), args.p);
    return args->describe();
  }
  bool navigate_event(std::wstring uri, bool frame) {
    auto args = make<NavigationArgs>(std::move(uri));
    (frame ? frame_navigation_ : navigation_).raise(static_cast<ICoreWebView2*>(this), args.p);
    return args->cancelled();
  }
  json new_window(std::wstring uri) {
    auto args = make<NewWindowArgs>(std::move(uri));
    new_window_.raise(static_cast<ICoreWebView2*>(this), args.p);
    return args->describe();
  }
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

  json describe() const {
    return {{"hwnd", reinterpret_cast<std::uintptr_t>(parent_)},
            {"inPrivate", in_private_},
            {"bounds", {bounds_.left, bounds_.top, bounds_.right, bounds_.bottom}},
            {"visible", visible_},
            {"closed", closed_},
            {"filters", filters_},
            {"filterSources", filter_sources_},
            {"navigated", navigated_},
            {"documents", documents_},
            {"scripts", scripts_},
            {"posted", posted_},
            {"executed", executed_},
            {"reloads", reloads_},
            {"settings", settings_->values()},
            {"focusMoves", focus_moves_},
            {"positionNotices", position_notices_}};
  }

  RECT bounds_{};
  bool visible_ = false;
  bool closed_ = false;
  json focus_moves_ = json::array();  // the reasons MoveFocus was given
  int position_notices_ = 0;          // NotifyParentWindowPositionChanged calls

 private:
  Ref<Environment> environment_;
  HWND parent_;
  bool in_private_;
  json filters_ = json::array(), navigated_ = json::array(), documents_ = json::array();
  json scripts_ = json::array(), posted_ = json::array(), executed_ = json::array();
  std::vector<std::pair<std::wstring, unsigned>> patterns_;  // and the request sources each covers
  json filter_sources_ = json::array();
  bool old_runtime_ = world().old_runtime;

  bool lacks(REFIID iid) const override { return old_runtime_ && IsEqualIID(iid, IID_ICoreWebView2_22); }
  HRESULT add_filter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, unsigned kinds) {
    if (!uri) return E_INVALIDARG;
    filters_.push_back({{"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
    filter_sources_.push_back(kinds);
    patterns_.emplace_back(uri, kinds);
    return S_OK;
  }
  int reloads_ = 0;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_, frame_navigation_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_;
  Handlers<ICoreWebView2ServerCertificateErrorDetectedEventHandler> certificate_error_;
  Ref<Settings> settings_;
  Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu_;
  Handlers<ICoreWebView2DownloadStartingEventHandler> download_;
  Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> full_screen_;
  BOOL full_screen_element_ = FALSE;
};

// The engine navigates later: NavigationStarting, and unless it is cancelled, the document's request.
HRESULT View::Navigate(LPCWSTR uri) {
  if (!uri) return E_INVALIDARG;
  Ref<View> self(this);
  world().later.post([self, target = std::wstring(uri)] {
    if (self->closed_) return;
    const bool cancelled = self->navigate_event(target, false);
    self->navigated_.push_back({{"uri", utf8(target)}, {"cancelled", cancelled}, {"scripts", self->scripts_.size()}});
    if (!cancelled) self->documents_.push_back(self->request(target));
  });
  return S_OK;
}

// A page of text, 2 MB at most, is a navigation too: NavigationStarting, later, and unless it is cancelled
// the document, whose origin is about:blank; nothing is requested for it.
HRESULT View::NavigateToString(LPCWSTR html) {
  if (!html) return E_INVALIDARG;
  if (std::wstring_view(html).size() * sizeof(wchar_t) > 2 * 1024 * 1024) return E_INVALIDARG;
  Ref<View> self(this);
  world().later.post([self, text = utf8(html)] {
    if (self->closed_) return;
    const bool cancelled = self->navigate_event(L"about:blank", false);
    self->navigated_.push_back(
        {{"uri", "about:blank"}, {"html", text}, {"cancelled", cancelled}, {"scripts", self->scripts_.size()}});
  });
  return S_OK;
}

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  explicit Controller(Ref<View> view) : view_(std::move(view)) {}
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    *view = view_.p;
    view_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override { return take(bounds, view_->bounds_); }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override { return give(view_->bounds_, bounds); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override { return take(visible, view_->visible_); }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override { return give(view_->visible_, visible); }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    view_->focus_moves_.push_back(static_cast<int>(reason));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    ++view_->position_notices_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    view_->closed_ = true;
    write_log();
    return S_OK;
  }

 private:
  Ref<View> view_;
};

class ControllerOptions final : public Object<ICoreWebView2ControllerOptions> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) override { return give(in_private_, value); }
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override { return take(value, in_private_); }
  HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* value) override { return co_string(profile_, value); }
  HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) override {
    profile_ = value ? value : L"";
    return S_OK;
  }
  BOOL in_private_ = FALSE;
  std::wstring profile_;
};

class BrowserExitArgs final : public Object<ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    *kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    *id = 4242;
    return S_OK;
  }
};

class Environment final : public Object<ICoreWebView2Environment10> {
 public:
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* h,
                                                     EventRegistrationToken* token) override {
    return exited_.add(h, token);
  }
  // The browser process failed: its processes take a while to go, and the folder is free once they have.
  void browser_failed() {
    if (failing_) return;
    failing_ = true;
    world().folder_held = true;
    Ref<Environment> self(this);
    world().later.post_after(300, [self] {
      world().folder_held = false;
      auto args = make<BrowserExitArgs>();
      self->exited_.raise(static_cast<ICoreWebView2Environment*>(self.p), args.p);
    });
  }

  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return co_string(L"140.0.0.0 stand-in", version);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) override {
    *out = new ControllerOptions;  // with its first reference, the caller's
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return create(parent, false, handler);
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerWithOptions(HWND parent, ICoreWebView2ControllerOptions* options,
                                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    BOOL in_private = FALSE;
    if (options) options->get_IsInPrivateModeEnabled(&in_private);
    return create(parent, in_private, handler);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    *out = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }

 private:
  Handlers<ICoreWebView2BrowserProcessExitedEventHandler> exited_;
  bool failing_ = false;

  HRESULT create(HWND parent, bool in_private, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (!::IsWindow(parent)) return E_INVALIDARG;
    if (!handler) return E_POINTER;
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    Ref<Environment> self(this);
    world().later.post([self, parent, in_private, done] {
      watch_for_loops();
      auto view = make<View>(self, parent, in_private);
      world().views.push_back(view);
      auto controller = make<Controller>(view);
      done->Invoke(S_OK, controller.p);
    });
    return S_OK;
  }
};

void View::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) environment_->browser_failed();
  auto args = make<ProcessFailedArgs>(kind);
  process_failed_.raise(static_cast<ICoreWebView2*>(this), args.p);
}

json registrations(ICoreWebView2EnvironmentOptions* options) {
  json out = json::array();
  ICoreWebView2EnvironmentOptions4* four = nullptr;
  if (!options ||
      FAILED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4, reinterpret_cast<void**>(&four)))) {
    return out;
  }
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  if (SUCCEEDED(four->GetCustomSchemeRegistrations(&count, &list))) {
    for (UINT32 i = 0; i < count; ++i) {
      LPWSTR name = nullptr;
      BOOL secure = FALSE, authority = FALSE;
      UINT32 origins_count = 0;
      LPWSTR* origins = nullptr;
      list[i]->get_SchemeName(&name);
      list[i]->get_TreatAsSecure(&secure);
      list[i]->get_HasAuthorityComponent(&authority);
      list[i]->GetAllowedOrigins(&origins_count, &origins);
      json allowed = json::array();
      for (UINT32 j = 0; j < origins_count; ++j) {
        allowed.push_back(utf8(origins[j]));
        ::CoTaskMemFree(origins[j]);
      }
      ::CoTaskMemFree(origins);
      out.push_back({{"name", utf8(name ? name : L"")},
                     {"secure", static_cast<bool>(secure)},
                     {"hasAuthority", static_cast<bool>(authority)},
                     {"allowedOrigins", allowed}});
      ::CoTaskMemFree(name);
      list[i]->Release();
    }
    ::CoTaskMemFree(list);
  }
  four->Release();
  return out;
}

View* view_at(int index) {
  auto& views = world().views;
  return index >= 0 && static_cast<std::size_t>(index) < views.size() ? views[static_cast<std::size_t>(index)].p
                                                                      : nullptr;
}

const char* answer(json value) {
  world().answer = value.dump();
  return world().answer.c_str();
}

}  // namespace
}  // namespace stand_in

using namespace stand_in;

extern "C" {

HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  return co_string(L"140.0.0.0 stand-in", version);
}

HRESULT STDAPICALLTYPE
CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  World& w = world();
  w.user_data_folder = utf8(user_data_folder ? user_data_folder : L"");
  w.options = json::object();
  w.options["schemes"] = registrations(options);
  LPWSTR target = nullptr;
  if (options && SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&target)) && target) {
    w.options["targetVersion"] = utf8(target);
    ::CoTaskMemFree(target);
  }
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  ++w.environment_attempts;
  HRESULT result = S_OK;
  if (w.folder_held) {
    ++w.refused_while_held;
    result = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
  } else if (!w.failures.empty()) {
    result = w.failures.front();
    w.failures.pop_front();
  }
  w.later.post([done, result] {
    if (FAILED(result)) {
      done->Invoke(result, nullptr);
      return;
    }
    ++world().environments;
    auto environment = make<Environment>();
    done->Invoke(S_OK, environment.p);
  });
  return S_OK;
}

const char* StandInState() {
  World& w = world();
  json views = json::array();
  for (const auto& view : w.views) views.push_back(view->describe());
  json state = {{"userDataFolder", w.user_data_folder},
                {"environments", w.environments},
                {"views", views},
                {"loopsInsideHandlers", w.loops_inside_handlers},
                {"environmentAttempts", w.environment_attempts},
                {"refusedWhileFolderHeld", w.refused_while_held}};
  state.update(w.options);
  return answer(std::move(state));
}

const char* StandInRequest(int view, const char* uri) {
  View* v = view_at(view);
  return answer(v ? v->request(wide(uri)) : json{{"error", "no such view"}});
}

const char* StandInRequestFrom(int view, const char* uri, int source) {
  View* v = view_at(view);
  return answer(v ? v->request(wide(uri), static_cast<unsigned>(source)) : json{{"error", "no such view"}});
}

const char* StandInFullScreen(int view, int on) {
  View* v = view_at(view);
  if (!v) return answer({{"error", "no such view"}});
  v->full_screen(on != 0);
  return answer({{"raised", true}});
}

const char* StandInFailEnvironment(long result) {
  world().failures.push_back(static_cast<HRESULT>(result));
  return answer({{"set", true}});
}

const char* StandInOldRuntime(int old) {
  world().old_runtime = old != 0;
  return answer({{"set", true}});
}

const char* StandInNavigate(int view, const char* uri, int frame) {
  View* v = view_at(view);
  return answer(v ? json{{"cancelled", v->navigate_event(wide(uri), frame != 0)}} : json{{"error", "no such view"}});
}

const char* StandInNewWindow(int view, const char* uri) {
  View* v = view_at(view);
  return answer(v ? v->new_window(wide(uri)) : json{{"error", "no such view"}});
}

const char* StandInPostMessage(int view, const char* source, const char* text) {
  View* v = view_at(view);
  if (!v) return answer({{"error", "no such view"}});
  v->message(wide(source), wide(text));
  return answer({{"raised", true}});
}

const char* StandInCertificateError(int view, const char* uri, const char* pem) {
  View* v = view_at(view);
  return answer(v ? v->certificate_error(wide(uri), wide(pem)) : json{{"error", "no such view"}});
}

const char* StandInProcessFailed(int view, int kind) {
  View* v = view_at(view);
  if (!v) return answer({{"error", "no such view"}});
  v->process_failed(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
  return answer({{"raised", true}});
}

const char* StandInContextMenu(int view, const char* items) {
  View* v = view_at(view);
  return answer(v ? v->context_menu(json::parse(items)) : json{{"error", "no such view"}});
}

const char* StandInDownload(int view, const char* uri) {
  View* v = view_at(view);
  return answer(v ? v->download(wide(uri)) : json{{"error", "no such view"}});
}

const char* StandInKey(int view, const char* key) {
  View* v = view_at(view);
  return answer(v ? v->key(key) : json{{"error", "no such view"}});
}

const char* StandInScriptResult(long result) {
  world().script_result = static_cast<HRESULT>(result);
  return answer({{"set", true}});
}

}  // extern "C"
