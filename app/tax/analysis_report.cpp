/*
 * Renders the loaded account's analysis report as a PDF from portfolio figures and an optional
 * trading record. Each table builder turns the figures into plain-text Rows, or into nothing, in
 * which case build_pdf leaves the section out or puts a prose sentence in its place. `to_table`
 * escapes every cell once before the table reaches pdfshell, and build_pdf lays the numbered
 * sections out in a fixed order. `fingerprint` hashes just the inputs the document reads, so
 * `ensure` rewrites the file only when those change. `write_for` gathers live prices, figures and
 * the trading record, then serialises writes within the process.
 */
#include "tax/analysis_report.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <mutex>
#include <utility>

#include <cairo.h>
#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "account/accounts.hpp"
#include "portfolio/behaviour.hpp"
#include "portfolio/portfolio.hpp"
#include "portfolio/portfolio_run.hpp"
#include "tax/pdfshell.hpp"

namespace fs = std::filesystem;

namespace brelvik::analysis_report {
namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;
using portfolio::Figures;

constexpr std::string_view DASH = "-";

// An amount as the report prints money: "-" when it is unknown.
std::string cash(std::optional<double> v, bool sign = false) {
    // NaN and infinities print as the dash too, not as digits.
    return v && std::isfinite(*v) ? pdfshell::money(*v, sign) : std::string(DASH);
}

// A percentage's digits (no "%"), "+" before a non-negative one when `sign`; "-" when unknown.
std::string pct(std::optional<double> v, int places, bool sign = false) {
    if (!v || !std::isfinite(*v)) return std::string(DASH);
    // Rounding first and then clearing negative zero means pct(-0.04, 1, true) prints "+0.0", not
    // "-0.0".
    double r = round_to(*v, places);
    if (r == 0.0) r = 0.0;  // no "-0.0"
    // A negative value carries its own minus from fixed, so `sign` only ever adds "+".
    return (sign && r >= 0 ? "+" : "") + fixed(r, places);
}

std::string count(double n) { return grouped(n, 0); }

std::string plural(double n, std::string_view one, std::string_view many) {
    // The comparison with 1 is exact, so only a count of exactly one takes the singular.
    return fmt::format("{} {}", count(n), n == 1 ? one : many);
}

std::string units(double v) { return grouped_trimmed(v, 4); }

constexpr std::array<std::string_view, 12> MONTHS = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};

// Section headings: the number, a space, a non-breaking space and a space, the words.
std::string numbered(int n, std::string_view words) { return fmt::format("{} \xC2\xA0 {}", n, words); }

// The figures map's "YYYY-MM-DDTHH:MM" for the document's dates, from the figures' own
// "14 Dec 2025, 13:05"; empty when that cannot be read.
std::string created_of(const std::string& generated) {
    // The time part must be exactly five characters with a colon third, so a time carrying seconds
    // makes the result empty.
    auto comma = generated.find(", ");
    if (comma == std::string::npos) return "";
    auto day = dates::parse_day_first(std::string_view(generated).substr(0, comma));
    std::string time = generated.substr(comma + 2);
    if (!day || time.size() != 5 || time[2] != ':') return "";
    return dates::iso(*day) + "T" + time;
}

// A figure the records hold: present and finite.
bool known(const std::optional<double>& v) { return v && std::isfinite(*v); }

}  // namespace

std::string file_name(const Date& day) { return fmt::format("{} {}.pdf", TITLE, dates::iso(day)); }

// ---- The small texts. ----

std::string reconciliation(std::optional<bool> reconciles) {
    // Absent means the export had no closing balance. True or false is the outcome of the
    // comparison.
    if (!reconciles) return "this export carries no closing balance, so there is nothing to reconcile against";
    return *reconciles ? "reconciles to the source statement" : "DOES NOT reconcile to the source statement";
}

