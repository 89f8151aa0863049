/*
 * Reads one named member out of a call's JSON arguments as a string, bool, double or int, required
 * or optional. The reader looks the member up, a per-type conversion checks its JSON kind, and a
 * mismatch comes back as a kind of want, which the caller's wording turns into the error text.
 * Nothing is coerced: the string "5" is refused as a number.
 */
#include "shell/args.hpp"

#include <type_traits>

namespace shell::args {
namespace {

using nlohmann::json;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Reads a value that is there (null included) as a T, or names what was wanted of it.
template <typename T>
std::expected<T, Want> convert(const json& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_string()) return value.get<std::string>();
    return std::unexpected(Want::text);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.is_boolean()) return value.get<bool>();
    return std::unexpected(Want::flag);
  } else if constexpr (std::is_same_v<T, double>) {
    if (value.is_number()) return value.get<double>();
    return std::unexpected(Want::number);
  } else {
    static_assert(std::is_same_v<T, int>);
    if (!value.is_number()) return std::unexpected(Want::number);
    const double number = value.get<double>();
    // The range test comes first because casting a double outside int's range is undefined. The
    // round trip then refuses fractions: 2.5 casts to 2, which differs, while 3.0 passes as 3.
    if (number < -2147483648.0 || number > 2147483647.0 || number != static_cast<double>(static_cast<int>(number))) {
      return std::unexpected(Want::whole_number);
    }
    return static_cast<int>(number);
  }
}

// What an absent member would have had to be.
template <typename T>
constexpr Want wanted() {
  // An absent int is reported as a number; whole_number is kept for a number that is present but
  // doesn't fit.
  if constexpr (std::is_same_v<T, std::string>) return Want::text;
  if constexpr (std::is_same_v<T, bool>) return Want::flag;
  return Want::number;
}

}  // namespace

template <typename T>
std::expected<T, Error> read(const json& args, std::string_view key, const Wording& wording) {
  const auto member = args.find(key);  // end() for arguments that are not an object
  const json* found = member == args.end() ? nullptr : &*member;
  if constexpr (IsOptional<T>::value) {
    // Null counts as absent here. For a required member it reaches the conversion and fails there,
    // with the fault pointing at the null instead of holding nullptr.
    if (!found || found->is_null()) return std::nullopt;
    auto value = convert<typename T::value_type>(*found);
    if (!value) return std::unexpected(Error{wording(Fault{key, value.error(), found})});
    return std::move(*value);
  } else {
    if (!found) return std::unexpected(Error{wording(Fault{key, wanted<T>(), nullptr})});
    auto value = convert<T>(*found);
    if (!value) return std::unexpected(Error{wording(Fault{key, value.error(), found})});
    return std::move(*value);
  }
}

// The template's body is visible only in this file, so a further type needs a line here as well as
// a branch in the conversion.
template std::expected<std::string, Error> read(const json&, std::string_view, const Wording&);
template std::expected<bool, Error> read(const json&, std::string_view, const Wording&);
template std::expected<double, Error> read(const json&, std::string_view, const Wording&);
template std::expected<int, Error> read(const json&, std::string_view, const Wording&);
template std::expected<std::optional<std::string>, Error> read(const json&, std::string_view, const Wording&);
template std::expected<std::optional<bool>, Error> read(const json&, std::string_view, const Wording&);
template std::expected<std::optional<double>, Error> read(const json&, std::string_view, const Wording&);
template std::expected<std::optional<int>, Error> read(const json&, std::string_view, const Wording&);

}  // namespace shell::args
