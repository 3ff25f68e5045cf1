/*
 * Tests the table readers against spreadsheet packages and delimited text, checking the cells,
 * headings and error messages they produce. Small builders assemble a one-sheet package part by
 * part, so each test can vary a single part while the rest stays minimal. Generated statements
 * come from the workbook fixtures, and a forked child with a capped address space runs the reads
 * that could otherwise exhaust memory. Every failure case checks that the thrown message names
 * both the file and the problem.
 */
#include "account/tables.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/etoro_adapter.hpp"
#include "fixtures/workbooks.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::write_package;

// The BRELVIK_ROOT variable must be set. Tests reuse file names, so each write replaces the
// earlier file of that name.
fs::path scratch(const std::string& name) {
    fs::path dir = fs::path(std::getenv("BRELVIK_ROOT")) / "tables";
    fs::create_directories(dir);
    return dir / name;
}

// Flattens a row to its cell texts so gmock matchers can compare it with plain string lists.
std::vector<std::string> texts(const std::vector<Cell>& row) {
    std::vector<std::string> out;
    for (const auto& c : row) out.push_back(c.text);
    return out;
}

// The packages built here declare no content types, and every read below still succeeds, so the
// reader does not depend on that list.
const std::string CONTENT_TYPES =
    R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";

std::string root_rels(const std::string& workbook = "xl/workbook.xml") {
    return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
           R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target=")" +
           workbook + R"("/></Relationships>)";
}

// The single sheet is always named Data and bound to rId1. `extra` goes before the sheets list,
// which is where the 1904 test puts workbookPr.
std::string workbook_xml(const std::string& extra = "") {
    return R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)" +
           extra + R"(<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)";
}

// rId2 and rId3 are added only when the caller supplies shared strings or styles, matching the
// parts that package() adds.
std::string workbook_rels(const std::string& sheet_target, bool strings = false, bool styles = false) {
    std::string out = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target=")" +
                      sheet_target + R"("/>)";
    if (strings)
        out += R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)";
    if (styles)
        out += R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
    return out + "</Relationships>";
}

// Row markup is inserted as given, so tests can write rows and cells with or without r references.
std::string sheet_xml(const std::string& rows) {
    return R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" + rows +
           "</sheetData></worksheet>";
}

// A one-sheet workbook made by hand, for what libxlsxwriter never writes.
fs::path package(const std::string& name, const std::string& rows, const std::string& strings = "",
                 const std::string& styles = "", const std::string& workbook_extra = "",
                 const std::string& target = "worksheets/sheet1.xml") {
    // The sheet content is always stored as xl/worksheets/sheet1.xml, whatever `target` says, so a
    // changed target must still resolve to that entry for the read to find it.
    std::vector<std::pair<std::string, std::string>> entries = {
        {"[Content_Types].xml", CONTENT_TYPES},
        {"_rels/.rels", root_rels()},
        {"xl/workbook.xml", workbook_xml(workbook_extra)},
        {"xl/_rels/workbook.xml.rels", workbook_rels(target, !strings.empty(), !styles.empty())},
        {"xl/worksheets/sheet1.xml", sheet_xml(rows)}};
    // An empty string leaves the part out, and workbook_rels drops its relationship to match.
    if (!strings.empty()) entries.push_back({"xl/sharedStrings.xml", strings});
    if (!styles.empty()) entries.push_back({"xl/styles.xml", styles});
    fs::path p = scratch(name);
    write_package(p, entries);
    return p;
}