std::string price_note(const Figures& f) {
    // No market value means holdings are at cost. A value with no age means live quotes of unknown
    // age. Otherwise the age is read in minutes.
    if (!known(f.now.mkt)) return "none - holdings stated at cost";
    if (!known(f.price_age)) return "live quotes";
    double age = *f.price_age;
    if (age < 2) return "live quotes, fetched just now";
    if (age < 120) return fmt::format("live quotes, oldest {} minutes old", static_cast<long>(age));
    // From 120 minutes the age is shown in hours to one place: 150 gives "2.5 hours".
    return fmt::format("live quotes, oldest {} hours old", fixed(age / 60.0, 1));
}

std::vector<std::string> return_paragraphs(const Figures& f) {
    std::vector<std::string> out;
    if (!known(f.xirr)) {
        out.emplace_back(prose::XIRR_ABSENT);
    } else {
        // xirr is a fraction, so 0.0734 prints as "+7.34".
        out.push_back(fmt::format("Money-weighted return: {}% a year. {}", pct(*f.xirr * 100.0, 2, true), prose::XIRR_WHAT));
    }
    Json both = portfolio::twr_sentences(f);
    if (both.is_object()) {
        std::string cumulative;
        if (auto cum = num(both, "twr_cum")) cumulative = fmt::format(" ({}% cumulative)", pct(cum, 1, true));
        out.push_back(fmt::format("Time-weighted return: {}% a year{} - what the assets did between deposits, the way a "
                                  "fund quotes itself. {}",
                                  pct(num(both, "twr_annual"), 2, true), cumulative, str(both, "verdict")));
    } else if (known(f.xirr)) {
        out.emplace_back(prose::TWR_ABSENT);
    }
    return out;
}

std::optional<std::string> drawdown_sentence(const Json& drawdown) {
    auto peak = num(drawdown, "peak"), trough = num(drawdown, "trough");
    if (!peak || !trough) return std::nullopt;
    std::optional<double> fall = num(drawdown, "pct");
    if (!fall) {
        // A zero peak cannot give a percentage, so no sentence is written rather than dividing by
        // zero.
        if (*peak == 0) return std::nullopt;
        // Derived when the series gives no percentage. A peak of 120000 and a trough of 90000 give
        // -25, printed as "25.0" because of fabs.
        fall = (*trough - *peak) / *peak * 100.0;
    }
    std::string out = fmt::format("The deepest fall in the series was {}%", fixed(std::fabs(*fall), 1));
    std::string from = str(drawdown, "from"), to = str(drawdown, "to");
    if (!from.empty() && !to.empty()) out += fmt::format(", from {} to {}", from, to);
    std::string recovered = str(drawdown, "recovered");
    // An empty recovery date means the fall was still open at the series' end.
    out += recovered.empty() ? "; not recovered by the end of the series" : "; recovered by " + recovered;
    return out + ".";
}

std::vector<std::string> look_lines(const std::optional<Json>& look) {
    std::vector<std::string> out;
    if (!look || !datamap::yes(*look, "ok")) return out;
    out.push_back(fmt::format("Named holdings inside the funds cover {}% of the portfolio; {}% sits in fund tails the "
                              "registers do not name. {}",
                              pct(num(*look, "seen"), 1), pct(num(*look, "unseen"), 1), prose::FLOOR));
    const Json& overlap = list(*look, "overlap");
    if (!overlap.empty()) {
        std::string line = overlap.size() == 1 ? "One company arrives" : fmt::format("{} companies arrive", overlap.size());
        line += " through more than one vehicle. The largest combined exposures: ";
        // At most five overlapping companies are named, in the order the look-through lists them.
        for (std::size_t i = 0; i < overlap.size() && i < 5; ++i)
            line += fmt::format("{}{} ({}%)", i ? ", " : "", str(overlap[i], "name"), pct(num(overlap[i], "pct"), 2));
        out.push_back(line + ".");
    }
    return out;
}

// ---- The tables. ----

