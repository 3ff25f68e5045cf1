// How a file writes its numbers and dates, read from its values: the part of a proposal that
// the headings cannot tell. Kept apart from the mapping itself because it reads cells, not names.
#include <algorithm>
#include <cctype>

#include "account/tabular.hpp"
#include <fmt/format.h>

#include "core/dates.hpp"
#include "core/text.hpp"

namespace brelvik::tabular {

namespace {

// Enough rows to meet a decisive value in any real export, few enough to cost nothing.
constexpr std::size_t LOOK_AT = 200;

enum class Vote { none, point, comma };

// What one written number says of its decimal mark. "1,234" and "1.234" say nothing: either
// reading is a number.
Vote decimal_vote(std::string_view text) {
    auto comma = text.rfind(','), point = text.rfind('.');
    bool commas = comma != std::string_view::npos, points = point != std::string_view::npos;
    if (commas && points) return comma > point ? Vote::comma : Vote::point;
    auto digits_after = [&](std::size_t at) {
        std::size_t n = 0;
        while (at + 1 + n < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1 + n]))) ++n;
        return n;
    };
    auto count = [&](char c) { return std::count(text.begin(), text.end(), c); };
    if (commas) {
        if (count(',') > 1) return Vote::point;  // 1,234,567
        return digits_after(comma) == 3 ? Vote::none : Vote::comma;
    }
    if (points) {
        if (count('.') > 1) return Vote::comma;  // 1.234.567
        return digits_after(point) == 3 ? Vote::none : Vote::point;
    }
    return Vote::none;
}

// The first two numbers of a numeric date, when it is one ("19-12-2022" -> 19, 12).
std::optional<std::pair<int, int>> leading_pair(std::string_view text) {
    int parts[2] = {0, 0};
    std::size_t i = 0;
    for (int k = 0; k < 2; ++k) {
        std::size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) parts[k] = parts[k] * 10 + (text[i++] - '0');
        if (i == start || i - start > 2) return std::nullopt;
        if (i >= text.size() || (text[i] != '/' && text[i] != '-' && text[i] != '.')) return std::nullopt;
        ++i;
    }
    return std::pair{parts[0], parts[1]};
}

// A few words for how the dates are written, for the mapping screen.
std::string form_of(std::string_view text) {
    if (dates::parse_iso_prefix(text)) return text.size() > 10 ? "year first (ISO), with a time" : "year first (ISO)";
    if (!text.empty() && std::isalpha(static_cast<unsigned char>(text.front()))) return "month name first";
    if (leading_pair(text)) return "day and month as numbers";
    if (text.find_first_of("/-.") == std::string_view::npos) return "day, month name and year";
    return "as written";
}

}  // namespace

Conventions read_conventions(const Table& table, const Mapping& mapping) {
    Conventions out;
    auto column = [&](const char* key) -> std::optional<std::size_t> {
        auto found = mapping.columns.find(key);
        if (found == mapping.columns.end() || found->second.empty()) return std::nullopt;
        return table.index(found->second);
    };
    std::size_t rows = std::min(table.rows.size(), LOOK_AT);

    int points = 0, commas = 0;
    std::string point_example, comma_example;
    for (const char* key : {"price", "total", "quantity", "fee"}) {
        auto col = column(key);
        // Units and price read from the row's words are no column of numbers.
        if (!col || (col == column("quantity") && col == column("price"))) continue;
        for (std::size_t r = 0; r < rows; ++r) {
            const Cell* cell = &Table::at(table.rows[r], col);
            // "EUR" under the heading and the figure in the unnamed column beside it.
            std::string_view code = trim(cell->text);
            if (code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }) &&
                *col + 1 < table.columns.size() && table.columns[*col + 1].empty())
                cell = &Table::at(table.rows[r], *col + 1);
            if (cell->is_number()) continue;  // a spreadsheet's stored number has no written mark
            std::string_view text = trim(cell->text);
            Vote v = decimal_vote(text);
            if (v == Vote::point) {
                if (!points++) point_example = text;
            } else if (v == Vote::comma) {
                if (!commas++) comma_example = text;
            }
        }
    }
    if (points || commas) {
        out.decimal_read = true;
        out.decimal = commas > points ? ',' : '.';
        out.number_example = commas > points ? comma_example : point_example;
        out.mixed_marks = points && commas;
    }

    if (auto col = column("date")) {
        int day_first = 0, month_first = 0;
        std::string first, day_example, month_example;
        for (std::size_t r = 0; r < rows; ++r) {
            const Cell& cell = Table::at(table.rows[r], col);
            std::string_view text = trim(cell.text);
            if (text.empty()) continue;
            if (first.empty()) first = text;
            auto pair = leading_pair(text);
            if (!pair) continue;
            if (pair->first > 12 && pair->second <= 12 && !day_first++) day_example = text;
            if (pair->second > 12 && pair->first <= 12 && !month_first++) month_example = text;
        }
        // Both kinds at once is a file that contradicts itself: the owner decides.
        if (day_first && !month_first) out.dayfirst = true;
        if (month_first && !day_first) out.dayfirst = false;
        out.date_example = day_first && !month_first ? day_example : month_first && !day_first ? month_example : first;
        if (!first.empty()) out.date_form = form_of(first);
        static constexpr std::string_view TIME_HEADINGS[] = {"time", "tijd", "zeit", "uhrzeit", "tid", "ora", "heure"};
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            if (c == *col) continue;
            std::string name = _norm(table.columns[c]);
            if (std::find(std::begin(TIME_HEADINGS), std::end(TIME_HEADINGS), name) != std::end(TIME_HEADINGS)) {
                out.time_column = table.columns[c];
                break;
            }
        }
    }
    return out;
}

}  // namespace brelvik::tabular
