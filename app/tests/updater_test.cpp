// Update packages: minisign verification (signatures made here with libsodium, no key is kept anywhere), version
// precedence, the manifest, the address rules and the install that must never leave a half-written executable.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/minisign.hpp"
#include "core/semver.hpp"
#include "core/updater.hpp"

using namespace inkden;
namespace fs = std::filesystem;

namespace {

std::string b64(const void* data, std::size_t n) {
    // The length libsodium reports includes the terminating NUL: 3 bytes of input need 5
    // characters, 4 of Base64 and the NUL. The string is cut back to its text below, otherwise the
    // NUL would end up inside the joined files.
    std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), n,
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}
std::string b64(const std::string& s) { return b64(s.data(), s.size()); }

// A minisign key pair made for the test, and the files minisign would write.
struct TestKey {
    // The public key is 32 bytes and the secret key 64, as libsodium defines them for Ed25519;
    // pub_file relies on the 32.
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    unsigned char id[8];

    TestKey() {
        // sodium_init returns 0 the first time and 1 when it has already run, so both count as
        // success. It has to come before the key and the random id are made.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
        // Two test keys practically never share an id, which the test for a foreign key depends
        // on.
        randombytes_buf(id, sizeof id);
    }

    std::string pub_file() const {
        // The key line holds the 2-byte tag, the 8-byte id and the 32-byte key, 42 bytes in all,
        // which become 56 Base64 characters.
        std::string raw = "Ed";
        raw.append(reinterpret_cast<const char*>(id), 8);
        raw.append(reinterpret_cast<const char*>(pk), 32);
        return "untrusted comment: minisign public key " + std::string("TEST") + "\n" + b64(raw) + "\n";
    }
    // The setting's form: Base64 of the whole `.pub` file.
    std::string setting() const { return b64(pub_file()); }

    // Builds a complete signature file. `prehashed` chooses between signing a hash of the data and
    // signing the data itself, and `key_id` lets a signature claim an id that is not this key's
    // own while still being made with this secret key.
    std::string sign(const std::string& data, bool prehashed, const std::string& trusted = "timestamp:1 file:pkg",
                     const unsigned char* key_id = nullptr) const {
        unsigned char sig[64];
        if (prehashed) {
            unsigned char hash[64];
            // Without a key and with 64 bytes of output this is BLAKE2b-512, the hash minisign
            // signs in its prehashed form.
            crypto_generichash(hash, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
            crypto_sign_detached(sig, nullptr, hash, 64, sk);
        } else {
            crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
        }
        // The case of the second letter is all that tells the two forms apart in the file, so the
        // verifier has to choose its method from it.
        std::string line = prehashed ? "ED" : "Ed";
        line.append(reinterpret_cast<const char*>(key_id ? key_id : id), 8);
        line.append(reinterpret_cast<const char*>(sig), 64);
        // The second signature covers the first signature followed by the trusted comment. That
        // ties the comment to this one package: it can neither be edited nor moved to another
        // signature.
        std::string global_msg(reinterpret_cast<const char*>(sig), 64);
        global_msg += trusted;
        unsigned char global[64];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk);
        return "untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " + trusted +
               "\n" + b64(global, 64) + "\n";
    }
};

// Runs the whole path from setting and signature text to verdict, and returns the first error on
// the way. A bare failure therefore does not say which stage refused; tests that care look into
// the message.
Status verify(const TestKey& key, const std::string& sig_file, const std::string& data) {
    auto k = minisign::parse_public_key_setting(key.setting());
    if (!k) return std::move(k).take_error();
    auto s = minisign::parse_signature_file(sig_file);
    if (!s) return std::move(s).take_error();
    return minisign::verify_bytes(*k, *s, data);
}

}  // namespace

TEST(Minisign, ValidPrehashedAndLegacySignaturesVerify) {
    TestKey key;
    // The control bytes at the end show that the data is handled as bytes, not as text.
    const std::string data = "package bytes \x01\x02";
    EXPECT_TRUE(verify(key, key.sign(data, true), data).ok());
    EXPECT_TRUE(verify(key, key.sign(data, false), data).ok());
}

