// The events group's own parts: the listeners pages register, and emission from a window to them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"

namespace shell {

class ServiceHost;

// Listeners registered by pages: per window, for one event name, for all windows or one label.
class Listeners {
 public:
  struct Delivery {
    std::string window;
    std::uint64_t id;
  };

  std::uint64_t add(std::string window, std::string event, std::optional<std::string> target);
  bool remove(std::string_view window, std::uint64_t id);
  void remove_window(std::string_view window);
  // Who receives `event` emitted from the window `from`, in registration order.
  std::vector<Delivery> match(std::string_view event, std::string_view from) const;

 private:
  struct Entry {
    std::uint64_t id;
    std::string window;
    std::string event;
    std::optional<std::string> target;
  };
  std::vector<Entry> entries_;
  std::uint64_t next_id_ = 1;
};

// Delivers `event` from window `from` to every window listening for it there or everywhere.
std::expected<void, Error> emit(ServiceHost& app, std::string_view from, std::string_view event,
                                std::string_view payload);
// The same for the listeners of window `to` alone.
void emit_to(ServiceHost& app, std::string_view from, std::string_view to, std::string_view event,
             std::string_view payload);

}  // namespace shell
