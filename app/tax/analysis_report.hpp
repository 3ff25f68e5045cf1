#pragma once
// The analysis report: the whole account as one dated PDF, the working papers' sibling for
// everything that is not a tax question. It computes nothing: every figure is read from the
// records the portfolio and behaviour pages are built from, so the document and the screen cannot
// disagree. Nothing in it characterises a gain, so it needs no jurisdiction.
//
// Each builder below returns plain text (or table cells) and nothing when its input is absent;
// `build_pdf` escapes the text as it places it, so symbols, names and the broker are never read
// as markup. A missing optional input costs its section one sentence saying so.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/ledger.hpp"
#include "core/dates.hpp"
#include "core/json.hpp"
#include "feeds/fxrates.hpp"
#include "portfolio/portfolio_figures.hpp"

namespace brelvik::analysis_report {

inline constexpr std::string_view TITLE = "Portfolio analysis";

// The fixed sentences, word for word as the document prints them.
namespace prose {
inline constexpr std::string_view FX =
    "The two currencies answer different questions. The account's own currency measures the investing; the bank's "
    "currency measures what the owner can actually spend. The currency effect is the gap between them - it reverses if "
    "the exchange rate does, and folding it into performance flatters or punishes the result for something no "
    "investment decision caused.";
inline constexpr std::string_view XIRR_WHAT =
    "The money-weighted return is the rate that reconciles the dated deposits to today's value. A plain percentage on "
    "money in ignores that an early deposit has worked years longer than a recent one; this figure does not.";
inline constexpr std::string_view TWR_ABSENT =
    "The time-weighted measure needs the value-over-time series, which has not been built for this account. The "
    "money-weighted figure above is complete on its own.";
inline constexpr std::string_view XIRR_ABSENT =
    "A money-weighted return needs dated deposits in the bank's own currency, which this export does not carry.";
inline constexpr std::string_view BENCH =
    "The index lines reinvest distributions, are gross of withholding tax and pay no fees, so they are flattered "
    "relative to any real account. Each one was fed the same dated deposits as the account - nothing is annualised "
    "away or rebased.";
inline constexpr std::string_view BENCH_ABSENT =
    "The benchmark comparison could not be built when this report was prepared, and is omitted rather than estimated.";
inline constexpr std::string_view UNPRICED =
    "Holdings without a quote are excluded from the market value and named below it, never valued at zero: a missing "
    "holding is visible, a zero-valued one reads as a total loss.";
inline constexpr std::string_view COSTLESS =
    "No live quote was available when this report was prepared, so the holdings are stated at cost. The cost figures "
    "are complete; the market figures are absent rather than stale.";
inline constexpr std::string_view CONTRIB =
    "Each holding's contribution is its own gain as a share of the capital deployed, so the parts sum to the account's "
    "return on priced holdings. Ranking by a holding's own percentage instead would put a large move on a small "
    "position at the top and explain nothing.";
inline constexpr std::string_view MONTHS =
    "A record of when income has arrived over the whole life of the account, never a schedule of when it will. "
    "Nothing on this page projects.";
inline constexpr std::string_view WHT_UNKNOWN =
    "Withholding tax, if any, is not separated from the net amount in this export, so it is reported as unknown rather "
    "than as zero.";
inline constexpr std::string_view CURVE =
    "The curve is rebuilt from the account's own dated activity, not sampled from a feed.";
inline constexpr std::string_view CURVE_ABSENT =
    "The value-over-time series has not been built for this account, so there is no curve to draw and none is "
    "invented.";
inline constexpr std::string_view BEHAVIOUR_ABSENT = "No closed positions yet, so there is no trading record to group.";
inline constexpr std::string_view FLOOR =
    "Fund registers name only the largest holdings of each fund, so every figure in this section is a floor - it is "
    "never scaled up to look complete, and the unnamed remainder is reported as its own number.";
inline constexpr std::string_view IS_LOCAL =
    "Every figure in this document was computed on the owner's machine from the account's own statement. Nothing was "
    "sent anywhere to produce it.";
inline constexpr std::string_view IS_RECORD =
    "It is a record. It reports what happened and places it beside stated alternatives; it recommends nothing and "
    "concludes nothing about what happens next.";
inline constexpr std::string_view IS_TAX =
    "Tax is deliberately absent. What was paid for a holding is a fact of the account and appears here; whether a gain "
    "is discounted, pooled or exempt depends on where the owner files, and that work belongs to the tax working "
    "papers, prepared separately.";
inline constexpr std::string_view IS_LIVE =
    "Where live quotes were available they carry their age, and holdings without one are excluded and named. The "
    "record does not depend on any feed.";
}  // namespace prose

// "Portfolio analysis 2026-03-07.pdf".
std::string file_name(const Date& day);

// A table's cells as plain text (the first row is its header), with its column widths in mm.
struct Rows {
    std::vector<std::vector<std::string>> cells;
    std::vector<double> widths_mm;
    bool footer = false;  // the last row is a total
};

// ---- The small texts. ----

// Whether the computed closed-position profit matches the statement's own line.
std::string reconciliation(std::optional<bool> reconciles);
// How the holdings were priced, and how old the oldest quote is.
std::string price_note(const portfolio::Figures& f);
// The money-weighted return, then the time-weighted one or why it is missing.
std::vector<std::string> return_paragraphs(const portfolio::Figures& f);
// The deepest fall of the value history's `drawdown`; nothing without a peak and a trough.
std::optional<std::string> drawdown_sentence(const Json& drawdown);
// What the fund look-through sees and where companies arrive twice; empty unless it is ok.
std::vector<std::string> look_lines(const std::optional<Json>& look);

// ---- The tables. ----

std::optional<Rows> money_table(const portfolio::Figures& f, std::string_view currency);
std::optional<Rows> bench_table(const portfolio::Figures& f);
std::optional<Rows> holdings_table(const portfolio::Figures& f, std::string_view currency);
std::optional<Rows> months_table(const portfolio::Figures& f);
std::optional<Rows> fee_table(const portfolio::Figures& f, std::string_view currency);
std::optional<Rows> behaviour_table(const Json& behaviour);
std::optional<Rows> look_table(const std::optional<Json>& look);

// ---- The value curve. ----

inline constexpr double CURVE_W_MM = 174, CURVE_H_MM = 52;

// Where the curve's points fall, in points from the drawing's bottom-left corner.
struct Curve {
    std::vector<std::pair<double, double>> points;
    std::string first_date, last_date;
    double high = 0.0, low = 0.0;  // the largest and smallest value, as labelled
};
// The curve of the value history's `series`; nothing with fewer than two valued points.
std::optional<Curve> value_curve(const std::optional<Json>& hist);

// ---- The document. ----

// Writes the report to `path` (its folder made when missing, through a temporary file); the
// path written. `behaviour` is behaviour::gather's record, or nothing when it could not be had.
std::filesystem::path build_pdf(const portfolio::Figures& figures, const std::optional<Json>& behaviour,
                                const std::filesystem::path& path, std::string_view broker = "",
                                std::string_view currency = "USD");

// A digest of everything the report reads, the time of preparation left out.
std::string fingerprint(const portfolio::Figures& figures, const std::optional<Json>& behaviour,
                        std::string_view broker, std::string_view currency);

// Writes the report to `pdf` unless the file there was made from the same records (its
// fingerprint is kept beside it). True when it wrote.
bool ensure(const portfolio::Figures& figures, const std::optional<Json>& behaviour, const std::filesystem::path& pdf,
            std::string_view broker = "", std::string_view currency = "USD");

// The loaded account's report in `folder`, dated today: its figures gathered as the portfolio
// page gathers them (the tax database `db` filled first, live quotes from the same cache), its
// behaviour record when that can be had, its own broker and currency. The path of the file.
std::filesystem::path write_for(const Ledger& ledger, const fxrates::Table& rates, const std::filesystem::path& folder,
                                const std::filesystem::path& db);

// The `analysis_report` console command.
void install_command(CLI::App& root);

}  // namespace brelvik::analysis_report
