// The window's bridge to the host: the core's page script, the page's messages and their answers, events,
// and scripts the host runs in the page.
#include "shell/win32/window.hpp"

#include <fmt/core.h>

#include "shell/bridge/answer.hpp"
#include "shell/bridge/page_script.hpp"
#include "shell/diagnostics.hpp"
#include "shell/win32/platform.hpp"
#include "shell/win32/support.hpp"

namespace shell::win32 {
namespace {

// WebView2's page object: postMessage has no reply channel; answers, events and late answers arrive as the
// object's "message" events, posted with PostWebMessageAsJson.
const bridge::Channel kChannel{"window.chrome.webview", false};

}  // namespace

void WebView2Window::receive_messages() {
  auto alive = liveness();
  EventRegistrationToken token;
  view_->add_WebMessageReceived(handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                    IID_ICoreWebView2WebMessageReceivedEventHandler,
                                    [alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                      auto* window = alive();
                                      CoString source, text;
                                      // Our page script posts text only; anything else is not its message.
                                      if (!window || FAILED(args->get_Source(source.out())) ||
                                          FAILED(args->TryGetWebMessageAsString(text.out()))) {
                                        return S_OK;
                                      }
                                      window->on_web_message(utf8_of(source), utf8_of(text));
                                      return S_OK;
                                    })
                                    .Get(),
                                &token);
}

// The core's page script, in place before the first page loads: the page goes to its address once the
// engine has taken the script.
void WebView2Window::add_page_script() {
  const auto& settings = platform_.settings();
  auto script = to_utf16(bridge::page_script(kChannel, settings.origin, label_, settings.bridge_key));
  if (!script) return close();
  std::weak_ptr<WebView2Window*> weak = self_;
  auto refused = [](WebView2Window& window, HRESULT hr) {
    diagnose("window `{}` cannot show its page: its bridge script was refused: {}", window.label_, hresult_text(hr));
    window.close();
  };
  const HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(
      script->c_str(), handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                           IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                           [weak, refused](HRESULT result, LPCWSTR) {
                             auto self = weak.lock();
                             WebView2Window* window = self ? *self : nullptr;
                             if (!window || !window->view_) return S_OK;
                             if (FAILED(result)) {
                               refused(*window, result);
                             } else {
                               window->view_->Navigate(window->url_.c_str());
                             }
                             return S_OK;
                           })
                           .Get());
  if (FAILED(hr)) refused(*this, hr);
}

// A message of our page script: "<reply number>:<key><JSON text>". The answer goes back as a web message
// under that number, once, if the window is still there.
void WebView2Window::on_web_message(const std::string& source, const std::string& text) {
  renderer_.alive();
  if (evaluations_.settle(text)) return;
  auto numbered = bridge::with_reply_number(text);
  if (!numbered) return;  // not our page script's
  std::weak_ptr<WebView2Window*> weak = self_;
  platform_.delegate().on_message(label_, source, numbered->message,
                                  [weak, number = numbered->number](std::string answer) {
                                    auto self = weak.lock();
                                    if (self && *self) (*self)->post_to_page(bridge::reply_to_page(number, answer));
                                  });
}

void WebView2Window::post_to_page(const std::string& json_text) {
  if (!view_) return;  // a message to a gone page is dropped, as the engine drops one to a page gone elsewhere
  if (auto text = to_utf16(json_text)) view_->PostWebMessageAsJson(text->c_str());
}

void WebView2Window::deliver_event(const std::string& record) {
  post_to_page(bridge::to_page(bridge::ToPage::event, record));
}

void WebView2Window::deliver_answer(const std::string& envelope) {
  post_to_page(bridge::to_page(bridge::ToPage::answer, envelope));
}

// ExecuteScript does not wait for a promise: the body runs as an async function in the page, whose outcome
// comes back as a web message of its own (bridge::Evaluations), settled in on_web_message.
void WebView2Window::evaluate(std::string body, std::function<void(std::expected<nlohmann::json, Error>)> done) {
  if (!view_) {
    done(std::unexpected(Error{fmt::format("window `{}` shows no page to run a script in", label_)}));
    return;
  }
  auto started = evaluations_.start(kChannel.expression, body, std::move(done));
  auto script = to_utf16(started.script);
  if (!script) return evaluations_.fail(started.id, script.error());
  std::weak_ptr<WebView2Window*> weak = self_;
  const HRESULT hr = view_->ExecuteScript(
      script->c_str(), handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                           IID_ICoreWebView2ExecuteScriptCompletedHandler,
                           [weak, id = started.id](HRESULT result, LPCWSTR) {
                             auto self = weak.lock();
                             if (FAILED(result) && self && *self) {
                               (*self)->evaluations_.fail(
                                   id, Error{fmt::format("the page did not run the script: {}", hresult_text(result))});
                             }
                             return S_OK;
                           })
                           .Get());
  if (FAILED(hr)) {
    evaluations_.fail(started.id, Error{fmt::format("the page did not run the script: {}", hresult_text(hr))});
  }
}

}  // namespace shell::win32