std::optional<Rows> money_table(const Figures& f, std::string_view currency) {
    // Always returns a table, never nothing, because build_pdf dereferences the result without
    // checking.
    const portfolio::Funding& fund = f.funding;
    const std::string ccy(currency);
    const std::string deposits = plural(fund.n, "deposit", "deposits");
    Rows t{{{"", ""}}, {70, 104}, false};
    // Australian dollars beside the account's own currency only where they are another currency
    // and the deposits could all be put in them.
    if (known(fund.aud) && ccy != "AUD") {
        // A deposit that left the bank in another currency was converted at its date's rate, so
        // the figure is then not what left the bank.
        bool from_bank = fund.non_aud_n == 0;
        t.cells.push_back({from_bank ? "Paid in from bank" : "Paid in, in AUD at each deposit's rate",
                           fmt::format("AUD {}  ({})", cash(fund.aud), deposits)});
        t.cells.push_back({"Credited to the account", fmt::format("{} {}", ccy, cash(fund.usd))});
        t.cells.push_back({"Value at preparation", fmt::format("AUD {}  /  {} {}", cash(f.equity_aud), ccy, cash(f.equity))});
        t.cells.push_back({from_bank ? "Gain in the bank's currency" : "Gain in AUD",
                           fmt::format("AUD {}  ({}% on money in)", cash(f.aud_gain, true), pct(f.aud_gain_pct, 1, true))});
        t.cells.push_back({"Gain in " + ccy, fmt::format("{} {}  ({}%)", ccy, cash(f.usd_gain, true), pct(f.usd_gain_pct, 1, true))});
        t.cells.push_back({"Of which currency movement", "AUD " + cash(f.fx_effect, true)});
    } else {
        t.cells.push_back({"Money in", fmt::format("{} {}  ({})", ccy, cash(fund.usd), deposits)});
        t.cells.push_back({"Value at preparation", fmt::format("{} {}", ccy, cash(f.equity))});
        t.cells.push_back({"Gain in " + ccy, fmt::format("{} {}  ({}%)", ccy, cash(f.usd_gain, true), pct(f.usd_gain_pct, 1, true))});
    }
    return t;
}

std::optional<Rows> bench_table(const Figures& f) {
    // Without an "ok" benchmark result, section 3 prints the absent sentence instead.
    if (!f.bench || !datamap::yes(*f.bench, "ok")) return std::nullopt;
    const Json& b = *f.bench;
    auto rate = [](const Json& r) {
        auto x = num(r, "xirr");
        return x ? pct(*x * 100.0, 2, true) : std::string(DASH);
    };
    Rows t{{{"", "Final value AUD", "Gain AUD", "Return %/yr", "Gap to account AUD"}}, {56, 30, 28, 26, 34}, false};
    const Json& actual = at(b, "actual");
    // The account's own row leaves the gap column empty, since the gap is measured against it.
    t.cells.push_back({"This account", cash(num(actual, "final_aud")), cash(num(actual, "gain_aud"), true), rate(actual), ""});
    const Json& funds = at(b, "benchmarks");
    if (funds.is_object())
        for (const auto& [ticker, fund] : funds.items()) {
            std::string name = truncate_utf8(fmt::format("{} - {}", str(fund, "short"), str(fund, "name")), 46);
            t.cells.push_back({name, cash(num(fund, "final_aud")), cash(num(fund, "gain_aud"), true), rate(fund),
                               cash(num(fund, "vs_actual_aud"), true)});
        }
    return t;
}

