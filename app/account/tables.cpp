#include "account/tables.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <freexl.h>
#include <libxml/xmlreader.h>
#include <zip.h>

#include "core/dates.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"

namespace brelvik {

namespace fs = std::filesystem;

std::optional<std::size_t> Table::index(std::string_view column) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == column) return i;
    return std::nullopt;
}

const Cell& Table::at(const std::vector<Cell>& row, std::optional<std::size_t> column) {
    static const Cell blank;
    if (!column || *column >= row.size()) return blank;
    return row[*column];
}

namespace tables {

std::string number_text(double x) {
    if (std::isfinite(x) && x == std::floor(x) && std::abs(x) < 1e15) {
        if (x == 0.0) return "0";
        return fmt::format("{:.0f}", x);
    }
    return repr(x);
}

std::optional<Ref> parse_ref(std::string_view ref) {
    std::size_t i = 0;
    std::uint64_t column = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
        column = column * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
        if (column > MAX_COLUMNS) return std::nullopt;
        ++i;
    }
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

}  // namespace tables

namespace {

using tables::Limits;

std::string shown(const fs::path& path) { return path.filename().string(); }

// Counts the cells one read keeps, so a sheet padded out with references cannot fill memory.
struct CellBudget {
    std::size_t limit;
    std::size_t used = 0;
    std::string file;
    void take(std::size_t n) {
        used += n;
        if (used > limit)
            throw UnreadableTable(fmt::format(
                "{} holds more than {} cells, far more than any statement - check that it is the "
                "right file, or export a shorter period",
                file, limit));
    }
};

// Builds a Table from rows arriving in order: the first non-blank row names the columns, cells
// beyond the headings are dropped (nothing names them), blank rows are left out.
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
        if (row.size() > table_.columns.size()) row.resize(table_.columns.size());
        while (!row.empty() && row.back().empty()) row.pop_back();
        if (row.empty()) return;
        budget_.take(row.size());
        table_.rows.push_back(std::move(row));
        ++rows_seen_;
    }

    // How wide a row may usefully grow: unbounded for the headings, the headings after.
    std::size_t width() const { return headed_ ? table_.columns.size() : tables::MAX_COLUMNS; }

    Table take() { return std::move(table_); }

private:
    CellBudget& budget_;
    std::size_t max_rows_;
    std::size_t rows_seen_ = 0;
    bool headed_ = false;
    Table table_;
};

// ---- dates -------------------------------------------------------------------------------