TEST(Minisign, RefusesTamperingForeignKeysAndBadText) {
    TestKey key, other;
    const std::string data = "package bytes";
    std::string flipped = data;
    // Flips one bit, turning the k of "package" into a j; the length stays the same.
    flipped[3] ^= 1;
    EXPECT_FALSE(verify(key, key.sign(data, true), flipped).ok());
    EXPECT_FALSE(verify(key, key.sign(data, false), flipped).ok());

    // Signed by another key that claims our key id: the signature itself fails.
    EXPECT_FALSE(verify(key, other.sign(data, true, "c", key.id), data).ok());
    // Signed by another key under its own id: refused for the id alone.
    auto mismatch = verify(key, other.sign(data, true), data);
    // ASSERT, because the next line reads an error that exists only if the verification failed.
    ASSERT_FALSE(mismatch.ok());
    EXPECT_NE(mismatch.error().find("different key"), std::string::npos);

    // The trusted comment is covered by the global signature.
    std::string sig = key.sign(data, true, "timestamp:1 file:pkg");
    // Base64 has no colon, so the search cannot hit one of the encoded lines. The replacement has
    // the same length and leaves the layout of the file intact.
    const auto at = sig.find("file:pkg");
    sig.replace(at, 8, "file:pkh");
    auto edited = verify(key, sig, data);
    ASSERT_FALSE(edited.ok());
    // The data and its own signature still match here, so the refusal has to come from the global
    // signature, and the message shows that it did.
    EXPECT_NE(edited.error().find("trusted comment"), std::string::npos);

    // This text has the right number of lines, but the signature line is not Base64 and the last
    // one decodes to 3 bytes instead of 64.
    EXPECT_FALSE(minisign::parse_signature_file("untrusted comment: x\n@@@\ntrusted comment: t\nAAAA\n").ok());
    EXPECT_FALSE(minisign::parse_signature_file("garbage").ok());
}

TEST(Minisign, MissingOrInvalidKeySettingIsRefused) {
    EXPECT_FALSE(minisign::parse_public_key_setting("").ok());
    EXPECT_FALSE(minisign::parse_public_key_setting("not base64 $$$").ok());
    // The outer Base64 and the two-line layout are fine, but the key line decodes to 3 bytes
    // instead of 42, so the length has to be checked as well.
    EXPECT_FALSE(minisign::parse_public_key_setting(b64(std::string("untrusted comment: x\nAAAA\n"))).ok());
    TestKey key;
    // The bare key line is accepted too.
    const std::string pub = key.pub_file();
    // Skips the comment line but keeps the newline at the end, so the parser must accept a pasted
    // line with trailing white space.
    const auto line = pub.substr(pub.find('\n') + 1);
    EXPECT_TRUE(minisign::parse_public_key_setting(line).ok());
}

TEST(Minisign, VerifiesFilesOnDisk) {
    TestKey key;
    const fs::path p = fs::temp_directory_path() / ("inkden-minisign-" + std::to_string(::getpid()));
    std::string data(300000, 'x');
    // Since 31 is odd, the low byte runs through all 256 values before it repeats. The file thus
    // contains NUL and newline bytes, which a reader in text mode or one that stops at NUL would
    // get wrong.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
    std::ofstream(p, std::ios::binary) << data;
    auto k = minisign::parse_public_key_setting(key.setting());
    ASSERT_TRUE(k.ok());
    // The same file is verified in both forms, because one signs a hash and the other the full
    // contents.
    for (bool prehashed : {true, false}) {
        auto s = minisign::parse_signature_file(key.sign(data, prehashed));
        ASSERT_TRUE(s.ok());
        EXPECT_TRUE(minisign::verify_file(*k, *s, p).ok()) << prehashed;
    }
    data[150000] ^= 0x40;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
    auto s = minisign::parse_signature_file(key.sign(std::string(300000, 'x'), true));
    EXPECT_FALSE(minisign::verify_file(*k, *s, p).ok());
    fs::remove(p);
}

// The pairs cover where plain text comparison goes wrong: 0.10.0 is above 0.9.0 and beta.11 above
// beta.2, since numeric parts compare as numbers. A pre-release ranks below its release, a number
// below a word, and build data after the plus sign does not count.
TEST(SemVer, PrecedenceTable) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"0.50.1", "0.50.1", 0},
        {"0.50.2", "0.50.1", 1},
        {"0.51.0", "0.50.9", 1},
        {"1.0.0", "0.99.99", 1},
        {"0.10.0", "0.9.0", 1},
        {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0-beta.11", 1},
        {"v1.2.3", "1.2.3", 0},
        {"1.2.3+build.5", "1.2.3", 0},
    };
    for (const auto& c : cases) {
        auto a = SemVer::parse(c.a), b = SemVer::parse(c.b);
        // Stops before the dereference below if either text failed to parse.
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare(*a, *b), c.expected) << c.a << " vs " << c.b;
        // Swapping the sides must give the exact opposite, which also holds compare to returning
        // -1, 0 or 1 and not just some negative or positive number.
        EXPECT_EQ(compare(*b, *a), -c.expected) << c.b << " vs " << c.a;
    }
    // Leading zeros are refused in the version and in a numeric pre-release part, and so is a dash
    // with nothing after it.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "a.b.c"})
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

