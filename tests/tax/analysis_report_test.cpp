#include "tax/analysis_report.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "fixtures/process.hpp"
#include "tax/pdfshell.hpp"

namespace brelvik::analysis_report {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using portfolio::Figures;

fs::path root() { return fs::path(std::getenv("BRELVIK_ROOT")) / "analysis"; }

std::string read_back(const char* tool, const fs::path& pdf, std::vector<std::string> args = {}) {
    args.push_back(pdf.string());
    if (std::string(tool) == "pdftotext") args.push_back("-");
    auto run = testing::run_program(std::string("/usr/bin/") + tool, args);
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
}

// Everything the report can show: a US-dollar account funded from an Australian bank, priced
// with one holding unquoted, compared with an index, with a value history and a look-through.
Figures full() {
    Figures f;
    f.generated = "07 Mar 2026, 10:15";
    f.account = {"eToro", "USD", true};
    f.equity = 12000;
    f.equity_aud = 18000;
    f.funding.aud = 15000;
    f.funding.usd = 10000;
    f.funding.n = 3;
    f.aud_gain = 3000;
    f.aud_gain_pct = 20;
    f.usd_gain = 2000;
    f.usd_gain_pct = 20;
    f.fx_effect = -200;
    f.xirr = 0.1234;
    f.twr = Json{{"annual_pct", 10.5}, {"cumulative_pct", 31.26}};
    f.bench = Json{{"ok", true},
                   {"actual", {{"final_aud", 18000.0}, {"gain_aud", 3000.0}, {"xirr", 0.1234}}},
                   {"benchmarks",
                    {{"VOO",
                      {{"short", "VOO \xC2\xB7 S&P 500"}, {"name", "Vanguard S&P 500"}, {"final_aud", 19000.0},
                       {"gain_aud", 4000.0}, {"xirr", 0.15}, {"vs_actual_aud", -1000.0}}}}}};
    f.all.n = 12;
    f.all.assets = 5;
    f.all.cost = 30000;
    f.all.profit = 1500;
    f.all.open = 3;
    f.all.closed = 9;
    portfolio::ScopeRow a;
    a.symbol = "A&B<C>";
    a.n = 2;
    a.units = 10.5;
    a.cost = 1000;
    a.pct = 50;
    a.mkt = 1200;
    a.unreal = 200;
    a.unreal_pct = 20;
    portfolio::ScopeRow z;
    z.symbol = "ZZZ";
    z.n = 1;
    z.units = 3;
    z.cost = 1000;
    z.pct = 50;
    f.now.rows = {a, z};
    f.now.n = 3;
    f.now.cost = 2000;
    f.now.mkt = 1200;
    f.now.unreal = 200;
    f.now.unpriced = {"ZZZ"};
    f.price_age = 90;
    f.computed_pnl = 1500;
    f.stated_pnl = 1500;
    f.reconciles = true;
    f.div_total = 321.5;
    f.wht_known = true;
    f.wht_total = 45;
    f.div_months = {{3, 100, 2, 2}, {9, 221.5, 3, 2}};
    f.fee_breakdown = {{"Overnight fees", 12.5}};
    f.fee_total = 12.5;
    f.last_overnight = "03 Feb 2026";
    f.hist = Json{{"series",
                   {{{"date", "2025-01-05"}, {"value", 100.0}},
                    {{"date", "2025-01-12"}, {"value", nullptr}},
                    {{"date", "2025-02-02"}, {"value", 80.0}},
                    {{"date", "2025-02-09"}, {"value", 90.0}}}},
                  {"reconciles", true},
                  {"drawdown",
                   {{"pct", -20.0}, {"peak", 100.0}, {"trough", 80.0}, {"from", "2025-01-05"}, {"to", "2025-02-02"},
                    {"recovered", nullptr}}}};
    f.look = Json{{"ok", true},
                  {"seen", 41.23},
                  {"unseen", 58.77},
                  {"overlap", {{{"name", "Apple"}, {"pct", 3.5}}}},
                  {"rows", {{{"name", "Apple"}, {"pct", 3.5}, {"via", {{"direct", 2.0}, {"VOO", 1.5}}}}}}};
    return f;
}

Json trading_record() {
    auto group = [](const char* label, int n, double staked, double net) {
        return Json{{"label", label}, {"n", n}, {"staked", staked}, {"net", net},
                    {"return_pct", n ? Json(net / staked * 100) : Json(nullptr)}};
    };
    return Json{{"closed", 9},
                {"groups", {group("Your own trades", 9, 5000, 300), group("Copied from others", 0, 0, 0)}},
                {"leverage", {group("No leverage", 9, 5000, 300)}},
                {"holds", {group("same day", 4, 2000, -50)}},
                {"repeats", Json::array()},
                {"currency", "USD"},
                {"generated", "2026-03-07T10:15:00"}};
}

// The text in reading order, with every run of blanks made one space.
std::string words(const fs::path& pdf) {
    std::string raw = read_back("pdftotext", pdf, {"-layout"}), out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        bool nbsp = raw.compare(i, 2, "\xC2\xA0") == 0;
        bool blank = nbsp || raw[i] == ' ' || raw[i] == '\n' || raw[i] == '\f';
        if (nbsp) ++i;
        if (!blank) out += raw[i];
        else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    return out;
}

// Where each text first appears after the previous one; npos once one is missing.
std::vector<std::size_t> positions(const std::string& text, const std::vector<std::string>& wanted) {
    std::vector<std::size_t> at;
    std::size_t from = 0;
    for (const std::string& w : wanted) {
        std::size_t found = from == std::string::npos ? std::string::npos : text.find(w, from);
        at.push_back(found);
        from = found;
    }
    return at;
}

TEST(AnalysisReport, EverySectionInOrderWithItsFixedNumber) {
    fs::path pdf = build_pdf(full(), trading_record(), root() / "full.pdf", "R&D <Broker>", "USD");
    std::string info = read_back("pdfinfo", pdf);
    EXPECT_THAT(info, HasSubstr("Title:           Portfolio analysis\n"));
    EXPECT_THAT(info, HasSubstr("Subject:         Analysis report, prepared 07 Mar 2026, 10:15"));

    std::string text = words(pdf);
    const std::vector<std::string> headings = {
        "BRELVIK \xC2\xB7 ANALYSIS REPORT", "Portfolio analysis", "R&D <Broker> account, reported in USD",
        "Basis of preparation", "1 Money in and value now", "2 The return, measured two ways",
        "3 Against the index, on identical flows", "4 Holdings at the date of this report", "6 Dividend income",
        "7 What the account has paid", "8 The trading record, grouped", "9 Value over time", "10 Inside the funds",
        "What this report is"};
    auto at = positions(text, headings);
    for (std::size_t i = 0; i < headings.size(); ++i) EXPECT_NE(at[i], std::string::npos) << headings[i] << "\n" << text;
    // No contribution result: its number is left out, not given to the next section.
    EXPECT_THAT(text, Not(HasSubstr("5 Where the unrealised return came from")));

    for (const std::string& said :
         {std::string("live quotes, oldest 90 minutes old"), std::string("reconciles to the source statement"),
          std::string("Paid in from bank AUD 15,000.00 (3 deposits)"), std::string(prose::FX),
          std::string("Money-weighted return: +12.34% a year."), std::string("Time-weighted return: +10.50% a year (+31.3% cumulative)"),
          std::string("VOO \xC2\xB7 S&P 500 - Vanguard S&P 500"), std::string("A&B<C>"), std::string("Unpriced here: ZZZ."),
          std::string("Gross dividends 366.50"), std::string("September 221.50 3 2"),
          std::string("Last overnight financing charge: 03 Feb 2026."), std::string("Your own trades 9 5,000.00 +300.00 +6.0"),
          std::string("same day 4 2,000.00 -50.00 -2.5"),
          std::string("The deepest fall in the series was 20.0%, from 2025-01-05 to 2025-02-02; not recovered by the end "
                      "of the series."),
          std::string("One company arrives through more than one vehicle. The largest combined exposures: Apple (3.50%)."),
          std::string("Apple 3.50 direct 2.00%, VOO 1.50%"), std::string(prose::IS_LIVE)})
        EXPECT_THAT(text, HasSubstr(said));
    // An empty group is no row.
    EXPECT_THAT(text, Not(HasSubstr("Copied from others")));

    // The curve is drawn, not pictured.
    std::string images = read_back("pdfimages", pdf, {"-list"});
    EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2) << images;  // the column heads and their rule only
}

