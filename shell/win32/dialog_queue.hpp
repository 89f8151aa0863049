// Dialogs run from the message loop, after whatever asked for them has returned. A page's call arrives inside
// one of the engine's event handlers, and a dialog runs a modal message loop of its own: run there, it would
// hold the handler on the stack, and the engine delivers none of its events meanwhile (its threading model
// does not allow that reentrancy). So the call is answered when the dialog closes, not before it shows.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <optional>

namespace shell::win32 {

class DialogQueue {
 public:
  // `owner` at the time the dialog runs: the window it was asked for, null for none, or nothing when that
  // window has gone in the meantime (the dialog then answers as cancelled without showing).
  using Show = std::function<void(std::optional<HWND> owner)>;

  DialogQueue();
  DialogQueue(const DialogQueue&) = delete;
  DialogQueue& operator=(const DialogQueue&) = delete;
  ~DialogQueue();

  // Runs `show` later from the loop, one dialog at a time, in the order asked for.
  void post(HWND owner, Show show);

 private:
  struct Pending {
    HWND owner;
    Show show;
  };
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void run();

  HWND hwnd_ = nullptr;
  std::deque<Pending> pending_;
  bool showing_ = false;  // a dialog's own loop is running: the next waits until it closes
};

}  // namespace shell::win32
