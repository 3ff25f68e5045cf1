/*
 * Downloads daily closes for a set of tickers in parallel under one shared time limit and keeps
 * them in a Closes store keyed by ticker. download drops blanks and duplicates; then a small pool
 * of threads and the calling thread claim tickers through one atomic counter. Each claimed ticker
 * goes through one, which builds the chart address, fetches with whatever time is left and reads
 * the answer. The series, or the reason it failed, is stored under a mutex. Closes answers by
 * exact date only and treats a ticker with an empty series as absent.
 */
#include "feeds/market_data.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "feeds/fetch.hpp"

namespace brelvik::market_data {

std::vector<Date> Closes::dates() const {
    std::set<Date> all;
    // The union of every ticker's dates, sorted, each date once.
    for (const auto& [ticker, s] : by_ticker_) all.insert(s.dates.begin(), s.dates.end());
    return {all.begin(), all.end()};
}

std::vector<std::string> Closes::tickers() const {
    std::vector<std::string> out;
    for (const auto& [ticker, s] : by_ticker_)
        if (!s.dates.empty()) out.push_back(ticker);
    return out;
}

bool Closes::has(std::string_view ticker) const {
    const yahoo_chart::Series* s = series(ticker);
    return s && !s->dates.empty();
}

std::optional<double> Closes::at(const Date& day, std::string_view ticker) const {
    const yahoo_chart::Series* s = series(ticker);
    if (!s) return std::nullopt;
    // Relies on each series' dates being ascending.
    auto it = std::lower_bound(s->dates.begin(), s->dates.end(), day);
    // Exact match only: a day with no close gives nothing, not the previous close.
    if (it == s->dates.end() || *it != day) return std::nullopt;
    return s->closes[static_cast<std::size_t>(it - s->dates.begin())];
}

const yahoo_chart::Series* Closes::series(std::string_view ticker) const {
    auto it = by_ticker_.find(ticker);
    return it == by_ticker_.end() ? nullptr : &it->second;
}

std::string Closes::currency(std::string_view ticker) const {
    const yahoo_chart::Series* s = series(ticker);
    // An unknown ticker gives an empty string.
    return s ? s->currency : std::string();
}

// Replaces any series already stored for the ticker.
void Closes::put(const std::string& ticker, yahoo_chart::Series series) { by_ticker_[ticker] = std::move(series); }

std::string chart_address(std::string_view ticker, const Request& request) {
    std::string query;
    // With a start date, period1 and period2 are Unix seconds from midnight UTC of that date to
    // now; otherwise the named period is sent as range.
    if (request.start) {
        auto from = std::chrono::sys_days{*request.start}.time_since_epoch();
        auto to = std::chrono::system_clock::now().time_since_epoch();
        query = fmt::format("period1={}&period2={}", std::chrono::duration_cast<std::chrono::seconds>(from).count(),
                            std::chrono::duration_cast<std::chrono::seconds>(to).count());
    } else {
        query = "range=" + percent_encode(request.period);
    }
    query += "&interval=1d&includePrePost=false";
    if (request.adjusted) query += "&includeAdjustedClose=true";
    return fetch::address(SERVICE, std::string(CHART_PATH) + percent_encode(ticker) + "?" + query);
}

namespace {

using Clock = std::chrono::steady_clock;

// One ticker, start to finish: the answer's series, or the reason it has none.
std::pair<std::optional<yahoo_chart::Series>, std::string> one(const std::string& ticker, const Request& request,
                                                               Clock::time_point deadline) {
    // Seconds left before the shared deadline; a ticker claimed after it passes is not fetched.
    double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0)
        return {std::nullopt, fmt::format("the time limit of {:g} s ran out before it was asked", request.deadline)};
    // Rounded up to whole seconds and at least 1, so 2.3 s left gives a limit of 3.
    int limit = std::max(1, static_cast<int>(std::ceil(left)));
    try {
        std::string body = fetch::get_text(chart_address(ticker, request), {{"Accept", "application/json"}}, limit);
        yahoo_chart::Series series = yahoo_chart::read(body, request.adjusted);
        // An answer without closes counts as a failure with its own reason.
        if (series.dates.empty()) return {std::nullopt, "Yahoo Finance has no closes for it in that range"};
        return {std::move(series), ""};
    } catch (const std::exception& e) {
        // The exception text becomes the reason, so no exception leaves a worker thread.
        return {std::nullopt, e.what()};
    }
}

}  // namespace

Closes download(const Request& request) {
    std::vector<std::string> tickers;
    std::set<std::string> seen;
    // The first occurrence keeps its place; blanks and repeats are dropped.
    for (const std::string& t : request.tickers)
        if (!t.empty() && seen.insert(t).second) tickers.push_back(t);

    Closes out;
    if (tickers.empty()) return out;
    // One deadline for the whole batch, request.deadline seconds from now.
    Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(request.deadline));
    std::mutex lock;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // next++ is atomic, so each index is claimed by exactly one thread, and a thread stops
        // once the counter passes the end.
        for (std::size_t k = next++; k < tickers.size(); k = next++) {
            auto [series, why] = one(tickers[k], request, deadline);
            // The lock is held only while storing; fetching runs outside it.
            std::lock_guard<std::mutex> hold(lock);
            if (series) out.put(tickers[k], std::move(*series));
            else out.failed[tickers[k]] = why;
        }
    };

    // in_flight below 1 counts as 1, and there are never more workers than tickers.
    std::size_t workers = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(request.in_flight, 1)), 1,
                                                  tickers.size());
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is itself a worker.
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer in flight; the calling thread still works through the list
        }
    }
    work();
    // Every thread is joined before returning, since work refers to this function's locals.
    for (std::thread& t : pool) t.join();
    return out;
}

}  // namespace brelvik::market_data