TEST(AnalysisReport, EachMissingInputCostsItsSectionOneSentence) {
    Figures bare;
    bare.generated = "07 Mar 2026, 10:15";
    bare.all.n = 0;
    fs::path pdf = build_pdf(bare, std::nullopt, root() / "bare.pdf");
    std::string text = words(pdf);
    for (const std::string& said :
         {std::string("account, reported in USD"), std::string("none - holdings stated at cost"),
          std::string("this export carries no closing balance, so there is nothing to reconcile against"),
          std::string(prose::XIRR_ABSENT), std::string(prose::BENCH_ABSENT), std::string(prose::COSTLESS),
          std::string("No holding is open at the date of this report."),
          std::string("Net dividends received: USD 0.00. ") + std::string(prose::WHT_UNKNOWN),
          std::string("The trading record could not be read"), std::string(prose::CURVE_ABSENT),
          std::string("brelvik history")})
        EXPECT_THAT(text, HasSubstr(said));
    for (const std::string& unsaid : {std::string("7 What the account has paid"), std::string("10 Inside the funds"),
                                      std::string("Paid in from bank"), std::string(prose::TWR_ABSENT), std::string(prose::FX)})
        EXPECT_THAT(text, Not(HasSubstr(unsaid)));

    Json nothing_closed = {{"closed", 0}, {"groups", Json::array()}};
    EXPECT_THAT(words(build_pdf(bare, nothing_closed, root() / "none.pdf")), HasSubstr(prose::BEHAVIOUR_ABSENT));
}

