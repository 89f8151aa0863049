// The web build's files, uncompressed, embedded into the baseline program at build time.
#pragma once

#include <cstddef>

struct SiteFile {
  const char* path;  // "/layui/css/layui.css"; null ends the table
  const unsigned char* data;
  std::size_t size;
};

extern const SiteFile kSite[];
