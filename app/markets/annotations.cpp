// The annotations record: its maps, what is computed locally on every call (rate path, falls,
// journal marks) and the day's cache of the two bank records.
#include "markets/annotations.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "markets/markets.hpp"

namespace fs = std::filesystem;

namespace brelvik::annotations {
namespace {

using datamap::at;

// A missing range is written as null, and a present one as [lower, upper]. range_of reverses this
// and treats anything that is not an array of exactly two numbers as no range.
Json range_json(const std::optional<Range>& r) { return r ? Json::array({r->lower, r->upper}) : Json(nullptr); }

std::optional<Range> range_of(const Json& j) {
    if (!j.is_array() || j.size() != 2) return std::nullopt;
    auto lower = datamap::num(j[0]);
    auto upper = datamap::num(j[1]);
    if (!lower || !upper) return std::nullopt;
    return Range{*lower, *upper};
}

// An event without a numeric rate or a kept date is dropped, and events_of skips it. The move is
// rounded to the nearest whole number, and a missing move counts as 0.
std::optional<PolicyEvent> event_of(const Json& j) {
    auto rate = datamap::num(j, "rate");
    auto date = datamap::kept_text(j, "date");
    if (!rate || !date) return std::nullopt;
    PolicyEvent e;
    e.date = *date;
    e.bank = datamap::str(j, "bank");
    e.rate = *rate;
    e.move = std::lround(datamap::num(j, "move").value_or(0));
    e.held = datamap::yes(j, "held");
    e.url = datamap::str(j, "url");
    e.label = datamap::str(j, "label");
    return e;
}

std::vector<PolicyEvent> events_of(const Json& j, std::string_view key) {
    std::vector<PolicyEvent> out;
    for (const Json& item : datamap::list(j, key))
        if (auto e = event_of(item)) out.push_back(std::move(*e));
    return out;
}

Json events_json(const std::vector<PolicyEvent>& events) {
    Json out = Json::array();
    for (const PolicyEvent& e : events) out.push_back(to_json(e));
    return out;
}

// Gaps stay in place as null, so each entry still lines up with the series date at the same index.
Json path_json(const std::vector<std::optional<double>>& path) {
    Json out = Json::array();
    for (const auto& v : path) out.push_back(or_null(v));
    return out;
}

// A value that is not an array gives an empty path. Entries that are not numbers become empty,
// keeping their position.
std::vector<std::optional<double>> path_of(const Json& j) {
    std::vector<std::optional<double>> out;
    if (j.is_array())
        for (const Json& v : j) out.push_back(datamap::num(v));
    return out;
}

Json fall_json(const FallMark& f) {
    return {{"date", f.date},           {"pct", f.pct},     {"peak", f.peak}, {"trough", f.trough},
            {"peak_date", f.peak_date}, {"label", f.label}, {"kind", f.kind}};
}

Json journal_json(const JournalMark& m) {
    return {{"date", m.date},           {"id", m.id},         {"symbol", m.symbol},
            {"action", m.action},       {"thesis", m.thesis}, {"falsifier", m.falsifier},
            {"confidence", or_null(m.confidence)}, {"status", m.status}, {"triggered", m.triggered},
            {"label", m.label}};
}

// Lowercases the whole word and then raises its first letter, so "BUY" becomes "Buy". Only ASCII
// case changes through toupper on a single byte.
std::string capitalised(std::string_view word) {
    std::string out = lower(word);
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// ---- The cache -------------------------------------------------------------------------------

struct Banks {
    BankRecord rba;
    BankRecord fed;
    std::string fetched_iso;
};

fs::path annotations_cache_path() { return workspace::DEFAULT().path(CACHE_FILE); }

// The cached bank records while younger than a day, else nothing. A damaged file, a stamp that
// does not read and a stamp in the future (a clock put back) all mean fetching again.
std::optional<Banks> young_cache(double now) {
    auto data = markets::young_data(markets::read_cache_file(annotations_cache_path()), LIFETIME, now);
    if (!data) return std::nullopt;
    return Banks{bank_from(at(*data, "rba")), bank_from(at(*data, "fed")), datamap::str(*data, "fetched_iso")};
}

// The RBA record is written without range and scheduled, and the Fed record with them. A write
// that fails is only logged, so the collected record is unaffected.
void keep_cache(const Banks& banks, const Date& since) {
    Json data = {{"rba", to_json(banks.rba, false)},
                 {"fed", to_json(banks.fed, true)},
                 {"since", dates::iso(since)},
                 {"fetched_iso", banks.fetched_iso}};
    Json file = {{"fetched_at", dates::now_local("%Y-%m-%dT%H:%M:%S")}, {"data", std::move(data)}};
    try {
        write_file_atomic(annotations_cache_path(), file.dump(1));
    } catch (const std::exception& e) {
        // The record is still returned; the next call fetches again.
        log_line("  Could not write {}: {}", CACHE_FILE, e.what());
    }
}

}  // namespace

// ---- Maps ------------------------------------------------------------------------------------

Json to_json(const PolicyEvent& e) {
    return {{"date", e.date}, {"bank", e.bank}, {"rate", e.rate},   {"move", e.move},
            {"held", e.held}, {"url", e.url},   {"label", e.label}};
}

// A failed record keeps only ok=false and its error, and bank_from reads back only the error for
// it. For the Fed, range and scheduled are added before the events.
Json to_json(const BankRecord& bank, bool fed) {
    if (!bank.ok) return {{"ok", false}, {"error", bank.error}};
    Json out = {{"ok", true}, {"asof", or_null(bank.asof)}, {"latest", or_null(bank.latest)}};
    if (fed) {
        out["range"] = range_json(bank.range);
        out["scheduled"] = bank.scheduled;
    }
    out["events"] = events_json(bank.events);
    return out;
}

// Reads range and scheduled for either bank. range_of yields no range for any value that is not a
// two-number array.
BankRecord bank_from(const Json& j) {
    BankRecord b;
    b.ok = datamap::yes(j, "ok");
    if (!b.ok) {
        b.error = datamap::str(j, "error");
        return b;
    }
    b.asof = datamap::kept_text(j, "asof");
    b.latest = datamap::num(j, "latest");
    b.range = range_of(at(j, "range"));
    b.scheduled = datamap::texts(j, "scheduled");
    b.events = events_of(j, "events");
    return b;
}

Json to_json(const Annotations& r) {
    Json drawdowns = Json::array();
    for (const FallMark& f : r.drawdowns) drawdowns.push_back(fall_json(f));
    Json journal = Json::array();
    for (const JournalMark& m : r.journal) journal.push_back(journal_json(m));
    return {{"policy", events_json(r.policy)},
            {"path", {{"rba", path_json(r.path.rba)}, {"fed", path_json(r.path.fed)}}},
            {"policy_error", r.policy_error},
            {"rba_latest", or_null(r.rba_latest)},
            {"fed_latest", or_null(r.fed_latest)},
            {"fed_range", range_json(r.fed_range)},
            {"fed_scheduled", r.fed_scheduled},
            {"drawdowns", std::move(drawdowns)},
            {"journal", std::move(journal)},
            {"fetched_iso", r.fetched_iso}};
}

// A drawdown missing a numeric pct, peak or trough is skipped, and one without kind becomes
// "drawdown". Journal marks are always kept: a missing id reads as 0, and a missing confidence
// stays empty.
Annotations annotations_from(const Json& j) {
    Annotations r;
    r.policy = events_of(j, "policy");
    r.path.rba = path_of(at(at(j, "path"), "rba"));
    r.path.fed = path_of(at(at(j, "path"), "fed"));
    r.policy_error = datamap::str(j, "policy_error");
    r.rba_latest = datamap::num(j, "rba_latest");
    r.fed_latest = datamap::num(j, "fed_latest");
    r.fed_range = range_of(at(j, "fed_range"));
    r.fed_scheduled = datamap::texts(j, "fed_scheduled");
    for (const Json& f : datamap::list(j, "drawdowns")) {
        auto pct = datamap::num(f, "pct");
        auto peak = datamap::num(f, "peak");
        auto trough = datamap::num(f, "trough");
        if (!pct || !peak || !trough) continue;
        r.drawdowns.push_back({datamap::str(f, "date"), *pct, *peak, *trough, datamap::str(f, "peak_date"),
                               datamap::str(f, "label"), datamap::kept_text(f, "kind").value_or("drawdown")});
    }
    for (const Json& m : datamap::list(j, "journal")) {
        JournalMark mark;
        mark.date = datamap::str(m, "date");
        mark.id = std::lround(datamap::num(m, "id").value_or(0));
        mark.symbol = datamap::str(m, "symbol");
        mark.action = datamap::str(m, "action");
        mark.thesis = datamap::str(m, "thesis");
        mark.falsifier = datamap::str(m, "falsifier");
        if (auto c = datamap::num(m, "confidence")) mark.confidence = static_cast<int>(std::lround(*c));
        mark.status = datamap::str(m, "status");
        mark.triggered = datamap::yes(m, "triggered");
        mark.label = datamap::str(m, "label");
        r.journal.push_back(std::move(mark));
    }
    r.fetched_iso = datamap::str(j, "fetched_iso");
    return r;
}

// ---- Computed locally ------------------------------------------------------------------------

RatePath rate_path(const std::vector<std::string>& dates, const std::vector<PolicyEvent>& events) {
    auto walk = [&](std::string_view bank) {
        std::vector<const PolicyEvent*> own;
        for (const PolicyEvent& e : events)
            if (e.bank == bank) own.push_back(&e);
        std::stable_sort(own.begin(), own.end(), [](const PolicyEvent* a, const PolicyEvent* b) { return a->date < b->date; });
        std::vector<std::optional<double>> out;
        out.reserve(dates.size());
        std::size_t next = 0;
        std::optional<double> rate;
        for (const std::string& d : dates) {
            while (next < own.size() && own[next]->date <= d) rate = own[next++]->rate;
            out.push_back(rate);
        }
        return out;
    };
    return {walk("RBA"), walk("Fed")};
}

// Tracks the running peak. A value at or above it closes the open fall, and the deepest point at
// least `threshold` percent below the peak becomes that fall. Example, with a threshold of 10:
// 100, 90, 80, 95, 105 gives one fall of -20% (peak 100, trough 80, dated at the 80). The falls
// are then cut to the `limit` deepest and sorted back into date order.
std::vector<FallMark> drawdowns(const std::vector<ValuePoint>& series, double threshold, std::size_t limit) {
    std::vector<FallMark> falls;
    std::optional<double> peak;
    std::string peak_date;
    std::optional<FallMark> current;
    double current_depth = 0;  // unrounded, so two points a hair apart compare truly
    for (const ValuePoint& p : series) {
        // A missing or non-finite point is passed over without closing the open fall.
        if (!p.value || !std::isfinite(*p.value)) continue;
        const double v = *p.value;
        if (!peak || v >= *peak) {
            if (current) falls.push_back(std::move(*current));
            current.reset();
            peak = v;
            peak_date = p.date;
            continue;
        }
        // With a peak of zero or below, the ratio would not describe a fall, so points are ignored
        // until a new high.
        if (*peak <= 0) continue;
        const double fall = (v / *peak - 1.0) * 100.0;
        if (fall <= -threshold && (!current || fall < current_depth)) {
            current_depth = fall;
            current = FallMark{p.date, round_to(fall, 1), round2(*peak), round2(v), peak_date, "", "drawdown"};
        }
    }
    if (current) falls.push_back(std::move(*current));
    // For example, a pct of -23.4 is labelled "23% below peak".
    for (FallMark& f : falls) f.label = fmt::format("{}% below peak", fixed(std::fabs(f.pct), 0));
    // Ascending pct puts the deepest falls first, so the resize keeps the deepest `limit`. The
    // stable sorts keep the earlier fall first on ties.
    std::stable_sort(falls.begin(), falls.end(), [](const FallMark& a, const FallMark& b) { return a.pct < b.pct; });
    if (falls.size() > limit) falls.resize(limit);
    std::stable_sort(falls.begin(), falls.end(), [](const FallMark& a, const FallMark& b) { return a.date < b.date; });
    return falls;
}

std::vector<JournalMark> journal_marks(const std::vector<JournalDecision>& decisions) {
    std::vector<JournalMark> out;
    out.reserve(decisions.size());
    for (const JournalDecision& d : decisions) {
        JournalMark m;
        // Keeps the first 10 characters of created_at, the date part of an ISO timestamp. A
        // multibyte character is not split.
        m.date = truncate_utf8(d.created_at, 10);
        m.id = d.id;
        m.symbol = d.symbol;
        m.action = upper(d.action);
        m.thesis = d.thesis;
        m.falsifier = d.falsifier;
        m.confidence = d.confidence;
        m.status = d.status.empty() ? "open" : d.status;
        m.triggered = d.triggered;
        // trim removes the space left when the action or symbol is empty, so an empty symbol gives
        // "Buy" rather than "Buy ".
        m.label = std::string(trim(capitalised(d.action) + " " + d.symbol));
        out.push_back(std::move(m));
    }
    std::stable_sort(out.begin(), out.end(), [](const JournalMark& a, const JournalMark& b) { return a.date < b.date; });
    return out;
}

// Points without a date are dropped. A point with a date but no numeric value is kept as a gap.
std::vector<ValuePoint> series_from(const Json& series) {
    std::vector<ValuePoint> out;
    if (!series.is_array()) return out;
    for (const Json& p : series) {
        auto date = datamap::kept_text(p, "date");
        if (!date) continue;
        out.push_back({*date, datamap::num(p, "value")});
    }
    return out;
}

// ---- The record ------------------------------------------------------------------------------

Annotations collect(const std::optional<std::vector<ValuePoint>>& series, const std::vector<JournalDecision>& journal,
                    const CollectOptions& options) {
    // Without a log from the caller, progress lines go to the console through say.
    Log log = options.log ? options.log : Log([](const std::string& line) { say("{}", line); });
    std::optional<Date> first;
    if (series && !series->empty()) first = dates::parse_iso_prefix(series->front().date);
    // Fetching starts LEAD_DAYS before the series' first date, or before 2020-01-01 when there is
    // no series or its first date does not parse.
    const Date since = dates::add_days(first.value_or(Date{std::chrono::year(2020), std::chrono::January, std::chrono::day(1)}),
                                       -LEAD_DAYS);

    std::optional<Banks> banks;
    // With refresh set, the cache is not read, but a successful fetch is still written to it.
    if (!options.refresh) banks = young_cache(markets::epoch_seconds());
    if (!banks) {
        banks.emplace();
        log("  fetching RBA interest rate decisions ...");
        banks->rba = rba_decisions(since);
        log("  fetching FOMC decisions and target range ...");
        banks->fed = fed_decisions(since);
        banks->fetched_iso = dates::now_local("%Y-%m-%d %H:%M");
        // Two failures are not kept: a day of them would hide services that were only briefly
        // out of reach.
        if (banks->rba.ok || banks->fed.ok) keep_cache(*banks, since);
    }

    Annotations r;
    std::vector<std::string> errors;
    // Only banks that answered contribute events. Each failure adds an entry such as "FED:
    // unavailable" when it carries no error text, and the entries are joined with "; ".
    for (const auto& [name, bank] : {std::pair<const char*, const BankRecord*>{"RBA", &banks->rba}, {"FED", &banks->fed}}) {
        if (bank->ok)
            r.policy.insert(r.policy.end(), bank->events.begin(), bank->events.end());
        else
            errors.push_back(fmt::format("{}: {}", name, bank->error.empty() ? "unavailable" : bank->error));
    }
    // Merges both banks' events into date order. On the same date, RBA events stay ahead because
    // the sort is stable.
    std::stable_sort(r.policy.begin(), r.policy.end(), [](const PolicyEvent& a, const PolicyEvent& b) { return a.date < b.date; });
    r.policy_error = join(errors, "; ");
    if (banks->rba.ok) r.rba_latest = banks->rba.latest;
    // The latest rate, range and scheduled dates are copied only from a bank that answered;
    // otherwise they stay empty.
    if (banks->fed.ok) {
        r.fed_latest = banks->fed.latest;
        r.fed_range = banks->fed.range;
        r.fed_scheduled = banks->fed.scheduled;
    }
    // Without a series there are no dates to place rates on, so the path and the drawdowns stay
    // empty. Journal marks are built either way.
    if (series) {
        std::vector<std::string> dates;
        dates.reserve(series->size());
        for (const ValuePoint& p : *series) dates.push_back(p.date);
        r.path = rate_path(dates, r.policy);
        r.drawdowns = drawdowns(*series);
    }
    r.journal = journal_marks(journal);
    r.fetched_iso = banks->fetched_iso;
    return r;
}

// A summary that is not ok gives no decisions. triggered is true only when a review exists and
// marks its falsifier as triggered. A missing symbol becomes an empty string.
std::vector<JournalDecision> recorded_decisions(const journal::Summary& summary) {
    std::vector<JournalDecision> out;
    if (!summary.ok) return out;
    for (const journal::DecisionRow& row : summary.rows) {
        JournalDecision d;
        d.created_at = row.created_at;
        d.id = static_cast<long>(row.id);
        d.symbol = row.symbol.value_or("");
        d.action = row.action;
        d.thesis = row.thesis;
        d.falsifier = row.falsifier;
        if (row.confidence) d.confidence = static_cast<int>(*row.confidence);
        d.status = row.status;
        d.triggered = row.review && row.review->falsifier_triggered.value_or(false);
        out.push_back(std::move(d));
    }
    return out;
}

// Reads the journal's current summary and converts it with the overload above.
std::vector<JournalDecision> recorded_decisions() { return recorded_decisions(journal::summary()); }

}  // namespace brelvik::annotations
