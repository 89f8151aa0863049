// The one reader of named arguments: which members it takes, and the fault it hands to the caller's wording
// for the rest. The callers' own texts are pinned by their tests; here the wording only records the fault.
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/args.hpp"

namespace {

using nlohmann::json;
using shell::args::Fault;
using shell::args::Want;

// Writes a fault as "key wanted found", found being the value's JSON text or "absent".
std::string recorded(const Fault& fault) {
  constexpr const char* kWanted[] = {"text", "flag", "number", "whole_number"};
  return std::string(fault.key) + " " + kWanted[static_cast<int>(fault.wanted)] + " " +
         (fault.found ? fault.found->dump() : "absent");
}

// The value read, as JSON ("none" for an empty optional), or the recorded fault.
template <typename T>
std::string outcome(const json& args) {
  auto value = shell::args::read<T>(args, "k", recorded);
  if (!value) return value.error().message;
  if constexpr (requires { value->has_value(); }) {
    return *value ? json(**value).dump() : "none";
  } else {
    return json(*value).dump();
  }
}

struct Case {
  json args;
  std::string text, flag, number, whole, optional_text, optional_whole;
};

TEST(Args, EachTypeTakesItsOwnValuesAndNamesTheFaultOfTheRest) {
  const Case cases[] = {
      {json::object(), "k text absent", "k flag absent", "k number absent", "k number absent", "none", "none"},
      {json::array({"k"}), "k text absent", "k flag absent", "k number absent", "k number absent", "none", "none"},
      {{{"k", nullptr}}, "k text null", "k flag null", "k number null", "k number null", "none", "none"},
      {{{"k", ""}}, R"("")", "k flag \"\"", "k number \"\"", "k number \"\"", R"("")", "k number \"\""},
      {{{"k", true}}, "k text true", "true", "k number true", "k number true", "k text true", "k number true"},
      {{{"k", 7}}, "k text 7", "k flag 7", "7.0", "7", "k text 7", "7"},
      {{{"k", -2.5}}, "k text -2.5", "k flag -2.5", "-2.5", "k whole_number -2.5", "k text -2.5",
       "k whole_number -2.5"},
      {{{"k", 2147483647}}, "k text 2147483647", "k flag 2147483647", "2147483647.0", "2147483647",
       "k text 2147483647", "2147483647"},
      {{{"k", -2147483648LL}}, "k text -2147483648", "k flag -2147483648", "-2147483648.0", "-2147483648",
       "k text -2147483648", "-2147483648"},
      {{{"k", 2147483648LL}}, "k text 2147483648", "k flag 2147483648", "2147483648.0",
       "k whole_number 2147483648", "k text 2147483648", "k whole_number 2147483648"},
      {{{"k", {{"k", "inner"}}}}, R"(k text {"k":"inner"})", R"(k flag {"k":"inner"})",
       R"(k number {"k":"inner"})", R"(k number {"k":"inner"})", R"(k text {"k":"inner"})",
       R"(k number {"k":"inner"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(outcome<std::string>(c.args), c.text);
    EXPECT_EQ(outcome<bool>(c.args), c.flag);
    EXPECT_EQ(outcome<double>(c.args), c.number);
    EXPECT_EQ(outcome<int>(c.args), c.whole);
    EXPECT_EQ(outcome<std::optional<std::string>>(c.args), c.optional_text);
    EXPECT_EQ(outcome<std::optional<int>>(c.args), c.optional_whole);
  }
}

}  // namespace
