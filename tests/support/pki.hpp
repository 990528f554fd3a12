#pragma once
// Certificates made at test time: a test CA, a server certificate for
// 127.0.0.1 issued by it, and a self-signed one that nothing trusts. The keys
// live only in a private temporary folder that is removed at exit.

#include <string>

#include "platform/core/error.hpp"

namespace varkel::testsupport {

struct TestPki {
  std::string dir;
  std::string ca_file;          // the test CA's certificate
  std::string server_cert;      // 127.0.0.1, issued by the test CA
  std::string server_key;
  std::string untrusted_cert;   // 127.0.0.1, self-signed
  std::string untrusted_key;
};

// Makes a new set in a new temporary folder.
Result<TestPki> MakeTestPki();
// One set per process, made on first use; aborts the test program when
// OpenSSL cannot make it.
const TestPki& SharedTestPki();

}  // namespace varkel::testsupport