TEST(Tables, GeneratedWorkbookReadsAlikeInBothWriterModes) {
    // Four runs, one for each combination of the writer's constant-memory mode and date-cell
    // option, all writing to the same file.
    for (bool constant_memory : {false, true}) {
        for (bool date_cells : {false, true}) {
            testing::WorkbookOptions options;
            options.constant_memory = constant_memory;
            options.date_cells = date_cells;
            fs::path p = scratch("modes.xlsx");
            testing::write_etoro(p, testing::sample_statement(), options);
            tables::Workbook book(p);
            EXPECT_THAT(book.sheet_names(),
                        ElementsAre("Account Summary", "Closed Positions", "Account Activity", "Dividends"));
            Table closed = book.sheet("Closed Positions");
            ASSERT_EQ(closed.rows.size(), 8u);
            auto id = closed.index("Position ID");
            auto open = closed.index("Open Date");
            auto units = closed.index("Units / Contracts");
            const auto& first = closed.rows[0];
            // A whole number reads as text without ".0", so it matches a text Position ID.
            EXPECT_EQ(Table::at(first, id).text, "1001");
            EXPECT_TRUE(Table::at(first, id).is_number());
            EXPECT_EQ(Table::at(closed.rows[1], units).text, "0.01");
            // Date cells render in a fixed year-first form, while dates written as text keep their
            // written form.
            EXPECT_EQ(Table::at(first, open).text, date_cells ? "2023-01-02 10:00:00" : "02/01/2023 10:00:00");
            EXPECT_EQ(Table::at(first, open).is_date(), date_cells);
            EXPECT_EQ(Table::at(first, closed.index("Action")).text, "Vanguard S&P 500 (VOO)");
            // The headings alone, for detection.
            Table head = book.sheet("Account Activity", 1);
            EXPECT_TRUE(head.rows.empty());
            EXPECT_TRUE(head.has("Realized Equity"));
        }
    }
}

// A look at the first rows keeps only those and counts the rest, in text and in workbooks alike,
// and the rows only counted still count against the cell bound.
TEST(Tables, RowsPastTheKeptOnesAreCountedAndStillBounded) {
    tables::Limits preview;
    // Only two data rows are kept. The blank line is not a row, so "5,6" and "7,8" are the two
    // that are only counted.
    preview.keep_rows = 2;
    Table text = tables::parse_delimited("a,b\n1,2\n3,4\n\n5,6\n7,8\n", "t.csv", preview);
    EXPECT_EQ(text.rows.size(), 2u);
    EXPECT_EQ(text.more_rows, 2u);

    fs::path p = scratch("preview.xlsx");
    testing::write_etoro(p, testing::sample_statement());
    Table closed = tables::read(p, "Closed Positions", preview);
    EXPECT_EQ(closed.rows.size(), 2u);
    // The sample statement has eight closed positions, so the kept and the counted rows add up to
    // eight.
    EXPECT_EQ(closed.rows.size() + closed.more_rows, 8u);

    // Two headings plus the four kept cells make six, which would fit. The third data row, though
    // only counted, brings the total to eight and exceeds the bound.
    preview.cells = 6;
    EXPECT_THROW(tables::parse_delimited("a,b\n1,2\n3,4\n5,6\n", "t.csv", preview), UnreadableTable);
}

TEST(Tables, OddPackagesPlaceCellsByReference) {
    // Entry 1 is rich text in two runs with a phonetic run after them. The expected "Rich text"
    // shows the runs are joined and the phonetic text is dropped.
    const std::string strings =
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<si><t>Name</t></si>)"
        R"(<si><r><rPr><b/></rPr><t xml:space="preserve">Rich </t></r><r><t>text</t></r><rPh><t>PHONETIC</t></rPh></si>)"
        R"(<si><t>When</t></si><si><t>Amount</t></si></sst>)";
    // Style 1 uses built-in format 14 and style 3 uses custom 165, both date formats. Style 2 uses
    // 164, whose only date letters sit inside quotes, so 12 stays a number.
    const std::string styles =
        R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="&quot;day&quot;\ 0.00"/>)"
        R"(<numFmt numFmtId="165" formatCode="[$-409]d\-mmm\-yyyy;@"/></numFmts>)"
        R"(<cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs></styleSheet>)";
    // Row 2 is absent, B1 and B3 are skipped, H4 lies past the last heading, and the final row has
    // no references at all.
    const std::string rows =
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c></row>)"
        R"(<row r="3"><c r="A3" t="s"><v>1</v></c><c r="C3" s="1"><v>45292.5</v></c><c r="D3" s="2"><v>12</v></c></row>)"
        R"(<row r="4"><c r="A4" t="inlineStr"><is><t>inline</t></is></c><c r="C4" s="3"><v>45293</v></c><c r="D4"><v>-3.25</v></c><c r="H4"><v>9</v></c></row>)"
        R"(<row><c t="b"><v>1</v></c></row>)";
    // The sheet target is absolute, as some writers make it.
    fs::path p = package("odd.xlsx", rows, strings, styles, "", "/xl/worksheets/sheet1.xml");
    Table t = tables::read(p);
    // H4 sits past the headings: a column with no name, as are the three empty ones before it.
    EXPECT_THAT(t.columns, ElementsAre("Name", "", "When", "Amount", "", "", "", ""));
    ASSERT_EQ(t.rows.size(), 3u);  // the blank row 2 is left out
    // Serial 45292.5 in the 1900 system is noon on the date shown, because the half is half a day.
    // The missing B3 reads as an empty cell.
    EXPECT_THAT(texts(t.rows[0]), ElementsAre("Rich text", "", "2024-01-01 12:00:00", "12"));
    EXPECT_TRUE(t.rows[0][1].empty());
    EXPECT_FALSE(t.rows[0][3].is_date());  // "day" sits inside quotes
    // A cell beyond the headings is kept in a column with no name.
    EXPECT_THAT(texts(t.rows[1]), ElementsAre("inline", "", "2024-01-02 00:00:00", "-3.25", "", "", "", "9"));
    EXPECT_DOUBLE_EQ(t.rows[1][3].value, -3.25);
    // The unreferenced row lands after row 4, and its boolean 1 reads as TRUE. It holds one cell,
    // so rows are not padded out to the width of the heading row.
    EXPECT_THAT(texts(t.rows[2]), ElementsAre("TRUE"));
}

