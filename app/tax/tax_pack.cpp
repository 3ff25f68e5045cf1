/*
 * Converts the accountant pack between its typed record and the Json map the page cache keeps.
 * Writing goes downward: to_json(Pack) makes room, writes each year through to_json(Year), and
 * that writes the CGT summary through taxengine and turns the disposal columns into arrays.
 * Reading goes back up through from_json, year_from_json, cgt_of and disposals_of, which fall back
 * to defaults when a key is missing or of another kind. The two directions share only the key
 * names, so a key renamed on one side must be renamed on the other for a pack to survive a round
 * trip.
 */
#include "tax/tax_pack.hpp"

#include <algorithm>
#include <limits>

namespace brelvik::tax {

namespace {


// Reserves the whole length before pushing, so building a column of tens of thousands of values
// never regrows the array.
template <typename T>
Json column(const std::vector<T>& values) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(values.size());
    for (const T& v : values) out.push_back(v);
    return out;
}

Json disposals_json(const Disposals& d) {
    // A year whose every sale lacked a cost base has no rows, and the map has always said null
    // for it rather than a table of empty columns.
    if (d.size() == 0) return Json(nullptr);
    // Each column is written from its own vector, so the columns line up only while every
    // Disposals vector has size() entries; disposals_of keeps that true when reading.
    Json t = Json::object();
    t["symbol"] = column(d.symbol);
    t["disposal_date"] = column(d.disposal_date);
    t["acquired_date"] = column(d.acquired_date);
    t["quantity"] = column(d.quantity);
    t["proceeds"] = column(d.proceeds);
    t["cost_base"] = column(d.cost_base);
    t["gross_gain"] = column(d.gross_gain);
    t["days_held"] = column(d.days_held);
    t["discount_eligible"] = column(d.discount_eligible);
    t["method"] = column(d.method);
    return t;
}

// ---- reading a kept map ----

using datamap::at;
using datamap::list;
using datamap::str;

// A figure a disposal column lacks or holds as a non-number; being NaN, it compares unequal even
// to itself, and any sum that takes it in stays unknown.
constexpr double UNKNOWN = std::numeric_limits<double>::quiet_NaN();

constexpr auto maybe = datamap::kept;
constexpr auto number = datamap::kept_or_nan;

// A count as a page counts: a number cut to a whole one, else 0.
long long whole(const Json& v) { return v.is_number() ? static_cast<long long>(v.get<double>()) : 0; }
long long whole(const Json& j, std::string_view key) { return whole(at(j, key)); }

constexpr auto maybe_text = datamap::kept_text;
using datamap::texts;

// A part handed over whole; one of another kind than `absent` reads as absent, so a renderer can
// walk an array or look into an object without asking first.
Json part(const Json& j, std::string_view key, Json absent) {
    // A pack that is not an object has no parts, so each part falls back to its empty default.
    if (!j.is_object()) return absent;
    auto it = j.find(std::string(key));
    // The kind is checked, not just presence: with an array as `absent`, "parcels": {} reads as
    // the empty array, while "parcels": [1, 2] comes back as found.
    return it == j.end() || it->type() != absent.type() ? absent : *it;
}

// Reads back the object taxengine::to_json(CgtSummary) writes, key for key, so the two must name
// their keys alike.
taxengine::CgtSummary cgt_of(const Json& c) {
    taxengine::CgtSummary s;
    s.financial_year = str(c, "financial_year");
    s.entity_type = str(c, "entity_type");
    s.discountable_gains = number(c, "discountable_gains");
    s.other_gains = number(c, "other_gains");
    s.capital_losses = number(c, "capital_losses");
    s.discount_applied = number(c, "discount_applied");
    s.net_capital_gain = number(c, "net_capital_gain");
    s.loss_carried_forward = number(c, "loss_carried_forward");
    // A fractional or non-numeric count goes through whole first, becoming its truncated value or
    // 0 before it is narrowed to int.
    s.n_disposals = static_cast<int>(whole(c, "n_disposals"));
    s.amit_excess_gain = number(c, "amit_excess_gain");
    s.incomplete = texts(c, "incomplete");
    return s;
}

// The symbol column sets the row count n, and every other column is read to exactly n values, so a
// longer column is cut and a shorter one padded; the columns of the result always end with equal
// lengths.
Disposals disposals_of(const Json& d) {
    Disposals out;
    const Json& symbols = list(d, "symbol");
    const std::size_t n = symbols.size();
    // Every column as long as the symbols'; past a short column's end a value is unknown.
    auto each = [&](std::string_view name, auto read) {
        // A null Json fills in past a short column's end, and each reader turns it into its own
        // default: "" for text, NaN for figures, 0 for days, false for eligibility.
        static const Json none;
        const Json& values = list(d, name);
        // For example, three symbols with a proceeds column of [10, 20] give proceeds 10, 20, NaN.
        for (std::size_t i = 0; i < n; ++i) read(i < values.size() ? values[i] : none);
    };
    // Returns a reader bound to one target vector, so one helper serves all four text columns.
    auto text = [](std::vector<std::string>& to) {
        return [&to](const Json& v) { to.push_back(v.is_string() ? v.get<std::string>() : ""); };
    };
    auto figure = [](std::vector<double>& to) {
        return [&to](const Json& v) { to.push_back(v.is_number() ? v.get<double>() : UNKNOWN); };
    };
    each("symbol", text(out.symbol));
    each("disposal_date", text(out.disposal_date));
    each("acquired_date", text(out.acquired_date));
    each("quantity", figure(out.quantity));
    each("proceeds", figure(out.proceeds));
    each("cost_base", figure(out.cost_base));
    each("gross_gain", figure(out.gross_gain));
    each("days_held", [&](const Json& v) { out.days_held.push_back(whole(v)); });
    // Only a literal true counts as eligible; 1, "true" or null all read as false.
    each("discount_eligible", [&](const Json& v) { out.discount_eligible.push_back(v == Json(true)); });
    each("method", text(out.method));
    return out;
}

}  // namespace