std::optional<Rows> holdings_table(const Figures& f, std::string_view currency) {
    const portfolio::Scope& now = f.now;
    // With no open holding, build_pdf prints a sentence in place of the table.
    if (now.rows.empty()) return std::nullopt;
    const bool priced = known(now.mkt);
    Rows t;
    t.footer = true;
    t.cells.push_back({"Holding", "Positions", "Units", fmt::format("Cost {}", currency), "Share %"});
    // Priced figures add the value, unrealised and unrealised % columns. Both width sets total 169
    // mm, so the table keeps one overall width.
    if (priced) {
        t.cells[0].insert(t.cells[0].end(), {fmt::format("Value {}", currency), "Unrealised", "%"});
        t.widths_mm = {26, 15, 24, 25, 14, 25, 25, 15};
    } else {
        t.widths_mm = {46, 22, 36, 40, 25};
    }
    for (const portfolio::ScopeRow& r : now.rows) {
        std::vector<std::string> row = {r.symbol, count(r.n), units(r.units), cash(r.cost), pct(r.pct, 1)};
        if (priced) {
            row.push_back(cash(r.mkt));
            row.push_back(cash(r.unreal, true));
            row.push_back(pct(r.unreal_pct, 1, true));
        }
        t.cells.push_back(std::move(row));
    }
    // The total row leaves units, share and unrealised % blank and totals only the position count,
    // cost, value and unrealised amount.
    std::vector<std::string> total = {"Total", count(static_cast<double>(now.n)), "", cash(now.cost), ""};
    if (priced) {
        total.push_back(cash(now.mkt));
        total.push_back(cash(now.unreal, true));
        total.push_back("");
    }
    t.cells.push_back(std::move(total));
    return t;
}

std::optional<Rows> months_table(const Figures& f) {
    Rows t{{{"Month", "Received", "Payments", "Years with income"}}, {40, 46, 40, 48}, false};
    for (const portfolio::MonthIncome& m : f.div_months) {
        // Months without payments, or with a number outside 1 to 12, are skipped, which keeps the
        // MONTHS index within 0 to 11.
        if (m.n <= 0 || m.m < 1 || m.m > 12) continue;
        t.cells.push_back({std::string(MONTHS[static_cast<std::size_t>(m.m - 1)]), cash(m.total), count(m.n),
                           count(static_cast<double>(m.years))});
    }
    // Only the header row means no month qualified, so neither the note nor the table is printed.
    if (t.cells.size() == 1) return std::nullopt;
    return t;
}

std::optional<Rows> fee_table(const Figures& f, std::string_view currency) {
    if (f.fee_breakdown.empty()) return std::nullopt;
    Rows t{{{"Charge", std::string(currency)}}, {120, 54}, true};
    for (const portfolio::Charge& c : f.fee_breakdown) t.cells.push_back({c.name, cash(c.amount)});
    t.cells.push_back({"Total", cash(f.fee_total)});
    return t;
}

std::optional<Rows> behaviour_table(const Json& behaviour) {
    // A missing "closed" count reads as zero, which gives no table.
    if (num(behaviour, "closed").value_or(0) <= 0) return std::nullopt;
    Rows t{{{"Group", "Positions", "Staked", "Net", "Return %"}}, {56, 22, 34, 32, 30}, false};
    // Rows come from the four group lists in this order, and groups with no positions are skipped.
    for (const char* part : {"groups", "leverage", "holds", "repeats"})
        for (const Json& g : list(behaviour, part)) {
            double n = num(g, "n").value_or(0);
            if (n <= 0) continue;
            t.cells.push_back({str(g, "label"), count(n), cash(num(g, "staked")), cash(num(g, "net"), true),
                               pct(num(g, "return_pct"), 1, true)});
        }
    if (t.cells.size() == 1) return std::nullopt;
    return t;
}

