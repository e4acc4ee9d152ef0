#pragma once
// Protection of small secrets for the current user: the stand-in for the
// desktop platform's data-protection service.
//
// A per-user 32-byte key lives in ${XDG_CONFIG_HOME:-~/.config}/orvik-ti/
// (folder 0700, key file 0600, created atomically so that processes starting
// together agree on one key). A protected blob is
//   "OVK" | version 0x01 | 24-byte nonce | secretbox(plain)
// and can be unprotected only with that user's key.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvik::platform {

// Initialises libsodium once, before its first use; throws Error when it
// cannot.
void ensure_sodium();

// 16 bytes of BLAKE2b over `message`, keyed by `purpose` (16 to 64 bytes) so
// that hashes made for one use never stand for another. A longer purpose is
// a fault of the caller: std::invalid_argument.
std::array<std::uint8_t, 16> keyed_hash(std::string_view purpose, std::string_view message);

// The folder that holds the user's key.
std::filesystem::path user_key_dir();
std::filesystem::path user_key_path();

// Bytes in, an opaque blob out. Creates the user key on first use. Throws
// Error when the key cannot be created or is unsafe (not owned by the user,
// accessible by others, wrong size).
std::string protect_bytes(std::string_view plain);
// The blob's plain bytes. Throws Error when the blob is not ours, was made
// with another key or was altered. Never creates a key.
std::string unprotect_bytes(std::string_view blob);

// True when the bytes carry the header of a protected blob: one of ours, or
// one of the desktop platform's data-protection service. Such a blob that
// cannot be unprotected must never be taken for plain text.
bool looks_like_protected_blob(std::string_view blob);

// RFC 4648 base64, in one of two forms: the standard alphabet with "="
// padding, or the URL-safe alphabet without padding (page tokens). No line
// breaks.
enum class Base64 { kStandard, kUrlSafe };
std::string base64_encode(std::string_view bytes, Base64 form = Base64::kStandard);
// Strict decoding: the form's alphabet only, exact padding (none in the
// URL-safe form), zero unused bits, no white space. Throws Error on any
// violation.
std::string base64_decode(std::string_view text, Base64 form = Base64::kStandard);

}  // namespace orvik::platform
