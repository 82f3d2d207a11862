// The ZIP reader against archives from the writer, honest and hostile: stored and deflated entries read back; a
// file that is no archive, damaged offsets, encryption, unknown methods, checksums, and entries that inflate past
// the limit whether or not their headers admit it; and no crash on any truncation or single damaged byte.
#include <gtest/gtest.h>

#include "core/zip.hpp"

namespace inkden {
namespace {

using Kind = ZipError::Kind;

std::uint32_t get32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(s[at + k]);
    return v;
}
void set16(std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void set32(std::string& s, std::size_t at, std::uint32_t v) {
    set16(s, at, v & 0xFFFF);
    set16(s, at + 2, v >> 16);
}
// Where the first central directory entry starts (from the end record, which has no comment here).
std::size_t central(const std::string& zip) { return get32(zip, zip.size() - 22 + 16); }

std::string archive(const std::string& data, bool deflate) {
    ZipWriter w;
    w.add("word/document.xml", data, deflate);
    w.add("正文.txt", "船灯在雨里晃。");
    return w.finish();
}

// The kind of the reader's refusal of the first entry, or nothing when it reads.
std::optional<Kind> refusal(const std::string& zip, std::size_t limit = 1 << 20) {
    try {
        ZipReader r(zip);
        r.read(r.entries().at(0), limit);
        return std::nullopt;
    } catch (const ZipError& e) {
        return e.kind;
    }
}

TEST(ZipReader, ReadsBackStoredAndDeflatedEntries) {
    const std::string text = "<w:t>长安春雨</w:t>" + std::string(5000, 'x');
    for (bool deflate : {false, true}) {
        const auto zip = archive(text, deflate);
        ZipReader r(zip);
        ASSERT_EQ(r.entries().size(), 2u);
        EXPECT_EQ(r.entries()[0].method, deflate ? 8 : 0);
        if (deflate) EXPECT_LT(r.entries()[0].compressed_size, 1000u);
        EXPECT_EQ(r.read(*r.find("word/document.xml"), 1 << 20), text);
        EXPECT_EQ(r.read(*r.find("正文.txt"), 1 << 20), "船灯在雨里晃。");
        EXPECT_EQ(r.find("word/styles.xml"), nullptr);
        // Exactly at the limit still reads.
        EXPECT_EQ(r.read(r.entries()[0], text.size()), text);
    }
}

TEST(ZipReader, RefusesDamagedHostileAndUnsupportedArchives) {
    const auto good = archive(std::string(4000, 'a'), true);
    const auto c = central(good);
    const auto patched = [&](std::size_t at, std::uint32_t v, bool wide = true) {
        auto z = good;
        wide ? set32(z, at, v) : set16(z, at, v);
        return z;
    };
    // A highly compressible entry: 3 MB of one letter is a few kilobytes deflated.
    const auto bomb = archive(std::string(3 << 20, 'a'), true);
    auto lying_bomb = bomb;
    set32(lying_bomb, central(bomb) + 24, 100);  // claims 100 bytes
    auto overcounted = good;                     // more entries than the directory holds
    set16(overcounted, good.size() - 22 + 8, 50);
    set16(overcounted, good.size() - 22 + 10, 50);
    auto truncated_stream = good;  // the deflate data cut short, the directory intact
    set32(truncated_stream, c + 20, get32(good, c + 20) / 2);

    struct Case {
        const char* what;
        std::string zip;
        std::optional<Kind> kind;
    };
    const std::vector<Case> cases{
        {"empty file", "", Kind::not_zip},
        {"plain text", "第一章 雨夜\n船灯在雨里晃。\n", Kind::not_zip},
        {"cut in half", good.substr(0, good.size() / 2), Kind::corrupt},
        {"directory past the end", patched(good.size() - 22 + 16, static_cast<std::uint32_t>(good.size())),
         Kind::corrupt},
        {"directory size too big", patched(good.size() - 22 + 12, 1 << 20), Kind::corrupt},
        {"entry count over the directory", overcounted, Kind::corrupt},
        {"split archive", patched(good.size() - 22 + 4, 1, false), Kind::unsupported},
        {"local header past the directory", patched(c + 42, static_cast<std::uint32_t>(c)), Kind::corrupt},
        {"local header at a wrong place", patched(c + 42, 7), Kind::corrupt},
        {"data size past the directory", patched(c + 20, static_cast<std::uint32_t>(c)), Kind::corrupt},
        {"truncated deflate stream", truncated_stream, Kind::corrupt},
        {"encrypted", patched(c + 8, 0x0801, false), Kind::encrypted},
        {"bzip2 method", patched(c + 10, 12, false), Kind::unsupported},
        {"ZIP64 sizes", patched(c + 24, 0xFFFFFFFFu), Kind::unsupported},
        {"wrong checksum", patched(c + 16, 0x12345678), Kind::corrupt},
        {"declares more than it holds", patched(c + 24, 5000), Kind::corrupt},
        {"declares less than it holds", patched(c + 24, 3000), Kind::corrupt},
        {"bomb declaring its size", bomb, Kind::too_large},
        {"bomb lying about its size", lying_bomb, Kind::too_large},
    };
    for (const auto& k : cases) EXPECT_EQ(refusal(k.zip), k.kind) << k.what;
    EXPECT_EQ(refusal(bomb, 4 << 20), std::nullopt) << "under a larger limit the same entry reads";
}

TEST(ZipReader, NoTruncationOrDamagedByteCrashesIt) {
    const auto zip = archive("<w:p><w:r><w:t>船灯在雨里晃。</w:t></w:r></w:p>" + std::string(300, 'z'), true);
    int read = 0;
    for (std::size_t n = 0; n <= zip.size(); ++n)
        if (!refusal(zip.substr(0, n))) ++read;
    EXPECT_EQ(read, 1) << "only the whole archive reads";
    for (std::size_t at = 0; at < zip.size(); ++at)
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            auto damaged = zip;
            damaged[at] = static_cast<char>(damaged[at] ^ flip);
            (void)refusal(damaged);  // any answer but a crash or a stray exception
        }
}

}  // namespace
}  // namespace inkden
