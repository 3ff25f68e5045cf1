// The policy watch's record: the six domains and their linkage to the owner's exposure, the
// record's map form, and the run that fetches the sources or reuses the cache.
#include "markets/policy.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "markets/markets.hpp"

namespace fs = std::filesystem;

namespace brelvik::policy {
namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;

// The channels' sentences, in pieces: a claim about the owner's account is said only when the
// account shows it, while the mechanism is always said.
constexpr std::string_view FX_USD =
    "Your account is denominated in USD, so every holding is translated into AUD at the spot rate before you "
    "see it.";
constexpr std::string_view FX_HELD_IN = "Your account is kept in {}, and holdings priced in US dollars are translated "
                                        "into AUD at the spot rate before you see them.";
constexpr std::string_view FX_NEUTRAL =
    "Holdings priced in US dollars are translated into AUD at the spot rate before you see them.";
constexpr std::string_view FX_DRIVER =
    " Relative policy between the RBA and the Fed is the largest single driver of that rate.";
constexpr std::string_view FX_WHOLE = " This channel touches the whole portfolio regardless of what is in it.";
constexpr std::string_view FX_US_PRICED = " This channel reaches every holding priced in US dollars, whatever it is.";

constexpr std::string_view USRATES_MECHANISM =
    "US equity valuations move with the discount rate applied to future earnings, and long-duration growth names "
    "move most.";
constexpr std::string_view USRATES_CLAIM = " Your single-name holdings are concentrated in exactly that kind of company.";

constexpr std::string_view REALYIELDS_MECHANISM =
    "Gold pays no income, so its opportunity cost is the real yield on government bonds. That is the cleanest "
    "mechanical link between US policy and a metal price";
constexpr std::string_view REALYIELDS_CLAIM = ", and gold is your single largest holding";

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
}

// An account currency worth naming: three ASCII letters, upper-cased; nothing otherwise.
std::optional<std::string> currency_code(const std::optional<std::string>& given) {
    if (!given) return std::nullopt;
    std::string code = upper(trim(*given));
    if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return std::nullopt;
    return code;
}

std::string fx_channel(const std::optional<std::string>& currency) {
    if (!currency) return joined({FX_NEUTRAL, FX_DRIVER, FX_US_PRICED});
    if (*currency == "USD") return joined({FX_USD, FX_DRIVER, FX_WHOLE});
    return fmt::format(fmt::runtime(FX_HELD_IN), *currency) + joined({FX_DRIVER, FX_US_PRICED});
}

// Whether `area` holds more of the exposure than any other area on its own.
bool largest_area(const std::vector<AreaWeight>& exposure, std::string_view area) {
    std::map<std::string, double, std::less<>> by_area;
    for (const AreaWeight& w : exposure) by_area[w.area] += w.value;
    auto it = by_area.find(area);
    if (it == by_area.end() || !(it->second > 0)) return false;
    return std::all_of(by_area.begin(), by_area.end(),
                       [&](const auto& other) { return other.first == area || other.second < it->second; });
}

// ---- Record <-> Json ----------------------------------------------------------------------------

Json cash_rate_json(const CashRate& c) {
    if (!c.error.empty() || !c.value) return Json{{"error", c.error.empty() ? "no value" : c.error}};
    return Json{{"value", *c.value}, {"asof", c.asof}, {"live", true}, {"url", c.url}, {"since", or_null(c.since)}};
}

CashRate cash_rate_from(const Json& j) {
    CashRate c;
    if (auto error = datamap::kept_text(j, "error")) {
        c.error = *error;
        return c;
    }
    c.value = num(j, "value");
    c.asof = str(j, "asof");
    c.url = str(j, "url");
    c.since = datamap::kept_text(j, "since");
    return c;
}

Json bank_json(const BankSchedule& b) {
    Json out = {{"url", b.url}};
    if (!b.error.empty()) out["error"] = b.error;
    else out["dates"] = b.dates;
    return out;
}

BankSchedule bank_from(const Json& j) {
    BankSchedule b;
    b.url = str(j, "url");
    b.error = str(j, "error");
    b.dates = datamap::texts(j, "dates");
    return b;
}

