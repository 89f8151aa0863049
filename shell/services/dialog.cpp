// The dialogs group: file open and save dialogs, and message, ask and confirm boxes. Each answers when
// its dialog closes; closing a box without choosing counts as no.
#include <fmt/core.h>

#include "shell/desktop.hpp"
#include "shell/limits.hpp"
#include "shell/services/services.hpp"
#include "shell/services/args.hpp"

namespace shell {
namespace {

using nlohmann::json;

const std::pair<const char*, MessageKind> kKinds[] = {
    {"info", MessageKind::info}, {"warning", MessageKind::warning}, {"error", MessageKind::error}};

std::expected<MessageBox, Error> read_box(const json& a, MessageButtons buttons) {
  auto message = args::text(a, "message");
  if (!message) return std::unexpected(message.error());
  auto title = args::optional_text(a, "title");
  if (!title) return std::unexpected(title.error());
  auto kind = args::optional_text(a, "kind");
  if (!kind) return std::unexpected(kind.error());
  // Past these, laying the box out would hold every window still, or the windowing system would refuse it.
  if (auto broken = limits::breaks(limits::Limit::dialog_text, *message))
    return std::unexpected(Error{args::wrong("message", *broken)});
  if (auto broken = limits::breaks(limits::Limit::title, title->value_or("")))
    return std::unexpected(Error{args::wrong("title", *broken)});
  MessageBox box{title->value_or(""), *message, MessageKind::info, buttons};
  if (*kind) {
    auto known = std::ranges::find(kKinds, **kind, &std::pair<const char*, MessageKind>::first);
    if (known == std::end(kKinds))
      return std::unexpected(Error{args::wrong("kind", "\"info\", \"warning\" or \"error\"")});
    box.kind = known->second;
  }
  return box;
}

// message answers null; ask and confirm answer whether the user said yes.
Service box_service(MessageButtons buttons, bool answers) {
  return [buttons, answers](ServiceCall call) {
    auto box = read_box(call.args, buttons);
    if (!box) return std::move(call.reply).reject(box.error());
    call.app.desktop().show_message(call.app.window(call.window), std::move(*box),
                                    [reply = std::make_shared<ReplyChannel>(std::move(call.reply)), answers](bool yes) {
                                      std::move(*reply).resolve(answers ? json(yes) : json(nullptr));
                                    });
  };
}

std::expected<std::vector<FileFilter>, Error> read_filters(const json& a) {
  std::vector<FileFilter> filters;
  auto it = a.find("filters");
  if (it == a.end() || it->is_null()) return filters;
  const Error wrong{args::wrong("filters", "an array of { name, extensions } records")};
  if (!it->is_array()) return std::unexpected(wrong);
  for (const auto& f : *it) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array() ||
        !std::ranges::all_of(f["extensions"], [](const json& e) { return e.is_string(); })) {
      return std::unexpected(wrong);
    }
    filters.push_back({f["name"].get<std::string>(), f["extensions"].get<std::vector<std::string>>()});
  }
  return filters;
}

std::expected<FileDialog, Error> read_file_dialog(const json& a, bool save) {
  FileDialog dialog;
  dialog.save = save;
  auto title = args::optional_text(a, "title");
  if (!title) return std::unexpected(title.error());
  dialog.title = title->value_or(save ? "Save" : "Open");
  if (auto broken = limits::breaks(limits::Limit::title, dialog.title))
    return std::unexpected(Error{args::wrong("title", *broken)});
  auto path = args::optional_text(a, "defaultPath");
  if (!path) return std::unexpected(path.error());
  dialog.default_path = *path;
  auto filters = read_filters(a);
  if (!filters) return std::unexpected(filters.error());
  dialog.filters = std::move(*filters);
  if (!save) {
    auto multiple = args::flag(a, "multiple", false);
    if (!multiple) return std::unexpected(multiple.error());
    auto directory = args::flag(a, "directory", false);
    if (!directory) return std::unexpected(directory.error());
    dialog.multiple = *multiple;
    dialog.directory = *directory;
  }
  return dialog;
}

// A chosen path, a list of them when several may be chosen, or null when cancelled.
Service file_service(bool save) {
  return [save](ServiceCall call) {
    auto dialog = read_file_dialog(call.args, save);
    if (!dialog) return std::move(call.reply).reject(dialog.error());
    bool multiple = dialog->multiple;
    call.app.desktop().show_file_dialog(
        call.app.window(call.window), std::move(*dialog),
        [reply = std::make_shared<ReplyChannel>(std::move(call.reply)), multiple](std::vector<std::string> chosen) {
          if (chosen.empty()) return std::move(*reply).resolve(nullptr);
          std::move(*reply).resolve(multiple ? json(chosen) : json(chosen.front()));
        });
  };
}

}  // namespace

void add_dialog_services(ServiceTable& table) {
  table.emplace("shell:dialog.message", box_service(MessageButtons::ok, false));
  table.emplace("shell:dialog.ask", box_service(MessageButtons::yes_no, true));
  table.emplace("shell:dialog.confirm", box_service(MessageButtons::ok_cancel, true));
  table.emplace("shell:dialog.open", file_service(false));
  table.emplace("shell:dialog.save", file_service(true));
}

}  // namespace shell
