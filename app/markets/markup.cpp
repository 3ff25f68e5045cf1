// The markup scanner: landmarks found by name and class, text with its tags and entities gone.
#include "markets/markup.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace brelvik::markup {

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::size_t find_nocase(std::string_view hay, std::string_view needle, std::size_t from) {
    if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i)
        if (ascii_iequal(hay.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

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

std::string decode_entities(std::string_view text) {
    static const std::pair<std::string_view, std::string_view> NAMED[] = {
        {"&amp;", "&"},           {"&nbsp;", " "},          {"&#160;", " "},          {"&minus;", "\xE2\x88\x92"},
        {"&#8722;", "\xE2\x88\x92"}, {"&ndash;", "\xE2\x80\x93"}, {"&#8211;", "\xE2\x80\x93"}, {"&lt;", "<"},
        {"&gt;", ">"},            {"&quot;", "\""},         {"&#39;", "'"},
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, with] : NAMED) {
                if (text.substr(i, entity.size()) == entity) {
                    out += with;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::string text_of(std::string_view markup) {
    std::string bare;
    bool in_tag = false;
    for (char c : markup) {
        if (c == '<') in_tag = true;
        if (!in_tag) bare += c;
        if (c == '>') {
            in_tag = false;
            bare += ' ';
        }
    }
    std::string decoded = decode_entities(bare);
    std::string out;
    bool blank = false;
    for (char c : decoded) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

}  // namespace brelvik::markup
