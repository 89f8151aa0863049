#include "host/commands.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "host/process.hpp"
#include "host/video_info.hpp"
#include "shell/args.hpp"
#include "shell/router.hpp"

namespace host {
namespace {

using nlohmann::json;

constexpr std::string_view player_label = build::kPlayerLabel;

// How a value of the wrong type is named in the invalid-type reason.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded: return "unit value";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: {
      std::string text = fmt::format("{}", value.get<double>());
      // Keep a whole value recognisable as a floating point number: 1e3 reads "1000.0", not "1000".
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
  }
  return "unknown value";
}

// What a command body gets: its text arguments in table order and the calling window. Each body also gets
// the call's reply channel, which one that finishes later takes with it.
struct Invocation {
  const CommandSettings& settings;
  const std::shared_ptr<const shell::WindowHandle>& window;
  std::span<const std::string> args;
};

// Success: the reply value. Failure: the error text.
using BodyResult = std::expected<json, shell::Error>;
using Body = void (*)(const Invocation&, shell::ReplyChannel);

void answer(shell::ReplyChannel reply, BodyResult result) {
  if (result) {
    std::move(reply).resolve(std::move(*result));
  } else {
    std::move(reply).reject(std::move(result.error()));
  }
}

// The one adapter of a body that finishes before it returns: what it returns is the answer.
template <BodyResult (*body)(const Invocation&)>
void answered_on_return(const Invocation& call, shell::ReplyChannel reply) {
  answer(std::move(reply), body(call));
}

std::expected<void, shell::Error> emit(const shell::WindowHandle& from, std::string_view event,
                                       std::string_view payload) {
  auto emitted = from.emit(event, payload);
  if (!emitted) {
    return std::unexpected(shell::Error{
        fmt::format("could not emit `{}` from window `{}`: {}", event, from.label(), emitted.error().message)});
  }
  return {};
}

// A body that completes with nothing answers null.
BodyResult null_reply(std::expected<void, shell::Error> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return json(nullptr);
}

BodyResult greet(const Invocation& call) {
  return json(fmt::format("Hello, {}! You've been greeted from the native host.", call.args[0]));
}

BodyResult send_message(const Invocation& call) {
  const auto player = call.window->find(player_label);
  if (!player) return std::unexpected(shell::Error{fmt::format("the player window `{}` is not open", player_label)});
  return null_reply(emit(*player, "message", to_json({.poster = "测试.jpg", .video_url = "测试.mp4"})));
}

// A name that could leave the videos directory, or that the tool would take for a protocol, is refused.
std::expected<void, shell::Error> check_bare_name(std::string_view what, std::string_view name) {
  if (name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos) return {};
  return std::unexpected(shell::Error{fmt::format(
      "the {} `{}` is not a bare file name (it must not contain \\, /, : or a NUL character)", what, name)});
}

