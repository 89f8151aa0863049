// What the tests over the stand-in runtime share: its control functions, its state, and running the message
// loop until something has happened.
#pragma once

#include <windows.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "stand_in_control.hpp"

namespace stand_in {

// A control function of the loaded stand-in, or null before the backend has loaded it.
template <class F>
F control(const char* name) {
  HMODULE stand_in = ::GetModuleHandleW(L"WebView2Loader.dll");
  return stand_in ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(stand_in, name))) : nullptr;
}

inline nlohmann::json state() { return nlohmann::json::parse(control<StandInStateFn>("StandInState")()); }

// Runs the message loop until `done` holds, for at most ten seconds.
inline bool pump_until(const std::function<bool()>& done) {
  const ULONGLONG deadline = ::GetTickCount64() + 10000;
  while (!done()) {
    if (::GetTickCount64() > deadline) return false;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

}  // namespace stand_in
