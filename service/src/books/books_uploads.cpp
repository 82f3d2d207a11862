/*
 * Turns a multipart request into a picture file on disk with a row in the uploads table, and
 * serves such files again by name. An upload goes through the form parser, the size check of the
 * caller's rules and a look at the bytes themselves, and is written once these have passed.
 * Writing and serving share one directory and one name format, 32 hex digits plus an extension, so
 * a change in how names are built must be matched by the check that guards reading.
 */
#include "books/books_uploads.hpp"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "books/books_media.hpp"
#include "core/messages.hpp"
#include "core/pipeline.hpp"
#include "core/text_util.hpp"

namespace fs = std::filesystem;

namespace inkden::books {

namespace {

// The value of `key` in a header such as `form-data; name="image"; filename="a.png"`.
std::optional<std::string> header_param(std::string_view header, std::string_view key) {
    // Each round handles one piece starting at `pos`. In `form-data; name="a;b"` the first piece
    // has no '=' before the ';' at index 9 and is skipped. The second has its '=' at 15, and the
    // quoted scan runs on to the closing quote at 20, giving `a;b` even though `semi` pointed at
    // 18.
    std::size_t pos = 0;
    while (pos < header.size()) {
        auto semi = header.find(';', pos);
        // A quoted value may contain ';'.
        auto part_end = semi == std::string_view::npos ? header.size() : semi;
        auto eq = header.find('=', pos);
        if (eq != std::string_view::npos && eq < part_end) {
            // Only the parameter name is lower-cased, so `key` must be passed in lower case. The
            // value keeps its case, which matters for a boundary.
            const auto name = to_lower(trim(header.substr(pos, eq - pos)));
            std::size_t vstart = eq + 1;
            while (vstart < header.size() && header[vstart] == ' ') ++vstart;
            std::string value;
            std::size_t next;
            if (vstart < header.size() && header[vstart] == '"') {
                std::size_t k = vstart + 1;
                while (k < header.size() && header[k] != '"') {
                    // A backslash makes the next character literal, so an escaped quote is added
                    // to the value instead of ending it.
                    if (header[k] == '\\' && k + 1 < header.size()) ++k;
                    value += header[k++];
                }
                next = header.find(';', k);
            } else {
                value = trim(header.substr(vstart, part_end - vstart));
                next = semi;
            }
            if (name == key) return value;
            if (next == std::string_view::npos) break;
            pos = next + 1;
            continue;
        }
        if (semi == std::string_view::npos) break;
        pos = semi + 1;
    }
    return std::nullopt;
}

std::string uploads_dir(const Services& svc) { return (fs::path(svc.config.data_dir) / "uploads").string(); }

bool valid_stored_name(std::string_view name) {
    // A first dot at index 32 also proves that the 32 characters read below exist. They must be
    // hex digits and the extension must be on the list, so no path separator or `..` gets into the
    // file path. A new kind of picture has to be added to that list, or its files are stored but
    // answered with 404.
    const auto dot = name.find('.');
    if (dot != 32 || name.size() > 40) return false;
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    const auto ext = name.substr(33);
    return ext == "png" || ext == "jpg" || ext == "webp" || ext == "gif" || ext == "svg";
}

}  // namespace

std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type, std::string_view body) {
    if (to_lower(trim(content_type.substr(0, content_type.find(';')))) != "multipart/form-data") return std::nullopt;
    const auto boundary = header_param(content_type, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
    const std::string delim = "--" + *boundary;

    std::vector<FormPart> parts;
    // Text before the first delimiter is ignored.
    std::size_t pos = body.find(delim);
    if (pos == std::string_view::npos) return std::nullopt;
    pos += delim.size();
    while (true) {
        if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
        if (body.substr(pos, 2) != "\r\n") return std::nullopt;
        pos += 2;
        const auto head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos) return std::nullopt;
        FormPart part;
        bool named = false;
        std::size_t line_start = pos;
        while (line_start < head_end) {
            auto line_end = body.find("\r\n", line_start);
            if (line_end == std::string_view::npos || line_end > head_end) line_end = head_end;
            const auto line = body.substr(line_start, line_end - line_start);
            const auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                const auto hname = to_lower(trim(line.substr(0, colon)));
                const auto hvalue = trim(line.substr(colon + 1));
                if (hname == "content-disposition") {
                    if (auto n = header_param(hvalue, "name")) {
                        part.name = *n;
                        named = true;
                    }
                    part.filename = header_param(hvalue, "filename");
                } else if (hname == "content-type") {
                    part.content_type = hvalue;
                }
            }
            line_start = line_end + 2;
        }
        // The line break before a delimiter belongs to the delimiter, so a part keeps the line
        // breaks of its own data. With boundary `X` and a single 40-character header line, the
        // head ends at 45, the data `hi` starts at 49, the next delimiter is found at 51, and
        // `pos` becomes 51 + 2 + 3 = 56, where `--` ends the form.
        const std::size_t data_start = head_end + 4;
        const auto next = body.find("\r\n" + delim, data_start);
        if (next == std::string_view::npos) return std::nullopt;
        part.body = std::string(body.substr(data_start, next - data_start));
        // A part without a name is dropped without failing the rest of the form.
        if (named) parts.push_back(std::move(part));
        pos = next + 2 + delim.size();
    }
}

