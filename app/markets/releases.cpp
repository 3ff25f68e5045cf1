// The release calendar: the ABS's future releases that move a watched series, the two banks'
// decision dates, the macro record's last readings, and the six hours' cache of the whole.
#include "markets/releases.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <span>

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "feeds/fetch.hpp"
#include "markets/macro.hpp"
#include "markets/markets.hpp"
#include "markets/markup.hpp"
#include "markets/policy.hpp"

namespace fs = std::filesystem;

namespace brelvik::releases {
namespace {

using datamap::at;

constexpr std::string_view RBA_LABEL = "RBA cash rate decision";
constexpr std::string_view RBA_WHY =
    "Sets the rate every Australian variable mortgage and term deposit is priced off, and moves AUD/USD, which "
    "translates anything USD-denominated that an Australian holds.";
constexpr std::string_view FOMC_LABEL = "FOMC decision";
constexpr std::string_view FOMC_WHY =
    "The other half of the AUD/USD story, and the discount rate underneath US equities generally.";

// The class every release's date field begins with; each one starts a release.
constexpr std::string_view DATE_FIELD = "views-field-field-rs-release-date";

// ---- Reading the ABS calendar ----------------------------------------------------------------

// The start of each release: a div whose class begins with the date field's name.
std::vector<std::size_t> release_starts(std::string_view html) {
    std::vector<std::size_t> starts;
    for (std::size_t at = markup::next_open_tag(html, "div", 0); at != std::string_view::npos;
         at = markup::next_open_tag(html, "div", at + 1)) {
        std::size_t gt = html.find('>', at);
        if (gt == std::string_view::npos) break;
        auto cls = markup::attribute(html.substr(at + 4, gt - at - 4), "class");
        if (cls && std::string_view(trim(*cls)).substr(0, DATE_FIELD.size()) == DATE_FIELD) starts.push_back(at);
    }
    return starts;
}

// The publication day of a `time` element's datetime: digits, hyphens, "T" and colons, with an
// optional "Z" at the end. An offset or a fraction of a second is not a form the calendar writes,
// so it is not guessed at.
std::optional<Date> release_day(std::string_view datetime) {
    if (!datetime.empty() && datetime.back() == 'Z') datetime.remove_suffix(1);
    if (datetime.size() < 10) return std::nullopt;
    if (!std::all_of(datetime.begin(), datetime.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == 'T' || c == ':'; }))
        return std::nullopt;
    return dates::parse_iso(datetime.substr(0, 10));
}

std::optional<std::string> first_datetime(std::string_view part) {
    std::size_t at = markup::next_open_tag(part, "time", 0);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t gt = part.find('>', at);
    if (gt == std::string_view::npos) return std::nullopt;
    auto value = markup::attribute(part.substr(at + 5, gt - at - 5), "datetime");
    if (!value) return std::nullopt;
    return std::string(trim(*value));
}

// The text of the first element in `part` whose class lists every one of `classes`, looked for
// among the elements named in `names`; nothing when there is none.
std::optional<std::string> classed_text(std::string_view part, std::span<const std::string_view> names,
                                        std::span<const std::string_view> classes) {
    std::optional<std::pair<std::size_t, std::string>> first;  // position, text
    for (std::string_view name : names) {
        for (std::size_t at = markup::next_open_tag(part, name, 0); at != std::string_view::npos;
             at = markup::next_open_tag(part, name, at + 1)) {
            if (first && at > first->first) break;
            auto e = markup::element_at(part, name, at);
            if (!e) break;
            if (std::all_of(classes.begin(), classes.end(), [&](std::string_view c) { return markup::has_class(e->attributes, c); })) {
                first = std::pair{at, markup::text_of(e->inner)};
                break;
            }
        }
    }
    if (!first) return std::nullopt;
    return first->second;
}

constexpr std::array<std::string_view, 6> HEADINGS = {"h1", "h2", "h3", "h4", "h5", "h6"};
constexpr std::array<std::string_view, 2> EVENT_NAME = {"field-content", "event-name"};
constexpr std::array<std::string_view, 5> LABELS = {"span", "div", "p", "strong", "em"};
constexpr std::array<std::string_view, 1> PERIOD_VALUE = {"reference-period-value"};

// ---- Record <-> Json -------------------------------------------------------------------------

Json row_json(const Row& r) {
    return {{"date", r.date},     {"name", r.name}, {"period", r.period}, {"label", r.label},
            {"source", r.source}, {"moves", r.moves}, {"why", r.why},    {"in_days", r.in_days}};
}

std::optional<Row> row_of(const Json& j) {
    auto date = datamap::kept_text(j, "date");
    if (!date) return std::nullopt;
    Row r;
    r.date = *date;
    r.name = datamap::str(j, "name");
    r.period = datamap::str(j, "period");
    r.label = datamap::str(j, "label");
    r.source = datamap::str(j, "source");
    r.moves = datamap::texts(j, "moves");
    r.why = datamap::str(j, "why");
    r.in_days = static_cast<long>(datamap::num(j, "in_days").value_or(0));
    return r;
}

Json reading_json(const LastReading& r) {
    return {{"label", r.label}, {"value", r.value}, {"unit", r.unit},
            {"dp", r.dp},       {"asof", r.asof},   {"stale", r.stale}};
}

std::optional<LastReading> reading_of(const Json& j) {
    auto value = datamap::num(j, "value");
    if (!value) return std::nullopt;  // a reading without its figure is no reading
    LastReading r;
    r.label = datamap::str(j, "label");
    r.value = *value;
    r.unit = datamap::str(j, "unit");
    r.dp = static_cast<int>(datamap::num(j, "dp").value_or(1));
    r.asof = datamap::str(j, "asof");
    r.stale = datamap::yes(j, "stale");
    return r;
}

// ---- The cache -------------------------------------------------------------------------------

fs::path releases_cache_path() { return workspace::DEFAULT().path(CACHE_FILE); }

void write_releases_cache(const Record& record) {
    Json file = {{"fetched_at", dates::now_local("%Y-%m-%dT%H:%M:%S")}, {"data", to_json(record)}};
    try {
        write_file_atomic(releases_cache_path(), file.dump(1));
    } catch (const std::exception& e) {
        // The record is still returned; the next build fetches again.
        log_line("  Could not write {}: {}", CACHE_FILE, e.what());
    }
}

// ---- Sources ---------------------------------------------------------------------------------

std::vector<Row> abs_rows() {
    fetch::Headers headers{{"User-Agent", "Brelvik/1.0"}, {"Accept", "*/*"}};
    std::string html = fetch::get_text(fetch::address("abs", ABS_PATH), headers, TIMEOUT);
    std::vector<Release> releases = parse_abs(html);
    // A page that answers but lists nothing has changed its layout; saying nothing is due would
    // be wrong.
    if (releases.empty()) throw ValueError("the ABS release calendar listed no releases; its layout may have changed");
    return watched_only(releases);
}

// The last reading of every series the rows move, from the macro record's ABS part.
std::map<std::string, LastReading> last_readings(const std::vector<Row>& rows, std::vector<std::string>& errors) {
    std::set<std::string> moved;
    for (const Row& r : rows) moved.insert(r.moves.begin(), r.moves.end());
    std::map<std::string, LastReading> out;
    if (moved.empty()) return out;
    macro::Record record;
    try {
        record = macro::run({.refresh = false, .log = [](const std::string&) {}});
    } catch (const std::exception& e) {
        errors.push_back("Macro series: " + markets::failure_text(e, 90));
        return out;
    }
    for (const macro::Reading& r : record.abs.series)
        if (moved.count(r.id))
            out[r.id] = LastReading{r.label, r.value, r.unit, r.dp, r.verdict.asof, r.verdict.stale};
    return out;
}

}  // namespace

