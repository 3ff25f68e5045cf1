// The shared markup scanner (markup.hpp).
#include "markets/markup.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "core/text.hpp"

namespace brelvik::markup {

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Where `needle` next starts at or after `from`, without regard to ASCII case; npos when never.
std::size_t find_nocase(std::string_view hay, std::string_view needle, std::size_t from) {
    if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i)
        if (ascii_iequal(hay.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

// The position of the next opening tag named `name` ("<tr", "<tr ", "<tr>") at or after `from`.
std::size_t next_open_tag(std::string_view html, std::string_view name, std::size_t from) {
    const std::string open = "<" + std::string(name);
    for (std::size_t at = find_nocase(html, open, from); at != std::string_view::npos;
         at = find_nocase(html, open, at + 1)) {
        std::size_t after = at + open.size();
        if (after >= html.size()) return std::string_view::npos;
        char c = html[after];
        if (c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c))) return at;
    }
    return std::string_view::npos;
}

// The element opening at `at`, closed by the next closing tag of the same name (the cells and
// rows read here do not nest their own kind).
std::optional<Element> element_at(std::string_view html, std::string_view name, std::size_t at) {
    std::size_t close_open = html.find('>', at);
    if (close_open == std::string_view::npos) return std::nullopt;
    Element e;
    e.attributes = html.substr(at + 1 + name.size(), close_open - at - 1 - name.size());
    const std::string closing = "</" + std::string(name);
    std::size_t finish = find_nocase(html, closing, close_open + 1);
    if (finish == std::string_view::npos) {
        e.inner = html.substr(close_open + 1);
        e.end = html.size();
    } else {
        e.inner = html.substr(close_open + 1, finish - close_open - 1);
        std::size_t gt = html.find('>', finish);
        e.end = gt == std::string_view::npos ? html.size() : gt + 1;
    }
    return e;
}

std::vector<Element> elements(std::string_view html, std::string_view name) {
    std::vector<Element> out;
    for (std::size_t at = next_open_tag(html, name, 0); at != std::string_view::npos;) {
        auto e = element_at(html, name, at);
        if (!e) break;
        out.push_back(*e);
        at = next_open_tag(html, name, std::max(e->end, at + 1));
    }
    return out;
}

// An attribute's value ("class", "href"), quoted either way or bare; nothing when absent.
std::optional<std::string> attribute(std::string_view attributes, std::string_view name) {
    for (std::size_t at = find_nocase(attributes, name); at != std::string_view::npos;
         at = find_nocase(attributes, name, at + 1)) {
        if (at > 0 && !std::isspace(static_cast<unsigned char>(attributes[at - 1]))) continue;
        std::size_t i = at + name.size();
        while (i < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[i]))) ++i;
        if (i >= attributes.size() || attributes[i] != '=') continue;
        ++i;
        while (i < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[i]))) ++i;
        if (i >= attributes.size()) return std::string();
        char q = attributes[i];
        if (q == '"' || q == '\'') {
            std::size_t end = attributes.find(q, i + 1);
            return std::string(attributes.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
        }
        std::size_t end = i;
        while (end < attributes.size() && !std::isspace(static_cast<unsigned char>(attributes[end])) && attributes[end] != '>') ++end;
        return std::string(attributes.substr(i, end - i));
    }
    return std::nullopt;
}

bool has_class(std::string_view attributes, std::string_view wanted) {
    auto classes = attribute(attributes, "class");
    if (!classes) return false;
    std::string_view rest = *classes;
    while (!rest.empty()) {
        std::size_t start = rest.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        std::size_t end = rest.find_first_of(" \t\r\n");
        if (rest.substr(0, end) == wanted) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return false;
}

namespace {

struct Named {
    std::string_view entity;
    std::string_view text;
};
constexpr Named NAMED[] = {
    {"&amp;", "&"},           {"&lt;", "<"},            {"&gt;", ">"},           {"&quot;", "\""},
    {"&apos;", "'"},          {"&nbsp;", " "},          {"&minus;", "\xE2\x88\x92"}, {"&ndash;", "\xE2\x80\x93"},
    {"&mdash;", "\xE2\x80\x94"}, {"&rsquo;", "\xE2\x80\x99"}, {"&lsquo;", "\xE2\x80\x98"}, {"&rdquo;", "\xE2\x80\x9D"},
    {"&ldquo;", "\xE2\x80\x9C"}, {"&hellip;", "\xE2\x80\xA6"},
};

void append_code_point(std::string& out, unsigned long cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp == 0xA0) cp = ' ';  // a no-break space reads as a blank
    append_utf8(out, static_cast<char32_t>(cp));
}

// A numeric reference at the start of `text` ("&#8211;", "&#x2013;"): its length and value.
std::optional<std::pair<std::size_t, unsigned long>> numeric_reference(std::string_view text) {
    if (text.size() < 4 || text[0] != '&' || text[1] != '#') return std::nullopt;
    bool hex = text[2] == 'x' || text[2] == 'X';
    std::size_t i = hex ? 3 : 2;
    unsigned long value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && digits < 8; ++i, ++digits) {
        char c = text[i];
        int d = c >= '0' && c <= '9' ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
        if (d < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<unsigned long>(d);
    }
    if (digits == 0 || i >= text.size() || text[i] != ';') return std::nullopt;
    return std::make_pair(i + 1, value);
}

}  // namespace

std::string decode_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            if (auto numeric = numeric_reference(text.substr(i))) {
                append_code_point(out, numeric->second);
                i += numeric->first;
                continue;
            }
            bool replaced = false;
            for (const auto& [entity, with] : NAMED) {
                if (text.substr(i, entity.size()) == entity) {
                    out += with;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        out += text[i++];
    }
    return out;
}

std::string without_tags(std::string_view markup) {
    std::string bare;
    bare.reserve(markup.size());
    bool in_tag = false;
    for (char c : markup) {
        if (c == '<') in_tag = true;
        if (!in_tag) bare += c;
        if (c == '>' && in_tag) {
            in_tag = false;
            bare += ' ';
        }
    }
    return bare;
}

std::string collapse_blanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ' ') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string text_of(std::string_view markup) { return collapse_blanks(decode_entities(without_tags(markup))); }

std::optional<unsigned> month_number(std::string_view word) {
    if (word.size() < 3) return std::nullopt;
    for (unsigned m = 1; m <= 12; ++m)
        if (ascii_iequal(word.substr(0, 3), dates::month_name(m))) return m;
    return std::nullopt;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int digits_value(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

std::optional<Date> make_date(int year, unsigned month, int day) {
    if (day < 1 || day > 31) return std::nullopt;
    Date d{std::chrono::year(year), std::chrono::month(month), std::chrono::day(static_cast<unsigned>(day))};
    if (!d.ok()) return std::nullopt;
    return d;
}

}  // namespace brelvik::markup
