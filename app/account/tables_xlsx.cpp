// The .xlsx / .xlsm workbook: its parts read with libxml2's streaming reader from the zip
// container, shared strings and styles loaded once, date-styled numbers shown as dates. A sheet
// never becomes a DOM; only its cells are kept.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <libxml/xmlreader.h>

#include "account/tables_formats.hpp"
#include "core/dates.hpp"

namespace brelvik::tables::formats {
namespace {

namespace fs = std::filesystem;

// ---- dates -------------------------------------------------------------------------------

// "YYYY-MM-DD HH:MM:SS", written in place: a date cell's text needs no scratch string.
CellText date_time_text(std::chrono::sys_days day, long seconds) {
    char text[32];
    char* end = fmt::format_to_n(text, sizeof text, "{} {:02}:{:02}:{:02}", dates::iso(Date{day}), seconds / 3600,
                                 (seconds / 60) % 60, seconds % 60)
                    .out;
    return CellText(std::string_view(text, static_cast<std::size_t>(end - text)));
}

// A spreadsheet serial as a date-time, in the 1900 system (with its phantom 29 February 1900)
// or the 1904 system. Nothing for values no calendar date can have.
std::optional<CellText> serial_date(double serial, bool date1904) {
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

// ---- parts and relationships ----------------------------------------------------------------

// A streaming pass over one XML part. Element and attribute names are local names, so a
// prefixed document (x:row, x:c) reads as a plain one.
class XmlPart {
public:
    XmlPart(Package& package, const std::string& entry) : package_(package) {
        if (!source_.open(package, entry))
            throw UnreadableTable(damaged(fmt::format("part {} cannot be opened", entry)));
        // No network, no DTD loading, no entity substitution: a part is data, never a fetch.
        reader_ = xmlReaderForIO(&XmlPart::pull, nullptr, &source_, entry.c_str(), nullptr,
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
                throw UnreadableTable(damaged(fmt::format("part {} carries a document type declaration", source_.entry())));
            return true;
        }
        if (r == 0 && source_.failure().empty() && error_.empty()) return false;
        if (!source_.failure().empty()) throw UnreadableTable(damaged(source_.failure()));
        throw UnreadableTable(damaged(fmt::format("part {} is not well-formed XML ({})", source_.entry(),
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
                           package_.file(), what);
    }

private:
    static int pull(void* entry, char* buffer, int len) { return static_cast<PackageEntry*>(entry)->read(buffer, len); }
    static void on_error(void* self, xmlErrorPtr error) {
        auto* part = static_cast<XmlPart*>(self);
        if (part->error_.empty() && error && error->message)
            part->error_ = std::string(trim(error->message)) + fmt::format(" at line {}", error->line);
    }

    Package& package_;
    PackageEntry source_;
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

class XlsxBook : public Book {
public:
    XlsxBook(const fs::path& path, const Limits& limits) : package(path, limits) {
        // libxml2 must set up its globals once before threads use it; page builds read
        // workbooks from several threads at once.
        static std::once_flag xml_ready;
        std::call_once(xml_ready, [] { xmlInitParser(); });

        for (const auto& [id, rel] : read_rels(package, "_rels/.rels"))
            if (ends_with(rel.type, "/officeDocument")) workbook_entry = rel.target;
        if (!package.has(workbook_entry))
            throw UnreadableTable(fmt::format(
                "{} is a zip file but not a workbook (it has no {}) - export the statement again as .xlsx",
                package.file(), workbook_entry));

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
                names_.push_back(name);
                if (names_.size() > MAX_PARTS)
                    throw UnreadableTable(part.damaged(fmt::format("it lists more than {} sheets", MAX_PARTS)));
                sheet_entries.push_back(entry);
            }
        }
    }

    const std::vector<std::string>& names() const override { return names_; }

    Table sheet(std::size_t index, std::size_t max_rows, CellBudget& budget) override {
        if (!strings_loaded) load_strings(budget);
        const std::string& entry = sheet_entries[index];
        if (!package.has(entry))
            throw UnreadableTable(fmt::format(
                "{} could not be read as a spreadsheet: sheet '{}' is listed but its part {} is missing - "
                "export the statement again",
                package.file(), names_[index], entry));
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
        std::size_t last_width = 0;

        auto bad_ref = [&](std::string_view ref) {
            return UnreadableTable(part.damaged(fmt::format(
                "sheet '{}' has a cell reference '{}' outside the sheet grid", names_[index], truncate_ref(ref))));
        };

        auto finish_cell = [&] {
            Cell cell = make_cell(type, value, style, index);
            if (cell.empty()) return;
            if (column >= builder.width()) return;
            budget.take_text(cell.text.size());
            if (column >= row.size()) {
                budget.take(column + 1 - row.size());
                // resize() alone grows to the exact size, reallocating at every cell of a row.
                // The row before is the best guess at this one's width; it was counted against
                // the budget, so a sparse sheet cannot reserve much more than it holds.
                if (column >= row.capacity())
                    row.reserve(std::min<std::size_t>(
                        builder.width(), std::max<std::size_t>({column + 1u, 2 * row.capacity() + 8, last_width})));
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
                        if (ec != std::errc() || p != v.data() + v.size() || parsed == 0 || parsed > MAX_ROWS)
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
                            auto ref = parse_ref(v);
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
                    last_width = row.size();
                    builder.add(std::move(row));
                    row.clear();
                    if (builder.done()) break;
                } else if (name == SHEET_DATA) {
                    break;
                }
            } else if (part.text()) {
                if (in_value || (in_inline && in_t && phonetic_depth < 0)) {
                    value += part.value();
                    if (value.size() > MAX_CELL_BYTES) throw UnreadableTable(part.damaged(too_long(names_[index])));
                }
            }
        }
        return builder.take();
    }

private:
    Package package;
    std::string workbook_entry = "xl/workbook.xml";
    std::vector<std::string> names_;
    std::vector<std::string> sheet_entries;
    std::string shared_entry;
    std::string styles_entry;
    bool date1904 = false;
    bool strings_loaded = false;
    std::vector<CellText> strings;
    std::vector<bool> date_styles;  // by cell style index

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
                    strings.emplace_back(std::string_view(current));
                    current.clear();
                }
            } else if (part.text() && in_si && in_t && phonetic_depth < 0) {
                current += part.value();
                if (current.size() > MAX_CELL_BYTES) throw UnreadableTable(part.damaged(too_long("shared text")));
            }
        }
    }

    static std::string truncate_ref(std::string_view ref) {
        return std::string(ref.substr(0, 24)) + (ref.size() > 24 ? "..." : "");
    }

    bool date_style(int style) const {
        return style >= 0 && static_cast<std::size_t>(style) < date_styles.size() && date_styles[style];
    }

    Cell make_cell(const std::string& type, const std::string& value, int style, std::size_t sheet) {
        Cell cell;
        if (type == "s") {
            std::size_t i = 0;
            auto v = trim(value);
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), i);
            if (ec != std::errc() || p != v.data() + v.size() || i >= strings.size())
                throw UnreadableTable(fmt::format(
                    "{} could not be read as a spreadsheet: sheet '{}' refers to shared text {} that is "
                    "not there - save it again as .xlsx or export it again",
                    package.file(), names_[sheet], truncate_ref(v)));
            // A reference to the one copy: a string repeated in every cell costs no more.
            cell.text = strings[i];
        } else if (type == "inlineStr" || type == "str" || type == "e") {
            cell.text = CellText(std::string_view(value));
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
            cell.text = CellText(std::string_view(value));
        } else {
            auto v = trim(value);
            if (v.empty()) return cell;
            // The stored value in the file's own notation, read strictly: anything else is kept
            // as text. read_number is for text as people write it ("$1,234.50"), not for this.
            double x = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
            if (ec != std::errc() || p != v.data() + v.size()) {
                cell.text = CellText(std::string_view(value));
            } else if (date_style(style)) {
                if (auto text = serial_date(x, date1904)) {
                    cell.kind = Cell::Kind::Date;
                    cell.value = x;
                    cell.text = std::move(*text);
                    return cell;
                }
                cell.kind = Cell::Kind::Number;
                cell.value = x;
                cell.text = number_text(x);
                return cell;
            } else {
                cell.kind = Cell::Kind::Number;
                cell.value = x;
                // A plain integer is already written as the cell shows it.
                if (plain_integer(v)) cell.text = CellText(v);
                else cell.text = number_text(x);
                return cell;
            }
        }
        cell.kind = cell.text.empty() ? Cell::Kind::Empty : Cell::Kind::Text;
        return cell;
    }
};

}  // namespace

std::unique_ptr<Book> open_xlsx(const std::filesystem::path& path, const Limits& limits) {
    return std::make_unique<XlsxBook>(path, limits);
}

}  // namespace brelvik::tables::formats
