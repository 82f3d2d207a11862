/*
 * Parses minisign keys and signature files and checks packages against them. The caller first
 * obtains a PublicKey and a Signature from the parsers, then passes both to verify_bytes or
 * verify_file. Those two reduce the package to the signed message, either the raw bytes or a hash,
 * and finish in verify_message. Parsing checks layout only, so the trusted comment must not be
 * relied on until a verify call has succeeded.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "base64.hpp"

namespace inkden::minisign {

namespace {

bool sodium_ready() {
    // sodium_init() returns 1 when the library was already initialised, so only a negative result
    // is a failure. The static runs it once and remembers the outcome.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// The returned views point into `text`, which must outlive them. Blank lines at the end are
// dropped but inner ones are kept, so callers can rely on the line count: "a\r\n\r\nb\n\n" gives
// "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
    return lines;
}

Result<PublicKey> parse_key_line(std::string_view line) {
    auto raw = base64_decode(trim(line));
    if (!raw) return make_error("the update public key is not valid Base64");
    // 42 bytes = 2 for the algorithm + 8 for the key id + 32 for the key. This check is what keeps
    // the fixed offsets of the copies below in range.
    if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return make_error("the update public key is not a minisign Ed25519 key");
    PublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

}  // namespace

Result<PublicKey> parse_public_key_file(std::string_view text) {
    const auto lines = lines_of(text);
    // A single line is taken as the bare key, without its comment line.
    if (lines.size() == 1) return parse_key_line(lines[0]);
    if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
        return make_error("the update public key is not a minisign public-key file");
    return parse_key_line(lines[1]);
}

Result<PublicKey> parse_public_key_setting(std::string_view text) {
    text = trim(text);
    if (text.empty()) return make_error("no update public key is configured");
    auto decoded = base64_decode(text);
    if (!decoded) return make_error("the update public key is not valid Base64");
    // The bare key line decodes to the 42 key bytes; the whole file decodes to text with a comment line.
    if (decoded->size() == 42 && (*decoded)[0] == 'E' && (*decoded)[1] == 'd') return parse_key_line(text);
    return parse_public_key_file(*decoded);
}

Result<Signature> parse_signature_file(std::string_view text) {
    const auto lines = lines_of(text);
    // The order is fixed: untrusted comment, signature, trusted comment, global signature.
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix))
        return make_error("the signature is not a minisign signature file");
    auto sig = base64_decode(trim(lines[1]));
    // 74 bytes = 2 for the algorithm + 8 for the key id + 64 for the signature.
    if (!sig || sig->size() != 74) return make_error("the signature line is malformed");
    Signature s;
    // Only the case of the second letter separates the hashed form from the legacy one.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'D') s.prehashed = true;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') s.prehashed = false;
    else return make_error("the signature uses an unknown algorithm");
    std::memcpy(s.key_id.data(), sig->data() + 2, 8);
    std::memcpy(s.signature.data(), sig->data() + 10, 64);
    // Left untrimmed, because the global signature covers these exact bytes and a lost trailing
    // space would make it fail.
    s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = base64_decode(trim(lines[3]));
    if (!global || global->size() != 64) return make_error("the global signature is malformed");
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

namespace {

// `message` is what was actually signed: the 64-byte hash for the prehashed form, the package
// itself for the legacy one.
Status verify_message(const PublicKey& key, const Signature& sig, const unsigned char* message, std::size_t length) {
    if (!sodium_ready()) return make_error("the signature library failed to start");
    // Compared first so that a wrong key gets its own message rather than looking like a damaged
    // package.
    if (sig.key_id != key.key_id) return make_error("the package was signed with a different key");
    if (crypto_sign_verify_detached(sig.signature.data(), message, length, key.key.data()) != 0)
        return make_error("the package signature does not verify");
    // Rebuilds the second signed message: the 64 signature bytes, then the comment. A 20-byte
    // comment makes 84 bytes.
    std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return make_error("the trusted comment of the signature does not verify");
    return {};
}

}  // namespace

Status verify_bytes(const PublicKey& key, const Signature& sig, std::string_view data) {
    if (!sodium_ready()) return make_error("the signature library failed to start");
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (!sig.prehashed) return verify_message(key, sig, bytes, data.size());
    // The full 64 bytes are required: BLAKE2b mixes the output length into its state, so a shorter
    // hash is a different value, not a prefix.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
    return verify_message(key, sig, hash, sizeof hash);
}

Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& path) {
    // Checked here as well as in verify_message, since the hashing below uses the library before
    // that call.
    if (!sodium_ready()) return make_error("the signature library failed to start");
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error("cannot read the downloaded package");
    if (!sig.prehashed) {
        // The legacy form signs the whole file, so it has to be held in memory.
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return make_error("cannot read the downloaded package");
        return verify_bytes(key, sig, data);
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // Hashing in 64 KiB pieces keeps memory use independent of the package size.
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The final short read sets the stream's fail state yet still delivers bytes, so the count
        // is what matters. A 100000-byte file arrives as 65536 and then 34464 bytes.
        const auto n = in.gcount();
        if (n > 0)
            crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buffer.data()),
                                      static_cast<unsigned long long>(n));
    }
    // The loop also ends on a read error; without this test a partial hash would be reported as a
    // bad signature.
    if (in.bad()) return make_error("cannot read the downloaded package");
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    return verify_message(key, sig, hash, sizeof hash);
}

}  // namespace inkden::minisign
