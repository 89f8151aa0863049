// Edge coverage for the fuzzing engine from GCC's instrumentation. GCC's -fsanitize-coverage=trace-pc calls
// one hook on entry to every basic block; the engine (LLVM's libFuzzer) no longer takes that hook, but it
// does take tables of 8-bit counters. The link wraps the hook (--wrap=__sanitizer_cov_trace_pc) onto the
// function below, which counts each (previous block, this block) pair in a fixed table registered with the
// engine as if the compiler had made it. Comparison hooks (trace-cmp) go to the engine unchanged.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);

namespace {

constexpr std::size_t kEdges = std::size_t{1} << 16;

// The engine reads one {pc, flags} pair per counter; a table slot stands for the edges hashed to it.
struct PcEntry {
  std::uintptr_t pc;
  std::uintptr_t flags;
};

// Plain arrays: the hook must call nothing that could itself be instrumented.
alignas(64) std::uint8_t counters[kEdges];
PcEntry slots[kEdges];
thread_local std::uintptr_t previous_block;

__attribute__((no_sanitize_coverage, constructor)) void register_counters() {
  for (std::size_t i = 0; i < kEdges; ++i) slots[i] = {i + 1, 0};
  __sanitizer_cov_8bit_counters_init(counters, counters + kEdges);
  __sanitizer_cov_pcs_init(&slots[0].pc, &slots[0].pc + 2 * kEdges);
}

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__wrap___sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uintptr_t block = (pc * 0x9E3779B97F4A7C15ULL) >> 48;  // Fibonacci hashing to 16 bits
  ++counters[(block ^ previous_block) & (kEdges - 1)];
  previous_block = block >> 1;  // shifted so that A→B and B→A count apart
}

// GCC also reports floating-point comparisons; the engine has no use for them.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