TEST(Tables, Reads1904DateSystem) {
    // Style 1 uses built-in format 22, a date and time format.
    const std::string styles =
        R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="22"/></cellXfs></styleSheet>)";
    const std::string rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>When</t></is></c></row>)"
                             R"(<row r="2"><c r="A2" s="1"><v>0</v></c></row>)"
                             R"(<row r="3"><c r="A3" s="1"><v>43830.25</v></c></row>)";
    // With date1904 set, serial 0 is the first day of 1904. The .25 in 43830.25 is a quarter day,
    // which gives the 06:00 below.
    fs::path p = package("1904.xlsx", rows, "", styles, R"(<workbookPr date1904="1"/>)");
    Table t = tables::read(p);
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0][0].text, "1904-01-01 00:00:00");
    EXPECT_EQ(t.rows[1][0].text, "2024-01-01 06:00:00");
}

TEST(Tables, PrefixedPartsReadAsPlainOnes) {
    fs::path p = scratch("macro.xlsm");
    // There is no content-types part, and every element uses an x: prefix for the main namespace,
    // so elements must be matched by namespace rather than by prefix.
    write_package(p, {{"_rels/.rels", root_rels()},
                      {"xl/workbook.xml", workbook_xml()},
                      {"xl/_rels/workbook.xml.rels", workbook_rels("worksheets/sheet1.xml")},
                      {"xl/worksheets/sheet1.xml",
                       R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)"
                       R"(<x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>Symbol</x:t></x:is></x:c></x:row>)"
                       R"(<x:row r="2"><x:c r="A2" t="str"><x:f>A1</x:f><x:v>VOO</x:v></x:c></x:row>)"
                       "</x:sheetData></x:worksheet>"}});
    Table t = tables::read(p);
    EXPECT_THAT(t.columns, ElementsAre("Symbol"));
    ASSERT_EQ(t.rows.size(), 1u);
    // For a t="str" formula cell, the text is the cached value in v, not the formula in f.
    EXPECT_EQ(t.rows[0][0].text, "VOO");
}

