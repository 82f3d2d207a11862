/*
 * Turns the bytes of a .docx upload into plain text without building an XML tree. docx_text unzips
 * the main part, checks that it is UTF-8 and hands it to document_xml_text, which walks the markup
 * once and writes text, tabs and line ends as it meets them. The result goes through decode_text,
 * so it gets the same cleaning and length limit as a text file. ZIP failures become 422 answers on
 * the way.
 */
#include "notebooks/docx_text.hpp"

#include "core/http_types.hpp"
#include "core/text_util.hpp"
#include "core/zip.hpp"
#include "notebooks/manuscript_import.hpp"

namespace inkden::manuscripts {

namespace {

bool starts_at(std::string_view s, std::size_t i, std::string_view word) { return s.substr(i, word.size()) == word; }

// "&lt;" … "&apos;" and numeric references; anything else stays as written.
void append_decoded(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const auto semi = text.find(';', i);
        if (semi == std::string_view::npos || semi - i > 32) {
            // Only the ampersand is copied, and the scan goes on with the character after it.
            out += text[i++];
            continue;
        }
        const auto name = text.substr(i + 1, semi - i - 1);
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const auto digits = name.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            bool ok = !digits.empty();
            for (char c : digits) {
                int v = -1;
                if (c >= '0' && c <= '9') v = c - '0';
                else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
                // Testing cp before the multiplication keeps it within 32 bits: at most 0x10FFFF *
                // 16 + 15. The last digit can still push it past Unicode, so the range is tested
                // again after the loop. For "&#x4E2D;" cp goes 0x4, 0x4E, 0x4E2, 0x4E2D.
                if (v < 0 || cp > 0x10FFFF) {
                    ok = false;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
            }
            // NUL, surrogates and values past Unicode are not characters: such a reference adds nothing.
            if (ok && cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF))
                out += utf8_encode(std::u32string(1, static_cast<char32_t>(cp)));
        } else {
            out += text.substr(i, semi - i + 1);
        }
        // Decoded output is not scanned again, so "&amp;lt;" becomes the text "&lt;" and not "<".
        i = semi + 1;
    }
}

// The end of a tag starting at `i` ('<'): the index of its '>', skipping quoted attribute values; npos if none.
std::size_t tag_end(std::string_view xml, std::size_t i) {
    char quote = 0;
    for (std::size_t j = i + 1; j < xml.size(); ++j) {
        const char c = xml[j];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return j;
        }
    }
    return std::string_view::npos;
}

// The too_large message names 64MB, the value of kMaxDocxXmlBytes, so the two have to change
// together.
std::string zip_message(const ZipError& e) {
    switch (e.kind) {
        case ZipError::Kind::not_zip: return "不是有效的 .docx 文件，请在 Word 中另存为 .docx 或 .txt 后再导入";
        case ZipError::Kind::encrypted: return "不支持加密的 .docx 文件，请在 Word 中取消密码后再导入";
        case ZipError::Kind::unsupported: return "不支持这种 .docx 文件格式，请在 Word 中重新另存后再导入";
        case ZipError::Kind::too_large: return "文稿内容过大，解压后超过 64MB，无法导入";
        case ZipError::Kind::corrupt: break;
    }
    return ".docx 文件已损坏，无法读取";
}

}  // namespace

std::string document_xml_text(std::string_view xml) {
    std::string out;
    int properties = 0;  // inside <w:pPr>: its <w:tab> elements are tab stops, not tabs
    int fallback = 0;    // inside <mc:Fallback>: a second copy of content already read in <mc:Choice>
    bool in_text = false;
    for (std::size_t i = 0; i < xml.size();) {
        if (xml[i] != '<') {
            const auto next = xml.find('<', i);
            const auto end = next == std::string_view::npos ? xml.size() : next;
            // Text counts only between <w:t> and </w:t>, which leaves out the white space between
            // tags as well as field codes and deleted runs, whose elements have other names.
            if (in_text && properties == 0 && fallback == 0) append_decoded(out, xml.substr(i, end - i));
            i = end;
            continue;
        }
        // Comments and CDATA are handled before tag_end, because a quote or '>' inside them would
        // make it find the wrong end.
        if (starts_at(xml, i, "<!--")) {
            const auto end = xml.find("-->", i + 4);
            i = end == std::string_view::npos ? xml.size() : end + 3;
            continue;
        }
        if (starts_at(xml, i, "<![CDATA[")) {
            const auto end = xml.find("]]>", i + 9);
            const auto stop = end == std::string_view::npos ? xml.size() : end;
            // CDATA is literal, so it is copied without decoding references.
            if (in_text && properties == 0 && fallback == 0) out += xml.substr(i + 9, stop - i - 9);
            i = end == std::string_view::npos ? xml.size() : end + 3;
            continue;
        }
        const auto close = tag_end(xml, i);
        // A tag that never closes ends the scan, and the text gathered so far is returned.
        if (close == std::string_view::npos) break;
        const auto tag = xml.substr(i + 1, close - i - 1);
        i = close + 1;
        if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
        const bool closing = tag[0] == '/';
        const bool empty = !closing && tag.back() == '/';
        auto name = tag.substr(closing ? 1 : 0);
        // The leading slash is already gone, so cutting at the first space or slash leaves the
        // bare name: "w:br/" gives "w:br" and "/w:p" gives "w:p".
        name = name.substr(0, name.find_first_of(" \t\r\n/"));

        if (name == "mc:Fallback") {
            if (closing) fallback = fallback > 0 ? fallback - 1 : 0;
            else if (!empty) ++fallback;
            continue;
        }
        if (name == "w:pPr") {
            if (closing) properties = properties > 0 ? properties - 1 : 0;
            else if (!empty) ++properties;
            continue;
        }
        // This has to follow the two depth checks; placed earlier, it would skip the closing tags
        // that bring the depths back to zero.
        if (fallback > 0 || properties > 0) continue;
        if (name == "w:t") {
            in_text = !closing && !empty;
        } else if (name == "w:p") {
            in_text = false;
            // The line ends when the paragraph closes: a paragraph with runs "A", <w:tab/> and "B"
            // gives "A\tB\n", and an empty <w:p/> gives a blank line.
            if (closing || empty) out += '\n';
        } else if (!closing && (name == "w:tab" || name == "w:ptab")) {
            out += '\t';
        } else if (!closing && name == "w:noBreakHyphen") {
            out += '-';
        } else if (!closing && (name == "w:br" || name == "w:cr")) {
            out += '\n';
        }
    }
    return out;
}

std::string docx_text(std::string_view bytes, std::size_t max_xml_bytes) {
    std::string xml;
    try {
        const ZipReader zip(bytes);
        const auto* document = zip.find("word/document.xml");
        if (!document) throw HttpError(422, "不是有效的 .docx 文件：找不到正文");
        xml = zip.read(*document, max_xml_bytes);
    } catch (const ZipError& e) {
        throw HttpError(422, zip_message(e));
    }
    if (starts_at(xml, 0, "\xEF\xBB\xBF")) xml.erase(0, 3);
    // Without this check, decode_text would try to read bytes that are not UTF-8 as GB18030.
    if (!valid_utf8(xml)) throw HttpError(422, "文件编码无法识别，请在 Word 中另存为 .txt 后再导入");
    return decode_text(document_xml_text(xml));
}

}  // namespace inkden::manuscripts
