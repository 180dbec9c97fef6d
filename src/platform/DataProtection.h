// Per-user protection of stored secrets (bookmark and proxy passwords).
//
// Protected form, stored Base64-encoded where the plain value would stand:
//   byte 0      version, 1
//   bytes 1-12  AES-GCM nonce (random per value)
//   bytes 13..  AES-256-GCM cipher text of the UTF-8 secret
//   last 16     GCM tag
// The 32-byte key is random per user, kept in <config dir>/secret.key (mode 0600, created on
// first use). A stored value that does not decode and authenticate in this form is plain text
// from older data and is taken as it stands.
#pragma once

#include <string>

namespace twk {

// The protected Base64 text of Secret; the empty secret stays empty. Throws ETwkException when
// the key file cannot be read or created.
std::string ProtectSecret(const std::string& Secret);

// The secret behind Stored: decrypted when Stored is in the protected form, else Stored itself.
std::string UnprotectSecret(const std::string& Stored);

// True when Stored is in the protected form and authenticates with this user's key.
bool IsProtectedSecret(const std::string& Stored);

// The key file in use: $TARNWICK_SECRET_KEY when set (tests), else <config dir>/secret.key.
std::string SecretKeyPath();

}  // namespace twk