TEST(AnalysisReport, MoneyIsLabelledInTheCurrencyItIsIn) {
    struct Case {
        std::string currency;
        int converted;  // deposits that left the bank in another currency than AUD
        std::vector<std::string> labels;
    };
    for (const Case& c : std::vector<Case>{
             {"AUD", 0, {"Money in", "Value at preparation", "Gain in AUD"}},
             {"USD", 0,
              {"Paid in from bank", "Credited to the account", "Value at preparation", "Gain in the bank's currency",
               "Gain in USD", "Of which currency movement"}},
             {"USD", 2,
              {"Paid in, in AUD at each deposit's rate", "Credited to the account", "Value at preparation", "Gain in AUD",
               "Gain in USD", "Of which currency movement"}}}) {
        SCOPED_TRACE(c.currency + std::to_string(c.converted));
        Figures f = full();
        f.funding.non_aud_n = c.converted;
        Rows t = *money_table(f, c.currency);
        std::vector<std::string> labels;
        for (std::size_t r = 1; r < t.cells.size(); ++r) labels.push_back(t.cells[r][0]);
        EXPECT_EQ(labels, c.labels);
        if (c.currency == "AUD") {
            EXPECT_EQ(t.cells[1][1], "AUD 10,000.00  (3 deposits)");
        }
    }
    // Without Australian dollars for the deposits, the account's own currency alone.
    Figures unconverted = full();
    unconverted.funding.aud.reset();
    EXPECT_EQ(money_table(unconverted, "GBP")->cells[1][1], "GBP 10,000.00  (3 deposits)");
    // A US-dollar account funded in US dollars is told nothing about a bank's currency.
    Figures usd_bank = full();
    usd_bank.funding.non_aud_n = 3;
    EXPECT_THAT(words(build_pdf(usd_bank, std::nullopt, root() / "usd.pdf", "eToro", "USD")), Not(HasSubstr(prose::FX)));
}

