#include "markets/watch.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "markets/annotations.hpp"
#include "markets/economy.hpp"
#include "markets/policy.hpp"

namespace brelvik::watch {

namespace fs = std::filesystem;
using datamap::at;
using datamap::num;

namespace {

// A data file's figures: its `data` member when it has one, else the whole file; null when the
// file is missing or is not JSON, which contributes nothing.
Json watched_body(std::string_view name) {
    fs::path file = workspace::DEFAULT().path(name);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return nullptr;
    std::string text;
    try {
        text = read_file(file);
    } catch (const OSError&) {
        return nullptr;  // unreadable reads as missing: its figures are simply absent
    }
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return nullptr;
    if (parsed.is_object()) {
        const Json& data = at(parsed, "data");
        if (data.is_object()) return data;
    }
    return parsed;
}

double six(double x) { return round_to(x, 6); }

// A move equal to its threshold counts, as the figures are written: 4.351 less 4.35 is a hair
// under 0.001 in binary, and must not be lost to that.
constexpr double SLACK = 1e-9;

// The rank a change competes by: its percentage when it has a non-zero one, else its move.
double weight_of(const Change& c) { return c.pct && *c.pct != 0 ? std::fabs(*c.pct) : std::fabs(c.delta); }

Json touch_json(const Touch& t) {
    return {{"id", t.id}, {"label", t.label}, {"value", t.value}, {"unit", t.unit}, {"dp", t.dp}};
}

Json row_json(const FalsifierRow& r) {
    Json touches = Json::array();
    for (const Touch& t : r.touches) touches.push_back(touch_json(t));
    return {{"id", r.id},           {"symbol", r.symbol},       {"action", r.action},
            {"made", r.made},       {"age_days", or_null(r.age_days)}, {"thesis", r.thesis},
            {"falsifier", r.falsifier}, {"horizon", or_null(r.horizon)}, {"confidence", or_null(r.confidence)},
            {"touches", std::move(touches)}};
}

Json change_json(const Change& c) {
    Json out = {{"id", c.id},     {"label", c.label}, {"unit", c.unit},   {"dp", c.dp},
                {"from", c.from}, {"to", c.to},       {"delta", c.delta}, {"up", c.up}};
    if (c.pct) out["pct"] = *c.pct;
    return out;
}

int whole(const Json& j, std::string_view key) {
    auto x = num(j, key);
    return x ? static_cast<int>(*x) : 0;
}

}  // namespace

const Figure* figure_of(std::string_view id) {
    for (const Figure& f : FIGURES)
        if (f.id == id) return &f;
    return nullptr;
}

std::optional<double> Snapshot::value(std::string_view id) const {
    auto found = values.find(id);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

Snapshot snapshot() {
    Snapshot s;
    auto keep = [&s](std::string_view id, std::optional<double> x) {
        if (x) s.values.emplace(std::string(id), *x);
    };
    const Json summary = watched_body("summary.json");
    keep("equity_aud", num(summary, "equity_aud"));
    keep("aud_gain_pct", num(summary, "aud_gain_pct"));
    if (auto xirr = num(summary, "xirr")) keep("xirr", *xirr * 100.0);

    keep("cash_rate", num(at(watched_body(policy::CACHE_FILE), "cash_rate"), "value"));
    keep("fed_upper", num(at(watched_body(annotations::CACHE_FILE), "fed"), "latest"));

    const Json economy = watched_body(economy::CACHE_FILE);
    for (const Json& point : datamap::list(at(economy, "us_curve"), "points"))
        if (datamap::str(point, "label") == "10 Yr") {
            keep("us10y", num(point, "yield"));
            break;
        }
    for (const Json& market : datamap::list(economy, "markets"))
        if (datamap::str(market, "ticker") == "AUDUSD=X") {
            // A price of 0 is a failed quote, not a currency at zero.
            if (auto price = num(market, "price"); price && *price != 0) keep("aud_usd", price);
            break;
        }
    s.at = dates::now_local("%Y-%m-%d %H:%M");
    return s;
}

Snapshot load_seen() {
    Json body = watched_body(SEEN_FILE);
    return body.is_object() ? snapshot_from(body) : Snapshot{};
}

Snapshot mark_seen(std::optional<Snapshot> taken) {
    Snapshot s = taken ? std::move(*taken) : snapshot();
    try {
        write_file_atomic(workspace::DEFAULT().path(SEEN_FILE),
                          to_json(s).dump(1, ' ', false, Json::error_handler_t::replace));
    } catch (const std::exception& e) {
        // The snapshot still stands for this answer; the next visit compares with the older one.
        log_line("  Could not write {}: {}", SEEN_FILE, e.what());
    }
    return s;
}

void reset() {
    std::error_code ec;
    fs::remove(workspace::DEFAULT().path(SEEN_FILE), ec);
    if (ec) throw OSError(fmt::format("{} could not be removed: {}.", SEEN_FILE, ec.message()));
}

std::vector<Change> changes(const Snapshot& now, const Snapshot& seen) {
    std::vector<Change> out;
    if (seen.values.empty()) return out;
    for (const Figure& f : FIGURES) {
        auto was = seen.value(f.id), is = now.value(f.id);
        if (!was || !is) continue;
        double delta = *is - *was;
        if (std::fabs(delta) < f.threshold - SLACK) continue;
        Change c{std::string(f.id), std::string(f.label), std::string(f.unit), f.dp, six(*was), six(*is), six(delta),
                 delta > 0, std::nullopt};
        if (f.id == "equity_aud" && *was != 0) c.pct = round_to(delta / std::fabs(*was) * 100.0, 2);
        out.push_back(std::move(c));
    }
    std::stable_sort(out.begin(), out.end(), [](const Change& a, const Change& b) { return weight_of(a) > weight_of(b); });
    return out;
}

Falsifiers falsifiers(const journal::Summary& summary, const Snapshot& now, const Date& today) {
    Falsifiers out;
    if (!summary.ok) return out;
    out.ok = true;
    for (const journal::DecisionRow& d : summary.rows) {
        if (lower(d.status) != "open") continue;
        FalsifierRow row;
        row.id = d.id;
        row.symbol = d.symbol.value_or("");
        row.action = d.action;
        row.made = d.created_at.substr(0, 10);
        if (auto made = dates::parse_iso(row.made)) row.age_days = dates::days_between(*made, today);
        row.thesis = d.thesis;
        row.falsifier = d.falsifier;
        row.horizon = d.horizon_months;
        row.confidence = d.confidence;
        const std::string words = lower(d.falsifier);
        for (const Hint& hint : HINTS) {
            if (words.find(hint.word) == std::string::npos) continue;
            auto value = now.value(hint.id);
            if (!value) continue;
            bool already = std::any_of(row.touches.begin(), row.touches.end(), [&](const Touch& t) { return t.id == hint.id; });
            if (already) continue;
            const Figure& f = *figure_of(hint.id);
            row.touches.push_back({std::string(f.id), std::string(f.label), std::string(f.unit), *value, f.dp});
        }
        out.rows.push_back(std::move(row));
    }
    out.due = static_cast<int>(summary.due.size());
    out.due_rows = summary.due;
    return out;
}

Falsifiers falsifiers(std::optional<Date> today) {
    const Date day = today.value_or(dates::today());
    return falsifiers(journal::summary(std::nullopt, day), snapshot(), day);
}

Result collect() {
    Result r;
    const Snapshot now = snapshot();
    const Snapshot seen = load_seen();
    r.changes = changes(now, seen);
    r.first_visit = seen.values.empty();
    if (!r.first_visit) r.since = seen.at;
    r.now = now.at;
    const Date today = dates::today();
    r.falsifiers = falsifiers(journal::summary(std::nullopt, today), now, today);
    r.generated_iso = dates::now_local("%Y-%m-%d %H:%M");
    return r;
}

// ---- Kept forms ------------------------------------------------------------------------------

Json to_json(const Snapshot& s) {
    Json out = Json::object();
    for (const Figure& f : FIGURES)
        if (auto x = s.value(f.id)) out[std::string(f.id)] = *x;
    out["_at"] = s.at;
    return out;
}

Snapshot snapshot_from(const Json& j) {
    Snapshot s;
    if (!j.is_object()) return s;
    for (const auto& [key, value] : j.items())
        if (key != "_at" && value.is_number() && std::isfinite(value.get<double>())) s.values.emplace(key, value.get<double>());
    s.at = datamap::str(j, "_at");
    return s;
}

Json to_json(const Result& r) {
    Json changes = Json::array();
    for (const Change& c : r.changes) changes.push_back(change_json(c));
    Json rows = Json::array();
    for (const FalsifierRow& row : r.falsifiers.rows) rows.push_back(row_json(row));
    journal::Summary due;
    due.ok = true;
    due.due = r.falsifiers.due_rows;
    Json falsifiers = {{"ok", r.falsifiers.ok},
                       {"rows", std::move(rows)},
                       {"due", r.falsifiers.due},
                       {"due_rows", journal::to_json(due)["due"]},
                       {"open", r.falsifiers.open()}};
    return {{"ok", r.ok},
            {"changes", std::move(changes)},
            {"n_changes", r.changes.size()},
            {"first_visit", r.first_visit},
            {"since", or_null(r.since)},
            {"now", r.now},
            {"falsifiers", std::move(falsifiers)},
            {"generated_iso", r.generated_iso}};
}

Result result_from(const Json& j) {
    Result r;
    r.ok = datamap::yes(j, "ok");
    for (const Json& c : datamap::list(j, "changes"))
        r.changes.push_back({datamap::str(c, "id"), datamap::str(c, "label"), datamap::str(c, "unit"), whole(c, "dp"),
                             num(c, "from").value_or(0), num(c, "to").value_or(0), num(c, "delta").value_or(0),
                             datamap::yes(c, "up"), num(c, "pct")});
    r.first_visit = datamap::yes(j, "first_visit");
    r.since = datamap::kept_text(j, "since");
    r.now = datamap::str(j, "now");
    const Json& f = at(j, "falsifiers");
    r.falsifiers.ok = datamap::yes(f, "ok");
    for (const Json& row : datamap::list(f, "rows")) {
        FalsifierRow out;
        out.id = static_cast<std::int64_t>(num(row, "id").value_or(0));
        out.symbol = datamap::str(row, "symbol");
        out.action = datamap::str(row, "action");
        out.made = datamap::str(row, "made");
        if (auto age = num(row, "age_days")) out.age_days = static_cast<long>(*age);
        out.thesis = datamap::str(row, "thesis");
        out.falsifier = datamap::str(row, "falsifier");
        if (auto h = num(row, "horizon")) out.horizon = static_cast<std::int64_t>(*h);
        out.confidence = num(row, "confidence");
        for (const Json& t : datamap::list(row, "touches"))
            out.touches.push_back({datamap::str(t, "id"), datamap::str(t, "label"), datamap::str(t, "unit"),
                                   num(t, "value").value_or(0), whole(t, "dp")});
        r.falsifiers.rows.push_back(std::move(out));
    }
    r.falsifiers.due = whole(f, "due");
    r.falsifiers.due_rows = journal::summary_from(Json{{"ok", true}, {"due", at(f, "due_rows")}}).due;
    r.generated_iso = datamap::str(j, "generated_iso");
    return r;
}

std::string shown(std::string_view unit, double value, int dp) {
    if (unit == "A$") return "A$" + grouped(value, dp);
    return grouped(value, dp) + std::string(unit);
}

}  // namespace brelvik::watch
