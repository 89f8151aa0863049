// Errors are values: every fallible shell operation returns std::expected<T, shell::Error>.
#pragma once

#include <string>

namespace shell {

struct Error {
  std::string message;
};

}  // namespace shell
