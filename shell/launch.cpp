#include "shell/launch.hpp"

#include <array>
#include <utility>

namespace shell {

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, kNone);
  }
  return *this;
}

std::expected<std::string, Error> Pipe::read_to_end() {
  std::string text;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto got = read_some(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return text;
    text.append(buffer.data(), *got);
  }
}

Child::Child(Child&& other) noexcept
    : process_(std::exchange(other.process_, -1)),
      job_(std::exchange(other.job_, -1)),
      own_group_(other.own_group_),
      status_(other.status_),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    reset();
    process_ = std::exchange(other.process_, -1);
    job_ = std::exchange(other.job_, -1);
    own_group_ = other.own_group_;
    status_ = other.status_;
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    error_ = std::move(other.error_);
  }
  return *this;
}

Child::~Child() { reset(); }

std::expected<void, Error> launch_detached(std::string program) {
  Launch what;
  what.argv = {std::move(program)};
  what.input = Stream::inherit();
  what.output = Stream::inherit();
  what.error = Stream::inherit();
  auto started = launch(what);
  if (!started) return std::unexpected(started.error());
  started->release();
  return {};
}

}  // namespace shell