std::optional<Rows> look_table(const std::optional<Json>& look) {
    if (!look || !datamap::yes(*look, "ok") || list(*look, "rows").empty()) return std::nullopt;
    Rows t{{{"Company", "Portfolio %", "Reached through"}}, {60, 26, 88}, false};
    std::size_t shown = 0;
    for (const Json& r : list(*look, "rows")) {
        // The post-increment lets twelve rows through and stops at the thirteenth.
        if (shown++ == 12) break;
        std::string via;
        // "via" maps each vehicle to its weight, so each value is read as a bare number.
        if (const Json& v = at(r, "via"); v.is_object())
            for (const auto& [vehicle, w] : v.items())
                via += fmt::format("{}{} {}%", via.empty() ? "" : ", ", vehicle, pct(num(w), 2));
        t.cells.push_back({truncate_utf8(str(r, "name"), 34), pct(num(r, "pct"), 2), truncate_utf8(via, 58)});
    }
    return t;
}

// ---- The value curve. ----

std::optional<Curve> value_curve(const std::optional<Json>& hist) {
    if (!hist) return std::nullopt;
    const Json& series = list(*hist, "series");
    std::vector<double> values;
    for (const Json& s : series)
        if (auto v = num(s, "value")) values.push_back(*v);
    // Fewer than two valued entries cannot draw a line, so the section prints its absent sentence.
    if (values.size() < 2) return std::nullopt;
    Curve c;
    // The end dates come from the first and last series entries, and the values from every entry
    // that has one.
    c.first_date = str(series.front(), "date");
    c.last_date = str(series.back(), "date");
    c.low = *std::min_element(values.begin(), values.end());
    c.high = *std::max_element(values.begin(), values.end());
    // A flat series is given a range of one so the scale never divides by zero. The range is then
    // padded by 6% on both sides.
    double low = c.low, high = c.high == c.low ? c.low + 1 : c.high;
    double pad = (high - low) * 0.06;
    low -= pad;
    high += pad;
    const double w = CURVE_W_MM * pdfshell::MM, h = CURVE_H_MM * pdfshell::MM;
    const double n = static_cast<double>(values.size());
    for (std::size_t k = 0; k < values.size(); ++k)
        c.points.emplace_back(static_cast<double>(k) / (n - 1) * (w - 8) + 4, 13 + (values[k] - low) / (high - low) * (h - 20));
    return c;
}

// ---- The document. ----

namespace {

// Every cell is plain text until here, so whatever came from outside is escaped once.
pdfshell::Table to_table(const Rows& rows) {
    // Callers pass raw text, so escaping here and nowhere else avoids both unescaped and
    // double-escaped cells.
    std::vector<std::vector<std::string>> cells;
    for (const auto& row : rows.cells) {
        std::vector<std::string>& out = cells.emplace_back();
        for (const std::string& cell : row) out.push_back(pdfshell::escape(cell));
    }
    return pdfshell::tbl(std::move(cells), rows.widths_mm, 1, rows.footer);
}

void put(pdfshell::Document& d, std::string_view text, std::string_view style = "body") {
    d.paragraph(pdfshell::escape(text), style);
}

void draw_curve(pdfshell::Document& d, const Curve& c) {
    const double w = CURVE_W_MM * pdfshell::MM, h = CURVE_H_MM * pdfshell::MM;
    d.drawing(h, [&](cairo_t* cr, double x, double y, double) {
        // The curve is laid out from its bottom-left corner; Cairo counts down from the top.
        auto at_x = [&](double px) { return x + px; };
        auto at_y = [&](double py) { return y + h - py; };
        auto line = [&](const pdfshell::Rgb& ink, double width) {
            cairo_set_source_rgb(cr, ink.r, ink.g, ink.b);
            cairo_set_line_width(cr, width);
        };
        line(pdfshell::HAIR, 0.5);
        // A hairline under the curve's lowest point and one near the top frame the plot.
        for (double py : {12.0, h - 4}) {
            cairo_move_to(cr, at_x(0), at_y(py));
            cairo_line_to(cr, at_x(w), at_y(py));
            cairo_stroke(cr);
        }
        line(pdfshell::CREDIT, 1.1);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            auto [px, py] = c.points[i];
            if (i == 0) cairo_move_to(cr, at_x(px), at_y(py));
            else cairo_line_to(cr, at_x(px), at_y(py));
        }
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, pdfshell::GREY.r, pdfshell::GREY.g, pdfshell::GREY.b);
        cairo_select_font_face(cr, std::string(pdfshell::SANS).c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 6.5);
        // A right-aligned label is moved back by its advance width, so it ends at px.
        auto label = [&](const std::string& text, double px, double py, bool right) {
            cairo_text_extents_t ext;
            cairo_text_extents(cr, text.c_str(), &ext);
            cairo_move_to(cr, at_x(right ? px - ext.x_advance : px), at_y(py));
            cairo_show_text(cr, text.c_str());
        };
        label(c.first_date, 2, 2, false);
        label(c.last_date, w - 2, 2, true);
        // The labels show the unpadded extremes, while the line uses the padded scale.
        label(grouped(c.high, 0), 2, h - 10, false);
        label(grouped(c.low, 0), 2, 14, false);
    });
}

}  // namespace

