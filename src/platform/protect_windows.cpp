#include "platform/protect.h"

#include <windows.h>
#include <dpapi.h>

#include <filesystem>

#include "platform/wide_windows.h"

namespace orvik::platform {

namespace {

// Bound into every protected value, so that another program of the same user that simply
// asks Windows to unprotect a value it found does not get the token back.
constexpr char kEntropy[] = "OrvikClient launcher token";

DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The bytes of a blob that Windows allocated, which is then freed.
std::string take(DATA_BLOB& blob) {
  std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  ::SecureZeroMemory(blob.pbData, blob.cbData);
  ::LocalFree(blob.pbData);
  return bytes;
}

}  // namespace

// Windows keeps the current user's key itself (DPAPI); the key folder is not used.
Result<std::string> protect_secret(std::string_view plain, const KeyFolder& /*key_folder*/) {
  if (plain.size() > MAXDWORD) return fail("the token is too long to protect");
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB entropy = blob_of(kEntropy);
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return fail("failed to protect the token", last_windows_error());
  return take(out);
}

Result<std::string> unprotect_secret(std::string_view protected_bytes, const KeyFolder& /*key_folder*/) {
  if (protected_bytes.size() > MAXDWORD) return fail("the protected token is too long");
  DATA_BLOB in = blob_of(protected_bytes);
  DATA_BLOB entropy = blob_of(kEntropy);
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return fail("the token was protected by another user or key, or is damaged", last_windows_error());
  return take(out);
}

}  // namespace orvik::platform