Json item_json(const FeedItem& f) {
    return Json{{"title", f.title}, {"url", f.url}, {"iso", f.iso}, {"when", f.when}, {"src", f.src}, {"source", f.source}};
}

Json linkage_json(const LinkageEntry& e) {
    Json out = {{"id", e.id}, {"name", e.name}, {"watch", e.watch}, {"channel", e.channel}, {"whole", e.whole},
                {"pct", e.pct}, {"value", e.value}};
    out["parts"] = e.whole ? Json("whole portfolio") : Json(e.parts);
    return out;
}

LinkageEntry linkage_from(const Json& j) {
    LinkageEntry e;
    e.id = str(j, "id");
    e.name = str(j, "name");
    e.watch = str(j, "watch");
    e.channel = str(j, "channel");
    e.whole = datamap::yes(j, "whole") || str(j, "parts") == "whole portfolio";
    e.pct = num(j, "pct").value_or(0);
    e.value = num(j, "value").value_or(0);
    if (!e.whole) e.parts = datamap::texts(j, "parts");
    return e;
}

// ---- Cache --------------------------------------------------------------------------------------

fs::path cache_path() { return workspace::DEFAULT().path(CACHE_FILE); }

void write_cache(const Record& record, double now) {
    try {
        write_file_atomic(cache_path(), Json{{"fetched_at", now}, {"data", to_json(record, false)}}.dump());
    } catch (const std::exception& e) {
        // The next build fetches again; the page does not depend on the file.
        log_line("  Could not write {}: {}", CACHE_FILE, e.what());
    }
}

}  // namespace

const std::vector<Domain>& DOMAINS() {
    static const std::vector<Domain> domains = [] {
        static const std::string fx = fx_channel(std::string("USD"));
        static const std::string usrates = joined({USRATES_MECHANISM, USRATES_CLAIM});
        static const std::string realyields = joined({REALYIELDS_MECHANISM, REALYIELDS_CLAIM, "."});
        return std::vector<Domain>{
            {"fx", "AUD/USD translation", "RBA cash rate decisions, FOMC decisions, and the gap between them", fx, {}},
            {"usrates", "US interest rates", "FOMC decisions, US CPI and payrolls releases", usrates,
             {"United States", "Technology", "Semiconductors", "Financials", "Health care", "Energy"}},
            {"realyields", "Real yields and the gold price", "FOMC decisions, US inflation prints, Treasury issuance",
             realyields, {"Gold", "Silver"}},
            {"china", "China and emerging-market policy",
             "PBoC decisions, Chinese stimulus announcements, tariff and export controls",
             "Direct through your China-listed and EM exposure, and indirectly through semiconductors, where export "
             "controls and tariffs act on supply chains rather than on demand.",
             {"China", "Emerging markets"}},
            {"crypto", "Crypto regulation", "SEC and Treasury rulemaking, ETF decisions, Australian tax guidance",
             "Regulatory news moves crypto more than most asset classes because so little of its price rests on cash "
             "flows. The ATO treats your crypto as CGT assets, which the statement page already reflects.",
             {"Bitcoin"}},
            {"domestic", "Australian domestic policy",
             "Federal budget, CGT and Division 293 settings, superannuation changes",
             "This one reaches you as a taxpayer rather than through the holdings. Changes to the CGT discount, to "
             "marginal rates or to the treatment of foreign income would change what your realised gains cost you, "
             "without any position moving.",
             {"Australia"}},
        };
    }();
    return domains;
}

std::vector<AreaWeight> exposure_from(const Json& exposure) {
    std::vector<AreaWeight> out;
    if (!exposure.is_array()) return out;
    for (const Json& row : exposure) {
        std::string area = str(row, "area");
        if (area.empty()) continue;
        out.push_back({std::move(area), num(row, "value").value_or(0), num(row, "pct").value_or(0)});
    }
    return out;
}

