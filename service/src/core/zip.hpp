// ZIP archives: a minimal writer for archives the service hands out (script exports and the DOCX packages they
// contain), and a reader for archives writers hand in (.docx manuscripts). Names are UTF-8 (general-purpose flag
// bit 11). The reader trusts nothing in the file: every offset is checked against the archive, and an entry is
// inflated with a running limit, so a small file that claims (or hides) a huge entry cannot exhaust memory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace inkden {

std::uint32_t crc32(std::string_view data);

class ZipWriter {
public:
    // `deflate`: store the entry compressed (method 8) rather than as is.
    void add(std::string name, std::string data, bool deflate = false) {
        entries_.push_back({std::move(name), std::move(data), deflate});
    }
    // The whole archive.
    std::string finish() const;

private:
    struct Item {
        std::string name;
        std::string data;
        bool deflate;
    };
    std::vector<Item> entries_;
};

// Why an archive or one of its entries could not be read.
struct ZipError : std::runtime_error {
    enum class Kind {
        not_zip,      // no end-of-central-directory record: not a ZIP archive at all
        corrupt,      // offsets or sizes outside the file, truncated or damaged data, wrong checksum
        encrypted,    // a password-protected entry
        unsupported,  // a compression method other than stored/deflate, ZIP64, split archives
        too_large,    // the entry's size, declared or actual, is over the caller's limit
    };
    ZipError(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
    Kind kind;
};

// Reads the central directory of an archive held in memory (the bytes must outlive the reader). Throws ZipError.
class ZipReader {
public:
    struct Entry {
        std::string name;
        std::uint16_t flags = 0;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressed_size = 0;
        std::uint32_t size = 0;
        std::uint32_t local_offset = 0;
    };

    explicit ZipReader(std::string_view archive);

    const std::vector<Entry>& entries() const { return entries_; }
    // The entry of that exact name, or null.
    const Entry* find(std::string_view name) const;
    // The entry's bytes, checked against its CRC. Refuses (too_large) an entry declaring more than `max_bytes`,
    // and stops inflating as soon as the output would pass `max_bytes`, whatever the headers say.
    std::string read(const Entry& entry, std::size_t max_bytes) const;

private:
    std::string_view archive_;
    std::size_t central_offset_ = 0;  // where entry data must end
    std::vector<Entry> entries_;
};

}  // namespace inkden
