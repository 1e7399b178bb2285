// How many earlier runs' log files the log folder keeps. glog writes new files for each
// run of a program (one per severity, named "<program>.<host>.<user>.log.<SEVERITY>.
// <yyyymmdd-hhmmss>.<pid>") and never removes any, so without this the folder grows with
// every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quovera {

struct LogRetention {
  size_t runs = 20;                       // runs kept, the one about to start included
  uintmax_t bytes = 64ull * 1024 * 1024;  // what the earlier runs kept may take together
};

struct LogCleanup {
  size_t runs = 0;  // earlier runs whose files were removed
  size_t files = 0;
  uintmax_t bytes = 0;
};

// Removes the files of the oldest runs of program from folder, before a new run starts
// logging there: the runs are ordered by their files' last change, and the newest are
// kept while they are fewer than keep.runs and their files stay within keep.bytes (the
// newest earlier run is kept in any case: it explains what happened last). A run whose
// process still runs is never removed (it is still writing). Files of other programs
// and names of any other shape are left alone; the latest-file links of program that
// point at removed files go with them. Files that cannot be removed are passed over.
LogCleanup RemoveOldRuns(const std::string& folder, const std::string& program, const LogRetention& keep);

}  // namespace Quovera