std::vector<LinkageEntry> linkage(const std::vector<AreaWeight>& exposure, const std::optional<std::string>& account_currency) {
    double total = 0;
    for (const AreaWeight& w : exposure) total += w.value;
    std::vector<LinkageEntry> out;
    for (const Domain& d : DOMAINS()) {
        LinkageEntry e;
        e.id = d.id;
        e.name = d.name;
        e.watch = d.watch;
        e.channel = d.channel;
        if (d.areas.empty()) {
            e.whole = true;
            e.value = total;
            e.pct = total > 0 ? 100.0 : 0.0;
        } else {
            for (std::string_view area : d.areas) {
                bool held = false;
                for (const AreaWeight& w : exposure) {
                    if (w.area != area) continue;
                    e.value += w.value;
                    held = true;
                }
                if (held) e.parts.emplace_back(area);
            }
            e.pct = total > 0 ? e.value / total * 100.0 : 0.0;
        }
        if (d.id == "fx") e.channel = fx_channel(currency_code(account_currency));
        if (d.id == "usrates") e.channel = joined({USRATES_MECHANISM, e.pct >= 50.0 ? USRATES_CLAIM : ""});
        if (d.id == "realyields")
            e.channel = joined({REALYIELDS_MECHANISM, largest_area(exposure, "Gold") ? REALYIELDS_CLAIM : "", "."});
        out.push_back(std::move(e));
    }
    return out;
}

Json to_json(const Record& record, bool with_linkage) {
    Json out = {{"ok", record.ok}};
    if (!record.error.empty()) out["error"] = record.error;
    out["generated_iso"] = record.generated_iso;
    out["cash_rate"] = cash_rate_json(record.cash_rate);
    out["schedule"] = {{"rba", bank_json(record.schedule.rba)}, {"fomc", bank_json(record.schedule.fomc)}};
    Json feeds = Json::array();
    for (const FeedItem& f : record.feeds) feeds.push_back(item_json(f));
    out["feeds"] = std::move(feeds);
    out["releases"] = releases::to_json(record.releases);
    if (with_linkage) {
        Json entries = Json::array();
        for (const LinkageEntry& e : record.linkage) entries.push_back(linkage_json(e));
        out["linkage"] = std::move(entries);
    }
    return out;
}

Record record_from(const Json& data) {
    Record r;
    r.ok = datamap::yes(data, "ok");
    r.error = str(data, "error");
    r.generated_iso = str(data, "generated_iso");
    r.cash_rate = cash_rate_from(at(data, "cash_rate"));
    const Json& schedule = at(data, "schedule");
    r.schedule.rba = bank_from(at(schedule, "rba"));
    r.schedule.fomc = bank_from(at(schedule, "fomc"));
    for (const Json& f : list(data, "feeds")) {
        std::string title = str(f, "title");
        if (title.empty()) continue;
        r.feeds.push_back({std::move(title), str(f, "url"), str(f, "iso"), str(f, "when"), str(f, "src"), str(f, "source")});
    }
    r.releases = releases::record_from(at(data, "releases"));
    for (const Json& e : list(data, "linkage")) r.linkage.push_back(linkage_from(e));
    return r;
}

Record run(const RunOptions& options) {
    Log log = options.log ? options.log : Log([](const std::string& line) { say("  {}", line); });
    const double now = markets::epoch_seconds();

    std::optional<Record> cached;
    if (!options.refresh) {
        if (auto data = markets::young_data(markets::read_cache_file(cache_path()), LIFETIME, now)) {
            log("Using cached policy data.");
            cached = record_from(*data);
        }
    }
    Record record;
    if (cached) {
        record = std::move(*cached);
    } else {
        log("Fetching policy sources...");
        record.generated_iso = dates::now_local("%Y-%m-%d %H:%M");
        record.cash_rate = fetch_cash_rate();
        record.schedule = fetch_schedule();
        record.feeds = fetch_feeds();
        try {
            releases::RunOptions calendar;
            calendar.refresh = options.refresh;
            calendar.log = [](const std::string&) {};
            record.releases = releases::run(calendar);
        } catch (const std::exception& e) {
            record.releases = releases::Record{};
            record.releases.ok = false;
            record.releases.errors = {markets::failure_text(e, 110)};
        }
        if (record.feeds.empty() && !record.cash_rate.error.empty()) {
            record.ok = false;
            record.error = "No policy source could be reached.";
        } else {
            // A total failure is not written: it would stand in for the sources for an hour
            // after they are back.
            write_cache(record, now);
        }
    }
    record.linkage = linkage(options.exposure, options.account_currency);
    return record;
}

}  // namespace brelvik::policy
