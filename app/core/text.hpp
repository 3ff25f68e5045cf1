#pragma once
// Text helpers every module shares: cutting to a number of characters without splitting a
// UTF-8 sequence, and the two escapes that keep outside text from becoming markup or script.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace brelvik {

// The first `n` characters (code points, not bytes) of a UTF-8 text. A stray byte that
// begins no valid sequence counts as one character, so hostile input still cuts cleanly.
std::string truncate_utf8(std::string_view text, std::size_t n);

// Number of characters (code points) in a UTF-8 text, counted as truncate_utf8 counts.
std::size_t utf8_length(std::string_view text);

// The text with every byte that begins no valid UTF-8 sequence (a stray continuation byte, an
// overlong form, a surrogate, a value past U+10FFFF, a cut-off sequence) replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// Whether every byte of the text belongs to a well-formed UTF-8 sequence.
bool is_valid_utf8(std::string_view text);

// The text without blanks (space, tab, line ends, form feed, vertical tab) at either end. A view
// into `text`: keep the text alive while the view is used, or copy it into a string.
std::string_view trim(std::string_view text);

// ASCII letters in upper case; every other byte as it is.
std::string upper(std::string_view text);

// ASCII letters in lower case; every other byte as it is.
std::string lower(std::string_view text);

// `cp` written as UTF-8 onto `out` (a value past U+10FFFF as U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// Whether an outside address may become a link or be opened: it starts "http://" or "https://"
// (in any case). Anything else (a script, a file, a mail address, a custom scheme) may not.
bool is_web_address(std::string_view address);

// The parts with `glue` between them ("AUD, USD").
std::string join(const std::vector<std::string>& parts, std::string_view glue);

// Every byte outside the unreserved set (letters, digits, - . _ ~) as %XX, so that an outside
// name ("^VIX", "GBPUSD=X", "a/b?c") placed in an address stays one path segment or value.
std::string percent_encode(std::string_view text);

// Escapes & < > " ' for HTML text and attribute values.
std::string html_escape(std::string_view text);

// The same five for XML (Pango's markup), which knows no &#x27; from HTML's entity set but
// every XML reader knows &apos;. The only difference from html_escape is the apostrophe.
std::string xml_escape(std::string_view text);

// JSON text safe to place inside a <script> element: besides JSON's own escaping it writes
// < > & U+2028 U+2029 as \u escapes, so no string can close the element or break the script.
// Invalid UTF-8 in a string becomes U+FFFD rather than failing.
std::string json_for_script(const Json& value);

}  // namespace brelvik
