// The library's last-error codes in words: what each one means and what a person can
// do about it. Failure messages of the tool name the code with both.
#pragma once

#include <cstdint>
#include <string>

namespace kyrrel_tool {

// "wrong package key" for 2; "unknown error" for a code the library does not use.
std::string ErrorMeaning(uint32_t code);
// What to do next, as a sentence; empty when there is nothing to add.
std::string ErrorAdvice(uint32_t code);
// "<what>: error <code> (<meaning>)." — for verify's own findings, where advice to run
// verify would point back at itself.
std::string DescribeCode(const std::string& what, uint32_t code);
// "<what>: error <code> (<meaning>). <advice>"
std::string DescribeFailure(const std::string& what, uint32_t code);

}  // namespace kyrrel_tool
