// What a test asks of the stand-in WebView2 runtime (WebView2Loader.dll built from stand_in.cpp), besides the
// loader's own two functions: what the program gave the engine, and the engine's events raised on demand.
// Each answer is JSON text, valid until the next call. Call on the UI thread.
#pragma once

extern "C" {
// {"userDataFolder", "schemes": [{"name", "secure", "hasAuthority", "allowedOrigins"}], "targetVersion",
//  "environments", "views": [{"hwnd", "inPrivate", "bounds": [l, t, r, b], "visible", "closed", "filters",
//  "navigated": [uri...], "reloads"}]}
typedef const char* (*StandInStateFn)();
// Raises WebResourceRequested in view `view` for `uri` (UTF-8), as the engine does only where one of the
// view's filters matches: {"raised": false}, or {"raised": true, "answered", "status", "reason", "headers",
// "body": hex}.
typedef const char* (*StandInRequestFn)(int view, const char* uri);
// Raises NavigationStarting (`frame` 0) or FrameNavigationStarting (1): {"cancelled"}.
typedef const char* (*StandInNavigateFn)(int view, const char* uri, int frame);
// Raises NewWindowRequested: {"handled", "newWindow"}.
typedef const char* (*StandInNewWindowFn)(int view, const char* uri);
// Raises ProcessFailed with a COREWEBVIEW2_PROCESS_FAILED_KIND.
typedef const char* (*StandInProcessFailedFn)(int view, int kind);
}
