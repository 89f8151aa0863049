// One page call of a host command, and the one-shot channel that answers it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace shell {

// The answer to a call: a success value, or a failure value (the dispatcher always uses a JSON string).
using Outcome = std::expected<nlohmann::json, nlohmann::json>;

// A window as a command body sees it: its label, the other open windows, and emission of events from it.
// Borrowed for the length of one call.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual const std::string& label() const = 0;
  // The open window with this label, if there is one.
  virtual std::unique_ptr<WindowHandle> find(std::string_view label) const = 0;
  // Emits `event` from this window with a text payload, to every window listening for it.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string_view payload) const = 0;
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

  void answer(Outcome outcome) && {
    if (auto sink = std::exchange(sink_, nullptr)) sink(std::move(outcome));
  }
  void resolve(nlohmann::json value) && { std::move(*this).answer(std::move(value)); }
  void reject(std::string text) && { std::move(*this).answer(std::unexpected(nlohmann::json(std::move(text)))); }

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
