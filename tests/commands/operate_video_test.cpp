// operate_video against a stand-in tool that records how it was started, and against the real ffmpeg.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/commands.hpp"
#include "host/config.hpp"
#include "host/process.hpp"
#include "settings/awkward_build_config.hpp"
#include "support.hpp"
#include "tests/harness/processes.hpp"

namespace {

namespace fs = std::filesystem;
using lumavo_test::call;
using lumavo_test::Desktop;
using lumavo_test::Emission;
using lumavo_test::error;
using lumavo_test::FakeWindow;
using lumavo_test::ok;
using lumavo_test::PathOverride;
using lumavo_test::read_file;
using lumavo_test::sh_quote;
using lumavo_test::split_nul;
using lumavo_test::TempDir;
using lumavo_test::write_file;
using nlohmann::json;

// A descriptor the test process holds open without close-on-exec; the tool must not see it.
constexpr int leak_probe_fd = 200;

class OperateVideo : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    fs::create_directories(record_);
    fs::create_directories(videos_);
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, leak_probe_fd), leak_probe_fd);
    ::close(fd);
  }
  void TearDown() override { ::close(leak_probe_fd); }

  // Puts a stand-in `ffmpeg` first on the search path. It records its arguments (NUL-terminated), what its
  // standard input is and whether it can see the probe descriptor, then runs `tail` and exits with `status`.
  void install_tool(std::string_view tail = "", int status = 0) {
    const std::string rec = sh_quote(record_.string());
    write_file(bin_ / "ffmpeg",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " +
                   rec +
                   "/argv\n"
                   "readlink /proc/$$/fd/0 > " +
                   rec +
                   "/stdin\n"
                   "if [ -e /proc/$$/fd/" +
                   std::to_string(leak_probe_fd) + " ]; then : > " + rec + "/leaked; fi\n" + std::string(tail) +
                   "\nexit " + std::to_string(status) + "\n",
               true);
    if (!path_) path_ = std::make_unique<PathOverride>(bin_.string() + ":" + PathOverride::current());
  }

  std::vector<std::string> operate(const std::string& video, const std::string& poster) {
    return call(handler_, "operate_video", json{{"videoName", video}, {"posterName", poster}},
                std::make_shared<FakeWindow>(desktop_, "main"));
  }

  std::optional<std::vector<std::string>> recorded_args() const {
    auto text = read_file(record_ / "argv");
    if (!text) return std::nullopt;
    return split_nul(*text);
  }

  std::vector<std::string> expected_args(const std::string& video, const std::string& poster_file) const {
    return {
        "-sseof", "-10", "-i", videos_.string() + "/" + video, "-frames:v", "1", videos_.string() + "/" + poster_file};
  }

  TempDir root_;
  fs::path bin_ = root_.path() / "bin";
  fs::path record_ = root_.path() / "record";
  fs::path videos_ = root_.path() / "my videos";
  std::shared_ptr<Desktop> desktop_ = std::make_shared<Desktop>();
  // Without a closing separator, as a folder setting usually comes.
  shell::CommandHandler handler_ = host::make_dispatcher({.videos_dir = videos_.string()});
  std::unique_ptr<PathOverride> path_;
};

TEST_F(OperateVideo, RunsTheToolOnTheNamedFilesAndReportsThem) {
  install_tool();
  EXPECT_EQ(operate("intro.mp4", "intro"), std::vector{ok(nullptr)});
  EXPECT_EQ(recorded_args(), expected_args("intro.mp4", "intro.jpg"));
  EXPECT_EQ(read_file(record_ / "stdin"), "/dev/null\n");
  EXPECT_FALSE(fs::exists(record_ / "leaked")) << "the tool inherited a descriptor of the program";
  EXPECT_EQ(desktop_->emitted,
            (std::vector<Emission>{{"main", "videoinfo-sss", R"({"poster":"intro.jpg","video_url":"intro.mp4"})"}}));
}

