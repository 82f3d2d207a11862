/*
 * Builds ZIP archives in memory and reads them back. ZipWriter::finish lays out each entry's
 * header and bytes while it collects a matching directory, then appends that directory and the end
 * record. ZipReader starts from the other end: its constructor finds the end record, walks the
 * directory into entries_ and keeps the directory's offset, which read uses as the bound for entry
 * data. Both sides share the little-endian layout, the signatures and crc32, which is taken over
 * the uncompressed bytes.
 */
#include "core/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>

namespace inkden {

namespace {

// Low byte first, as ZIP stores its numbers; bits above the lowest 16 are dropped.
void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Does no bounds check, so callers must first make sure that the bytes from at on lie inside s.
std::uint16_t get16(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
std::uint32_t get32(std::string_view s, std::size_t at) {
    return get16(s, at) | (static_cast<std::uint32_t>(get16(s, at + 2)) << 16);
}

// Raw deflate (no zlib header), as ZIP stores it.
std::string deflate_raw(std::string_view data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // Releases zlib's state on return and on a throw. It is set up after deflateInit2 has
    // succeeded, so there is a state to release.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, deflateEnd);
    // deflateBound gives the worst-case size, so a single call with Z_FINISH has room to end the
    // stream, and any other result is an error.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(zs.total_out);
    return out;
}

constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
// Sizes of the fixed parts alone; names, extra fields and comments come on top.
constexpr std::size_t kLocalHeader = 30, kCentralHeader = 46, kEndRecord = 22;

}  // namespace

std::uint32_t crc32(std::string_view data) {
    // Built once, on the first call: each slot holds the effect of shifting one byte through the
    // CRC, so the loop below takes a byte per step instead of a bit.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Leaves entries_ unchanged, so it can be called again. One uncompressed entry "a.txt" holding
// "hi" takes 30 + 5 + 2 = 37 bytes, its directory record 46 + 5 = 51 and the end record 22: 110
// bytes, with the directory at offset 37.
std::string ZipWriter::finish() const {
    // DOS date 1980-01-01 00:00: exports of the same script are byte-for-byte the same.
    constexpr std::uint32_t kDosTime = 0, kDosDate = (0 << 9) | (1 << 5) | 1;
    std::string out, central;
    for (const auto& [name, data, compress] : entries_) {
        // Taken before the header is appended, because the directory must point at the header and
        // not at the data.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto crc = crc32(data);
        const auto size = static_cast<std::uint32_t>(data.size());
        const std::string stored = compress ? deflate_raw(data) : std::string();
        // A view into stored or data, both of which outlive its use in this turn of the loop.
        const std::string_view body = compress ? std::string_view(stored) : std::string_view(data);
        const auto stored_size = static_cast<std::uint32_t>(body.size());
        const std::uint32_t method = compress ? 8 : 0;
        put32(out, kLocalSig);
        put16(out, 20);
        // Flag bit 11 marks the name as UTF-8; the directory record repeats it.
        put16(out, 0x0800);
        put16(out, method);
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, crc);
        put32(out, stored_size);
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(name.size()));
        put16(out, 0);
        out += name;
        out += body;

        // Repeats the local header's values. The reader takes sizes, method and checksum from
        // here, so the two must agree.
        put32(central, kCentralSig);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0x0800);
        put16(central, method);
        put16(central, kDosTime);
        put16(central, kDosDate);
        put32(central, crc);
        put32(central, stored_size);
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(name.size()));
        // No extra field, no comment, disk 0 and no file attributes.
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += name;
    }
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, kEndSig);
    put16(out, 0);
    put16(out, 0);
    // Entries on this disk, then in total; the reader takes differing counts for a split archive.
    put16(out, static_cast<std::uint32_t>(entries_.size()));
    put16(out, static_cast<std::uint32_t>(entries_.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

ZipReader::ZipReader(std::string_view archive) : archive_(archive) {
    using K = ZipError::Kind;
    // An archive cut short still starts with a local header: damaged rather than something else entirely.
    const auto missing_end = [&] {
        if (archive.size() >= 4 && get32(archive, 0) == kLocalSig) return ZipError(K::corrupt, "truncated archive");
        return ZipError(K::not_zip, "no end of central directory");
    };
    // Also keeps the subtraction that starts the search below from wrapping around.
    if (archive.size() < kEndRecord) throw missing_end();
    // The end record sits in the last 22 bytes plus at most a 65,535-byte comment; the last match wins.
    const std::size_t lowest = archive.size() > kEndRecord + 0xFFFF ? archive.size() - kEndRecord - 0xFFFF : 0;
    std::size_t end = std::string_view::npos;
    // at-- compares first and then steps down, so the first position tested is size - 22 and the
    // last is lowest. A 22-byte archive is tested at 0 alone.
    for (std::size_t at = archive.size() - kEndRecord + 1; at-- > lowest;) {
        if (get32(archive, at) == kEndSig) {
            end = at;
            break;
        }
    }
    if (end == std::string_view::npos) throw missing_end();
    const auto disk = get16(archive, end + 4), central_disk = get16(archive, end + 6);
    const auto count_here = get16(archive, end + 8), count = get16(archive, end + 10);
    const auto central_size = get32(archive, end + 12), central_offset = get32(archive, end + 16);
    if (disk != 0 || central_disk != 0 || count_here != count) throw ZipError(K::unsupported, "split archive");
    // These highest values mean that the real figure is kept in a ZIP64 record.
    if (count == 0xFFFF || central_size == 0xFFFFFFFFu || central_offset == 0xFFFFFFFFu)
        throw ZipError(K::unsupported, "ZIP64 archive");
    // Added in 64 bits, since two 32-bit values could wrap around and pass the test.
    if (static_cast<std::uint64_t>(central_offset) + central_size > end)
        throw ZipError(K::corrupt, "central directory outside the file");
    central_offset_ = central_offset;

    std::size_t at = central_offset;
    const std::size_t limit = static_cast<std::size_t>(central_offset) + central_size;
    entries_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The size test comes first, so the fixed fields are read only when they lie inside the
        // directory.
        if (at + kCentralHeader > limit || get32(archive, at) != kCentralSig)
            throw ZipError(K::corrupt, "bad central directory entry");
        Entry e;
        e.flags = get16(archive, at + 8);
        e.method = get16(archive, at + 10);
        e.crc = get32(archive, at + 16);
        e.compressed_size = get32(archive, at + 20);
        e.size = get32(archive, at + 24);
        const std::size_t name_len = get16(archive, at + 28), extra_len = get16(archive, at + 30),
                          comment_len = get16(archive, at + 32);
        e.local_offset = get32(archive, at + 42);
        const std::size_t next = at + kCentralHeader + name_len + extra_len + comment_len;
        // Checked before the name is copied out, and it keeps at no higher than limit for the next
        // turn.
        if (next > limit) throw ZipError(K::corrupt, "central directory entry outside the directory");
        e.name = std::string(archive.substr(at + kCentralHeader, name_len));
        entries_.push_back(std::move(e));
        at = next;
    }
}

// Searches in directory order, so the first of duplicate names wins. The pointer refers into
// entries_ and must not outlive it.
const ZipReader::Entry* ZipReader::find(std::string_view name) const {
    for (const auto& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

std::string ZipReader::read(const Entry& e, std::size_t max_bytes) const {
    using K = ZipError::Kind;
    // Flags, method and declared sizes are tested before any entry data is touched.
    if (e.flags & 0x0001) throw ZipError(K::encrypted, "encrypted entry");
    if (e.method != 0 && e.method != 8)
        throw ZipError(K::unsupported, "compression method " + std::to_string(e.method));
    if (e.size == 0xFFFFFFFFu || e.compressed_size == 0xFFFFFFFFu || e.local_offset == 0xFFFFFFFFu)
        throw ZipError(K::unsupported, "ZIP64 entry");
    if (e.size > max_bytes) throw ZipError(K::too_large, "entry declares " + std::to_string(e.size) + " bytes");

    // The local header repeats the name and may carry a different extra field; only its lengths matter here.
    const std::size_t header = e.local_offset;
    if (header + kLocalHeader > central_offset_ || get32(archive_, header) != kLocalSig)
        throw ZipError(K::corrupt, "bad local header");
    const std::size_t data_at = header + kLocalHeader + get16(archive_, header + 26) + get16(archive_, header + 28);
    // The first test keeps the subtraction from wrapping, and comparing with what is left avoids a
    // sum that could overflow.
    if (data_at > central_offset_ || e.compressed_size > central_offset_ - data_at)
        throw ZipError(K::corrupt, "entry data outside the file");
    const auto data = archive_.substr(data_at, e.compressed_size);

    std::string out;
    if (e.method == 0) {
        if (e.compressed_size != e.size) throw ZipError(K::corrupt, "stored entry with two sizes");
        out = std::string(data);
    } else {
        z_stream zs{};
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
        std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = static_cast<uInt>(data.size());
        // Grow the output a chunk at a time and never past the limit (plus one byte, to tell "exactly the limit"
        // from "more than the limit"): the declared size only sets the first guess.
        std::array<char, 64 * 1024> chunk{};
        out.reserve(std::min<std::size_t>(e.size, max_bytes));
        for (;;) {
            // Each turn reuses the same chunk; zlib keeps its own place in the input.
            zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
            zs.avail_out = static_cast<uInt>(chunk.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            const std::size_t produced = chunk.size() - zs.avail_out;
            // Tested before appending, so out never holds more than max_bytes.
            if (out.size() + produced > max_bytes)
                throw ZipError(K::too_large, "entry inflates past " + std::to_string(max_bytes) + " bytes");
            out.append(chunk.data(), produced);
            // Comes after the append because the call that ends the stream may also produce bytes.
            if (rc == Z_STREAM_END) break;
            // Cannot go round forever: once the input is used up, a call that makes no progress
            // returns Z_BUF_ERROR.
            if (rc == Z_OK) continue;
            // Z_BUF_ERROR with input used up: the data stops before the stream does.
            throw ZipError(K::corrupt, rc == Z_BUF_ERROR ? "truncated entry" : "damaged entry");
        }
        if (out.size() != e.size) throw ZipError(K::corrupt, "entry size differs from its header");
    }
    if (crc32(out) != e.crc) throw ZipError(K::corrupt, "checksum mismatch");
    return out;
}

}  // namespace inkden
