// pack_assets <dist-dir> <out.cpp> [<depfile>]
//
// Packs every regular file under <dist-dir> into a C++ source that defines host::asset_table(): one Brotli
// stream per file (22-bit window), keyed by "/" + its path relative to <dist-dir>, sorted by key. The bytes
// are written as string literals, which the compiler reads far faster than a brace list of numbers.
// The output (and the optional depfile, which lists every file and folder read) is only rewritten when its
// content changes, so an unchanged web build does not recompile the table.
#include <brotli/encode.h>
#include <fmt/core.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kQuality = 11;
constexpr int kWindowBits = 22;  // every stream declares this window, whatever the file's size
constexpr std::size_t kLiteralLine = 96;

struct SourceFile {
  std::string key;  // "/layui/css/layui.css"
  fs::path path;
};

struct PackedFile {
  std::string key;
  std::string compressed;
  std::size_t plain_size = 0;
};

struct Listing {
  std::vector<SourceFile> files;  // sorted by key
  std::vector<fs::path> folders;  // the folder itself and every subfolder
};

using Failure = std::string;

std::expected<Listing, Failure> list_files(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    return std::unexpected(
        fmt::format("cannot read folder {}: {}", root.string(), ec ? ec.message() : std::string("not a folder")));
  }
  Listing listing;
  listing.folders.push_back(root);
  fs::recursive_directory_iterator it(root, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const fs::path relative = entry.path().lexically_relative(root);
    const std::string name = relative.generic_string();
    std::error_code type_ec;
    if (entry.is_symlink(type_ec) && entry.is_directory(type_ec)) {
      // Not walked (the walk does not follow folder links), so not listed either.
    } else if (entry.is_directory(type_ec)) {
      listing.folders.push_back(entry.path());
    } else if (entry.is_regular_file(type_ec)) {
      listing.files.push_back({"/" + name, entry.path()});
    }
    if (type_ec) {
      return std::unexpected(fmt::format("cannot read {}: {}", entry.path().string(), type_ec.message()));
    }
  }
  if (ec) {
    return std::unexpected(fmt::format("cannot read folder {}: {}", root.string(), ec.message()));
  }
  // Byte order, the order in which the table is searched.
  std::ranges::sort(listing.files, {}, &SourceFile::key);
  std::ranges::sort(listing.folders);
  return listing;
}

std::expected<std::string, Failure> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(fmt::format("cannot open {}", path.string()));
  }
  std::string content;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    return std::unexpected(fmt::format("cannot read {}", path.string()));
  }
  return content;
}

struct EncoderDeleter {
  void operator()(BrotliEncoderState* state) const { BrotliEncoderDestroyInstance(state); }
};
using Encoder = std::unique_ptr<BrotliEncoderState, EncoderDeleter>;

// The streaming encoder, not the one-shot call: the one-shot call answers an empty input with a bare
// 16-bit-window stream.
std::expected<std::string, Failure> compress(std::string_view plain) {
  Encoder encoder(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  if (!encoder || !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, kQuality) ||
      !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, kWindowBits)) {
    return std::unexpected(Failure("cannot set up the Brotli encoder"));
  }
  std::size_t available_in = plain.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(plain.data());
  std::string compressed;
  while (!BrotliEncoderIsFinished(encoder.get())) {
    std::size_t available_out = 0;
    if (!BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out,
                                     nullptr, nullptr)) {
      return std::unexpected(Failure("Brotli compression failed"));
    }
    std::size_t size = 0;
    const std::uint8_t* out = BrotliEncoderTakeOutput(encoder.get(), &size);
    compressed.append(reinterpret_cast<const char*>(out), size);
  }
  return compressed;
}

// Printable ASCII stays as it is; everything else becomes a three-digit octal escape, which cannot run into
// a following digit. '?' is escaped so that no trigraph warning can fire.
void append_literal(std::string& out, std::string_view bytes) {
  out += '"';
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += c;
    } else {
      out += fmt::format("\\{:03o}", byte);
    }
  }
  out += '"';
}

