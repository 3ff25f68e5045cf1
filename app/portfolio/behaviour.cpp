#include "portfolio/behaviour.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "portfolio/costs.hpp"
#include "present/voice.hpp"

namespace brelvik::behaviour {

namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;


constexpr std::string_view OWN = "Your own trades";
constexpr std::string_view COPIED = "Copied from others";
constexpr std::string_view UNLEVERAGED = "No leverage";
constexpr std::string_view LEVERAGED = "Leveraged";
constexpr std::string_view RETURNED = "Names you returned to";
constexpr std::string_view ONCE = "Names you traded once";

// A group as its figures add up, before they are rounded into the record.
struct Group {
    int n = 0;
    int wins = 0;
    double staked = 0.0;
    double net = 0.0;

    void add(double profit, double stake) {
        ++n;
        if (profit > 0) ++wins;
        if (std::isfinite(profit)) net += profit;
        if (std::isfinite(stake)) staked += stake;
    }

    Json record(std::string_view label) const {
        double s = round2(staked) + 0.0, v = round2(net) + 0.0;
        Json win_rate = nullptr, ret = nullptr;
        if (n > 0) win_rate = round_to(static_cast<double>(wins) / n * 100.0, 1);
        // A return over nothing staked is no figure at all, not 0% and not infinity.
        if (n > 0 && staked > 0) ret = round2(net / staked * 100.0);
        return Json{{"label", label},
                    {"n", n},
                    {"staked", s},
                    {"net", v},
                    {"per_trade", n > 0 ? round2(net / n) + 0.0 : 0.0},
                    {"win_rate", win_rate},
                    {"return_pct", ret}};
    }
};

// Days held as the broker reports them, else counted between the two dates; nothing when neither
// can be read.
std::optional<double> held_days(const RoundTrip& t) {
    if (t.held_days) return std::isfinite(*t.held_days) ? t.held_days : std::nullopt;
    auto days = dates::days_between(t.opened.day(), t.closed.day());
    if (!days) return std::nullopt;
    return static_cast<double>(*days);
}

// Money in a sentence: no decimals, thousands separated, the true minus sign.
std::string cash(const Json& group, std::string_view key, const std::string& currency) {
    return costs::money(num(group, key).value_or(0.0), currency, 0);
}

std::string positions(double n) { return grouped(n, 0) + (n == 1 ? " position" : " positions"); }

// " (12.50%)", or nothing when the group has no return.
std::string return_clause(const Json& group) {
    auto r = num(group, "return_pct");
    if (!r) return "";
    double v = round2(*r);
    return fmt::format(" ({}{}%)", v < 0 ? std::string(MINUS_SIGN) : "", grouped(std::fabs(v), 2));
}

double n_of(const Json& group) { return num(group, "n").value_or(0.0); }

// The group of `groups` labelled `label`; null when there is none.
const Json& group_named(const Json& groups, std::string_view label) {
    if (groups.is_array())
        for (const Json& g : groups)
            if (str(g, "label") == label) return g;
    static const Json none;
    return none;
}

}  // namespace

const Band* band_of(double days) {
    for (const Band& b : BANDS)
        if (days >= b.low && days < b.high) return &b;
    return nullptr;
}

