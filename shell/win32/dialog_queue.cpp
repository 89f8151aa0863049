#include "shell/win32/dialog_queue.hpp"

#include <utility>

#include "shell/win32/support.hpp"

namespace shell::win32 {
namespace {

constexpr wchar_t kClass[] = L"Lumavo.Dialogs";
constexpr UINT kRun = WM_APP + 1;

}  // namespace

DialogQueue::DialogQueue() : hwnd_(message_window(kClass, &DialogQueue::proc, this)) {}

DialogQueue::~DialogQueue() {
  if (hwnd_) {
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
}

void DialogQueue::post(HWND owner, Show show) {
  pending_.push_back({owner, std::move(show)});
  // Without its window (the system refused one) a dialog cannot wait for the loop: it answers as cancelled.
  if (!hwnd_ || !::PostMessageW(hwnd_, kRun, 0, 0)) {
    Pending dropped = std::move(pending_.back());
    pending_.pop_back();
    dropped.show(std::nullopt);
  }
}

void DialogQueue::run() {
  if (showing_) return;  // posted while a dialog is open: taken up when it closes
  showing_ = true;
  while (!pending_.empty()) {
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    if (next.owner && !::IsWindow(next.owner)) {
      next.show(std::nullopt);
    } else {
      next.show(next.owner);
    }
  }
  showing_ = false;
}

LRESULT CALLBACK DialogQueue::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
  } else if (message == kRun) {
    if (auto* self = reinterpret_cast<DialogQueue*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->run();
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace shell::win32
