// The poster/video pair that two host commands send to pages as JSON text.
#pragma once

#include <string>

namespace host {

struct VideoInfo {
  std::string poster;     // file name of a poster image
  std::string video_url;  // file name of the video
};

// Compact JSON text {"poster":…,"video_url":…}. Escapes only `"`, `\` and the controls below U+0020
// (\b \f \n \r \t by name, the rest as \u00xx in lower-case hex); every other byte is copied as it is, so
// non-ASCII text stays readable and invalid UTF-8 cannot make this fail.
std::string to_json(const VideoInfo& info);

}  // namespace host
