#pragma once

// Signs what the stand-in service offers to the updater, with the repository's test key
// (keys/update-test-key.pem, a key for tests only), the way a deployment signs its installers.

#include <string>

namespace morvale::sim {

// The Ed25519 signature (128 hex digits) of the text the workbench checks for an installer, made with
// the private key in the PEM file at keyPath; empty when the key cannot be used.
std::string SignInstaller(const std::string& keyPath, const std::string& appName, const std::string& version,
                          const std::string& fileName, const std::string& installer);

}  // namespace morvale::sim
