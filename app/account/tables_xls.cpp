// The legacy .xls workbook, read through freexl. Its grid is sized from the dimensions the file
// declares, so those are checked against the cell budget before any sheet is opened.
#include <algorithm>

#include <fmt/format.h>
#include <freexl.h>

#include "account/tables_formats.hpp"

namespace brelvik::tables::formats {
namespace {

namespace fs = std::filesystem;

class XlsBook : public Book {
public:
    XlsBook(const fs::path& path, const Limits& limits) : file(shown(path)) {
        // The metadata pass first: freexl sizes each sheet's grid from its declared dimensions,
        // so a file declaring a huge empty grid is refused before that memory is asked for.
        const void* info = nullptr;
        if (freexl_open_info(path.c_str(), &info) != FREEXL_OK) {
            if (info) freexl_close(info);
            fail_open(path);
        }
        unsigned int count = 0;
        freexl_get_info(info, FREEXL_BIFF_SHEET_COUNT, &count);
        std::uint64_t grid = 0;
        for (unsigned int n = 0; n < count && n < 65535; ++n) {
            auto i = static_cast<unsigned short>(n);
            if (freexl_select_active_worksheet(info, i) != FREEXL_OK) continue;
            unsigned int rows = 0;
            unsigned short columns = 0;
            if (freexl_worksheet_dimensions(info, &rows, &columns) == FREEXL_OK)
                grid += static_cast<std::uint64_t>(rows) * columns;
        }
        freexl_close(info);
        if (grid > limits.cells)
            throw UnreadableTable(fmt::format(
                "{} declares more than {} cells, far more than any statement - check that it is the "
                "right file, or export a shorter period",
                file, limits.cells));
        if (freexl_open(path.c_str(), &handle) != FREEXL_OK) {
            if (handle) freexl_close(handle);
            handle = nullptr;
            fail_open(path);
        }
        freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count);
        for (unsigned int n = 0; n < count && n < 65535; ++n) {
            auto i = static_cast<unsigned short>(n);
            const char* name = nullptr;
            names_.emplace_back(freexl_get_worksheet_name(handle, i, &name) == FREEXL_OK && name ? name : "");
        }
    }
    ~XlsBook() override {
        if (handle) freexl_close(handle);
    }
    XlsBook(const XlsBook&) = delete;
    XlsBook& operator=(const XlsBook&) = delete;

    const std::vector<std::string>& names() const override { return names_; }

    Table sheet(std::size_t index, std::size_t max_rows, CellBudget& budget) override {
        TableBuilder builder(budget, max_rows);
        if (freexl_select_active_worksheet(handle, static_cast<unsigned short>(index)) != FREEXL_OK)
            return builder.take();
        unsigned int rows = 0;
        unsigned short columns = 0;
        if (freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK) return builder.take();
        if (static_cast<std::uint64_t>(rows) * columns > budget.limit) budget.take(budget.limit + 1);
        for (unsigned int r = 0; r < rows && !builder.done(); ++r) {
            std::vector<Cell> row;
            unsigned short width = static_cast<unsigned short>(std::min<std::size_t>(columns, builder.width()));
            row.reserve(width);
            for (unsigned short c = 0; c < width; ++c) {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK) continue;
                Cell cell;
                switch (v.type) {
                    case FREEXL_CELL_INT:
                        cell.kind = Cell::Kind::Number;
                        cell.value = v.value.int_value;
                        cell.text = number_text(cell.value);
                        break;
                    case FREEXL_CELL_DOUBLE:
                        cell.kind = Cell::Kind::Number;
                        cell.value = v.value.double_value;
                        cell.text = number_text(cell.value);
                        break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                    case FREEXL_CELL_TIME:
                        if (v.value.text_value && *v.value.text_value) {
                            cell.kind = Cell::Kind::Text;
                            cell.text = v.value.text_value;
                        }
                        break;
                    case FREEXL_CELL_DATE:
                        cell.kind = Cell::Kind::Date;
                        cell.text = std::string(v.value.text_value ? v.value.text_value : "") + " 00:00:00";
                        break;
                    case FREEXL_CELL_DATETIME:
                        cell.kind = Cell::Kind::Date;
                        cell.text = v.value.text_value ? v.value.text_value : "";
                        break;
                    default:
                        break;
                }
                if (cell.empty()) continue;
                budget.take_text(cell.text.size());
                if (c >= row.size()) row.resize(c + 1u);
                row[c] = std::move(cell);
            }
            builder.add(std::move(row));
        }
        return builder.take();
    }

private:
    const void* handle = nullptr;
    std::string file;
    std::vector<std::string> names_;

    [[noreturn]] void fail_open(const fs::path& path) const {
        std::error_code ec;
        if (!fs::exists(path, ec))
            throw OSError(fmt::format("could not open {}: the file is missing or cannot be read", file));
        throw UnreadableTable(fmt::format(
            "{} is not a readable .xls workbook - open it in a spreadsheet program and save it as "
            ".xlsx or CSV, or export it again",
            file));
    }
};
}  // namespace

std::unique_ptr<Book> open_xls(const std::filesystem::path& path, const Limits& limits) {
    return std::make_unique<XlsBook>(path, limits);
}

}  // namespace brelvik::tables::formats
