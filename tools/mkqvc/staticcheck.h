// What arvendel-mkqvc checks before it writes a static configuration: the document must
// be one the program loads, and hold what the program needs in a form it can use, since
// a mistake here is found only when a player starts the program.
#pragma once

#include <string>
#include <vector>

namespace mkqvc {

// Every problem of the document, one message each; empty when it can be written. Looks
// at: YAML the program's loader accepts, keys given twice, keys the program does not
// know, required keys with empty values, AppId as an unsigned decimal number and
// ConnectTo as ADDRESS:PORT with a port from 1 to 65535.
std::vector<std::string> CheckStaticConfiguration(const std::string& text);

// Whether text is "ADDRESS:PORT": a host name, an IPv4 address or a bracketed IPv6
// address, and a decimal port from 1 to 65535.
bool IsAddressAndPort(const std::string& text);

}  // namespace mkqvc
