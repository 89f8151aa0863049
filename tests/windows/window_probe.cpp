// Finds another program's visible top-level window by class and title, prints what a user would see of it
// as JSON (title, client size, DPI) and asks it to close, as its close
// button does; with --leave-open, it leaves the window be.
//
//   window_probe <class> <title> [--leave-open]   exit status 0 once the window was found, 1 when none came
//                                                  in 30 s
#include <windows.h>

#include <cstdio>
#include <string>

#include "shell/win32/support.hpp"

int wmain(int argc, wchar_t** argv) {
  const bool leave_open = argc == 4 && std::wstring(argv[3]) == L"--leave-open";
  if (argc != 3 && !leave_open) {
    std::fputs("usage: window_probe <class> <title> [--leave-open]\n", stderr);
    return 2;
  }
  HWND found = nullptr;
  for (int i = 0; i < 600 && !found; ++i) {
    HWND hwnd = ::FindWindowW(argv[1], argv[2]);
    if (hwnd && ::IsWindowVisible(hwnd)) found = hwnd;
    else ::Sleep(50);
  }
  if (!found) {
    std::fputs("no such window\n", stderr);
    return 1;
  }
  RECT client;
  ::GetClientRect(found, &client);
  std::wstring title(256, L'\0');
  title.resize(static_cast<std::size_t>(::GetWindowTextW(found, title.data(), 256)));
  std::printf("{\"title\": \"%s\", \"client\": [%ld, %ld], \"dpi\": %u}\n", shell::win32::to_utf8(title).c_str(),
              client.right - client.left, client.bottom - client.top, ::GetDpiForWindow(found));
  std::fflush(stdout);
  if (!leave_open) ::PostMessageW(found, WM_CLOSE, 0, 0);
  return 0;
}