const std::vector<Watched>& WATCHED() {
    static const std::vector<Watched> list = {
        {"consumer price index", "Consumer Price Index", {"cpi", "trimmed"},
         "The headline and trimmed mean both come out of this. The trimmed mean is what the RBA targets."},
        {"wage price index", "Wage Price Index", {"wpi"},
         "Wage growth is the series the Board has said it watches most closely alongside inflation."},
        {"labour force", "Labour Force", {"unemp", "partic"}, "Unemployment and participation. Monthly, so it moves first."},
        {"national accounts", "National Accounts", {}, "Quarterly GDP."},
        {"lending indicators", "Lending Indicators", {}, "Housing and business credit flows."},
    };
    return list;
}

// ---- The record's map ------------------------------------------------------------------------

Json to_json(const Record& record) {
    Json rows = Json::array();
    for (const Row& r : record.rows) rows.push_back(row_json(r));
    Json last = Json::object();
    for (const auto& [id, reading] : record.last) last[id] = reading_json(reading);
    return {{"ok", record.ok},       {"rows", std::move(rows)},           {"last", std::move(last)},
            {"errors", record.errors}, {"no_consensus", record.no_consensus}, {"generated_iso", record.generated_iso}};
}

Record record_from(const Json& data) {
    Record r;
    r.ok = datamap::yes(data, "ok");
    for (const Json& j : datamap::list(data, "rows"))
        if (auto row = row_of(j)) r.rows.push_back(std::move(*row));
    if (const Json& last = at(data, "last"); last.is_object())
        for (const auto& [id, j] : last.items())
            if (auto reading = reading_of(j)) r.last[id] = std::move(*reading);
    r.errors = datamap::texts(data, "errors");
    if (auto text = datamap::kept_text(data, "no_consensus")) r.no_consensus = *text;
    r.generated_iso = datamap::str(data, "generated_iso");
    return r;
}

