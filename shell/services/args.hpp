// The named arguments of a service call, read by the core's reader in the services' own words: a missing or
// mistyped argument is an error naming it and what it must be.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "shell/args.hpp"
#include "shell/error.hpp"

namespace shell::args {

using nlohmann::json;

inline std::string wrong(std::string_view key, std::string_view what) {
  return fmt::format("argument `{}` must be {}", key, what);
}

// An absent argument and one of the wrong type are refused alike.
inline std::string service_wording(const Fault& fault) {
  static constexpr std::string_view kWanted[] = {/* text */ "a string", /* flag */ "true or false",
                                                 /* number */ "a number", /* whole_number */ "a whole number"};
  return wrong(fault.key, kWanted[static_cast<int>(fault.wanted)]);
}

inline std::expected<std::string, Error> text(const json& args, std::string_view key) {
  return read<std::string>(args, key, service_wording);
}

inline std::expected<std::optional<std::string>, Error> optional_text(const json& args, std::string_view key) {
  return read<std::optional<std::string>>(args, key, service_wording);
}

// Without a fallback the argument is required; with one, an absent or null argument takes it.
template <typename T>
std::expected<T, Error> required_or(const json& args, std::string_view key, std::optional<T> fallback) {
  if (!fallback) return read<T>(args, key, service_wording);
  auto value = read<std::optional<T>>(args, key, service_wording);
  if (!value) return std::unexpected(std::move(value.error()));
  return value->value_or(*fallback);
}

inline std::expected<bool, Error> flag(const json& args, std::string_view key, std::optional<bool> fallback = {}) {
  return required_or(args, key, fallback);
}

// A whole number within the range of int.
inline std::expected<int, Error> integer(const json& args, std::string_view key, std::optional<int> fallback = {}) {
  return required_or(args, key, fallback);
}

}  // namespace shell::args
