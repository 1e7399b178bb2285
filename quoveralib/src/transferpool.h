// Parallel loops over blocking transfers.
//
// A transfer spends its time waiting on the network and the disk, not on a processor, so
// these loops do not run on the task scheduler (oneTBB keeps one worker per core, two on
// small machines, and a blocked worker is a lost core for the CPU work beside it). Each
// loop runs on threads of its own instead, as many as the caller asks for whatever the
// core count (a switch: SwitchOptions::transferParallelism).
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>

namespace Quovera {

// Calls body(i) for every i below count on `parallelism` threads (at least one, at most
// count), each taking the next index as it becomes free. Once stop is requested no further
// index is taken; the calls already running finish. True when every index was taken.
// body must not throw.
bool RunTransfers(size_t count, size_t parallelism, std::stop_token stop, const std::function<void(size_t)>& body);

}  // namespace Quovera
