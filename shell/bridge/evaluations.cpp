#include "shell/bridge/evaluations.hpp"

#include <algorithm>

#include "shell/bridge/answer.hpp"
#include "shell/bridge/message.hpp"
#include "shell/bridge/script_template.hpp"

namespace shell::bridge {

using nlohmann::json;

namespace {

constexpr std::string_view kEvaluationPrefix = "eval:";

// The body's value, or the reason it threw or rejected; a value JSON cannot write is an error too.
constexpr std::string_view kEvaluateJs = R"JS((() => {
  const channel = @CHANNEL@;
  const prefix = @PREFIX@;
  const id = @ID@;
  const settle = (outcome) => {
    let text;
    try {
      text = JSON.stringify(outcome);
    } catch (e) {
      text = JSON.stringify({ id, error: String(e) });
    }
    channel.postMessage(prefix + text);
  };
  (async () => {
@BODY@
  })().then((value) => settle({ id, ok: value === undefined ? null : value }),
            (e) => settle({ id, error: String(e) }));
})();)JS";

}  // namespace

Evaluations::Started Evaluations::start(std::string_view channel, std::string_view body, Done done) {
  const std::uint64_t id = next_id_++;
  std::string token = make_key();
  std::string script = filled(kEvaluateJs, {{"@CHANNEL@", std::string(channel)},
                                            {"@PREFIX@", json_text(std::string(kEvaluationPrefix) + token)},
                                            {"@ID@", std::to_string(id)}});
  // The body last, so that nothing in it is taken for a place to fill.
  script.replace(script.find("@BODY@"), std::string_view("@BODY@").size(), body);
  pending_.push_back({id, std::move(token), std::move(done)});
  return {id, std::move(script)};
}

bool Evaluations::settle(std::string_view text) {
  if (!text.starts_with(kEvaluationPrefix)) return false;
  text.remove_prefix(kEvaluationPrefix.size());
  constexpr std::size_t kTokenSize = 32;
  if (text.size() < kTokenSize) return true;
  const std::string_view token = text.substr(0, kTokenSize);
  const json outcome = json::parse(text.substr(kTokenSize), nullptr, /*allow_exceptions=*/false);
  if (!outcome.is_object() || !outcome.contains("id") || !outcome["id"].is_number_unsigned()) return true;
  const auto id = outcome["id"].get<std::uint64_t>();
  auto at =
      std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.id == id && p.token == token; });
  if (at == pending_.end()) return true;
  Done done = std::move(at->done);
  pending_.erase(at);
  if (auto ok = outcome.find("ok"); ok != outcome.end()) {
    done(*ok);
  } else if (auto error = outcome.find("error"); error != outcome.end() && error->is_string()) {
    done(std::unexpected(Error{error->get<std::string>()}));
  } else {
    done(std::unexpected(Error{"the page's script gave neither a value nor an error"}));
  }
  return true;
}

void Evaluations::fail(std::uint64_t id, Error why) {
  auto at = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.id == id; });
  if (at == pending_.end()) return;
  Done done = std::move(at->done);
  pending_.erase(at);
  done(std::unexpected(std::move(why)));
}

void Evaluations::abandon(const Error& why) {
  // Taken out first: a callback may start another evaluation, or end the window.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& p : pending) p.done(std::unexpected(why));
}

}  // namespace shell::bridge
