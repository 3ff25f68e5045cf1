#include "markets/overview.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/workspace.hpp"
#include "markets/markets.hpp"

namespace brelvik::overview {

namespace fs = std::filesystem;
using datamap::at;
using datamap::num;

namespace {

int count_at(const Json& j, std::string_view key) {
    auto x = num(j, key);
    return x ? static_cast<int>(*x) : 0;
}

int observation_rank(const std::string& kind) {
    if (kind == "extreme") return 0;
    if (kind == "diverge") return 1;
    if (kind == "exposure") return 2;
    if (kind == "note") return 3;
    return 4;
}

// A cache's data and stamp; nothing when the file is missing or unreadable.
std::optional<markets::Cached> cached(std::string_view name) {
    return markets::read_cache_file(workspace::DEFAULT().path(name));
}

Json summary_json(const Summary& s) {
    Json best = nullptr;
    if (s.best_benchmark)
        best = {{"name", s.best_benchmark->name}, {"xirr", or_null(s.best_benchmark->xirr)}, {"gap", or_null(s.best_benchmark->gap)}};
    return {{"generated_iso", s.generated_iso}, {"bank_aud", or_null(s.bank_aud)},
            {"equity_aud", or_null(s.equity_aud)}, {"aud_gain", or_null(s.aud_gain)},
            {"aud_gain_pct", or_null(s.aud_gain_pct)}, {"xirr", or_null(s.xirr)},
            {"n_open", s.n_open}, {"threshold_n", s.threshold_n},
            {"threshold_saving", s.threshold_saving}, {"best_benchmark", std::move(best)},
            {"currency", or_null(s.currency)}, {"n_withdrawals", or_null(s.n_withdrawals)},
            {"withdrawn_aud", or_null(s.withdrawn_aud)}};
}

Summary summary_of(const Json& j) {
    Summary s;
    s.generated_iso = datamap::str(j, "generated_iso");
    s.bank_aud = num(j, "bank_aud");
    s.equity_aud = num(j, "equity_aud");
    s.aud_gain = num(j, "aud_gain");
    s.aud_gain_pct = num(j, "aud_gain_pct");
    s.xirr = num(j, "xirr");
    s.n_open = count_at(j, "n_open");
    s.threshold_n = count_at(j, "threshold_n");
    s.threshold_saving = num(j, "threshold_saving").value_or(0);
    const Json& best = at(j, "best_benchmark");
    if (best.is_object()) s.best_benchmark = Benchmark{datamap::str(best, "name"), num(best, "xirr"), num(best, "gap")};
    if (auto currency = datamap::kept_text(j, "currency"); currency && !currency->empty()) s.currency = currency;
    if (auto n = num(j, "n_withdrawals"); n && *n >= 0) s.n_withdrawals = static_cast<int>(*n);
    s.withdrawn_aud = num(j, "withdrawn_aud");
    return s;
}

}  // namespace

std::optional<Summary> read_summary() {
    fs::path file = workspace::DEFAULT().path("summary.json");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    try {
        Json j = Json::parse(read_file(file), nullptr, /*allow_exceptions=*/false);
        if (!j.is_object()) return std::nullopt;
        return summary_of(j);
    } catch (const OSError&) {
        return std::nullopt;  // unreadable reads as not written yet
    }
}

Collected collect() {
    Collected c;
    c.summary = read_summary();
    try {
        c.watch = watch::collect();
    } catch (...) {
        // The page stands without its "What changed" section; the failure is in the log.
        log_fault("Reading the watch for the overview", std::current_exception());
        c.watch = watch::Result{};
        c.watch.ok = false;
    }
    if (auto mood = cached(markets::CACHE_FILE)) {
        c.mood = std::move(mood->data);
        c.mood_at = mood->fetched_at;
    }
    if (auto econ = cached(economy::CACHE_FILE)) {
        c.econ = economy::record_from(econ->data);
        c.econ_at = econ->fetched_at;
    }
    if (auto policy = cached(policy::CACHE_FILE)) {
        c.policy = policy::record_from(policy->data);
        c.policy_at = policy->fetched_at;
    }
    c.generated_iso = dates::now_local("%Y-%m-%d %H:%M");
    return c;
}

std::vector<Observation> observations(const Collected& c) {
    std::vector<Observation> out;
    if (datamap::yes(c.mood, "ok")) {
        try {
            for (const Json& o : markets::synthesise(c.mood))
                out.push_back({datamap::str(o, "kind"), datamap::str(o, "text"), "Market", "markets.html"});
        } catch (const std::exception& e) {
            // The market page's own sentences failed on this record; the overview goes without them.
            log_line("  Market observations left out of the overview: {}", e.what());
        }
    }
    if (c.econ && c.econ->ok) {
        try {
            for (const economy::Observation& o : economy::synthesise(*c.econ))
                out.push_back({o.kind, o.text, "Economy", "economy.html"});
        } catch (const std::exception& e) {
            log_line("  Economy observations left out of the overview: {}", e.what());
        }
    }
    return ranked(std::move(out));
}

std::vector<Observation> ranked(std::vector<Observation> found) {
    std::stable_sort(found.begin(), found.end(), [](const Observation& a, const Observation& b) {
        return observation_rank(a.kind) < observation_rank(b.kind);
    });
    return found;
}

Json to_json(const Collected& c) {
    return {{"summary", c.summary ? summary_json(*c.summary) : Json(nullptr)},
            {"watch", watch::to_json(c.watch)},
            {"mood", c.mood},
            {"mood_at", or_null(c.mood_at)},
            {"econ", c.econ ? economy::to_json(*c.econ) : Json(nullptr)},
            {"econ_at", or_null(c.econ_at)},
            {"policy", c.policy ? policy::to_json(*c.policy, false) : Json(nullptr)},
            {"policy_at", or_null(c.policy_at)},
            {"generated_iso", c.generated_iso},
            {"newcomer", c.newcomer}};
}

Collected collected_from(const Json& j) {
    Collected c;
    if (const Json& s = at(j, "summary"); s.is_object()) c.summary = summary_of(s);
    c.watch = watch::result_from(at(j, "watch"));
    c.mood = at(j, "mood");
    c.mood_at = num(j, "mood_at");
    if (const Json& e = at(j, "econ"); e.is_object()) c.econ = economy::record_from(e);
    c.econ_at = num(j, "econ_at");
    if (const Json& p = at(j, "policy"); p.is_object()) c.policy = policy::record_from(p);
    c.policy_at = num(j, "policy_at");
    c.generated_iso = datamap::str(j, "generated_iso");
    c.newcomer = datamap::yes(j, "newcomer");
    return c;
}

}  // namespace brelvik::overview
