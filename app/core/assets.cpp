/*
 * Finds packaged documents by path and unpacks them. AssetTable indexes the records once, when it
 * is built; resolve cleans the request path with decode_request_path and tries candidates through
 * find. The record it returns still holds Brotli bytes, so decompress is a separate step.
 */
#include "assets.hpp"

#include <brotli/decode.h>

namespace inkden {

AssetTable::AssetTable(std::span<const AssetRecord> records, std::string entry)
    : records_(records), entry_(std::move(entry)) {
    by_path_.reserve(records.size());
    // The keys are views into the records' own path strings and the values point at the records,
    // so both must outlive the table. When two records share a path, emplace keeps the first.
    for (const auto& r : records) by_path_.emplace(std::string_view(r.path), &r);
}

const AssetRecord* AssetTable::find(std::string_view path) const {
    auto it = by_path_.find(path);
    return it == by_path_.end() ? nullptr : it->second;
}

Result<ResolvedAsset> AssetTable::resolve(std::string_view request_path) const {
    std::string path = decode_request_path(request_path);
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');

    const std::string index_suffix = path.back() == '/' ? "index.html" : "/index.html";
    for (const std::string& candidate : {path, path + ".html", path + index_suffix}) {
        if (const AssetRecord* r = find(candidate)) return ResolvedAsset{r, candidate, false};
    }
    if (const AssetRecord* r = find(entry_)) return ResolvedAsset{r, entry_, true};
    return make_error("entry document " + entry_ + " missing from the packaged set");
}

Result<std::string> decompress(const AssetRecord& record) {
    std::string out(record.original_size, '\0');
    std::size_t decoded = out.size();
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    // `decoded` goes in as the buffer's capacity and comes out as the number of bytes written, so
    // output shorter than recorded is caught by the second test.
    if (BrotliDecoderDecompress(record.size, record.data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != record.original_size) {
        return make_error(std::string("corrupt packaged document ") + record.path);
    }
    return out;
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode_request_path(std::string_view raw) {
    raw = raw.substr(0, raw.find_first_of("?#"));
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // An escape needs two characters after the %, so the % in "a%4" is copied as it stands.
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoded output is not scanned again: "%2541"
        // becomes "%41".
        if (raw[i] == '%' && i + 2 < raw.size()) {
            int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(raw[i]);
    }
    return out;
}

}  // namespace inkden