fs::path build_pdf(const Figures& f, const std::optional<Json>& behaviour, const fs::path& path, std::string_view broker,
                   std::string_view currency) {
    // An empty currency is reported as USD, the same default that write_for applies.
    const std::string ccy = currency.empty() ? "USD" : std::string(currency);
    pdfshell::Meta meta{std::string(TITLE), fmt::format("Analysis report, prepared {}", f.generated),
                        fmt::format("Brelvik analysis report  |  prepared {}  |  a record, not advice", f.generated),
                        created_of(f.generated)};
    pdfshell::Document d(path, meta);

    // The heading and the basis of preparation.
    d.paragraph("BRELVIK \xC2\xB7 ANALYSIS REPORT", "eyebrow");
    put(d, TITLE, "h1");
    const std::string whose = broker.empty() ? "account" : fmt::format("{} account", broker);
    put(d, fmt::format("{}, reported in {} \xC2\xB7 prepared {}", whose, ccy, f.generated), "small");
    d.spacer(9);
    const portfolio::Scope& all = f.all;
    d.table(to_table(Rows{{{"Basis of preparation", ""},
                           {"Positions", fmt::format("{} open, {} closed, {} assets", count(all.open), count(all.closed),
                                                     count(static_cast<double>(all.assets)))},
                           {"Closed-position profit, computed", fmt::format("{} {}", ccy, cash(f.computed_pnl))},
                           {"Closed-position profit, per statement",
                            known(f.stated_pnl) ? fmt::format("{} {}", ccy, cash(f.stated_pnl)) : "n/a"},
                           {"Reconciliation", reconciliation(f.reconciles)},
                           {"Prices", price_note(f)}},
                          {70, 104},
                          false}));

    // 1 Money in and value now.
    put(d, numbered(1, "Money in and value now"), "h2");
    d.table(to_table(*money_table(f, ccy)));
    // The exchange-rate note goes with the bank-currency labels, under the same condition
    // money_table uses.
    if (known(f.funding.aud) && ccy != "AUD" && f.funding.non_aud_n == 0) put(d, prose::FX, "small");
    if (f.aud_why) put(d, *f.aud_why, "small");

    // 2 The return.
    put(d, numbered(2, "The return, measured two ways"), "h2");
    for (const std::string& p : return_paragraphs(f)) put(d, p);
    // The reason for a missing XIRR is printed only when the return itself is missing.
    if (!known(f.xirr) && f.xirr_why) put(d, *f.xirr_why, "small");

    // 3 The benchmark.
    put(d, numbered(3, "Against the index, on identical flows"), "h2");
    if (auto t = bench_table(f)) {
        d.table(to_table(*t));
        put(d, prose::BENCH, "small");
    } else {
        put(d, prose::BENCH_ABSENT);
    }

    // 4 Holdings.
    d.page_break();
    put(d, numbered(4, "Holdings at the date of this report"), "h2");
    const bool priced = known(f.now.mkt);
    // The unpriced holdings are named only when some holdings are priced. Without prices the whole
    // table is at cost and says so.
    if (priced && !f.now.unpriced.empty())
        put(d, fmt::format("{} Unpriced here: {}.", prose::UNPRICED, join(f.now.unpriced, ", ")), "small");
    if (!priced) put(d, prose::COSTLESS, "small");
    if (auto t = holdings_table(f, ccy)) d.table(to_table(*t));
    else put(d, "No holding is open at the date of this report.");
    put(d, fmt::format("Across the account's whole history: {} in {} assets, {} {} deployed, realised profit {} {}.",
                       plural(static_cast<double>(all.n), "position", "positions"), count(static_cast<double>(all.assets)),
                       ccy, cash(all.cost), ccy, cash(all.profit, true)));

    // 5, where the unrealised return came from, needs the contribution result, which these
    // figures do not carry: the section is left out and its number with it.

    // 6 Dividends.
    put(d, numbered(6, "Dividend income"), "h2");
    // When withholding is known, the gross figure is net plus withholding. Otherwise only the net
    // amount is stated, with a caveat.
    if (f.wht_known) {
        d.table(to_table(Rows{{{"", ccy},
                               {"Net dividends received", cash(f.div_total)},
                               {"Withholding tax deducted at source", cash(f.wht_total)},
                               {"Gross dividends", cash(f.div_total + f.wht_total)}},
                              {120, 54},
                              true}));
    } else {
        put(d, fmt::format("Net dividends received: {} {}. {}", ccy, cash(f.div_total), prose::WHT_UNKNOWN));
    }
    if (auto t = months_table(f)) {
        put(d, prose::MONTHS, "small");
        d.table(to_table(*t));
    }

    // 7 Fees, only when there are any.
    if (auto t = fee_table(f, ccy)) {
        put(d, numbered(7, "What the account has paid"), "h2");
        d.table(to_table(*t));
        if (f.last_overnight) put(d, fmt::format("Last overnight financing charge: {}.", *f.last_overnight), "small");
    }

    // 8 The trading record.
    put(d, numbered(8, "The trading record, grouped"), "h2");
    // No record at all means gathering failed. A record with no closed positions gives its own
    // absent sentence.
    std::optional<Rows> groups = behaviour ? behaviour_table(*behaviour) : std::nullopt;
    if (groups) {
        for (const std::string& line : behaviour::observations(*behaviour)) put(d, line);
        d.table(to_table(*groups));
    } else if (!behaviour) {
        put(d, "The trading record could not be read when this report was prepared, so it is left out.");
    } else {
        put(d, prose::BEHAVIOUR_ABSENT);
    }

    // 9 Value over time.
    put(d, numbered(9, "Value over time"), "h2");
    if (auto curve = value_curve(f.hist)) {
        // The series' reconciliation flag is used only when it is a boolean. Anything else prints
        // the no-closing-balance wording.
        put(d, fmt::format("{} Realised equity {}.", prose::CURVE,
                           reconciliation(f.hist->contains("reconciles") && (*f.hist)["reconciles"].is_boolean()
                                              ? std::optional<bool>((*f.hist)["reconciles"].get<bool>())
                                              : std::nullopt)),
            "small");
        draw_curve(d, *curve);
        // A drawdown is described only when it carries both a peak and a trough.
        if (auto fall = drawdown_sentence(at(*f.hist, "drawdown"))) put(d, *fall);
    } else {
        put(d, fmt::format("{} The console command \"brelvik history\" builds it from the account's dated activity.",
                           prose::CURVE_ABSENT));
    }

    // 10 Inside the funds, when the look-through could be read.
    if (auto t = look_table(f.look)) {
        put(d, numbered(10, "Inside the funds"), "h2");
        for (const std::string& line : look_lines(f.look)) put(d, line);
        d.table(to_table(*t));
    }

    d.page_break();
    put(d, "What this report is", "h2");
    for (std::string_view p : {prose::IS_LOCAL, prose::IS_RECORD, prose::IS_TAX, prose::IS_LIVE}) put(d, p);
    return d.finish();
}