TEST(UpdateManifest, NewerOffersOnlyAndPlatformEntryRequired) {
    // The manifest carries the signature file as Base64, while the parsed offer is expected to
    // hold the decoded text.
    const std::string sig_b64 = b64(std::string("untrusted comment: x\n"));
    // Only the version and the address vary, so each refusal below can be traced to the one thing
    // that was changed.
    const auto manifest = [&](const std::string& version, const std::string& url = "https://dl.example.com/inkden") {
        return R"({"version":")" + version + R"(","notes":"修复若干问题","pub_date":"2026-12-01T00:00:00Z",
      "platforms":{"linux-x86_64":{"url":")" +
               url + R"(","signature":")" + sig_b64 + R"("}}})";
    };
    auto newer = parse_update_manifest(200, manifest("0.51.0"), "0.50.1", "linux-x86_64");
    ASSERT_TRUE(newer.ok()) << newer.error();
    // There are two layers: the outer result says whether the manifest could be used, the inner
    // optional whether it offers something newer.
    ASSERT_TRUE(newer->has_value());
    EXPECT_EQ((*newer)->version, "0.51.0");
    EXPECT_EQ((*newer)->body, "修复若干问题");
    EXPECT_EQ((*newer)->date, "2026-12-01T00:00:00Z");
    EXPECT_EQ((*newer)->url, "https://dl.example.com/inkden");
    EXPECT_EQ((*newer)->signature, "untrusted comment: x\n");

    // 204, the same version and an older one are all "no update": never a downgrade.
    for (auto r : {parse_update_manifest(204, "", "0.50.1", "linux-x86_64"),
                   parse_update_manifest(200, manifest("0.50.1"), "0.50.1", "linux-x86_64"),
                   parse_update_manifest(200, manifest("0.49.9"), "0.50.1", "linux-x86_64"),
                   parse_update_manifest(200, manifest("0.51.0-beta.1"), "0.51.0", "linux-x86_64")}) {
        ASSERT_TRUE(r.ok()) << r.error();
        // Having no update is a success with an empty optional, not an error. The 204 comes with
        // an empty body, so the status must be handled before any JSON is parsed, and
        // 0.51.0-beta.1 counts as older than 0.51.0.
        EXPECT_FALSE(r->has_value());
    }
    // The version is newer, but there is no entry for this platform. That is reported as an error
    // and not as "no update".
    EXPECT_FALSE(parse_update_manifest(200, manifest("0.51.0"), "0.50.1", "linux-aarch64").ok());
    // A version that cannot be compared is an error too; treating it as old would hide a broken
    // manifest.
    EXPECT_FALSE(parse_update_manifest(200, manifest("next"), "0.50.1", "linux-x86_64").ok());
    // Valid JSON is not enough, the top level has to be an object.
    EXPECT_FALSE(parse_update_manifest(200, "[1,2]", "0.50.1", "linux-x86_64").ok());
    EXPECT_FALSE(parse_update_manifest(200, "{", "0.50.1", "linux-x86_64").ok());
    EXPECT_FALSE(parse_update_manifest(500, "", "0.50.1", "linux-x86_64").ok());
    EXPECT_FALSE(
        parse_update_manifest(200, manifest("0.51.0", "http://dl.example.com/inkden"), "0.50.1", "linux-x86_64").ok());
    // The address is checked while the manifest is parsed, so an offer with a forbidden one does
    // not reach the download.
    EXPECT_FALSE(parse_update_manifest(200, manifest("0.51.0", "file:///etc/passwd"), "0.50.1", "linux-x86_64").ok());
}

TEST(UpdateUrls, HttpsAnywhereHttpOnlyToLoopback) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://dl.example.com/p", true},
        {"http://127.0.0.1:8003/p", true},
        {"http://localhost/p", true},
        {"http://[::1]:9/p", true},
        {"http://127.9.9.9/p", true},
        {"http://dl.example.com/p", false},
        {"http://127.0.0.1.evil.com/p", false},
        {"ftp://127.0.0.1/p", false},
        {"file:///tmp/p", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_update_url(c.url).ok(), c.allowed) << c.url;
    EXPECT_EQ(expand_update_endpoint("http://h/m?platform={{target}}&arch={{arch}}&version={{current_version}}",
                                     "linux", "x86_64", "0.50.1"),
              "http://h/m?platform=linux&arch=x86_64&version=0.50.1");
}

