// A private certificate authority and a server certificate for the stand-in's hosts.
#pragma once

#include <string>
#include <vector>

namespace standin {

// Writes dir/ca.pem (a new self-signed CA), dir/server.pem (a certificate for hostNames
// and 127.0.0.1 signed by that CA) and dir/server.key (its key, mode 0600). The CA's key
// is discarded, so nothing else can ever be signed by it. Creates dir when missing.
// False with a message in error on failure.
bool MakeCertificates(const std::string& dir, const std::vector<std::string>& hostNames, std::string& error);

}  // namespace standin
