/*
 * Writes one debugger line when a traced object is made and one when it goes, each built from the
 * class name it is given.
 */
#include "arvendel/app/lifecycletrace.h"

#include <string>

#include "port/debug_output.h"

namespace Arvendel {

void TraceCreated(const char* className) {
  port::OutputDebugText(std::string("[ARVENDEL]") + className + " created.\n");
}

void TraceDestroyed(const char* className) {
  port::OutputDebugText(std::string("[ARVENDEL]") + className + " destroyed.\n");
}

}  // namespace Arvendel