// The path of file `name` in `folder`, with exactly one separator between them whatever separators the folder
// ends in. Both texts are UTF-8, which a narrow path on Windows would read in the ANSI code page instead.
std::string file_in(std::string_view folder, std::string_view name) {
  const auto utf8 = [](std::string_view text) { return std::u8string(text.begin(), text.end()); };
  std::filesystem::path dir(utf8(folder));
  while (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
  const std::u8string joined = (dir / utf8(name)).u8string();
  return std::string(joined.begin(), joined.end());
}

// A poster the tool left empty (cut short, a full disk) is removed: the tool is not told to overwrite, so an
// empty file would stand in the way of every later call for the same poster. Anything else is the tool's.
void remove_if_empty(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  if (std::filesystem::is_regular_file(file, ignored) && std::filesystem::file_size(file, ignored) == 0) {
    std::filesystem::remove(file, ignored);
  }
}

// Runs the tool off the UI thread and answers when it has ended: the event first, then the reply.
void operate_video(const Invocation& call, shell::ReplyChannel reply) {
  const std::string& video_name = call.args[0];
  const std::string& poster_name = call.args[1];
  for (const auto& [what, name] : {std::pair{"video name", &video_name}, std::pair{"poster name", &poster_name}}) {
    if (auto bare = check_bare_name(what, *name); !bare) return answer(std::move(reply), std::unexpected(bare.error()));
  }

  std::string poster = poster_name + ".jpg";
  std::vector<std::string> argv{
      "ffmpeg",
      "-sseof",
      "-10",  // start ten seconds before the end
      "-i",
      file_in(call.settings.videos_dir, video_name),
      "-frames:v",
      "1",  // one video frame
      file_in(call.settings.videos_dir, poster),
  };
  call.window->run_in_background(
      [argv = std::move(argv), limit = call.settings.tool_timeout](std::stop_token stop) {
        auto ran = run_discarding_output(argv, limit, std::move(stop));
        remove_if_empty(argv.back());  // the poster, the last argument
        return ran;
      },
      [window = call.window, reply = std::move(reply),
       info = VideoInfo{.poster = std::move(poster), .video_url = video_name}](
          std::expected<int, shell::Error> ran) mutable {
        shell::guarded(std::move(reply), shell::RowKind::command, "operate_video", [&](shell::ReplyChannel late) {
          // Whether the tool managed to write a poster is its own business; only a failed or cut-short run
          // is ours.
          if (!ran) {
            return answer(std::move(late),
                          std::unexpected(shell::Error{fmt::format("执行命令失败: {}", ran.error().message)}));
          }
          answer(std::move(late), null_reply(emit(*window, "videoinfo-sss", to_json(info))));
        });
      });
}

BodyResult notify_refresh_datas(const Invocation& call) {
  return null_reply(emit(*call.window, "refreshdata", "重新刷新数据"));
}

struct Command {
  std::string_view name;
  std::span<const std::string_view> keys;  // text arguments, read in this order
  bool uses_window;
  Body body;
};

constexpr std::array<std::string_view, 1> greet_keys{"name"};
constexpr std::array<std::string_view, 2> operate_video_keys{"videoName", "posterName"};

// The host's rows of the table of page calls. A new command is one line here and its body.
constexpr Command kCommands[] = {
    {"greet", greet_keys, false, &answered_on_return<greet>},
    {"send_message", {}, true, &answered_on_return<send_message>},
    {"operate_video", operate_video_keys, true, &operate_video},
    {"notify_refresh_datas", {}, true, &answered_on_return<notify_refresh_datas>},
};

// A row's body: its text arguments read in the row's order, then the command's own body.
void run(const CommandSettings& settings, const Command& command, shell::CommandCall call) {
  std::vector<std::string> args;
  args.reserve(command.keys.size());
  for (const std::string_view key : command.keys) {
    auto value = read_text_arg(call.args, command.name, key);
    if (!value) return answer(std::move(call.reply), std::unexpected(std::move(value.error())));
    args.push_back(std::move(*value));
  }
  if (command.uses_window && !call.window) {
    return answer(
        std::move(call.reply),
        std::unexpected(shell::Error{fmt::format("command `{}` was called without a calling window", command.name)}));
  }
  command.body({.settings = settings, .window = call.window, .args = args}, std::move(call.reply));
}

}  // namespace

std::expected<std::string, shell::Error> read_text_arg(const json& args, std::string_view command,
                                                       std::string_view key) {
  return shell::args::read<std::string>(args, key, [command](const shell::args::Fault& fault) {
    const std::string reason = fault.found
                                   ? fmt::format("invalid type: {}, expected a borrowed string", describe(*fault.found))
                                   : fmt::format("command {} missing required key {}", command, fault.key);
    return fmt::format("invalid args `{}` for command `{}`: {}", fault.key, command, reason);
  });
}

std::vector<shell::Command> commands(CommandSettings settings) {
  auto shared = std::make_shared<const CommandSettings>(std::move(settings));
  std::vector<shell::Command> rows;
  for (const Command& command : kCommands) {
    rows.push_back({std::string(command.name),
                    [shared, &command](shell::CommandCall call) { run(*shared, command, std::move(call)); }});
  }
  return rows;
}

shell::CommandHandler make_dispatcher(CommandSettings settings) {
  auto router = std::make_shared<const shell::Router>(commands(std::move(settings)));
  return [router](shell::CommandCall call) { router->route(std::move(call)); };
}

}  // namespace host
