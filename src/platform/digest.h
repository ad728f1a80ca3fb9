#pragma once
// SHA-1 and MD5 (Linux: OpenSSL; Windows: BCrypt).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

/// An incremental SHA-1 digest.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  void update(std::string_view data);
  /// The digest as 40 lower-case hexadecimal digits.
  std::string hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// SHA-1 of `data` as 40 lower-case hexadecimal digits.
std::string sha1_hex(std::string_view data);
/// The 16 raw bytes of the MD5 digest of `data`.
std::string md5_bytes(std::string_view data);

}  // namespace orvik
