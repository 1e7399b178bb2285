/*
 * Passes fuzzer bytes to the dynamic configuration's loader; inputs above the download limit
 * return 0 unparsed.
 */
#include "configurationfuzz.h"
#include "quoveralib/configurationmanager.h"
#include "quoveralib/dynamicconfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return Quovera::fuzz::LoadDocument<Quovera::DynamicConfiguration>(data, size, Quovera::kMaxDownloadedDocumentSize);
}
