// Which requests the engine asks the program to answer. The old filter call covers the requests of documents
// only (the page and its frames), so a worker's request to the program origin would go to the network and
// fail; a runtime with ICoreWebView2_22 takes a filter for every source of requests.
#pragma once

#include <WebView2.h>

#include "shell/win32/com.hpp"

namespace shell::win32 {

inline HRESULT add_resource_filter(const ComPtr<ICoreWebView2>& view, const wchar_t* uri) {
  if (auto v22 = query<ICoreWebView2_22>(view, IID_ICoreWebView2_22)) {
    return v22->AddWebResourceRequestedFilterWithRequestSourceKinds(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                                                    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  }
  return view->AddWebResourceRequestedFilter(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

}  // namespace shell::win32