std::string fingerprint(const Figures& f, const std::optional<Json>& behaviour, std::string_view broker,
                        std::string_view currency) {
    // Exactly the figures the document reads, so a quote refreshed for a holding already valued
    // the same, or a page-only figure, leaves the file alone.
    const Json full = f;
    // Keys are copied from the serialised figures. The preparation time is not among them, so
    // unchanged figures keep the earlier file and its stamp.
    Json basis = Json::object();
    for (const char* key : {"all", "computed_pnl", "stated_pnl", "reconciles", "price_age", "now", "funding", "equity",
                            "equity_aud", "aud_gain", "aud_gain_pct", "usd_gain", "usd_gain_pct", "fx_effect", "aud_why",
                            "xirr", "xirr_why", "twr", "bench", "wht_known", "div_total", "wht_total", "div_months",
                            "fee_breakdown", "fee_total", "last_overnight", "hist", "look"})
        basis[key] = at(full, key);
    Json record = behaviour ? *behaviour : Json(nullptr);
    // The record's own timestamp is dropped for the same reason, so regathering an unchanged
    // trading record changes nothing.
    if (record.is_object()) record.erase("generated");
    basis["behaviour"] = std::move(record);
    basis["broker"] = std::string(broker);
    basis["currency"] = std::string(currency);
    return pdfshell::digest(basis.dump());
}

