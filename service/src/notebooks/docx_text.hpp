// The text of a Word manuscript (.docx): its main part `word/document.xml` read out of the ZIP package, one line
// per paragraph, ready for the same split as a text file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace inkden::manuscripts {

// The most `word/document.xml` may hold once inflated. The markup around each run is many times the text, so this
// leaves room for the longest manuscript the import takes, and no more.
constexpr std::size_t kMaxDocxXmlBytes = 64 * 1024 * 1024;

// Paragraphs (`<w:p>`) as lines: the text of their `<w:t>` runs with entities decoded, `<w:tab/>` (and the
// absolute `<w:ptab/>`) a tab, `<w:br/>` and `<w:cr/>` a line break, `<w:noBreakHyphen/>` a hyphen; deleted text
// of tracked changes (`<w:delText>`) and field codes are not text. Paragraph properties (tab stops) and the fallback
// copy of text boxes
// (`<mc:Fallback>`) add nothing.
std::string document_xml_text(std::string_view xml);

// The text of a .docx file, as decode_text leaves a text file. 422 with a Chinese message when the file is not a
// ZIP package, is damaged, encrypted, uses a method other than stored/deflate, has no `word/document.xml`, or that
// part would inflate past `max_xml_bytes`.
std::string docx_text(std::string_view bytes, std::size_t max_xml_bytes = kMaxDocxXmlBytes);

}  // namespace inkden::manuscripts
