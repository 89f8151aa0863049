// One page call of a host command, and the one-shot channel that answers it.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/error.hpp"

namespace shell {

// The answer to a call: a success value, or a failure value (the dispatcher always uses a JSON string).
using Outcome = std::expected<nlohmann::json, nlohmann::json>;

// A window as a command body sees it: its label, the other open windows, emission of events from it, and
// work finished off the UI thread on its behalf. Used on the UI thread only.
class WindowHandle {
 public:
  using Work = std::move_only_function<void(std::stop_token)>;
  using Finish = std::move_only_function<void()>;

  virtual ~WindowHandle() = default;
  virtual const std::string& label() const = 0;
  // The open window with this label, if there is one.
  virtual std::unique_ptr<WindowHandle> find(std::string_view label) const = 0;
  // Emits `event` from this window with a text payload, to every window listening for it.
  virtual std::expected<void, Error> emit(std::string_view event, std::string_view payload) const = 0;

  // Runs `work` on a thread of its own, then `done` with what it returned, back on the UI thread. The job
  // belongs to this window: when the window closes first, the work's stop token is triggered and `done` is
  // dropped unrun; when the application ends first, the same, and the application waits for the work to return.
  // `work` is destroyed on its own thread, so it holds nothing of the UI thread's; `done` lives and dies on the
  // UI thread. A work that throws counts as dropped.
  template <class W, class D>
  void run_in_background(W work, D done) const {
    using Result = std::invoke_result_t<W&, std::stop_token>;
    auto result = std::make_shared<std::optional<Result>>();
    start_background(
        [work = std::move(work), result](std::stop_token stop) mutable { result->emplace(work(std::move(stop))); },
        [done = std::move(done), result]() mutable {
          if (*result) done(std::move(**result));
        });
  }

 protected:
  // Runs `work` on a new thread and, once it has returned, `finish` on the UI thread, under the terms above.
  virtual void start_background(Work work, Finish finish) const = 0;
};

// Answers one call exactly once. Move-only; answering consumes it; a channel dropped unanswered answers
// with an error so the page's promise always settles.
class ReplyChannel {
 public:
  using Sink = std::function<void(Outcome)>;

  explicit ReplyChannel(Sink sink) : sink_(std::move(sink)) {}
  ReplyChannel(ReplyChannel&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  ReplyChannel& operator=(ReplyChannel&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ~ReplyChannel() { drop(); }

  // Runs `body` with the call's channel, and is the one place where what a body throws is caught: the call is
  // then answered with `failure(what)` (`what` empty for something that is no exception) unless the body had
  // answered first. That holds also when the body took the channel along and the unwinding dropped it; a
  // channel the body keeps answers whenever it is answered, or dropped, later.
  template <class Body, class Failure>
  static void guard(ReplyChannel channel, Body&& body, Failure&& failure) {
    auto held = std::make_shared<Sink>(std::exchange(channel.sink_, nullptr));
    ReplyChannel relay([held, unwinding = std::uncaught_exceptions()](Outcome outcome) {
      if (std::uncaught_exceptions() > unwinding) return;  // dropped by the unwinding: answered below
      if (auto sink = std::exchange(*held, nullptr)) sink(std::move(outcome));
    });
    auto fail = [&held, &failure](std::string_view what) {
      if (auto sink = std::exchange(*held, nullptr)) {
        sink(std::unexpected(nlohmann::json(std::string(failure(what)))));
      }
    };
    try {
      std::forward<Body>(body)(std::move(relay));
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail({});
    }
  }

  void answer(Outcome outcome) && {
    if (auto sink = std::exchange(sink_, nullptr)) sink(std::move(outcome));
  }
  void resolve(nlohmann::json value) && { std::move(*this).answer(std::move(value)); }
  void reject(std::string text) && { std::move(*this).answer(std::unexpected(nlohmann::json(std::move(text)))); }
  void reject(Error error) && { std::move(*this).reject(std::move(error.message)); }

 private:
  void drop() noexcept {
    if (auto sink = std::exchange(sink_, nullptr)) {
      try {
        sink(std::unexpected(nlohmann::json("the call was dropped without an answer")));
      } catch (...) {
      }
    }
  }
  Sink sink_;
};

struct CommandCall {
  std::string name;
  nlohmann::json args;
  std::shared_ptr<const WindowHandle> window;
  ReplyChannel reply;
};

// The one handler for page calls that address no built-in service.
using CommandHandler = std::function<void(CommandCall)>;

}  // namespace shell