TEST(InstallPackage, ReplacesAtomicallyAndFailureLeavesTheTargetIdentical) {
    const fs::path dir = fs::temp_directory_path() / ("inkden-install-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path target = dir / "inkden";
    // The stream is a temporary, so the file is written and closed before its mode is changed.
    std::ofstream(target, std::ios::binary) << "old executable";
    ::chmod(target.c_str(), 0750);
    // Makes the callback that fills the package through the descriptor it is given. The bytes are
    // captured by copy, because the callback outlives this parameter.
    const auto write = [](const std::string& bytes) {
        return [bytes](int fd) -> Status {
            // A short write counts as a failure as well, since it would leave a truncated package.
            return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? Status{}
                                                                                                 : make_error("write");
        };
    };
    const auto read = [&] {
        std::ifstream in(target, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    // The bytes are written without trouble and then refused by the verification callback, so the
    // target may be replaced only after that callback has agreed.
    auto refused =
        install_package(target, write("tampered"), [](const fs::path&) -> Status { return make_error("bad"); });
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(read(), "old executable");
    // The verification would accept anything here, so the failure can come only from the writer,
    // and its error must arrive unchanged.
    auto failed_download = install_package(
        target, [](int) -> Status { return make_error("network"); }, [](const fs::path&) -> Status { return {}; });
    EXPECT_EQ(failed_download.error(), "network");
    EXPECT_EQ(read(), "old executable");
    // One entry means only the target is left: both failed attempts have removed what they wrote.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "temporary files left";

    std::string seen;
    // Reads the package through the path it is handed. Seeing all the bytes there proves that the
    // writing is complete by the time verification runs.
    auto ok = install_package(target, write("new executable"), [&](const fs::path& p) -> Status {
        std::ifstream in(p, std::ios::binary);
        seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return {};
    });
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(seen, "new executable");
    EXPECT_EQ(read(), "new executable");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits. The new file must take over 0750
    // from the old one, or the program could no longer be started after an update.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(Updater, MissingKeyRefusesEveryInstall) {
    // The settings are, in order, the manifest address, the public key, the running version and
    // the executable to replace.
    Updater updater({"http://127.0.0.1:1/m", "", "0.50.1", "/nonexistent/inkden"});
    // Id 1 was not offered by any check, yet the error speaks of "disabled", so the key is looked
    // at before the id.
    auto r = updater.download_and_install(1, [](const UpdateEvent&) {});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("disabled"), std::string::npos);
    TestKey key;
    Updater keyed({"http://127.0.0.1:1/m", key.setting(), "0.50.1", "/nonexistent/inkden"});
    // With a usable key the same call gets as far as the id, and 7 is unknown because no check has
    // handed it out.
    EXPECT_NE(keyed.download_and_install(7, [](const UpdateEvent&) {}).error().find("unknown update"),
              std::string::npos);
}

TEST(Updater, CheckWithoutUsableKeyOffersNothingAndFetchesNothing) {
    // Port 1 on the loopback refuses: a check that went to the network would fail instead of answering.
    struct Case {
        std::string pubkey;
        const char* reason;
    };
    // A setting of white space counts as missing, not as broken. `RWQ=` is well-formed Base64, but
    // four characters can carry at most 3 bytes, far fewer than the 42 of a key line.
    for (const Case& c : {Case{"", "no_public_key"}, Case{"  \n", "no_public_key"}, Case{"not-a-key", "bad_public_key"},
                          Case{"RWQ=", "bad_public_key"}}) {
        Updater updater({"http://127.0.0.1:1/m", c.pubkey, "0.50.1", "/nonexistent/inkden"});
        auto r = updater.check();
        // A check without a key succeeds and gives the reason as data, so the caller can tell
        // switched-off updates from a failed request.
        ASSERT_TRUE(r.ok()) << c.pubkey << ": " << r.error();
        EXPECT_EQ(*r, nlohmann::json({{"disabled", c.reason}})) << c.pubkey;
    }
    TestKey key;
    Updater keyed({"http://127.0.0.1:1/m", key.setting(), "0.50.1", "/nonexistent/inkden"});
    EXPECT_FALSE(keyed.check().ok());  // with a key it does ask, and the refused connection is an error
}

TEST(UpdateEvents, JsonShapes) {
    // nlohmann::json sorts object keys by default, which is why "data" stands before "event" in
    // the expected text.
    EXPECT_EQ(UpdateEvent({UpdateEvent::Kind::Started, 42, 0}).to_json().dump(),
              R"({"data":{"contentLength":42},"event":"Started"})");
    // An unknown length leaves the field out altogether instead of writing null or 0.
    EXPECT_EQ(UpdateEvent({UpdateEvent::Kind::Started, std::nullopt, 0}).to_json().dump(),
              R"({"data":{},"event":"Started"})");
    EXPECT_EQ(UpdateEvent({UpdateEvent::Kind::Progress, std::nullopt, 9}).to_json().dump(),
              R"({"data":{"chunkLength":9},"event":"Progress"})");
    // The last event has no "data" at all, unlike a start of unknown length, which keeps an empty
    // object.
    EXPECT_EQ(UpdateEvent({UpdateEvent::Kind::Finished, std::nullopt, 0}).to_json().dump(), R"({"event":"Finished"})");
}
