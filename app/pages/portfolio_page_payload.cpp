// The portfolio page's payload: the one object (`PF`) its scripts draw from.
#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "pages/portfolio_page.hpp"
#include "pages/portfolio_page_parts.hpp"
#include "portfolio/portfolio.hpp"

// `PF`, everything app/web/portfolio.js draws from, read there by these keys alone. Amounts are
// in the account's currency (`cur`); shares are per cent (12.5 is 12.5%). Every key below is
// always written unless it says when it is not, and an unknown figure is null, never 0.
//   col    stream ("SHARES", "CRYPTO", "CFD") -> "#RRGGBB", the colour the page's legends give it
//   lab    stream -> its name on the page ("Shares & ETFs")
//   cols   the colours of the holdings, in order; a script cycles through them
//   cur    the account's currency, an upper-case ISO code ("USD")
//   sym    what is written before an amount in that currency: "US$", "A$", or the code and a space
//   now, all   current positions and the full history, each:
//     comp   {l: symbols, v: their cost}: the donut, the first DONUT_NAMED holdings in the page's
//            order and then "Other" for the rest (absent when they sum to 0); a cost may be null
//     cumL   the months ("2024-03") of the capital-deployed curve
//     cum    stream -> cost deployed up to each month of cumL; only streams with openings
//     fyL    the financial years ("FY2025")
//     fy     stream -> cost deployed in each year of fyL
//   inc    {l: income years, d: dividends in each, f: fees in each, signed as the statement signs
//          them}; a year's figure is null when the figures map has none for it
//   hints  {now, all}: the sentence beside the view toggle for each view
//   shape  the treemap:
//     basis  "value" when live prices value the open holdings, else "cost"
//     tiles  [{n: symbol, v: market value or cost as basis says, p: share of the whole to one
//            decimal}]; by cost, v and p may be null
//     recs   open holdings by stream and source: [{st: stream name, src: source, sym, u: units, c: cost}]
//     rate   Australian dollars per unit of the account's currency today; null without a rate
//     look   only when the funds were opened up: [{n: symbol, else the name; full: the name, at most
//            38 code points; v: share of the portfolio; via: {holding: share reached through it};
//            tail: true on the one tile for what the funds' registers leave unnamed}]
//     hints  {value, look}: the sentence beside the treemap for each cut
//   rebal  only when a holding has a market value: {rows: [{symbol, mkt: market value, cost, units}],
//          total: the market values' sum, to the cent}; cost and units may be null
//   ann    the value chart's annotations, each an empty list when there is nothing to mark:
//     path     policy rates, one {rba, fed} per hist date (per cent, null where unknown); empty
//              when neither bank's rate is known on any of them
//     falls    [{date: ISO, label: "14% below peak"}]: the account's worst falls, each at its trough
//     journal  [{date: ISO, label: "Buy NVDA", id}]: the owner's recorded decisions
//     policy   [{date: ISO, label: "RBA −25bp to 3.85%"}]: the central-bank decisions within the
//              history's dates (labels are plain text: the script escapes them)

