#pragma once
// The spreadsheet and data-table reader: each sheet of a workbook (.xlsx, .xlsm, .xls) or a
// delimited text file becomes a Table whose first row names the columns. Uploads are outside
// input, so every read is bounded: inflated bytes per zip entry and in total, cells per read,
// cell references inside the sheet grid. A file that breaks a bound or is not what its name
// says gives UnreadableTable, never a crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"

namespace brelvik {

// A file that cannot be read as a table: not a spreadsheet, broken, or beyond a safety bound.
// The message names the file and the problem and says what to do.
class UnreadableTable : public ValueError {
public:
    using ValueError::ValueError;
    std::string kind() const override { return "UnreadableTable"; }
};

// Text that decodes but holds no table: binary content, or no delimiter in the heading line.
class NotATable : public UnreadableTable {
public:
    using UnreadableTable::UnreadableTable;
    std::string kind() const override { return "NotATable"; }
};

struct Cell {
    enum class Kind : std::uint8_t { Empty, Text, Number, Date };
    // As the sheet shows it: whole numbers without ".0" (so a numeric "Position ID" matches a
    // text one), other numbers in their shortest exact form, dates as "YYYY-MM-DD HH:MM:SS".
    std::string text;
    double value = 0.0;  // the number of a Number cell
    Kind kind = Kind::Empty;

    bool empty() const { return kind == Kind::Empty; }
    bool is_number() const { return kind == Kind::Number; }
    bool is_date() const { return kind == Kind::Date; }
};

struct Table {
    std::vector<std::string> columns;           // the first row, trimmed
    std::vector<std::vector<Cell>> rows;         // may be shorter than `columns`; blank rows dropped

    // Index of the first column with this heading.
    std::optional<std::size_t> index(std::string_view column) const;
    bool has(std::string_view column) const { return index(column).has_value(); }
    // The cell, or an empty one when the row is short or the column is absent.
    static const Cell& at(const std::vector<Cell>& row, std::optional<std::size_t> column);
};

namespace tables {

// Bounds on one read. The defaults admit any genuine broker export many times over.
struct Limits {
    std::uint64_t entry_bytes = 256ull << 20;   // inflated bytes of one zip entry
    std::uint64_t total_bytes = 768ull << 20;   // inflated bytes of one workbook
    std::size_t cells = 6'000'000;              // cells kept by one workbook or text file
    std::uint64_t text_bytes = 64ull << 20;     // size of a delimited text file
};

// Excel's own grid: a reference beyond it is not a spreadsheet's.
inline constexpr std::uint32_t MAX_ROWS = 1'048'576;
inline constexpr std::uint32_t MAX_COLUMNS = 16'384;

// An open workbook. Reading a sheet streams it; nothing of a sheet is kept but its cells.
class Workbook {
public:
    explicit Workbook(const std::filesystem::path& path, Limits limits = {});
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    const std::vector<std::string>& sheet_names() const;
    bool has_sheet(std::string_view name) const;
    // The named sheet; `max_rows` counts the heading row, so 1 reads the headings alone.
    // KeyError when the workbook has no such sheet.
    Table sheet(std::string_view name, std::size_t max_rows = SIZE_MAX);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// True for names ending .xlsx, .xlsm or .xls in any case.
bool is_spreadsheet(const std::filesystem::path& path);

// Delimited text from bytes: BOM-UTF-8, UTF-8, Windows-1252 and Latin-1 tried in that order;
// delimiter , ; tab or | chosen by counting outside quotes; spaces after a delimiter ignored.
Table parse_delimited(std::string_view bytes, std::string_view shown_as, Limits limits = {});
Table read_delimited(const std::filesystem::path& path, Limits limits = {});

// The given sheet of a spreadsheet (or else its first), or a delimited text file.
Table read(const std::filesystem::path& path, std::optional<std::string> sheet = std::nullopt,
           Limits limits = {});

// Column letters of a reference ("AB12" -> 27, zero-based) and its row (one-based); nothing
// for a reference outside the sheet grid.
struct Ref {
    std::uint32_t row;
    std::uint32_t column;
};
std::optional<Ref> parse_ref(std::string_view ref);

// The number as a cell shows it: "12" for 12.0, "0.65", "-3.5".
std::string number_text(double x);

}  // namespace tables
}  // namespace brelvik
