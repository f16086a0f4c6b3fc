#pragma once
// A multipart/form-data body with one file part, written as a head and a tail around the
// file's bytes so that the bytes themselves can be sent from where they already are.
#include <string>
#include <string_view>

namespace tarnik {

struct MultipartFrame {
    std::string content_type;  // "multipart/form-data; boundary=..."
    std::string head;          // boundary line and the part's headers, up to the empty line
    std::string tail;          // CRLF and the closing boundary line
};

// True for "type/subtype" with optional parameters ("; name=value", value a token or a quoted
// string), all in the token grammar of HTTP; never true for text with CR, LF or other controls.
bool is_media_type(std::string_view text);

// A file name as it goes between the quotes of the part's Content-Disposition: a quote, CR
// and LF are written as %22, %0D and %0A, as browsers do, so a name cannot end the parameter
// or add a header line. Other bytes, UTF-8 included, stay as they are.
std::string quote_form_file_name(std::string_view name);

// A fresh boundary that does not occur in practice in any content.
std::string new_multipart_boundary();

// `media_type` must have passed is_media_type.
MultipartFrame multipart_file_frame(std::string_view field_name, std::string_view file_name,
                                    std::string_view media_type, const std::string& boundary);

}  // namespace tarnik
