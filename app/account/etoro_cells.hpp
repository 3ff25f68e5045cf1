#pragma once
// How the statement reader reads its cells, columns and sheets, shared by the files that turn the
// sheets into transactions and into the Ledger. Only the eToro reader includes it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "account/etoro_adapter.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"

namespace brelvik::etoro_cells {

// A number the statement wrote, as a number cell or as text; nothing for an empty, date or
// unreadable cell.
std::optional<double> number(const Cell& cell);
double number_or(const Cell& cell, double fallback);
// "X2", "x2" or "2"; empty and unreadable both count as 1.
double leverage_of(std::string_view text);
std::string stream_from_type(std::string_view type);

struct Columns {
    const Table& table;
    std::string sheet;
    std::optional<std::size_t> operator[](std::string_view name) const { return table.index(name); }
    void require(const std::vector<std::string>& names) const {
        std::vector<std::string> missing;
        for (const auto& n : names)
            if (!table.has(n)) missing.push_back(n);
        if (!missing.empty())
            throw KeyError(fmt::format(
                "the statement's '{}' sheet has no {} column - this is not an eToro account statement "
                "as Brelvik knows it; download the account statement from eToro again",
                sheet, join(missing, ", ")));
    }
};

const Table& sheet_of(const etoro_adapter::Sheets& sheets, std::string_view name);
std::string cell_text(const std::vector<Cell>& row, std::optional<std::size_t> column);
// Symbols for round trips: the text in trailing parentheses, or the whole action (no cut).
std::optional<std::string> parenthesised(std::string_view action);
std::string trip_symbol(std::string_view action);
// Position IDs of the still-open "Open Position" rows: neither closed on the Closed Positions
// sheet nor on a "Position closed" activity row.
std::vector<std::size_t> open_rows(const Table& closed, const Table& activity);

}  // namespace brelvik::etoro_cells
