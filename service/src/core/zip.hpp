// A minimal ZIP writer (stored entries, no compression) for archives the service hands out: script exports and
// the DOCX packages they contain. Names are UTF-8 (general-purpose flag bit 11).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace inkden {

std::uint32_t crc32(std::string_view data);

class ZipWriter {
public:
    void add(std::string name, std::string data) { entries_.emplace_back(std::move(name), std::move(data)); }
    // The whole archive.
    std::string finish() const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace inkden
