// What a test asks of the stand-in WebView2 runtime (WebView2Loader.dll built from stand_in.cpp), besides the
// loader's own two functions: what the program gave the engine, and the engine's events raised on demand.
// Each answer is JSON text, valid until the next call. Call on the UI thread.
#pragma once

extern "C" {
// {"userDataFolder", "schemes": [{"name", "secure", "hasAuthority", "allowedOrigins"}], "targetVersion",
//  "environments", "views": [{"hwnd", "inPrivate", "bounds": [l, t, r, b], "visible", "closed", "filters",
//  "filterSources": the request sources each filter covers, "navigated": [{"uri", "cancelled", "scripts"
//  added by then, and for a page of text its "html"}], "documents", "scripts", "posted": [JSON values given
//  to PostWebMessageAsJson], "reloads", "settings", "focusMoves": the reasons given to MoveFocus,
//  "positionNotices": calls of NotifyParentWindowPositionChanged}], "loopsInsideHandlers": messages taken from the
//  queue while one of the engine's event handlers was running, "environmentAttempts", "refusedWhileFolderHeld":
//  environments asked for while a failed browser process still held the user-data folder}
typedef const char* (*StandInStateFn)();
// Raises WebResourceRequested in view `view` for `uri` (UTF-8), as the engine does only where one of the
// view's filters matches: {"raised": false}, or {"raised": true, "answered", "status", "reason", "headers",
// "body": hex}.
typedef const char* (*StandInRequestFn)(int view, const char* uri);
// The same for a request from `source`, a COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS bit (a document, a
// shared worker, a service worker): raised only where a filter matches the address and covers that source
// (a filter of the old AddWebResourceRequestedFilter covers documents only). "headerFields" in the answer
// are the response's headers as the engine reads them, one a line, the lines delimited by a newline.
typedef const char* (*StandInRequestFromFn)(int view, const char* uri, int source);
// Raises ContainsFullScreenElementChanged, the page's element now full screen (`on`) or not.
typedef const char* (*StandInFullScreenFn)(int view, int on);
// The next environment's completion reports `result` (queued: one failure per call).
typedef const char* (*StandInFailEnvironmentFn)(long result);
// With `old` set, views made from then on are those of a runtime without ICoreWebView2_22.
typedef const char* (*StandInOldRuntimeFn)(int old);
// Raises NavigationStarting (`frame` 0) or FrameNavigationStarting (1): {"cancelled"}.
typedef const char* (*StandInNavigateFn)(int view, const char* uri, int frame);
// Raises NewWindowRequested: {"handled", "newWindow"}.
typedef const char* (*StandInNewWindowFn)(int view, const char* uri);
// Raises WebMessageReceived with a text message (postMessage of a string) from a page at `source`.
typedef const char* (*StandInPostMessageFn)(int view, const char* source, const char* text);
// Raises ServerCertificateErrorDetected for a request to `uri` whose server showed `pem`: {"action": "allow",
// "cancel" or "default"}.
typedef const char* (*StandInCertificateErrorFn)(int view, const char* uri, const char* pem);
// Sets the HRESULT that later ExecuteScript calls report to their completion handler (S_OK at first).
// ExecuteScript keeps each script in the view's "executed" list; the test plays the page that runs it.
typedef const char* (*StandInScriptResultFn)(long result);
// Raises ProcessFailed with a COREWEBVIEW2_PROCESS_FAILED_KIND. For BROWSER_PROCESS_EXITED, as the engine
// does, the environment's BrowserProcessExited follows later (300 ms), once the process has gone and the
// user-data folder is free; an environment asked for before then fails with ERROR_SHARING_VIOLATION.
typedef const char* (*StandInProcessFailedFn)(int view, int kind);
// Raises ContextMenuRequested with the engine's menu for what was clicked, a JSON array of item names ("copy"),
// "-" for a separator and {"name", "children"} for a submenu: {"shown": whether the engine shows a menu,
// "items": what is left of it}. The engine adds "inspectElement" while the developer tools are on.
typedef const char* (*StandInContextMenuFn)(int view, const char* items);
// Raises DownloadStarting for `uri`: {"cancelled", "downloadUi", "file": where it is written unless cancelled}.
typedef const char* (*StandInDownloadFn)(int view, const char* uri);
// A key pressed in the page ("F5", "Ctrl+P", "Space"): {"page": true, "browser": the browser feature it also
// triggers, or null}. The view's "settings" in the state are its ICoreWebView2Settings switches.
typedef const char* (*StandInKeyFn)(int view, const char* key);
}
