#include "shell/win32/browser_features.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include <fmt/core.h>

#include "shell/diagnostics.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/support.hpp"

namespace shell::win32 {
namespace {

using namespace std::string_view_literals;

// Kept by the engine's names for them (the English label in lower camel case), so that an item a later engine
// adds stays out until someone has seen it work here; the same kinds of items as GTK's menu keeps. Left out:
// saving a page, an image, a video or a link (a download), printing, opening a link, an image or a video in
// this window or another (refused anyway), back and forward (no history to walk), sharing, capturing, the
// QR code, picture in picture (a window outside the program's), and whatever the engine's browser adds.
constexpr std::wstring_view kKept[] = {
    L"copy"sv,          L"cut"sv,   L"paste"sv,           L"pasteAsPlainText"sv, L"selectAll"sv, L"undo"sv,
    L"redo"sv,          L"emoji"sv, L"spellCheck"sv,      L"copyLink"sv,         L"copyImage"sv, L"copyImageLink"sv,
    L"copyVideoLink"sv, L"loop"sv,  L"showAllControls"sv, L"reload"sv,
};
constexpr std::wstring_view kInspect = L"inspectElement"sv;  // there only while the developer tools are on

COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind_of(ICoreWebView2ContextMenuItem* item) {
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
  item->get_Kind(&kind);
  return kind;
}

ComPtr<ICoreWebView2ContextMenuItem> item_at(ICoreWebView2ContextMenuItemCollection* items, UINT32 index) {
  ComPtr<ICoreWebView2ContextMenuItem> item;
  items->GetValueAtIndex(index, &item);
  return item;
}

UINT32 count_of(ICoreWebView2ContextMenuItemCollection* items) {
  UINT32 count = 0;
  items->get_Count(&count);
  return count;
}

void trim(ICoreWebView2ContextMenuItemCollection* items, bool developer_tools);

bool kept(ICoreWebView2ContextMenuItem* item, bool developer_tools) {
  switch (kind_of(item)) {
    case COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR: return true;  // tidied afterwards
    case COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU: {
      ComPtr<ICoreWebView2ContextMenuItemCollection> children;
      if (FAILED(item->get_Children(&children)) || !children) return false;
      trim(children.Get(), developer_tools);
      return count_of(children.Get()) > 0;
    }
    default: {
      CoString name;
      if (FAILED(item->get_Name(name.out()))) return false;
      if (developer_tools && name.view() == kInspect) return true;
      return std::ranges::find(kKept, name.view()) != std::end(kKept);
    }
  }
}

// Drops the items left out, then the separators left at an end or next to each other.
void trim(ICoreWebView2ContextMenuItemCollection* items, bool developer_tools) {
  for (UINT32 i = count_of(items); i-- > 0;) {
    auto item = item_at(items, i);
    if (!item || !kept(item.Get(), developer_tools)) items->RemoveValueAtIndex(i);
  }
  auto separator_at = [items](UINT32 i) {
    return kind_of(item_at(items, i).Get()) == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
  };
  bool after_item = false;
  for (UINT32 i = 0; i < count_of(items);) {
    const bool separator = separator_at(i);
    if (separator && !after_item) {
      items->RemoveValueAtIndex(i);
      continue;
    }
    after_item = !separator;
    ++i;
  }
  if (const UINT32 n = count_of(items); n > 0 && separator_at(n - 1)) items->RemoveValueAtIndex(n - 1);
}

}  // namespace

void restrain_browser(ICoreWebView2* view, bool developer_tools, const std::string& application_name) {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(&settings)) && settings) {
    settings->put_AreDevToolsEnabled(developer_tools);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // A runtime without one of these interfaces has not got the feature either.
    if (auto s3 = query<ICoreWebView2Settings3>(settings, IID_ICoreWebView2Settings3)) {
      s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    if (auto s4 = query<ICoreWebView2Settings4>(settings, IID_ICoreWebView2Settings4)) {
      s4->put_IsPasswordAutosaveEnabled(FALSE);
      s4->put_IsGeneralAutofillEnabled(FALSE);
    }
    if (auto s6 = query<ICoreWebView2Settings6>(settings, IID_ICoreWebView2Settings6)) {
      s6->put_IsSwipeNavigationEnabled(FALSE);
    }
  }
  ComPtr<ICoreWebView2> self(view);
  EventRegistrationToken token;
  if (auto v11 = query<ICoreWebView2_11>(self, IID_ICoreWebView2_11)) {
    v11->add_ContextMenuRequested(
        handler<ICoreWebView2ContextMenuRequestedEventHandler>(
            IID_ICoreWebView2ContextMenuRequestedEventHandler,
            [developer_tools](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
              ComPtr<ICoreWebView2ContextMenuItemCollection> items;
              if (FAILED(args->get_MenuItems(&items)) || !items) return S_OK;
              trim(items.Get(), developer_tools);
              // Nothing left: no menu at all.
              if (count_of(items.Get()) == 0) args->put_Handled(TRUE);
              return S_OK;
            })
            .Get(),
        &token);
  }
  // Refused before it has a file: cancelled here, the download never starts.
  if (auto v4 = query<ICoreWebView2_4>(self, IID_ICoreWebView2_4)) {
    v4->add_DownloadStarting(handler<ICoreWebView2DownloadStartingEventHandler>(
                                 IID_ICoreWebView2DownloadStartingEventHandler,
                                 [application_name](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                                   ComPtr<ICoreWebView2DownloadOperation> download;
                                   CoString uri;
                                   if (SUCCEEDED(args->get_DownloadOperation(&download)) && download) {
                                     download->get_Uri(uri.out());
                                   }
                                   args->put_Cancel(TRUE);
                                   args->put_Handled(TRUE);  // and no download bubble of the engine's
                                   diagnose("{}: a download of `{}` was refused: these windows save no files",
                                            application_name, to_utf8(uri.view()));
                                   return S_OK;
                                 })
                                 .Get(),
                             &token);
  }
}

}  // namespace shell::win32
