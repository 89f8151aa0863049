// Which folder variables the engine can start with, which it can do without, and which stop the start.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/environment.hpp"

namespace {

using shell::PathKind;

struct Case {
  const char* name;
  // A name left out of the map is read as an empty string, which is how the probe below reports an
  // unset variable.
  std::map<std::string, std::string> variables;
  std::set<std::string> files;  // paths that exist and are not folders; every other path is a folder or missing
  // Names of the variables to give up so that the engine falls back to the default or runs without
  // one. Compared as a list, so order counts.
  std::vector<std::string> drop;
  // One text for each dropped variable, in the same order as `drop`. Neither list is compared when
  // `fatal` is set.
  std::vector<std::string> notes;
  std::string fatal;  // empty: the engine may start
};

TEST(EngineFolders, EachVariableIsUsedDroppedOrNamed) {
  // A variable that names a file is dropped if its default is usable: with HOME `/h` and
  // XDG_CACHE_HOME `/f`, the cache goes to `/h/.cache`. If that default is a file too, the start
  // stops, and the error names the variable's own value. An unset variable is held to its default
  // in the same way. XDG_RUNTIME_DIR has no default and is simply done without, whereas HOME as a
  // file is fatal. With HOME unset, the defaults are built under `/account`.
  const Case cases[] = {
      {"all folders", {{"HOME", "/h"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_RUNTIME_DIR", "/r"}}, {}, {}, {}, ""},
      {"nothing set", {}, {}, {}, {}, ""},
      {"missing paths are made or done without", {{"HOME", "/nowhere"}, {"XDG_DATA_HOME", "/no/data"}}, {}, {}, {}, ""},
      {"HOME a file", {{"HOME", "/f"}}, {"/f"}, {}, {}, "HOME is `/f`, which is not a folder"},
      {"the account's home a file",
       {},
       {"/account"},
       {},
       {},
       "HOME is not set, and `/account`, the folder used in its place, is not a folder"},
      {"XDG_DATA_HOME a file",
       {{"HOME", "/h"}, {"XDG_DATA_HOME", "/f"}},
       {"/f"},
       {"XDG_DATA_HOME"},
       {"XDG_DATA_HOME is `/f`, which is not a folder; using `/h/.local/share` in its place"},
       ""},
      {"XDG_CONFIG_HOME a file",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/f"}},
       {"/f"},
       {"XDG_CONFIG_HOME"},
       {"XDG_CONFIG_HOME is `/f`, which is not a folder; using `/h/.config` in its place"},
       ""},
      {"XDG_CACHE_HOME a file",
       {{"HOME", "/h"}, {"XDG_CACHE_HOME", "/f"}},
       {"/f"},
       {"XDG_CACHE_HOME"},
       {"XDG_CACHE_HOME is `/f`, which is not a folder; using `/h/.cache` in its place"},
       ""},
      {"XDG_RUNTIME_DIR a file",
       {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "/f"}},
       {"/f"},
       {"XDG_RUNTIME_DIR"},
       {"XDG_RUNTIME_DIR is `/f`, which is not a folder; running without it"},
       ""},
      {"a path through a file counts as a file",
       {{"HOME", "/h"}, {"XDG_CACHE_HOME", "/f/x"}},
       {"/f/x"},
       {"XDG_CACHE_HOME"},
       {"XDG_CACHE_HOME is `/f/x`, which is not a folder; using `/h/.cache` in its place"},
       ""},
      {"unset, and its default a file",
       {{"HOME", "/h"}},
       {"/h/.cache"},
       {},
       {},
       "XDG_CACHE_HOME is not set, and `/h/.cache`, the folder used in its place, is not a folder"},
      {"a file, and its default a file too",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/f"}},
       {"/f", "/h/.config"},
       {},
       {},
       "XDG_CONFIG_HOME is `/f`, which is not a folder"},
      {"the default under the account's home",
       {{"XDG_DATA_HOME", "/f"}},
       {"/f"},
       {"XDG_DATA_HOME"},
       {"XDG_DATA_HOME is `/f`, which is not a folder; using `/account/.local/share` in its place"},
       ""},
      {"several at once, in the table's order",
       {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "/f"}, {"XDG_DATA_HOME", "/g"}},
       {"/f", "/g"},
       {"XDG_DATA_HOME", "XDG_RUNTIME_DIR"},
       {"XDG_DATA_HOME is `/g`, which is not a folder; using `/h/.local/share` in its place",
        "XDG_RUNTIME_DIR is `/f`, which is not a folder; running without it"},
       ""},
      {"the first that stops the start is named",
       {{"HOME", "/f"}, {"XDG_CACHE_HOME", "/f"}},
       {"/f"},
       {},
       {},
       "HOME is `/f`, which is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stands in for the real environment and disk, so the cases need no files and change no
    // variables. The lambdas hold `c` by reference, which is fine because the probe lasts for one
    // turn of the loop. A path counts as a file only when it is listed itself: `/f/x` is in its
    // case's set because nothing here works it out from `/f`.
    shell::EnvironmentProbe probe{
        [&](std::string_view name) {
          // The map is searched by `std::string`, so the view is copied into one first.
          auto it = c.variables.find(std::string(name));
          return it == c.variables.end() ? std::string() : it->second;
        },
        "/account",
        [&](const std::string& path) { return c.files.contains(path) ? PathKind::not_folder : PathKind::folder; }};
    auto plan = shell::plan_engine_folders(probe);
    // The expected error text also chooses the branch: an empty one means that a plan must come
    // back.
    if (c.fatal.empty()) {
      // An assertion, because the plan is read next; a failure ends the test and leaves the later
      // cases unrun.
      ASSERT_TRUE(plan) << plan.error().message;
      EXPECT_EQ(plan->drop, c.drop);
      EXPECT_EQ(plan->notes, c.notes);
    } else {
      ASSERT_FALSE(plan);
      // The whole text is compared, so when several variables are bad this also checks which of
      // them is named.
      EXPECT_EQ(plan.error().message, c.fatal);
    }
  }
}

}  // namespace
