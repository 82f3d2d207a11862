// Files that writers upload (covers, pictures in the text) and pictures the service draws. They are kept under
// `{data dir}/uploads` with random names — never a name taken from the client — and served back at
// `/uploads/{name}`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/router.hpp"
#include "core/services.hpp"

namespace inkden::books {

struct FormPart {
    std::string name;
    std::optional<std::string> filename;  // present for file fields
    std::string content_type;
    std::string body;
};

// Parses a `multipart/form-data` body; nothing when the content type is not multipart or the body is malformed.
std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type, std::string_view body);
const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name);

// Writes `bytes` as a new file and records it for `user_id`; returns the stored address "/uploads/{name}".
std::string save_upload(Services& svc, std::int64_t user_id, std::string_view bytes, const std::string& extension,
                        const std::string& mime, const std::string& purpose);

// The picture of a request's file field `field`, checked against `max_bytes` and the allowed kinds; throws
// HttpError 422 with the given texts.
struct UploadRules {
    const char* field;
    std::size_t max_bytes;
    std::vector<std::string> extensions;  // of sniff_image
    const char* missing;
    const char* too_large;
    const char* wrong_type;
};
std::string store_uploaded_picture(Services& svc, std::int64_t user_id, const Request& req, const UploadRules& rules,
                                   const std::string& purpose);

// The stored file `name` (a generated name) as a response, or HttpError 404.
Response stored_file_response(Services& svc, std::string_view name);

// GET /uploads/{name}.
void register_upload_files(Router& router, Services& svc);

}  // namespace inkden::books
