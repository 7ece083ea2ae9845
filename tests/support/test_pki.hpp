#pragma once

#include <filesystem>
#include <string>

namespace zephra::testkit {

// A throw-away certificate authority made for one test run with OpenSSL's library (P-256
// keys, valid for two days), the server certificate it signs for 127.0.0.1 and a client
// certificate it signs for mutual TLS, in every form a user hands the client.
struct TestPki {
	std::string caCert;          // PEM: the authority to trust
	std::string serverCert;      // PEM, subjectAltName IP:127.0.0.1
	std::string serverKey;       // PEM, unencrypted
	std::string clientCert;      // PEM
	std::string clientKey;       // PEM, unencrypted
	std::string clientKeyLocked; // PEM, encrypted with the passphrase
	std::string clientP12;       // PKCS#12 bundle of the client certificate and key, with the passphrase
	std::string strangerCert;    // PEM client certificate signed by another authority
	std::string strangerKey;
};

// Writes the files into `dir`. Throws std::runtime_error when OpenSSL refuses a step.
TestPki makeTestPki(const std::filesystem::path &dir, const std::string &passphrase);

} // namespace zephra::testkit