Json gather(const Ledger& ledger) {
    const std::vector<RoundTrip>& trips = ledger.round_trips();
    std::unordered_map<std::string_view, int> per_symbol;
    per_symbol.reserve(trips.size() / 4 + 16);
    for (const RoundTrip& t : trips) ++per_symbol[t.symbol];

    Group own, copied, plain, leveraged, returned, once;
    std::array<Group, BANDS.size()> bands;
    std::vector<double> days;
    days.reserve(trips.size());
    int undated = 0;
    for (const RoundTrip& t : trips) {
        double stake = t.staked();
        (trim(t.copied_from).empty() ? own : copied).add(t.profit, stake);
        (t.leverage > 1 ? leveraged : plain).add(t.profit, stake);
        (per_symbol[t.symbol] > 1 ? returned : once).add(t.profit, stake);
        auto held = held_days(t);
        const Band* band = held ? band_of(*held) : nullptr;
        if (!band) {
            ++undated;
            continue;
        }
        bands[static_cast<std::size_t>(band - BANDS.data())].add(t.profit, stake);
        days.push_back(*held);
    }

    Json median = nullptr;
    if (!days.empty()) {
        auto mid = days.begin() + static_cast<std::ptrdiff_t>(days.size() / 2);
        std::nth_element(days.begin(), mid, days.end());
        double m = *mid;
        if (days.size() % 2 == 0) m = (m + *std::max_element(days.begin(), mid)) / 2.0;
        median = round_to(m, 1);
    }

    Json holds = Json::array();
    for (std::size_t i = 0; i < BANDS.size(); ++i)
        if (bands[i].n > 0) holds.push_back(bands[i].record(BANDS[i].label));

    return Json{{"groups", Json::array({own.record(OWN), copied.record(COPIED)})},
                {"leverage", Json::array({plain.record(UNLEVERAGED), leveraged.record(LEVERAGED)})},
                {"holds", std::move(holds)},
                {"repeats", Json::array({returned.record(RETURNED), once.record(ONCE)})},
                {"closed", static_cast<long long>(trips.size())},
                {"undated", undated},
                {"median_days", median},
                {"currency", ledger.account_currency()},
                {"generated", dates::now_local()}};
}

Json gather() {
    Ledger ledger = accounts::require();
    return gather(ledger);
}

Json placed(const Json& groups, std::string_view key) {
    std::vector<double> values;
    if (groups.is_array())
        for (const Json& g : groups)
            if (auto v = num(g, key)) values.push_back(*v);
    Json out = Json::array();
    if (!groups.is_array()) return out;
    for (const Json& g : groups) {
        Json row = g;
        std::string placing;
        if (auto v = num(g, key); v && values.size() >= 2)
            if (auto p = voice::place(v, values, {.unit = "%", .dp = 2, .peers = "groups"})) placing = p->placing();
        row["placing"] = placing;
        out.push_back(std::move(row));
    }
    return out;
}

Json shown(const Json& groups) {
    Json out = Json::array();
    if (!groups.is_array()) return out;
    for (const Json& g : groups)
        if (n_of(g) > 0) out.push_back(g);
    if (out.size() == 1 && groups.size() == 2) {
        std::string label = str(out[0], "label");
        if (label == OWN) out[0]["label"] = "All your own trades";
        else if (label == COPIED) out[0]["label"] = "All copied from others";
        else if (label == LEVERAGED) out[0]["label"] = "All leveraged";
    }
    return out;
}

