// The HTTPS servers the test build's pages talk to: the lesson catalogue and the content network serving
// video.js, both on loopback with the sample certificate the build pins for localhost, on this test
// program's ports.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/harness/driver.hpp"
#include "tools/sample_server/server.hpp"

namespace testing_support {

struct Servers {
  std::unique_ptr<sample::Server> catalogue;
  std::unique_ptr<sample::Server> content;

  // `allowed_origin`: the origin of the pages that may read the answers (a development server's, say).
  static Servers start(bool with_content = true, std::string allowed_origin = sample::Options{}.allowed_origin) {
    Servers servers;
    sample::Options options;
    options.allowed_origin = std::move(allowed_origin);
    options.cert_file = samples_dir() + "/server.pem";
    options.key_file = samples_dir() + "/server-key.pem";
    options.media_dir = samples_dir() + "/media";
    options.port = catalogue_port();
    auto catalogue = sample::Server::start(options);
    EXPECT_TRUE(catalogue) << (catalogue ? "" : catalogue.error().message);
    if (catalogue) servers.catalogue = std::move(*catalogue);
    if (with_content) {
      options.media_dir.clear();
      options.static_dir = LUMAVO_VIDEOJS_DIST;
      options.port = content_port();
      auto content = sample::Server::start(options);
      EXPECT_TRUE(content) << (content ? "" : content.error().message);
      if (content) servers.content = std::move(*content);
    }
    return servers;
  }
};

// A catalogue record whose poster and video are sample files on the catalogue server.
inline nlohmann::json lesson(const sample::Server& server, nlohmann::json id, std::string description,
                             std::string media = "01%20welcome") {
  return {{"id", std::move(id)},
          {"poster", server.origin() + "/media/" + media + ".jpg"},
          {"videoUrl", server.origin() + "/media/" + media + ".mp4"},
          {"description", std::move(description)}};
}

inline sample::Answer json_answer(const nlohmann::json& body, unsigned status = 200, unsigned delay_ms = 0) {
  return sample::Answer{status, body.dump(), "application/json", delay_ms};
}

}  // namespace testing_support
