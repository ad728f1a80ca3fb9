// SHA-1 and MD5 through Windows' own cryptography (BCrypt).
#include "platform/digest.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "base/text.h"

namespace orvik {

namespace {

// The providers are opened once and kept for the life of the process; one provider serves
// hashes on any number of threads.
BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0))) return nullptr;
  return handle;
}

BCRYPT_ALG_HANDLE sha1_provider() {
  static const BCRYPT_ALG_HANDLE handle = provider(BCRYPT_SHA1_ALGORITHM);
  return handle;
}

BCRYPT_ALG_HANDLE md5_provider() {
  static const BCRYPT_ALG_HANDLE handle = provider(BCRYPT_MD5_ALGORITHM);
  return handle;
}

// A running hash. If the system cannot hash (it always can since Windows Vista), the digest
// comes out empty: it then matches no expected digest, so nothing passes unverified.
class Hash {
 public:
  explicit Hash(BCRYPT_ALG_HANDLE algorithm) {
    // With no object buffer given, the system keeps the hash's memory itself.
    if (algorithm == nullptr || !BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash_, nullptr, 0, nullptr, 0, 0)))
      hash_ = nullptr;
  }
  ~Hash() {
    if (hash_ != nullptr) ::BCryptDestroyHash(hash_);
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  void update(std::string_view data) {
    while (hash_ != nullptr && !data.empty()) {
      const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
      auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
      if (!BCRYPT_SUCCESS(::BCryptHashData(hash_, bytes, chunk, 0))) failed_ = true;
      data.remove_prefix(chunk);
    }
  }

  // The raw digest; the hash is finished and takes no more data.
  std::string finish(std::size_t size) {
    if (hash_ == nullptr || failed_) return {};
    std::string out(size, '\0');
    const bool done = BCRYPT_SUCCESS(
        ::BCryptFinishHash(hash_, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()), 0));
    ::BCryptDestroyHash(hash_);
    hash_ = nullptr;
    if (!done) return {};
    return out;
  }

 private:
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  bool failed_ = false;
};

constexpr std::size_t kSha1Size = 20;
constexpr std::size_t kMd5Size = 16;

}  // namespace

struct Sha1::Impl {
  Hash hash{sha1_provider()};
  std::optional<std::string> digest;
};

Sha1::Sha1() : impl_(std::make_unique<Impl>()) {}
Sha1::~Sha1() = default;

void Sha1::update(std::string_view data) {
  if (!impl_->digest) impl_->hash.update(data);
}

std::string Sha1::hex() {
  if (!impl_->digest) impl_->digest = hex_lower(impl_->hash.finish(kSha1Size));
  return *impl_->digest;
}

std::string sha1_hex(std::string_view data) {
  Sha1 s;
  s.update(data);
  return s.hex();
}

std::string md5_bytes(std::string_view data) {
  Hash hash(md5_provider());
  hash.update(data);
  return hash.finish(kMd5Size);
}

}  // namespace orvik
