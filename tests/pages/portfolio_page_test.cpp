/*
 * Tests the portfolio page renderer by building figures maps by hand, rendering them, and checking
 * both the raw HTML and a reader's text view of it. block turns Holding values into a scope block,
 * figures wraps two such blocks in a self-consistent account, and priced_figures adds a quote for
 * one holding on top. payload_of pulls out the JSON the page hands its scripts, visible strips
 * markup down to readable text, and all_matches lists ids in page order. Each test takes a fresh
 * figures map, changes the fields it cares about, renders, and checks sections, wording, escaping,
 * the payload or the number formatters.
 */
#include "pages/portfolio_page.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "markets/annotations.hpp"
#include "tax/journal.hpp"

namespace brelvik::portfolio_page {
namespace {

// The bytes the page prints for an absent figure. NumberFormats expects f2 to return it for an
// empty value, and the expected strings below splice it in wherever a cell has nothing to show.
const std::string DASH = "\xE2\x80\x94";
// The sign the page puts before a negative amount or percentage, in place of an ASCII hyphen.
// f2(-1234.5) is expected to start with it.
const std::string MINUS = "\xE2\x88\x92";

// Plain substring search. Every wording check goes through it, so an expected string must match
// the output byte for byte, spacing and entities included.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One holding of a scope block; `mkt` only when it was priced.
struct Holding {
    std::string symbol;
    // Cost base in the account's currency. block sums these into the scope's cost, and each row's
    // pct is its share of that sum.
    double cost;
    double units = 1.0;
    // Realised profit, summed into the block's profit. Only the closed OLD holding in figures sets
    // it, to 40.
    double profit = 0.0;
    std::string stream = "SHARES";
    // Market value. When set, the row gains live columns and the block gains unrealised totals.
    // Holdings are brace-initialised by position, so a priced one must spell out profit and stream
    // first, as priced_figures does.
    std::optional<double> mkt = std::nullopt;
};

// A scope block as the figures map carries it, worked out from its holdings.
Json block(const std::string& label, const std::vector<Holding>& holdings, double rate) {
    // Totals are summed before the row loop because each row's pct divides by the whole scope's
    // cost. With AAA at 600 and BBB at 400 the cost is 1000, and the rows get 60.0 and 40.0.
    double cost = 0.0, profit = 0.0, mkt = 0.0, priced_cost = 0.0;
    bool any_priced = false;
    for (const auto& h : holdings) cost += h.cost, profit += h.profit;
    Json rows = Json::array(), unpriced = Json::array();
    for (const auto& h : holdings) {
        Json r = {{"symbol", h.symbol}, {"n", 1}, {"units", h.units}, {"cost", h.cost}, {"profit", h.profit},
                  {"pct", cost > 0 ? round_to(h.cost / cost * 100, 1) : 0.0}};
        // Only priced holdings add to mkt and priced_cost, so the unrealised figures compare like
        // with like. AAA at 900 against its 600 cost gives unreal 300 and unreal_pct 50.0, and
        // BBB's 400 stays out of both.
        if (h.mkt) {
            any_priced = true;
            mkt += *h.mkt;
            priced_cost += h.cost;
            r["mkt"] = *h.mkt;
            r["unreal"] = round2(*h.mkt - h.cost);
            r["unreal_pct"] = round_to((*h.mkt - h.cost) / h.cost * 100, 1);
            // A fixed day move and sparkline, so every priced row carries the live columns. 0.5
            // prints as +0.50% under Today, and four points are the fewest spark draws a line for.
            r["day_pct"] = 0.5;
            r["spark"] = {1.0, 2.0, 1.5, 3.0};
        }
        rows.push_back(r);
    }
    // n and open count the holdings passed, and closed starts at 0. figures overrides closed and
    // open for the full-history block.
    Json b = {{"label", label}, {"n", holdings.size()}, {"cost", round2(cost)}, {"profit", round2(profit)},
              {"closed", 0}, {"open", holdings.size()}};
    // The market keys exist only when at least one holding is priced. With none, the block has no
    // mkt, and the unpriced list stays empty, so the page falls back to cost.
    if (any_priced) {
        b["mkt"] = round2(mkt);
        b["priced_cost"] = round2(priced_cost);
        b["unreal"] = round2(mkt - priced_cost);
        b["unreal_pct"] = round_to((mkt - priced_cost) / priced_cost * 100, 1);
        for (const auto& h : holdings)
            if (!h.mkt) unpriced.push_back(h.symbol);
    }
    b["unpriced"] = unpriced;
    b["assets"] = holdings.size();
    // Cost converted at the fixture's rate: 1000 × 1.6 = 1600. This is the 1,600.00 the cost-based
    // test expects on the current Cost base tile.
    b["aud_cost"] = round2(cost * rate);
    // largest is simply the first row as passed, not a search by size.
    if (!rows.empty()) b["largest"] = rows[0];
    b["rows"] = rows;
    // Every holding is booked under SHARES, whatever its stream. CRYPTO and CFD are present as
    // empty streams, so all three keys exist.
    b["by_stream"] = {{"SHARES", {{"n", holdings.size()}, {"cost", round2(cost)}, {"profit", round2(profit)}}},
                      {"CRYPTO", {{"n", 0}, {"cost", 0.0}, {"profit", 0.0}}},
                      {"CFD", {{"n", 0}, {"cost", 0.0}, {"profit", 0.0}}}};
    // One financial year, one month label and one cumulative point: the smallest series the charts
    // read. The non-finite test overwrites cum's only point.
    b["fys"] = {"FY2023"};
    b["by_fy"] = {{"SHARES", {round2(cost)}}, {"CRYPTO", {0.0}}, {"CFD", {0.0}}};
    b["cum_labels"] = {"2022-09"};
    b["cum"] = {{"SHARES", {round2(cost)}}};
    b["sources"] = Json::array({{{"name", "Your own trades"}, {"n", holdings.size()}, {"cost", round2(cost)},
                                 {"profit", round2(profit)}}});
    return b;
}

// An eToro account in US dollars with two unpriced holdings: the figures map as gather makes it.
Json figures(const std::vector<Holding>& now = {{"AAA", 600.0, 10.0}, {"BBB", 400.0, 4.0}}) {
    // AUD per unit of account currency. The AUD figures below derive from it, for example equity
    // 3500 × 1.6 = equity_aud 5600.
    const double rate = 1.6;
    std::vector<Holding> all = now;
    // A closed holding with 40 profit joins only the full history. That is why stated_pnl and
    // computed_pnl are 40, and why the all view counts 3 positions against 2 open.
    all.push_back({"OLD", 250.0, 2.0, 40.0});
    Json months = Json::array();
    // Twelve months with dividends only in month 3. Its 12.5 equals div_total, so the income chart
    // and its total agree.
    for (int m = 1; m <= 12; ++m)
        months.push_back({{"m", m}, {"total", m == 3 ? 12.5 : 0.0}, {"n", m == 3 ? 2 : 0}, {"years", m == 3 ? 2 : 0}});
    Json recs = Json::array();
    // Open records list only the current holdings, never OLD.
    for (const auto& h : now)
        recs.push_back({{"st", "Shares & ETFs"}, {"src", "Your own trades"}, {"sym", h.symbol}, {"u", h.units}, {"c", h.cost}});
    Json all_block = block("Full history", all, rate);
    // block leaves closed at 0 and open at its holding count. The full history has three holdings
    // and OLD is closed, so these become 1 and 2.
    all_block["closed"] = 1;
    all_block["open"] = now.size();
    // The figures agree with one another. The funding rows sum to 3000 AUD and 1950 USD, whose
    // ratio is the 1.5385 blended rate. usd_gain is 3500 − 1950 = 1550 (79.49%), and aud_gain is
    // 5600 − 3000 = 2600 (86.67%).
    return Json{
        {"generated", "14 Dec 2025, 13:05"},
        {"method", "FIFO"},
        {"entity", "INDIVIDUAL"},
        {"account", {{"broker", "eToro"}, {"currency", "USD"}, {"workbook", true}}},
        {"fx_points", 30},
        {"fx_loaded", true},
        {"rate_today", rate},
        {"equity", 3500.0},
        {"opening", 0.0},
        {"stated_pnl", 40.0},
        {"funding",
         {{"aud", 3000.0},
          {"usd", 1950.0},
          {"n", 2},
          {"external_n", 2},
          {"sources", {{"Credit Card", {{"size", 2}, {"sum", 1950.0}}}}},
          {"internal_usd", 0.0},
          {"internal_n", 0},
          {"non_aud_n", 0},
          {"rate", 1.5385},
          {"rows", Json::array({{{"date", "2022-09-01"}, {"aud", 1000.0}, {"usd", 650.0}, {"method", "Credit Card"}},
                                {{"date", "2023-02-01"}, {"aud", 2000.0}, {"usd", 1300.0}, {"method", "Credit Card"}}})},
          {"aud_unknown_n", 0},
          {"out_n", 0},
          {"out_usd", 0.0},
          {"out_aud", 0.0},
          {"out_rows", Json::array()}}},
        {"equity_aud", 5600.0},
        {"bank_aud", 3000.0},
        {"net_in_aud", 3000.0},
        {"aud_gain", 2600.0},
        {"aud_gain_pct", 86.67},
        {"usd_in", 1950.0},
        {"usd_gain", 1550.0},
        {"usd_gain_pct", 79.49},
        {"fx_effect", 120.0},
        {"xirr", 0.1234},
        {"open_recs", recs},
        {"now", block("Current positions", now, rate)},
        {"all", all_block},
        {"prices", Json::object()},
        {"computed_pnl", 40.0},
        {"reconciles", true},
        {"held_median", 25.0},
        {"div_total", 12.5},
        {"wht_total", 1.8},
        {"wht_known", true},
        {"fee_total", -7.25},
        {"fee_breakdown", Json::array({{{"name", "Overnight fee"}, {"amount", -7.25}}})},
        {"inc_fys", {"FY2023"}},
        {"div_by_fy", {{"FY2023", 12.5}}},
        {"fee_by_fy", {{"FY2023", -7.25}}},
        {"last_overnight", "03 Feb 2023"},
        {"n_parcels", 2},
        {"cgt", Json::array({{{"financial_year", "FY2023"}, {"entity_type", "INDIVIDUAL"}, {"discountable_gains", 0.0},
                              {"other_gains", 64.0}, {"capital_losses", 0.0}, {"discount_applied", 0.0},
                              {"net_capital_gain", 64.0}, {"loss_carried_forward", 0.0}, {"n_disposals", 1},
                              {"amit_excess_gain", 0.0}}})},
        {"threshold", Json::array()},
        {"threshold_saving", 0.0},
        {"threshold_hidden", 0},
        {"div_months", months},
    };
}

// The current view with AAA priced at 900 and BBB without a quote.
Json priced_figures() {
    // AAA's 900 sits sixth in the positional initialiser, after profit 0 and stream SHARES. Its
    // price entry of 90 a unit × 10 units matches it.
    Json f = figures({{"AAA", 600.0, 10.0, 0.0, "SHARES", 900.0}, {"BBB", 400.0, 4.0}});
    f["prices"] = {{"AAA", {{"price", 90.0}, {"day_pct", 0.5}}}};
    // The reason the page quotes after the unpriced symbol, in the Unpriced sentence.
    f["unpriced_why"] = {{"BBB", "Yahoo Finance gave no usable price for BBB"}};
    return f;
}

// The PF object the page hands its scripts.
Json payload_of(const std::string& page) {
    // The payload has to be one script whose body is this exact assignment. The JSON is taken up
    // to the first ';</script>' after it, which is why a symbol holding markup must still
    // round-trip in the escaping test.
    const std::string open = "<script>window.PF=";
    auto from = page.find(open);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void. A missing marker fails the test, but the parse below still runs.
    EXPECT_NE(from, std::string::npos);
    from += open.size();
    return Json::parse(page.substr(from, page.find(";</script>", from) - from));
}

// What a reader sees: the page without its scripts, styles and tags, with "&amp;" read as "&" and
// every run of white space as one space. A plain walk rather than a regular expression: the
// standard library's matcher recurses once per character, and a page's script outruns the stack.
std::string visible(const std::string& page) {
    std::string text;
    // Adds at most one space per run, including at the very start. Adjacent tags, line breaks and
    // spaces therefore all read as a single space, so expected strings put exactly one space
    // between cell texts.
    auto space = [&text] {
        if (text.empty() || text.back() != ' ') text += ' ';
    };
    for (std::size_t i = 0; i < page.size();) {
        char c = page[i];
        if (c == '<') {
            std::size_t close = page.find('>', i);
            if (close == std::string::npos) {
                text += page.substr(i);  // an unclosed '<' is text, as the old expression read it
                break;
            }
            // For a script or style element, the skip runs past its closing tag, so code and CSS
            // never reach the text. Any other tag is dropped on its own and its content is kept.
            for (const char* element : {"script", "style"}) {
                std::string tag = std::string("<") + element;
                // The element name must follow '<' directly and fit inside the opening tag. An
                // opening tag with no matching closing tag is treated like an ordinary tag.
                bool opens = page.compare(i, tag.size(), tag) == 0 && i + tag.size() <= close;
                std::size_t end = opens ? page.find(std::string("</") + element + ">", close) : std::string::npos;
                if (end != std::string::npos) {
                    // end points at the closing tag's '<'. Adding the opening tag's length plus
                    // one lands on its '>': for script, 7 + 1 = 8 characters into the 9-character
                    // closing tag.
                    close = end + tag.size() + 1;  // the last character of the closing tag
                    break;
                }
            }
            space();
            i = close + 1;
        } else if (page.compare(i, 5, "&amp;") == 0) {
            text += '&';
            i += 5;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            space();
            ++i;
        } else {
            text += c;
            ++i;
        }
    }
    return text;
}

// Collects capture group 1 of each match, in page order. Every pattern passed here needs exactly
// one group.
std::vector<std::string> all_matches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> out;
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// The bare figures give the five core sections. Adding a look-through, threshold parcels, a failed
// benchmark, a short history and an empty journal brings in the optional ones. Section ids and
// strip links must follow the same order.
TEST(PortfolioPage, SectionsComeInOrderAndTheStripNamesOnlyThosePresent) {
    using Ids = std::vector<std::string>;
    std::string plain = render(figures());
    Ids core = {"s-money", "s-holdings", "s-shape", "s-income", "s-cgt"};
    EXPECT_EQ(all_matches(plain, "<section id=\"([a-z-]+)\""), core);
    EXPECT_EQ(all_matches(plain, "<a href=\"#([a-z-]+)\">"), core);
    // Checked in raw HTML, so the ampersand appears escaped.
    EXPECT_TRUE(has(plain, "<a href=\"#s-income\">Income &amp; fees</a>"));
    // The analysis report is offered through the shell's download strip.
    EXPECT_TRUE(has(plain, "data-download=\"report\""));

    Json f = priced_figures();
    f["look"] = {{"ok", true},
                 {"rows", Json::array({{{"name", "Apple Inc"}, {"sym", "AAPL"}, {"pct", 4.5}, {"vehicles", 2},
                                        {"via", {{"direct", 3.0}, {"IVV", 1.5}}}}})},
                 {"overlap", Json::array()},
                 {"sectors", {{"Technology", 30.0}}},
                 {"funds", {{"IVV", {{"covered", 33.0}}}}},
                 {"seen", 40.0},
                 {"unseen", 60.0}};
    // One threshold parcel is enough to make the alert appear, so its position can be checked.
    f["threshold"] = Json::array({{{"symbol", "AAA"}, {"cost", 960.0}, {"n", 1}, {"units", 10.0}, {"days", 12}}});
    // A failed benchmark still yields the s-bench section, carrying the error in place of a
    // comparison.
    f["bench"] = {{"ok", false}, {"error", "BenchmarkError: Yahoo returned no benchmark history at all."}};
    f["hist"] = {{"series", Json::array({{{"date", "2024-01-01"}, {"value", 100.0}, {"realised", 100.0}, {"deposited", 100.0}},
                                         {{"date", "2024-01-08"}, {"value", 110.0}, {"realised", 100.0}, {"deposited", 100.0}}})},
                 {"drawdown", {{"pct", 0.0}}},
                 {"reconciles", nullptr}};
    // An ok summary with no rows still produces the journal section, and with it the record form
    // linked as j-record.
    f["journal"] = journal::to_json(journal::Summary{.ok = true});
    std::string full = render(f);
    Ids every = {"s-money", "s-history", "s-look", "s-journal", "s-bench", "s-rebal", "s-holdings", "s-shape", "s-income", "s-cgt"};
    EXPECT_EQ(all_matches(full, "<section id=\"([a-z-]+)\""), every);
    // The value chart's note also links to the form that records a decision.
    Ids links = every;
    links.push_back("j-record");
    EXPECT_EQ(all_matches(full, "<a href=\"#([a-z-]+)\">"), links);
    // The threshold alert sits between the rebalance and the holdings.
    auto alert = full.find("Parcels approaching the 12-month CGT threshold");
    EXPECT_LT(full.find("id=\"s-rebal\""), alert);
    EXPECT_LT(alert, full.find("id=\"s-holdings\""));
    // The page ends with back to top, then the chart library, the runtime, the payload, the page's
    // own script and the shell script.
    auto lib = full.find("/static/echarts.min.js"), pf = full.find("window.PF="), top = full.find("id=\"totop\"");
    auto script = full.find("brelvik.view");
    EXPECT_LT(full.find("class=\"caveat\""), top);
    EXPECT_LT(top, lib);
    EXPECT_LT(lib, pf);
    EXPECT_LT(pf, script);
    // The page must end with the shell script's closing tag and a final newline.
    EXPECT_TRUE(full.ends_with("</script>\n</body></html>\n"));
    EXPECT_TRUE(has(full, "<title>Portfolio &middot; Brelvik</title>"));
}

// The comparison's sentences follow its figures: which side is ahead, by how much, over how long.
TEST(PortfolioPage, TheBenchmarkSaysWhatTheFiguresShow) {
    // Each fund's gain is measured against the 1500 invested, and its gap against the account is
    // mine − v. For VOO at 2100 with the account at 2000, that is +600.00, +40.0% and −100.00.
    auto bench = [](double mine, double vas, double voo) {
        auto fund = [&](const char* name, const char* label, double v) {
            return Json{{"final_aud", v}, {"gain_aud", v - 1500.0}, {"gain_pct", (v - 1500.0) / 15.0}, {"xirr", 0.05},
                        {"skipped", 0}, {"name", name}, {"short", label}, {"vs_actual_aud", mine - v}};
        };
        return Json{{"ok", true}, {"n_deposits", 3}, {"invested_aud", 1500.0}, {"n_withdrawals", 1},
                    {"withdrawn_aud", 100.0}, {"unconverted", 0}, {"first_deposit", "2021-07-01"}, {"years", 4.46},
                    {"actual", {{"final_aud", mine}, {"gain_aud", mine - 1400.0}, {"gain_pct", 1.0}, {"xirr", 0.04},
                                {"basis", "cost"}}},
                    {"benchmarks", {{"VAS.AX", fund("Vanguard Australian Shares (ASX 300)", "VAS \xC2\xB7 ASX 300", vas)},
                                    {"VOO", fund("Vanguard S&P 500", "VOO \xC2\xB7 S&P 500", voo)}}},
                    {"refused", {{"SAP.DE", "SAP.DE is quoted in EUR, and the exchange-rate files hold no EUR/AUD rate."}}}};
    };
    Json f = figures();
    // The account at 2000 sits between VAS at 1900 and VOO at 2100. One fund beats it, so the page
    // says part of the comparison did better, by 2100 − 2000 = 100.
    f["bench"] = bench(2000.0, 1900.0, 2100.0);
    std::string page = render(f), text = visible(page);
    EXPECT_TRUE(has(text, "Part of the index comparison would have done better The same A$1,500.00, deposited on the "
                          "same 3 dates, would be worth more today in Vanguard S&P 500. Against the best of them the "
                          "difference is 100.00 AUD.")) << text;
    // The 4.46 years are printed to one decimal.
    EXPECT_TRUE(has(text, "one window of 4.5 years"));
    EXPECT_TRUE(has(text, "The withdrawal sells the same money from the fund on its date"));
    EXPECT_TRUE(has(text, "Left out: SAP.DE is quoted in EUR"));
    EXPECT_TRUE(has(text, "realised equity with open positions at cost"));
    // Funds best first, each against the account.
    auto voo = text.find("Vanguard S&P 500 VOO"), vas = text.find("Vanguard Australian Shares (ASX 300) VAS.AX");
    // Funds are listed by final value, so 2100 comes before 1900.
    EXPECT_LT(voo, vas);
    EXPECT_TRUE(has(text, "Vanguard S&P 500 VOO 2,100.00 +600.00 +40.0% +5.00% \xE2\x88\x92" "100.00"));
    Json pf = payload_of(page);
    // The chart series puts the account first, then the funds from best to worst, with values in
    // the same order.
    EXPECT_EQ(pf["bench"]["l"], Json::array({"Your account", "VOO \xC2\xB7 S&P 500", "VAS \xC2\xB7 ASX 300"}));
    EXPECT_EQ(pf["bench"]["v"], Json::array({2000.0, 2100.0, 1900.0}));

    // At 2500 the account beats the best fund by 2500 − 2100 = 400, and the 'valued' basis changes
    // the wording about open positions.
    f["bench"] = bench(2500.0, 1900.0, 2100.0);
    f["bench"]["actual"]["basis"] = "valued";
    text = visible(render(f));
    EXPECT_TRUE(has(text, "The account is ahead")) << text;
    EXPECT_TRUE(has(text, "ahead by 400.00 AUD over 4.5 years"));
    EXPECT_TRUE(has(text, "valued at today's prices for its open positions"));
    EXPECT_FALSE(has(text, "would have done better"));

    // The error text is shown as given, followed by the command to rerun.
    f["bench"] = {{"ok", false}, {"error", "BenchmarkError: Yahoo returned no benchmark history at all."}};
    text = visible(render(f));
    EXPECT_TRUE(has(text, "Benchmark counterfactual Couldn't be calculated: BenchmarkError: Yahoo returned no benchmark "
                          "history at all. Run brelvik benchmark --refresh to see the full reason."));
}

// The value history's strip, its worst fall in words, and the two returns read side by side.
TEST(PortfolioPage, ValueOverTimeSaysWhenAndHowDeepAndBothReturns) {
    Json f = figures();
    Json series = Json::array();
    // A rise to 1500, a fall to 900 and a recovery to 1600. The drawdown below describes that dip:
    // (900 − 1500) / 1500 = −40%.
    for (auto [d, v] : std::vector<std::pair<const char*, double>>{
             {"2024-01-01", 1000}, {"2024-03-04", 1500}, {"2024-06-03", 900}, {"2024-09-02", 1600}})
        series.push_back({{"date", d}, {"value", v}, {"realised", 1000.0}, {"deposited", 1000.0}});
    f["hist"] = {{"series", series},
                 {"drawdown", {{"pct", -40.0}, {"from", "2024-03-04"}, {"to", "2024-06-03"}, {"peak", 1500.0},
                               {"trough", 900.0}, {"recovered", "2024-09-02"}}},
                 {"stated_equity", 1000.0},
                 {"reconciles", true},
                 {"gap", 0.0}};
    f["xirr"] = 0.1234;
    // Money-weighted 12.34% less time-weighted 8.50% is 3.84, printed as 3.8 points in the money's
    // favour.
    f["twr"] = {{"cumulative_pct", 60.0}, {"annual_pct", 8.5}, {"days", 245}, {"periods", 3}};
    std::string page = render(f), text = visible(page);
    EXPECT_TRUE(has(text, "Value over time")) << text;
    // The stated equity is printed, and the series is summarised by its point count and first
    // date.
    EXPECT_TRUE(has(text, "Reconciles to the statement 1,000.00 4 weekly points from 2024-01-01"));
    EXPECT_TRUE(has(text, "Worst fall: -40.0% From Mar 2024 to Jun 2024, the account fell from US$1,500 to US$900. "
                          "It took until Sep 2024 to get back to the previous peak."));
    EXPECT_TRUE(has(text, "The benchmark compares where the money ended up"));  // no benchmark said otherwise
    EXPECT_TRUE(has(text, "Money-weighted +12.34% a year"));
    EXPECT_TRUE(has(text, "Time-weighted +8.50% a year"));
    EXPECT_TRUE(has(text, "Your money did 3.8 points a year better than the assets themselves"));
    EXPECT_EQ(payload_of(page)["hist"]["v"], Json::array({1000.0, 1500.0, 900.0, 1600.0}));
    // The explorer's controls, its date fields bounded by the history, and the fall marked at its trough.
    EXPECT_TRUE(has(page, "<button type=\"button\" data-hmode=\"value\" aria-pressed=\"true\">Value &amp; money in"));
    EXPECT_TRUE(has(page, "<button type=\"button\" data-hres=\"q\" aria-pressed=\"false\">Quarterly</button>"));
    EXPECT_TRUE(has(page, "<button type=\"button\" data-hper=\"fy\" aria-pressed=\"false\">This FY</button>"));
    // The date pickers are bounded by the series' first and last dates.
    EXPECT_TRUE(has(page, "id=\"histFrom\" min=\"2024-01-01\" max=\"2024-09-02\""));
    EXPECT_TRUE(has(text, "measure a period clear then drag across the chart."));

    // The marks: the account's falls, the owner's decisions and both banks' decisions, each layer
    // counted on its toggle. A statement is linked only when its address is on the web.
    annotations::Annotations ann;
    // Only an ordinary web address becomes a link. The second entry's address is dropped, leaving
    // its label as plain text, and the third, dated after the history ends, appears nowhere.
    ann.policy = {{"2024-05-07", "RBA", 4.35, 0, true, "https://www.rba.gov.au/media-releases/2024/mr-24-08.html",
                   "RBA held at 4.35%"},
                  {"2024-06-12", "Fed", 5.5, 0, true, "javascript:alert(1)", "Fed held at 5.25\xE2\x80\x935.50%"},
                  // After the history ends: not on the chart, so neither counted nor listed.
                  {"2025-02-18", "RBA", 4.1, -25, false, "https://www.rba.gov.au/", "RBA \xE2\x88\x9225bp to 4.10%"}};
    // One list per bank, rba then fed, with a value per history point. The expected payload turns
    // them into one {rba, fed} object per point, with nullopt as null.
    ann.path = {{std::nullopt, 4.35, 4.35, 4.35}, {std::nullopt, std::nullopt, 5.5, 5.5}};
    ann.drawdowns = {{"2024-06-03", -40.0, 1500.0, 900.0, "2024-03-04", "40% below peak"}};
    ann.journal = {{.date = "2024-02-01", .id = 3, .symbol = "NVDA", .action = "BUY", .label = "Buy NVDA"}};
    f["ann"] = annotations::to_json(ann);
    page = render(f);
    text = visible(page);
    EXPECT_TRUE(has(page, "data-ann=\"policy\" aria-pressed=\"false\">Policy rates (2 decisions)</button>"));
    EXPECT_TRUE(has(page, "data-ann=\"falls\" aria-pressed=\"false\">Worst falls (1)</button>"));
    EXPECT_TRUE(has(page, "data-ann=\"journal\" aria-pressed=\"false\">Your decisions (1)</button>"));
    EXPECT_TRUE(has(text, "RBA and FOMC decisions come from the banks' own records"));
    EXPECT_FALSE(has(text, "No decisions of your own recorded yet"));
    EXPECT_TRUE(has(page, "<span class=\"mute\">2024-05-07</span> <a href=\"https://www.rba.gov.au/media-releases/2024/"
                          "mr-24-08.html\" target=\"_blank\" rel=\"noopener noreferrer\">RBA held at 4.35%</a>"));
    EXPECT_TRUE(has(page, "<span class=\"mute\">2024-06-12</span> Fed held at 5.25\xE2\x80\x935.50%</li>"));
    // The rejected address must not appear anywhere in the page, not just inside links.
    EXPECT_FALSE(has(page, "javascript:"));
    // Nothing from the decision after the history's end leaks into the page.
    EXPECT_FALSE(has(page, "4.10%"));
    std::string section = page.substr(page.find("<section id=\"s-history\""));
    EXPECT_FALSE(has(section.substr(0, section.find("</section>")), ".bat"));
    Json marks = payload_of(page)["ann"];
    EXPECT_EQ(marks["path"], Json::parse(R"([{"rba":null,"fed":null},{"rba":4.35,"fed":null},{"rba":4.35,"fed":5.5},
                                             {"rba":4.35,"fed":5.5}])"));
    EXPECT_EQ(marks["falls"], Json::parse(R"([{"date":"2024-06-03","label":"40% below peak"}])"));
    EXPECT_EQ(marks["journal"], Json::parse(R"([{"date":"2024-02-01","label":"Buy NVDA","id":3}])"));
    EXPECT_EQ(marks["policy"][0], Json::parse(R"({"date":"2024-05-07","label":"RBA held at 4.35%"})"));

    // Both banks out of reach: the reason in place of the sources, and the policy layer off.
    annotations::Annotations down;
    // The error carries '<refused>'. It has to reach the page escaped, and visible leaves '&lt;'
    // as it is.
    down.policy_error = "RBA: FetchError: <refused>; FED: unavailable";
    f["ann"] = annotations::to_json(down);
    page = render(f);
    EXPECT_TRUE(has(visible(page), "Policy rates could not be fetched: RBA: FetchError: &lt;refused&gt;; FED: unavailable "
                                   "No decisions of your own recorded yet"));
    EXPECT_TRUE(has(page, "data-ann=\"policy\" aria-pressed=\"false\" disabled>Policy rates (0 decisions)</button>"));
    EXPECT_TRUE(has(page, "data-ann=\"journal\" aria-pressed=\"false\" disabled>Your decisions (none yet)</button>"));
    // With both banks down, the payload's path is an empty list rather than a missing key.
    EXPECT_EQ(payload_of(page)["ann"]["path"], Json::array());

    // A fall of under 1% is no alert.
    Json shallow = f;
    shallow["hist"]["drawdown"]["pct"] = -0.8;
    EXPECT_FALSE(has(render(shallow), "Worst fall:"));

    // A failed reconciliation is worded with the signed gap, +185.00. A null recovery date gives
    // the not-recovered sentence.
    f["hist"]["reconciles"] = false;
    f["hist"]["gap"] = 185.0;
    f["hist"]["drawdown"]["recovered"] = nullptr;
    text = visible(render(f));
    EXPECT_TRUE(has(text, "Does not reconcile \xE2\x80\x94 out by +185.00"));
    EXPECT_TRUE(has(text, "It has not recovered to that peak."));
}

TEST(PortfolioPage, DecisionsListTheJournalWithWhatIsDueAndTheForms) {
    Json f = figures();
    std::string page = render(f);
    // render writes the journal section only when a journal key is present.
    EXPECT_FALSE(has(page, "s-journal"));  // no journal to read: no section

    f["journal"] = journal::to_json(journal::Summary{.ok = true});
    std::string text = visible(render(f));
    EXPECT_TRUE(has(text, "Decisions Nothing recorded yet. The benchmark above shows five years"));
    EXPECT_TRUE(has(text, "How it works Every decision needs a falsifier : a specific, observable thing"));
    EXPECT_TRUE(has(text, "Record one with the form below, or in a terminal with brelvik journal add ."));
    EXPECT_FALSE(has(text, ".bat"));
    EXPECT_TRUE(has(text, "Record a decision Symbol, or a label for a whole-portfolio decision: Action - BUY, SELL, "
                          "HOLD, TRIM, ADD: choose BUY SELL HOLD TRIM ADD Thesis. What do you believe, and why now?"));
    EXPECT_FALSE(has(text, "Review a decision"));

    // The counts agree with the two rows below: one open, and one reviewed with process score 7
    // and a triggered falsifier.
    journal::Summary s{.ok = true, .total = 2, .open = 1, .reviewed = 1, .avg_process = 7.0, .triggered = 1};
    // The falsifier is 120 characters long so the cut shows: 110 of them in the due list and 90 in
    // the table.
    journal::DecisionRow open{.id = 2, .created_at = "2026-01-31T09:00:00", .symbol = "NVDA", .action = "BUY",
                              .thesis = "Demand <compounds>", .falsifier = std::string(120, 'x'),
                              .horizon_months = 1, .confidence = 7.0, .status = "open"};
    journal::DecisionRow done{.id = 1, .created_at = "2025-06-02T10:00:00", .action = "HOLD", .thesis = "Whole book",
                              .falsifier = "Drawdown beyond 30%", .status = "reviewed"};
    done.review = journal::ReviewRow{.review_id = 1, .decision_id = 1, .reviewed_at = "2025-12-01T08:00:00",
                                     .outcome_return_pct = -4.5, .falsifier_triggered = true, .process_score = 7};
    s.rows = {open, done};
    // One due entry: the decision, its made date, the date it fell due, and the days overdue,
    // printed as '12 days overdue'.
    s.due = {{open, Date{std::chrono::year(2026), std::chrono::January, std::chrono::day(31)},
              Date{std::chrono::year(2026), std::chrono::February, std::chrono::day(28)}, 12}};
    f["journal"] = journal::to_json(s);
    page = render(f);
    text = visible(page);
    EXPECT_TRUE(has(text, "2 recorded, 1 still open. Each carries the falsifier you wrote before the outcome was known."));
    EXPECT_TRUE(has(text, "1 due for review Review it against what you wrote at the time, not against the price now."));
    EXPECT_TRUE(has(text, "[2] 2026-02-28 BUY NVDA \xE2\x80\x94 " + std::string(110, 'x') + " 12 days overdue"));
    // The open decision shows dashes for outcome, falsifier result and process. The reviewed one
    // shows −4.5% with the page's minus, 'triggered' and 7/10.
    EXPECT_TRUE(has(text, "Decision Made Conf Outcome Falsifier Process Wrong if BUY NVDA 2026-01-31 7 " + DASH + " " +
                          DASH + " " + DASH + " " + std::string(90, 'x') + " HOLD 2025-06-02 " + DASH + " " + MINUS +
                          "4.5% triggered 7/10 Drawdown beyond 30%"));
    EXPECT_TRUE(has(text, "Average process score across 1 reviewed decisions: 7.0/10 . 1 had their falsifier trigger."));
    // The review offers the due decision first, with what was written at the time, escaped.
    EXPECT_TRUE(has(page, "<option value=\"2\" data-thesis=\"Demand &lt;compounds&gt;\""));
    // The due decision's option comes first, even though its id is the higher one.
    EXPECT_LT(page.find("<option value=\"2\""), page.find("<option value=\"1\""));
    EXPECT_FALSE(has(page, "Demand <compounds>"));
    EXPECT_TRUE(has(page, "Did the falsifier trigger? yes/no:"));
    EXPECT_TRUE(has(page, "journal/review"));  // the form's script came with the section
}

TEST(PortfolioPage, WithoutPricesTheCurrentViewIsCostBased) {
    std::string page = render(figures());
    std::string text = visible(page);
    // With no prices, the tick says the current view rests on cost alone.
    EXPECT_TRUE(has(page, "<span class=\"tick warn\">Prices none " + DASH + " cost base only</span>"));
    // The current tiles: cost base where the market value would be, and no unrealised figure.
    auto now_tiles = page.substr(page.find("<div class=\"ledger\" data-scope=\"now\">"));
    // Cut down to the current ledger, so the checks cannot match the full-history tiles.
    now_tiles = now_tiles.substr(0, now_tiles.find("<div class=\"ledger\" data-scope=\"all\""));
    EXPECT_TRUE(has(now_tiles, "<div class=\"lbl\">Cost base</div><div class=\"val\">1,600.00</div>"));
    EXPECT_TRUE(has(now_tiles, "<div class=\"lbl\">Unrealised</div><div class=\"val\"><span class=\"mute\">" + DASH +
                                   "</span></div><div class=\"note\">no live prices available</div>"));
    EXPECT_FALSE(has(now_tiles, "Market value"));
    EXPECT_FALSE(has(page, "Value USD"));
    EXPECT_FALSE(has(page, "6 months"));
    EXPECT_FALSE(has(page, "If you rebalanced"));
    EXPECT_TRUE(has(text, "Every holding as a tile, sized by capital deployed."));

    Json pf = payload_of(page);
    EXPECT_EQ(pf["shape"]["basis"], "cost");
    // Without values, tile shares are cost shares: AAA's 600 of 1000 is 60.0.
    EXPECT_EQ(pf["shape"]["tiles"][0], (Json{{"n", "AAA"}, {"v", 600.0}, {"p", 60.0}}));
    EXPECT_FALSE(pf.contains("rebal"));
    EXPECT_FALSE(pf.contains("hist"));
    EXPECT_EQ(pf["ann"], (Json{{"path", Json::array()}, {"falls", Json::array()}, {"journal", Json::array()},
                               {"policy", Json::array()}}));
    EXPECT_EQ(pf["hints"]["now"], "2 open positions across 2 assets.");
    // The full history counts OLD too, giving three positions, and names its first financial year.
    EXPECT_EQ(pf["hints"]["all"], "3 positions since FY2023.");
}

TEST(PortfolioPage, PricedRowsGetLiveColumnsAndTheRebalanceSection) {
    std::string page = render(priced_figures());
    // The unpriced holding is named where the prices are counted, and its reason is given below.
    EXPECT_TRUE(has(page, "<span class=\"tick warn\">Prices 1 live, just now " + DASH + " 1 unpriced: BBB</span>"));
    EXPECT_TRUE(has(page, "<th>Value USD</th><th>Today</th><th>Unrealised</th><th>Return</th><th>6 months</th>"));
    // The note converts the value: 900 × 1.6 = 1,440 AUD.
    EXPECT_TRUE(has(page, "<div class=\"lbl\">Market value</div><div class=\"val lv\">900.00</div>"
                          "<div class=\"note\">USD live \xC2\xB7 A$1,440</div>"));
    // AAA carries its live figures; BBB, without a quote, says so instead of showing a zero.
    EXPECT_TRUE(has(page, "<td class=\"lv\">900.00</td><td class=\"cr\">+0.50%</td><td class=\"cr\">+300.00</td>"));
    EXPECT_TRUE(has(page, "<td><span class=\"mute\">no price</span></td>"));
    // The rebalance choices list only priced holdings. The share shown is the row's cost share,
    // 600 of 1000.
    EXPECT_TRUE(has(page, "<option value=\"AAA\">AAA " + DASH + " 60.0% now</option>"));
    EXPECT_FALSE(has(page, "<option value=\"BBB\""));
    EXPECT_TRUE(has(visible(page), "Unpriced: BBB (Yahoo Finance gave no usable price for BBB). Excluded from valuations"));

    Json pf = payload_of(page);
    EXPECT_EQ(pf["shape"]["basis"], "value");
    // Value tiles hold only priced holdings, so AAA is 100% of 900.
    EXPECT_EQ(pf["shape"]["tiles"], Json::array({{{"n", "AAA"}, {"v", 900.0}, {"p", 100.0}}}));
    EXPECT_EQ(pf["rebal"]["total"], 900.0);
    EXPECT_EQ(pf["rebal"]["rows"][0]["symbol"], "AAA");
    EXPECT_EQ(pf["cur"], "USD");
    EXPECT_EQ(pf["sym"], "US$");
}

TEST(PortfolioPage, AMappedAudAccountIsWordedInItsOwnCurrency) {
    Json f = figures();
    // An AUD account with no broker name, no rate points and no stated profit. None of the default
    // fixture's USD or broker wording may leak through.
    f["account"] = {{"broker", ""}, {"currency", "AUD"}, {"workbook", false}};
    f["fx_points"] = 0;
    // A rate of 1 keeps the AUD figures equal to the account's: equity_aud is 3500.
    f["rate_today"] = 1.0;
    f["equity_aud"] = 3500.0;
    // With stated_pnl and reconciles removed, the page treats the profit as not checked rather
    // than as a mismatch.
    f.erase("stated_pnl");
    f.erase("reconciles");
    f["wht_known"] = false;
    f["wht_total"] = 0.0;
    f["funding"]["sources"] = {{"Unspecified", {{"size", 2}, {"sum", 3000.0}}}};
    std::string page = render(f);
    std::string text = visible(page);
    EXPECT_FALSE(has(text, "eToro"));
    EXPECT_FALSE(has(text, "USD"));
    EXPECT_FALSE(has(text, "US$"));
    EXPECT_TRUE(has(text, "statement " + DASH));
    // No stated profit: nothing was checked, which is not a mismatch.
    EXPECT_TRUE(has(page, "<span class=\"tick warn\">Not checked " + DASH + " the statement states no profit figure</span>"));
    EXPECT_FALSE(has(page, "Does not reconcile"));
    EXPECT_TRUE(has(page, "<span class=\"tick\">FX not needed " + DASH + " AUD account</span>"));
    EXPECT_TRUE(has(text, "AUD account \xC2\xB7 3 positions since FY2023"));
    EXPECT_TRUE(has(text, "What actually left your bank account. 2 deposits, no transfers inside the broker,"));
    EXPECT_TRUE(has(text, "Realised equity now 3,500.00 AUD \xC2\xB7 open positions at cost"));
    EXPECT_TRUE(has(text, "Deployed AUD"));
    EXPECT_FALSE(has(text, "Credited to account"));
    EXPECT_FALSE(has(text, "Of which currency"));
    EXPECT_FALSE(has(text, "Exchange rates are placeholders"));
    EXPECT_EQ(payload_of(page)["sym"], "A$");
}

TEST(PortfolioPage, MoneyWordingFollowsDepositsWithdrawalsAndTheCurrencyMove) {
    struct Case {
        double fx_effect;
        std::string says;
        std::string never;
    };
    // fx_effect's sign picks the sentence: positive says the AUD fell, negative that it rose. Zero
    // gives no currency explanation, only the AUD return, 86.67 rounded to +86.7%.
    for (const Case& c : {Case{120.0, "because the Australian dollar fell against the US dollar over the period. The gap "
                                      "is not investment skill, and it would reverse if the AUD recovered.", "dollar rose"},
                          Case{-80.0, "because the Australian dollar rose against the US dollar over the period. The gap "
                                      "is not investment skill, and it would reverse if the AUD weakened.", "dollar fell"},
                          Case{0.0, "In the currency you actually spend it is +86.7%.", "would reverse"}}) {
        Json f = figures();
        f["fx_effect"] = c.fx_effect;
        std::string text = visible(render(f));
        // 79.49 prints as +79.5% in every case.
        EXPECT_TRUE(has(text, "In USD the account is +79.5%.")) << c.fx_effect;
        EXPECT_TRUE(has(text, c.says)) << c.fx_effect;
        EXPECT_FALSE(has(text, c.never)) << c.fx_effect;
    }

    std::string usual = visible(render(figures()));
    EXPECT_TRUE(has(usual, "before eToro converted anything. 2 card deposits, no eToro Money wallet transfers"));
    EXPECT_TRUE(has(usual, "AUD \xC2\xB7 2 card deposits, no withdrawals"));
    // The 3500 account dollars converted at the 1.6 rate.
    EXPECT_TRUE(has(usual, "AUD \xC2\xB7 US$3,500.00 at 1.6000 \xC2\xB7 open positions at cost"));
    EXPECT_TRUE(has(usual, "Return per year +12.34% AUD \xC2\xB7 money-weighted, 2 dated deposits"));
    // With only 30 rate points loaded, the rates are described as placeholders.
    EXPECT_TRUE(has(usual, "Exchange rates are placeholders. Only 30 rate points loaded. AUD/USD moved"));
    // Daily rates that end well before today are named with their last day.
    Json daily = figures();
    daily["fx_points"] = 2000;
    daily["fx_ends_early"] = "2025-06-30";
    EXPECT_TRUE(has(visible(render(daily)),
                    "FX 2,000 daily rates, ending 2025-06-30 " + DASH + " later amounts at that day\xE2\x80\x99s rate"));

    // A euro account with a withdrawal, no rate today and so no money-weighted return.
    Json f = figures();
    f["account"] = {{"broker", "Saxo"}, {"currency", "EUR"}, {"workbook", false}};
    f["funding"]["sources"] = {{"Bank transfer", {{"size", 2}, {"sum", 1950.0}}}};
    f["funding"]["out_n"] = 1;
    // A withdrawal with no AUD amount prints a dash after 'withdrawal of'.
    f["funding"]["out_aud"] = nullptr;
    f["rate_today"] = nullptr;
    // Nulls rather than removed keys: the page prints the reasons supplied with them in place of
    // the figures.
    for (const char* k : {"equity_aud", "aud_gain", "aud_gain_pct", "fx_effect", "xirr"}) f[k] = nullptr;
    f["aud_why"] = "No euro rate is loaded for today; load the RBA rate file.";
    f["xirr_why"] = "No rate for today.";
    std::string text = visible(render(f));
    EXPECT_TRUE(has(text, "before Saxo converted anything. 2 deposits by Bank transfer, no transfers inside the broker"));
    EXPECT_TRUE(has(text, "AUD \xC2\xB7 2 deposits by Bank transfer; 1 withdrawal of " + DASH));
    EXPECT_TRUE(has(text, "FX no rate for today " + DASH + " AUD figures absent"));
    EXPECT_TRUE(has(text, "Return per year " + DASH + " No rate for today."));
    EXPECT_TRUE(has(text, "No euro rate is loaded for today; load the RBA rate file."));
    EXPECT_TRUE(has(text, "EUR \xC2\xB7 blended rate 1.5385"));
    EXPECT_TRUE(has(text, "Deployed EUR"));
    EXPECT_FALSE(has(text, "In EUR the account is"));  // no currency effect to explain
    EXPECT_FALSE(has(text, "USD"));
    // A currency without a symbol of its own is shown as its code followed by a space.
    EXPECT_EQ(payload_of(render(f))["sym"], "EUR ");
}

TEST(PortfolioPage, CapitalGainsLedeNamesTheEntitysDiscount) {
    // Each entity type maps to its discount in the capital gains lede; a company still gets the
    // sentence, with 0%.
    for (auto [entity, discount] : {std::pair{"INDIVIDUAL", "50%"}, {"SMSF", "33.3%"}, {"COMPANY", "0%"}}) {
        Json f = figures();
        f["entity"] = entity;
        EXPECT_TRUE(has(render(f), std::string("then the ") + discount + " discount is applied")) << entity;
    }
}

TEST(PortfolioPage, ThresholdAlertListsParcelsAndCountsTheHiddenOnes) {
    Json f = priced_figures();
    // AAA is priced: 1440 value, 480 gain, and 240 of discount, half the gain. BBB has no price,
    // so its value, gain and saving are null and print as dashes and 'no price'.
    f["threshold"] = Json::array({{{"symbol", "AAA"}, {"cost", 960.0}, {"n", 2}, {"units", 10.0}, {"days", 12},
                                   {"mkt", 1440.0}, {"gain", 480.0}, {"saving", 240.0}},
                                  {{"symbol", "BBB"}, {"cost", 640.0}, {"n", 1}, {"units", 4.0}, {"days", 40},
                                   {"mkt", nullptr}, {"gain", nullptr}, {"saving", nullptr}}});
    f["threshold_saving"] = 240.0;
    f["threshold_hidden"] = 3;
    std::string page = render(f);
    std::string text = visible(page);
    EXPECT_TRUE(has(page, "<th>Value AUD</th><th>Gain</th><th>Discount worth</th>"));
    EXPECT_TRUE(has(text, "BBB 640.00 " + DASH + " no price " + DASH + " " + DASH + " 1 40 days"));
    EXPECT_TRUE(has(text, "Waiting takes roughly A$240 off your assessable gain"));
    // The soonest crossing is the smaller day count, 12 rather than 40.
    EXPECT_TRUE(has(text, "The soonest crosses in 12 days, so it is 12 days of market exposure"));
    // threshold_hidden is printed as a count, not listed.
    EXPECT_TRUE(has(text, "3 holdings under A$100 not shown."));
}

TEST(PortfolioPage, DonutNamesFourteenHoldingsAndFoldsTheRestIntoOther) {
    std::vector<Holding> twenty;
    // Costs run 200, 195, … down to 105, so S00 to S13 are the fourteen largest.
    for (int i = 0; i < 20; ++i) twenty.push_back({fmt::format("S{:02d}", i), 200.0 - i * 5});
    Json comp = payload_of(render(figures(twenty)))["now"]["comp"];
    ASSERT_EQ(comp["l"].size(), 15u);
    EXPECT_EQ(comp["l"][13], "S13");
    EXPECT_EQ(comp["l"][14], "Other");
    // S14 to S19 cost 130 down to 105. Together they make 705, folded into one Other slice.
    EXPECT_EQ(comp["v"][14], 130.0 + 125 + 120 + 115 + 110 + 105);
}

TEST(PortfolioPage, FigureTextsAreEscapedAndANonFiniteFigureIsRefused) {
    // The symbol, the broker and the funding source name all contain markup, and each must reach
    // the HTML escaped.
    Json f = figures({{"<img src=x onerror=alert(1)>", 600.0}, {"BBB", 400.0}});
    f["account"]["broker"] = "<b>Broker</b>";
    f["funding"]["sources"] = {{"<i>card</i>", {{"size", 2}, {"sum", 1950.0}}}};
    std::string page = render(f);
    EXPECT_FALSE(has(page, "<img src=x"));
    EXPECT_FALSE(has(page, "<b>Broker</b>"));
    EXPECT_TRUE(has(page, "&lt;img src=x onerror=alert(1)&gt;"));
    EXPECT_TRUE(has(page, "&lt;b&gt;Broker&lt;/b&gt; \xC2\xB7 USD account"));
    // The payload keeps the symbol as data, with nothing that could close its script.
    EXPECT_EQ(payload_of(page)["now"]["comp"]["l"][0], "<img src=x onerror=alert(1)>");

    Json bad = figures();
    // A NaN row cost or an infinite chart point makes render throw rather than print a non-finite
    // figure.
    bad["now"]["rows"][0]["cost"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(render(bad), ValueError);
    bad = figures();
    bad["all"]["cum"]["SHARES"][0] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(render(bad), ValueError);
}

TEST(PortfolioPage, NumberFormats) {
    struct Money {
        std::optional<double> v;
        bool sign;
        int dp;
        std::string want;
    };
    // An empty value gives the dash, and negatives take the page's minus. sign adds + only to
    // positive values. A value that rounds to zero prints unsigned, as −0.004 does. dp 0 rounds to
    // 1,234,568, and −0.06 at one place rounds to −0.1.
    for (const Money& c : {Money{std::nullopt, false, 2, DASH}, Money{1234.5, false, 2, "1,234.50"},
                           Money{-1234.5, false, 2, MINUS + "1,234.50"}, Money{12.0, true, 2, "+12.00"},
                           Money{0.0, true, 2, "0.00"}, Money{-0.004, true, 2, "0.00"},
                           Money{1234567.891, false, 0, "1,234,568"}, Money{-0.06, true, 1, MINUS + "0.1"}})
        EXPECT_EQ(f2(c.v, c.sign, c.dp), c.want) << (c.v ? *c.v : -1);
    // pct_yr takes a fraction: 0.0734 prints as +7.34%.
    EXPECT_EQ(pct_yr(0.0734), "+7.34%");
    EXPECT_EQ(pct_yr(-0.05), MINUS + "5.00%");
    EXPECT_EQ(pct_yr(std::nullopt), DASH);
    // cls gives the CSS class for a signed figure: cr when positive, db when negative, and empty
    // for zero or no value.
    EXPECT_EQ(cls(3.0), "cr");
    EXPECT_EQ(cls(-3.0), "db");
    EXPECT_EQ(cls(0.0), "");
    EXPECT_EQ(cls(std::nullopt), "");

    struct Spark {
        std::vector<double> values;
        std::string points;  // empty: no line at all
        std::string ink;
    };
    // Three values are too few, so spark prints the dash. From four values it draws in a 92 by 22
    // box. x moves in steps of 92 / 3 ≈ 30.7, and y runs from 20 at the lowest value to 2 at the
    // highest.
    for (const Spark& c : {Spark{{1, 2, 3}, "", ""},
                           Spark{{1, 2, 3, 4}, "0.0,20.0 30.7,14.0 61.3,8.0 92.0,2.0", "credit"},
                           Spark{{4, 3, 2, 1}, "0.0,2.0 30.7,8.0 61.3,14.0 92.0,20.0", "debit"},
                           Spark{{5, 5, 5, 5}, "0.0,20.0 30.7,20.0 61.3,20.0 92.0,20.0", "credit"}}) {
        std::string s = spark(c.values);
        if (c.points.empty()) {
            EXPECT_EQ(s, "<span class=\"mute\">" + DASH + "</span>");
            continue;
        }
        EXPECT_TRUE(has(s, "points=\"" + c.points + "\"")) << s;
        EXPECT_TRUE(has(s, "stroke:var(--" + c.ink + ")")) << s;
        EXPECT_TRUE(has(s, "width=\"92\" height=\"22\""));
    }
}

}  // namespace
}  // namespace brelvik::portfolio_page
