// operate_video on Windows, against a stand-in `ffmpeg.exe` that records how it was started. The videos
// folder has a blank and Chinese in its name, as a user's folder may.
#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/commands.hpp"
#include "support.hpp"
#include "../commands/support.hpp"

namespace {

namespace fs = std::filesystem;
using lumavo_test::call;
using lumavo_test::Desktop;
using lumavo_test::Emission;
using lumavo_test::error;
using lumavo_test::FakeWindow;
using lumavo_test::ok;
using lumavo_test::read_file;
using lumavo_test::split_nul;
using lumavo_test::system_text;
using lumavo_test::TempDir;
using lumavo_test::text_of;
using lumavo_test::VariableOverride;
using nlohmann::json;

class OperateVideo : public testing::Test {
 protected:
  std::vector<std::string> operate(const std::string& video, const std::string& poster) {
    return call(handler_, "operate_video", json{{"videoName", video}, {"posterName", poster}},
                std::make_shared<FakeWindow>(desktop_, "main"));
  }

  // No value means that no record file exists, which a test can tell from a tool that ran and
  // recorded an empty list.
  std::optional<std::vector<std::string>> recorded() const {
    auto text = read_file(record_);
    if (!text) return std::nullopt;
    return split_nul(*text);
  }

  // What the tool must have been given, and what it found about its standard input.
  std::vector<std::string> expected(const std::string& video, const std::string& poster_file) const {
    // One frame, sought from ten seconds before the end of the video. The last entry is no
    // argument: the tool appends it after the arguments it was given.
    return {"-sseof", "-10", "-i", videos_dir_ + video, "-frames:v", "1", videos_dir_ + poster_file, "stdin=nul"};
  }

  TempDir root_;
  fs::path bin_ = root_.path() / "bin";
  fs::path record_ = root_.path() / "record";
  // The closing backslash matters, as expected() joins folder and name by plain concatenation.
  std::string videos_dir_ = text_of(root_.path() / lumavo_test::path_of("my videos 课程")) + "\\";
  std::shared_ptr<Desktop> desktop_ = std::make_shared<Desktop>();
  shell::CommandHandler handler_ = host::make_dispatcher({.videos_dir = videos_dir_});
  VariableOverride record_variable_{L"LUMAVO_STAND_IN_RECORD", record_.wstring()};
  // This replaces the whole search path, so an ffmpeg installed on the machine is not picked up
  // through it.
  VariableOverride path_{L"PATH", bin_.wstring()};
};

TEST_F(OperateVideo, RunsTheToolOnTheNamedFilesAndReportsThem) {
  lumavo_test::install_stand_in(bin_, "ffmpeg.exe");
  EXPECT_EQ(operate("intro.mp4", "intro"), std::vector{ok(nullptr)});
  EXPECT_EQ(recorded(), expected("intro.mp4", "intro.jpg"));
  EXPECT_EQ(desktop_->emitted,
            (std::vector<Emission>{{"main", "videoinfo-sss", R"({"poster":"intro.jpg","video_url":"intro.mp4"})"}}));
}

TEST_F(OperateVideo, PassesEachNameAsOneArgumentWhateverItHolds) {
  lumavo_test::install_stand_in(bin_, "ffmpeg.exe");
  struct Case {
    std::string video, poster, poster_file, payload;
  };
  // The poster's file name is the given name with .jpg added, even when the name is empty or holds
  // a mark. Because the folder precedes each name, a video called -i reaches the tool as a path
  // and not as an option.
  const std::vector<Case> cases = {
      {"intro.mp4", R"(my "best" shot)", R"(my "best" shot.jpg)",
       R"({"poster":"my \"best\" shot.jpg","video_url":"intro.mp4"})"},
      {"%PATH% & del *.mp4", "a;b|c", "a;b|c.jpg", R"({"poster":"a;b|c.jpg","video_url":"%PATH% & del *.mp4"})"},
      {"课程 一.mp4", "", ".jpg", R"({"poster":".jpg","video_url":"课程 一.mp4"})"},
      {"-i", "-y", "-y.jpg", R"({"poster":"-y.jpg","video_url":"-i"})"},
      {" ", "\"", "\".jpg", R"({"poster":"\".jpg","video_url":" "})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video + " / " + c.poster);
    // The fixture lasts for the whole loop, so the previous case's events and record are cleared;
    // otherwise a stale record could be read for a tool that did not run.
    desktop_->emitted.clear();
    fs::remove(record_);
    EXPECT_EQ(operate(c.video, c.poster), std::vector{ok(nullptr)});
    EXPECT_EQ(recorded(), expected(c.video, c.poster_file));
    EXPECT_EQ(desktop_->emitted, (std::vector<Emission>{{"main", "videoinfo-sss", c.payload}}));
  }
}

TEST_F(OperateVideo, ATalkativeToolDoesNotStallTheCall) {
  lumavo_test::install_stand_in(bin_, "ffmpeg.exe");
  // The count, 10 MiB, applies to each of the tool's three writes, so about 30 MiB passes. A pipe
  // left unread would fill and block the tool.
  const VariableOverride talk(L"LUMAVO_STAND_IN_TALK", L"10485760");
  EXPECT_EQ(operate("intro.mp4", "intro"), std::vector{ok(nullptr)});
  EXPECT_EQ(desktop_->emitted.size(), 1u);
}

TEST_F(OperateVideo, TheToolsExitStatusIsNotExamined) {
  lumavo_test::install_stand_in(bin_, "ffmpeg.exe");
  const VariableOverride exit_with(L"LUMAVO_STAND_IN_STATUS", L"1");
  EXPECT_EQ(operate("missing.mp4", "missing"), std::vector{ok(nullptr)});
  EXPECT_EQ(
      desktop_->emitted,
      (std::vector<Emission>{{"main", "videoinfo-sss", R"({"poster":"missing.jpg","video_url":"missing.mp4"})"}}));
}

TEST_F(OperateVideo, AToolThatCannotStartFailsTheCallWithoutAnEvent) {
  fs::create_directories(bin_);  // on the search path, and holding no ffmpeg
  EXPECT_EQ(operate("intro.mp4", "intro"), std::vector{error("执行命令失败: " + system_text(ERROR_FILE_NOT_FOUND))});
  EXPECT_TRUE(desktop_->emitted.empty());
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
