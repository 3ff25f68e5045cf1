// The table readers' shared part: Table, the dispatch by kind of file, and the small helpers
// every format uses. Each format lives in its own file: tables_zip.cpp (the container),
// tables_xlsx.cpp, tables_xls.cpp and tables_delimited.cpp.
#include "account/tables.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <ostream>

#include <fmt/format.h>

#include "account/tables_formats.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"

namespace brelvik {

namespace fs = std::filesystem;

// ---- CellText ------------------------------------------------------------------------------

void CellText::assign(std::string_view text) {
    // Up to 15 bytes fit inline, with the length in byte 15; BLOCK is never a valid inline length,
    // so it cannot be mistaken for one.
    if (text.size() < LAST + 1) {
        // Guarded because an empty view's data() may be null, and memcpy from null is undefined
        // even for zero bytes.
        if (!text.empty()) std::memcpy(raw_, text.data(), text.size());
        set_inline_size(text.size());
        return;
    }
    // Header and bytes share one allocation; the count starts at 1 for this holder, and the
    // pointer goes into the first bytes.
    void* memory = ::operator new(sizeof(Block) + text.size());
    Block* b = new (memory) Block{{1}, text.size()};
    std::memcpy(b->bytes(), text.data(), text.size());
    std::memcpy(raw_, &b, sizeof b);
    raw_[LAST] = BLOCK;
}

void CellText::drop() noexcept {
    Block* b = block();
    // fetch_sub returns the old count, so only the holder that takes it from 1 to 0 frees the
    // block; acq_rel makes the other holders' reads finish first.
    if (b->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        b->~Block();
        ::operator delete(b);
    }
}

std::ostream& operator<<(std::ostream& out, const CellText& text) { return out << text.view(); }

// ---- Table ---------------------------------------------------------------------------------

std::optional<std::size_t> Table::index(std::string_view column) const {
    if (column.empty()) return std::nullopt;  // a blank heading names nothing to look up
    // With duplicate headings, the first match wins.
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == column) return i;
    return std::nullopt;
}

const Cell& Table::at(const std::vector<Cell>& row, std::optional<std::size_t> column) {
    // A static that lives for the whole program, so the returned reference stays valid.
    static const Cell blank;
    if (!column || *column >= row.size()) return blank;
    return row[*column];
}

namespace tables {

std::string number_text(double x) {
    if (std::isfinite(x) && x == std::floor(x) && std::abs(x) < 1e15) {
        // Covers −0.0 too, which "{:.0f}" would print as "-0".
        if (x == 0.0) return "0";
        return fmt::format("{:.0f}", x);
    }
    return repr(x);
}

// Capital letters only: "AB" is 1 × 26 + 2 = 28, returned zero-based as 27; checking the bounds
// after each character keeps the accumulators from overflowing.
std::optional<Ref> parse_ref(std::string_view ref) {
    std::size_t i = 0;
    std::uint64_t column = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
        column = column * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
        if (column > MAX_COLUMNS) return std::nullopt;
        ++i;
    }
    // Needs at least one letter followed by at least one digit.
    if (i == 0 || i == ref.size()) return std::nullopt;
    std::uint64_t row = 0;
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9') return std::nullopt;
        row = row * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        if (row > MAX_ROWS) return std::nullopt;
    }
    if (row == 0) return std::nullopt;
    return Ref{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column - 1)};
}

bool is_spreadsheet(const fs::path& path) {
    std::string ext = lower(path.extension().string());
    return ext == ".xlsx" || ext == ".xlsm" || ext == ".xls";
}

namespace formats {

std::string shown(const fs::path& path) { return path.filename().string(); }

void CellBudget::over() const {
    throw UnreadableTable(fmt::format(
        "{} holds more than {} cells, far more than any statement - check that it is the "
        "right file, or export a shorter period",
        file, limit));
}

void CellBudget::text_over() const {
    throw UnreadableTable(fmt::format(
        "{} repeats its text so often that its cells would hold more than {} MB of text, far more "
        "than any statement - check that it is the right file, or export it again from the broker",
        file, text_limit >> 20));
}

// Memory running out part way through a read is the file's doing (genuine statements sit far
// inside every bound), so it is said in words about the file rather than escaping as
// std::bad_alloc into a message about something else.
template <class Read>
auto guarded(const std::string& file, Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        throw UnreadableTable(fmt::format(
            "{} could not be read: memory ran out part way through it - close other programs and try "
            "again; if it happens again, check that it is the right file or export a shorter period",
            file));
    }
}

}  // namespace formats

// ---- Workbook ------------------------------------------------------------------------------

struct Workbook::Impl {
    formats::CellBudget budget;
    std::unique_ptr<formats::Book> book;
};

Workbook::Workbook(const fs::path& path, Limits limits)
    : impl_(std::make_unique<Impl>(
          Impl{formats::CellBudget{limits.cells, 0, formats::shown(path), limits.expanded_bytes, 0, limits.keep_rows},
               nullptr})) {
    std::string ext = lower(path.extension().string());
    // ".xls" goes to the binary reader; any other name, .xlsx or .xlsm, to the zip-based one.
    impl_->book = formats::guarded(impl_->budget.file, [&] {
        return ext == ".xls" ? formats::open_xls(path, limits) : formats::open_xlsx(path, limits);
    });
}

Workbook::~Workbook() = default;

const std::vector<std::string>& Workbook::sheet_names() const { return impl_->book->names(); }

bool Workbook::has_sheet(std::string_view name) const {
    const auto& names = sheet_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

Table Workbook::sheet(std::string_view name, std::size_t max_rows) {
    const auto& names = sheet_names();
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
        throw KeyError(fmt::format("{} has no sheet named '{}'", impl_->budget.file, name));
    return formats::guarded(impl_->budget.file, [&] {
        // The sheet's position in sheet_names picks it; every sheet read passes this same budget
        // object.
        return impl_->book->sheet(static_cast<std::size_t>(it - names.begin()), max_rows, impl_->budget);
    });
}

Table read(const fs::path& path, std::optional<std::string> sheet, Limits limits) {
    // Any name that is not a spreadsheet is read as delimited text.
    if (!is_spreadsheet(path)) return formats::guarded(formats::shown(path), [&] { return read_delimited(path, limits); });
    Workbook book(path, limits);
    if (sheet) return book.sheet(*sheet);
    if (book.sheet_names().empty())
        throw UnreadableTable(fmt::format("{} has no sheets - export the statement again", formats::shown(path)));
    // With no sheet named, the first one is read.
    return book.sheet(book.sheet_names().front());
}

}  // namespace tables
}  // namespace brelvik
