#include "platform/protect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <filesystem>
#include <memory>

#include "core/fs.h"
#include "core/text.h"

namespace orvik::platform {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;

Result<std::string> read_key(const std::filesystem::path& path) {
  auto key = read_file(path, kKeySize + 1);
  if (!key) return fail(fmt("failed to read the token key {}", path), key.error());
  if (key->size() != kKeySize) return fail(fmt("the token key {} has the wrong size", path));
  return key;
}

// The per-user key, made on first use with owner-only access.
Result<std::string> user_key(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "token.key";
  if (entry_exists(path)) return read_key(path);
  if (auto st = create_dirs(folder); !st) return fail(fmt("failed to create {}", folder), st.error());
  ::chmod(folder.c_str(), 0700);

  std::string key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(kKeySize)) != 1)
    return fail("failed to generate the token key");
  // Never replacing: two launchers starting at once agree on whichever key lands first.
  const CommitOptions options{.durable = true, .owner_only = true, .executable = false, .replace = false};
  auto file = PendingFile::begin(folder, path, "token.key." + std::to_string(::getpid()), options);
  Status st = file ? file->write(key) : Status(fail(file.error()));
  if (st) st = file->commit();
  if (!st && !entry_exists(path)) return fail(fmt("failed to create {}", path), st.error());
  return read_key(path);
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

Result<std::string> protect_secret(std::string_view plain, const std::filesystem::path& key_folder) {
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

Result<std::string> unprotect_secret(std::string_view sealed, const std::filesystem::path& key_folder) {
  if (sealed.size() < kIvSize + kTagSize) return fail("protected token is too short");
  auto key = read_key(key_folder / "token.key");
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
