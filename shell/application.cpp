#include "shell/app.hpp"

#include <cstdlib>
#include <mutex>
#include <exception>
#include <optional>

#include <fmt/core.h>

#include "shell/application.hpp"
#include "shell/bridge/answer.hpp"
#include "shell/diagnostics.hpp"
#include "shell/url.hpp"

namespace shell {

using nlohmann::json;

namespace {
constexpr std::string_view kScheme = "lumavo";
constexpr std::string_view kHost = "localhost";

std::string program_origin(const AppConfig& config) {
  if (!config.use_dev_server) return fmt::format("{}://{}", kScheme, kHost);
  return origin_of(config.dev_server);
}

// The calling window as a row's body borrows it: known by its label, and looked up again at each use, so that
// a body that keeps it finds the window only while it is open.
class LabelledWindow final : public WindowHandle {
 public:
  LabelledWindow(Application& app, std::string label) : app_(app), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  std::unique_ptr<WindowHandle> find(std::string_view label) const override {
    if (!app_.has_window(label)) return nullptr;
    return std::make_unique<LabelledWindow>(app_, std::string(label));
  }
  std::expected<void, Error> emit(std::string_view event, std::string_view payload) const override {
    if (auto sent = app_.emit(label_, event, payload); !sent) return std::unexpected(sent.error());
    return {};
  }

 protected:
  void start_background(Work work, Finish finish) const override {
    app_.start_background(label_, std::move(work), std::move(finish));
  }

 private:
  Application& app_;
  std::string label_;
};
}  // namespace

// The way back to the UI thread for other threads, through the platform's post, for as long as the application
// lasts. Posting afterwards does nothing; work posted before the end but run after it finds no application.
class UiLease : public std::enable_shared_from_this<UiLease> {
 public:
  explicit UiLease(Application& app) : app_(&app) {}

  void post(std::function<void(Application&)> work) {
    std::lock_guard lock(mutex_);
    if (!app_) return;
    app_->platform().post([self = shared_from_this(), work = std::move(work)] {
      if (Application* app = self->app()) work(*app);
    });
  }
  // On the UI thread, before the platform goes.
  void revoke() {
    std::lock_guard lock(mutex_);
    app_ = nullptr;
  }

 private:
  Application* app() {
    std::lock_guard lock(mutex_);
    return app_;
  }

