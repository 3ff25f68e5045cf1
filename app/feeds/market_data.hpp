#pragma once
// The market-data client: daily closes for a list of tickers from Yahoo Finance's chart service,
// through the fetcher (service id "yahoo"). Live prices, the benchmark, the value history and the
// market pages all ask here, so tickers are encoded, requests bounded and answers read in one
// place.
//
// A call asks for every ticker at once, a bounded number of requests in flight, under one
// deadline for the whole call. One ticker's failure (an error status, a malformed or partial
// answer, no closes in the range, the deadline) leaves that ticker out with its reason and keeps
// the others.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.hpp"
#include "feeds/yahoo_chart.hpp"

namespace brelvik::market_data {

inline constexpr std::string_view SERVICE = "yahoo";
inline constexpr std::string_view CHART_PATH = "/v8/finance/chart/";
// Requests in flight at once. The service limits callers that ask too fast; a handful in
// parallel keeps a few hundred tickers to seconds without tripping it.
inline constexpr int IN_FLIGHT = 6;

struct Request {
    std::vector<std::string> tickers;  // each asked once, whatever the list repeats
    std::string period = "5d";         // a named range: "5d", "6mo", "2y", ...
    std::optional<Date> start;         // from this date to today instead of the named range
    bool adjusted = false;             // closes adjusted for dividends and splits
    double deadline = 60.0;            // seconds for the whole call
    int in_flight = IN_FLIGHT;
};

// A table indexed by trading date with a close per ticker. A day a ticker has no close is
// absent for that ticker, never 0.
class Closes {
public:
    // The trading dates any ticker has a close on, ascending.
    std::vector<Date> dates() const;
    // Tickers with at least one close, sorted.
    std::vector<std::string> tickers() const;
    bool has(std::string_view ticker) const;
    std::optional<double> at(const Date& day, std::string_view ticker) const;
    // The ticker's closes, oldest first (empty for a ticker without any).
    const yahoo_chart::Series* series(std::string_view ticker) const;
    // The currency the service quoted the ticker in, "" when it named none.
    std::string currency(std::string_view ticker) const;

    // Tickers left out, each with the reason in words.
    std::map<std::string, std::string> failed;

    void put(const std::string& ticker, yahoo_chart::Series series);

private:
    std::map<std::string, yahoo_chart::Series, std::less<>> by_ticker_;
};

// The chart address for one ticker, the ticker percent-encoded ("^VIX" -> "%5EVIX").
std::string chart_address(std::string_view ticker, const Request& request);

// Every ticker of the request; never throws for a ticker's failure.
Closes download(const Request& request);

}  // namespace brelvik::market_data
