// Staleness, the record's map and its cache, and the run that fills it.
#include "markets/macro.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/workspace.hpp"
#include "markets/markets.hpp"

namespace fs = std::filesystem;

namespace brelvik::macro {
namespace {

using datamap::at;

// True only for a non-empty run of ASCII digits, so an empty slice is never taken for a year or a
// month.
bool digits_only(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// No sign or range check: callers first pass the text through digits_only and give it at most four
// characters, so "2026" gives 2026 and "02" gives 2.
int as_int(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

// year_month_day_last picks the month's true last day, so month 2 gives the 29th in 2024 and the
// 28th in 2026.
Date month_end(int year, unsigned month) {
    return Date(std::chrono::year_month_day_last(std::chrono::year(year), std::chrono::month_day_last(std::chrono::month(month))));
}

// ---- Record <-> Json -------------------------------------------------------------------------

Json verdict_fields(Json out, const Verdict& v) {
    // Adds the four keys that verdict_of reads back, so a reading's or a debt's map holds its
    // figures and its verdict side by side.
    out["asof"] = v.asof;
    out["age_days"] = or_null(v.age_days);
    out["stale"] = v.stale;
    out["why"] = v.why;
    return out;
}

// age_days is set only when a number is stored, and it is truncated to a whole count of days; the
// verdict comes back as written, and rejudge recomputes it later.
Verdict verdict_of(const Json& j) {
    Verdict v;
    v.asof = datamap::str(j, "asof");
    if (auto a = datamap::num(j, "age_days")) v.age_days = static_cast<long>(*a);
    v.stale = datamap::yes(j, "stale");
    v.why = datamap::str(j, "why");
    return v;
}

// Each point is written as a {period, value} object, the form history_of reads back.
Json history_json(const std::vector<Point>& points) {
    Json out = Json::array();
    for (const Point& p : points) out.push_back({{"period", p.period}, {"value", p.value}});
    return out;
}

// A point without a numeric value or a period text is dropped rather than kept with defaults.
std::vector<Point> history_of(const Json& j) {
    std::vector<Point> out;
    for (const Json& p : datamap::list(j, "history")) {
        auto v = datamap::num(p, "value");
        auto period = datamap::kept_text(p, "period");
        if (v && period) out.push_back({*period, *v});
    }
    return out;
}

// Truncates rather than rounds, so 1.9 gives 1; a missing or non-numeric member gives the
// fallback.
int whole_or(const Json& j, std::string_view key, int fallback) {
    auto n = datamap::num(j, key);
    return n ? static_cast<int>(*n) : fallback;
}

// region and updated are written only when non-empty, so an ABS reading has no region key;
// reading_of gives an empty string either way.
Json reading_json(const Reading& r) {
    Json out = {{"id", r.id}};
    if (!r.region.empty()) out["region"] = r.region;
    out["label"] = r.label;
    out["unit"] = r.unit;
    out["dp"] = r.dp;
    out["value"] = r.value;
    out["note"] = r.note;
    out["source"] = r.source;
    if (!r.updated.empty()) out["updated"] = r.updated;
    out["budget"] = r.budget;
    out["history"] = history_json(r.history);
    return verdict_fields(std::move(out), r.verdict);
}

std::optional<Reading> reading_of(const Json& j) {
    auto value = datamap::num(j, "value");
    if (!j.is_object() || !value) return std::nullopt;  // a reading without its figure is not shown
    Reading r;
    r.id = datamap::str(j, "id");
    r.region = datamap::str(j, "region");
    r.label = datamap::str(j, "label");
    r.unit = datamap::str(j, "unit");
    // Absent dp means one decimal, and absent budget means 0; with 0, judge marks any ended period
    // stale from its first day, since one day is more than zero.
    r.dp = whole_or(j, "dp", 1);
    r.value = *value;
    r.note = datamap::str(j, "note");
    r.source = datamap::str(j, "source");
    r.updated = datamap::str(j, "updated");
    r.budget = whole_or(j, "budget", 0);
    r.history = history_of(j);
    r.verdict = verdict_of(j);
    return r;
}

Json readings_json(const std::vector<Reading>& list) {
    Json out = Json::array();
    for (const Reading& r : list) out.push_back(reading_json(r));
    return out;
}

// Items that reading_of rejects (no numeric value, or not an object) are skipped without an error,
// so the list can come back shorter than the stored one.
std::vector<Reading> readings_of(const Json& j) {
    std::vector<Reading> out;
    for (const Json& item : datamap::list(j, "series"))
        if (auto r = reading_of(item)) out.push_back(std::move(*r));
    return out;
}

Json texts_json(const std::vector<std::string>& texts) { return Json(texts); }


// Mirrors to_json(const Imf&): a series with no regions object keeps its labels and has no
// regions, and a point missing year or value is dropped, with the year truncated to int.
Imf imf_of(const Json& j) {
    Imf imf;
    imf.errors = datamap::texts(j, "errors");
    imf.boundary = whole_or(j, "boundary", 0);
    const Json& series = at(j, "series");
    // With no series object only errors and boundary are read.
    if (!series.is_object()) return imf;
    for (const auto& [id, s] : series.items()) {
        ImfSeries out;
        out.id = id;
        out.label = datamap::str(s, "label");
        out.unit = datamap::str(s, "unit");
        out.dp = whole_or(s, "dp", 1);
        out.indicator = datamap::str(s, "indicator");
        const Json& regions = at(s, "regions");
        if (regions.is_object()) {
            for (const auto& [region, list] : regions.items()) {
                std::vector<ImfPoint> points;
                if (list.is_array()) {
                    for (const Json& p : list) {
                        auto year = datamap::num(p, "year");
                        auto value = datamap::num(p, "value");
                        if (year && value) points.push_back({static_cast<int>(*year), *value, datamap::str(p, "kind")});
                    }
                }
                // A region is kept even when none of its points survived, so the region list
                // matches the stored one.
                out.regions.emplace_back(region, std::move(points));
            }
        }
        imf.series.push_back(std::move(out));
    }
    return imf;
}

// change and change_from are written only together, and debt_of reads change_from back only when
// change is present.
Json debt_json(const Debt& d) {
    Json out = {{"label", d.label},   {"value", d.value},     {"trillions", d.trillions},
                {"source", d.source}, {"history", history_json(d.history)}};
    if (d.change) {
        out["change"] = *d.change;
        out["change_from"] = d.change_from;
    }
    out["budget"] = d.budget;
    return verdict_fields(std::move(out), d.verdict);
}

std::optional<Debt> debt_of(const Json& j) {
    auto value = datamap::num(j, "value");
    if (!j.is_object() || !value) return std::nullopt;
    Debt d;
    // label and source keep Debt's own defaults unless kept_text returns a text for them.
    if (auto label = datamap::kept_text(j, "label")) d.label = *label;
    d.value = *value;
    // When trillions is missing it is derived from the dollar value: 36,210,000,000,000 gives
    // 36.21.
    d.trillions = datamap::num(j, "trillions").value_or(round_to(*value / 1e12, 2));
    if (auto source = datamap::kept_text(j, "source")) d.source = *source;
    d.history = history_of(j);
    d.change = datamap::num(j, "change");
    if (d.change) d.change_from = datamap::str(j, "change_from");
    // A missing budget keeps Debt's default of 14 days.
    d.budget = whole_or(j, "budget", d.budget);
    d.verdict = verdict_of(j);
    return d;
}

// ---- The cache -------------------------------------------------------------------------------

fs::path macro_cache_path() { return workspace::DEFAULT().path(CACHE_FILE); }

// The cached record while it is young enough to serve, else nothing. A damaged file, one
// without a readable stamp and one stamped in the future (a clock put back) all count as no
// cache: the record is fetched again and the file rewritten.
std::optional<Record> fresh_cache(double now) {
    auto data = markets::young_data(markets::read_cache_file(macro_cache_path()), LIFETIME, now);
    if (!data) return std::nullopt;
    // The stored verdicts and stale list come back as written; run rejudges them before the record
    // is used.
    return record_from(*data);
}

void store_cache(const Record& record) {
    // fetched_at is the local time to the second, and data is the to_json map that record_from
    // reads back.
    Json file = {{"fetched_at", dates::now_local("%Y-%m-%dT%H:%M:%S")}, {"data", to_json(record)}};
    try {
        write_file_atomic(macro_cache_path(), file.dump(1));
    } catch (const std::exception& e) {
        // The record is still returned; the next build fetches again.
        log_line("  Could not write {}: {}", CACHE_FILE, e.what());
    }
}

// Cleared first, so the run and rejudge can each rebuild the list without doubling it; labels are
// listed as ABS, OECD, Eurostat, then the debt, and IMF series carry no verdict so are never
// listed.
void collect_stale(Record& record) {
    record.stale.clear();
    for (const auto* part : {&record.abs.series, &record.oecd.series, &record.eurostat.series})
        for (const Reading& r : *part)
            if (r.verdict.stale) record.stale.push_back(r.label);
    if (record.treasury && record.treasury->verdict.stale) record.stale.push_back(record.treasury->label);
}

}  // namespace

fetch::Headers PLAIN() { return {{"User-Agent", "Brelvik/1.0"}, {"Accept", "application/json"}}; }

// ---- Staleness -------------------------------------------------------------------------------

std::optional<Date> parse_period(std::string_view label) {
    // The first four characters must be digits, and they give the year for every form below.
    if (label.size() < 4 || !digits_only(label.substr(0, 4))) return std::nullopt;
    const int year = as_int(label.substr(0, 4));
    // A bare year such as "2025" ends on 31 December.
    if (label.size() == 4) return month_end(year, 12);
    if (label.size() == 7 && label[4] == '-') {
        std::string_view rest = label.substr(5);
        // The label is exactly seven characters here, so rest[1] is in range; "2026-Q2" gives
        // month 3 times 2 = 6, and so 2026-06-30.
        if (rest[0] == 'Q' && rest[1] >= '1' && rest[1] <= '4') return month_end(year, 3u * static_cast<unsigned>(rest[1] - '0'));
        // "2026-02" gives month 2, and so 2026-02-28; "2026-13" and "2026-00" are rejected.
        if (digits_only(rest)) {
            int month = as_int(rest);
            if (month >= 1 && month <= 12) return month_end(year, static_cast<unsigned>(month));
        }
        return std::nullopt;
    }
    // Ten characters are handed to dates::parse_iso; any other length, or a seven-character label
    // without a dash at position 4 such as "2026M02", is not recognised.
    if (label.size() == 10) return dates::parse_iso(label);
    return std::nullopt;
}

std::optional<long> age_days(std::string_view label, std::optional<Date> today) {
    auto end = parse_period(label);
    if (!end) return std::nullopt;
    // today defaults to the local date; a period judged on 2026-07-10 that ended 2026-06-30 is 10
    // days old.
    return dates::days_between(*end, today.value_or(dates::today()));
}

Verdict judge(std::string_view label, int budget, std::optional<Date> today) {
    Verdict v;
    v.asof = std::string(label);
    auto age = age_days(label, today);
    // An unrecognised label is stale with no age, so a format change at a source shows up rather
    // than passing as fresh.
    if (!age) {
        v.stale = true;
        v.why = "unrecognised period format";
    } else if (*age < 0) {
        // A running period has no age yet; counting back from its end would make it look
        // fresher than anything measured.
        v.age_days = 0;
        // stale stays false here, so a running period never counts against its budget.
        v.why = "period not yet ended";
    } else {
        v.age_days = *age;
        // Strictly greater, so an age equal to the budget is still fresh: with budget 130, age 130
        // passes and age 131 gives "131 days old, budget 130".
        v.stale = *age > budget;
        if (v.stale) v.why = fmt::format("{} days old, budget {}", *age, budget);
    }
    return v;
}

// Only asof and budget are used, which is why both are stored with each reading and with the debt.
void rejudge(Record& record, const Date& today) {
    for (auto* part : {&record.abs.series, &record.oecd.series, &record.eurostat.series})
        for (Reading& r : *part) r.verdict = judge(r.verdict.asof, r.budget, today);
    // The debt is judged with its own budget, 14 days unless the source set another.
    if (record.treasury) record.treasury->verdict = judge(record.treasury->verdict.asof, record.treasury->budget, today);
    // The stale list is rebuilt from the fresh verdicts, so it never lags behind them.
    collect_stale(record);
}

// ---- The record's map ------------------------------------------------------------------------

Json to_json(const Imf& imf) {
    Json series = Json::object();
    // Series are keyed by id, so two series sharing an id collapse into the one written last.
    for (const ImfSeries& s : imf.series) {
        Json regions = Json::object();
        for (const auto& [region, points] : s.regions) {
            Json list = Json::array();
            for (const ImfPoint& p : points) list.push_back({{"year", p.year}, {"value", p.value}, {"kind", p.kind}});
            regions[region] = std::move(list);
        }
        series[s.id] = {{"label", s.label}, {"unit", s.unit}, {"dp", s.dp}, {"indicator", s.indicator}, {"regions", std::move(regions)}};
    }
    return {{"series", std::move(series)}, {"errors", Json(imf.errors)}, {"boundary", imf.boundary}};
}

Json to_json(const Record& record) {
    Json out = {{"ok", record.ok}, {"imf", to_json(record.imf)}};
    out["abs"] = {{"series", readings_json(record.abs.series)}, {"errors", texts_json(record.abs.errors)}};
    Json missing = Json::object();
    // Stored as an object of region to reason; a region listed twice keeps its last reason.
    for (const auto& [region, why] : record.oecd.missing) missing[region] = why;
    out["oecd"] = {{"series", readings_json(record.oecd.series)},
                   {"errors", texts_json(record.oecd.errors)},
                   {"missing", std::move(missing)}};
    out["eurostat"] = {{"series", readings_json(record.eurostat.series)}, {"errors", texts_json(record.eurostat.errors)}};
    // Either the debt map or {"error": ...}; record_from tells them apart by whether debt_of finds
    // a numeric value.
    out["treasury"] = record.treasury ? debt_json(*record.treasury) : Json{{"error", record.treasury_error}};
    out["errors"] = texts_json(record.errors);
    out["stale"] = texts_json(record.stale);
    out["generated_iso"] = record.generated_iso;
    return out;
}

Record record_from(const Json& data) {
    Record r;
    r.ok = datamap::yes(data, "ok");
    r.imf = imf_of(at(data, "imf"));
    r.abs = {readings_of(at(data, "abs")), datamap::texts(at(data, "abs"), "errors")};
    const Json& oecd = at(data, "oecd");
    r.oecd.series = readings_of(oecd);
    r.oecd.errors = datamap::texts(oecd, "errors");
    if (const Json& missing = at(oecd, "missing"); missing.is_object())
        for (const auto& [region, why] : missing.items())
            if (why.is_string()) r.oecd.missing.emplace_back(region, why.get<std::string>());
    r.eurostat = {readings_of(at(data, "eurostat")), datamap::texts(at(data, "eurostat"), "errors")};
    const Json& treasury = at(data, "treasury");
    r.treasury = debt_of(treasury);
    // The error text is read only when no debt could be read.
    if (!r.treasury) r.treasury_error = datamap::str(treasury, "error");
    r.errors = datamap::texts(data, "errors");
    r.stale = datamap::texts(data, "stale");
    r.generated_iso = datamap::str(data, "generated_iso");
    return r;
}

// ---- The run ---------------------------------------------------------------------------------

Record run(const RunOptions& options) {
    // An empty log sink falls back to printing each line on the console.
    Log log = options.log ? options.log : Log([](const std::string& line) { say("{}", line); });
    // now, in epoch seconds, ages the cache; today is the date given to every fetch and to the
    // verdicts.
    const double now = markets::epoch_seconds();
    const Date today = dates::today();
    // --refresh only skips reading the cache; a good result is still written to it.
    if (!options.refresh) {
        if (auto cached = fresh_cache(now)) {
            // A record cached yesterday is judged against today, so a series can turn stale
            // without a fetch.
            rejudge(*cached, today);
            return std::move(*cached);
        }
    }

    Record record;
    log("  IMF DataMapper, with projections ...");
    // The current year is passed as the IMF year.
    record.imf = fetch_imf(static_cast<int>(today.year()));
    log("  ABS ...");
    record.abs = fetch_abs(today);
    log("  OECD leading indicators ...");
    record.oecd = fetch_oecd(today);
    log("  Eurostat ...");
    record.eurostat = fetch_eurostat(today);
    log("  US Treasury ...");
    DebtResult debt = fetch_treasury(today);
    record.treasury = std::move(debt.debt);
    record.treasury_error = std::move(debt.error);

    // Errors are gathered in a fixed order, IMF, ABS, OECD, Eurostat, then the debt as "treasury:
    // ...".
    for (const auto* errors : {&record.imf.errors, &record.abs.errors, &record.oecd.errors, &record.eurostat.errors})
        record.errors.insert(record.errors.end(), errors->begin(), errors->end());
    if (!record.treasury) record.errors.push_back("treasury: " + record.treasury_error);
    collect_stale(record);
    // OECD and the debt do not count toward ok, so a run that read only those is not cached and
    // the next run fetches again.
    record.ok = !record.imf.series.empty() || !record.abs.series.empty() || !record.eurostat.series.empty();
    // generated_iso keeps minutes only, unlike the cache's fetched_at stamp.
    record.generated_iso = dates::now_local("%Y-%m-%d %H:%M");
    // A record that read nothing is not kept: six hours of it would hide a service that was only
    // briefly out of reach.
    if (record.ok) store_cache(record);
    return record;
}

}  // namespace brelvik::macro