  std::mutex mutex_;
  Application* app_;
};

Application::Application(AppContext context, std::vector<Command> commands, CommandHandler unmatched)
    : context_(std::move(context)),
      router_(std::move(commands), std::move(unmatched)),
      key_(bridge::make_key()),
      origin_(program_origin(context_.config)),
      scopes_(scopes_of(context_)),
      lease_(std::make_shared<UiLease>(*this)) {
  // The services are rows of the same table as the host's commands; each gets the application and the
  // calling window's label.
  ServiceTable services;
  for (auto add : {add_app_services, add_process_services, add_fs_services, add_os_services, add_path_services,
                   add_window_services, add_shell_services, add_event_services, add_dialog_services,
                   add_notification_services, add_http_services, add_shortcut_services, add_clipboard_services}) {
    add(services);
  }
  for (auto& [name, service] : services) {
    router_.add(
        name,
        [this, service = std::move(service)](CommandCall call) {
          service(ServiceCall{*this, call.window->label(), std::move(call.args), std::move(call.reply)});
        },
        RowKind::call);
  }
}

Application::~Application() {
  lease_->revoke();
  for (auto& [id, job] : jobs_) job.worker.request_stop();
  jobs_.clear();  // each worker is joined as it goes; no result is delivered
}

std::expected<void, Error> Application::build() {
  PlatformSettings settings{std::string(kScheme),
                            std::string(kHost),
                            origin_,
                            key_,
                            context_.icon,
                            context_.config.pinned_certificates,
                            context_.config.identifier,
                            context_.config.product_name};
  auto platform = make_platform(*this, std::move(settings));
  if (!platform) return std::unexpected(platform.error());
  platform_ = std::move(*platform);
  auto desktop = make_desktop();
  if (!desktop) return std::unexpected(desktop.error());
  desktop_ = std::move(*desktop);
  for (const auto& entry : context_.config.windows) {
    if (auto opened = open_window(entry); !opened) return opened;
  }
  return {};
}

int Application::run() {
  if (!windows_.empty() && !exit_code_) platform_->run();
  return exit_code_.value_or(0);
}

void Application::exit(int code) {
  exit_code_ = code;
  platform_->quit();
}

std::vector<std::string> Application::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

PlatformWindow* Application::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::expected<void, Error> Application::open_window(const WindowOptions& options) {
  if (windows_.contains(options.label)) {
    return std::unexpected(Error{fmt::format("a window labelled `{}` already exists", options.label)});
  }
  auto url = resolve_url(options.url);
  if (!url) return std::unexpected(url.error());
  auto window = platform_->create_window(options, *url);
  if (!window) return std::unexpected(window.error());
  windows_.emplace(options.label, std::move(*window));
  return {};
}

void Application::close_window(std::string_view label) {
  if (auto* w = window(label)) w->close();
}

std::expected<void, Error> Application::emit(std::string_view from, std::string_view event, std::string_view payload) {
  return shell::emit(*this, from, event, payload);
}

void Application::start_background(std::string label, WindowHandle::Work work, WindowHandle::Finish finish) {
  const std::uint64_t id = ++last_job_;
  BackgroundJob& job = jobs_[id];
  job.window = std::move(label);
  job.finish = std::move(finish);
  // The worker's completion is posted only from the worker, which runs after this assignment has been made:
  // the UI thread is busy here until then.
  job.worker = std::jthread([work = std::move(work), lease = lease_, id](std::stop_token stop) mutable {
    try {
      work(std::move(stop));
    } catch (...) {
      // Counts as dropped: `finish` finds no result.
    }
    work = nullptr;  // what it held goes on this thread
    lease->post([id](Application& app) { app.finish_background(id); });
  });
}

void Application::finish_background(std::uint64_t id) {
  auto node = jobs_.extract(id);
  if (node.empty()) return;
  BackgroundJob& job = node.mapped();
  job.worker.join();  // posting this was its last step
  if (job.orphaned) return;
  try {
    job.finish();
  } catch (const std::exception& e) {
    diagnose("background work of window `{}` failed to finish: {}", job.window, e.what());
  } catch (...) {
    diagnose("background work of window `{}` failed to finish", job.window);
  }
}

std::expected<Response, Error> Application::serve(std::string_view path) {
  if (!context_.assets) return std::unexpected(Error{"no asset table"});
  auto served = shell::serve(*context_.assets, path, [](std::string_view line) { diagnose("{}", line); });
  if (!served) return std::unexpected(served.error());
  return Response{served->status, served->content_type, std::move(served->body)};
}

void Application::on_message(std::string_view label, std::string_view page_uri, std::string_view text,
                             std::function<void(std::string)> reply) {
  auto read = bridge::read_message(text, key_);
  if (!read.calls) {
    // A batch waits for an array of answers; this one, without an id, refuses every call of it.
    std::string refusal = bridge::envelope(nullptr, std::unexpected(json(read.calls.error().message)));
    return reply(read.batch ? "[" + refusal + "]" : refusal);
  }
  if (!read.batch) {
    auto& call = read.calls->front();
    json id = call ? call->id : json(nullptr);
    return run_call(label, page_uri, std::move(call),
                    ReplyChannel([reply = std::move(reply), id = std::move(id)](Outcome outcome) {
                      reply(bridge::envelope(id, outcome));
                    }));
  }

  // A batch (calls the page made together): one message in, one answer out, holding the envelopes of every
  // call answered by the time all have been run. A call answered later reaches the page on its own, through the
  // lease, so that it finds the window only while the application lasts.
  struct Batch {
    std::vector<std::string> answered;
    bool open = true;
  };
  auto batch = std::make_shared<Batch>();
  for (auto& call : *read.calls) {
    json id = call ? call->id : json(nullptr);
    run_call(label, page_uri, std::move(call),
             ReplyChannel([batch, lease = lease_, window = std::string(label), id = std::move(id)](Outcome outcome) {
               std::string envelope = bridge::envelope(id, outcome);
               if (batch->open) return batch->answered.push_back(std::move(envelope));
               lease->post([window, envelope = std::move(envelope)](Application& app) {
                 if (auto* target = app.window(window)) target->deliver_answer(envelope);
               });
             }));
  }
  batch->open = false;
  std::string answer = "[";
  for (const auto& envelope : batch->answered) {
    if (answer.size() > 1) answer += ',';
    answer += envelope;
  }
  reply(answer + "]");
}

void Application::run_call(std::string_view label, std::string_view page_uri,
                           std::expected<bridge::Message, Error> call, ReplyChannel reply) {
  if (!call) return std::move(reply).reject(std::move(call.error()));
  if (!from_origin(page_uri)) return std::move(reply).reject("calls are accepted only from the program's own pages");
  router_.route(CommandCall{std::move(call->cmd), std::move(call->args),
                            std::make_shared<const LabelledWindow>(*this, std::string(label)), std::move(reply)});
}

void Application::on_window_destroyed(std::string_view label) {
  std::string gone(label);
  listeners_.remove_window(gone);
  for (auto& [id, job] : jobs_) {
    if (job.window != gone) continue;
    job.orphaned = true;
    job.worker.request_stop();
  }
  auto node = windows_.extract(gone);  // the window object goes when this returns
  if (windows_.empty()) platform_->quit();
}

bool Application::from_origin(std::string_view uri) const { return at_origin(uri, origin_); }

std::expected<std::string, Error> Application::resolve_url(std::string_view url) const {
  if (url.find("://") != std::string_view::npos || url.find(':') < url.find_first_of("/?#")) {
    // An address with a scheme: our windows show only our own pages.
    if (!from_origin(url)) {
      return std::unexpected(Error{fmt::format("windows show only the program's own pages, not `{}`", abridged(url))});
    }
    if (auto parsed = parse_url(url); !parsed) return std::unexpected(parsed.error());
    return origin_ + std::string(url.substr(origin_.size()));  // the host as the origin writes it
  }
  if (url == "index.html" || url.empty()) return origin_ + "/";
  return url.starts_with('/') ? origin_ + std::string(url) : origin_ + "/" + std::string(url);
}

std::expected<void, Error> Builder::run(AppContext context) && {
  auto app = std::make_unique<Application>(std::move(context), std::move(commands_), std::move(unmatched_));
  if (auto built = app->build(); !built) return built;
  int code = app->run();
  if (std::optional<Error> failed = app->start_error()) {
    app.reset();
    return std::unexpected(std::move(*failed));
  }
  app.reset();
  // A run that started ends the process here, with the code a page asked for or 0.
  std::exit(code);
}

}  // namespace shell
