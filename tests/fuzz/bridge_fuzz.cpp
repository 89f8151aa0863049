// The bridge message reader: the run's key, then JSON text holding one call or a batch of calls, each
// answered with an envelope that echoes its id. The first byte picks how the rest becomes a message: as the
// text itself, or as the id of a greet call nested in arrays or objects as deep as the next two bytes say,
// so that deep nesting is reached by inputs of a few bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/bridge/answer.hpp"
#include "shell/bridge/message.hpp"
#include "tests/fuzz/check.hpp"

namespace {

using nlohmann::json;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

std::string nested_id_message(std::string_view rest, bool objects) {
  const std::size_t depth =
      rest.size() < 2 ? 0 : (static_cast<std::uint8_t>(rest[0]) << 8 | static_cast<std::uint8_t>(rest[1]));
  const std::string_view inner = rest.size() < 2 ? rest : rest.substr(2);
  std::string text = R"({"id":)";
  for (std::size_t i = 0; i < depth; ++i) text += objects ? R"({"a":)" : "[";
  text += inner.empty() ? std::string_view("0") : inner;
  text.append(depth, objects ? '}' : ']');
  text += R"(,"cmd":"greet","args":{"name":"x"}})";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string body;
  switch (data[0] % 4) {
    case 0: body = rest; break;
    case 1: body = "[" + std::string(rest) + "]"; break;
    case 2: body = nested_id_message(rest, false); break;
    default: body = nested_id_message(rest, true); break;
  }

  // Without the key nothing is read.
  fuzz::require(!shell::bridge::open_message(body, kKey), "a message without the key was opened");

  auto message = shell::bridge::open_message(std::string(kKey) + body, kKey);
  if (!message) {
    fuzz::require(!message.error().message.empty(), "a refused message has no error text");
    return 0;
  }
  fuzz::require(message->is_object() || message->is_array(), "an opened message is neither an object nor an array");
  json calls = message->is_array() ? std::move(*message) : json::array({std::move(*message)});
  for (auto& call : calls) {
    auto read = shell::bridge::read_call(std::move(call));
    const json id = read ? read->id : json(nullptr);
    const shell::Outcome outcomes[] = {
        read ? shell::Outcome(json::array({read->cmd, read->args}))
             : shell::Outcome(std::unexpected(json(read.error().message))),
        std::unexpected(json("failed")),
    };
    for (const auto& outcome : outcomes) {
      const std::string envelope = shell::bridge::envelope(id, outcome);
      const json answer = json::parse(envelope, nullptr, /*allow_exceptions=*/false);
      fuzz::require(answer.is_object() && answer.size() == 3, "an envelope is not an object of three members",
                    envelope);
      fuzz::require(answer["ok"] == outcome.has_value(), "an envelope says the wrong outcome", envelope);
      fuzz::require(answer.contains("id"), "an envelope lost its id", envelope);
    }
  }
  return 0;
}
