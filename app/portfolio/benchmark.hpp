#pragma once
// The index counterfactual and the one XIRR solver the whole application uses.
//
// The question: had the money that left the owner's bank, on the dates it left, bought an index
// fund instead, what would it be worth today? Both sides are measured by XIRR on the same dated
// flows, so the timing of the deposits cancels out. Funds are priced by adjusted closes (they
// reinvest dividends, as the real account's equity holds its own); neither withholding nor any
// fee, spread or conversion cost is charged to the fund side.
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "feeds/fxrates.hpp"

namespace brelvik::benchmark {

struct DatedFlow {
    std::string date;  // ISO
    double amount = 0.0;  // money leaving the investor negative, coming back positive
};

inline constexpr double XIRR_LOW = -0.9999;
inline constexpr double XIRR_HIGH = 10.0;
inline constexpr double XIRR_TOLERANCE = 1e-7;

// The annual rate (a fraction) at which the flows' net present value is zero, found by
// bisection inside [low, high]. Nothing without flows of both signs, with fewer than two flows,
// with a date that cannot be read, or when the bracket holds no crossing.
std::optional<double> xirr(std::vector<DatedFlow> flows, double low = XIRR_LOW, double high = XIRR_HIGH,
                           double tolerance = XIRR_TOLERANCE);

struct Fund {
    std::string_view ticker, name, quote_ccy, short_label;
};

// The funds compared by default, in this order.
inline constexpr std::array<Fund, 3> BENCHMARKS = {{
    {"VAS.AX", "Vanguard Australian Shares (ASX 300)", "AUD", "VAS \xC2\xB7 ASX 300"},
    {"VOO", "Vanguard S&P 500", "USD", "VOO \xC2\xB7 S&P 500"},
    {"VDHG.AX", "Vanguard Diversified High Growth", "AUD", "VDHG \xC2\xB7 Diversified"},
}};

struct FundInfo {
    std::string ticker, name, quote_ccy, short_label;
};
// A default fund as listed; any other ticker is named by itself and quoted in the currency its
// exchange ending implies ("IVV.AX" AUD, "VUSA.L" pence, a bare ticker USD).
FundInfo fund(std::string_view ticker);

inline constexpr std::string_view CACHE_FILE = "benchmark_cache.json";
inline constexpr double CACHE_LIFETIME = 43200.0;  // seconds: twelve hours

// The benchmark could not be worked out; the message says why in the owner's words.
class BenchmarkError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "BenchmarkError"; }
};

// One fund's daily closes. Deposits land on weekends and holidays, so a price is looked up by
// the as-of rule rather than an exact date.
class Series {
public:
    Series() = default;
    // From ISO date -> close; only closes above 0 on readable dates are kept.
    explicit Series(const std::map<std::string, double>& closes, std::string currency = "");
    Series(std::vector<Date> dates, std::vector<double> values, std::string currency = "");

    // The close of the latest date on or before `day`; nothing before the first date.
    std::optional<double> asof(const Date& day) const;
    std::optional<std::pair<Date, double>> last() const;
    std::size_t size() const { return dates_.size(); }
    const std::vector<Date>& dates() const { return dates_; }
    const std::vector<double>& values() const { return values_; }
    // The currency the service quoted it in ("USD", "GBp"); "" when it named none.
    const std::string& currency() const { return currency_; }

private:
    std::vector<Date> dates_;
    std::vector<double> values_;
    std::string currency_;
};

// One row of money between the bank and the account: a deposit, or a withdrawal that the fund
// side sells on the same day. `aud` is absent when no rate converted it.
struct Deposit {
    std::string date;  // ISO
    std::optional<double> aud;
    bool withdrawal = false;
};

// The funding record's external deposits (`rows`) and withdrawals (`out_rows`), oldest first.
std::vector<Deposit> deposits_of(const Json& funding);

using Log = std::function<void(const std::string&)>;

// Adjusted daily closes for every ticker from `start`, from the cache when it is under twelve
// hours old, covers `start` and holds every ticker; otherwise fetched in one call and written
// back as the cache (holding this call's tickers only). BenchmarkError when nothing usable came.
std::map<std::string, Series> fetch_history(const std::vector<std::string>& tickers, const Date& start, bool refresh,
                                            const Log& log = {});

// The fund bought with each deposit (and sold for each withdrawal) at its as-of close converted
// to Australian dollars on that date, valued at the last close and today's rate:
// {units, invested_aud, withdrawn_aud, final_aud, gain_aud, gain_pct, xirr, skipped, last_date,
// quote_ccy}. Nothing when no deposit could buy or the holding cannot be valued today.
std::optional<Json> simulate(const std::vector<Deposit>& deposits, const Series& series, std::string_view quote_ccy,
                             const fxrates::Table& rates, std::optional<Date> today = std::nullopt);

// The comparison record: {ok, error (when not ok), n_deposits, invested_aud, n_withdrawals,
// withdrawn_aud, unconverted (rows without an AUD amount, left out of both sides),
// first_deposit, years, actual {final_aud, gain_aud, gain_pct, xirr}, benchmarks (ticker ->
// simulation + name, short, vs_actual_aud, vs_actual_pp; in the order asked), refused (ticker ->
// why it could not be compared)}. `actual_aud` is the account's value today in AUD.
Json run(const std::vector<Deposit>& deposits, double actual_aud, const fxrates::Table& rates,
         const std::vector<std::string>& tickers = {}, bool refresh = false, const Log& log = {},
         std::optional<Date> today = std::nullopt);

// The `benchmark` console command.
void install_command(CLI::App& root);

}  // namespace brelvik::benchmark
