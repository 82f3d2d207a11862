// Verification of minisign signatures (the format update packages are signed in) with libsodium's Ed25519.
// A public key is 2 bytes "Ed" + 8-byte key id + 32-byte key; a signature line is the algorithm ("ED": the file's
// BLAKE2b-512 is signed; "Ed": the legacy form, the file itself is signed) + key id + 64-byte signature; the
// global signature covers the signature bytes followed by the trusted comment, so the comment cannot be edited.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace inkden::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without the "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

// `text` is what the settings hold: the Base64 of a whole `.pub` file ("untrusted comment: …" line + key line).
// The bare key line (Base64 of the 42 key bytes) is accepted as well.
Result<PublicKey> parse_public_key_setting(std::string_view text);
// The contents of a `.pub` file.
Result<PublicKey> parse_public_key_file(std::string_view text);
// The contents of a `.minisig` file.
Result<Signature> parse_signature_file(std::string_view text);

// Checks `sig` over the data fed to `verify_*`. Every failure is an error naming what is wrong.
Status verify_bytes(const PublicKey& key, const Signature& sig, std::string_view data);
Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& path);

}  // namespace inkden::minisign
