#pragma once
// A certificate authority made for one test, and server certificates it
// signs, written as PEM files into a folder of the test.
#include <filesystem>
#include <string>
#include <vector>

namespace backend {

struct ServerCertificate {
  std::filesystem::path certificate;  // PEM, the server's certificate then the CA's
  std::filesystem::path key;          // PEM private key
};

class TestAuthority {
 public:
  // A fresh P-256 CA named `name`; its certificate goes to <folder>/<name>-ca.pem.
  TestAuthority(std::filesystem::path folder, std::string name);
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  const std::filesystem::path& caFile() const { return caFile_; }
  // A server certificate for the given IP addresses and DNS names.
  ServerCertificate issue(const std::string& label, const std::vector<std::string>& ipAddresses,
                          const std::vector<std::string>& dnsNames) const;

 private:
  struct Keys;
  std::filesystem::path folder_;
  std::string name_;
  std::filesystem::path caFile_;
  Keys* keys_ = nullptr;
};

}  // namespace backend
