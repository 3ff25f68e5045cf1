#include "core/csv.hpp"

namespace brelvik::csv {

void each(std::string_view text, const std::function<void(Row&)>& take, std::size_t max_cells) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Row row;
    std::string cell;
    bool quoted = false;
    bool row_open = false;  // something of the current record has been read
    std::size_t i = 0;
    auto end_cell = [&] {
        if (row.size() < max_cells) row.push_back(std::move(cell));
        cell.clear();
    };
    auto end_row = [&] {
        end_cell();
        take(row);
        row.clear();
        row_open = false;
    };
    while (i < text.size()) {
        char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    cell += '"';
                    i += 2;
                    continue;
                }
                quoted = false;
            } else {
                cell += c;
            }
            ++i;
            continue;
        }
        if (c == '"') {
            quoted = true;
            row_open = true;
        } else if (c == ',') {
            end_cell();
            row_open = true;
        } else if (c == '\r' || c == '\n') {
            if (row_open) end_row();  // blank lines are no records
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cell += c;
            row_open = true;
        }
        ++i;
    }
    if (row_open) end_row();
}

std::vector<Row> rows(std::string_view text, std::size_t max_cells) {
    std::vector<Row> out;
    each(text, [&](Row& row) { out.push_back(std::move(row)); }, max_cells);
    return out;
}

std::string field(std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string line(const Row& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += field(fields[i]);
    }
    out += '\n';
    return out;
}

}  // namespace brelvik::csv
