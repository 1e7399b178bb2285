/*
 * Runs the branch configuration's loader on fuzzer input, skipping inputs above the
 * downloaded-document size limit.
 */
#include "configurationfuzz.h"
#include "quoveralib/branchconfiguration.h"
#include "quoveralib/configurationmanager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return Quovera::fuzz::LoadDocument<Quovera::BranchConfiguration>(data, size, Quovera::kMaxDownloadedDocumentSize);
}
