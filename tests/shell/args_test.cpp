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

// The value read, as JSON ("none" for an empty optional), or the fault as the wording saw it: what was wanted,
// and "absent" when there was no member. A member that was there is the fault's `found`, itself.
template <typename T>
std::string outcome(const json& args) {
  const auto recorded = [&args](const Fault& fault) {
    constexpr const char* kWanted[] = {"text", "flag", "number", "whole"};
    EXPECT_EQ(fault.key, "k");
    if (fault.found) {
      EXPECT_EQ(fault.found, &args.at("k"));
    }
    return std::string(kWanted[static_cast<int>(fault.wanted)]) + (fault.found ? "" : " absent");
  };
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
      {json::object(), "text absent", "flag absent", "number absent", "number absent", "none", "none"},
      {json::array({"k"}), "text absent", "flag absent", "number absent", "number absent", "none", "none"},
      {{{"k", nullptr}}, "text", "flag", "number", "number", "none", "none"},
      {{{"k", ""}}, R"("")", "flag", "number", "number", R"("")", "number"},
      {{{"k", true}}, "text", "true", "number", "number", "text", "number"},
      {{{"k", 7}}, "text", "flag", "7.0", "7", "text", "7"},
      {{{"k", -2.5}}, "text", "flag", "-2.5", "whole", "text", "whole"},
      {{{"k", 2147483647}}, "text", "flag", "2147483647.0", "2147483647", "text", "2147483647"},
      {{{"k", -2147483648LL}}, "text", "flag", "-2147483648.0", "-2147483648", "text", "-2147483648"},
      {{{"k", 2147483648LL}}, "text", "flag", "2147483648.0", "whole", "text", "whole"},
      {{{"k", {{"k", "inner"}}}}, "text", "flag", "number", "number", "text", "number"},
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
