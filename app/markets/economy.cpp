// The economy record: its figures (spread, curve state, the regions), its cache form and the
// run that fetches or reuses it.
#include "markets/economy.hpp"

#include <chrono>
#include <filesystem>

#include "core/console.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/workspace.hpp"
#include "markets/economy_parts.hpp"
#include "markets/markets.hpp"

namespace fs = std::filesystem;

namespace brelvik::economy {
namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;

// ---- Record <-> Json ---------------------------------------------------------------------------

Json point_json(const CurvePoint& p) {
    // The asof key is written only when the point has a date, so a point without one leaves that
    // key out of the cache entirely.
    Json out = {{"label", p.label}, {"years", p.years}, {"yield", p.yield}};
    if (!p.asof.empty()) out["asof"] = p.asof;
    return out;
}

Json curve_json(const Curve& c) {
    // A curve with an error is stored as its error alone and any points are dropped, which is the
    // shape curve_from checks for first.
    if (!c.error.empty()) return Json{{"error", c.error}};
    Json points = Json::array();
    for (const CurvePoint& p : c.points) points.push_back(point_json(p));
    return Json{{"asof", c.asof}, {"points", std::move(points)}};
}

// Every field of each series is written, including dp and the table tag, so series_from can
// rebuild the row exactly.
Json series_json(const std::vector<Series>& list_of) {
    Json out = Json::array();
    for (const Series& s : list_of)
        out.push_back({{"label", s.label}, {"value", s.value}, {"unit", s.unit}, {"dp", s.dp}, {"asof", s.asof},
                       {"table", s.table}});
    return out;
}

Json policy_json(const std::optional<Policy>& p) {
    // An absent policy is stored as JSON null rather than as an empty object.
    if (!p) return nullptr;
    return Json{{"label", p->label}, {"value", p->value}, {"asof", p->asof}, {"source", p->source}};
}

Json growth_json(const Growth& g) { return Json{{"value", g.value}, {"year", g.year}}; }

Json equity_json(const Equity& e) {
    // or_null keeps every return key present, writing null where a figure is missing.
    return Json{{"price", e.price}, {"r1m", or_null(e.r1m)},       {"r3m", or_null(e.r3m)}, {"r12m", or_null(e.r12m)},
                {"from_high", or_null(e.from_high)}, {"asof", e.asof}, {"spark", e.spark}};
}

// The region is stored with its figures already attached, so record_from can rebuild it from the
// cache without calling assemble_regions again.
Json region_json(const Region& r) {
    Json out = {{"id", r.id}, {"label", r.label}, {"currency", r.currency}, {"bank", r.bank},
                {"proxy", r.proxy}, {"note", r.note}};
    out["curve"] = curve_json(r.curve);
    out["series"] = series_json(r.series);
    out["policy"] = policy_json(r.policy);
    out["equity_data"] = r.equity_data ? equity_json(*r.equity_data) : Json(nullptr);
    out["spread"] = or_null(r.spread);
    out["growth"] = r.growth ? growth_json(*r.growth) : Json(nullptr);
    return out;
}

Curve curve_from(const Json& j) {
    Curve c;
    // An error key means the curve failed, so the result is an error curve with no points,
    // mirroring curve_json.
    if (auto error = datamap::kept_text(j, "error")) {
        c.error = *error;
        return c;
    }
    c.asof = str(j, "asof");
    for (const Json& p : list(j, "points")) {
        auto years = num(p, "years"), yield = num(p, "yield");
        // A point that lacks years or yield is dropped rather than defaulted to zero.
        if (years && yield) c.points.push_back({str(p, "label"), *years, *yield, str(p, "asof")});
    }
    return c;
}

std::vector<Series> series_from(const Json& j) {
    std::vector<Series> out;
    // Anything other than an array gives no series, and any entry without a numeric value is
    // skipped; dp falls back to 1, matching the Series default.
    if (!j.is_array()) return out;
    for (const Json& s : j) {
        auto value = num(s, "value");
        if (!value) continue;
        out.push_back({str(s, "label"), *value, str(s, "unit"), static_cast<int>(num(s, "dp").value_or(1)),
                       str(s, "asof"), str(s, "table")});
    }
    return out;
}

std::optional<Policy> policy_from(const Json& j) {
    // A policy exists only when it has a numeric value; otherwise the region has no policy.
    auto value = num(j, "value");
    if (!value) return std::nullopt;
    return Policy{str(j, "label"), *value, str(j, "asof"), str(j, "source")};
}

std::optional<Growth> growth_from(const Json& j) {
    auto value = num(j, "value");
    if (!value) return std::nullopt;
    return Growth{*value, str(j, "year")};
}

std::optional<Equity> equity_from(const Json& j) {
    // An equity entry with no price is treated as absent. Missing returns stay empty optionals,
    // and non-numeric spark entries are skipped, so the spark can come back shorter than it was
    // written.
    auto price = num(j, "price");
    if (!price) return std::nullopt;
    Equity e;
    e.price = *price;
    e.r1m = num(j, "r1m");
    e.r3m = num(j, "r3m");
    e.r12m = num(j, "r12m");
    e.from_high = num(j, "from_high");
    e.asof = str(j, "asof");
    for (const Json& v : list(j, "spark"))
        if (auto x = num(v)) e.spark.push_back(*x);
    return e;
}

// ---- Cache -------------------------------------------------------------------------------------

fs::path cache_path() { return workspace::DEFAULT().path(CACHE_FILE); }

// The cached record while it is young enough to serve, else nothing.
std::optional<Record> fresh_cache(double now) {
    // The file holds fetched_at and data, as write_cache writes them, and young_data weighs
    // fetched_at against LIFETIME (an hour) and now.
    auto data = markets::young_data(markets::read_cache_file(cache_path()), LIFETIME, now);
    if (!data) return std::nullopt;
    return record_from(*data);
}

void write_cache(const Record& record, double now) {
    try {
        // The record is wrapped with fetched_at in epoch seconds, and the atomic write means a
        // reader sees either the old file or the new one.
        write_file_atomic(cache_path(), Json{{"fetched_at", now}, {"data", to_json(record)}}.dump());
    } catch (const std::exception& e) {
        // The next build fetches again; the page does not depend on the file.
        log_line("  Could not write {}: {}", CACHE_FILE, e.what());
    }
}

}  // namespace

