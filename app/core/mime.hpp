// Content types of the packaged documents, by file extension.
// Scripts must carry a JavaScript type: WebKit refuses module scripts served as application/octet-stream.
#pragma once

#include <string_view>

namespace inkden {

std::string_view content_type_for(std::string_view path);

}  // namespace inkden