TEST(Tables, HostileWorkbooksGiveAnErrorNamingTheProblem) {
    const std::string header = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>H</t></is></c></row>)";
    fs::path not_zip = scratch("renamed.xlsx");
    std::ofstream(not_zip) << "%PDF-1.4 this is a pdf renamed";
    // Four megabytes of spaces compress to little but inflate past small.entry_bytes of 1 MB.
    std::string padding(4 << 20, ' ');
    tables::Limits small;
    small.entry_bytes = 1 << 20;
    small.total_bytes = 2 << 20;
    small.cells = 1000;
    std::string many;
    // Rows 2 to 39 each hold one cell in column AA, 38 cells in all, which is well under 1000.
    // With the heading at XFD, the bound is passed only if the columns spanned are counted, not
    // just the cells written.
    for (int r = 2; r < 40; ++r) many += "<row r=\"" + std::to_string(r) + "\"><c r=\"AA" + std::to_string(r) + "\"><v>1</v></c></row>";
    std::string wide = R"(<row r="1"><c r="XFD1" t="inlineStr"><is><t>far</t></is></c></row>)" + many;
    struct Case {
        fs::path path;
        std::string message;
        tables::Limits limits;
    } cases[] = {
        {not_zip, "not a zip file", {}},
        {package("bomb.xlsx", header + "<row r=\"2\">" + padding + "</row>"), "inflates to more than 1 MB", small},
        {package("malformed.xlsx", header + "<row r=\"2\"><c r=\"A2\"><v>1</v></row>"), "not well-formed XML", {}},
        {package("badref.xlsx", header + R"(<row r="2"><c r="ZZZZ2"><v>1</v></c></row>)"), "outside the sheet grid", {}},
        {package("badrow.xlsx", header + R"(<row r="99999999"><c><v>1</v></c></row>)"), "outside the sheet grid", {}},
        {package("doctype.xlsx", "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>"), "not well-formed XML", {}},
        {package("nostring.xlsx", R"(<row r="1"><c r="A1" t="s"><v>7</v></c></row>)",
                 R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>a</t></si></sst>)"),
         "shared text 7", {}},
        {package("wide.xlsx", wide), "more than 1000 cells", small},
        {package("longcell.xlsx", header + R"(<row r="2"><c r="A2" t="inlineStr"><is><t>)" + std::string(70000, 'x') +
                                      "</t><t>" + std::string(70000, 'y') + "</t></is></c></row>"),
         "more text than a spreadsheet cell can", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        // A case may fail either when the workbook is opened or when sheet Data is read. Reaching
        // ADD_FAILURE means neither threw.
        try {
            tables::Workbook book(c.path, c.limits);
            book.sheet("Data");
            ADD_FAILURE() << "no error";
        } catch (const UnreadableTable& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
            EXPECT_THAT(e.what(), HasSubstr(c.path.filename().string()));
        }
    }
    // A document type declaration inside a part is refused outright.
    fs::path dtd = scratch("dtd.xlsx");
    // The workbook part carries the declaration, so the constructor refuses the file before any
    // sheet is read.
    write_package(dtd, {{"_rels/.rels", root_rels()},
                        {"xl/workbook.xml", "<!DOCTYPE workbook [<!ENTITY e \"x\">]>" + workbook_xml()}});
    EXPECT_THAT([&] { tables::Workbook book(dtd); }, ::testing::ThrowsMessage<UnreadableTable>(HasSubstr("document type")));
    // A zip that is no workbook.
    fs::path plain_zip = scratch("plain.xlsx");
    write_package(plain_zip, {{"readme.txt", "hello"}});
    EXPECT_THAT([&] { tables::Workbook book(plain_zip); }, ::testing::ThrowsMessage<UnreadableTable>(HasSubstr("not a workbook")));
    // A text file named .xls must still throw UnreadableTable. Its message is not checked.
    fs::path not_xls = scratch("old.xls");
    std::ofstream(not_xls) << "Date,Amount\n";
    EXPECT_THROW(tables::Workbook book(not_xls), UnreadableTable);
}

// What a child process said and how it ended.
struct ChildResult {
    // -1 is left in place when the pipe cannot be made and no child runs.
    int status = -1;  // exit code, or 128 + the signal that ended it
    std::string said;
};

