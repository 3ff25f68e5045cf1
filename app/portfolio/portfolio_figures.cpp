#include "portfolio/portfolio_figures.hpp"

#include <limits>
#include <string_view>

#include "account/ledger.hpp"

namespace brelvik::portfolio {

namespace {



// ---- reading a kept map ----

using datamap::at;
using datamap::list;
using datamap::str;

constexpr double UNKNOWN = std::numeric_limits<double>::quiet_NaN();

constexpr auto maybe = datamap::kept;
constexpr auto number = datamap::kept_or_nan;

// A count as the page counts: a number cut to a whole one, else 0.
long whole(const Json& j, std::string_view key) {
    auto v = datamap::num(j, key);
    return v ? static_cast<long>(*v) : 0;
}

constexpr auto maybe_text = datamap::kept_text;
using datamap::texts;

std::vector<double> numbers(const Json& j) {
    std::vector<double> out;
    if (j.is_array())
        for (const Json& v : j) out.push_back(v.is_number() ? v.get<double>() : UNKNOWN);
    return out;
}

StreamSeries series_of(const Json& j) {
    StreamSeries out;
    if (j.is_object())
        for (const auto& [stream, values] : j.items()) out.emplace_back(stream, numbers(values));
    return out;
}

std::optional<Json> part(const Json& f, std::string_view key) {
    if (!f.is_object()) return std::nullopt;
    auto it = f.find(std::string(key));
    if (it == f.end()) return std::nullopt;
    return *it;
}

ScopeRow row_of(const Json& r) {
    ScopeRow row;
    row.symbol = str(r, "symbol");
    row.n = static_cast<int>(whole(r, "n"));
    row.units = number(r, "units");
    row.cost = number(r, "cost");
    row.profit = number(r, "profit");
    row.pct = number(r, "pct");
    row.mkt = maybe(r, "mkt");
    row.unreal = maybe(r, "unreal");
    row.unreal_pct = maybe(r, "unreal_pct");
    row.day_pct = maybe(r, "day_pct");
    if (const Json& spark = at(r, "spark"); spark.is_array()) row.spark = numbers(spark);
    return row;
}

Scope scope_of(const Json& b) {
    Scope s;
    s.label = str(b, "label");
    s.n = static_cast<std::size_t>(whole(b, "n"));
    s.cost = number(b, "cost");
    s.profit = number(b, "profit");
    s.closed = static_cast<int>(whole(b, "closed"));
    s.open = static_cast<int>(whole(b, "open"));
    s.mkt = maybe(b, "mkt");
    s.priced_cost = number(b, "priced_cost");
    s.unreal = maybe(b, "unreal");
    s.unreal_pct = maybe(b, "unreal_pct");
    s.unpriced = texts(b, "unpriced");
    s.assets = static_cast<std::size_t>(whole(b, "assets"));
    s.aud_cost = maybe(b, "aud_cost");
    if (const Json& largest = at(b, "largest"); largest.is_object()) s.largest = row_of(largest);
    for (const Json& r : list(b, "rows")) s.rows.push_back(row_of(r));
    const Json& streams = at(b, "by_stream");
    for (std::size_t i = 0; i < STREAMS.size(); ++i) {
        const Json& t = at(streams, STREAMS[i]);
        s.by_stream[i] = StreamTotal{static_cast<int>(whole(t, "n")), number(t, "cost"), number(t, "profit")};
    }
    s.fys = texts(b, "fys");
    s.by_fy = series_of(at(b, "by_fy"));
    s.cum_labels = texts(b, "cum_labels");
    s.cum = series_of(at(b, "cum"));
    for (const Json& t : list(b, "sources"))
        s.sources.push_back(SourceTotal{str(t, "name"), static_cast<int>(whole(t, "n")), number(t, "cost"),
                                        number(t, "profit")});
    return s;
}

Funding funding_of(const Json& j) {
    Funding f;
    f.aud = maybe(j, "aud");
    f.usd = number(j, "usd");
    f.n = static_cast<int>(whole(j, "n"));
    f.external_n = static_cast<int>(whole(j, "external_n"));
    if (const Json& sources = at(j, "sources"); sources.is_object())
        for (const auto& [name, s] : sources.items())
            f.sources.push_back(DepositSource{name, static_cast<int>(whole(s, "size")), number(s, "sum")});
    f.internal_usd = number(j, "internal_usd");
    f.internal_n = static_cast<int>(whole(j, "internal_n"));
    f.non_aud_n = static_cast<int>(whole(j, "non_aud_n"));
    f.rate = maybe(j, "rate");
    for (const Json& r : list(j, "rows"))
        f.rows.push_back(DepositRow{str(r, "date"), maybe(r, "aud"), number(r, "usd"), str(r, "method")});
    f.aud_unknown_n = static_cast<int>(whole(j, "aud_unknown_n"));
    f.out_n = static_cast<int>(whole(j, "out_n"));
    f.out_usd = number(j, "out_usd");
    f.out_aud = maybe(j, "out_aud");
    for (const Json& r : list(j, "out_rows"))
        f.out_rows.push_back(WithdrawalRow{str(r, "date"), maybe(r, "aud"), number(r, "usd")});
    return f;
}

std::vector<std::pair<std::string, double>> by_year(const Json& j) {
    std::vector<std::pair<std::string, double>> out;
    if (j.is_object())
        for (const auto& [fy, v] : j.items()) out.emplace_back(fy, v.is_number() ? v.get<double>() : UNKNOWN);
    return out;
}

}  // namespace

Json series_map(const StreamSeries& series) {
    Json out = Json::object();
    for (const auto& [stream, values] : series) out[stream] = values;
    return out;
}

Json text_list(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

void to_json(Json& out, const ScopeRow& r) {
    out = Json{
        {"symbol", r.symbol},
        {"n", r.n},
        {"units", r.units},
        {"cost", r.cost},
        {"profit", r.profit},
        {"pct", r.pct},
        {"mkt", or_null(r.mkt)},
        {"unreal", or_null(r.unreal)},
        {"unreal_pct", or_null(r.unreal_pct)},
        {"day_pct", or_null(r.day_pct)},
        {"spark", r.spark ? Json(*r.spark) : Json(nullptr)},
    };
}

void to_json(Json& out, const Scope& s) {
    Json streams = Json::object();
    for (std::size_t i = 0; i < STREAMS.size(); ++i)
        streams[std::string(STREAMS[i])] =
            Json{{"n", s.by_stream[i].n}, {"cost", s.by_stream[i].cost}, {"profit", s.by_stream[i].profit}};
    Json rows = Json::array();
    for (const ScopeRow& r : s.rows) rows.push_back(Json(r));
    Json sources = Json::array();
    for (const SourceTotal& t : s.sources)
        sources.push_back(Json{{"name", t.name}, {"n", t.n}, {"cost", t.cost}, {"profit", t.profit}});
    out = Json{
        {"label", s.label},
        {"n", s.n},
        {"cost", s.cost},
        {"profit", s.profit},
        {"closed", s.closed},
        {"open", s.open},
        {"mkt", or_null(s.mkt)},
        {"priced_cost", s.priced_cost},
        {"unreal", or_null(s.unreal)},
        {"unreal_pct", or_null(s.unreal_pct)},
        {"unpriced", text_list(s.unpriced)},
        {"assets", s.assets},
        {"aud_cost", or_null(s.aud_cost)},
        {"largest", s.largest ? Json(*s.largest) : Json(nullptr)},
        {"rows", std::move(rows)},
        {"by_stream", std::move(streams)},
        {"fys", text_list(s.fys)},
        {"by_fy", series_map(s.by_fy)},
        {"cum_labels", text_list(s.cum_labels)},
        {"cum", series_map(s.cum)},
        {"sources", std::move(sources)},
    };
}

void to_json(Json& out, const Funding& f) {
    Json sources = Json::object();
    for (const DepositSource& s : f.sources) sources[s.name] = Json{{"size", s.size}, {"sum", s.sum}};
    Json rows = Json::array();
    for (const DepositRow& r : f.rows)
        rows.push_back(Json{{"date", r.date}, {"aud", or_null(r.aud)}, {"usd", r.usd}, {"method", r.method}});
    Json out_rows = Json::array();
    for (const WithdrawalRow& r : f.out_rows)
        out_rows.push_back(Json{{"date", r.date}, {"aud", or_null(r.aud)}, {"usd", r.usd}});
    out = Json{{"aud", or_null(f.aud)},
               {"usd", f.usd},
               {"n", f.n},
               {"external_n", f.external_n},
               {"sources", std::move(sources)},
               {"internal_usd", f.internal_usd},
               {"internal_n", f.internal_n},
               {"non_aud_n", f.non_aud_n},
               {"rate", or_null(f.rate)},
               {"rows", std::move(rows)},
               {"aud_unknown_n", f.aud_unknown_n},
               {"out_n", f.out_n},
               {"out_usd", f.out_usd},
               {"out_aud", or_null(f.out_aud)},
               {"out_rows", std::move(out_rows)}};
}

void to_json(Json& out, const Figures& x) {
    Json f = Json::object();
    f["generated"] = x.generated;
    f["method"] = x.method;
    f["entity"] = x.entity;
    f["account"] = Json{{"broker", x.account.broker}, {"currency", x.account.currency}, {"workbook", x.account.workbook}};
    f["fx_points"] = x.fx_points;
    f["fx_loaded"] = x.fx_loaded;
    f["fx_ends_early"] = or_null(x.fx_ends_early);
    f["rate_today"] = or_null(x.rate_today);
    f["prices_why"] = or_null(x.prices_why);
    f["equity"] = x.equity;
    f["opening"] = x.opening;
    f["stated_pnl"] = or_null(x.stated_pnl);
    f["funding"] = x.funding;
    f["equity_aud"] = or_null(x.equity_aud);
    f["bank_aud"] = or_null(x.bank_aud);
    f["net_in_aud"] = or_null(x.net_in_aud);
    f["aud_gain"] = or_null(x.aud_gain);
    f["aud_gain_pct"] = or_null(x.aud_gain_pct);
    f["usd_in"] = x.usd_in;
    f["usd_gain"] = x.usd_gain;
    f["usd_gain_pct"] = or_null(x.usd_gain_pct);
    f["fx_effect"] = or_null(x.fx_effect);
    f["aud_why"] = or_null(x.aud_why);
    f["xirr"] = or_null(x.xirr);
    f["xirr_why"] = or_null(x.xirr_why);
    Json recs = Json::array();
    for (const OpenRec& r : x.open_recs)
        recs.push_back(Json{{"st", r.st}, {"src", r.src}, {"sym", r.sym}, {"u", r.u}, {"c", r.c}});
    f["open_recs"] = std::move(recs);
    f["now"] = x.now;
    f["all"] = x.all;
    f["prices"] = x.prices;
    f["price_age"] = or_null(x.price_age);
    Json unpriced_why = Json::object();
    for (const auto& [symbol, why] : x.unpriced_why) unpriced_why[symbol] = why;
    f["unpriced_why"] = std::move(unpriced_why);
    if (x.twr) f["twr"] = *x.twr;
    if (x.hist) f["hist"] = *x.hist;
    if (x.bench) f["bench"] = *x.bench;
    f["computed_pnl"] = x.computed_pnl;
    f["reconciles"] = x.reconciles ? Json(*x.reconciles) : Json(nullptr);
    f["held_median"] = x.held_median;
    f["div_total"] = x.div_total;
    f["wht_total"] = x.wht_total;
    f["wht_known"] = x.wht_known;
    f["fee_total"] = x.fee_total;
    Json charges = Json::array();
    for (const Charge& c : x.fee_breakdown) charges.push_back(Json{{"name", c.name}, {"amount", c.amount}});
    f["fee_breakdown"] = std::move(charges);
    f["inc_fys"] = text_list(x.inc_fys);
    Json div = Json::object(), fee = Json::object();
    for (const auto& [fy, v] : x.div_by_fy) div[fy] = v;
    for (const auto& [fy, v] : x.fee_by_fy) fee[fy] = v;
    f["div_by_fy"] = std::move(div);
    f["fee_by_fy"] = std::move(fee);
    f["last_overnight"] = or_null(x.last_overnight);
    f["n_parcels"] = x.n_parcels;
    f["cgt"] = x.cgt;
    f["unmatched"] = x.unmatched;
    f["threshold"] = x.threshold;
    f["threshold_saving"] = x.threshold_saving;
    f["threshold_hidden"] = x.threshold_hidden;
    Json months = Json::array();
    for (const MonthIncome& m : x.div_months)
        months.push_back(Json{{"m", m.m}, {"total", m.total}, {"n", m.n}, {"years", m.years}});
    f["div_months"] = std::move(months);
    if (x.look) f["look"] = *x.look;
    f["journal"] = journal::to_json(x.journal);
    if (x.ann) f["ann"] = annotations::to_json(*x.ann);
    out = std::move(f);
}

Figures from_json(const Json& f) {
    Figures x;
    x.generated = str(f, "generated");
    x.method = str(f, "method");
    x.entity = str(f, "entity");
    const Json& account = at(f, "account");
    x.account = AccountFacts{str(account, "broker"), str(account, "currency"), datamap::yes(account, "workbook")};
    x.fx_points = static_cast<int>(whole(f, "fx_points"));
    x.fx_loaded = datamap::yes(f, "fx_loaded");
    x.fx_ends_early = maybe_text(f, "fx_ends_early");
    x.rate_today = maybe(f, "rate_today");
    x.prices_why = maybe_text(f, "prices_why");
    x.equity = number(f, "equity");
    x.opening = number(f, "opening");
    x.stated_pnl = maybe(f, "stated_pnl");
    x.funding = funding_of(at(f, "funding"));
    x.equity_aud = maybe(f, "equity_aud");
    x.bank_aud = maybe(f, "bank_aud");
    x.net_in_aud = maybe(f, "net_in_aud");
    x.aud_gain = maybe(f, "aud_gain");
    x.aud_gain_pct = maybe(f, "aud_gain_pct");
    x.usd_in = number(f, "usd_in");
    x.usd_gain = number(f, "usd_gain");
    x.usd_gain_pct = maybe(f, "usd_gain_pct");
    x.fx_effect = maybe(f, "fx_effect");
    x.aud_why = maybe_text(f, "aud_why");
    x.xirr = maybe(f, "xirr");
    x.xirr_why = maybe_text(f, "xirr_why");
    for (const Json& r : list(f, "open_recs"))
        x.open_recs.push_back(OpenRec{str(r, "st"), str(r, "src"), str(r, "sym"), number(r, "u"), number(r, "c")});
    x.now = scope_of(at(f, "now"));
    x.all = scope_of(at(f, "all"));
    x.prices = at(f, "prices");
    x.price_age = maybe(f, "price_age");
    if (const Json& why = at(f, "unpriced_why"); why.is_object())
        for (const auto& [symbol, text] : why.items()) x.unpriced_why.emplace_back(symbol, datamap::str(text));
    x.twr = part(f, "twr");
    x.hist = part(f, "hist");
    x.bench = part(f, "bench");
    x.computed_pnl = number(f, "computed_pnl");
    if (const Json& r = at(f, "reconciles"); !r.is_null()) x.reconciles = r == Json(true);
    x.held_median = number(f, "held_median");
    x.div_total = number(f, "div_total");
    x.wht_total = number(f, "wht_total");
    x.wht_known = datamap::yes(f, "wht_known");
    x.fee_total = number(f, "fee_total");
    for (const Json& c : list(f, "fee_breakdown")) x.fee_breakdown.push_back(Charge{str(c, "name"), number(c, "amount")});
    x.inc_fys = texts(f, "inc_fys");
    x.div_by_fy = by_year(at(f, "div_by_fy"));
    x.fee_by_fy = by_year(at(f, "fee_by_fy"));
    x.last_overnight = maybe_text(f, "last_overnight");
    x.n_parcels = static_cast<int>(whole(f, "n_parcels"));
    x.cgt = at(f, "cgt");
    x.unmatched = at(f, "unmatched");
    x.threshold = at(f, "threshold");
    x.threshold_saving = number(f, "threshold_saving");
    x.threshold_hidden = static_cast<int>(whole(f, "threshold_hidden"));
    for (const Json& m : list(f, "div_months"))
        x.div_months.push_back(MonthIncome{static_cast<int>(whole(m, "m")), number(m, "total"),
                                           static_cast<int>(whole(m, "n")),
                                           static_cast<std::size_t>(whole(m, "years"))});
    x.look = part(f, "look");
    x.journal = journal::summary_from(at(f, "journal"));
    if (const Json& ann = at(f, "ann"); ann.is_object()) x.ann = annotations::annotations_from(ann);
    return x;
}

}  // namespace brelvik::portfolio
