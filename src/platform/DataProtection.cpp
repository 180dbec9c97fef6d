/*
 * Encrypts secrets with AES-256-GCM for storage as Base64 text, and decrypts them again. Both
 * directions take the key from LoadOrCreateKey, which reads it from a file, creates that file on
 * first need and caches the bytes per path. ProtectSecret writes version, nonce, ciphertext and
 * tag in the order Decrypt expects. TryUnprotect reports failed decryption as no value, which
 * UnprotectSecret and IsProtectedSecret each interpret, while trouble with the key file throws.
 */
#include "platform/DataProtection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/Guids.h"
#include "platform/Paths.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

// First byte of every blob; a change to the layout or cipher needs a new value, since Decrypt
// refuses all others.
constexpr unsigned char kVersion = 1;
constexpr size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;

using TKey = std::string;

// Guards KeyCache and is held through key creation too: the temporary file name differs only by
// process, so two threads creating a key at once would write the same file.
std::mutex KeyMutex;
std::map<std::string, TKey> KeyCache;  // key file path -> key bytes

// A read error ends the loop like the end of the file; the caller notices a short result by its
// size. The 4096 limit stops reading a file far too large to be a key.
std::string ReadWholeFd(int Fd) {
  std::string Data;
  char Buf[256];
  while (true) {
    const ssize_t N = read(Fd, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Data.append(Buf, static_cast<size_t>(N));
    if (Data.size() > 4096) break;
  }
  return Data;
}

// Reads the key, creating it (exclusively, 0600) when there is none yet.
TKey LoadOrCreateKey(const std::string& Path) {
  std::lock_guard<std::mutex> Guard(KeyMutex);
  if (auto It = KeyCache.find(Path); It != KeyCache.end()) return It->second;

  const size_t Slash = Path.rfind('/');
  if (Slash != std::string::npos && Slash > 0) ForceDirectories(Path.substr(0, Slash), 0700);

  // The second round serves a process that lost the race: its link fails with EEXIST, and the next
  // open finds the winner's key.
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd >= 0) {
      const std::string Data = ReadWholeFd(Fd);
      close(Fd);
      // A wrong size throws instead of making a new key, because secrets encrypted under the old
      // key could not be decrypted with another.
      if (Data.size() != kKeySize)
        throw ETwkException("The secret key file " + Path + " is damaged; stored passwords cannot be read");
      KeyCache[Path] = Data;
      return Data;
    }
    if (errno != ENOENT) throw ETwkException("Cannot read the secret key file " + Path + ": " + std::strerror(errno));
    // Write the new key under a temporary name and link it into place, so that a second process
    // never reads a half-written key; if it won the race, the loop reads its key instead.
    TKey Key(kKeySize, '\0');
    RandomBytes(Key.data(), Key.size());
    const std::string Temp = Path + ".tmp" + std::to_string(getpid());
    Fd = open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Fd < 0) throw ETwkException("Cannot create the secret key file " + Path + ": " + std::strerror(errno));
    // fsync comes before link, so the final name is not given to a key whose bytes have yet to
    // reach the disk.
    const bool Written = write(Fd, Key.data(), Key.size()) == static_cast<ssize_t>(Key.size()) && fsync(Fd) == 0;
    close(Fd);
    // link fails when the name exists, whereas rename would replace a key another process may
    // already be using.
    const bool Linked = Written && link(Temp.c_str(), Path.c_str()) == 0;
    // Saved at once, since unlink below may change errno.
    const int LinkErr = errno;
    unlink(Temp.c_str());
    if (Linked) {
      KeyCache[Path] = Key;
      return Key;
    }
    if (!Written || LinkErr != EEXIST)
      throw ETwkException("Cannot create the secret key file " + Path + ": " + std::strerror(LinkErr));
  }
  throw ETwkException("Cannot create the secret key file " + Path);
}

struct TCipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* Ctx) const { EVP_CIPHER_CTX_free(Ctx); }
};
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxDeleter>;

