#pragma once
// A small scanner over outside markup, shared by the readers of the banks' pages and feeds
// (annotations, policy). Pages are read by their own landmarks (row tags, cell tags, class
// names, headings) rather than through a document tree: they are large, loosely formed and
// change their wrapping elements more often than these landmarks. What comes out is plain text;
// whoever puts it into a page escapes it there.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.hpp"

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
// The element opening at `at`, closed by the next closing tag of the same name (the elements
// read this way do not nest their own kind).
std::optional<Element> element_at(std::string_view html, std::string_view name, std::size_t at);
std::vector<Element> elements(std::string_view html, std::string_view name);

// An attribute's value ("class", "href"), quoted either way or bare; nothing when absent.
std::optional<std::string> attribute(std::string_view attributes, std::string_view name);
bool has_class(std::string_view attributes, std::string_view wanted);

// Character references as text, decoded once: the named ones these sources use and every
// numeric one ("&#8211;", "&#x2013;"). A decoded "&lt;" is a character, never markup again.
std::string decode_entities(std::string_view text);
// The markup with every tag replaced by a blank; entities left as they are.
std::string without_tags(std::string_view markup);
// Runs of blanks (and control characters) as one space, trimmed.
std::string collapse_blanks(std::string_view text);
// The text of some markup: tags dropped, entities decoded, runs of blanks as one space, trimmed.
std::string text_of(std::string_view markup);

// The month of a word by its first three letters ("Feb", "February"); nothing for others.
std::optional<unsigned> month_number(std::string_view word);
bool all_digits(std::string_view s);
int digits_value(std::string_view s);
// The calendar day, when it is one.
std::optional<Date> make_date(int year, unsigned month, int day);

}  // namespace brelvik::markup