std::string date_time_text(std::chrono::sys_days day, long seconds) {
    Date d{day};
    return fmt::format("{} {:02}:{:02}:{:02}", dates::iso(d), seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

// A spreadsheet serial as a date-time, in the 1900 system (with its phantom 29 February 1900)
// or the 1904 system. Nothing for values no calendar date can have.
std::optional<std::string> serial_date(double serial, bool date1904) {
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return std::nullopt;
    double whole = std::floor(serial);
    long seconds = std::lround((serial - whole) * 86400.0);
    long days = static_cast<long>(whole);
    if (seconds >= 86400) {
        seconds -= 86400;
        ++days;
    }
    using namespace std::chrono;
    sys_days base;
    if (date1904) {
        base = sys_days{year{1904} / January / 1};
    } else if (days < 61) {
        // Serials 1..59 count from 1 January 1900; 60 is the day Excel believes was 29 February.
        base = sys_days{year{1899} / December / 31};
        if (days == 60) days = 59;
    } else {
        base = sys_days{year{1899} / December / 30};
    }
    return date_time_text(base + std::chrono::days{days}, seconds);
}

// "123" or "-45": digits without a leading zero, short enough to be exact in a double.
bool plain_integer(std::string_view v) {
    std::size_t i = !v.empty() && v.front() == '-' ? 1 : 0;
    if (v.size() == i || v.size() - i > 15 || (v[i] == '0' && v.size() - i > 1)) return false;
    for (std::size_t k = i; k < v.size(); ++k)
        if (v[k] < '0' || v[k] > '9') return false;
    return !(v == "-0");
}

// Built-in number formats that show a date or a date-time.
bool builtin_date_format(int id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A custom format shows a date when a day or year part appears outside quoted text, bracketed
// modifiers ([Red], [$-409]) and escaped characters.
bool custom_date_format(std::string_view code) {
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (quoted) {
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            auto close = code.find(']', i);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == 'd' || c == 'D' || c == 'y' || c == 'Y') {
            return true;
        }
    }
    return false;
}

// ---- the zip package ----------------------------------------------------------------------

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct Package {
    std::unique_ptr<zip_t, ZipCloser> zip;
    std::string file;
    Limits limits;
    std::uint64_t inflated = 0;  // across every entry read from this package

    bool has(const std::string& entry) const {
        return zip_name_locate(zip.get(), entry.c_str(), ZIP_FL_NOCASE) >= 0;
    }
};

// One entry streamed to libxml2, its inflated bytes counted against both caps as they arrive.
struct EntryReader {
    Package* package;
    std::unique_ptr<zip_file_t, ZipFileCloser> file;
    std::string entry;
    std::uint64_t read = 0;
    std::string failure;  // set when a cap or libzip stopped the stream

    static int callback(void* context, char* buffer, int len) {
        auto* self = static_cast<EntryReader*>(context);
        if (len <= 0) return 0;
        zip_int64_t n = zip_fread(self->file.get(), buffer, static_cast<zip_uint64_t>(len));
        if (n < 0) {
            self->failure = fmt::format("part {} is damaged ({})", self->entry,
                                        zip_error_strerror(zip_file_get_error(self->file.get())));
            return -1;
        }
        self->read += static_cast<std::uint64_t>(n);
        self->package->inflated += static_cast<std::uint64_t>(n);
        if (self->read > self->package->limits.entry_bytes) {
            self->failure = fmt::format("part {} inflates to more than {} MB", self->entry,
                                        self->package->limits.entry_bytes >> 20);
            return -1;
        }
        if (self->package->inflated > self->package->limits.total_bytes) {
            self->failure = fmt::format("its parts inflate to more than {} MB", self->package->limits.total_bytes >> 20);
            return -1;
        }
        return static_cast<int>(n);
    }
};

// A streaming pass over one XML part. Element and attribute names are local names, so a
// prefixed document (x:row, x:c) reads as a plain one.
class XmlPart {
public:
    XmlPart(Package& package, const std::string& entry) : package_(package) {
        zip_file_t* f = zip_fopen(package.zip.get(), entry.c_str(), ZIP_FL_NOCASE);
        if (!f) throw UnreadableTable(damaged(fmt::format("part {} cannot be opened", entry)));
        source_.package = &package;
        source_.file.reset(f);
        source_.entry = entry;
        // No network, no DTD loading, no entity substitution: a part is data, never a fetch.
        reader_ = xmlReaderForIO(&EntryReader::callback, nullptr, &source_, entry.c_str(), nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_COMPACT);
        if (!reader_) throw UnreadableTable(damaged(fmt::format("part {} cannot be read", entry)));
        xmlTextReaderSetStructuredErrorHandler(reader_, &XmlPart::on_error, this);
    }
    ~XmlPart() {
        if (reader_) xmlFreeTextReader(reader_);
    }
    XmlPart(const XmlPart&) = delete;
    XmlPart& operator=(const XmlPart&) = delete;

    // Advances to the next node; false at the end. Throws on malformed XML or a broken cap.
    bool next() {
        int r = xmlTextReaderRead(reader_);
        if (r == 1) {
            type_ = xmlTextReaderNodeType(reader_);
            if (type_ == XML_READER_TYPE_DOCUMENT_TYPE)
                throw UnreadableTable(damaged(fmt::format("part {} carries a document type declaration", source_.entry)));
            return true;
        }
        if (r == 0 && source_.failure.empty() && error_.empty()) return false;
        if (!source_.failure.empty()) throw UnreadableTable(damaged(source_.failure));
        throw UnreadableTable(damaged(fmt::format("part {} is not well-formed XML ({})", source_.entry,
                                                  error_.empty() ? std::string("unreadable") : error_)));
    }

    int type() const { return type_; }
    bool element() const { return type_ == XML_READER_TYPE_ELEMENT; }
    bool end_element() const { return type_ == XML_READER_TYPE_END_ELEMENT; }
    bool text() const {
        return type_ == XML_READER_TYPE_TEXT || type_ == XML_READER_TYPE_CDATA ||
               type_ == XML_READER_TYPE_WHITESPACE || type_ == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
    }
    bool empty_element() const { return xmlTextReaderIsEmptyElement(reader_) == 1; }
    int depth() const { return xmlTextReaderDepth(reader_); }
    // The local name, interned in the reader's dictionary: hot loops compare it by address
    // against names interned once with intern().
    const xmlChar* name() const { return xmlTextReaderConstLocalName(reader_); }
    const xmlChar* intern(const char* local) { return xmlTextReaderConstString(reader_, BAD_CAST local); }
    bool is(const char* local) const {
        const xmlChar* name = xmlTextReaderConstLocalName(reader_);
        return name && std::strcmp(reinterpret_cast<const char*>(name), local) == 0;
    }
    std::string_view value() const {
        const xmlChar* v = xmlTextReaderConstValue(reader_);
        return v ? std::string_view(reinterpret_cast<const char*>(v)) : std::string_view();
    }
    // Calls f(local name, value) for each attribute of the current element.
    template <class F>
    void attributes(F&& f) {
        if (xmlTextReaderMoveToFirstAttribute(reader_) != 1) return;
        do {
            const xmlChar* n = xmlTextReaderConstLocalName(reader_);
            const xmlChar* v = xmlTextReaderConstValue(reader_);
            f(std::string_view(n ? reinterpret_cast<const char*>(n) : ""),
              std::string_view(v ? reinterpret_cast<const char*>(v) : ""));
        } while (xmlTextReaderMoveToNextAttribute(reader_) == 1);
        xmlTextReaderMoveToElement(reader_);
    }

    std::string damaged(const std::string& what) const {
        return fmt::format("{} could not be read as a spreadsheet: {} - open it in a spreadsheet "
                           "program and save it again as .xlsx, or export it again",
                           package_.file, what);
    }

private:
    static void on_error(void* self, xmlErrorPtr error) {
        auto* part = static_cast<XmlPart*>(self);
        if (part->error_.empty() && error && error->message)
            part->error_ = std::string(trim(error->message)) + fmt::format(" at line {}", error->line);
    }

    Package& package_;
    EntryReader source_;
    xmlTextReaderPtr reader_ = nullptr;
    int type_ = 0;
    std::string error_;
};

// "xl/worksheets/../sharedStrings.xml" -> "xl/sharedStrings.xml"; absolute targets lose their
// leading slash. Only used as a name inside the package, never as a file system path.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
    std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
                                                                   : std::string(base_dir) + std::string(target);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        auto slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        std::string part = joined.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

std::string dir_of(const std::string& entry) {
    auto slash = entry.rfind('/');
    return slash == std::string::npos ? std::string() : entry.substr(0, slash + 1);
}

std::string rels_of(const std::string& entry) {
    auto slash = entry.rfind('/');
    std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
    return dir_of(entry) + "_rels/" + name + ".rels";
}

// More relationships or sheets than any workbook has: a package built to fill memory.
constexpr std::size_t MAX_PARTS = 100'000;

struct Relationship {
    std::string type;
    std::string target;
};

std::unordered_map<std::string, Relationship> read_rels(Package& package, const std::string& entry) {
    std::unordered_map<std::string, Relationship> out;
    if (!package.has(entry)) return out;
    XmlPart part(package, entry);
    std::string base = dir_of(entry.substr(0, entry.find("_rels/")));
    while (part.next()) {
        if (!part.element() || !part.is("Relationship")) continue;
        std::string id, type, target;
        bool external = false;
        part.attributes([&](std::string_view n, std::string_view v) {
            if (n == "Id") id = v;
            else if (n == "Type") type = v;
            else if (n == "Target") target = v;
            else if (n == "TargetMode") external = v == "External";
        });
        if (!external && !id.empty()) out[id] = {type, resolve_target(base, target)};
        if (out.size() > MAX_PARTS)
            throw UnreadableTable(part.damaged(fmt::format("part {} lists more than {} relationships", entry, MAX_PARTS)));
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// ---- the xlsx workbook ---------------------------------------------------------------------

// A spreadsheet cell holds at most 32,767 characters; four bytes each in UTF-8 at the most.
constexpr std::size_t MAX_CELL_BYTES = 32'767 * 4;

std::string too_long(std::string_view where) {
    return fmt::format("a cell in {} holds more text than a spreadsheet cell can", where);
}

struct XlsxBook {
    Package package;
    std::string workbook_entry = "xl/workbook.xml";
    std::vector<std::string> names;
    std::vector<std::string> sheet_entries;
    std::string shared_entry;
    std::string styles_entry;
    bool date1904 = false;
    bool strings_loaded = false;
    std::vector<std::string> strings;
    std::vector<bool> date_styles;  // by cell style index

    XlsxBook(const fs::path& path, Limits limits) {
        // libxml2 must set up its globals once before threads use it; page builds read
        // workbooks from several threads at once.
        static std::once_flag xml_ready;
        std::call_once(xml_ready, [] { xmlInitParser(); });
        package.file = shown(path);
        package.limits = limits;
        int error = 0;
        zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
        if (!z) {
            if (error == ZIP_ER_NOENT || error == ZIP_ER_OPEN || error == ZIP_ER_READ)
                throw OSError(fmt::format("could not open {}: the file is missing or cannot be read", package.file));
            throw UnreadableTable(fmt::format(
                "{} is not a spreadsheet package (it is not a zip file, whatever its name says) - "
                "export the statement again as .xlsx, or save it as CSV",
                package.file));
        }
        package.zip.reset(z);

        for (const auto& [id, rel] : read_rels(package, "_rels/.rels"))
            if (ends_with(rel.type, "/officeDocument")) workbook_entry = rel.target;
        if (!package.has(workbook_entry))
            throw UnreadableTable(fmt::format(
                "{} is a zip file but not a workbook (it has no {}) - export the statement again as .xlsx",
                package.file, workbook_entry));

        auto rels = read_rels(package, rels_of(workbook_entry));
        for (const auto& [id, rel] : rels) {
            if (ends_with(rel.type, "/sharedStrings")) shared_entry = rel.target;
            if (ends_with(rel.type, "/styles")) styles_entry = rel.target;
        }
        std::string base = dir_of(workbook_entry);
        if (shared_entry.empty() && package.has(base + "sharedStrings.xml")) shared_entry = base + "sharedStrings.xml";
        if (styles_entry.empty() && package.has(base + "styles.xml")) styles_entry = base + "styles.xml";

        XmlPart part(package, workbook_entry);
        int position = 0;
        while (part.next()) {
            if (!part.element()) continue;
            if (part.is("workbookPr")) {
                part.attributes([&](std::string_view n, std::string_view v) {
                    if (n == "date1904") date1904 = v == "1" || v == "true";
                });
            } else if (part.is("sheet")) {
                ++position;
                std::string name, id;
                part.attributes([&](std::string_view n, std::string_view v) {
                    if (n == "name") name = v;
                    else if (n == "id") id = v;
                });
                auto rel = rels.find(id);
                std::string entry = rel != rels.end() ? rel->second.target
                                                      : fmt::format("{}worksheets/sheet{}.xml", base, position);
                names.push_back(name);
                if (names.size() > MAX_PARTS)
                    throw UnreadableTable(part.damaged(fmt::format("it lists more than {} sheets", MAX_PARTS)));
                sheet_entries.push_back(entry);
            }
        }
    }

    void load_styles() {
        if (styles_entry.empty() || !package.has(styles_entry)) return;
        XmlPart part(package, styles_entry);
        std::map<int, bool> custom;
        bool in_xfs = false;
        while (part.next()) {
            if (part.element() && part.is("numFmt")) {
                int id = -1;
                std::string code;
                part.attributes([&](std::string_view n, std::string_view v) {
                    if (n == "numFmtId") std::from_chars(v.data(), v.data() + v.size(), id);
                    else if (n == "formatCode") code = v;
                });
                if (custom.size() < 65536) custom[id] = custom_date_format(code);  // Excel keeps far fewer
            } else if (part.element() && part.is("cellXfs")) {
                in_xfs = !part.empty_element();
            } else if (part.end_element() && part.is("cellXfs")) {
                in_xfs = false;
            } else if (in_xfs && part.element() && part.is("xf")) {
                int id = 0;
                part.attributes([&](std::string_view n, std::string_view v) {
                    if (n == "numFmtId") std::from_chars(v.data(), v.data() + v.size(), id);
                });
                auto c = custom.find(id);
                date_styles.push_back(c != custom.end() ? c->second : builtin_date_format(id));
                if (date_styles.size() > 65536) break;  // more styles than Excel allows
            }
        }
    }

    void load_strings(CellBudget& budget) {
        strings_loaded = true;
        load_styles();
        if (shared_entry.empty() || !package.has(shared_entry)) return;
        XmlPart part(package, shared_entry);
        std::string current;
        bool in_si = false, in_t = false;
        int phonetic_depth = -1;
        while (part.next()) {
            if (part.element()) {
                if (part.is("si")) {
                    in_si = true;
                    current.clear();
                    if (part.empty_element()) {
                        in_si = false;
                        budget.take(1);
                        strings.emplace_back();
                    }
                } else if (part.is("rPh") && !part.empty_element()) {
                    phonetic_depth = part.depth();
                } else if (part.is("t") && !part.empty_element()) {
                    in_t = true;
                }
            } else if (part.end_element()) {
                if (part.is("t")) {
                    in_t = false;
                } else if (part.is("rPh")) {
                    phonetic_depth = -1;
                } else if (part.is("si")) {
                    in_si = false;
                    // Strings count against the cell budget: a table of a million tiny strings
                    // costs memory even before any cell refers to them.
                    budget.take(1);
                    strings.push_back(std::move(current));
                    current.clear();
                }
            } else if (part.text() && in_si && in_t && phonetic_depth < 0) {
                current += part.value();
                if (current.size() > MAX_CELL_BYTES) throw UnreadableTable(part.damaged(too_long("shared text")));
            }
        }
    }

    Table sheet(std::size_t index, std::size_t max_rows, CellBudget& budget) {
        if (!strings_loaded) load_strings(budget);
        const std::string& entry = sheet_entries[index];
        if (!package.has(entry))
            throw UnreadableTable(fmt::format(
                "{} could not be read as a spreadsheet: sheet '{}' is listed but its part {} is missing - "
                "export the statement again",
                package.file, names[index], entry));
        XmlPart part(package, entry);
        TableBuilder builder(budget, max_rows);

        std::vector<Cell> row;
        std::uint32_t row_number = 0;
        bool in_row = false;
        // The cell being read.
        bool in_cell = false, in_value = false, in_inline = false, in_t = false;
        int phonetic_depth = -1;
        std::uint32_t column = 0;
        std::string type, value;
        int style = -1;
        std::uint32_t next_column = 0;

        auto bad_ref = [&](std::string_view ref) {
            return UnreadableTable(part.damaged(fmt::format(
                "sheet '{}' has a cell reference '{}' outside the sheet grid", names[index], truncate_ref(ref))));
        };

        auto finish_cell = [&] {
            Cell cell = make_cell(type, value, style, index);
            if (cell.empty()) return;
            if (column >= builder.width()) return;
            if (column >= row.size()) {
                budget.take(column + 1 - row.size());
                // resize() alone grows to the exact size, reallocating at every cell of a row.
                if (column >= row.capacity())
                    row.reserve(std::min<std::size_t>(builder.width(), std::max<std::size_t>(column + 1, 2 * row.capacity() + 8)));
                row.resize(column + 1);
            }
            row[column] = std::move(cell);
        };

        const xmlChar* const ROW = part.intern("row");
        const xmlChar* const C = part.intern("c");
        const xmlChar* const V = part.intern("v");
        const xmlChar* const IS = part.intern("is");
        const xmlChar* const T = part.intern("t");
        const xmlChar* const RPH = part.intern("rPh");
        const xmlChar* const SHEET_DATA = part.intern("sheetData");
        while (part.next()) {
            if (part.element()) {
                const xmlChar* name = part.name();
                if (name == ROW) {
                    std::uint32_t r = row_number + 1;
                    part.attributes([&](std::string_view n, std::string_view v) {
                        if (n != "r") return;
                        std::uint64_t parsed = 0;
                        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
                        if (ec != std::errc() || p != v.data() + v.size() || parsed == 0 || parsed > tables::MAX_ROWS)
                            throw bad_ref(v);
                        r = static_cast<std::uint32_t>(parsed);
                    });
                    row_number = r;
                    row.clear();
                    next_column = 0;
                    in_row = !part.empty_element();
                } else if (name == C && in_row) {
                    type.clear();
                    value.clear();
                    style = -1;
                    column = next_column;
                    part.attributes([&](std::string_view n, std::string_view v) {
                        if (n == "r") {
                            auto ref = tables::parse_ref(v);
                            if (!ref) throw bad_ref(v);
                            column = ref->column;
                        } else if (n == "t") {
                            type = v;
                        } else if (n == "s") {
                            std::from_chars(v.data(), v.data() + v.size(), style);
                        }
                    });
                    next_column = column + 1;
                    if (part.empty_element()) continue;
                    in_cell = true;
                } else if (in_cell && name == V) {
                    in_value = !part.empty_element();
                } else if (in_cell && name == IS) {
                    in_inline = !part.empty_element();
                } else if (in_inline && name == RPH && !part.empty_element()) {
                    phonetic_depth = part.depth();
                } else if (in_inline && name == T) {
                    in_t = !part.empty_element();
                }
            } else if (part.end_element()) {
                const xmlChar* name = part.name();
                if (name == V) {
                    in_value = false;
                } else if (name == T) {
                    in_t = false;
                } else if (name == RPH) {
                    phonetic_depth = -1;
                } else if (name == IS) {
                    in_inline = false;
                } else if (name == C && in_cell) {
                    in_cell = false;
                    finish_cell();
                } else if (name == ROW && in_row) {
                    in_row = false;
                    builder.add(std::move(row));
                    row.clear();
                    if (builder.done()) break;
                } else if (name == SHEET_DATA) {
                    break;
                }
            } else if (part.text()) {
                if (in_value || (in_inline && in_t && phonetic_depth < 0)) {
                    value += part.value();
                    if (value.size() > MAX_CELL_BYTES) throw UnreadableTable(part.damaged(too_long(names[index])));
                }
            }
        }
        return builder.take();
    }

    static std::string truncate_ref(std::string_view ref) {
        return std::string(ref.substr(0, 24)) + (ref.size() > 24 ? "..." : "");
    }

    bool date_style(int style) const {
        return style >= 0 && static_cast<std::size_t>(style) < date_styles.size() && date_styles[style];
    }

    Cell make_cell(const std::string& type, std::string& value, int style, std::size_t sheet) {
        Cell cell;
        if (type == "s") {
            std::size_t i = 0;
            auto v = trim(value);
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), i);
            if (ec != std::errc() || p != v.data() + v.size() || i >= strings.size())
                throw UnreadableTable(fmt::format(
                    "{} could not be read as a spreadsheet: sheet '{}' refers to shared text {} that is "
                    "not there - save it again as .xlsx or export it again",
                    package.file, names[sheet], truncate_ref(v)));
            cell.text = strings[i];
        } else if (type == "inlineStr" || type == "str" || type == "e") {
            cell.text = std::move(value);
        } else if (type == "b") {
            cell.text = trim(value) == "1" ? "TRUE" : "FALSE";
        } else if (type == "d") {
            auto day = dates::parse_iso_prefix(trim(value));
            if (day) {
                cell.kind = Cell::Kind::Date;
                std::string_view v = trim(value);
                std::string time = v.size() >= 19 ? std::string(v.substr(11, 8)) : std::string("00:00:00");
                cell.text = dates::iso(*day) + " " + time;
                return cell;
            }
            cell.text = std::move(value);
        } else {
            auto v = trim(value);
            if (v.empty()) return cell;
            double x = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
            if (ec != std::errc() || p != v.data() + v.size()) {
                cell.text = std::move(value);
            } else if (date_style(style)) {
                if (auto text = serial_date(x, date1904)) {
                    cell.kind = Cell::Kind::Date;
                    cell.value = x;
                    cell.text = std::move(*text);
                    return cell;
                }
                cell.kind = Cell::Kind::Number;
                cell.value = x;
                cell.text = tables::number_text(x);
                return cell;
            } else {
                cell.kind = Cell::Kind::Number;
                cell.value = x;
                // A plain integer is already written as the cell shows it.
                if (plain_integer(v)) cell.text = v;
                else cell.text = tables::number_text(x);
                return cell;
            }
        }
        cell.kind = cell.text.empty() ? Cell::Kind::Empty : Cell::Kind::Text;
        return cell;
    }
};

// ---- the legacy xls workbook ----------------------------------------------------------------

struct XlsBook {
    const void* handle = nullptr;
    std::string file;
    std::vector<std::string> names;

    XlsBook(const fs::path& path, Limits limits) : file(shown(path)) {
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
            names.emplace_back(freexl_get_worksheet_name(handle, i, &name) == FREEXL_OK && name ? name : "");
        }
    }
    ~XlsBook() {
        if (handle) freexl_close(handle);
    }

    [[noreturn]] void fail_open(const fs::path& path) const {
        std::error_code ec;
        if (!fs::exists(path, ec))
            throw OSError(fmt::format("could not open {}: the file is missing or cannot be read", file));
        throw UnreadableTable(fmt::format(
            "{} is not a readable .xls workbook - open it in a spreadsheet program and save it as "
            ".xlsx or CSV, or export it again",
            file));
    }

    Table sheet(std::size_t index, std::size_t max_rows, CellBudget& budget) const {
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
                        cell.text = tables::number_text(cell.value);
                        break;
                    case FREEXL_CELL_DOUBLE:
                        cell.kind = Cell::Kind::Number;
                        cell.value = v.value.double_value;
                        cell.text = tables::number_text(cell.value);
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
                if (c >= row.size()) row.resize(c + 1u);
                row[c] = std::move(cell);
            }
            builder.add(std::move(row));
        }
        return builder.take();
    }
};