std::vector<std::string> observations(const Json& record) {
    std::string currency = str(record, "currency");
    std::vector<std::string> out;
    double closed = num(record, "closed").value_or(0.0);
    if (closed <= 0) {
        out.push_back("The loaded account has no closed positions, so there are no groups to compare.");
    } else {
        const Json& groups = at(record, "groups");
        const Json& own = group_named(groups, OWN);
        const Json& copied = group_named(groups, COPIED);
        if (n_of(own) > 0 && n_of(copied) > 0) {
            out.push_back(fmt::format("{} you opened yourself netted {} on {} staked{}. {} copied {} netted {} on {}{}.",
                                      positions(n_of(own)), cash(own, "net", currency), cash(own, "staked", currency),
                                      return_clause(own), grouped(n_of(copied), 0),
                                      n_of(copied) == 1 ? "position" : "positions", cash(copied, "net", currency),
                                      cash(copied, "staked", currency), return_clause(copied)));
        } else if (n_of(own) > 0) {
            out.push_back(fmt::format("{} closed {}, all your own trades, netted {} on {} staked{}.",
                                      n_of(own) == 1 ? "The one" : grouped(n_of(own), 0),
                                      n_of(own) == 1 ? "position" : "positions", cash(own, "net", currency),
                                      cash(own, "staked", currency), return_clause(own)));
        }

        const Json& lev = at(record, "leverage");
        const Json& plain = group_named(lev, UNLEVERAGED);
        const Json& levered = group_named(lev, LEVERAGED);
        if (n_of(levered) > 0 && n_of(plain) > 0)
            out.push_back(fmt::format("{} used leverage and netted {}; {} unleveraged {} netted {}.",
                                      positions(n_of(levered)), cash(levered, "net", currency), grouped(n_of(plain), 0),
                                      n_of(plain) == 1 ? "position" : "positions", cash(plain, "net", currency)));
        else if (n_of(levered) > 0)
            out.push_back(n_of(levered) == 1
                              ? fmt::format("The one closed position used leverage and netted {}.",
                                            cash(levered, "net", currency))
                              : fmt::format("Every one of the {} closed positions used leverage, together netting {}.",
                                            grouped(n_of(levered), 0), cash(levered, "net", currency)));
        else if (n_of(plain) > 0)
            out.push_back("No closed position used leverage.");

        const Json& holds = list(record, "holds");
        if (!holds.empty()) {
            // The first band wins a tie, for the largest and for the smallest alike.
            std::size_t best = 0, worst = 0;
            for (std::size_t i = 1; i < holds.size(); ++i) {
                double v = num(holds[i], "net").value_or(0.0);
                if (v > num(holds[best], "net").value_or(0.0)) best = i;
                if (v < num(holds[worst], "net").value_or(0.0)) worst = i;
            }
            auto part = [&](const Json& b) {
                return fmt::format("{} ({} across {})", str(b, "label"), cash(b, "net", currency), positions(n_of(b)));
            };
            bool some_undated = num(record, "undated").value_or(0.0) > 0;
            if (holds.size() == 1)
                out.push_back(fmt::format("Every closed position{} was held {}.",
                                          some_undated ? " with a readable holding period" : "", part(holds[0])));
            else if (best == worst)
                out.push_back(fmt::format("By holding period, each of the {} bands with positions netted {}.",
                                          holds.size(), cash(holds[0], "net", currency)));
            else
                out.push_back(fmt::format("By holding period, the largest net result came from positions held {}, and "
                                          "the smallest from {}.",
                                          part(holds[best]), part(holds[worst])));
        }

        const Json& rep = at(record, "repeats");
        const Json& returned = group_named(rep, RETURNED);
        const Json& once = group_named(rep, ONCE);
        if (n_of(returned) > 0 && n_of(once) > 0)
            out.push_back(fmt::format("Names you traded more than once account for {} and {}; names traded once account "
                                      "for {} and {}.",
                                      positions(n_of(returned)), cash(returned, "net", currency),
                                      grouped(n_of(once), 0), cash(once, "net", currency)));
    }
    out.push_back("These are outcomes, not proof of cause. A group can do badly because the habit is costly, or because "
                  "of when it happened to be used. This separates the groups and counts them; it has not run an "
                  "experiment.");
    return out;
}

void install_command(CLI::App& root) {
    add_command(root, "behaviour", "Closed positions grouped by habit, each group's result beside the others", [] {
        Json record = gather();
        std::string currency = str(record, "currency");
        auto median = num(record, "median_days");
        say("Behaviour \xE2\x80\x94 {} closed positions, median hold {}", grouped(num(record, "closed").value_or(0.0), 0),
            median ? fixed(*median, 1) + " days" : std::string(EM_DASH));
        say("{}", std::string(74, '-'));
        for (const auto& [title, key] : {std::pair{"Own vs copied", "groups"}, std::pair{"Leverage", "leverage"},
                                         std::pair{"Holding period", "holds"}, std::pair{"Repetition", "repeats"}}) {
            say("");
            say("  {}", title);
            Json rows = shown(at(record, key));
            if (rows.empty()) say("    none");
            for (const Json& g : rows) {
                auto r = num(g, "return_pct");
                say("    {:<26}{:>7}  {:>14}  {:>14}  {:>9}", truncate_utf8(str(g, "label"), 26),
                    grouped(n_of(g), 0), cash(g, "staked", currency), cash(g, "net", currency),
                    r ? fixed(*r, 2) + "%" : std::string(EM_DASH));
            }
        }
        say("");
        for (const std::string& s : observations(record)) say("  {}", s);
        return 0;
    });
}

}  // namespace brelvik::behaviour
