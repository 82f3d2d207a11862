// The asset table of the packaged interface: sizes and the time to decompress the whole set.
// Usage: inkden-asset-bench [path/to/inkden]   (prints the executable's size too)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/assets.hpp"
#include "core/embedded.hpp"

// Exits with 1 when an asset cannot be decompressed or the sizes do not add up, so no timing is
// printed for a broken table.
int main(int argc, char** argv) {
  using namespace inkden;
  const auto records = generated::asset_records();
  std::size_t compressed = 0, original = 0;
  for (const auto& r : records) {
    compressed += r.size;
    original += r.original_size;
  }
  std::vector<double> runs;
  // An odd number of runs gives a true median: after sorting, index 9 / 2 = 4 has four runs on
  // either side.
  for (int i = 0; i < 9; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t total = 0;
    for (const auto& r : records) {
      auto bytes = decompress(r);
      if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().c_str());
        return 1;
      }
      total += bytes->size();
    }
    runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // The comparison also puts the decompressed sizes to use and sits outside the timed span.
    if (total != original) return 1;
  }
  std::sort(runs.begin(), runs.end());
  std::printf("asset table: %zu files\n", records.size());
  std::printf("  uncompressed      %10zu bytes\n", original);
  // An empty table prints 0 % instead of dividing by zero.
  std::printf("  compressed        %10zu bytes (%.1f %%)\n", compressed, original ? 100.0 * compressed / original : 0);
  std::printf("  decompress all    %10.2f ms (median of %zu)\n", runs[runs.size() / 2], runs.size());
  if (argc > 1) {
    std::error_code ec;
    // With the error code a wrong path throws nothing; the line is just left out.
    const auto size = std::filesystem::file_size(argv[1], ec);
    if (!ec) std::printf("  executable        %10ju bytes (%s)\n", static_cast<std::uintmax_t>(size), argv[1]);
  }
  return 0;
}