// ---- Figures -------------------------------------------------------------------------------------

std::optional<double> spread(const std::vector<CurvePoint>& points, double a, double b) {
    // For each tenor, the first matching point wins, so a later duplicate tenor is ignored. With
    // the defaults, a is the 2-year and b is the 10-year.
    const CurvePoint *short_end = nullptr, *long_end = nullptr;
    for (const CurvePoint& p : points) {
        if (!short_end && parts::same_tenor(p.years, a)) short_end = &p;
        if (!long_end && parts::same_tenor(p.years, b)) long_end = &p;
    }
    if (!short_end || !long_end) return std::nullopt;
    // Yields come to three decimals at most; rounding the difference keeps 4.10 against 4.00 at
    // exactly -10 basis points rather than a hair either side of the boundary.
    return round_to((long_end->yield - short_end->yield) * 100, 6);
}

std::string curve_state(std::optional<double> bp) {
    // The bounds are strict: exactly -10 bp is "flat", exactly 10 is "upward sloping" and exactly
    // 100 is "steep". For example, -10 fails the first test and passes the second, giving "flat".
    if (!bp) return "unknown";
    if (*bp < -10) return "inverted";
    if (*bp < 10) return "flat";
    if (*bp < 100) return "upward sloping";
    return "steep";
}

std::vector<Region> assemble_regions(const Record& record) {
    // One region is built per REGIONS entry, in that order. Japan and China match none of the
    // branches below, so they receive only their fixed details, equity and growth.
    std::vector<Region> out;
    for (const RegionInfo& info : REGIONS) {
        Region r;
        r.id = info.id;
        r.label = info.label;
        r.currency = info.currency;
        r.bank = info.bank;
        r.proxy = info.proxy;
        r.note = info.note;
        if (info.id == "au") {
            r.curve = record.au.curve;
            r.series = record.au.series;
            // The cash rate becomes the policy only when it has a value; its error text is not
            // carried into the region.
            if (record.cash_rate.value)
                r.policy = Policy{"RBA cash rate target", *record.cash_rate.value, record.cash_rate.asof,
                                  "RBA interest rate decisions"};
        } else if (info.id == "us") {
            r.curve = record.us_curve;
            r.series = record.us_macro;
            // The US has no policy-rate source here, so the first 0.25-year point (the 3-month
            // bill) of a readable curve stands in for it.
            if (record.us_curve.error.empty())
                for (const CurvePoint& p : record.us_curve.points)
                    if (parts::same_tenor(p.years, 0.25)) {
                        r.policy = Policy{"3-month Treasury bill", p.yield, record.us_curve.asof, "US Treasury, policy proxy"};
                        break;
                    }
        } else if (info.id == "eu") {
            r.curve = record.eu.curve;
            r.series = record.eu.series;
            r.policy = record.eu.policy;
        }
        // The spread is taken only from a curve without an error; a curve lacking a 2- or 10-year
        // point still gives no spread.
        if (r.curve.error.empty()) r.spread = spread(r.curve.points);
        // Equity is matched by the region's proxy ticker, while growth is matched by the region
        // id.
        if (auto it = record.equity.find(r.proxy); it != record.equity.end()) r.equity_data = it->second;
        if (auto it = record.growth.find(r.id); it != record.growth.end()) {
            // Growth is added both as a one-decimal series row tagged "World Bank", so it lists
            // with the other figures, and as the region's growth field.
            r.series.push_back({"Real GDP growth", it->second.value, "%", 1, it->second.year, "World Bank"});
            r.growth = it->second;
        }
        out.push_back(std::move(r));
    }
    return out;
}

