// The last usage of a 200 MiB transcript, as a restart reads it: the recorded two-turn
// transcript repeated until the file holds 200 MiB, then read from its end. Prints the time,
// the bytes read and the peak memory; then the same for a 200 MiB file with no usage at all
// (the bound on how far back it looks is all that is read), and last, for comparison, the time
// to read the whole file line by line as the follower would.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/transcript.hpp"
#include "engine/transcript_tail.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pavora;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFileBytes = 200ULL * 1024 * 1024;

void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

std::string recorded_transcript() {
  std::ifstream in(std::string(PAVORA_FIXTURES_DIR) +
                   "/codex-cli-0.177/rollout-two-turns-usage.jsonl");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& block, const std::string& last) {
  std::ofstream out(path, std::ios::binary);
  std::uint64_t written = 0;
  while (written + block.size() + last.size() <= kFileBytes) {
    out << block;
    written += block.size();
  }
  out << last;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void read_end(const char* what, const fs::path& path) {
  reset_peak_memory();
  const double before = peak_memory_mib();
  const auto start = Clock::now();
  const auto latest = engine::read_latest_usage(path);
  const double took = seconds_since(start);
  const bool found = latest && latest->info && latest->info->total;
  std::printf("%s: %.2f ms, %.1f MiB read, usage %s, peak memory %.1f MiB (%.1f before)\n", what,
              took * 1000, latest ? static_cast<double>(latest->bytes_read) / (1024 * 1024) : 0.0,
              found ? std::to_string(latest->info->total->total).c_str() : "not found",
              peak_memory_mib(), before);
}

}  // namespace

int main() {
  try {
    const fs::path dir =
        fs::temp_directory_path() / ("pavora-bench-usage-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string recorded = recorded_transcript();
    if (recorded.empty()) throw std::runtime_error("the recorded transcript is missing");

    const fs::path with_usage = dir / "with-usage.jsonl";
    write_file(with_usage, recorded, recorded);
    read_end("200 MiB transcript, last usage", with_usage);

    const fs::path without = dir / "without-usage.jsonl";
    std::string filler;
    while (filler.size() < 64 * 1024)
      filler += R"({"type":"response_item","payload":{}})"
                "\n";
    write_file(without, filler, "");
    read_end("200 MiB transcript without usage", without);

    // For comparison: every line of the file, as reading it whole would cost.
    const auto start = Clock::now();
    engine::LineSplitter splitter(4 * 1024 * 1024);
    std::ifstream in(with_usage, std::ios::binary);
    std::vector<char> buf(65536);
    std::size_t count = 0;
    const auto count_line = [&](std::string_view) { ++count; };
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
      splitter.feed(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())),
                    count_line);
    }
    std::printf("reading the whole 200 MiB line by line instead: %.2f ms (%zu lines)\n",
                seconds_since(start) * 1000, count);
    std::error_code ec;
    fs::remove_all(dir, ec);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transcript_latest_usage: %s\n", e.what());
    return 1;
  }
  return 0;
}
