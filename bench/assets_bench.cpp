// Asset serving against raw Brotli decoding of the same stored bytes, for the table's largest file.
//
//   lumavo-bench-assets [Google Benchmark flags]   the two timings
//   lumavo-bench-assets --sizes                    the embedded table's sizes as one JSON line
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/asset_table.hpp"
#include "shell/assets.hpp"

namespace {

const shell::AssetEntry& largest() {
  const auto entries = host::asset_table().entries();
  return *std::ranges::max_element(entries, {}, &shell::AssetEntry::plain_size);
}

// What the program origin's handler runs for a request: key, fallback chain, decoding, content type.
void ServeLargest(benchmark::State& state) {
  const auto& entry = largest();
  const std::string path(entry.key);
  for (auto _ : state) {
    auto served = shell::serve(host::asset_table(), path, {});
    if (!served) state.SkipWithError(served.error().message.c_str());
    benchmark::DoNotOptimize(served->body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry.plain_size));
  state.SetLabel(std::string(entry.key));
}

// The floor: one-shot decoding into a buffer that already exists.
void RawDecodeLargest(benchmark::State& state) {
  const auto& entry = largest();
  std::string out(entry.plain_size, '\0');
  for (auto _ : state) {
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(entry.data.size(), entry.data.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry.plain_size));
  state.SetLabel(std::string(entry.key));
}

// The floor for a server: one-shot decoding into a new buffer per response, as every response body is
// handed to the engine, which frees it. Allocating it faults its pages in afresh each time (the allocator
// gives the freed memory back between rounds), which decoding into the same buffer again never pays.
void RawDecodeFreshLargest(benchmark::State& state) {
  const auto& entry = largest();
  for (auto _ : state) {
    auto out = std::make_unique_for_overwrite<std::uint8_t[]>(entry.plain_size);
    std::size_t size = entry.plain_size;
    auto result = BrotliDecoderDecompress(entry.data.size(), entry.data.data(), &size, out.get());
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry.plain_size));
  state.SetLabel(std::string(entry.key));
}

BENCHMARK(ServeLargest)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawDecodeFreshLargest)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawDecodeLargest)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--sizes") == 0) {
    std::size_t stored = 0, plain = 0;
    const auto entries = host::asset_table().entries();
    for (const auto& entry : entries) {
      stored += entry.data.size();
      plain += entry.plain_size;
    }
    const auto& big = largest();
    nlohmann::json sizes{{"figure", "table"},
                         {"entries", entries.size()},
                         {"stored_bytes", stored},
                         {"plain_bytes", plain},
                         {"largest", big.key},
                         {"largest_stored", big.data.size()},
                         {"largest_plain", big.plain_size}};
    std::printf("%s\n", sizes.dump().c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
