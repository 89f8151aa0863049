// The command argument reader and the dispatcher's table. The input is a command name, a line break and
// the call's arguments as JSON text; the first byte says which windows are open and whether emissions fail.
// Every call must be answered exactly once, and every refusal must read as the dispatcher's own texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "host/commands.hpp"
#include "tests/fuzz/check.hpp"

namespace {

using nlohmann::json;

struct Windows {
  bool player_open = false;
  bool emit_fails = false;
  int emitted = 0;
};

class FakeWindow : public shell::WindowHandle {
 public:
  FakeWindow(std::shared_ptr<Windows> windows, std::string label)
      : windows_(std::move(windows)), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  std::unique_ptr<shell::WindowHandle> find(std::string_view label) const override {
    if (label == "main" || (label == "hhhhh" && windows_->player_open)) {
      return std::make_unique<FakeWindow>(windows_, std::string(label));
    }
    return nullptr;
  }
  std::expected<void, shell::Error> emit(std::string_view, std::string_view payload) const override {
    if (windows_->emit_fails) return std::unexpected(shell::Error{std::string("the window is closing")});
    fuzz::require(fuzz::valid_utf8(payload), "an event payload is not UTF-8", payload);
    ++windows_->emitted;
    return {};
  }

 protected:
  // Background work (the video tool) runs at once on this thread, so every call is answered before the input
  // is done with.
  void start_background(Work work, Finish finish) const override {
    work(std::stop_token{});
    finish();
  }

 private:
  std::shared_ptr<Windows> windows_;
  std::string label_;
};

// The videos folder does not exist and the tool is nowhere on the search path: operate_video gets as far as
// starting it, and fails there, without running anything.
const shell::CommandHandler& dispatcher() {
  static const shell::CommandHandler handler = [] {
    ::setenv("PATH", "/nonexistent-lumavo-fuzz", 1);
    return host::make_dispatcher({.videos_dir = "/nonexistent-lumavo-fuzz/"});
  }();
  return handler;
}

constexpr std::string_view kCommands[] = {"greet", "send_message", "operate_video", "notify_refresh_datas"};
constexpr std::string_view kKeys[] = {"name", "videoName", "posterName"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t line = text.find('\n');
  std::string name(text.substr(0, line));
  const std::string_view args_text = line == std::string_view::npos ? std::string_view() : text.substr(line + 1);
  // A short name picks a command of the table, so the fuzzer reaches the bodies without guessing names.
  if (name.size() == 1) name = kCommands[static_cast<std::uint8_t>(name[0]) % std::size(kCommands)];
  json args = json::parse(args_text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) args = json(std::string(args_text));

  for (const std::string_view key : kKeys) {
    auto value = host::read_text_arg(args, name, key);
    const bool is_text = args.is_object() && args.contains(key) && args[std::string(key)].is_string();
    fuzz::require(value.has_value() == is_text, "read_text_arg disagrees with the argument's type");
    if (value) {
      fuzz::require(*value == args[std::string(key)].get<std::string>(), "read_text_arg changed the text");
    } else {
      const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + name + "`: ";
      fuzz::require(value.error().message.starts_with(prefix), "an argument error does not read as the dispatcher's",
                    value.error().message);
    }
  }

  auto windows = std::make_shared<Windows>();
  windows->player_open = (flags & 1) != 0;
  windows->emit_fails = (flags & 2) != 0;
  std::shared_ptr<const shell::WindowHandle> caller;
  if ((flags & 4) == 0) caller = std::make_shared<FakeWindow>(windows, (flags & 8) ? "hhhhh" : "main");
  int answers = 0;
  shell::Outcome outcome;
  dispatcher()(shell::CommandCall{name, std::move(args), caller, shell::ReplyChannel([&](shell::Outcome o) {
                                    ++answers;
                                    outcome = std::move(o);
                                  })});
  fuzz::require(answers == 1, "a call was not answered exactly once");
  fuzz::require(outcome || outcome.error().is_string(), "a refusal is not a text");
  if (!outcome)
    fuzz::require(fuzz::valid_utf8(outcome.error().get<std::string>()) || !fuzz::valid_utf8(name),
                  "an error text is not UTF-8 though the call was", outcome.error().get<std::string>());
  return 0;
}
