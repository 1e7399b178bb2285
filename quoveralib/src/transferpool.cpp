/*
 * Blocking calls for numbered items run here on short-lived threads that share one atomic counter.
 * The calling thread works too, so a parallelism of 1 starts no other.
 */
#include "transferpool.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace Quovera {

bool RunTransfers(size_t count, size_t parallelism, std::stop_token stop, const std::function<void(size_t)>& body) {
  std::atomic<size_t> next{0};
  const auto work = [&] {
    while (!stop.stop_requested()) {
      const size_t index = next.fetch_add(1);
      if (index >= count) return;
      body(index);
    }
  };
  const size_t threads = std::clamp<size_t>(parallelism, 1, std::max<size_t>(count, 1));
  {
    // The helpers join when this block ends, before next is read and the locals that work captured
    // go away.
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
  }
  return next.load() >= count;
}

}  // namespace Quovera