TEST_F(OperateVideo, PassesEachNameAsOneArgumentWhateverItHolds) {
  install_tool();
  struct Case {
    std::string video, poster, poster_file, payload;
  };
  const std::vector<Case> cases = {
      {"intro.mp4", R"(my "best" shot)", R"(my "best" shot.jpg)",
       R"({"poster":"my \"best\" shot.jpg","video_url":"intro.mp4"})"},
      {"intro.mp4", "x.jpg", "x.jpg.jpg", R"({"poster":"x.jpg.jpg","video_url":"intro.mp4"})"},
      {"$(touch pwned) *.mp4", "a;b|c", "a;b|c.jpg", R"({"poster":"a;b|c.jpg","video_url":"$(touch pwned) *.mp4"})"},
      {"课程 一.mp4", "", ".jpg", R"({"poster":".jpg","video_url":"课程 一.mp4"})"},
      {"-i", "-y", "-y.jpg", R"({"poster":"-y.jpg","video_url":"-i"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video + " / " + c.poster);
    desktop_->emitted.clear();
    fs::remove(record_ / "argv");
    EXPECT_EQ(operate(c.video, c.poster), std::vector{ok(nullptr)});
    EXPECT_EQ(recorded_args(), expected_args(c.video, c.poster_file));
    EXPECT_EQ(desktop_->emitted, (std::vector<Emission>{{"main", "videoinfo-sss", c.payload}}));
  }
  EXPECT_FALSE(fs::exists(root_.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(OperateVideo, JoinsFolderAndNameWithOneSeparatorWhateverTheFolderEndsIn) {
  install_tool();
  for (const std::string& folder : {videos_.string(), videos_.string() + "/", videos_.string() + "//"}) {
    SCOPED_TRACE(folder);
    handler_ = host::make_dispatcher({.videos_dir = folder});
    EXPECT_EQ(operate("intro.mp4", "intro"), std::vector{ok(nullptr)});
    EXPECT_EQ(recorded_args(), expected_args("intro.mp4", "intro.jpg"));
  }
}

TEST_F(OperateVideo, AToolThatOutlivesTheLimitIsEndedAndTheCallFailsWithoutAnEvent) {
  install_tool("echo $$ > " + sh_quote((record_ / "pid").string()) + "\nexec sleep 1000");
  handler_ = host::make_dispatcher({.videos_dir = videos_.string(), .tool_timeout = std::chrono::milliseconds(300)});
  EXPECT_EQ(operate("intro.mp4", "intro"),
            std::vector{error("执行命令失败: ffmpeg did not end within 300 ms and was ended, with every process it "
                              "started")});
  EXPECT_TRUE(desktop_->emitted.empty());
  const auto pids = testing_support::pids_in(record_ / "pid");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(testing_support::all_gone(pids)) << "the tool is still there";
}

// A tool that daemonises a child (setsid, its output on the null device) used to end the call at once and
// leave the child running after it, and after the program; it goes with the call now.
TEST_F(OperateVideo, WhatTheToolLeftRunningEndsWithTheCall) {
  const std::string pid = sh_quote((record_ / "pid").string());
  install_tool("setsid sh -c 'echo $$ > " + pid + "; exec sleep 1000' </dev/null >/dev/null 2>&1 &\nwhile [ ! -s " +
               pid + " ]; do sleep 0.01; done");
  EXPECT_EQ(operate("intro.mp4", "intro"), std::vector{ok(nullptr)});
  EXPECT_EQ(desktop_->emitted.size(), 1u);
  const auto pids = testing_support::pids_in(record_ / "pid");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(testing_support::all_gone(pids)) << "the tool's child is still there";
}

// The tool does not overwrite (nothing tells it to, and nothing answers its question): an empty poster it
// left behind would keep every later call from writing one. It is removed; a poster with content stays.
TEST_F(OperateVideo, AnEmptyPosterTheToolLeftIsRemoved) {
  const std::string poster = sh_quote((videos_ / "intro.jpg").string());
  struct Case {
    std::string tail;
    std::optional<std::string> left;  // the poster after the call
  };
  const Case cases[] = {
      {": > " + poster, std::nullopt},
      {": > " + poster + "\nkill -KILL $$", std::nullopt},
      {"printf 'JPEG' > " + poster, "JPEG"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    fs::remove(videos_ / "intro.jpg");
    install_tool(c.tail);
    EXPECT_EQ(operate("intro.mp4", "intro"), std::vector{ok(nullptr)});
    EXPECT_EQ(read_file(videos_ / "intro.jpg"), c.left);
  }
  // One written before and left empty by a failed run is out of the way of the next call.
  write_file(videos_ / "intro.jpg", "");
  install_tool("[ -e " + poster + " ] || printf 'JPEG' > " + poster);
  EXPECT_EQ(operate("intro.mp4", "intro"), std::vector{ok(nullptr)});
  EXPECT_FALSE(fs::exists(videos_ / "intro.jpg"));
  EXPECT_EQ(operate("intro.mp4", "intro"), std::vector{ok(nullptr)});
  EXPECT_EQ(read_file(videos_ / "intro.jpg"), "JPEG");
}

TEST_F(OperateVideo, RefusesNamesThatAreNotBareFileNames) {
  install_tool();
  struct Case {
    std::string video, poster, reply;
  };
  const std::string rule = " is not a bare file name (it must not contain \\, /, : or a NUL character)";
  const std::vector<Case> cases = {
      {"../intro.mp4", "intro", "the video name `../intro.mp4`" + rule},
      {"sub/intro.mp4", "intro", "the video name `sub/intro.mp4`" + rule},
      {R"(..\intro.mp4)", "intro", R"(the video name `..\intro.mp4`)" + rule},
      {"C:intro.mp4", "intro", "the video name `C:intro.mp4`" + rule},
      {"file:intro.mp4", "intro", "the video name `file:intro.mp4`" + rule},
      {std::string("intro.mp4\0/x", 12), "intro", "the video name `" + std::string("intro.mp4\0/x", 12) + "`" + rule},
      {std::string("intro.mp4\0", 10), "intro", "the video name `" + std::string("intro.mp4\0", 10) + "`" + rule},
      {"intro.mp4", "/etc/poster", "the poster name `/etc/poster`" + rule},
      {"intro.mp4", R"(a\b)", R"(the poster name `a\b`)" + rule},
      {"intro.mp4", "c:poster", "the poster name `c:poster`" + rule},
      {"a/b", "c:d", "the video name `a/b`" + rule},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video + " / " + c.poster);
    EXPECT_EQ(operate(c.video, c.poster), std::vector{error(c.reply)});
  }
  EXPECT_FALSE(recorded_args().has_value()) << "the tool ran";
  EXPECT_TRUE(desktop_->emitted.empty());
}

TEST_F(OperateVideo, ArgumentErrorsRunNothing) {
  install_tool();
  const auto window = std::make_shared<FakeWindow>(desktop_, "main");
  for (const json& args : {json::object(), json{{"videoName", "intro.mp4"}}, json{{"posterName", "intro"}},
                           json{{"videoName", "intro.mp4"}, {"posterName", 1}}}) {
    SCOPED_TRACE(args.dump());
    const auto answers = call(handler_, "operate_video", args, window);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].starts_with("rejected \"invalid args")) << answers[0];
  }
  EXPECT_FALSE(recorded_args().has_value()) << "the tool ran";
  EXPECT_TRUE(desktop_->emitted.empty());
}

TEST_F(OperateVideo, ATalkativeToolDoesNotStallTheCall) {
  // Standard error first, then standard output: a reader that drains the two one after the other blocks.
  install_tool("head -c 10485760 /dev/zero >&2\nhead -c 10485760 /dev/zero\n");
  EXPECT_EQ(operate("intro.mp4", "intro"), std::vector{ok(nullptr)});
  EXPECT_EQ(desktop_->emitted.size(), 1u);
}

TEST_F(OperateVideo, TheToolsFailureIsNotExamined) {
  for (const auto& [tail, status] :
       std::vector<std::pair<std::string, int>>{{"echo 'no such file' >&2", 1}, {"", 255}, {"kill -KILL $$", 0}}) {
    SCOPED_TRACE(tail + " / " + std::to_string(status));
    desktop_->emitted.clear();
    install_tool(tail, status);
    EXPECT_EQ(operate("missing.mp4", "missing"), std::vector{ok(nullptr)});
    EXPECT_EQ(
        desktop_->emitted,
        (std::vector<Emission>{{"main", "videoinfo-sss", R"({"poster":"missing.jpg","video_url":"missing.mp4"})"}}));
  }
}

TEST_F(OperateVideo, AToolThatCannotStartFailsTheCallWithoutAnEvent) {
  const PathOverride only_empty_dir(bin_.string());  // holds no ffmpeg
  EXPECT_EQ(operate("intro.mp4", "intro"), std::vector{error("执行命令失败: No such file or directory")});
  EXPECT_TRUE(desktop_->emitted.empty());
}

TEST_F(OperateVideo, AFailedEmissionFailsTheCall) {
  install_tool();
  desktop_->emit_error = "nobody listens";
  EXPECT_EQ(operate("intro.mp4", "intro"),
            std::vector{error("could not emit `videoinfo-sss` from window `main`: nobody listens")});
  EXPECT_EQ(recorded_args(), expected_args("intro.mp4", "intro.jpg"));
}

// A build setting as the build wrote it down, byte for byte.
std::string build_setting(const std::string& name) {
  return read_file(fs::path(LUMAVO_TEST_SETTINGS_DIR) / name).value_or("(missing)");
}

// The user's data folder as the desktop's conventions name it, worked out here on its own.
std::string users_data_folder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return data;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {  // no HOME: the account's home folder
    const passwd* account = ::getpwuid(::getuid());
    home = account ? account->pw_dir : "";
  }
  return std::string(home) + "/.local/share";
}

