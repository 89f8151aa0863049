// The windows' context menus in the real engine, opened by a right click as the user's would be, and a
// download the engine is asked for: nothing is offered that would write a file unasked, open a window or
// walk a history, and no download gets a file.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/glib/gptr.hpp"
#include "tests/harness/driver.hpp"
#include "tests/harness/page_calls.hpp"
#include "tests/harness/servers.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Driver;
using testing_support::json_answer;
using testing_support::lesson;
using testing_support::pump_until;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kCards = testing_support::kCardsJs;

// A home folder of this test program's own, set before the engine's library first reads HOME: a download
// that is not refused lands here, not in the home of whoever runs the tests. Removed when the program ends.
class OwnHome {
 public:
  OwnHome() : folder_(fs::temp_directory_path() / fmt::format("lumavo-menu-home-{}", getpid())) {
    fs::create_directories(folder_);
    setenv("HOME", folder_.c_str(), 1);
  }
  ~OwnHome() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
};
const OwnHome kHome;
const fs::path& home() { return kHome.folder(); }

// The files in the home folder, leaving out the engine's own working folders.
std::vector<std::string> files_at_home() {
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(home()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == ".cache" || name == ".local")) {
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      found.push_back(fs::relative(it->path(), home()).string());
    }
  }
  return found;
}

WebKitWebView* view_of(Driver& driver, std::string_view label) {
  auto* window = static_cast<GtkWidget*>(driver.native_window(label));
  return window ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))) : nullptr;
}

// The items of the menus the engine shows, as the handlers before this one left them.
struct Menus {
  int shown = 0;
  std::vector<WebKitContextMenuAction> actions;

  static gboolean record(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer self) {
    auto* menus = static_cast<Menus*>(self);
    ++menus->shown;
    menus->actions.clear();
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
      menus->actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
    }
    return TRUE;  // seen; no menu pops up over the test
  }
};

// Presses and releases the right button at (x, y) of the window's web view, as the mouse would.
void right_click(WebKitWebView* view, double x, double y) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkDisplay* display = gtk_widget_get_display(widget);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = GDK_BUTTON_SECONDARY;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
}

class ContextMenu : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_directory(home()));
    servers_ = testing_support::Servers::start();
    ASSERT_TRUE(servers_.catalogue && servers_.content);
    auto& s = *servers_.catalogue;
    lessons_ = json::array({lesson(s, 1, "one"), lesson(s, 2, "two")});
    s.set_default_answer(json_answer(lessons_));
    driver_ = Driver::start();
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->wait_mounted("main"));
    ASSERT_TRUE(driver_->wait_for(
        "main", fmt::format("{}.length === 2 && {}[0].querySelector('img').complete", kCards, kCards)));
  }

  // Opens the player for the first card and starts its video, so that its poster gives way to the video.
  void open_playing_player() {
    ASSERT_TRUE(driver_->eval("main", fmt::format("{}[0].querySelector('.description').click();", kCards)));
    ASSERT_TRUE(pump_until([&] { return driver_->app().has_window("hhhhh"); }, 10s));
    ASSERT_TRUE(driver_->wait_mounted("hhhhh"));
    ASSERT_TRUE(driver_->wait_for(
        "hhhhh", "document.querySelector('.vjs-control-bar') && document.querySelector('video').readyState >= 2", 20s));
    auto played = driver_->eval("hhhhh", R"JS(
      const video = document.querySelector('video');
      video.muted = true;
      for (let attempt = 0; ; attempt++) {
        try { await video.play(); return true; } catch (e) {
          if (e.name !== 'AbortError' || attempt === 5) throw e;
          await new Promise((resolve) => setTimeout(resolve, 200));
        }
      }
    )JS",
                                20s);
    ASSERT_TRUE(played) << played.error().message;
    ASSERT_TRUE(driver_->wait_for("hhhhh",
                                  "!document.querySelector('video').paused && "
                                  "getComputedStyle(document.querySelector('.vjs-poster')).display === 'none'",
                                  10s));
  }

  // Right-clicks the middle of what `where` (an expression giving a DOMRect) names, and gives the menu.
  std::vector<WebKitContextMenuAction> menu_at(std::string_view label, std::string_view where) {
    WebKitWebView* view = view_of(*driver_, label);
    EXPECT_TRUE(view);
    if (!view) return {};
    auto rect =
        driver_->eval(label, fmt::format("const r = {}; return [r.left + r.width / 2, r.top + r.height / 2];", where));
    EXPECT_TRUE(rect) << rect.error().message;
    if (!rect) return {};
    Menus menus;
    const gulong handler = g_signal_connect(view, "context-menu", G_CALLBACK(&Menus::record), &menus);
    right_click(view, (*rect)[0].get<double>(), (*rect)[1].get<double>());
    EXPECT_TRUE(pump_until([&] { return menus.shown > 0; }, 10s)) << "no context menu";
    g_signal_handler_disconnect(view, handler);
    return menus.actions;
  }

  testing_support::Servers servers_;
  std::unique_ptr<Driver> driver_;
  json lessons_;
};

