#pragma once
// A small scanner over the outside pages the context modules read (the RBA's tables, the FOMC
// calendar, the ABS release calendar). Pages are read by their own landmarks (row tags, cell
// tags, class names) rather than through a document tree: they are large, loosely formed and
// change their wrapping elements more often than these landmarks.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvik::markup {

bool ascii_iequal(std::string_view a, std::string_view b);

// Where `needle` next starts at or after `from`, without regard to ASCII case; npos when never.
std::size_t find_nocase(std::string_view hay, std::string_view needle, std::size_t from = 0);

// The position of the next opening tag named `name` ("<tr", "<tr ", "<tr>") at or after `from`.
std::size_t next_open_tag(std::string_view html, std::string_view name, std::size_t from);

// One element: its opening tag's attribute text and what lies between it and its closing tag.
struct Element {
    std::string_view attributes;
    std::string_view inner;
    std::size_t end = 0;  // just past the closing tag (or the end of the text)
};

// The element opening at `at`, closed by the next closing tag of the same name (the cells, rows
// and labels read with it do not nest their own kind).
std::optional<Element> element_at(std::string_view html, std::string_view name, std::size_t at);
// Every element named `name`, in order.
std::vector<Element> elements(std::string_view html, std::string_view name);

// An attribute's value ("class", "href"), quoted either way or bare; nothing when absent.
std::optional<std::string> attribute(std::string_view attributes, std::string_view name);
// Whether the class attribute lists `wanted` as one of its names.
bool has_class(std::string_view attributes, std::string_view wanted);

// The few entities these pages use in the text read from them.
std::string decode_entities(std::string_view text);

// The text of some markup: tags dropped, entities decoded, runs of blanks as one space, trimmed.
std::string text_of(std::string_view markup);

}  // namespace brelvik::markup
