// Page encryption and the master-key check.
//
// Tables may be stored encrypted, page by page, with one of two ciphers chosen by the I/O flags of
// the access (ioWeakEncrypt, ioStrongEncrypt). Every page is processed on its own, so a page can be
// read without its neighbours:
//
//   weak    XOR with the 71-byte weak key (udbCryptKeys.h). For a page of table t the key position
//           starts at 0 and advances by (t & kUdbWeakStepMask) + 1 per byte, modulo 71.
//   strong  Blowfish in 8-bit cipher-feedback mode, keyed with the master key's bytes (the first
//           56 when it is longer) or, without a master key, the default strong key. The register
//           starts as the encryption of eight 0xFF bytes; for every byte the register is
//           encrypted, the first byte of the result is XORed with the data byte, and the register
//           shifts left by one byte taking in the cipher-text byte.
//
// The security header (40 bytes at offset 768) holds the SHA-1 digest of the master key as the
// five state words H0..H4, each little-endian, and a CRC-32 over the record; opening an encrypted
// database compares it with the digest of the key the user gave.
//
// SHA-1 and Blowfish come from OpenSSL's libcrypto; udbCryptUnit.cpp is the only place that
// touches them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTimes.h"
#include "udb/udbDisk.h"

namespace twk {

// SHA-1 over the bytes written. Digest() returns the five state words and starts afresh.
class TSha1Stream {
public:
  TSha1Stream();
  ~TSha1Stream();
  TSha1Stream(const TSha1Stream&) = delete;
  TSha1Stream& operator=(const TSha1Stream&) = delete;
  void Write(const void* Data, size_t Count);
  std::array<uint32_t, 5> Digest();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// One Blowfish key schedule; encrypts single 8-byte blocks (two big-endian 32-bit halves).
class TBlowfish {
public:
  TBlowfish();
  ~TBlowfish();
  TBlowfish(const TBlowfish&) = delete;
  TBlowfish& operator=(const TBlowfish&) = delete;
  // 1 to 56 key bytes.
  void SetKey(const uint8_t* Key, size_t Length);
  bool HasKey() const { return FHasKey; }
  void EncryptBlock(uint8_t* Block) const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  bool FHasKey = false;
};

// The step of the weak cipher for pages of a table.
uint32_t WeakCipherStep(uint32_t TableId);

// Both page ciphers with their keys; installed in the database file by the disk manager.
class TUdbPageCipher final : public TPageCipher {
public:
  void SetXORKeyBuf(const uint8_t* Key, size_t Length);
  bool HasXORKey() const { return !FXorKey.empty(); }
  // Runs the Blowfish key schedule and derives the initial register.
  void SetBlowKeyBuf(const uint8_t* Key, size_t Length);
  bool HasBlowKey() const { return FBlowfish.HasKey(); }

  void DecryptPage(uint32_t TableId, uint32_t Flags, uint8_t* Page, uint32_t PageSize) override;
  void EncryptPage(uint32_t TableId, uint32_t Flags, const uint8_t* Plain, uint8_t* Out, uint32_t PageSize) override;

  // The weak cipher over any bytes with a given step, key position from 0 (it is its own inverse).
  void XorWithStep(uint8_t* Data, size_t Count, uint32_t Step) const;

private:
  void CheckKeys(uint32_t Flags, TUdbCaller Caller = TUdbCaller::current()) const;
  void BlowfishCfb8(const uint8_t* In, uint8_t* Out, uint32_t Size, bool Decrypting) const;
  std::vector<uint8_t> FXorKey;
  TBlowfish FBlowfish;
  std::array<uint8_t, 8> FInitialRegister{};
};

// The alternative name of an encrypted table: its name through the weak cipher with step 1. The
// same call turns an alternative name back into the name.
std::string UdbScrambleName(std::string_view Name);

// The security header for a master key, written at Time.
std::array<uint8_t, kSecurityHeaderSize> BuildSecurityHeader(const std::string& MasterKey, TDateTime Time);
// Checks a security header against a master key: error 8451 "The Security Header CRC is
// incorrect" for a damaged record, "The MasterKey is incorrect" for another key.
void CheckSecurityHeader(const uint8_t* Bytes, const std::string& MasterKey);
// The five digest words the security header stores for a master key; an empty key gives zeros.
std::array<uint32_t, 5> MasterKeyDigest(const std::string& MasterKey);

}  // namespace twk
