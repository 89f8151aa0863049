// A small HTTPS server standing in for the lesson catalogue endpoint and the content network:
// it answers /getAllLessons, serves sample posters and videos under /media/ and, optionally,
// a static folder (the video player's dist files) under a prefix.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/error.hpp"

namespace sample {

// One answer of the catalogue endpoint.
struct Answer {
  unsigned status = 200;  // 200..599; anything else is answered with 500
  std::string body;
  std::string content_type = "application/json";
  unsigned delay_ms = 0;  // answer this much later, without holding up other requests
};

struct Options {
  std::string cert_file, key_file;  // PEM
  std::uint16_t port = 0;           // 0: any free port
  std::string media_dir;            // served under /media/ (posters, videos); may be empty
  std::string static_dir;           // optional: served under static_prefix
  std::string static_prefix = "/8.10.0/";
  std::string allowed_origin = "lumavo://localhost";
  bool log_requests = false;    // one line per answered request on standard output: method, path, status
  unsigned media_delay_ms = 0;  // answer /media/ requests this much later: a slow poster or video server
};

// One request as it arrived, before it was answered.
struct Request {
  std::string method;
  std::string path;  // percent-decoded, without the query
  std::chrono::steady_clock::time_point at;
  std::string range;            // the Range header, empty without one
  std::uint16_t peer_port = 0;  // the client's port: requests with the same one came over one connection
};

// Listens on 127.0.0.1 only. Runs on the calling thread's default main context, which its owner
// pumps; every member is called from that thread.
class Server {
 public:
  static std::expected<std::unique_ptr<Server>, shell::Error> start(Options options);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();  // stops listening and drops the connections still open

  std::uint16_t port() const;
  std::string origin() const;  // "https://localhost:<port>"

  void queue_answers(std::vector<Answer> answers);  // the next catalogue requests get these, in order
  void set_default_answer(Answer answer);           // what /getAllLessons answers when the queue is empty
  std::size_t catalogue_requests() const;           // how many /getAllLessons requests arrived
  nlohmann::json sample_catalogue() const;          // the built-in lessons whose files are in media_dir
  const std::vector<Request>& requests() const;     // every request so far, in the order they arrived

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sample