const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name) {
    // The first part of that name wins. The pointer leads into `parts`, so the vector must outlive
    // it and stay unchanged.
    for (auto& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

std::string save_upload(Services& svc, std::int64_t user_id, std::string_view bytes, const std::string& extension,
                        const std::string& mime, const std::string& purpose) {
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    static const char* hex = "0123456789abcdef";
    std::string name;
    // Two digits per byte, high half first: 0xA7 becomes `a7`, and 16 bytes give the 32 digits
    // that valid_stored_name expects.
    for (unsigned char b : raw) {
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    name += "." + extension;

    const fs::path dir = uploads_dir(svc);
    fs::create_directories(dir);
    // The bytes go to a `.part` file beside the final one and are renamed when complete, so a
    // reader never meets half a picture under the real name.
    const fs::path tmp = dir / (name + ".part");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is still buffered; without it the check below could miss a failed
        // last write.
        out.close();
        if (!out) {
            // The system's reason (a full disk is answered as such), and no half-written file left behind.
            const int err = errno ? errno : EIO;
            std::error_code ec;
            fs::remove(tmp, ec);
            throw std::system_error(err, std::generic_category(), "cannot write upload");
        }
    }
    fs::rename(tmp, dir / name);
    svc.db.exec("INSERT INTO uploads(user_id, file_name, mime, size, purpose, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                {user_id, name, mime, static_cast<std::int64_t>(bytes.size()), purpose, svc.clock.now_ms()});
    return "/uploads/" + name;
}

std::string store_uploaded_picture(Services& svc, std::int64_t user_id, const Request& req, const UploadRules& rules,
                                   const std::string& purpose) {
    const auto parts = parse_multipart(req.header("content-type"), req.body);
    if (!parts) throw HttpError(422, rules.missing);
    const FormPart* file = find_part(*parts, rules.field);
    if (!file || file->body.empty()) throw HttpError(422, rules.missing);
    if (file->body.size() > rules.max_bytes) throw HttpError(422, rules.too_large);
    // The kind comes from the bytes; the file name and content type sent by the client play no
    // part in the stored extension or mime.
    const auto kind = sniff_image(file->body);
    if (!kind || std::find(rules.extensions.begin(), rules.extensions.end(), kind->extension) == rules.extensions.end())
        throw HttpError(422, rules.wrong_type);
    return save_upload(svc, user_id, file->body, kind->extension, kind->mime, purpose);
}

Response stored_file_response(Services& svc, std::string_view name) {
    if (!valid_stored_name(name)) throw HttpError(404, msg::not_found);
    // The file is found by its name alone, without the uploads table, and read into memory whole.
    std::ifstream in(fs::path(uploads_dir(svc)) / std::string(name), std::ios::binary);
    if (!in) throw HttpError(404, msg::not_found);
    std::ostringstream ss;
    ss << in.rdbuf();
    Response res;
    res.content_type = content_type_for(std::string(name));
    res.body = ss.str();
    // Names are random and files never change, so browsers may keep them.
    res.with_header("Cache-Control", "public, max-age=31536000, immutable")
        .with_header("X-Content-Type-Options", "nosniff");
    return res;
}

void register_upload_files(Router& router, Services& svc) {
    router.get("/uploads/{name}", [&svc](Request& req) { return stored_file_response(svc, req.param("name")); });
}

}  // namespace inkden::books