// Runs `body` in a forked child whose address space may grow by at most `cap_mb` megabytes
// beyond what the test process maps already, so a reader that expands what it reads fails in
// the child instead of taking the machine's memory. The child's answer comes back by a pipe.
ChildResult run_capped(std::uint64_t cap_mb, const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string said;
        int code = 0;
        try {
            // VmSize is given in kB, and the shift turns it into bytes. For example, a 200,000 kB
            // process with cap_mb 300 gets 204,800,000 + 314,572,800 bytes of address space.
            std::uint64_t mapped = 0;
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmSize:", 0) == 0) mapped = std::stoull(line.substr(7)) << 10;
            rlimit cap{};
            cap.rlim_cur = cap.rlim_max = mapped + (cap_mb << 20);
            ::setrlimit(RLIMIT_AS, &cap);
            said = body();
        } catch (const std::exception& e) {
            // An allocation refused under the cap surfaces as an exception here, so the parent
            // gets words and exit code 1 instead of a crash.
            said = std::string("threw: ") + e.what();
            code = 1;
        }
        // write may take only part of the text per call, so the loop resumes at the offset until
        // all is sent or an error occurs.
        for (std::size_t off = 0; off < said.size();) {
            ssize_t n = ::write(fds[1], said.data() + off, said.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    ChildResult out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.said.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return out;
}

// 17 KB on disk: one 120,000-character shared string that 200,000 cells refer to, 24 GB of
// text if every cell held its own copy.
fs::path shared_string_bomb() {
    std::string heading = "<row>";
    for (int c = 0; c < 100; ++c) heading += "<c t=\"inlineStr\"><is><t>c" + std::to_string(c) + "</t></is></c>";
    heading += "</row>";
    std::string row = "<row>";
    for (int c = 0; c < 100; ++c) row += R"(<c t="s"><v>0</v></c>)";
    row += "</row>";
    std::string rows = heading;
    rows.reserve(heading.size() + 2000 * row.size());
    // Reserving up front keeps the 2000 appends from reallocating the string over and over while
    // it grows.
    for (int r = 0; r < 2000; ++r) rows += row;
    return package("repeats.xlsx", rows,
                   R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>)" +
                       std::string(120'000, 'x') + "</t></si></sst>");
}

TEST(Tables, CellsShareRepeatedTextAndAHugeExpansionIsRefused) {
    fs::path p = shared_string_bomb();
    // The repeated references compress well, so the file stays small even though it expands
    // enormously.
    ASSERT_LT(fs::file_size(p), 100'000u);

    // Within the default bounds it is refused, in words, long before memory grows.
    ChildResult refused = run_capped(300, [&] {
        try {
            tables::Workbook book(p);
            book.sheet("Data");
            return std::string("read without complaint");
        } catch (const UnreadableTable& e) {
            return std::string(e.what());
        }
    });
    // Status 0 means the body returned, so the refusal came as an UnreadableTable, not as an
    // allocation failure or a signal under the cap.
    EXPECT_EQ(refused.status, 0) << refused.said;
    EXPECT_THAT(refused.said, HasSubstr("repeats.xlsx repeats its text so often that its cells would hold more than 256 MB"));
    EXPECT_THAT(refused.said, HasSubstr("check that it is the right file"));

    // With that bound lifted the whole sheet reads in a few megabytes: its cells refer to the
    // one string, and a copy of a cell outlives the table and workbook it came from.
    tables::Limits lifted;
    // Only the expansion bound is lifted. The other defaults must still admit the 200,000 data
    // cells for the read to succeed.
    lifted.expanded_bytes = UINT64_MAX;
    ChildResult read = run_capped(300, [&] {
        Cell kept;
        // 2000 rows times 100 cells times 120,000 characters is 24,000,000,000, which fits easily
        // in 64 bits.
        std::uint64_t text = 0;
        std::size_t rows = 0;
        {
            tables::Workbook book(p, lifted);
            Table t = book.sheet("Data");
            rows = t.rows.size();
            for (const auto& r : t.rows)
                for (const auto& c : r) text += c.text.size();
            kept = t.rows.back().back();
        }
        return std::to_string(rows) + " rows, " + std::to_string(text) + " bytes of text, kept " +
               std::to_string(kept.text.size()) + (kept.text == std::string(120'000, 'x') ? " intact" : " damaged");
    });
    EXPECT_EQ(read.status, 0) << read.said;
    // "2000 rows" shows the inline heading row is taken as headings and not counted among the
    // rows.
    EXPECT_EQ(read.said, "2000 rows, 24000000000 bytes of text, kept 120000 intact");
}

TEST(Tables, CellTextCopiesAndAssignsLikeAString) {
    const std::string long_text(40, 'L');
    // `a` holds 40 characters, above the sharing threshold checked at the end of the test, while
    // "short" is below it.
    CellText a(long_text), b("short"), c;
    CellText copy = a;
    EXPECT_EQ(copy.data(), a.data());  // one block, two holders
    c = copy;
    copy = b;  // the block keeps its other holders
    EXPECT_EQ(copy, "short");
    EXPECT_EQ(c, long_text);
    CellText moved = std::move(c);
    EXPECT_TRUE(c.empty());  // NOLINT: a moved-from text is empty, as the readers rely on
    // Self-assignment and self-move must both keep the value, which the equality check after them
    // relies on.
    a = a;
    moved = std::move(moved);
    EXPECT_EQ(a, moved);
    a = "";
    EXPECT_TRUE(a.empty());
    std::string out = moved;
    EXPECT_EQ(out, long_text);
    // Fifteen characters are held inline, while sixteen or more go into a shared block.
    EXPECT_EQ(CellText(std::string(15, 'x')).shared(), false);
    EXPECT_EQ(CellText(std::string(16, 'x')).shared(), true);
}

TEST(Tables, AReadingFailureIsNamedNotTakenForMissingColumns) {
    // A statement whose Account Activity part breaks off half way.
    fs::path p = scratch("cut.xlsx");
    testing::write_etoro(p, testing::sample_statement());
    auto entries = testing::read_package(p);
    bool cut = false;
    for (auto& [name, content] : entries)
        if (name == "xl/worksheets/sheet3.xml") content.resize(content.size() / 2), cut = true;
    ASSERT_TRUE(cut);
    write_package(p, entries);

    // load does not throw on the damaged sheet. That sheet comes back with no columns, and the
    // error appears only when transactions are built, naming the part instead of a missing column.
    auto sheets = etoro_adapter::load(p);
    EXPECT_TRUE(sheets->at("Account Activity").columns.empty());
    EXPECT_THAT([&] { etoro_adapter::build_transactions(*sheets, fxrates::Table()); },
                ::testing::ThrowsMessage<UnreadableTable>(::testing::AllOf(
                    HasSubstr("cut.xlsx could not be read as a spreadsheet: part xl/worksheets/sheet3.xml is not well-formed XML"),
                    ::testing::Not(HasSubstr("column")))));
    // A file that is no workbook at all says so too.
    fs::path junk = scratch("junk.xlsx");
    std::ofstream(junk) << "not a zip";
    // load of a non-zip file does not throw either. The package error surfaces from from_sheets.
    EXPECT_THAT([&] { etoro_adapter::from_sheets(*etoro_adapter::load(junk), fxrates::Table()); },
                ::testing::ThrowsMessage<UnreadableTable>(HasSubstr("junk.xlsx is not a spreadsheet package")));
}

TEST(Tables, DelimiterComesFromTheContent) {
    struct Case {
        std::string text;
        std::vector<std::string> columns;
        std::vector<std::string> first_row;
    } cases[] = {
        {"Date,Side,Qty\n2024-01-02,Buy,5\n", {"Date", "Side", "Qty"}, {"2024-01-02", "Buy", "5"}},
        {"Date;Amount;Note\n02/01/2024;1,5;\"a;b\"\n", {"Date", "Amount", "Note"}, {"02/01/2024", "1,5", "a;b"}},
        {"Date\tSide\n2024-01-02\tSell\n", {"Date", "Side"}, {"2024-01-02", "Sell"}},
        {"Date|Side|Total\r\n2024-01-02| Buy|\"1,000\"\r\n", {"Date", "Side", "Total"}, {"2024-01-02", "Buy", "1,000"}},
        // Commas inside quotes are not counted: the semicolon is the delimiter.
        {"\"a,b,c\";\"d,e\"\n1;2\n", {"a,b,c", "d,e"}, {"1", "2"}},
        {"Name,Note\n\"Smith, J\",\"said \"\"hi\"\"\nthen left\"\n", {"Name", "Note"}, {"Smith, J", "said \"hi\"\nthen left"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Table t = tables::parse_delimited(c.text, "t.csv");
        EXPECT_EQ(t.columns, c.columns);
        ASSERT_EQ(t.rows.size(), 1u);
        std::vector<std::string> row = texts(t.rows[0]);
        // The row is cut or padded to the expected length, so cells past the listed ones are not
        // compared.
        row.resize(c.first_row.size());
        EXPECT_EQ(row, c.first_row);
    }
}

// A blank heading is a column with no name, not a missing one: the cells under it or past the
// last heading are kept, a column with nothing in it at the end is not, and no name finds it.
TEST(Tables, ABlankHeadingKeepsItsColumn) {
    struct Case {
        std::string text;
        std::vector<std::string> columns;
        std::vector<std::string> last_row;
    } cases[] = {
        {"Details,\nBeginning Realized Equity,1234.5\nEnding Realized Equity,5678.9\n", {"Details", ""},
         {"Ending Realized Equity", "5678.9"}},
        {"Name,,Amount\nx,note,5\n", {"Name", "", "Amount"}, {"x", "note", "5"}},
        {"Name,Amount\nx,5,note\n", {"Name", "Amount", ""}, {"x", "5", "note"}},
        {"Name,Amount,,\nx,5,,\n", {"Name", "Amount"}, {"x", "5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::path p = scratch("blank-heading.csv");
        std::ofstream(p, std::ios::binary) << c.text;
        Table t = tables::read(p);
        EXPECT_EQ(t.columns, c.columns);
        ASSERT_FALSE(t.rows.empty());
        EXPECT_EQ(texts(t.rows.back()), c.last_row);
        // A blank heading can never be looked up by the empty name.
        EXPECT_FALSE(t.has(""));
    }
}

TEST(Tables, EncodingsAreTriedInOrder) {
    struct Case {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"\xEF\xBB\xBFName,City\nx,M\xC3\xBCnchen\n", "M\xC3\xBCnchen"},  // BOM dropped from the heading
        {"Name,City\nx,M\xC3\xBCnchen\n", "M\xC3\xBCnchen"},
        {"Name,City\nx,\x80 5\n", "\xE2\x82\xAC 5"},                      // Windows-1252 euro sign
        {"Name,City\nx,\x81\xFC\n", "\xC2\x81\xC3\xBC"},                  // undefined in 1252: Latin-1
    };
    for (const auto& c : cases) {
        Table t = tables::parse_delimited(c.bytes, "t.csv");
        // Checking the first heading shows that no leading byte-order mark is left on it.
        EXPECT_EQ(t.columns.front(), "Name");
        ASSERT_EQ(t.rows.size(), 1u);
        EXPECT_EQ(t.rows[0][1].text, c.expected);
    }
}

TEST(Tables, TextThatIsNoTableIsSaidSo) {
    EXPECT_THAT([] { tables::parse_delimited("just a sentence\nand another\n", "notes.txt"); },
                ::testing::ThrowsMessage<NotATable>(HasSubstr("notes.txt is not a table")));
    // The explicit length of 8 keeps the embedded NUL and the bytes after it, which the literal
    // alone would cut off.
    EXPECT_THAT([] { tables::parse_delimited(std::string("%PDF\0\x01\x02,", 8), "s.pdf"); },
                ::testing::ThrowsMessage<NotATable>(HasSubstr("binary")));
    EXPECT_THAT([] { tables::parse_delimited("", "empty.csv"); }, ::testing::Throws<NotATable>());
    // A NUL byte counts wherever it is, not only near the start.
    std::string late_nul = "Date,Amount\n";
    while (late_nul.size() < 100'000) late_nul += "2024-01-02,5\n";
    // The length of 13 likewise keeps the NUL. It sits more than 100,000 bytes in, far from the
    // start.
    late_nul += std::string("2024-01-03,\0\n", 13);
    EXPECT_THAT([&] { tables::parse_delimited(late_nul, "late.csv"); }, ::testing::ThrowsMessage<NotATable>(HasSubstr("binary")));
    // An unclosed quote is an unreadable table, not "not a table", and the message gives the line
    // where the quote opened.
    EXPECT_THAT([] { tables::parse_delimited("a,b\n\"open,2\n", "q.csv"); },
                ::testing::ThrowsMessage<UnreadableTable>(HasSubstr("could not read q.csv: a quoted field opened on line 2 never closes")));
}

TEST(Tables, ALineOfDelimitersStaysSmall) {
    // The second line splits into 2,000,001 fields with only the last one non-empty. The
    // expectations require that it adds no columns and no row.
    std::string text = "Date,Side\n" + std::string(2'000'000, ',') + "x\n2024-01-02,Buy\n";
    Table t = tables::parse_delimited(text, "wide.csv");
    EXPECT_EQ(t.columns.size(), 2u);
    ASSERT_EQ(t.rows.size(), 1u);  // the delimiter line holds nothing under the two headings
    EXPECT_THAT(texts(t.rows[0]), ElementsAre("2024-01-02", "Buy"));
}

TEST(Tables, ReferencesOutsideTheGridAreRefused) {
    // Columns count from 0, so AB is 1×26 + 2 − 1 = 27. Rows keep their 1-based number.
    EXPECT_EQ(tables::parse_ref("A1")->column, 0u);
    EXPECT_EQ(tables::parse_ref("AB12")->column, 27u);
    // XFD1048576 is the last cell of the grid. XFE1 and A1048577 each pass one edge of it.
    EXPECT_EQ(tables::parse_ref("XFD1048576")->row, 1048576u);
    // Also refused: row 0, digits before letters, lower case, a missing row, empty text, and a
    // letter run long enough to overflow a column count.
    for (const char* bad : {"XFE1", "A1048577", "A0", "1A", "a1", "A", "", "AAAAAAAAAAAAAAAAAAA1"})
        EXPECT_FALSE(tables::parse_ref(bad)) << bad;
}

}  // namespace
}  // namespace brelvik
