// The global-shortcuts group: system-wide key combinations. A registered shortcut, when pressed, sends the
// event "shell:shortcut" (payload: the shortcut as registered) to the listeners of the window that
// registered it.
#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/core.h>

#include "shell/keys.hpp"
#include "shell/desktop.hpp"
#include "shell/services/events.hpp"
#include "shell/services/services.hpp"
#include "shell/services/args.hpp"

namespace shell {
namespace {

constexpr std::string_view kPressedEvent = "shell:shortcut";

bool same(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

const std::pair<std::string_view, unsigned> kModifiers[] = {
    {"Shift", Shortcut::shift},       {"Control", Shortcut::control},
    {"Ctrl", Shortcut::control},      {"CommandOrControl", Shortcut::control},
    {"CmdOrCtrl", Shortcut::control}, {"Alt", Shortcut::alt},
    {"Option", Shortcut::alt},        {"Super", Shortcut::super},
    {"Meta", Shortcut::super},        {"Command", Shortcut::super},
    {"Cmd", Shortcut::super},
};

// Other spellings pages may use, and the key names they stand for.
const std::pair<std::string_view, std::string_view> kAliases[] = {
    {"Return", "Enter"},   {"Esc", "Escape"},     {"Del", "Delete"},       {"Up", "ArrowUp"},
    {"Down", "ArrowDown"}, {"Left", "ArrowLeft"}, {"Right", "ArrowRight"},
};

// A key as pages write it, in any case, as the shell names it.
std::expected<std::string, Error> key_name(std::string_view key) {
  std::string upper(key);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (keys::character_key(upper)) return upper;
  if (int n = keys::function_key(upper)) return fmt::format("F{}", n);
  for (auto name : keys::kNamed) {
    if (same(name, key)) return std::string(name);
  }
  for (const auto& [alias, name] : kAliases) {
    if (same(alias, key)) return std::string(name);
  }
  return std::unexpected(Error{fmt::format("`{}` is not a key a shortcut can use", abridged(key))});
}

std::expected<Shortcut, Error> parse(std::string_view text) {
  Shortcut shortcut;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto known = std::ranges::find_if(kModifiers, [&](const auto& m) { return same(m.first, parts[i]); });
    if (known == std::end(kModifiers)) {
      return std::unexpected(
          Error{fmt::format("`{}` in shortcut `{}` is not a modifier", abridged(parts[i]), abridged(text))});
    }
    shortcut.modifiers |= known->second;
  }
  auto key = key_name(parts.back());
  if (!key) return std::unexpected(key.error());
  shortcut.key = std::move(*key);
  return shortcut;
}

// Who registered which shortcut, under the text they gave; lives as long as the service table.
using Registry = std::map<Shortcut, std::pair<std::string, std::string>>;  // -> window label, text

std::expected<Shortcut, Error> read(const nlohmann::json& a) {
  auto text = args::text(a, "shortcut");
  if (!text) return std::unexpected(text.error());
  return parse(*text);
}

}  // namespace

void add_shortcut_services(ServiceTable& table) {
  auto registry = std::make_shared<Registry>();
  table.emplace("shell:shortcut.register", [registry](ServiceCall call) {
    auto shortcut = read(call.args);
    if (!shortcut) return std::move(call.reply).reject(shortcut.error());
    std::string text = call.args["shortcut"].get<std::string>();
    if (registry->contains(*shortcut))
      return std::move(call.reply).reject(fmt::format("shortcut `{}` is already registered", text));
    ServiceHost& app = call.app;
    std::string label = call.window;
    auto grabbed = app.desktop().grab_shortcut(
        *shortcut, [&app, label, text] { emit_to(app, label, label, kPressedEvent, text); });
    if (!grabbed) return std::move(call.reply).reject(grabbed.error().message);
    registry->emplace(*shortcut, std::pair{call.window, text});
    std::move(call.reply).resolve(nullptr);
  });
  table.emplace("shell:shortcut.unregister", [registry](ServiceCall call) {
    auto shortcut = read(call.args);
    if (!shortcut) return std::move(call.reply).reject(shortcut.error());
    if (registry->erase(*shortcut) == 0) {
      return std::move(call.reply)
          .reject(fmt::format("shortcut `{}` is not registered", call.args["shortcut"].get<std::string>()));
    }
    call.app.desktop().release_shortcut(*shortcut);
    std::move(call.reply).resolve(nullptr);
  });
  table.emplace("shell:shortcut.unregister_all", [registry](ServiceCall call) {
    for (const auto& [shortcut, _] : *registry) call.app.desktop().release_shortcut(shortcut);
    registry->clear();
    std::move(call.reply).resolve(nullptr);
  });
  table.emplace("shell:shortcut.is_registered", [registry](ServiceCall call) {
    auto shortcut = read(call.args);
    if (!shortcut) return std::move(call.reply).reject(shortcut.error());
    std::move(call.reply).resolve(registry->contains(*shortcut));
  });
}

}  // namespace shell
