// Scripts the host runs in a page, for an engine whose own script call does not wait for a promise.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/error.hpp"

namespace shell::bridge {

// Scripts run in a page for the host, for an engine whose own script call does not wait for a promise
// (WebView2's ExecuteScript): the body runs as an async function's body, and its outcome comes back as a
// message through the page's channel, "eval:<token>{"id":…,"ok":value}" or "eval:<token>{"id":…,"error":text}".
// Each evaluation has a token of its own, made up afresh: a page cannot settle one it was not given.
class Evaluations {
 public:
  using Done = std::function<void(std::expected<nlohmann::json, Error>)>;
  struct Started {
    std::uint64_t id;
    std::string script;  // for the engine to run in the page
  };
  // `channel` is the expression of the page's channel object (Channel::expression).
  Started start(std::string_view channel, std::string_view body, Done done);
  // Whether `text`, a message from the page, is an evaluation's outcome: if so, the evaluation it names
  // (with its token) is settled, once; one that names none, or is not read, settles nothing.
  bool settle(std::string_view text);
  // The engine did not run the script of evaluation `id`.
  void fail(std::uint64_t id, Error why);
  // Settles every evaluation still waiting with `why` (the window has gone).
  void abandon(const Error& why);
  std::size_t waiting() const { return pending_.size(); }

 private:
  struct Pending {
    std::uint64_t id;
    std::string token;
    Done done;
  };
  std::vector<Pending> pending_;
  std::uint64_t next_id_ = 1;
};

}  // namespace shell::bridge