std::optional<std::string> Decrypt(const std::string& Blob, const TKey& Key) {
  // The size test must come first: it keeps the subtraction for CipherLen from wrapping below
  // zero.
  if (Blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(Blob[0]) != kVersion) return std::nullopt;
  const auto* Nonce = reinterpret_cast<const unsigned char*>(Blob.data() + 1);
  const auto* Cipher = Nonce + kNonceSize;
  const int CipherLen = static_cast<int>(Blob.size() - 1 - kNonceSize - kTagSize);
  std::string Tag = Blob.substr(Blob.size() - kTagSize);

  TCipherCtx Ctx(EVP_CIPHER_CTX_new());
  std::string Plain(static_cast<size_t>(CipherLen) + 16, '\0');
  int Len = 0, Final = 0;
  auto* Out = reinterpret_cast<unsigned char*>(Plain.data());
  // The tag has to be set before the final call, which checks it. Until that succeeds the bytes in
  // Plain are unverified, so any failure discards them.
  if (!Ctx || EVP_DecryptInit_ex(Ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(Ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(Key.data()), Nonce) != 1 ||
      EVP_DecryptUpdate(Ctx.get(), Out, &Len, Cipher, CipherLen) != 1 ||
      EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, Tag.data()) != 1 ||
      EVP_DecryptFinal_ex(Ctx.get(), Out + Len, &Final) != 1)
    return std::nullopt;
  Plain.resize(static_cast<size_t>(Len + Final));
  return Plain;
}

std::optional<std::string> TryUnprotect(const std::string& Stored) {
  std::string Blob;
  // A one-character secret gives 1 + 12 + 1 + 16 = 30 bytes, which is 40 Base64 characters, so
  // shorter text cannot come from ProtectSecret. These checks run before the key is loaded, so
  // most plain text never causes a key file to be created.
  if (Stored.size() < 40 || !Base64Decode(Stored, Blob)) return std::nullopt;
  if (Blob.empty() || static_cast<unsigned char>(Blob[0]) != kVersion) return std::nullopt;
  return Decrypt(Blob, LoadOrCreateKey(SecretKeyPath()));
}

}  // namespace

std::string SecretKeyPath() {
  if (const char* P = std::getenv("TARNWICK_SECRET_KEY"); P && *P) return P;
  return UserConfigDir() + "/secret.key";
}

std::string ProtectSecret(const std::string& Secret) {
  // An empty secret stays empty and needs no key.
  if (Secret.empty()) return Secret;
  const TKey Key = LoadOrCreateKey(SecretKeyPath());
  unsigned char Nonce[kNonceSize];
  // GCM must not reuse a nonce under one key, so each call draws a new one; protecting the same
  // secret twice therefore gives different texts.
  RandomBytes(Nonce, sizeof Nonce);

  TCipherCtx Ctx(EVP_CIPHER_CTX_new());
  std::string Cipher(Secret.size() + 16, '\0');
  unsigned char Tag[kTagSize];
  int Len = 0, Final = 0;
  auto* Out = reinterpret_cast<unsigned char*>(Cipher.data());
  if (!Ctx || EVP_EncryptInit_ex(Ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(Ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(Key.data()), Nonce) != 1 ||
      EVP_EncryptUpdate(Ctx.get(), Out, &Len, reinterpret_cast<const unsigned char*>(Secret.data()),
                        static_cast<int>(Secret.size())) != 1 ||
      EVP_EncryptFinal_ex(Ctx.get(), Out + Len, &Final) != 1 ||
      EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, Tag) != 1)
    throw ETwkException("Cannot protect a secret: the cipher failed");
  Cipher.resize(static_cast<size_t>(Len + Final));

  // The tag goes last, where Decrypt cuts it off by length; a 3-byte secret makes a blob of 1 + 12
  // + 3 + 16 = 32 bytes.
  std::string Blob;
  Blob += static_cast<char>(kVersion);
  Blob.append(reinterpret_cast<const char*>(Nonce), sizeof Nonce);
  Blob += Cipher;
  Blob.append(reinterpret_cast<const char*>(Tag), sizeof Tag);
  return Base64Encode(Blob);
}

// Text that does not decrypt comes back unchanged, so values stored as plain text remain readable.
std::string UnprotectSecret(const std::string& Stored) {
  if (std::optional<std::string> Plain = TryUnprotect(Stored)) return *Plain;
  return Stored;
}

bool IsProtectedSecret(const std::string& Stored) { return TryUnprotect(Stored).has_value(); }

}  // namespace twk