std::string without_closing_separators(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

TEST_F(OperateVideo, TheExecutablesFolderReachesTheToolWithOneSeparator) {
  install_tool();
  const auto settings = host::command_settings(host::kConfig);
  ASSERT_TRUE(settings) << settings.error().message;
  const std::string setting = build_setting("videos_dir.txt");
  const std::string folder = setting.empty() ? users_data_folder() + "/com.corvanis.dev/videos" : setting;
  EXPECT_EQ(settings->videos_dir, folder);
  EXPECT_EQ(settings->tool_timeout, std::chrono::seconds(LUMAVO_TEST_TOOL_TIMEOUT));

  handler_ = host::make_dispatcher(*settings);
  const std::string video = R"(第 1 课 "intro".mp4)";
  EXPECT_EQ(operate(video, R"(my "best" shot)"), std::vector{ok(nullptr)});
  const std::string dir = without_closing_separators(folder);
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{"-sseof", "-10", "-i", dir + "/" + video, "-frames:v", "1",
                                                       dir + R"(/my "best" shot.jpg)"}));
}

TEST(VideosFolder, TheDefaultIsTheProgramsOwnDataFolderPlusVideos) {
  EXPECT_EQ(host::videos_dir("", "com.corvanis.dev"), users_data_folder() + "/com.corvanis.dev/videos");
}

