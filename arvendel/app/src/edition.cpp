/*
 * Tells the internal edition by a mark in the configured bucket name; an unloaded static
 * configuration counts as public.
 */
#include "arvendel/app/edition.h"

#include <string>

namespace Arvendel {
namespace {

constexpr const char* kInternalBucketMark = "vortana-internal";

}  // namespace

bool IsInternalEdition(const Quovera::ConfigurationManager& configuration) {
  return configuration.Static().IsLoaded() &&
         configuration.Static().Bucket.find(kInternalBucketMark) != std::string::npos;
}

}  // namespace Arvendel