// The disposals come through disposals_of and so are always column-aligned; each fee entry keeps
// its place in the list even when its kind or amount is missing.
Year year_from_json(const Json& y) {
    Year out;
    out.cgt = cgt_of(at(y, "cgt"));
    out.disposals = disposals_of(at(y, "disposals"));
    out.cfd_n = static_cast<int>(whole(y, "cfd_n"));
    out.cfd_profit = number(y, "cfd_profit");
    out.div_n = static_cast<int>(whole(y, "div_n"));
    out.div_net = number(y, "div_net");
    // Unlike the other figures, div_wht may come back as nullopt for unknown; to_json(Year) writes
    // nullopt as null through or_null.
    out.div_wht = maybe(y, "div_wht");
    for (const Json& f : list(y, "fees")) out.fees.push_back(Charge{str(f, "kind"), number(f, "amount")});
    out.fee_total = number(y, "fee_total");
    return out;
}

const Year* Pack::find(std::string_view fy) const {
    auto it = years.find(std::string(fy));
    return it == years.end() ? nullptr : &it->second;
}

// Writes the same nine keys year_from_json reads, and reserving nine first keeps the ordered
// object from regrowing.
Json to_json(const Year& y) {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(9);
    out["cgt"] = taxengine::to_json(y.cgt);
    out["disposals"] = disposals_json(y.disposals);
    out["cfd_n"] = y.cfd_n;
    out["cfd_profit"] = y.cfd_profit;
    out["div_n"] = y.div_n;
    out["div_net"] = y.div_net;
    out["div_wht"] = or_null(y.div_wht);
    Json fees = Json::array();
    for (const Charge& f : y.fees) fees.push_back(Json{{"kind", f.kind}, {"amount", f.amount}});
    out["fees"] = std::move(fees);
    out["fee_total"] = y.fee_total;
    return out;
}