// What no menu of these windows offers: saving (written to the home folder without a dialog), opening
// elsewhere (refused), and walking the history (the player's "Back" led to the blank document and did nothing).
constexpr WebKitContextMenuAction kNeverOffered[] = {
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
    WEBKIT_CONTEXT_MENU_ACTION_STOP,
};

TEST_F(ContextMenu, OffersOnlyWhatWorksInTheseWindows) {
  struct Case {
    const char* name;
    const char* label;
    const char* where;                             // the DOMRect right-clicked
    std::vector<WebKitContextMenuAction> offered;  // among what is kept
  };
  // Beside the play mark, which sits over the middle of the poster.
  const std::string poster = fmt::format(
      "(() => {{ const r = {}[0].querySelector('img').getBoundingClientRect(); "
      "return new DOMRect(r.left + 10, r.top + r.height / 2, 4, 4); }})()",
      kCards);
  const std::string strip =
      "(() => { const r = document.querySelector('.layui-tab-title').getBoundingClientRect(); "
      "return new DOMRect(r.right - 40, r.top, 20, r.height); })()";
  const std::string below_video =
      "(() => { const r = document.querySelector('.video-js').getBoundingClientRect(); "
      "return new DOMRect(r.left + 10, r.bottom + 2, 4, 4); })()";
  const Case cases[] = {
      {"a poster",
       "main",
       poster.c_str(),
       {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD}},
      {"the catalogue's page", "main", strip.c_str(), {WEBKIT_CONTEXT_MENU_ACTION_RELOAD}},
      {"the playing video",
       "hhhhh",
       "document.querySelector('video').getBoundingClientRect()",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE}},
      {"the player's page", "hhhhh", below_video.c_str(), {WEBKIT_CONTEXT_MENU_ACTION_RELOAD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.label) == "hhhhh" && !driver_->app().has_window("hhhhh")) {
      open_playing_player();
      if (HasFatalFailure()) return;
    }
    const auto actions = menu_at(c.label, c.where);
    for (WebKitContextMenuAction never : kNeverOffered) {
      EXPECT_EQ(std::ranges::count(actions, never), 0) << "stock action " << never << " offered";
    }
    for (WebKitContextMenuAction wanted : c.offered) {
      EXPECT_EQ(std::ranges::count(actions, wanted), 1) << "stock action " << wanted << " missing";
    }
    // No separator at either end or next to another.
    for (std::size_t i = 0; i < actions.size(); ++i) {
      const bool separator = actions[i] == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
      if (separator) {
        EXPECT_TRUE(i > 0 && i + 1 < actions.size() && actions[i - 1] != actions[i]) << "separator at " << i;
      }
    }
  }
}

// What "Save Image As" did: the engine asked for a download of the poster. It gets no file.
TEST_F(ContextMenu, ADownloadIsRefusedBeforeItHasAFile) {
  struct Outcome {
    bool finished = false;
    bool cancelled = false;
    std::string created;
  } outcome;
  WebKitWebView* view = view_of(*driver_, "main");
  ASSERT_TRUE(view);
  shell::gtk::GPtr<WebKitDownload> download =
      shell::gtk::adopt(webkit_web_view_download_uri(view, lessons_[0]["poster"].get<std::string>().c_str()));
  ASSERT_TRUE(download);
  g_signal_connect(download.get(), "created-destination",
                   G_CALLBACK(+[](WebKitDownload*, gchar* destination, gpointer o) {
                     static_cast<Outcome*>(o)->created = destination ? destination : "?";
                   }),
                   &outcome);
  g_signal_connect(download.get(), "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer o) {
                     static_cast<Outcome*>(o)->cancelled =
                         g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
                   }),
                   &outcome);
  g_signal_connect(download.get(), "finished",
                   G_CALLBACK(+[](WebKitDownload*, gpointer o) { static_cast<Outcome*>(o)->finished = true; }),
                   &outcome);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(pump_until([&] { return outcome.finished; }, 20s)) << "the download neither ended nor was refused";
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(outcome.created, "");
  EXPECT_EQ(files_at_home(), std::vector<std::string>{});
  EXPECT_NE(said.find(fmt::format("a download of `{}` was refused", lessons_[0]["poster"].get<std::string>())),
            std::string::npos)
      << said;
  g_signal_handlers_disconnect_by_data(download.get(), &outcome);
}

}  // namespace
