#include "platform/protect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/files.h"
#include "base/text.h"

namespace orvik::platform {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;

Result<std::string> read_key(const std::filesystem::path& path) {
  auto in = InputFile::open(path);
  if (!in) return fail(fmt("failed to read the token key {}", path), in.error());
  std::string key(kKeySize + 1, '\0');
  std::size_t got = 0;
  while (got < key.size()) {
    auto n = in->read(key.data() + got, key.size() - got);
    if (!n) return fail(fmt("failed to read the token key {}", path), n.error());
    if (*n == 0) break;
    got += *n;
  }
  if (got != kKeySize) return fail(fmt("the token key {} has the wrong size", path));
  key.resize(kKeySize);
  return key;
}

// The per-user key, made on first use with owner-only access.
Result<std::string> user_key(const KeyFolder& key_folder) {
  if (!key_folder) return fail("no per-user folder for the token key");
  const std::filesystem::path& folder = *key_folder;
  const std::filesystem::path path = folder / "token.key";
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return read_key(path);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(fmt("failed to create {}", folder), os_error(ec));
  ::chmod(folder.c_str(), 0700);

  std::string key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(kKeySize)) != 1)
    return fail("failed to generate the token key");
  // Written under a name of this process, made durable, then linked in place without
  // replacing: two launchers starting at once agree on whichever key lands first.
  auto dir = Folder::open(folder);
  if (!dir) return fail(fmt("failed to create {}", path), dir.error());
  const std::filesystem::path temp = "token.key." + std::to_string(::getpid());
  (void)dir->remove(temp);
  Status written = [&]() -> Status {
    auto file = dir->create_file(temp, true);
    if (!file) return fail(file.error());
    Status st = file->write(key);
    if (st) st = file->sync();
    Status closed = file->close();
    if (!st) return st;
    if (!closed) return closed;
    return dir->rename(temp, "token.key", false);
  }();
  if (!written) {
    (void)dir->remove(temp);
    if (::lstat(path.c_str(), &st) != 0) return fail(fmt("failed to create {}", path), written.error());
  }
  return read_key(path);
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

Result<std::string> protect_secret(std::string_view plain, const KeyFolder& key_folder) {
  auto key = user_key(key_folder);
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

Result<std::string> unprotect_secret(std::string_view sealed, const KeyFolder& key_folder) {
  if (sealed.size() < kIvSize + kTagSize) return fail("protected token is too short");
  if (!key_folder) return fail("no per-user folder for the token key");
  auto key = read_key(*key_folder / "token.key");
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