// ---- Json ----------------------------------------------------------------------------------------

Json to_json(const Record& record) {
    // These keys are the cache contract that record_from reads back, so renaming one here needs
    // the same change there.
    Json out = {{"ok", record.ok}};
    if (!record.error.empty()) out["error"] = record.error;
    out["generated_iso"] = record.generated_iso;
    out["us_curve"] = curve_json(record.us_curve);
    Json au_curve = curve_json(record.au.curve);
    out["au"] = {{"curve", std::move(au_curve)}, {"series", series_json(record.au.series)}, {"errors", record.au.errors}};
    // The cash rate is stored either as an error or as a value, never both. A missing value with
    // no error is stored as the error "no value", which record_from then reads back as that error
    // text.
    if (!record.cash_rate.error.empty() || !record.cash_rate.value)
        out["cash_rate"] = {{"error", record.cash_rate.error.empty() ? "no value" : record.cash_rate.error}};
    else
        out["cash_rate"] = {{"value", *record.cash_rate.value}, {"asof", record.cash_rate.asof}};
    Json growth = Json::object();
    for (const auto& [id, g] : record.growth) growth[id] = growth_json(g);
    out["growth"] = std::move(growth);
    Json eu = {{"curve", curve_json(record.eu.curve)}, {"series", series_json(record.eu.series)}};
    // The euro policy key is written only when a policy exists.
    if (record.eu.policy) eu["policy"] = policy_json(record.eu.policy);
    out["eu"] = std::move(eu);
    out["us_macro"] = {{"series", series_json(record.us_macro)}};
    Json markets = Json::array();
    for (const Market& m : record.markets)
        markets.push_back({{"label", m.label}, {"ticker", m.ticker}, {"group", m.group}, {"dp", m.dp}, {"price", m.price},
                           {"r1m", or_null(m.r1m)}, {"r3m", or_null(m.r3m)}, {"r12m", or_null(m.r12m)}, {"asof", m.asof}});
    out["markets"] = std::move(markets);
    if (!record.markets_error.empty()) out["markets_error"] = record.markets_error;
    Json equity = Json::object();
    for (const auto& [ticker, e] : record.equity) equity[ticker] = equity_json(e);
    out["equity"] = std::move(equity);
    out["macro"] = macro::to_json(record.macro);
    Json regions = Json::array();
    for (const Region& r : record.regions) regions.push_back(region_json(r));
    out["regions"] = std::move(regions);
    return out;
}

Record record_from(const Json& data) {
    Record r;
    // The cache is read back section by section in the same layout that to_json writes.
    r.ok = datamap::yes(data, "ok");
    r.error = str(data, "error");
    r.generated_iso = str(data, "generated_iso");
    r.us_curve = curve_from(at(data, "us_curve"));
    const Json& au = at(data, "au");
    r.au.curve = curve_from(at(au, "curve"));
    r.au.series = series_from(at(au, "series"));
    r.au.errors = datamap::texts(au, "errors");
    const Json& cash = at(data, "cash_rate");
    r.cash_rate.value = num(cash, "value");
    r.cash_rate.asof = str(cash, "asof");
    r.cash_rate.error = str(cash, "error");
    // A growth entry without a numeric value is skipped, so the region loses its growth rather
    // than showing zero.
    if (const Json& growth = at(data, "growth"); growth.is_object())
        for (const auto& [id, g] : growth.items())
            if (auto read = growth_from(g)) r.growth[id] = *read;
    const Json& eu = at(data, "eu");
    r.eu.curve = curve_from(at(eu, "curve"));
    r.eu.series = series_from(at(eu, "series"));
    r.eu.policy = policy_from(at(eu, "policy"));
    r.us_macro = series_from(at(at(data, "us_macro"), "series"));
    for (const Json& m : list(data, "markets")) {
        auto price = num(m, "price");
        if (!price) continue;
        // A market without a price is dropped; dp falls back to 2, matching the Market default.
        r.markets.push_back({str(m, "label"), str(m, "ticker"), str(m, "group"), static_cast<int>(num(m, "dp").value_or(2)),
                             *price, num(m, "r1m"), num(m, "r3m"), num(m, "r12m"), str(m, "asof")});
    }
    r.markets_error = str(data, "markets_error");
    if (const Json& equity = at(data, "equity"); equity.is_object())
        for (const auto& [ticker, e] : equity.items())
            if (auto read = equity_from(e)) r.equity[ticker] = *read;
    r.macro = macro::record_from(at(data, "macro"));
    // Regions are restored exactly as stored, so a cached record shows the regions as they were
    // when they were fetched.
    for (const Json& j : list(data, "regions")) {
        Region g;
        g.id = str(j, "id");
        g.label = str(j, "label");
        g.currency = str(j, "currency");
        g.bank = str(j, "bank");
        g.proxy = str(j, "proxy");
        g.note = str(j, "note");
        g.curve = curve_from(at(j, "curve"));
        g.series = series_from(at(j, "series"));
        g.policy = policy_from(at(j, "policy"));
        g.equity_data = equity_from(at(j, "equity_data"));
        g.spread = num(j, "spread");
        g.growth = growth_from(at(j, "growth"));
        r.regions.push_back(std::move(g));
    }
    return r;
}

