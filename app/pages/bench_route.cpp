#include "pages/bench_route.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "account/accounts.hpp"
#include "core/dates.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "frame/http_server.hpp"
#include "portfolio/benchmark.hpp"
#include "portfolio/portfolio.hpp"

namespace brelvik::bench_route {

using http::Request;
using http::Response;

namespace {

// The longest refusal the box shows; a reason is a sentence or two, so only a message carrying
// a pasted document is ever cut.
constexpr std::size_t MAX_MESSAGE = 300;

struct Kept {
    Build build;
    std::optional<double> value;
};
std::mutex& kept_lock() {
    static std::mutex m;
    return m;
}
std::optional<Kept>& kept() {
    static std::optional<Kept> slot;
    return slot;
}

bool is_ticker(std::string_view ticker) {
    if (ticker.empty() || ticker.size() > 12) return false;
    for (char c : ticker)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '^' || c == '.' || c == '-')) return false;
    return true;
}

// Every outcome is a 200: "this cannot be valued" is an answer to show, not a fault. The fund is
// measured against the account's value as the page's own comparison took it.
Json bench_answer(const Request& req, serve::PageServer& server) {
    std::string ticker = upper(trim(http::query_value(req.query, "t").value_or("")));
    if (!is_ticker(ticker)) return {{"ok", false}, {"error", "That does not look like a ticker."}};
    accounts::Loaded loaded = accounts::load_all();
    if (!loaded.ledger) {
        // A statement that could not be read is named, so the owner knows what to mend.
        std::string why = loaded.left_out.empty() ? "" : " " + loaded.left_out.front();
        return {{"ok", false}, {"error", truncate_utf8("No account is loaded." + why, MAX_MESSAGE)}};
    }
    fxrates::Table rates = fxrates::default_rates();
    std::vector<benchmark::Deposit> deposits = benchmark::deposits_of(portfolio::funding(*loaded.ledger, rates));
    bool dated = std::any_of(deposits.begin(), deposits.end(), [](const benchmark::Deposit& d) {
        return !d.withdrawal && d.aud && *d.aud > 0 && dates::parse_iso_prefix(d.date);
    });
    if (!dated) return {{"ok", false}, {"error", "This export carries no dated deposits to replay."}};

    std::optional<double> actual;
    try {
        // The portfolio page as a visit would find it (built when missing, rebuilt when old), so
        // the value kept is that page's.
        server.cache().get("portfolio");
        actual = kept_for_current_account();
    } catch (...) {
        // The fund is still valued; only the difference from the account is unknown.
    }
    Json r = benchmark::run(deposits, actual.value_or(0.0), rates, {ticker});
    const Json& fund = datamap::at(datamap::at(r, "benchmarks"), ticker);
    if (!datamap::yes(r, "ok") || !fund.is_object()) {
        std::string error = datamap::str(r, "error");
        return {{"ok", false}, {"error", error.empty() ? ticker + " could not be valued over these dates." : error}};
    }
    auto rounded = [&](std::string_view key) {
        auto v = datamap::num(fund, key);
        return v ? Json(round2(*v)) : Json(nullptr);
    };
    auto final_aud = datamap::num(fund, "final_aud");
    return {{"ok", true},
            {"ticker", ticker},
            {"name", datamap::str(fund, "name")},
            {"final_aud", rounded("final_aud")},
            {"gain_aud", rounded("gain_aud")},
            {"gain_pct", rounded("gain_pct")},
            {"xirr", datamap::at(fund, "xirr")},
            // Without the account's value there is no difference to state: absent, not a zero.
            {"vs_actual_aud", actual && final_aud ? Json(round2(*actual - *final_aud)) : Json(nullptr)}};
}

}  // namespace

Build begin() {
    static std::atomic<unsigned long long> builds{0};
    return Build{workspace::DEFAULT().account_stamp(), ++builds};
}

std::optional<double> compared_value(const Json& figures) {
    std::optional<double> value = datamap::num(datamap::at(datamap::at(figures, "bench"), "actual"), "final_aud");
    if (!value) value = datamap::num(figures, "equity_aud");
    return value;
}

void keep(const Build& build, std::optional<double> value) {
    std::lock_guard lock(kept_lock());
    if (kept() && kept()->build.order > build.order) return;
    kept() = Kept{build, value};
}

std::optional<double> kept_for_current_account() {
    const std::string account = workspace::DEFAULT().account_stamp();
    std::lock_guard lock(kept_lock());
    if (!kept() || kept()->build.account != account) return std::nullopt;
    return kept()->value;
}

serve::Extension routes() {
    return [](serve::PageServer& server) {
        // Reads the import register and the data folder, and may wait on Yahoo Finance.
        server.http().get("/api/bench",
                          [&server](const Request& req, Response& res) { serve::json(res, 200, bench_answer(req, server)); },
                          [](const Request&) { return true; });
    };
}

}  // namespace brelvik::bench_route
