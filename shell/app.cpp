#include "shell/app.hpp"

#include <cstdlib>
#include <mutex>
#include <exception>
#include <optional>

#include <fmt/core.h>

#include "shell/app_impl.hpp"
#include "shell/diagnostics.hpp"

namespace shell {

using nlohmann::json;

namespace {
constexpr std::string_view kScheme = "lumavo";
constexpr std::string_view kHost = "localhost";

std::string origin_of(const AppConfig& config) {
  if (!config.use_dev_server) return fmt::format("{}://{}", kScheme, kHost);
  const Url& dev = config.dev_server;
  return dev.port ? fmt::format("{}://{}:{}", dev.scheme, dev.host, *dev.port)
                  : fmt::format("{}://{}", dev.scheme, dev.host);
}

// A window as a command body borrows it.
class Handle final : public WindowHandle {
 public:
  Handle(AppImpl& app, std::string label) : app_(app), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  std::unique_ptr<WindowHandle> find(std::string_view label) const override {
    if (!app_.has_window(label)) return nullptr;
    return std::make_unique<Handle>(app_, std::string(label));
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
  AppImpl& app_;
  std::string label_;
};
}  // namespace

// The way back to the UI thread for other threads, through the platform's post, for as long as the application
// lasts. Posting afterwards does nothing; work posted before the end but run after it finds no application.
class UiLease : public std::enable_shared_from_this<UiLease> {
 public:
  explicit UiLease(AppImpl& app) : app_(&app) {}

  void post(std::function<void(AppImpl&)> work) {
    std::lock_guard lock(mutex_);
    if (!app_) return;
    app_->platform().post([self = shared_from_this(), work = std::move(work)] {
      if (AppImpl* app = self->app()) work(*app);
    });
  }
  // On the UI thread, before the platform goes.
  void revoke() {
    std::lock_guard lock(mutex_);
    app_ = nullptr;
  }

 private:
  AppImpl* app() {
    std::lock_guard lock(mutex_);
    return app_;
  }

  std::mutex mutex_;
  AppImpl* app_;
};

AppImpl::AppImpl(AppContext context, CommandHandler handler)
    : context_(std::move(context)),
      handler_(std::move(handler)),
      key_(bridge::make_key()),
      origin_(origin_of(context_.config)),
      scopes_(scopes_of(context_)),
      lease_(std::make_shared<UiLease>(*this)) {
  for (auto add : {add_app_services, add_process_services, add_fs_services, add_os_services, add_path_services,
                   add_window_services, add_shell_services, add_event_services, add_dialog_services,
                   add_notification_services, add_http_services, add_shortcut_services, add_clipboard_services}) {
    add(services_);
  }
}

AppImpl::~AppImpl() {
  lease_->revoke();
  for (auto& [id, job] : jobs_) job.worker.request_stop();
  jobs_.clear();  // each worker is joined as it goes; no result is delivered
}

std::expected<void, Error> AppImpl::build() {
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

int AppImpl::run() {
  if (!windows_.empty() && !exit_code_) platform_->run();
  return exit_code_.value_or(0);
}

void AppImpl::exit(int code) {
  exit_code_ = code;
  platform_->quit();
}

std::vector<std::string> AppImpl::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

PlatformWindow* AppImpl::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::expected<void, Error> AppImpl::open_window(const WindowOptions& options) {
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

void AppImpl::close_window(std::string_view label) {
  if (auto* w = window(label)) w->close();
}

std::expected<void, Error> AppImpl::emit(std::string_view from, std::string_view event, std::string_view payload) {
  return shell::emit(*this, from, event, payload);
}

void AppImpl::start_background(std::string label, WindowHandle::Work work, WindowHandle::Finish finish) {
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
    lease->post([id](AppImpl& app) { app.finish_background(id); });
  });
}

void AppImpl::finish_background(std::uint64_t id) {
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

std::expected<Response, Error> AppImpl::serve(std::string_view path) {
  if (!context_.assets) return std::unexpected(Error{"no asset table"});
  auto served = shell::serve(*context_.assets, path, [](std::string_view line) { diagnose("{}", line); });
  if (!served) return std::unexpected(served.error());
  return Response{served->status, served->content_type, std::move(served->body)};
}

void AppImpl::on_message(std::string_view label, std::string_view page_uri, std::string_view text,
                         std::function<void(std::string)> reply) {
  auto read = bridge::read_message(text, key_);
  if (!read.calls) {
    // Calls made together wait for an array of answers; this one, without an id, refuses them all.
    std::string refusal = bridge::envelope(nullptr, std::unexpected(json(read.calls.error().message)));
    return reply(read.together ? "[" + refusal + "]" : refusal);
  }
  if (!read.together) {
    auto& call = read.calls->front();
    json id = call ? call->id : json(nullptr);
    return run_call(label, page_uri, std::move(call),
                    ReplyChannel([reply = std::move(reply), id = std::move(id)](Outcome outcome) {
                      reply(bridge::envelope(id, outcome));
                    }));
  }

  // Calls the page made together: one message in, one answer out, holding the envelopes of every call
  // answered by the time all have been run. A call answered later reaches the page on its own, through the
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
               lease->post([window, envelope = std::move(envelope)](AppImpl& app) {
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

void AppImpl::run_call(std::string_view label, std::string_view page_uri, std::expected<bridge::Message, Error> call,
                       ReplyChannel reply) {
  if (!call) return std::move(reply).reject(std::move(call.error()));
  if (!from_origin(page_uri)) return std::move(reply).reject("calls are accepted only from the program's own pages");

  // A service or handler that throws answers its call with what it threw; nothing unwinds into the engine's
  // callback that brought the message.
  const std::string name = shown(call->cmd);
  ReplyChannel::guard(
      std::move(reply),
      [&](ReplyChannel channel) {
        if (call->cmd.starts_with("shell:")) {
          auto service = services_.find(call->cmd);
          if (service == services_.end()) return std::move(channel).reject(call->cmd + " is not a shell service");
          return service->second(ServiceCall{*this, std::string(label), std::move(call->args), std::move(channel)});
        }
        auto handle = std::make_shared<const Handle>(*this, std::string(label));
        handler_(CommandCall{std::move(call->cmd), std::move(call->args), std::move(handle), std::move(channel)});
      },
      [&name](std::string_view why) {
        return why.empty() ? fmt::format("call `{}` failed", name) : fmt::format("call `{}` failed: {}", name, why);
      });
}

void AppImpl::on_window_destroyed(std::string_view label) {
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

bool AppImpl::from_origin(std::string_view uri) const {
  return uri == origin_ || (uri.starts_with(origin_) && uri.size() > origin_.size() && uri[origin_.size()] == '/');
}

std::expected<std::string, Error> AppImpl::resolve_url(std::string_view url) const {
  if (url.find("://") != std::string_view::npos || url.find(':') < url.find_first_of("/?#")) {
    // An address with a scheme: our windows show only our own pages.
    if (!from_origin(url)) {
      return std::unexpected(Error{fmt::format("windows show only the program's own pages, not `{}`", shown(url))});
    }
    if (auto parsed = parse_url(url); !parsed) return std::unexpected(parsed.error());
    return std::string(url);
  }
  if (url == "index.html" || url.empty()) return origin_ + "/";
  return url.starts_with('/') ? origin_ + std::string(url) : origin_ + "/" + std::string(url);
}

std::expected<void, Error> Builder::run(AppContext context) && {
  auto app = std::make_unique<AppImpl>(std::move(context), std::move(handler_));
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
