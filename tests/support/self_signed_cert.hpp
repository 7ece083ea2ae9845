#pragma once

#include <filesystem>
#include <string>

namespace zephra::testkit {

struct CertFiles {
	std::string cert; // PEM certificate for CN and IP 127.0.0.1
	std::string key;  // PEM private key
};

// Creates a throw-away self-signed certificate in `dir` with the openssl command-line tool.
// Throws std::runtime_error when openssl is missing or fails.
CertFiles makeSelfSignedCert(const std::filesystem::path &dir);

} // namespace zephra::testkit
