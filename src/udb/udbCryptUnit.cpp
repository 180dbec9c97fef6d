// The only unit that calls libcrypto. The low-level Blowfish calls are deprecated in OpenSSL 3 but
// still shipped; the cipher is part of the file format, so they are used here and nowhere else.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "udb/udbCryptUnit.h"

#include <openssl/blowfish.h>
#include <openssl/evp.h>

#include <algorithm>

#include "platform/Crc32.h"
#include "platform/StrUtils.h"
#include "udb/udbBytes.h"
#include "udb/udbCryptKeys.h"

namespace twk {

// ---------------------------------------------------------------------------------------------
// TSha1Stream

struct TSha1Stream::TImpl {
  // Owned by this struct. It stays null until the TSha1Stream constructor fills it, and
  // EVP_MD_CTX_free accepts null, so a constructor that raises part-way still cleans up.
  EVP_MD_CTX* Context = nullptr;
  ~TImpl() { EVP_MD_CTX_free(Context); }
  // Resets the existing context for a new message, so one allocation serves any number of digests.
  void Restart() {
    if (EVP_DigestInit_ex(Context, EVP_sha1(), nullptr) != 1) RaiseUdbError(ueInternal, "SHA-1 could not be started");
  }
};

TSha1Stream::TSha1Stream() : FImpl(std::make_unique<TImpl>()) {
  FImpl->Context = EVP_MD_CTX_new();
  if (FImpl->Context == nullptr) RaiseUdbError(ueInternal, "SHA-1 could not be started");
  FImpl->Restart();
}

// Defined here because unique_ptr needs the complete TImpl to destroy it, and the header only
// declares that type.
TSha1Stream::~TSha1Stream() = default;

void TSha1Stream::Write(const void* Data, size_t Count) {
  // An empty write never reaches OpenSSL, so Data may be null when Count is 0.
  if (Count != 0 && EVP_DigestUpdate(FImpl->Context, Data, Count) != 1)
    RaiseUdbError(ueInternal, "SHA-1 update failed");
}

std::array<uint32_t, 5> TSha1Stream::Digest() {
  unsigned char Bytes[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (EVP_DigestFinal_ex(FImpl->Context, Bytes, &Length) != 1 || Length != 20)
    RaiseUdbError(ueInternal, "SHA-1 could not be finished");
  // A finalised context takes no more data until it is initialised again; without this the next
  // Write would fail.
  FImpl->Restart();
  // The digest string is the five state words, each big-endian.
  std::array<uint32_t, 5> Words{};
  // Shifting makes the words independent of the machine's byte order: bytes 67 45 23 01 (hex) give
  // the word 0x67452301.
  for (size_t I = 0; I < 5; ++I)
    Words[I] = (uint32_t{Bytes[4 * I]} << 24) | (uint32_t{Bytes[4 * I + 1]} << 16) |
               (uint32_t{Bytes[4 * I + 2]} << 8) | uint32_t{Bytes[4 * I + 3]};
  return Words;
}

// ---------------------------------------------------------------------------------------------
// TBlowfish

struct TBlowfish::TImpl {
  BF_KEY Key{};
};

TBlowfish::TBlowfish() : FImpl(std::make_unique<TImpl>()) {}
TBlowfish::~TBlowfish() = default;

void TBlowfish::SetKey(const uint8_t* Key, size_t Length) {
  // An overlong key raises instead of being cut, so the caller must shorten a long master key
  // first. The check also keeps the cast to int below in range.
  if (Length == 0 || Length > kUdbMaxBlowfishKey)
    RaiseUdbError(ueInternal,
                  Format("Crypt key error (blowfish): Message was - a key of %zu bytes is not 1 to %zu bytes", Length,
                         kUdbMaxBlowfishKey));
  BF_set_key(&FImpl->Key, static_cast<int>(Length), Key);
  FHasKey = true;
}

// Encrypts 8 bytes in place. It does not test for a key itself; page access goes through CheckKeys
// first.
void TBlowfish::EncryptBlock(uint8_t* Block) const {
  BF_ecb_encrypt(Block, Block, &FImpl->Key, BF_ENCRYPT);
}

// ---------------------------------------------------------------------------------------------
// TUdbPageCipher

uint32_t WeakCipherStep(uint32_t TableId) { return (TableId & kUdbWeakStepMask) + 1; }

void TUdbPageCipher::SetXORKeyBuf(const uint8_t* Key, size_t Length) {
  if (Key == nullptr || Length == 0)
    RaiseUdbError(ueInternal, "Error when setting XOR crypt key: Message was - empty key");
  // Keeps its own copy, so the caller's buffer need not outlive the call.
  FXorKey.assign(Key, Key + Length);
}

void TUdbPageCipher::SetBlowKeyBuf(const uint8_t* Key, size_t Length) {
  FBlowfish.SetKey(Key, Length);
  // The register depends on the key, so it is rebuilt after SetKey on every key change. Computing
  // it once here spares each page one block encryption.
  FInitialRegister.fill(0xFF);
  FBlowfish.EncryptBlock(FInitialRegister.data());
}

void TUdbPageCipher::XorWithStep(uint8_t* Data, size_t Count, uint32_t Step) const {
  const size_t KeyLength = FXorKey.size();
  size_t Position = 0;
  // With the step reduced below the key length, Position + Advance stays under twice that length,
  // so one subtraction is enough to wrap. With 71 key bytes and step 30 the positions run 0, 30,
  // 60, 19. A key must be set, since an empty one would make this a division by zero.
  const size_t Advance = Step % KeyLength;
  for (size_t I = 0; I < Count; ++I) {
    Data[I] ^= FXorKey[Position];
    Position += Advance;
    if (Position >= KeyLength) Position -= KeyLength;
  }
}

void TUdbPageCipher::CheckKeys(uint32_t Flags, TUdbCaller Caller) const {
  // Only the key for the chosen cipher is required. Flags without ioStrongEncrypt count as weak,
  // matching the branch in DecryptPage and EncryptPage.
  if ((Flags & ioStrongEncrypt) != 0 ? !FBlowfish.HasKey() : FXorKey.empty())
    RaiseUdbError(ueInternal, "Crypt key not set before opening", Caller);
}

// Strong encryption wins when a caller sets both flags; no table asks for both.
void TUdbPageCipher::DecryptPage(uint32_t TableId, uint32_t Flags, uint8_t* Page, uint32_t PageSize) {
  CheckKeys(Flags);
  if ((Flags & ioStrongEncrypt) == 0) {
    XorWithStep(Page, PageSize, WeakCipherStep(TableId));
    return;
  }
  BlowfishCfb8(Page, Page, PageSize, true);
}

void TUdbPageCipher::EncryptPage(uint32_t TableId, uint32_t Flags, const uint8_t* Plain, uint8_t* Out,
                                 uint32_t PageSize) {
  CheckKeys(Flags);
  if ((Flags & ioStrongEncrypt) == 0) {
    // XorWithStep works in place, so the page is copied first and the caller's plain page stays
    // unchanged.
    std::copy_n(Plain, PageSize, Out);
    XorWithStep(Out, PageSize, WeakCipherStep(TableId));
    return;
  }
  BlowfishCfb8(Plain, Out, PageSize, false);
}

// 8-bit cipher feedback: each byte is XORed with the first byte of the encrypted register, and the
// ciphertext byte is shifted into the register. In and Out may be the same buffer.
void TUdbPageCipher::BlowfishCfb8(const uint8_t* In, uint8_t* Out, uint32_t Size, bool Decrypting) const {
  // Works on a copy, so every page starts from the same register and can be processed in any
  // order.
  std::array<uint8_t, 8> Register = FInitialRegister;
  std::array<uint8_t, 8> Stream{};
  for (uint32_t I = 0; I < Size; ++I) {
    Stream = Register;
    FBlowfish.EncryptBlock(Stream.data());
    // Saved before Out[I] is written, because with a shared buffer that write destroys the input
    // byte that decryption still needs below.
    const uint8_t InByte = In[I];
    Out[I] = static_cast<uint8_t>(InByte ^ Stream[0]);
    std::copy(Register.begin() + 1, Register.end(), Register.begin());
    // The register takes the ciphertext byte in both directions: the input when decrypting, the
    // output when encrypting. That keeps both sides' registers identical, which is why decryption
    // also uses only EncryptBlock.
    Register[7] = Decrypting ? InByte : Out[I];
  }
}

std::string UdbScrambleName(std::string_view Name) {
  TUdbPageCipher Cipher;
  Cipher.SetXORKeyBuf(kUdbWeakCipherKey.data(), kUdbWeakCipherKey.size());
  std::string Result(Name);
  // The result has the same length as the name but may hold any byte, including zero where a
  // character equals its key byte, so it must be handled by length and not as a C string.
  Cipher.XorWithStep(reinterpret_cast<uint8_t*>(Result.data()), Result.size(), 1);
  return Result;
}

// ---------------------------------------------------------------------------------------------
// Security header:
//   0  u32  40          4  f64  time of writing     12  u16  1     14  u16  1
//   16 5 x u32  digest words H0..H4, little-endian   36  u32  CRC-32 of the 40 bytes, this field 0

std::array<uint32_t, 5> MasterKeyDigest(const std::string& MasterKey) {
  if (MasterKey.empty()) return {};
  TSha1Stream Sha;
  Sha.Write(MasterKey.data(), MasterKey.size());
  return Sha.Digest();
}

namespace {
// Zeroes the CRC field in a copy, so the result is the same whether or not the field is already
// filled. BuildSecurityHeader and CheckSecurityHeader can therefore share it, and the caller's
// bytes stay untouched.
uint32_t SecurityHeaderCrc(const uint8_t* Bytes) {
  std::array<uint8_t, kSecurityHeaderSize> Copy{};
  std::copy_n(Bytes, kSecurityHeaderSize, Copy.begin());
  PutLE32(Copy.data() + 36, 0);
  return ~Crc32Update(0xFFFFFFFFu, Copy.data(), Copy.size());
}
}  // namespace

std::array<uint8_t, kSecurityHeaderSize> BuildSecurityHeader(const std::string& MasterKey, TDateTime Time) {
  std::array<uint8_t, kSecurityHeaderSize> Bytes{};
  PutLE32(Bytes.data(), kSecurityHeaderSize);
  PutLEDouble(Bytes.data() + 4, Time);
  PutLE16(Bytes.data() + 12, 1);
  PutLE16(Bytes.data() + 14, 1);
  const std::array<uint32_t, 5> Words = MasterKeyDigest(MasterKey);
  for (size_t I = 0; I < Words.size(); ++I) PutLE32(Bytes.data() + 16 + 4 * I, Words[I]);
  // Must come last, as the CRC covers all the fields written above.
  PutLE32(Bytes.data() + 36, SecurityHeaderCrc(Bytes.data()));
  return Bytes;
}

void CheckSecurityHeader(const uint8_t* Bytes, const std::string& MasterKey) {
  // Checked before the digest, so a damaged record is not reported as a wrong key. Both failures
  // raise the same error code and differ only in their text.
  if (GetLE32(Bytes + 36) != SecurityHeaderCrc(Bytes))
    RaiseUdbError(ueDataCorruption, "The Security Header CRC is incorrect");
  const std::array<uint32_t, 5> Words = MasterKeyDigest(MasterKey);
  for (size_t I = 0; I < Words.size(); ++I)
    if (GetLE32(Bytes + 16 + 4 * I) != Words[I]) RaiseUdbError(ueDataCorruption, "The MasterKey is incorrect");
}

}  // namespace twk