Json to_json(const Pack& p) {
    // An ordered object grows by copying its members (its keys are const, so nothing moves): with
    // tens of thousands of disposal rows inside, room is made before anything goes in.
    Json g = Json::object();
    // 32 covers the 31 keys written below, the optional year among them.
    g.get_ref<Json::object_t&>().reserve(32);
    g["fys"] = p.fys;
    Json years = Json::object();
    years.get_ref<Json::object_t&>().reserve(p.years.size());
    // Years go out in std::map's key order, which is string order on the year names.
    for (const auto& [fy, year] : p.years) years[fy] = to_json(year);
    g["years"] = std::move(years);
    g["both"] = p.both;
    g["parcels"] = p.parcels;
    g["transfers"] = p.transfers;
    g["basis"] = p.basis;
    g["franking"] = p.franking;
    g["amit"] = p.amit;
    g["amit_total"] = p.amit_total;
    g["amit_missing"] = p.amit_missing;
    g["amit_excess"] = p.amit_excess;
    g["entity"] = p.entity;
    g["discount"] = p.discount;
    g["stated_pnl"] = or_null(p.stated_pnl);
    g["computed_pnl"] = p.computed_pnl;
    // Written as a boolean or null; from_json takes back only a boolean, so null returns as
    // nullopt.
    g["reconciles"] = p.reconciles ? Json(*p.reconciles) : Json(nullptr);
    g["n_positions"] = p.n_positions;
    g["n_cfd"] = p.n_cfd;
    g["median_days"] = p.median_days;
    g["character"] = p.character;
    g["harvest"] = p.harvest;
    g["prices"] = p.prices;
    g["fx"] = or_null(p.fx);
    g["fx_why"] = or_null(p.fx_why);
    g["unrealised"] = p.unrealised;
    g["generated"] = p.generated;
    g["generated_iso"] = p.generated_iso;
    g["source"] = p.source;
    g["broker"] = p.broker;
    g["currency"] = p.currency;
    // The key is left out, rather than written as null, when no year has been chosen.
    if (p.year) g["year"] = *p.year;
    return g;
}

// Each Json part passes through part with the same empty kind its Pack field starts as, so a
// renderer always finds an object or an array of the kind it expects.
Pack from_json(const Json& g) {
    Pack p;
    p.fys = texts(g, "fys");
    // A years entry that is not an object is skipped rather than read as an empty year, so find
    // returns nullptr for it.
    if (const Json& years = at(g, "years"); years.is_object())
        for (const auto& [fy, year] : years.items())
            if (year.is_object()) p.years.emplace(fy, year_from_json(year));
    p.both = part(g, "both", Json::object());
    p.parcels = part(g, "parcels", Json::array());
    p.transfers = part(g, "transfers", Json::array());
    p.basis = part(g, "basis", Json::object());
    p.franking = part(g, "franking", Json::object());
    p.amit = part(g, "amit", Json::array());
    p.amit_total = number(g, "amit_total");
    p.amit_missing = part(g, "amit_missing", Json::array());
    p.amit_excess = part(g, "amit_excess", Json::array());
    p.entity = str(g, "entity");
    p.discount = number(g, "discount");
    p.stated_pnl = maybe(g, "stated_pnl");
    p.computed_pnl = number(g, "computed_pnl");
    // Anything but a boolean, null included, leaves reconciles as nullopt.
    if (const Json& r = at(g, "reconciles"); r.is_boolean()) p.reconciles = r.get<bool>();
    // A negative count is raised to 0 before the unsigned cast; without the max, -1 would become
    // the largest size_t.
    p.n_positions = static_cast<std::size_t>(std::max(0LL, whole(g, "n_positions")));
    p.n_cfd = static_cast<int>(whole(g, "n_cfd"));
    p.median_days = number(g, "median_days");
    p.character = part(g, "character", Json::object());
    p.harvest = part(g, "harvest", Json::object());
    p.prices = part(g, "prices", Json::object());
    p.fx = maybe(g, "fx");
    p.fx_why = maybe_text(g, "fx_why");
    p.unrealised = part(g, "unrealised", Json::object());
    p.generated = str(g, "generated");
    p.generated_iso = str(g, "generated_iso");
    p.source = str(g, "source");
    p.broker = str(g, "broker");
    p.currency = str(g, "currency");
    p.year = maybe_text(g, "year");
    return p;
}

}  // namespace brelvik::tax