std::string render_source(const std::vector<PackedFile>& files) {
  std::size_t plain_total = 0;
  std::size_t stored_total = 0;
  for (const PackedFile& file : files) {
    plain_total += file.plain_size;
    stored_total += file.compressed.size();
  }
  std::string out = fmt::format(
      "// Generated by pack_assets: {} files, {} bytes, stored in {} bytes. Do not edit.\n"
      "#include \"host/asset_table.hpp\"\n\n"
      "namespace {{\n\n",
      files.size(), plain_total, stored_total);
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += fmt::format("// {}\nconstexpr unsigned char kData{}[] =\n", files[i].key, i);
    const std::string_view data = files[i].compressed;
    for (std::size_t at = 0; at < data.size(); at += kLiteralLine) {
      out += "    ";
      append_literal(out, data.substr(at, kLiteralLine));
      out += '\n';
    }
    if (data.empty()) {
      out += "    \"\"\n";
    }
    out += "    ;\n\n";
  }
  if (files.empty()) {
    out += "constexpr shell::AssetTable kTable{};\n";
  } else {
    out += "constexpr shell::AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out += "    {std::string_view{";
      append_literal(out, files[i].key);
      out += fmt::format(", {}}}, {{kData{}, {}}}, {}}},\n", files[i].key.size(), i, files[i].compressed.size(),
                         files[i].plain_size);
    }
    out += "};\n\nconstexpr shell::AssetTable kTable{kEntries};\n";
  }
  out += "\n}  // namespace\n\nconst shell::AssetTable& host::asset_table() { return kTable; }\n";
  return out;
}

// Make-style escaping of a space. A path with any other character that is special in a depfile is left out
// ("#" and "$" would need escapes that CMake's depfile rewriting for Ninja does not carry over); its folder is
// still listed, so adding or removing such a file still repacks.
std::optional<std::string> depfile_path(const fs::path& path) {
  static constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+,/_:.~(){}%=@[]!-";
  std::string out;
  for (const char c : path.string()) {
    if (static_cast<unsigned char>(c) >= 0x80 || kPlain.find(c) != std::string_view::npos) {
      out += c;
    } else if (c == ' ') {
      out += "\\ ";
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string render_depfile(const fs::path& out_file, const Listing& listing) {
  std::string out = depfile_path(out_file).value_or(out_file.string()) + ":";
  const auto add = [&out](const fs::path& path) {
    if (const auto escaped = depfile_path(path)) {
      out += " \\\n  " + *escaped;
    }
  };
  std::ranges::for_each(listing.folders, add);
  std::ranges::for_each(listing.files, add, &SourceFile::path);
  out += '\n';
  return out;
}

// Writes through a temporary file and a rename, and not at all when the file already holds `content`.
std::expected<void, Failure> write_if_changed(const fs::path& path, std::string_view content) {
  if (std::ifstream existing(path, std::ios::binary); existing) {
    const std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
    if (old == content) {
      return {};
    }
  }
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return std::unexpected(fmt::format("cannot write {}", path.string()));
    }
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(fmt::format("cannot write {}: {}", path.string(), ec.message()));
  }
  return {};
}

std::expected<void, Failure> run(const fs::path& dist, const fs::path& out_file, const fs::path& depfile) {
  auto listing = list_files(dist);
  if (!listing) {
    return std::unexpected(std::move(listing.error()));
  }
  std::vector<PackedFile> packed;
  packed.reserve(listing->files.size());
  for (const SourceFile& file : listing->files) {
    auto plain = read_file(file.path);
    if (!plain) {
      return std::unexpected(std::move(plain.error()));
    }
    auto compressed = compress(*plain);
    if (!compressed) {
      return std::unexpected(fmt::format("{}: {}", file.path.string(), compressed.error()));
    }
    packed.push_back({file.key, std::move(*compressed), plain->size()});
  }
  if (auto written = write_if_changed(out_file, render_source(packed)); !written) {
    return written;
  }
  if (!depfile.empty()) {
    return write_if_changed(depfile, render_depfile(out_file, *listing));
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fmt::print(stderr, "usage: pack_assets <dist-dir> <out.cpp> [<depfile>]\n");
    return 2;
  }
  const fs::path depfile = argc == 4 ? fs::path(argv[3]) : fs::path();
  try {
    if (auto result = run(argv[1], argv[2], depfile); !result) {
      fmt::print(stderr, "pack_assets: {}\n", result.error());
      return 1;
    }
  } catch (const std::exception& e) {  // allocation failure and the like
    fmt::print(stderr, "pack_assets: {}\n", e.what());
    return 1;
  }
  return 0;
}
