/*
 * Issues millisecond numbers that rise with each call, using a compare-and-swap loop instead of a
 * lock.
 */
#include "engine/unique_id.hpp"

#include <algorithm>

namespace pavora::engine {

std::uint64_t unique_millis(std::uint64_t now_ms, std::atomic<std::uint64_t>& last_issued,
                            const std::function<bool(std::uint64_t)>& taken) {
  std::uint64_t prev = last_issued.load();
  for (;;) {
    std::uint64_t ms = std::max(now_ms, prev + 1);
    while (taken && taken(ms)) ++ms;
    // On failure `prev` receives the stored value, so the next round starts above it and asks
    // `taken` again.
    if (last_issued.compare_exchange_weak(prev, ms)) return ms;
  }
}

}  // namespace pavora::engine