// ---- delimited text ---------------------------------------------------------------------------

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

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
            if (fields.size() < tables::MAX_COLUMNS) fields.push_back(std::move(field));
            field.clear();
            at_field_start = true;
            ++i;
        } else if (c == '\n' || c == '\r') {
            if (fields.size() < tables::MAX_COLUMNS) fields.push_back(std::move(field));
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
        if (fields.size() < tables::MAX_COLUMNS) fields.push_back(std::move(field));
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

// ---- Workbook ------------------------------------------------------------------------------

namespace tables {

struct Workbook::Impl {
    Limits limits;
    CellBudget budget;
    std::unique_ptr<XlsxBook> xlsx;
    std::unique_ptr<XlsBook> xls;
    const std::vector<std::string>& names() const { return xlsx ? xlsx->names : xls->names; }
};

Workbook::Workbook(const fs::path& path, Limits limits)
    : impl_(std::make_unique<Impl>(Impl{limits, CellBudget{limits.cells, 0, shown(path)}, nullptr, nullptr})) {
    std::string ext = lower(path.extension().string());
    if (ext == ".xls")
        impl_->xls = std::make_unique<XlsBook>(path, limits);
    else
        impl_->xlsx = std::make_unique<XlsxBook>(path, limits);
}

Workbook::~Workbook() = default;

const std::vector<std::string>& Workbook::sheet_names() const { return impl_->names(); }

bool Workbook::has_sheet(std::string_view name) const {
    const auto& names = sheet_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

Table Workbook::sheet(std::string_view name, std::size_t max_rows) {
    const auto& names = sheet_names();
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
        throw KeyError(fmt::format("{} has no sheet named '{}'", impl_->budget.file, name));
    auto index = static_cast<std::size_t>(it - names.begin());
    if (impl_->xlsx) return impl_->xlsx->sheet(index, max_rows, impl_->budget);
    return impl_->xls->sheet(index, max_rows, impl_->budget);
}

Table parse_delimited(std::string_view bytes, std::string_view shown_as, Limits limits) {
    if (bytes.substr(0, std::min<std::size_t>(bytes.size(), 65536)).find('\0') != std::string_view::npos)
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

Table read(const fs::path& path, std::optional<std::string> sheet, Limits limits) {
    if (!is_spreadsheet(path)) return read_delimited(path, limits);
    Workbook book(path, limits);
    if (sheet) return book.sheet(*sheet);
    if (book.sheet_names().empty())
        throw UnreadableTable(fmt::format("{} has no sheets - export the statement again", shown(path)));
    return book.sheet(book.sheet_names().front());
}

}  // namespace tables
}  // namespace brelvik
