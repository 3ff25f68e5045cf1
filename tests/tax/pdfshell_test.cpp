#include "tax/pdfshell.hpp"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "fixtures/process.hpp"

namespace brelvik::pdfshell {
namespace {

namespace fs = std::filesystem;

fs::path root() { return fs::path(std::getenv("BRELVIK_ROOT")) / "pdf"; }

// What a reader of the file would get: its text laid out, or its metadata.
std::string read_back(const char* tool, const fs::path& pdf, std::vector<std::string> args = {}) {
    args.push_back(pdf.string());
    if (std::string(tool) == "pdftotext") args.push_back("-");
    auto run = testing::run_program(std::string("/usr/bin/") + tool, args);  // no shell, so no PATH search
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
}

Meta meta() { return Meta{"Tax working papers FY2025", "Australian tax working papers, FY2025",
                          "Brelvik tax working papers  |  FY2025  |  prepared 07 March 2026  |  not tax advice",
                          "2026-03-07T10:15"}; }

fs::path sample(const std::string& name, std::size_t rows) {
    fs::path path = root() / name;
    Document d(path, meta());
    d.paragraph("BRELVIK \xC2\xB7 WORKING PAPERS", "eyebrow");
    d.paragraph("Australian tax working papers, FY2025", "h1");
    d.paragraph("Losses are applied first to <b>undiscounted</b> gains &amp; then the rest.", "body");
    std::vector<std::vector<std::string>> table = {{"Asset", "Units", "Gain AUD"}};
    for (std::size_t i = 0; i < rows; ++i)
        table.push_back({i == 0 ? escape("A&B <C>") : "S" + std::to_string(i), std::to_string(i + 1),
                         "\xE2\x88\x92" + money(1234.5 + static_cast<double>(i))});
    table.push_back({"Total", "", money(-99.5)});
    d.table(tbl(table, {60, 40, 50}, 1, true));
    d.paragraph("Bad markup <b>kept as text", "small");
    d.finish();
    return path;
}

TEST(PdfShell, TitleFooterAndTextReadBackAsWritten) {
    fs::path pdf = sample("one.pdf", 3);
    std::string info = read_back("pdfinfo", pdf);
    EXPECT_NE(info.find("Title:           Tax working papers FY2025"), std::string::npos) << info;
    EXPECT_NE(info.find("Subject:         Australian tax working papers, FY2025"), std::string::npos);
    EXPECT_NE(info.find("Author:          Brelvik"), std::string::npos);
    EXPECT_NE(info.find("Page size:       595.276 x 841.89 pts (A4)"), std::string::npos);

    std::string text = read_back("pdftotext", pdf, {"-layout"});
    EXPECT_NE(text.find("BRELVIK \xC2\xB7 WORKING PAPERS"), std::string::npos) << text;
    EXPECT_NE(text.find("undiscounted gains & then the rest."), std::string::npos);
    EXPECT_NE(text.find("A&B <C>"), std::string::npos);            // outside text printed as written
    EXPECT_NE(text.find("\xE2\x88\x92" "1,234.50"), std::string::npos);  // the true minus survives
    EXPECT_NE(text.find("-99.50"), std::string::npos);
    EXPECT_NE(text.find("Bad markup <b>kept as text"), std::string::npos);  // never lost to a stray "<"
    EXPECT_NE(text.find("not tax advice"), std::string::npos);
    EXPECT_NE(text.find("page 1"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);  // no temporary left
}

TEST(PdfShell, ALongTableRepeatsItsHeaderAndEveryPageHasItsFooter) {
    fs::path pdf = sample("long.pdf", 160);
    std::string info = read_back("pdfinfo", pdf);
    auto at = info.find("Pages:");
    ASSERT_NE(at, std::string::npos) << info;
    int pages = std::stoi(info.substr(at + 6));
    EXPECT_GE(pages, 3);
    for (int page = 1; page <= pages; ++page) {
        SCOPED_TRACE(page);
        std::string text = read_back("pdftotext", pdf, {"-layout", "-f", std::to_string(page), "-l", std::to_string(page)});
        EXPECT_NE(text.find("Asset"), std::string::npos);  // the header row, on every page the table reaches
        EXPECT_NE(text.find("page " + std::to_string(page)), std::string::npos);
        EXPECT_NE(text.find("prepared 07 March 2026"), std::string::npos);
    }
}

TEST(PdfShell, TheSameFiguresMakeTheSameBytes) {
    fs::path a = sample("a.pdf", 40), b = sample("b.pdf", 40);
    EXPECT_EQ(read_file(a), read_file(b));
    // A document abandoned before it is finished leaves nothing, not half a file.
    {
        Document d(root() / "never.pdf", meta());
        d.paragraph("started");
    }
    EXPECT_FALSE(fs::exists(root() / "never.pdf"));
    EXPECT_EQ(money(-1234.567), "-1,234.57");
    EXPECT_EQ(money(0.004, true), "+0.00");
    EXPECT_EQ(escape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d&apos;");
}

}  // namespace
}  // namespace brelvik::pdfshell
