// Delimited text: the encoding (UTF-8 with or without its byte-order mark, Windows-1252,
// Latin-1), the delimiter (counted outside quotes over the first lines) and quoted fields.
#include <algorithm>
#include <array>
#include <fstream>

#include <fmt/format.h>

#include "account/tables_formats.hpp"
#include "core/text.hpp"

namespace brelvik::tables {
namespace {

namespace fs = std::filesystem;
using formats::CellBudget;
using formats::shown;
using formats::TableBuilder;

// Windows-1252 for 0x80..0x9F; 0 marks the five bytes that code page leaves undefined.
constexpr std::array<std::uint16_t, 32> CP1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::optional<std::string> decode_single_byte(std::string_view s, bool cp1252) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else if (cp1252 && c < 0xA0) {
            std::uint16_t cp = CP1252[c - 0x80];
            if (!cp) return std::nullopt;
            append_utf8(out, cp);
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

struct ParseFailure {
    std::string what;
};

// Splits text into records of fields. Quotes open a field only at its start (after skipped
// spaces); "" inside quotes is one quote; a quoted field that never closes is a failure.
// Fields past the sheet grid's width are dropped as they are read, so a line of nothing but
// delimiters cannot become millions of empty fields.
template <class OnRecord>
void split_records(std::string_view text, char delimiter, OnRecord&& on_record) {
    std::vector<std::string> fields;
    std::string field;
    std::size_t i = 0, line = 1;
    const std::size_t n = text.size();
    bool at_field_start = true;
    while (i < n) {
        char c = text[i];
        if (at_field_start) {
            while (i < n && text[i] == ' ' && delimiter != ' ') ++i;
            at_field_start = false;
            if (i < n && text[i] == '"') {
                std::size_t opened = line;
                ++i;
                bool closed = false;
                while (i < n) {
                    char q = text[i];
                    if (q == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    if (q == '\n') ++line;
                    field += q;
                    ++i;
                }
                if (!closed) throw ParseFailure{fmt::format("a quoted field opened on line {} never closes", opened)};
            }
            continue;
        }
        if (c == delimiter) {
            if (fields.size() < MAX_COLUMNS) fields.push_back(std::move(field));
            field.clear();
            at_field_start = true;
            ++i;
        } else if (c == '\n' || c == '\r') {
            if (fields.size() < MAX_COLUMNS) fields.push_back(std::move(field));
            field.clear();
            on_record(fields);
            fields.clear();
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
            ++i;
            ++line;
            at_field_start = true;
        } else {
            field += c;
            ++i;
        }
    }
    if (!field.empty() || !fields.empty()) {
        if (fields.size() < MAX_COLUMNS) fields.push_back(std::move(field));
        on_record(fields);
    }
}

// Counts each candidate outside quotes in the first lines; the delimiter that appears in the
// heading line and keeps its count over the most lines wins, then the more frequent one.
std::optional<char> detect_delimiter(std::string_view text) {
    constexpr std::array<char, 4> candidates = {',', ';', '\t', '|'};
    std::vector<std::array<std::size_t, 4>> lines;
    std::array<std::size_t, 4> counts{};
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size() && lines.size() < 30; ++i) {
        char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == '\n' || c == '\r')) {
            if (any) lines.push_back(counts);
            counts = {};
            any = false;
        } else if (!quoted) {
            if (c != ' ' && c != '\t') any = true;
            for (std::size_t k = 0; k < candidates.size(); ++k)
                if (c == candidates[k]) counts[k]++, any = true;
        }
    }
    if (any && lines.size() < 30) lines.push_back(counts);
    if (lines.empty()) return std::nullopt;
    std::optional<char> best;
    std::size_t best_steady = 0, best_count = 0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        std::size_t first = lines.front()[k];
        if (first == 0) continue;
        std::size_t steady = 0;
        for (const auto& l : lines)
            if (l[k] == first) ++steady;
        if (!best || steady > best_steady || (steady == best_steady && first > best_count)) {
            best = candidates[k];
            best_steady = steady;
            best_count = first;
        }
    }
    return best;
}

Table parse_decoded(std::string_view text, std::string_view shown_as, const Limits& limits) {
    auto delimiter = detect_delimiter(text);
    if (!delimiter)
        throw NotATable(fmt::format(
            "{} is not a table: its first line has no comma, semicolon, tab or | between column "
            "headings - export the transactions as CSV or as a spreadsheet",
            shown_as));
    CellBudget budget{limits.cells, 0, std::string(shown_as)};
    budget.keep_rows = limits.keep_rows;
    TableBuilder builder(budget, SIZE_MAX);
    split_records(text, *delimiter, [&](std::vector<std::string>& fields) {
        std::vector<Cell> row;
        row.reserve(std::min(fields.size(), builder.width()));
        for (auto& f : fields) {
            if (row.size() >= builder.width()) break;
            Cell cell;
            if (!f.empty()) {
                cell.kind = Cell::Kind::Text;
                cell.text = std::move(f);
            }
            row.push_back(std::move(cell));
        }
        builder.add(std::move(row));
    });
    return builder.take();
}

}  // namespace

Table parse_delimited(std::string_view bytes, std::string_view shown_as, Limits limits) {
    // Anywhere in the file: text with a NUL byte is binary data, however it begins.
    if (bytes.find('\0') != std::string_view::npos)
        throw NotATable(fmt::format(
            "{} is not a table: it holds binary data (a PDF, an image or a packed file?) - export "
            "the transactions as CSV or as a spreadsheet",
            shown_as));
    std::string last_error = "it is empty";
    auto attempt = [&](std::string_view text) -> std::optional<Table> {
        try {
            return parse_decoded(text, shown_as, limits);
        } catch (const ParseFailure& f) {
            last_error = f.what;
            return std::nullopt;
        }
    };
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (bytes.substr(0, 3) == BOM) {
        if (is_valid_utf8(bytes.substr(3))) {
            if (auto t = attempt(bytes.substr(3))) return std::move(*t);
        } else {
            last_error = "it starts as UTF-8 but is not valid UTF-8";
        }
    }
    if (is_valid_utf8(bytes)) {
        if (auto t = attempt(bytes)) return std::move(*t);
    } else {
        last_error = "it is not valid UTF-8";
    }
    for (bool cp1252 : {true, false}) {
        auto text = decode_single_byte(bytes, cp1252);
        if (!text) {
            last_error = "it is not valid Windows-1252";
            continue;
        }
        if (auto t = attempt(*text)) return std::move(*t);
    }
    throw UnreadableTable(fmt::format("could not read {}: {}", shown_as, last_error));
}

Table read_delimited(const fs::path& path, Limits limits) {
    std::string name = shown(path);
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) throw OSError(fmt::format("could not open {}: the file is missing or cannot be read", name));
    if (size > limits.text_bytes)
        throw UnreadableTable(fmt::format(
            "{} is larger than {} MB, far larger than any statement - check that it is the right "
            "file, or export a shorter period",
            name, limits.text_bytes >> 20));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw OSError(fmt::format("could not open {}: the file cannot be read", name));
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return parse_delimited(bytes, name, limits);
}

}  // namespace brelvik::tables
