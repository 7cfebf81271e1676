// Which image format a path or a byte string names, and the reason texts of the formats
// the module cannot read or write.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

// A format's name as the reasons print it: "Png", "Jpeg", "Gif", "WebP", ...
using FormatName = std::string_view;

inline constexpr FormatName kPng = "Png";
inline constexpr FormatName kJpeg = "Jpeg";

// The format the extension of the path's final component names, or the reason it names
// none. The extension is the text after the component's last ".", unless that "." is its
// first character; a trailing "/" does not end the component, and "foo." has the empty
// extension, which names no format.
Expected<FormatName> format_of_path(std::string_view path);

// The format the first bytes' signature names, or the reason none matches.
Expected<FormatName> format_of_content(std::string_view bytes);

inline constexpr std::string_view kUndeterminedText = "The image format could not be determined";

// Why a decoder of `expected` refused data whose first bytes are not that format's: the
// format they are instead, or the bytes themselves ("the content is a Png image, not
// Jpeg - ...", "the content is not a Jpeg image (it starts with the bytes 68 65 6c)").
std::string foreign_content_text(FormatName expected, std::string_view bytes);

// "The image format Gif is not supported"; when writing the name stands between backticks.
std::string unsupported_format_text(FormatName name, bool writing);

}  // namespace vemo
