#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace pavora::engine {

// Ids are "<prefix><epoch ms>". Two starts within one millisecond (a quick double click, the
// UI draining queued run requests) must not share an id, so each takes the next millisecond
// that neither this process has issued before (`last_issued`) nor `taken` reports in use.
// Thread-safe for one `last_issued`.
std::uint64_t unique_millis(std::uint64_t now_ms, std::atomic<std::uint64_t>& last_issued,
                            const std::function<bool(std::uint64_t)>& taken);

}  // namespace pavora::engine
