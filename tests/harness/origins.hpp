// Loopback ports of one test program, and the test pages' origins filled in for them.
//
// The test pages are built with placeholder origins for the catalogue and the content network. Each test
// program picks two free loopback ports once (the system chooses them, and they stay reserved for the
// program's life), runs its servers on them, and serves the pages with the placeholders replaced by the
// real origins. Two test runs can therefore share a machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace testing_support {

// What the test web build is given as its catalogue and content origins (tests/CMakeLists.txt).
inline constexpr std::string_view kCatalogueOriginPlaceholder = "https://catalogue.origin.invalid";
inline constexpr std::string_view kContentOriginPlaceholder = "https://content.origin.invalid";

// This program's ports, chosen on first use; they are the same for every test of the program.
std::uint16_t catalogue_port();
std::uint16_t content_port();
// "https://localhost:<port>", as the pages ask for it.
std::string catalogue_origin();
std::string content_origin();

// A free loopback port for a server the test starts itself (a development server, say). Free when this
// returns; the caller binds it at once.
std::uint16_t free_port();

// A stored table as the test pages are served: every file naming a placeholder origin with the real origin
// in its place (compressed again); the other entries are the stored table's own, shared.
class ServedAssets {
 public:
  explicit ServedAssets(const shell::AssetTable& stored);
  ServedAssets(const ServedAssets&) = delete;
  ServedAssets& operator=(const ServedAssets&) = delete;

  const shell::AssetTable& table() const { return table_; }
  std::size_t rewritten() const { return blobs_.size(); }  // how many files named a placeholder

 private:
  std::vector<std::unique_ptr<const std::string>> blobs_;  // the rewritten files' Brotli streams
  std::vector<shell::AssetEntry> entries_;
  shell::AssetTable table_;
};

}  // namespace testing_support

// The ports under their earlier names.
#define LUMAVO_TEST_CATALOGUE_PORT (::testing_support::catalogue_port())
#define LUMAVO_TEST_CONTENT_PORT (::testing_support::content_port())
