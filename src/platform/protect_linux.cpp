#include "platform/protect.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <filesystem>
#include <memory>

#include "platform/folders.h"

namespace orvik::platform {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;

Result<std::string> read_key(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  std::string key(kKeySize + 1, '\0');
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != kKeySize) return fail("token key " + path.string() + " has the wrong size");
  key.resize(kKeySize);
  return key;
}

// The per-user key, made on first use with owner-only access.
Result<std::string> user_key() {
  auto folder = user_config_folder();
  if (!folder) return fail("no per-user configuration folder for the token key");
  const std::filesystem::path path = *folder / "token.key";
  if (auto key = read_key(path)) return key;
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return fail("failed to create " + folder->string(), os_error(ec));
  ::chmod(folder->c_str(), 0700);

  std::string key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(kKeySize)) != 1)
    return fail("failed to generate the token key");
  // Write under a private name, then link it into place: two launchers starting at once
  // agree on whichever key lands first.
  const std::filesystem::path temp = *folder / ("token.key." + std::to_string(::getpid()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("failed to create " + temp.string(), last_os_error());
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    Error e = last_os_error();
    ::unlink(temp.c_str());
    return fail("failed to write " + temp.string(), std::move(e));
  }
  const int linked = ::link(temp.c_str(), path.c_str());
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && link_errno != EEXIST)
    return fail("failed to create " + path.string(), os_error(std::error_code(link_errno, std::system_category())));
  return read_key(path);
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

Result<std::string> protect_secret(std::string_view plain) {
  auto key = user_key();
  if (!key) return fail(key.error());
  std::string out(kIvSize + plain.size() + kTagSize, '\0');
  if (RAND_bytes(bytes(out), static_cast<int>(kIvSize)) != 1) return fail("failed to generate a nonce");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(*key), bytes(out)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes(out) + kIvSize, &len, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes(out) + kIvSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          bytes(out) + kIvSize + plain.size()) != 1)
    return fail("failed to encrypt the token");
  return out;
}

Result<std::string> unprotect_secret(std::string_view sealed) {
  if (sealed.size() < kIvSize + kTagSize) return fail("protected token is too short");
  auto key = user_key();
  if (!key) return fail(key.error());
  const std::size_t n = sealed.size() - kIvSize - kTagSize;
  std::string plain(n, '\0');
  std::string tag(sealed.substr(kIvSize + n));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(*key), bytes(sealed)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(sealed) + kIvSize, static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &len) != 1)
    return fail("the token was protected by another user or key, or is damaged");
  return plain;
}

}  // namespace orvik::platform
