// Reading the named arguments of a service call; a missing or mistyped argument is an error naming it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "shell/error.hpp"

namespace shell::args {

using nlohmann::json;

inline std::string wrong(std::string_view key, std::string_view what) {
  return fmt::format("argument `{}` must be {}", key, what);
}

inline std::expected<std::string, Error> text(const json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::unexpected(Error{wrong(key, "a string")});
  return it->get<std::string>();
}

inline std::expected<std::optional<std::string>, Error> optional_text(const json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(Error{wrong(key, "a string")});
  return it->get<std::string>();
}

inline std::expected<bool, Error> flag(const json& args, std::string_view key, std::optional<bool> fallback = {}) {
  auto it = args.find(key);
  if ((it == args.end() || it->is_null()) && fallback) return *fallback;
  if (it == args.end() || !it->is_boolean()) return std::unexpected(Error{wrong(key, "true or false")});
  return it->get<bool>();
}

// A whole number within the range of int.
inline std::expected<int, Error> integer(const json& args, std::string_view key, std::optional<int> fallback = {}) {
  auto it = args.find(key);
  if ((it == args.end() || it->is_null()) && fallback) return *fallback;
  if (it == args.end() || !it->is_number()) return std::unexpected(Error{wrong(key, "a number")});
  double value = it->get<double>();
  if (value < -2147483648.0 || value > 2147483647.0 || value != static_cast<double>(static_cast<int>(value))) {
    return std::unexpected(Error{wrong(key, "a whole number")});
  }
  return static_cast<int>(value);
}

}  // namespace shell::args
