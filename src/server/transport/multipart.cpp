/*
 * Checks media type text and builds the bytes that surround one file in a form upload. The
 * scanners share an index passed by reference and move it past what they accept; is_media_type
 * stops at the first refusal. The frame holds no file data: the caller sends the file between head
 * and tail. Names are escaped there, but the media type and boundary go in as given, so they must
 * be free of line breaks.
 */
#include "server/transport/multipart.h"

#include <algorithm>

#include "common/codec.h"

namespace tarnik {
namespace {

bool is_tchar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Advances over one token; false when there is none.
bool token(std::string_view text, std::size_t& i) {
    const std::size_t start = i;
    while (i < text.size() && is_tchar(static_cast<unsigned char>(text[i]))) ++i;
    return i > start;
}

void spaces(std::string_view text, std::size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
}

bool quoted_string(std::string_view text, std::size_t& i) {
    if (i >= text.size() || text[i] != '"') return false;
    ++i;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            ++i;
            return true;
        }
        // A backslash takes the next character with it, so \" does not end the string; a backslash
        // at the very end fails.
        if (c == '\\') {
            if (i + 1 >= text.size()) return false;
            const auto e = static_cast<unsigned char>(text[i + 1]);
            if (e != '\t' && (e < 0x20 || e == 0x7F)) return false;
            i += 2;
            continue;
        }
        if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
        ++i;
    }
    return false;
}

}  // namespace

bool is_media_type(std::string_view text) {
    std::size_t i = 0;
    if (!token(text, i) || i >= text.size() || text[i] != '/') return false;
    ++i;
    if (!token(text, i)) return false;
    // For "text/plain; charset=utf-8" one round takes the parameter and the next meets the end.
    // Empty parameters pass, as in "a/b;;", but "a/b; c" fails for want of '='.
    for (;;) {
        spaces(text, i);
        if (i == text.size()) return true;
        if (text[i] != ';') return false;
        ++i;
        spaces(text, i);
        if (i == text.size()) return true;
        if (text[i] == ';') continue;
        if (!token(text, i) || i >= text.size() || text[i] != '=') return false;
        ++i;
        if (i < text.size() && text[i] == '"') {
            if (!quoted_string(text, i)) return false;
        } else if (!token(text, i)) {
            return false;
        }
    }
}

std::string quote_form_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    // A raw quote or line break would end the quoted value or the header line early: a"b becomes
    // a%22b. A '%' stays as it is, so the result cannot be decoded unambiguously.
    for (char c : name) {
        switch (c) {
            case '"': out += "%22"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string new_multipart_boundary() {
    std::string id = uuid_v4();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return "tarnik-form-" + id;
}

MultipartFrame multipart_file_frame(std::string_view field_name, std::string_view file_name,
                                    std::string_view media_type, const std::string& boundary) {
    MultipartFrame f;
    f.content_type = "multipart/form-data; boundary=" + boundary;
    f.head = "--" + boundary + "\r\n";
    f.head += "Content-Disposition: form-data; name=\"" + quote_form_file_name(field_name) + "\"; filename=\"" +
              quote_form_file_name(file_name) + "\"\r\n";
    f.head += "Content-Type: ";
    f.head += media_type;
    f.head += "\r\n\r\n";
    // The leading line break belongs to the delimiter, not to the file; the final "--" ends the
    // form.
    f.tail = "\r\n--" + boundary + "--\r\n";
    return f;
}

}  // namespace tarnik