// ---- Readers ---------------------------------------------------------------------------------

std::vector<Release> parse_abs(std::string_view html) {
    std::vector<std::size_t> starts = release_starts(html);
    std::vector<Release> out;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : html.size();
        std::string_view part = html.substr(starts[i], end - starts[i]);
        auto datetime = first_datetime(part);
        auto day = datetime ? release_day(*datetime) : std::nullopt;
        auto name = classed_text(part, HEADINGS, EVENT_NAME);
        if (!day || !name || name->empty()) continue;
        Release r;
        r.date = dates::iso(*day);
        r.name = std::move(*name);
        r.period = classed_text(part, LABELS, PERIOD_VALUE).value_or("");
        out.push_back(std::move(r));
    }
    std::stable_sort(out.begin(), out.end(), [](const Release& a, const Release& b) { return a.date < b.date; });
    return out;
}

std::vector<Row> watched_only(const std::vector<Release>& releases) {
    std::vector<Row> out;
    for (const Release& release : releases) {
        const std::string name = lower(release.name);
        for (const Watched& w : WATCHED()) {
            if (name.find(w.phrase) == std::string::npos) continue;
            Row row;
            row.date = release.date;
            row.name = release.name;
            row.period = release.period;
            row.label = std::string(w.label);
            row.source = release.source;
            row.moves.assign(w.moves.begin(), w.moves.end());
            row.why = std::string(w.why);
            out.push_back(std::move(row));
            break;
        }
    }
    return out;
}

std::vector<Row> decision_rows(const std::vector<std::string>& rba, const std::vector<std::string>& fomc) {
    std::vector<Row> out;
    auto add = [&](const std::vector<std::string>& dates, std::string_view label, std::string_view source,
                   std::string_view why) {
        for (const std::string& d : dates) {
            Row row;
            row.date = d;
            row.name = std::string(label);
            row.label = std::string(label);
            row.source = std::string(source);
            row.why = std::string(why);
            out.push_back(std::move(row));
        }
    };
    add(rba, RBA_LABEL, "RBA", RBA_WHY);
    add(fomc, FOMC_LABEL, "Fed", FOMC_WHY);
    return out;
}

std::vector<Row> in_window(std::vector<Row> rows, const Date& today, int horizon) {
    const std::string first = dates::iso(today);
    const std::string last = dates::iso(dates::add_days(today, horizon));
    std::vector<Row> out;
    for (Row& r : rows) {
        auto day = dates::parse_iso(r.date);
        if (!day || r.date < first || r.date > last) continue;
        r.in_days = dates::days_between(today, *day);
        out.push_back(std::move(r));
    }
    std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
        if (a.date != b.date) return a.date < b.date;
        return a.source == "ABS" && b.source != "ABS";
    });
    return out;
}

// ---- The run ---------------------------------------------------------------------------------

Record run(const RunOptions& options) {
    Log log = options.log ? options.log : Log([](const std::string& line) { say("{}", line); });
    const Date today = options.today.value_or(dates::today());
    if (!options.refresh) {
        auto data = markets::young_data(markets::read_cache_file(releases_cache_path()), LIFETIME, markets::epoch_seconds());
        if (data) {
            Record cached = record_from(*data);
            // Counted again from today: a cache written before midnight has a day less to go.
            cached.rows = in_window(std::move(cached.rows), today, options.horizon);
            cached.ok = !cached.rows.empty();
            return cached;
        }
    }

    Record record;
    std::vector<Row> rows;
    bool abs_read = false;
    log("  ABS release calendar ...");
    try {
        rows = abs_rows();
        abs_read = true;
    } catch (const std::exception& e) {
        record.errors.push_back("ABS calendar: " + markets::failure_text(e, 90));
    }

    log("  RBA and FOMC schedules ...");
    try {
        policy::Schedule schedule = policy::fetch_schedule(today);
        std::vector<Row> decisions = decision_rows(schedule.rba.dates, schedule.fomc.dates);
        rows.insert(rows.end(), decisions.begin(), decisions.end());
    } catch (const std::exception& e) {
        // The schedule reports its own failures as texts; this is what escaped it.
        record.errors.push_back("RBA and FOMC schedules: " + markets::failure_text(e, 90));
    }

    record.rows = in_window(std::move(rows), today, options.horizon);
    record.ok = !record.rows.empty();
    record.last = last_readings(record.rows, record.errors);
    record.generated_iso = dates::now_local("%Y-%m-%d %H:%M");
    // Without the ABS calendar the record is kept for no one: six hours of decisions alone would
    // hide a calendar that was only briefly out of reach.
    if (abs_read) write_releases_cache(record);
    return record;
}

}  // namespace brelvik::releases