// ---- Run -----------------------------------------------------------------------------------------

Record run(const RunOptions& options) {
    // Without a sink, lines go to the console indented by two blanks.
    Log log = options.log ? options.log : Log([](const std::string& line) { say("  {}", line); });
    // A single instant serves both the freshness check and the fetched_at that is written.
    const double now = markets::epoch_seconds();

    // With refresh set, the cache is not read, but the fresh record is still written afterwards.
    if (!options.refresh) {
        if (auto cached = fresh_cache(now)) {
            log("Using cached macro data.");
            // The cached macro judgement may be older than today, so it is judged again. The
            // cached record is returned without rewriting the file.
            macro::rejudge(cached->macro, dates::today());
            return *cached;
        }
    }

    Record record;
    record.generated_iso = dates::now_local("%Y-%m-%d %H:%M");
    log("Fetching yield curves and macro series...");
    record.us_curve = fetch_us_curve();
    record.au = fetch_au();
    try {
        record.cash_rate = fetch_cash_rate();
    } catch (const std::exception& e) {
        // A failed cash-rate fetch keeps no value and an error text cut to 80 characters.
        record.cash_rate = CashRate{std::nullopt, "", markets::failure_text(e, 80)};
    }
    log("Fetching GDP growth...");
    record.growth = fetch_growth();
    log("Fetching euro area and US macro...");
    record.eu = fetch_eu();
    record.us_macro = fetch_us_macro();
    log("Fetching commodities, currencies and regional equity...");
    try {
        record.markets = fetch_markets();
    } catch (const std::exception& e) {
        record.markets.clear();
        // A failed price download leaves no markets, and markets_error records why.
        record.markets_error = markets::failure_text(e, 100);
    }
    try {
        std::vector<std::string> proxies;
        // The tickers are the regions' proxies, in REGIONS order.
        for (const RegionInfo& info : REGIONS) proxies.emplace_back(info.proxy);
        record.equity = fetch_equity(proxies);
    } catch (const std::exception& e) {
        // The regions' equity rows are left out; the panels say nothing is there.
        log_line("  Regional equity unavailable: {}", markets::failure_text(e, 100));
        record.equity.clear();
    }
    log("Fetching IMF, ABS, OECD, Eurostat and US Treasury...");
    try {
        macro::RunOptions inner;
        inner.refresh = options.refresh;
        // The inner macro run shares the refresh flag but logs nothing, since its one progress
        // line is given above.
        inner.log = [](const std::string&) {};
        record.macro = macro::run(inner);
    } catch (const std::exception& e) {
        // A failed macro run becomes an empty record with ok false and a single error text.
        record.macro = macro::Record{};
        record.macro.ok = false;
        record.macro.errors = {markets::failure_text(e, 110)};
    }
    // The macro record is judged on today's date on the fetch path as well as the cached one.
    macro::rejudge(record.macro, dates::today());

    // Regions copy from the record, so they must be assembled after every fetch.
    record.regions = assemble_regions(record);
    // The record counts as failed only when the US curve failed and there is no Australian series;
    // any other losses still give an ok record, which is then cached.
    if (!record.us_curve.error.empty() && record.au.series.empty()) {
        record.ok = false;
        record.error = "No macro source could be reached.";
    } else {
        // A total failure is not written: it would replace the last good record for an hour.
        write_cache(record, now);
    }
    return record;
}

}  // namespace brelvik::economy