TEST_F(OperateVideo, ASettingWithQuotationMarksAndBackslashesCompilesToItself) {
  namespace awkward = lumavo_test::awkward_build;
  const std::string setting = build_setting("awkward_videos_dir.txt");
  ASSERT_NE(setting.find('"'), std::string::npos);
  ASSERT_NE(setting.find('\\'), std::string::npos);
  EXPECT_EQ(awkward::kVideosDir, setting);
  EXPECT_EQ(awkward::kCatalogueHost, build_setting("awkward_catalogue_host.txt"));
  EXPECT_EQ(awkward::kToolTimeout, std::chrono::seconds(7));
  EXPECT_EQ(host::videos_dir(awkward::kVideosDir, "com.corvanis.dev"), setting);

  install_tool();
  handler_ = host::make_dispatcher({.videos_dir = std::string(awkward::kVideosDir)});
  EXPECT_EQ(operate("intro.mp4", "intro"), std::vector{ok(nullptr)});
  const std::string dir = without_closing_separators(setting);
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{"-sseof", "-10", "-i", dir + "/intro.mp4", "-frames:v", "1",
                                                       dir + "/intro.jpg"}));
}

// The real tool, from the Debian package, on a sample video made for the test.
TEST(OperateVideoWithFfmpeg, WritesAJpegPosterFromTheVideosEnd) {
  const PathOverride debian_tools("/usr/bin:/bin");
  TempDir root;
  const fs::path videos = root.path() / "课程 videos";
  fs::create_directories(videos);
  const std::vector<std::string> make_sample = {
      "ffmpeg",  "-nostdin", "-f",        "lavfi",    "-i",      "testsrc2=duration=12:size=320x240:rate=10", "-c:v",
      "libx264", "-preset",  "ultrafast", "-pix_fmt", "yuv420p", (videos / "sample lesson.mp4").string()};
  ASSERT_EQ(host::run_discarding_output(make_sample, std::chrono::minutes(5)), 0) << "could not make the sample video";

  auto desktop = std::make_shared<Desktop>();
  const auto handler = host::make_dispatcher({.videos_dir = videos.string()});
  const auto window = std::make_shared<FakeWindow>(desktop, "main");
  const json args{{"videoName", "sample lesson.mp4"}, {"posterName", "sample \"poster\""}};
  const Emission event{"main", "videoinfo-sss",
                       R"({"poster":"sample \"poster\".jpg","video_url":"sample lesson.mp4"})"};

  EXPECT_EQ(call(handler, "operate_video", args, window), std::vector{ok(nullptr)});
  EXPECT_EQ(desktop->emitted, std::vector{event});
  const auto poster = read_file(videos / "sample \"poster\".jpg");
  ASSERT_TRUE(poster.has_value()) << "no poster written";
  ASSERT_GE(poster->size(), 3u);
  EXPECT_EQ(poster->substr(0, 3), "\xFF\xD8\xFF");

  // The poster exists now: the tool is not told to overwrite it and reads no answer, and the event still comes.
  desktop->emitted.clear();
  EXPECT_EQ(call(handler, "operate_video", args, window), std::vector{ok(nullptr)});
  EXPECT_EQ(desktop->emitted, std::vector{event});
  EXPECT_EQ(read_file(videos / "sample \"poster\".jpg"), poster);

  // A video that does not exist: no poster, the event all the same.
  desktop->emitted.clear();
  EXPECT_EQ(call(handler, "operate_video", json{{"videoName", "missing.mp4"}, {"posterName", "missing"}}, window),
            std::vector{ok(nullptr)});
  EXPECT_EQ(
      desktop->emitted,
      (std::vector<Emission>{{"main", "videoinfo-sss", R"({"poster":"missing.jpg","video_url":"missing.mp4"})"}}));
  EXPECT_FALSE(fs::exists(videos / "missing.jpg"));
}

}  // namespace