TEST(AnalysisReport, SmallTexts) {
    for (const auto& [mkt, age, expected] : std::vector<std::tuple<std::optional<double>, std::optional<double>, std::string>>{
             {std::nullopt, 5.0, "none - holdings stated at cost"},
             {100.0, std::nullopt, "live quotes"},
             {100.0, 1.0, "live quotes, fetched just now"},
             {100.0, 90.0, "live quotes, oldest 90 minutes old"},
             {100.0, 150.0, "live quotes, oldest 2.5 hours old"}}) {
        Figures f;
        f.now.mkt = mkt;
        f.price_age = age;
        EXPECT_EQ(price_note(f), expected);
    }
    EXPECT_EQ(reconciliation(false), "DOES NOT reconcile to the source statement");

    for (const auto& [drawdown, expected] : std::vector<std::pair<Json, std::optional<std::string>>>{
             {Json{{"peak", 100}, {"trough", 80}, {"from", "2024-01-07"}, {"to", "2024-03-03"}},
              "The deepest fall in the series was 20.0%, from 2024-01-07 to 2024-03-03; not recovered by the end of the "
              "series."},
             {Json{{"pct", -12.34}, {"peak", 100}, {"trough", 87.66}, {"recovered", "2024-05-05"}},
              "The deepest fall in the series was 12.3%; recovered by 2024-05-05."},
             {Json{{"pct", 0.0}, {"peak", nullptr}, {"trough", nullptr}}, std::nullopt}}) {
        EXPECT_EQ(drawdown_sentence(drawdown), expected) << drawdown.dump();
    }

    // Valued points only, spread evenly across the width; one valued point is no curve.
    Figures f = full();
    auto curve = value_curve(f.hist);
    ASSERT_TRUE(curve);
    const double w = CURVE_W_MM * pdfshell::MM, h = CURVE_H_MM * pdfshell::MM;
    ASSERT_EQ(curve->points.size(), 3u);
    EXPECT_DOUBLE_EQ(curve->points[0].first, 4);
    EXPECT_DOUBLE_EQ(curve->points[1].first, (w - 8) / 2 + 4);
    EXPECT_DOUBLE_EQ(curve->points[2].first, w - 4);
    // 80 to 100 widened by 6% each way: 100 sits 1.2 below the top of the span.
    EXPECT_DOUBLE_EQ(curve->points[0].second, 13 + (100 - 78.8) / (101.2 - 78.8) * (h - 20));
    EXPECT_EQ(curve->first_date, "2025-01-05");
    EXPECT_EQ(curve->last_date, "2025-02-09");
    (*f.hist)["series"] = Json::array({{{"date", "2025-01-05"}, {"value", 100.0}}, {{"date", "2025-01-12"}}});
    EXPECT_FALSE(value_curve(f.hist));
}

TEST(AnalysisReport, UnchangedRecordsKeepTheFileAndChangedOnesRewriteIt) {
    fs::path a = build_pdf(full(), trading_record(), root() / "same-a.pdf", "eToro");
    fs::path b = build_pdf(full(), trading_record(), root() / "same-b.pdf", "eToro");
    EXPECT_EQ(read_file(a), read_file(b));

    fs::path pdf = root() / "kept" / "Portfolio analysis 2026-03-07.pdf";
    EXPECT_TRUE(ensure(full(), trading_record(), pdf, "eToro"));
    const std::string first = read_file(pdf);
    Figures later = full();
    later.generated = "07 Mar 2026, 11:40";  // prepared again, nothing else moved
    EXPECT_FALSE(ensure(later, trading_record(), pdf, "eToro"));
    EXPECT_EQ(read_file(pdf), first);

    later.equity = 12500;
    EXPECT_TRUE(ensure(later, trading_record(), pdf, "eToro"));
    EXPECT_NE(read_file(pdf), first);
    Json record = trading_record();
    record["closed"] = 10;
    EXPECT_TRUE(ensure(later, record, pdf, "eToro"));
}

}  // namespace
}  // namespace brelvik::analysis_report
