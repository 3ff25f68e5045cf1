#pragma once
// The spreadsheet and data-table reader: each sheet of a workbook (.xlsx, .xlsm, .xls) or a
// delimited text file becomes a Table whose first row names the columns. Uploads are outside
// input, so every read is bounded: inflated bytes per zip entry and in total, cells per read,
// cell references inside the sheet grid. A file that breaks a bound or is not what its name
// says gives UnreadableTable, never a crash.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iosfwd>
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

// A cell's text. Up to 15 bytes (most numbers, labels and codes) are held in place; longer text
// sits in a counted block that copies share, so a workbook's shared string repeated in many
// cells is held once, and no copy can outlive the text it reads. Reads as a string_view;
// converts to std::string where a caller wants its own copy.
class CellText {
public:
    CellText() noexcept { set_inline_size(0); }
    CellText(std::string_view text) { assign(text); }
    CellText(const std::string& text) { assign(text); }
    CellText(const char* text) { assign(text); }
    CellText(const CellText& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        if (shared()) block()->holders.fetch_add(1, std::memory_order_relaxed);
    }
    CellText(CellText&& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        other.set_inline_size(0);
    }
    CellText& operator=(const CellText& other) noexcept {
        if (other.shared()) other.block()->holders.fetch_add(1, std::memory_order_relaxed);
        release();
        std::memcpy(raw_, other.raw_, sizeof raw_);
        return *this;
    }
    CellText& operator=(CellText&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(raw_, other.raw_, sizeof raw_);
            other.set_inline_size(0);
        }
        return *this;
    }
    ~CellText() { release(); }

    std::string_view view() const noexcept {
        if (shared()) {
            Block* b = block();
            return {b->bytes(), b->size};
        }
        return {reinterpret_cast<const char*>(raw_), raw_[LAST]};
    }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }
    const char* data() const noexcept { return view().data(); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size() == 0; }
    // True when the text lives in a block other copies may share.
    bool shared() const noexcept { return raw_[LAST] == BLOCK; }

    friend bool operator==(const CellText& a, const CellText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const CellText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const CellText& a, const char* b) noexcept { return a.view() == b; }
    friend bool operator==(const CellText& a, const std::string& b) noexcept { return a.view() == b; }

private:
    // The counted block long text lives in: its holders, its size, then its bytes.
    struct Block {
        std::atomic<std::size_t> holders;
        std::size_t size;
        char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
    };
    static constexpr std::size_t LAST = 15;
    static constexpr unsigned char BLOCK = 0xFF;

    void assign(std::string_view text);
    void release() noexcept {
        if (shared()) drop();
    }
    void drop() noexcept;
    Block* block() const noexcept {
        Block* b = nullptr;
        std::memcpy(&b, raw_, sizeof b);
        return b;
    }
    void set_inline_size(std::size_t n) noexcept { raw_[LAST] = static_cast<unsigned char>(n); }

    // Bytes 0-14 hold short text and byte 15 its length; or bytes 0-7 point at a Block and
    // byte 15 is BLOCK.
    alignas(8) unsigned char raw_[16];
};

std::ostream& operator<<(std::ostream& out, const CellText& text);

struct Cell {
    enum class Kind : std::uint8_t { Empty, Text, Number, Date };
    // As the sheet shows it: whole numbers without ".0" (so a numeric "Position ID" matches a
    // text one), other numbers in their shortest exact form, dates as "YYYY-MM-DD HH:MM:SS".
    CellText text;
    double value = 0.0;  // the number of a Number cell
    Kind kind = Kind::Empty;

    bool empty() const { return kind == Kind::Empty; }
    bool is_number() const { return kind == Kind::Number; }
    bool is_date() const { return kind == Kind::Date; }
};

struct Table {
    // The first row, trimmed. A blank heading is "", a column with no name: its cells are kept,
    // and a cell past the last heading widens `columns` with "" to reach it.
    std::vector<std::string> columns;
    std::vector<std::vector<Cell>> rows;         // may be shorter than `columns`; blank rows dropped
    // Why a reader that carried on with an empty table in this one's place could not read it,
    // so whoever needs the table can name the real problem rather than its missing columns.
    std::optional<std::string> unreadable = std::nullopt;
    // Data rows read past `Limits::keep_rows`: counted, not kept.
    std::size_t more_rows = 0;

    // Index of the first column with this heading; nothing for "", which names no column.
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
    // Text of the cells one workbook read keeps, each cell counted in full even where cells
    // share one string, so a small file repeating a long string everywhere is refused before
    // its callers copy it out cell by cell.
    std::uint64_t expanded_bytes = 256ull << 20;
    // Data rows kept; later rows are only counted (`Table::more_rows`), their cells still held
    // to `cells`, so a look at a file's headings and first rows costs no more than those rows.
    std::size_t keep_rows = SIZE_MAX;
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
