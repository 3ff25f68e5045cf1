#pragma once
// What the table readers' format files share, and nothing outside app/account/tables*.cpp
// includes: the cell budget and the row builder every format fills, the workbook interface the
// dispatch holds, and the zip container the xlsx reader streams its parts from.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "account/tables.hpp"
#include "core/text.hpp"

struct zip;
struct zip_file;

namespace brelvik::tables::formats {

// The file as messages name it: its name alone, never the folder it sits in.
std::string shown(const std::filesystem::path& path);

// Counts the cells one read keeps, so a sheet padded out with references cannot fill memory,
// and the text they would hold if each had its own copy, so cells sharing one long string
// cannot make every caller that copies them out do so.
struct CellBudget {
    std::size_t limit;
    std::size_t used = 0;
    std::string file;
    std::uint64_t text_limit = UINT64_MAX;
    std::uint64_t text_used = 0;
    std::size_t keep_rows = SIZE_MAX;  // data rows a table keeps; the rest are counted
    void take(std::size_t n) {
        used += n;
        if (used > limit) over();
    }
    void take_text(std::size_t bytes) {
        text_used += bytes;
        if (text_used > text_limit) text_over();
    }
    [[noreturn]] void over() const;
    [[noreturn]] void text_over() const;
};

// Builds a Table from rows arriving in order: the first non-blank row names the columns, blank
// rows are left out. A heading cell left blank is a column with no name, not a missing one: a
// cell under it, or past the last heading, is kept and the headings reach it as "" (trailing
// columns with nothing in them are trimmed, as are trailing blank headings with nothing under
// them). Rows reach no further than the sheet grid; the cell budget bounds the rest.
class TableBuilder {
public:
    TableBuilder(CellBudget& budget, std::size_t max_rows) : budget_(budget), max_rows_(max_rows) {}

    // True once the caller may stop reading.
    bool done() const { return rows_seen_ >= max_rows_; }

    void add(std::vector<Cell>&& row) {
        while (!row.empty() && row.back().empty()) row.pop_back();
        if (row.empty()) return;
        if (!headed_) {
            headed_ = true;
            budget_.take(row.size());
            table_.columns.reserve(row.size());
            for (auto& cell : row) table_.columns.emplace_back(trim(cell.text));
            ++rows_seen_;
            return;
        }
        budget_.take(row.size());
        ++rows_seen_;
        if (table_.rows.size() >= budget_.keep_rows) {
            ++table_.more_rows;
            return;
        }
        // Cells past the last heading sit in columns with no name.
        if (row.size() > table_.columns.size()) table_.columns.resize(row.size());
        table_.rows.push_back(std::move(row));
    }

    // How wide a row may grow: the sheet grid, headings or not.
    std::size_t width() const { return MAX_COLUMNS; }

    Table take() { return std::move(table_); }

private:
    CellBudget& budget_;
    std::size_t max_rows_;
    std::size_t rows_seen_ = 0;
    bool headed_ = false;
    Table table_;
};

// An open workbook of either kind, as the dispatch sees it.
class Book {
public:
    virtual ~Book() = default;
    virtual const std::vector<std::string>& names() const = 0;
    // The sheet at `index` in names(), its cells counted against `budget`.
    virtual Table sheet(std::size_t index, std::size_t max_rows, CellBudget& budget) = 0;
};

std::unique_ptr<Book> open_xlsx(const std::filesystem::path& path, const Limits& limits);
std::unique_ptr<Book> open_xls(const std::filesystem::path& path, const Limits& limits);

// ---- the zip container (tables_zip.cpp) ---------------------------------------------------

// An opened zip package. Every byte inflated from it counts against the workbook's cap.
class Package {
public:
    // OSError when the file cannot be read; UnreadableTable when it is not a zip file.
    Package(const std::filesystem::path& path, const Limits& limits);
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool has(const std::string& entry) const;
    const std::string& file() const { return file_; }

private:
    friend class PackageEntry;
    struct Closer {
        void operator()(zip* z) const;
    };
    std::unique_ptr<zip, Closer> zip_;
    std::string file_;
    Limits limits_;
    std::uint64_t inflated_ = 0;  // across every entry read from this package
};

// One entry's inflated bytes, counted against the entry's cap and the package's as they arrive.
class PackageEntry {
public:
    PackageEntry() = default;
    ~PackageEntry();
    PackageEntry(const PackageEntry&) = delete;
    PackageEntry& operator=(const PackageEntry&) = delete;

    // False when the package has no such entry or it cannot be opened.
    bool open(Package& package, const std::string& entry);
    // Up to `len` bytes into `buffer`: their count, 0 at the end, -1 once a cap or libzip
    // stopped the stream (failure() says which).
    int read(char* buffer, int len);
    const std::string& entry() const { return entry_; }
    const std::string& failure() const { return failure_; }

private:
    struct Closer {
        void operator()(zip_file* f) const;
    };
    Package* package_ = nullptr;
    std::unique_ptr<zip_file, Closer> file_;
    std::string entry_;
    std::uint64_t read_ = 0;
    std::string failure_;
};

}  // namespace brelvik::tables::formats