bool ensure(const Figures& f, const std::optional<Json>& behaviour, const fs::path& pdf, std::string_view broker,
            std::string_view currency) {
    // The builder runs only when the digest differs, and writes to the path handed to it rather
    // than straight over the PDF.
    return pdfshell::write_if_changed(pdf, fingerprint(f, behaviour, broker, currency),
                                      [&](const fs::path& out) { build_pdf(f, behaviour, out, broker, currency); });
}

fs::path write_for(const Ledger& ledger, const fxrates::Table& rates, const fs::path& folder, const fs::path& db) {
    portfolio::Options options;
    // Live prices go into the options before the figures are built, so holdings can be valued.
    // Sparklines are not needed here.
    portfolio::add_live_prices(ledger, options, {.sparklines = false});
    Figures f = portfolio::build_figures(ledger, rates, options, db);
    std::optional<Json> record;
    try {
        // On failure the record stays empty, which section 8 reports as unreadable.
        record = behaviour::gather(ledger);
    } catch (...) {
        // The report stands without its trading record and says so; the failure is in the log.
        log_fault("Gathering the trading record for the analysis report", std::current_exception());
    }
    // One file per day: a second run on the same day rewrites that file only if its figures
    // changed.
    fs::path pdf = folder / file_name(dates::today());
    // Two requests at once would share the document's temporary file (it is named by the process).
    static std::mutex one_at_a_time;
    // The lock is held across ensure, so the temporary file is written and swapped by one request
    // at a time.
    std::lock_guard lock(one_at_a_time);
    ensure(f, record, pdf, f.account.broker, f.account.currency.empty() ? "USD" : f.account.currency);
    return pdf;
}

void install_command(CLI::App& root) {
    add_command(root, "analysis_report", "Write the analysis report of the loaded account as a dated PDF", [] {
        // Nothing is returned when no account is loaded, and the command then exits with 1.
        std::optional<Ledger> ledger = accounts::load_saying_left_out();
        if (!ledger) {
            say("No account loaded. Import a statement first.");
            return 1;
        }
        fs::path pdf = quiet([&] {
            return write_for(*ledger, fxrates::default_rates(), paths::REPORTS(), workspace::DEFAULT().path("portfolio.sqlite"));
        });
        say("Wrote {}", pdf.string());
        return 0;
    });
}

}  // namespace brelvik::analysis_report
