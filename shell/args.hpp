// Reading one named member of a call's arguments. Every caller reads the same way; what differs is how each
// words a refusal (the page services, the window options, the host commands keep texts of their own), so the
// wording is handed to the reader as a function of the fault.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/error.hpp"

namespace shell::args {

// What the reader wanted of the member.
enum class Want { text, flag, number, whole_number };

// A member that is not what was wanted. `found` is null when there is no such member (arguments that are not
// an object have none); otherwise it is the value found, null included.
struct Fault {
  std::string_view key;
  Want wanted;
  const nlohmann::json* found;
};

// Turns a fault into the caller's error text.
using Wording = std::function<std::string(const Fault&)>;

// The member `key` of `args` as a T: std::string, bool, double, or int (a whole number within the range of
// int). As std::optional<T>, an absent or null member is no value rather than a fault.
template <typename T>
std::expected<T, Error> read(const nlohmann::json& args, std::string_view key, const Wording& wording);

extern template std::expected<std::string, Error> read(const nlohmann::json&, std::string_view, const Wording&);
extern template std::expected<bool, Error> read(const nlohmann::json&, std::string_view, const Wording&);
extern template std::expected<double, Error> read(const nlohmann::json&, std::string_view, const Wording&);
extern template std::expected<int, Error> read(const nlohmann::json&, std::string_view, const Wording&);
extern template std::expected<std::optional<std::string>, Error> read(const nlohmann::json&, std::string_view,
                                                                      const Wording&);
extern template std::expected<std::optional<bool>, Error> read(const nlohmann::json&, std::string_view, const Wording&);
extern template std::expected<std::optional<double>, Error> read(const nlohmann::json&, std::string_view,
                                                                 const Wording&);
extern template std::expected<std::optional<int>, Error> read(const nlohmann::json&, std::string_view, const Wording&);

}  // namespace shell::args
