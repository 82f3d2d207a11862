// The packaged document set: records of (path, Brotli-compressed bytes) compiled into the executable by
// the packer (app/tools/pack_assets.cpp), looked up by path with the fallback chain (.html, /index.html, then the entry
// document).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "result.hpp"

namespace inkden {

struct AssetRecord {
    const char* path;           // absolute path within the set, starting with "/"
    const unsigned char* data;  // Brotli-compressed bytes
    std::size_t size;           // compressed size
    std::size_t original_size;  // size after decompression
};

// The result of resolving a request path: the record served and the path it was found under.
struct ResolvedAsset {
    const AssetRecord* record = nullptr;
    std::string path;
    bool fell_back_to_entry = false;  // no candidate matched; the entry document is served
};

class AssetTable {
public:
    explicit AssetTable(std::span<const AssetRecord> records, std::string entry = "/index.html");

    std::size_t size() const { return by_path_.size(); }
    const AssetRecord* find(std::string_view path) const;

    // Candidates in order: the path itself, path + ".html", path + "/index.html" (or "index.html" after a trailing
    // "/"), then the entry document. The request path is percent-decoded first and may carry no query.
    Result<ResolvedAsset> resolve(std::string_view request_path) const;

    std::span<const AssetRecord> records() const { return records_; }

private:
    std::span<const AssetRecord> records_;
    std::unordered_map<std::string_view, const AssetRecord*> by_path_;
    std::string entry_;
};

// Decompresses one record; fails when the bytes are not valid Brotli or do not have the recorded size.
Result<std::string> decompress(const AssetRecord& record);

// "%E5%A2%A8" -> bytes; invalid escapes are kept as written. A query ("?...") or fragment ("#...") is cut off.
std::string decode_request_path(std::string_view raw);

}  // namespace inkden