namespace brelvik::portfolio_page::parts {

Json annotation_payload(const Figures& f) {
    Json path = Json::array(), journal = Json::array(), policy = Json::array();
    if (f.ann && policy_drawn(f)) {
        const auto& rba = f.ann->path.rba;
        const auto& fed = f.ann->path.fed;
        for (std::size_t i = 0; i < std::max(rba.size(), fed.size()); ++i)
            path.push_back(Json{{"rba", i < rba.size() ? or_null(rba[i]) : Json(nullptr)},
                                {"fed", i < fed.size() ? or_null(fed[i]) : Json(nullptr)}});
    }
    if (f.ann) {
        for (const annotations::JournalMark& m : f.ann->journal)
            journal.push_back(Json{{"date", m.date}, {"label", m.label}, {"id", m.id}});
        for (const annotations::PolicyEvent* e : charted_policy(f))
            policy.push_back(Json{{"date", e->date}, {"label", e->label}});
    }
    return Json{{"path", std::move(path)}, {"falls", fall_marks(f)}, {"journal", std::move(journal)},
                {"policy", std::move(policy)}};
}

void require_finite(const Json& j) {
    if (j.is_number_float() && !std::isfinite(j.get<double>()))
        throw ValueError("The portfolio page data holds a figure that is not a finite number; an unknown figure "
                         "has to be left out (null) instead.");
    if (j.is_structured())
        for (const auto& v : j) require_finite(v);
}

namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;

Json or_null(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

// A figure handed to the scripts as it stands, so that one that is not finite is caught rather
// than quietly turned into a gap.
Json raw(const Json& j, std::string_view key) {
    const Json& v = at(j, key);
    return v.is_number() ? v : Json(nullptr);
}


using portfolio::series_map;
using portfolio::text_list;

Json scope_payload(const Figures& f, std::string_view scope) {
    const Scope& b = scope_of(f, scope);
    Json labels = Json::array(), values = Json::array();
    double rest = 0.0;
    std::size_t k = 0;
    for (const auto& r : b.rows) {
        if (k++ < DONUT_NAMED) {
            labels.push_back(r.symbol);
            values.push_back(r.cost);
        } else {
            rest += r.cost;
        }
    }
    if (std::isfinite(rest)) rest = round2(rest);
    if (rest != 0.0) {
        labels.push_back("Other");
        values.push_back(rest);
    }
    return Json{{"comp", {{"l", labels}, {"v", values}}},
                {"cumL", text_list(b.cum_labels)},
                {"cum", series_map(b.cum)},
                {"fyL", text_list(b.fys)},
                {"fy", series_map(b.by_fy)}};
}

// A per-year figure as a list over the income years; null for a year without one.
Json per_year(const std::vector<std::pair<std::string, double>>& by_year, const std::vector<std::string>& years) {
    Json out = Json::array();
    for (const auto& y : years) {
        auto it = std::find_if(by_year.begin(), by_year.end(), [&](const auto& entry) { return entry.first == y; });
        out.push_back(or_null(it == by_year.end() ? std::nullopt : fin(it->second)));
    }
    return out;
}

}  // namespace

Json build_payload(const Figures& f, const Account& acc, const std::vector<const ScopeRow*>& priced, bool look) {
    Json col = Json::object(), lab = Json::object(), cols = Json::array();
    for (const auto& [k, c] : STREAM_COLOR) col[std::string(k)] = c;
    for (const auto& [k, l] : portfolio::STREAM_LABEL) lab[std::string(k)] = l;
    for (auto c : COLS) cols.push_back(c);

    Json pf = Json::object();
    pf["col"] = col;
    pf["lab"] = lab;
    pf["cols"] = cols;
    // The scripts write amounts as the page does: in the account's currency, with its prefix.
    pf["cur"] = acc.cur;
    pf["sym"] = money_label(acc.cur);
    pf["now"] = scope_payload(f, "now");
    pf["all"] = scope_payload(f, "all");
    const std::vector<std::string>& years = f.inc_fys;
    pf["inc"] = Json{{"l", text_list(years)}, {"d", per_year(f.div_by_fy, years)}, {"f", per_year(f.fee_by_fy, years)}};
    pf["hints"] = Json{{"now", hint_of(f, "now")}, {"all", hint_of(f, "all")}};

    Json shape = Json::object();
    Json tiles = Json::array();
    if (!priced.empty()) {
        double total = 0.0;
        for (const ScopeRow* r : priced) total += *fin(r->mkt);
        for (const ScopeRow* r : priced) {
            double v = *fin(r->mkt);
            tiles.push_back(Json{{"n", r->symbol}, {"v", v}, {"p", total > 0 ? round_to(v / total * 100.0, 1) : 0.0}});
        }
        shape["basis"] = "value";
    } else {
        for (const auto& r : f.now.rows) tiles.push_back(Json{{"n", r.symbol}, {"v", r.cost}, {"p", r.pct}});
        shape["basis"] = "cost";
    }
    shape["tiles"] = tiles;
    Json recs = Json::array();
    for (const portfolio::OpenRec& r : f.open_recs)
        recs.push_back(Json{{"st", r.st}, {"src", r.src}, {"sym", r.sym}, {"u", r.u}, {"c", r.c}});
    shape["recs"] = std::move(recs);
    shape["rate"] = or_null(fin(f.rate_today));
    std::string seen = "0", unseen = "0";
    if (look) {
        const Json& lk = *f.look;
        Json lt = Json::array();
        for (const auto& r : list(lk, "rows")) {
            std::string sym = str(r, "sym");
            lt.push_back(Json{{"n", sym.empty() ? str(r, "name") : sym},
                              {"full", truncate_utf8(str(r, "name"), 38)},
                              {"v", raw(r, "pct")},
                              {"via", at(r, "via").is_object() ? at(r, "via") : Json::object()}});
        }
        auto tail = num(lk, "unseen");
        if (tail && *tail != 0)
            lt.push_back(Json{{"n", "Fund tails"}, {"full", "Unnamed fund tails"}, {"v", *tail}, {"tail", true}});
        shape["look"] = lt;
        seen = fixed_or_dash(num(lk, "seen"), 0);
        unseen = fixed_or_dash(num(lk, "unseen"), 0);
    }
    shape["hints"] = Json{{"value", "One tile per holding, as the account lists them."},
                          {"look", fmt::format("Named exposure covers {}% of the portfolio; the grey tile is the {}% the "
                                               "funds' top-ten registers cannot name.",
                                               seen, unseen)}};
    pf["shape"] = shape;

    if (!priced.empty()) {
        Json rows = Json::array();
        double total = 0.0;
        for (const ScopeRow* r : priced) {
            double m = *fin(r->mkt);
            total += m;
            rows.push_back(Json{{"symbol", r->symbol}, {"mkt", m}, {"cost", r->cost}, {"units", r->units}});
        }
        pf["rebal"] = Json{{"rows", rows}, {"total", round2(total)}};
    }
    if (has_history(f)) {
        Json l = Json::array(), v = Json::array(), r = Json::array(), d = Json::array();
        for (const Json& sample : list(*f.hist, "series")) {
            l.push_back(str(sample, "date"));
            v.push_back(raw(sample, "value"));
            r.push_back(raw(sample, "realised"));
            d.push_back(raw(sample, "deposited"));
        }
        pf["hist"] = Json{{"l", l}, {"v", v}, {"r", r}, {"d", d}};
    }
    static const Json none;
    const Json& bench = f.bench ? *f.bench : none;
    if (datamap::yes(bench, "ok")) {
        Json labels = Json::array({"Your account"}),
             values = Json::array({round2(num(at(bench, "actual"), "final_aud").value_or(0.0))});
        for (const auto& [ticker, fund] : funds_by_value(bench)) {
            std::string name = str(*fund, "short");
            labels.push_back(name.empty() ? str(*fund, "name") : name);
            values.push_back(round2(*num(*fund, "final_aud")));
        }
        pf["bench"] = Json{{"l", labels}, {"v", values}, {"invested", round2(num(bench, "invested_aud").value_or(0.0))}};
    }
    pf["ann"] = annotation_payload(f);
    return pf;
}


}  // namespace brelvik::portfolio_page::parts
