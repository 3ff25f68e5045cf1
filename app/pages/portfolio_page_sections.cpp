// The portfolio page's sections, each from the figures record alone.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "account/brokers.hpp"
#include "account/ledger.hpp"
#include "core/dates.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "pages/portfolio_page.hpp"
#include "pages/portfolio_page_parts.hpp"
#include "portfolio/portfolio.hpp"
#include "present/charts.hpp"
#include "present/voice.hpp"
#include "present/webshell.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::portfolio_page::parts {

std::optional<double> fin(std::optional<double> v) { return v && std::isfinite(*v) ? v : std::nullopt; }

std::string esc(std::string_view text) { return html_escape(text); }

std::string n0(long n) { return grouped(static_cast<double>(n), 0); }

std::string money(std::optional<double> v, bool sign, int dp) { return v ? f2(v, sign, dp) : MDASH; }

std::string pct(std::optional<double> v, int dp, bool sign) { return v ? f2(v, sign, dp) + "%" : MDASH; }

std::string fixed_or_dash(std::optional<double> v, int dp) { return v ? fixed(*v, dp) : std::string(EM_DASH); }

std::string plural(long n, std::string_view one, std::string_view many) {
    return n0(n) + " " + std::string(n == 1 ? one : many);
}

Account::Account(const Figures& f) {
    cur = upper(trim(f.account.currency));
    if (cur.empty()) cur = "USD";
    broker = trim(f.account.broker);
    aud = cur == "AUD";
    const Adapter* adapter = brokers::by_name(broker);
    internal_moves = adapter && !adapter->internal_moves.empty() ? adapter->internal_moves
                                                                 : "transfers inside the broker";
    usd_prefix = esc(money_label(cur));
}

std::string td(std::string_view content, std::string_view klass) {
    if (klass.empty()) return fmt::format("<td>{}</td>", content);
    return fmt::format("<td class=\"{}\">{}</td>", klass, content);
}

std::string th_row(const std::vector<std::string>& heads) {
    std::string out = "<thead><tr>";
    for (const auto& h : heads) out += "<th>" + h + "</th>";
    return out + "</tr></thead>";
}

namespace {

// ---- Reading the parts other modules hand over as Json: every value may be missing, null or of
// the wrong kind. ----

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;

double num_or(const Json& j, std::string_view key, double fallback) { return num(j, key).value_or(fallback); }

long count(const Json& j, std::string_view key) {
    auto v = num(j, key);
    return v ? static_cast<long>(*v) : 0;
}


bool truthy(const Json& j, std::string_view key) { return datamap::yes(j, key); }

const Json& part(const std::optional<Json>& j) {
    static const Json none;
    return j ? *j : none;
}

// A list, else an empty one.
const Json& as_list(const Json& j) {
    static const Json none = Json::array();
    return j.is_array() ? j : none;
}

// ---- Formats built on the shared ones. ----

// Units with 4 decimals and separators, trailing zeros and point removed.
std::string units(std::optional<double> v) {
    if (!v) return MDASH;
    std::string s = grouped_trimmed(*v, 4);
    if (!s.empty() && s[0] == '-') s = std::string(MINUS_SIGN) + s.substr(1);
    return s;
}

std::string stream_label_of(std::string_view stream) {
    for (const auto& [k, v] : portfolio::STREAM_LABEL)
        if (k == stream) return std::string(v);
    return std::string(stream);
}

std::string tile(std::string_view label, std::string_view value, std::string_view value_class, std::string_view note) {
    std::string klass = value_class.empty() ? "val" : "val " + std::string(value_class);
    return fmt::format("<div class=\"fig\"><div class=\"lbl\">{}</div><div class=\"{}\">{}</div><div class=\"note\">{}</div></div>",
                       label, klass, value, note);
}

std::string tick(std::string_view text, bool warn) {
    return fmt::format("<span class=\"tick{}\">{}</span>", warn ? " warn" : "", text);
}

// The first `most` symbols of a list, escaped, then how many more there are.
std::string named(const std::vector<std::string>& symbols, std::size_t most) {
    std::vector<std::string> names;
    for (const std::string& s : symbols)
        if (names.size() < most) names.push_back(esc(s));
    std::string out = join(names, ", ");
    if (symbols.size() > names.size()) out += fmt::format(" and {} more", symbols.size() - names.size());
    return out;
}

// The symbols sold beyond the units bought, each once, in the order first sold, escaped.
std::vector<std::string> unmatched_symbols(const Figures& f) {
    std::vector<std::string> out;
    for (const auto& row : as_list(f.unmatched)) {
        std::string symbol = esc(str(row, "symbol"));
        if (std::find(out.begin(), out.end(), symbol) == out.end()) out.push_back(symbol);
    }
    return out;
}

const portfolio::StreamTotal& stream_total(const Scope& b, std::string_view stream) {
    std::size_t i = 0;
    while (i + 1 < STREAMS.size() && STREAMS[i] != stream) ++i;
    return b.by_stream[i];
}

std::string first_fy(const Figures& f) {
    for (const auto& y : f.all.fys)
        if (!y.empty()) return y;
    return "";
}

// "12 card deposits", "1 deposit by bank transfer", "3 deposits".
std::string deposits_phrase(const portfolio::Funding& funding) {
    long n = funding.n;
    std::vector<std::string> names;
    for (const auto& source : funding.sources) names.push_back(source.name);
    bool all_card = !names.empty() && std::all_of(names.begin(), names.end(), [](const std::string& s) {
        std::string low = s;
        std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
        return low.find("card") != std::string::npos;
    });
    if (all_card) return plural(n, "card deposit", "card deposits");
    if (names.size() == 1 && names[0] != "Unspecified")
        return plural(n, "deposit", "deposits") + " by " + esc(names[0]);
    return plural(n, "deposit", "deposits");
}

}  // namespace

// ---- Sections. ----

std::string header(const Figures& f, const Account& acc) {
    std::string sub;
    if (!acc.broker.empty()) sub += esc(acc.broker) + std::string(DOT);
    sub += acc.aud ? "AUD account" : acc.code() + " account, reported in AUD";
    std::string fy = first_fy(f);
    sub += fmt::format("{}{} positions since {}{}generated {}", DOT, n0(static_cast<long>(f.all.n)),
                       fy.empty() ? "the start" : esc(fy), DOT, esc(f.generated));
    return webshell::page_header("Statement of account", sub, "portfolio ledger") + "<div class=\"pagekey\">" +
           webshell::live_key("green = priced live from the market just now") +
           " <span>everything else is cost-based, from your statement</span></div>\n";
}

std::string recon_strip(const Figures& f, const Account& acc) {
    std::string out = "<div class=\"recon\">";
    // A statement that states no profit leaves nothing to reconcile against: that is unchecked,
    // not a mismatch.
    if (!f.reconciles)
        out += tick("Not checked \xE2\x80\x94 the statement states no profit figure", true);
    else
        out += *f.reconciles ? tick("Reconciles to source statement", false) : tick("Does not reconcile", true);
    out += "<span>computed " + money(fin(f.computed_pnl)) + "</span>";
    out += "<span>statement " + money(fin(f.stated_pnl)) + "</span>";

    long points = f.fx_points;
    if (acc.aud)
        out += tick("FX not needed \xE2\x80\x94 AUD account", false);
    else if (!fin(f.rate_today))
        out += tick("FX no rate for today \xE2\x80\x94 AUD figures absent", true);
    else if (f.fx_loaded && points >= DAILY_RATES && f.fx_ends_early)
        out += tick(fmt::format("FX {} daily rates, ending {} \xE2\x80\x94 later amounts at that day\xE2\x80\x99s rate",
                                n0(points), *f.fx_ends_early),
                    true);
    else if (f.fx_loaded && points >= DAILY_RATES)
        out += tick(fmt::format("FX {} daily rates", n0(points)), false);
    else
        out += tick(fmt::format("FX {} rate points \xE2\x80\x94 AUD figures indicative", n0(points)), true);

    const Json& prices = f.prices;
    long quotes = prices.is_object() ? static_cast<long>(prices.size()) : 0;
    if (quotes == 0) {
        out += tick("Prices none \xE2\x80\x94 cost base only", true);
    } else {
        auto age = fin(f.price_age);
        std::string when = !age || *age < 2 ? "just now"
                           : *age < 120     ? fmt::format("{} min ago", static_cast<long>(*age))
                                            : fmt::format("{} h ago", fixed(*age / 60.0, 1));
        const std::vector<std::string>& unpriced_list = f.now.unpriced;
        long unpriced = static_cast<long>(unpriced_list.size());
        if (unpriced > 0)
            out += tick(fmt::format("Prices {} live, {} \xE2\x80\x94 {} unpriced: ", n0(quotes), when, n0(unpriced)) +
                            named(unpriced_list, 4),
                        true);
        else
            out += tick(fmt::format("Prices all {} live, {}", n0(quotes), when), false);
    }
    if (auto symbols = unmatched_symbols(f); !symbols.empty())
        out += tick("Capital gains incomplete \xE2\x80\x94 <a href=\"#s-cgt\">" + join(symbols, ", ") +
                        "</a> sold beyond the units bought",
                    true);
    return out + "</div>\n";
}

std::string money_section(const Figures& f, const Account& acc) {
    const portfolio::Funding& funding = f.funding;
    std::string phrase = deposits_phrase(funding);
    std::string out = "<section id=\"s-money\"><h2>Money from your bank</h2><p class=\"lede\">";
    out += acc.aud ? "What actually left your bank account."
                   : "What actually left your bank account, before " +
                         (acc.broker.empty() ? std::string("the broker") : esc(acc.broker)) + " converted anything.";
    out += " " + phrase;
    out += ", no " + esc(acc.internal_moves) + ", bonuses or internal credits";
    out += " \xE2\x80\x94 those are excluded because they aren't new money and counting them would flatter every "
           "return figure below.</p>\n<div class=\"ledger\">";

    long out_n = funding.out_n;
    std::string paid_note = "AUD" + std::string(DOT) + phrase;
    if (out_n == 0) {
        paid_note += ", no withdrawals";
    } else {
        auto out_aud = fin(funding.out_aud);
        paid_note += "; " + plural(out_n, "withdrawal", "withdrawals") + " of " + (out_aud ? "A$" + f2(out_aud) : MDASH);
    }
    out += tile("Paid in from bank", money(fin(f.bank_aud)), "", paid_note);

    auto rate_today = fin(f.rate_today);
    if (!acc.aud)
        out += tile("Credited to account", money(fin(funding.usd)), "",
                    acc.code() + std::string(DOT) + "blended rate " + fixed_or_dash(fin(funding.rate), 4));

    // An AUD account's equity is already the tile's figure; only a converted one says from what.
    std::string eq_note = "AUD" + std::string(DOT);
    if (!acc.aud)
        eq_note += acc.usd_prefix + f2(fin(f.equity).value_or(0.0)) + " at " + (rate_today ? fixed(*rate_today, 4) : MDASH) +
                   std::string(DOT);
    eq_note += "open positions at cost";
    out += tile("Realised equity now", money(fin(f.equity_aud)), "", eq_note);

    auto gain = fin(f.aud_gain);
    out += tile("Gain in real money", money(gain, true), cls(gain),
                "AUD" + std::string(DOT) + pct(fin(f.aud_gain_pct)) + " on money in");

    auto fx = fin(f.fx_effect);
    if (!acc.aud) {
        std::string note = !fx         ? ""
                           : *fx > 0   ? "AUD weakening, not performance"
                           : *fx < 0   ? "AUD strengthening, not performance"
                                       : "no currency effect";
        out += tile("Of which currency", money(fx, true), cls(fx), note);
    }

    auto xirr = fin(f.xirr);
    std::string xnote;
    if (xirr) {
        long dated = 0;
        for (const auto& r : funding.rows)
            if (!r.date.empty()) ++dated;
        xnote = "AUD" + std::string(DOT) + "money-weighted, " + plural(dated, "dated deposit", "dated deposits");
        if (out_n > 0) xnote += " and " + plural(out_n, "withdrawal", "withdrawals");
    } else {
        xnote = esc(f.xirr_why.value_or(""));
    }
    out += tile("Return per year", xirr ? pct_yr(xirr) : MDASH, cls(xirr), xnote);
    out += "</div>\n";

    std::string why = f.aud_why.value_or("");
    if (!why.empty()) out += "<p class=\"pfwarn\">" + esc(why) + "</p>\n";

    std::string fy = first_fy(f);
    std::string para;
    if (!acc.aud && fx) {
        para = fmt::format("In {} the account is {}. In the currency you actually spend it is {}", acc.code(),
                           pct(fin(f.usd_gain_pct)), pct(fin(f.aud_gain_pct)));
        if (*fx != 0) {
            std::string name = acc.cur == "USD" ? "US dollar" : acc.code();
            para += fmt::format(", because the Australian dollar {} against the {} over the period. The gap is not "
                                "investment skill, and it would reverse if the AUD {}.",
                                *fx > 0 ? "fell" : "rose", name, *fx > 0 ? "recovered" : "weakened");
        } else {
            para += ".";
        }
    }
    auto opening = fin(f.opening);
    if (opening && *opening != 0) {
        if (!para.empty()) para += " ";
        para += fmt::format("The statement opens with {}{} already on the books, so any money deposited before {} is "
                            "not counted above.",
                            acc.usd_prefix, f2(opening), fy.empty() ? "the start" : esc(fy));
    }
    Json both = portfolio::twr_sentences(f);
    if (both.is_object()) {
        std::string timing = fmt::format(
            "Two ways to read the return, answering different questions. <b>Money-weighted {}% a year</b>: what "
            "your dollars experienced, timing included \xE2\x80\x94 the figure every comparison on this page uses. "
            "<b>Time-weighted {}% a year</b>: what the assets did between your deposits, the way a fund quotes itself. {}",
            f2(num(both, "xirr_pct"), true), f2(num(both, "twr_annual"), true), esc(str(both, "verdict")));
        para = para.empty() ? timing : timing + " " + para;
    }
    if (!para.empty()) out += "<p>" + para + "</p>\n";

    // The analysis report's download button joins this section with the report itself: until
    // then it would offer a file that cannot be made.
    out += "</section>\n";
    return out;
}

bool has_look(const Figures& f) {
    const Json& look = part(f.look);
    return truthy(look, "ok") && !list(look, "rows").empty();
}

namespace {

std::string via_text(const Json& via) {
    std::vector<std::string> parts;
    if (via.is_object())
        for (const auto& [vehicle, w] : via.items()) parts.push_back(esc(vehicle) + " " + f2(num(w)) + "%");
    return join(parts, ", ");
}

}  // namespace

std::string look_section(const Figures& f) {
    const Json& look = part(f.look);
    std::string out =
        "<section id=\"s-look\"><h2>What you actually own</h2><p class=\"lede\">Your funds opened up and combined with "
        "the positions you picked directly, so the same company counts once no matter how many ways you reach "
        "it.</p>\n";
    const Json& overlap = list(look, "overlap");
    if (!overlap.empty()) {
        const Json& o = overlap[0];
        double total = num_or(o, "pct", 0.0);
        double direct = num_or(at(o, "via"), "direct", 0.0);
        out += fmt::format(
            "<div class=\"alert\"><h3>{} companies reach you through more than one holding</h3><p>{} is {}% of your "
            "portfolio, of which {}% is the position you chose and {}% arrives through funds you did not pick it in. "
            "Your position list shows only the first number.</p><p>This is what holding VOO and VTI and the "
            "individual names does: the same companies, counted once on screen and three times in reality.</p></div>\n",
            n0(static_cast<long>(overlap.size())), esc(str(o, "name")), f2(total), f2(direct), f2(total - direct));
    }
    out += "<table>" + th_row({"Company", "Total weight", "Vehicles", "Reached through"}) + "<tbody>";
    std::size_t shown = 0;
    for (const auto& r : list(look, "rows")) {
        if (shown++ == 20) break;
        std::string name = esc(truncate_utf8(str(r, "name"), 38));
        std::string sym = str(r, "sym");
        if (!sym.empty()) name += " <span class=\"mute\">" + esc(sym) + "</span>";
        auto w = num(r, "pct");
        out += "<tr>" + td(name, "sym") + td(w ? f2(w) + "%" : MDASH) + td(n0(count(r, "vehicles"))) +
               td(via_text(at(r, "via")), "prose") + "</tr>";
    }
    out += "</tbody></table>\n";
    const Json& sectors = at(look, "sectors");
    if (sectors.is_object() && !sectors.empty()) {
        out += "<h3 class=\"sub2\">Sector exposure through your funds</h3><table>" + th_row({"Sector", "Weight"}) +
               "<tbody>";
        std::size_t k = 0;
        for (const auto& [sector, w] : sectors.items()) {
            if (k++ == 8) break;
            auto v = num(w);
            out += "<tr>" + td(esc(sector)) + td(v ? f2(v, false, 1) + "%" : MDASH) + "</tr>";
        }
        out += "</tbody></table>\n";
    }
    std::vector<std::string> funds;
    const Json& fund_map = at(look, "funds");
    if (fund_map.is_object())
        for (const auto& [fund, info] : fund_map.items())
            funds.push_back(fmt::format("{} covers {}% of its fund", esc(fund), fixed_or_dash(num(info, "covered"), 0)));
    out += "<p class=\"caveat\"><b>What this can and cannot see.</b> The data gives the top ten holdings of each fund, "
           "not the full register";
    out += funds.empty() ? std::string(".") : " \xE2\x80\x94 " + join(funds, ", ") + ".";
    out += fmt::format(
        " These figures are therefore a <i>floor</i>: your real exposure to any named company is at least this and "
        "probably a little more. Named exposure covers <b>{}%</b> of your portfolio; the remaining <b>{}%</b> sits in "
        "fund tails of hundreds of positions too small to name individually. Nothing is scaled up to make the total "
        "look complete.</p>\n</section>\n",
        fixed_or_dash(num(look, "seen"), 0), fixed_or_dash(num(look, "unseen"), 0));
    return out;
}

std::vector<const ScopeRow*> priced_rows(const Figures& f) {
    std::vector<const ScopeRow*> out;
    for (const auto& r : f.now.rows)
        if (fin(r.mkt)) out.push_back(&r);
    return out;
}

std::string rebalance_section(const std::vector<const ScopeRow*>& priced) {
    std::string out =
        "<section id=\"s-rebal\"><h2>If you rebalanced</h2><p class=\"lede\">Name a holding and the share of the "
        "portfolio you want it to be, and this works out what that requires at today's prices. It does not suggest a "
        "target and has no view on whether you should have one \xE2\x80\x94 the target is your decision, this is only "
        "the arithmetic that follows from it.</p>\n<div class=\"chartbar\"><label class=\"cgroup\"><span "
        "class=\"clab\">Holding</span><select id=\"rbSym\">";
    std::size_t k = 0;
    for (const ScopeRow* r : priced) {
        if (k++ == 40) break;
        std::string sym = esc(r->symbol);
        out += fmt::format("<option value=\"{}\">{} \xE2\x80\x94 {}% now</option>", sym, sym,
                           fixed_or_dash(fin(r->pct), 1));
    }
    out += "</select></label><label class=\"cgroup\"><span class=\"clab\">Target share</span><input id=\"rbPct\" "
           "type=\"number\" min=\"0\" max=\"100\" step=\"0.5\" value=\"25\"> %</label>"
           "<button type=\"button\" class=\"showall\" id=\"rbGo\">work it out</button>"
           "<button type=\"button\" class=\"clink\" id=\"rbClear\">clear</button></div>\n"
           "<div class=\"brushout\" id=\"rbOut\" hidden><h4>What that would take</h4><div class=\"bgrid\" "
           "id=\"rbGrid\"></div><p id=\"rbText\"></p></div>\n"
           "<p>Everything you do not name keeps its current dollar value, so the portfolio total changes by whatever "
           "the trade raises or spends. That is why raising a target can still mean selling: the percentage is taken "
           "of a total that moved. The alternative \xE2\x80\x94 quietly redistributing everything else \xE2\x80\x94 "
           "would be a second decision you did not make.</p>\n"
           "<p><b>No tax figure is shown here.</b> What a sale realises against its cost is arithmetic. What it costs "
           "you in tax depends on which parcels go, and on the characterisation question in the tax report \xE2\x80\x94 "
           "which is not settled. Putting a confident tax number on top of an unsettled question would be worse than "
           "leaving it out.</p>\n</section>\n";
    return out;
}

std::string threshold_section(const Figures& f) {
    const Json& entries = as_list(f.threshold);
    bool any_gain = std::any_of(entries.begin(), entries.end(), [](const Json& e) { return num(e, "gain").has_value(); });
    bool any_priced = std::any_of(entries.begin(), entries.end(), [](const Json& e) { return num(e, "mkt").has_value(); });
    std::vector<std::string> heads = {"Holding", "Cost base AUD"};
    if (any_gain) heads.insert(heads.end(), {"Value AUD", "Gain", "Discount worth"});
    heads.insert(heads.end(), {"Parcels", "Eligible in"});
    std::string out = "<div class=\"alert\"><h3>Parcels approaching the 12-month CGT threshold</h3><table>" +
                      th_row(heads) + "<tbody>";
    std::optional<long> soonest;
    for (const auto& e : entries) {
        long days = count(e, "days");
        if (!soonest || days < *soonest) soonest = days;
        out += "<tr>" + td(esc(str(e, "symbol")), "sym") + td(money(num(e, "cost")));
        if (any_gain) {
            auto mkt = num(e, "mkt");
            if (mkt) {
                auto gain = num(e, "gain");
                out += td(f2(mkt)) + td(money(gain, true), cls(gain)) + td(money(num(e, "saving")));
            } else {
                out += td(MDASH + " <span class=\"mute\">no price</span>") + td(MDASH) + td(MDASH);
            }
        }
        out += td(n0(count(e, "n"))) + td(n0(days) + " days") + "</tr>";
    }
    out += "</tbody></table>\n";
    auto saving = fin(f.threshold_saving);
    if (any_priced && saving && *saving > 0) {
        long s = soonest.value_or(0);
        out += fmt::format(
            "<p><b>Waiting takes roughly A${} off your assessable gain</b> if you sold these today versus after they "
            "qualify. That is the reduction in the taxable amount, not tax saved \xE2\x80\x94 multiply by your marginal "
            "rate for that. The soonest crosses in {} days, so it is {} days of market exposure against that reduction. "
            "A parcel showing a loss gets no discount, so waiting buys nothing there.</p>\n",
            f2(saving, false, 0), n0(s), n0(s));
    } else {
        out += "<p>Holding past 12 months halves the taxable gain for an individual. That is a date, not a "
               "recommendation \xE2\x80\x94 weigh it against the market risk of waiting.</p>\n";
    }
    long hidden = f.threshold_hidden;
    if (hidden > 0) out += "<p>" + plural(hidden, "holding", "holdings") + " under A$100 not shown.</p>\n";
    return out + "</div>\n";
}

namespace {

// The scope-carrying blocks: shown for the selected tab only.
std::string scope_attr(std::string_view scope) {
    return scope == "now" ? " data-scope=\"now\"" : " data-scope=\"all\" hidden";
}

}  // namespace

const Scope& scope_of(const Figures& f, std::string_view scope) { return scope == "now" ? f.now : f.all; }

std::string hint_of(const Figures& f, std::string_view scope) {
    const Scope& b = scope_of(f, scope);
    if (scope == "now")
        return fmt::format("{} open positions across {} assets.", n0(static_cast<long>(b.n)),
                           n0(static_cast<long>(b.assets)));
    std::string fy = first_fy(f);
    return fmt::format("{} positions since {}.", n0(static_cast<long>(b.n)), fy.empty() ? "the start" : fy);
}

std::string scope_tiles(const Figures& f, std::string_view scope, const Account& acc) {
    const Scope& b = scope_of(f, scope);
    bool now = scope == "now";
    auto rate = fin(f.rate_today);
    std::string out = "<div class=\"ledger\"" + scope_attr(scope) + ">";
    out += tile("Positions", n0(static_cast<long>(b.n)), "", "across " + n0(static_cast<long>(b.assets)) + " assets");
    out += tile("Capital deployed", money(fin(b.cost)), "", acc.code() + " at the time of purchase");

    auto mkt = fin(b.mkt);
    std::string cost_note = acc.aud ? "AUD" : "AUD at " + (rate ? fixed(*rate, 4) : MDASH);
    if (now && mkt) {
        std::string aud = rate ? "A$" + f2(*mkt * *rate, false, 0) : MDASH;
        out += tile("Market value", money(mkt), "lv", acc.code() + " live" + std::string(DOT) + aud);
    } else {
        out += tile("Cost base", money(fin(b.aud_cost)), "", cost_note);
    }

    const std::vector<ScopeRow>& rows = b.rows;
    std::string largest = b.largest ? b.largest->symbol : std::string();
    auto share = rows.empty() || !b.largest ? std::nullopt : fin(b.largest->pct);
    std::string sym = rows.empty() || largest.empty() ? std::string(EM_DASH) : esc(largest);
    std::string note = sym + " of cost base";
    if (rows.size() >= 2 && share) {
        std::vector<double> shares;
        for (const auto& r : rows)
            if (auto p = fin(r.pct)) shares.push_back(*p);
        voice::PlaceOptions opt;
        opt.unit = "%";
        opt.dp = 1;
        opt.peers = "holdings";
        if (auto placed = voice::place(share, shares, opt))
            note += fmt::format(" <span class=\"mute\">{}; median {}%</span>", esc(placed->placing()),
                                fixed(placed->median, 1));
    }
    out += tile("Largest holding", share ? fixed(*share, 1) + "%" : MDASH, "", note);

    if (!now) {
        auto profit = fin(b.profit);
        out += tile("Realised profit", money(profit, true), cls(profit),
                    "across " + plural(b.closed, "closed position", "closed positions"));
    } else if (mkt) {
        auto unreal = fin(b.unreal);
        out += tile("Unrealised", money(unreal, true), cls(unreal), pct(fin(b.unreal_pct)) + " on priced holdings");
    } else {
        out += tile("Unrealised", MDASH, "", "no live prices available");
    }
    return out + "</div>\n";
}

namespace {

std::vector<double> numbers_of(const std::optional<std::vector<double>>& values) {
    std::vector<double> out;
    if (values)
        for (double v : *values)
            if (std::isfinite(v)) out.push_back(v);
    return out;
}

}  // namespace

std::string positions_block(const Figures& f, std::string_view scope, const Account& acc) {
    const Scope& b = scope_of(f, scope);
    bool now = scope == "now";
    bool live = now && fin(b.mkt).has_value();
    std::string lede = !now  ? "Every position ever opened, closed and open alike, largest first."
                       : live ? "Everything you hold right now, largest first. Value and unrealised are live; "
                                "unrealised compares against what you paid."
                              : "Everything you hold right now, largest first.";
    lede += " Deployed is what was paid at the time, in " + acc.code() + ". Click a column heading to sort by it.";

    std::vector<std::string> heads = {"Asset", "Positions", "Units", "Deployed " + acc.code()};
    if (!now) heads.push_back("Profit " + acc.code());
    if (live) heads.insert(heads.end(), {"Value " + acc.code(), "Today", "Unrealised", "Return", "6 months"});
    heads.push_back("Share");

    std::string out = "<section class=\"pfscope\"" + scope_attr(scope) + "><h2>Positions</h2><p class=\"lede\">" + lede +
                      "</p>\n<div class=\"pfpos" + std::string(live ? " live" : "") + "\"><div><table class=\"sortable\">" + th_row(heads) + "<tbody>";
    for (const auto& r : b.rows) {
        out += "<tr>" + td(esc(r.symbol), "sym") + td(n0(r.n)) + td(units(fin(r.units))) + td(money(fin(r.cost)));
        if (!now) {
            auto p = fin(r.profit);
            out += td(money(p, true), cls(p));
        }
        if (live) {
            auto m = fin(r.mkt);
            if (m) {
                auto day = fin(r.day_pct);
                auto un = fin(r.unreal);
                auto up = fin(r.unreal_pct);
                out += td(f2(m), "lv") + td(day ? f2(day, true) + "%" : MDASH, cls(day)) + td(money(un, true), cls(un)) +
                       td(pct(up), cls(up)) + td(spark(numbers_of(r.spark)), "sparkcell");
            } else {
                out += td(MDASH) + td("<span class=\"mute\">no price</span>") + td(MDASH) + td(MDASH) + td(MDASH);
            }
        }
        out += td(pct(fin(r.pct), 1, false)) + "</tr>";
    }
    out += "</tbody><tfoot><tr>" + td("Total") + td(n0(static_cast<long>(b.n))) + td("") + td(money(fin(b.cost)));
    if (!now) {
        auto p = fin(b.profit);
        out += td(money(p, true), cls(p));
    }
    if (live) {
        auto un = fin(b.unreal);
        auto up = fin(b.unreal_pct);
        out += td(money(fin(b.mkt)), "lv") + td("") + td(money(un, true), cls(un)) + td(pct(up), cls(up)) + td("");
    }
    out += td("100.0%") + "</tr></tfoot></table></div>\n";
    out += "<div><h3 class=\"sub2\">Concentration</h3><p class=\"pfnote\">By capital deployed. Position count and money "
           "are not the same thing.</p>" +
           charts::div(fmt::format("cComp-{}", scope)) + "</div></div>\n</section>\n";
    return out;
}

namespace {

std::string legend_item(std::string_view colour, std::string_view text) {
    return fmt::format("<span><i style=\"background:{}\"></i>{}</span>", colour, text);
}

}  // namespace

std::string deployed_block(const Figures& f, std::string_view scope, const Account& acc) {
    const Scope& b = scope_of(f, scope);
    bool now = scope == "now";
    std::string out = "<section class=\"pfscope\"" + scope_attr(scope) + "><h2>Capital deployed over time</h2>"
                      "<p class=\"lede\">" +
                      std::string(now ? "When you built the portfolio you hold today, by tax stream."
                                      : "Every dollar ever put to work, cumulative, by tax stream.") +
                      " Cumulative " + acc.code() + " at purchase, so the line only ever rises.</p>\n<div class=\"pflegend\">";
    for (const auto& [stream, colour] : STREAM_COLOR) {
        const portfolio::StreamTotal& s = stream_total(b, stream);
        if (s.n <= 0) continue;
        out += legend_item(colour, esc(stream_label_of(stream)) + " <b class=\"num\">" + money(fin(s.cost)) + "</b>");
    }
    out += "</div>" + charts::div(fmt::format("cCum-{}", scope)) + "\n";

    out += "<div class=\"two\"><div><h3 class=\"sub2\">Deployed by financial year</h3><p class=\"pfnote\">Australian "
           "financial years, ending 30 June, by when the position was opened.</p><div class=\"pflegend\">";
    for (const auto& [stream, colour] : STREAM_COLOR) out += legend_item(colour, esc(stream_label_of(stream)));
    out += "</div>" + charts::div(fmt::format("cFy-{}", scope)) + "</div>\n";
    out += "<div><h3 class=\"sub2\">By source</h3><p class=\"pfnote\">" +
           std::string(now ? "What you hold now, by whether you opened it or copied it."
                           : "Every position ever opened, by whether you opened it or copied it.") +
           "</p><table>";
    return out;
}

std::string sources_table(const Figures& f, std::string_view scope, const Account& acc) {
    const Scope& b = scope_of(f, scope);
    bool now = scope == "now";
    std::vector<std::string> heads = {"Source", "Positions", "Deployed " + acc.code()};
    if (!now) heads.push_back("Profit " + acc.code());
    std::string out = th_row(heads) + "<tbody>";
    for (const auto& s : b.sources) {
        out += "<tr>" + td(esc(s.name), "sym") + td(n0(s.n)) + td(money(fin(s.cost)));
        if (!now) {
            auto p = fin(s.profit);
            out += td(money(p, true), cls(p));
        }
        out += "</tr>";
    }
    return out + "</tbody></table></div></div>\n</section>\n";
}

std::string shape_section(const Figures& f, bool look) {
    bool valued = fin(f.now.mkt).has_value();
    std::string out = "<section id=\"s-shape\"><h2>The shape of your money</h2><p class=\"lede\">Every holding as a "
                      "tile, sized by " +
                      std::string(valued ? "live value" : "capital deployed") +
                      ". Bigger tile, more of your money \xE2\x80\x94 the positions table above carries the exact "
                      "figures.";
    if (look)
        out += " The second cut opens your funds up and re-draws the same money as the companies it actually reaches. "
               "The grey tile is the share of your funds their published top-ten lists cannot name \xE2\x80\x94 kept "
               "on the map rather than scaled away, so the named tiles stay a floor and never pretend to be the whole.";
    out += "</p>\n<div class=\"chartbar\">";
    if (look)
        out += "<div class=\"views\" role=\"tablist\"><button type=\"button\" role=\"tab\" id=\"shapeValue\" "
               "aria-selected=\"true\" data-cut=\"value\">As you bought it</button><button type=\"button\" role=\"tab\" "
               "id=\"shapeLook\" aria-selected=\"false\" data-cut=\"look\">Opened up</button></div>";
    out += "<label class=\"cgroup\"><span class=\"clab\">Group</span><select id=\"shapeGroup\">"
           "<option value=\"none\">one tile per holding</option><option value=\"st\">by tax stream</option>"
           "<option value=\"src\">by own vs copied</option></select></label>"
           "<span class=\"hint\" id=\"shapeHint\">One tile per holding, as the account lists them.</span></div>\n" +
           charts::div("cShape", "chart tall") + "\n</section>\n";
    return out;
}

std::string income_section(const Figures& f, const Account& acc) {
    std::string out = "<section id=\"s-income\"><div class=\"two\"><div><h2>Income and cost</h2><p class=\"lede\">"
                      "Dividends received against fees charged, by financial year, in " +
                      acc.code() +
                      ". Account-level, so unaffected by the toggle above.</p><div class=\"pflegend\">" +
                      legend_item("#1F5F4B", "Dividends") + legend_item("#A8332C", "Fees") + "</div>" +
                      charts::div("cInc") + "</div>\n";
    out += "<div><h3 class=\"sub2\">What the fees were</h3><p class=\"pfnote\">Every charge on the account.</p><table>" +
           th_row({"Charge", acc.code()}) + "<tbody>";
    for (const auto& fee : f.fee_breakdown) {
        auto a = fin(fee.amount);
        out += "<tr>" + td(esc(fee.name)) + td(money(a, true), cls(a)) + "</tr>";
    }
    auto total = fin(f.fee_total);
    out += "</tbody><tfoot><tr>" + td("Total") + td(money(total, true), cls(total)) + "</tr></tfoot></table></div></div>\n";

    auto wht = f.wht_known ? fin(f.wht_total) : std::nullopt;
    out += "<p>Dividends " + money(fin(f.div_total)) + " with " + money(wht) +
           " withheld at source, which may support a foreign income tax offset.";
    std::string last = f.last_overnight.value_or("");
    if (!last.empty())
        out += " Last overnight fee " + esc(last) + "; those are charged on leveraged and short positions only.";
    out += "</p>\n";

    const std::vector<portfolio::MonthIncome>& months = f.div_months;
    bool any = std::any_of(months.begin(), months.end(), [](const portfolio::MonthIncome& m) { return m.n > 0; });
    if (any) {
        out += "<h3 class=\"sub2\">When income has arrived</h3><p class=\"pfnote\">Every dividend this account has "
               "received, grouped by calendar month across its whole life. A record of what happened, not a schedule "
               "of what will \xE2\x80\x94 a fund can change, cut or skip a distribution without asking anyone.</p><table>" +
               th_row({"Month", "Received", "Payments", "Years with income"}) + "<tbody>";
        double lifetime = 0.0;
        for (const auto& m : months) {
            long k = m.m;
            if (k < 1 || k > 12) continue;
            long n = m.n;
            std::string name(dates::month_name(static_cast<unsigned>(k)));
            if (n > 0) {
                double t = fin(m.total).value_or(0.0);
                lifetime += t;
                out += "<tr>" + td(name) + td(f2(t)) + td(n0(n)) + td(n0(static_cast<long>(m.years))) + "</tr>";
            } else {
                out += "<tr>" + td(name) + td(MDASH) + td(MDASH) + td(MDASH) + "</tr>";
            }
        }
        out += "</tbody><tfoot><tr>" + td("Lifetime") + td(f2(lifetime)) + td("") + td("") + "</tr></tfoot></table>\n";
    }
    return out + "</section>\n";
}

std::string cgt_section(const Figures& f, const Account& acc) {
    const std::string& entity = f.entity;
    std::string discount = entity == "INDIVIDUAL" || entity == "TRUST" ? "50%" : entity == "SMSF" ? "33.3%" : "0%";
    std::string out = fmt::format(
        "<section id=\"s-cgt\"><h2>Capital gains</h2><p class=\"lede\">Realised disposals of shares, ETFs and crypto, in "
        "AUD, parcels selected by {}. Losses are applied to undiscounted gains first, then the {} discount is applied "
        "to what survives. CFDs are excluded entirely.</p>\n<table>",
        esc(f.method), discount);
    out += th_row({"Year", "Discountable gains", "Other gains", "Losses", "Discount", "Carried fwd", "Net capital gain"}) +
           "<tbody>";
    double net_total = 0.0;
    bool partial = false;
    for (const auto& y : as_list(f.cgt)) {
        auto net = num(y, "net_capital_gain");
        net_total += net.value_or(0.0);
        auto carried = num(y, "loss_carried_forward");
        auto losses = num(y, "capital_losses");
        // A year with units sold and never bought shows its known part, named as such.
        std::vector<std::string> incomplete;
        for (const auto& symbol : list(y, "incomplete")) incomplete.push_back(esc(str(symbol)));
        std::string year = esc(str(y, "financial_year"));
        if (!incomplete.empty()) {
            partial = true;
            year += "<br><span class=\"db\">incomplete: " + join(incomplete, ", ") + "</span>";
        }
        out += "<tr>" + td(year) + td(money(num(y, "discountable_gains"))) +
               td(money(num(y, "other_gains"))) + td(money(losses), losses && *losses != 0 ? "db" : "") +
               td(money(num(y, "discount_applied"))) + td(money(carried), carried && *carried != 0 ? "db" : "") +
               td(money(net)) + "</tr>";
    }
    out += "</tbody><tfoot><tr>" + td(partial ? "Total of the known part" : "Total") + td("") + td("") + td("") +
           td("") + td("") + td(f2(net_total)) +
           "</tr></tfoot></table>\n<p>Carried-forward losses are not applied automatically to later years. Which year's "
           "losses you use can matter, so it is yours to decide rather than a default applied quietly.</p>\n";
    if (auto symbols = unmatched_symbols(f); !symbols.empty()) {
        out += "<div class=\"alert\"><h3>Capital gains are incomplete for " + join(symbols, ", ") +
               "</h3><p>Units were sold that the statements loaded never show being bought, so they have no cost base. "
               "They are left out of the years above rather than given a cost of nothing, and those years are marked "
               "incomplete.</p><ul>";
        for (const auto& row : as_list(f.unmatched)) out += "<li>" + esc(str(row, "why")) + "</li>";
        out += "</ul><p>" + esc(taxengine::SHORTFALL_ADVICE) + "</p></div>\n";
    }

    const portfolio::StreamTotal& cfd = stream_total(f.all, "CFD");
    long n = cfd.n;
    if (n > 0)
        out += fmt::format(
            "<div class=\"alert\"><h3>{} CFD positions are excluded from every figure above</h3><p>Net {} {} on {} "
            "deployed. Under ATO ruling TR 2005/15 these are ordinary income on revenue account, and s 118\xE2\x80\x91"
            "20 ITAA 1997 bars them from the CGT provisions entirely. No discount applies at any holding period. "
            "Losses are deductible but may be caught by the Division 35 non-commercial loss rules. Report them "
            "separately.</p></div>\n",
            n0(n), money(fin(cfd.profit), true), acc.code(), money(fin(cfd.cost)));
    return out + "</section>\n";
}

std::string caveats(const Figures& f, const Account& acc) {
    std::string out =
        "<div class=\"caveat\"><h3 class=\"sub2\">What this doesn't cover</h3><ul>"
        "<li><b>AMIT cost base net adjustments.</b> Your ETF distributions change your cost base every year. Those "
        "figures come from annual AMMA statements, which aren't in this export. For an ETF-heavy portfolio this is the "
        "largest known gap.</li>"
        "<li><b>Prices are indicative.</b> Live quotes cover open positions only, and come from Yahoo Finance, which is "
        "free and unofficial rather than an exchange feed. Some are delayed, crypto is a composite across venues, and "
        "none of it accounts for the spread you would actually pay to sell. Historical figures remain cost-based "
        "throughout.";
    std::vector<std::string> unpriced;
    for (const std::string& s : f.now.unpriced) {
        auto given = std::find_if(f.unpriced_why.begin(), f.unpriced_why.end(),
                                  [&](const auto& entry) { return entry.first == s; });
        std::string why = given == f.unpriced_why.end() ? std::string() : given->second;
        unpriced.push_back(esc(s) + (why.empty() ? "" : " (" + esc(why) + ")"));
    }
    if (!unpriced.empty())
        out += " Unpriced: " + join(unpriced, "; ") +
               ". Excluded from valuations rather than counted as zero; add a line to ticker_overrides.csv to fix.";
    if (std::string why = f.prices_why.value_or(""); !why.empty()) out += " " + esc(why);
    out += "</li>";
    out += fmt::format(
        "<li><b>Trader versus investor.</b> Median holding period across your closed positions is {} days. If the ATO "
        "characterises this as carrying on a business of trading, everything moves to revenue account and no discount "
        "applies to any of it. The tables above assume capital account.</li>",
        fixed_or_dash(fin(f.held_median), 0));
    out += "<li><b>Also not modelled:</b> wash sales, off-market buybacks, demergers, Division 775 foreign currency "
           "gains.</li>";
    long points = f.fx_points;
    if (!acc.aud && points < DAILY_RATES)
        out += fmt::format(
            "<li><b>Exchange rates are placeholders.</b> Only {} rate points loaded. AUD/{} moved roughly 25% over this "
            "period, so sparse sampling misstates individual parcels. Load daily RBA rates before relying on any AUD "
            "figure.</li>",
            n0(points), acc.code());
    out += "</ul><p>Not financial or tax advice. Have a registered tax agent check this before you file.</p></div>\n";
    return out;
}

// ---- Value over time. ----

bool has_history(const Figures& f) { return !list(part(f.hist), "series").empty(); }

namespace {

// "March 2024" from an ISO date.
std::string month_year(const Json& iso) {
    auto d = dates::parse_iso_prefix(str(iso));
    if (!d) return MDASH;
    return fmt::format("{} {}", dates::month_name(static_cast<unsigned>(d->month())), static_cast<int>(d->year()));
}

}  // namespace

Json fall_marks(const Figures& f) {
    Json out = Json::array();
    if (!f.ann) return out;
    for (const annotations::FallMark& m : f.ann->drawdowns) out.push_back(Json{{"date", m.date}, {"label", m.label}});
    return out;
}

std::vector<const annotations::PolicyEvent*> charted_policy(const Figures& f) {
    std::vector<const annotations::PolicyEvent*> out;
    const Json& series = list(part(f.hist), "series");
    if (!f.ann || series.empty()) return out;
    const std::string first = str(series.front(), "date"), last = str(series.back(), "date");
    for (const annotations::PolicyEvent& e : f.ann->policy)
        if (e.date >= first && e.date <= last) out.push_back(&e);
    return out;
}

bool policy_drawn(const Figures& f) {
    if (!f.ann) return false;
    auto known = [](const std::vector<std::optional<double>>& path) {
        return std::any_of(path.begin(), path.end(), [](const std::optional<double>& r) { return r.has_value(); });
    };
    return known(f.ann->path.rba) || known(f.ann->path.fed);
}

namespace {

// One labelled row of toggle buttons; the first choice starts pressed, the script restores the
// stored one.
std::string choice_group(std::string_view label, std::string_view key,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> choices) {
    std::string out = fmt::format("<div class=\"cgroup\"><span class=\"clab\">{}</span><div class=\"views\" "
                                  "role=\"group\" aria-label=\"{}\">",
                                  label, label);
    bool first = true;
    for (const auto& [value, text] : choices) {
        out += fmt::format("<button type=\"button\" data-{}=\"{}\" aria-pressed=\"{}\">{}</button>", key, value,
                           first ? "true" : "false", text);
        first = false;
    }
    return out + "</div></div>";
}

// A statement's address, only when the bank's record gives one on the web.
std::string statement_link(const annotations::PolicyEvent& e) {
    std::string text = esc(e.label);
    if (!is_web_address(e.url)) return text;
    return fmt::format("<a href=\"{}\" target=\"_blank\" rel=\"noopener noreferrer\">{}</a>", esc(e.url), text);
}

// The three layer toggles (the script presses them from the reader's stored choice), what the
// policy layer rests on, and every decision it draws with its statement.
std::string annotation_controls(const Figures& f) {
    const auto charted = charted_policy(f);
    const std::size_t policy = charted.size();
    const std::size_t falls = f.ann ? f.ann->drawdowns.size() : 0;
    const std::size_t decisions = f.ann ? f.ann->journal.size() : 0;
    auto toggle = [](std::string_view key, const std::string& text, bool enabled) {
        return fmt::format("<button type=\"button\" class=\"anntog\" data-ann=\"{}\" aria-pressed=\"false\"{}>{}</button>",
                           key, enabled ? "" : " disabled", text);
    };
    std::string out = "<div class=\"anncontrols\">" +
                      toggle("policy", "Policy rates (" + n0(static_cast<long>(policy)) + " decisions)", policy_drawn(f)) +
                      toggle("falls", "Worst falls (" + n0(static_cast<long>(falls)) + ")", falls > 0) +
                      toggle("journal",
                             decisions ? "Your decisions (" + n0(static_cast<long>(decisions)) + ")"
                                       : std::string("Your decisions (none yet)"),
                             decisions > 0) +
                      "</div>\n";
    out += "<p class=\"annnote\">";
    if (f.ann && !f.ann->policy_error.empty())
        out += "Policy rates could not be fetched: " + esc(f.ann->policy_error);
    else
        out += "RBA and FOMC decisions come from the banks' own records \xE2\x80\x94 the RBA's interest rate "
               "decisions table and the Fed's published statements \xE2\x80\x94 and holds are shown as well as moves. "
               "They share an x axis with your account and nothing more: this does not claim a decision moved your "
               "portfolio, because that is not something this data can show.";
    if (decisions == 0)
        out += " No decisions of your own recorded yet \xE2\x80\x94 <a href=\"#j-record\">the form under "
               "Decisions</a> starts one.";
    out += "</p>\n";
    if (policy > 0) {
        out += "<details class=\"annlist\"><summary>The " + n0(static_cast<long>(policy)) +
               " central-bank decisions on this chart</summary><ul>";
        for (auto it = charted.rbegin(); it != charted.rend(); ++it)
            out += "<li><span class=\"mute\">" + esc((*it)->date) + "</span> " + statement_link(**it) + "</li>";
        out += "</ul></details>\n";
    }
    return out;
}

// The explorer's controls, strip, chart, layers and measuring tool; the page script gives them
// their state.
std::string history_explorer(const Figures& f, const Json& series) {
    std::string first = esc(str(series.front(), "date")), last = esc(str(series.back(), "date"));
    std::string out = "<div class=\"chartbar hbar\">";
    out += choice_group("Show", "hmode", {{"value", "Value &amp; money in"}, {"growth", "Net growth"}, {"pct", "Return %"}});
    out += choice_group("Resolution", "hres", {{"w", "Weekly"}, {"m", "Monthly"}, {"q", "Quarterly"}, {"y", "Yearly"}});
    out += choice_group("Period", "hper",
                        {{"all", "All"}, {"5y", "5 years"}, {"3y", "3 years"}, {"1y", "1 year"}, {"fy", "This FY"}});
    out += fmt::format(
        "<div class=\"cgroup\"><span class=\"clab\">Or pick dates</span><span class=\"hdates\"><input type=\"date\" "
        "id=\"histFrom\" min=\"{0}\" max=\"{1}\" aria-label=\"From\"> \xE2\x80\x93 <input type=\"date\" id=\"histTo\" "
        "min=\"{0}\" max=\"{1}\" aria-label=\"To\"> <button type=\"button\" class=\"clink\" id=\"histReset\">reset"
        "</button></span></div></div>\n",
        first, last);
    out += "<p class=\"hint\" id=\"histBlurb\">What the account was worth, against the money you actually put in from "
           "your bank. The gap between the two lines is everything it has earned or lost.</p>\n";
    out += charts::readout("histRead", n0(static_cast<long>(series.size())) + " points") + "\n";
    out += charts::div("cHist", "chart hist") + "\n";

    out += annotation_controls(f);
    out += "<div class=\"cmeasure\"><button type=\"button\" class=\"clink\" id=\"histMeasure\" "
           "aria-pressed=\"false\">measure a period</button><button type=\"button\" class=\"clink\" id=\"histClear\">"
           "clear</button><span class=\"hint\">then drag across the chart. Scroll to zoom, drag the bar underneath to "
           "pan.</span></div>\n"
           "<div class=\"brushout\" id=\"histOut\" hidden><h4>The period you selected</h4><div class=\"bgrid\" "
           "id=\"histGrid\"></div><p id=\"histText\"></p></div>\n";
    return out;
}

}  // namespace

std::string history_section(const Figures& f, const Account& acc) {
    const Json& h = part(f.hist);
    const Json& series = list(h, "series");
    std::string out = "<section id=\"s-history\"><h2>Value over time</h2><p class=\"lede\">What the account was "
                      "actually worth on each date, rebuilt from the dated activity log and historical prices. ";
    // Whether the benchmark found the account behind is the benchmark's to say, not assumed here.
    const Json& bench = part(f.bench);
    bool behind = false;
    if (truthy(bench, "ok")) {
        double mine = num_or(at(bench, "actual"), "final_aud", 0.0);
        for (const auto& [ticker, fund] : at(bench, "benchmarks").items())
            if (num_or(fund, "final_aud", 0.0) > mine) behind = true;
    }
    out += behind ? "The benchmark says you are behind; this says <i>when</i> that happened.</p>\n"
                  : "The benchmark compares where the money ended up; this says <i>when</i> it got there.</p>\n";

    out += "<div class=\"recon\">";
    const Json& reconciles = at(h, "reconciles");
    if (reconciles.is_null())
        out += tick("No closing balance to reconcile against", true);
    else if (reconciles == Json(true))
        out += tick("Reconciles to the statement " + money(num(h, "stated_equity")), false);
    else
        out += tick("Does not reconcile \xE2\x80\x94 out by " + money(num(h, "gap"), true), true);
    out += "<span>" + n0(static_cast<long>(series.size())) + " weekly points</span>";
    out += "<span>from " + esc(str(series.front(), "date")) + "</span></div>\n";
    out += history_explorer(f, series);

    const Json& fall = at(h, "drawdown");
    auto depth = num(fall, "pct");
    if (depth && *depth < FALL_NAMED) {
        out += "<div class=\"alert\"><h3>Worst fall: " + fixed(*depth, 1) + "%</h3><p>From " + month_year(at(fall, "from")) +
               " to " + month_year(at(fall, "to")) + ", the account fell from " + acc.usd_prefix +
               f2(num(fall, "peak"), false, 0) + " to " + acc.usd_prefix + f2(num(fall, "trough"), false, 0) + ". ";
        out += at(fall, "recovered").is_null()
                   ? std::string("It has not recovered to that peak.")
                   : "It took until " + month_year(at(fall, "recovered")) + " to get back to the previous peak.";
        out += "</p><p>This is the number that says how the account felt to hold, which an annual return never "
               "does.</p></div>\n";
    }
    out += "<p class=\"pfnote\"><b>Realised equity</b> is everything settled, with open positions carried at cost "
           "\xE2\x80\x94 built from the activity log alone, no prices and no assumptions, and it reconciles to the "
           "statement's own closing figure to the cent. <b>Value</b> adds the unrealised profit on whatever was open "
           "that day, marked to historical prices. <b>Deposited</b> is the money in, so the gap between it and value "
           "is everything the account has earned or lost.</p>\n";
    if (f.all.n > 0 && stream_total(f.all, "CFD").n > 0)
        out += "<p class=\"pfnote\">CFD positions are carried at cost until they close, because marking a leveraged "
               "short to market through its life needs the daily price and the leverage ratio.</p>\n";
    return out + "</section>\n";
}

// ---- The index counterfactual. ----

std::vector<std::pair<std::string, const Json*>> funds_by_value(const Json& bench) {
    std::vector<std::pair<std::string, const Json*>> out;
    const Json& funds = at(bench, "benchmarks");
    if (funds.is_object())
        for (const auto& [ticker, fund] : funds.items())
            if (num(fund, "final_aud")) out.emplace_back(ticker, &fund);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return *num(*a.second, "final_aud") > *num(*b.second, "final_aud"); });
    return out;
}

namespace {

// "4.6 years" from the first deposit to today; "8 months" under a year.
std::string span_words(std::optional<double> years) {
    if (!years || *years <= 0) return "a short span";
    if (*years < 1.0) {
        long months = std::max(1L, static_cast<long>(std::lround(*years * 12.0)));
        return plural(months, "month", "months");
    }
    return fixed(*years, 1) + " years";
}

std::string bench_row(std::string_view name, const Json& r, std::optional<double> vs) {
    auto final_aud = num(r, "final_aud"), gain = num(r, "gain_aud"), pct_in = num(r, "gain_pct"), rate = num(r, "xirr");
    return "<tr>" + td(name) + td(money(final_aud)) + td(money(gain, true), cls(gain)) +
           td(pct(pct_in), cls(pct_in)) + td(pct_yr(rate), cls(rate)) +
           (vs ? td(money(vs, true), cls(vs)) : td(MDASH)) + "</tr>";
}

}  // namespace

std::string bench_section(const Figures& f) {
    const Json& b = part(f.bench);
    std::string out = "<section id=\"s-bench\">";
    if (!truthy(b, "ok")) {
        std::string error = str(b, "error");
        return out + "<h2>Benchmark counterfactual</h2><p>Couldn't be calculated: " + esc(error.empty() ? "unknown" : error) +
               "</p><p class=\"pfnote\">Run <code>brelvik benchmark --refresh</code> to see the full reason. Nothing else "
               "on this page depends on it.</p></section>\n";
    }
    const Json& actual = at(b, "actual");
    const long n = count(b, "n_deposits"), n_out = count(b, "n_withdrawals");
    const double mine = num_or(actual, "final_aud", 0.0);
    const std::string invested = money(num(b, "invested_aud"));
    const std::string span = span_words(num(b, "years"));
    auto funds = funds_by_value(b);

    out += "<h2>What if you had just bought the index?</h2><p class=\"lede\">Your " + n0(n) +
           " deposits, on their real dates, buying an index fund instead. Same money, same timing, no other changes. "
           "Dividends are reinvested on both sides, because the real account has its dividends in it too.";
    if (n_out > 0)
        out += " " + (n_out == 1 ? std::string("The withdrawal sells") : "The " + n0(n_out) + " withdrawals sell") +
               " the same money from the fund on " + (n_out == 1 ? "its date" : "their dates") +
               ", so neither side keeps money the account took out.";
    out += "</p>\n";

    std::vector<std::string> ahead;
    for (const auto& [ticker, fund] : funds)
        if (*num(*fund, "final_aud") > mine) ahead.push_back(esc(str(*fund, "name")));
    if (!ahead.empty()) {
        double best = *num(*funds.front().second, "final_aud");
        out += "<div class=\"alert\"><h3>" +
               std::string(ahead.size() == funds.size() ? "The index would have done better"
                                                        : "Part of the index comparison would have done better") +
               "</h3><p>The same A$" + invested + ", deposited on the same " + n0(n) +
               " dates, would be worth more today in " + join(ahead, ", ") + ". Against the best of them the difference is " +
               money(std::abs(mine - best)) + " AUD.</p><p>That is worth sitting with rather than explaining away. It is "
               "also one window of " + span + ", and the index lines below pay no fees, no spread and no withholding tax, so "
               "the true gap is somewhat narrower than it looks.</p></div>\n";
    } else if (!funds.empty()) {
        double closest = *num(*funds.front().second, "final_aud");
        out += "<div class=\"alert good\"><h3>The account is ahead</h3><p>The same A$" + invested + " on the same " + n0(n) +
               " dates would be worth less today in every index tested \xE2\x80\x94 and those index lines pay no fees, "
               "spread or withholding, so the real margin is wider still. Against the closest of them the account is "
               "ahead by " + money(mine - closest) + " AUD over " + span + ".</p></div>\n";
    }

    out += "<table class=\"benchtbl\">" +
           th_row({"Where the money went", "Value now AUD", "Gain AUD", "On money in", "Per year", "vs yours"}) +
           "<tbody id=\"benchbody\">" + bench_row("Your account", actual, std::nullopt);
    for (const auto& [ticker, fund] : funds)
        out += bench_row(esc(str(*fund, "name")) + " <span class=\"mute\">" + esc(ticker) + "</span>", *fund,
                         mine - *num(*fund, "final_aud"));
    out += "</tbody></table>\n";

    // What each side's figure is, and what was left out of it.
    std::vector<std::string> notes;
    if (str(actual, "basis") == "valued") {
        long unpriced = count(actual, "unpriced");
        notes.push_back("Your account is valued at today's prices for its open positions" +
                        (unpriced > 0 ? fmt::format(" ({} without a price at cost)", n0(unpriced)) : std::string()) +
                        ", at today's exchange rate.");
    } else {
        notes.push_back("Your account is its realised equity with open positions at cost, at today's exchange rate: "
                        "no live price valued them in this build.");
    }
    if (long u = count(b, "unconverted"); u > 0)
        notes.push_back(fmt::format("{} left out of both sides: no exchange rate converts {} to Australian dollars, so "
                                    "the account's value still holds money its flows do not show.",
                                    plural(u, "deposit or withdrawal has no AUD amount and is",
                                           "deposits or withdrawals have no AUD amount and are"),
                                    u == 1 ? "it" : "them"));
    for (const auto& [ticker, fund] : funds)
        if (long k = count(*fund, "skipped"); k > 0)
            notes.push_back(fmt::format("{} came before {}'s first close or its exchange rate, and bought nothing.",
                                        plural(k, "deposit", "deposits"), esc(ticker)));
    const Json& refused = at(b, "refused");
    if (refused.is_object())
        for (const auto& [ticker, why] : refused.items()) notes.push_back("Left out: " + esc(str(why)));
    out += "<p class=\"pfnote\">" + join(notes, " ") + "</p>\n";

    out += "<div class=\"benchadd\"><label for=\"benchTicker\">Compare against another fund or share:</label> "
           "<input id=\"benchTicker\" type=\"text\" maxlength=\"12\" placeholder=\"ticker, e.g. IVV.AX\" "
           "autocomplete=\"off\" spellcheck=\"false\"> <button type=\"button\" id=\"benchGo\">Compare</button> "
           "<span id=\"benchNote\" class=\"mute\" role=\"status\"></span></div>\n";
    out += charts::div("cBench");
    std::string first = str(b, "first_deposit");
    out += "<p><b>Per year</b> is the money-weighted return (XIRR) \xE2\x80\x94 the annual rate that turns those dated "
           "deposits into today's value. It is the only column that compares fairly, because a dollar deposited in " +
           esc(first.substr(0, 4)) +
           " has been working far longer than one deposited this year, and a plain percentage silently rewards "
           "whichever side got its money in earlier.</p>\n";
    out += "<p class=\"pfnote\">Not advice, and not a forecast. This is one path through one window of " + span +
           ", from " + esc(first) + " to today. It says what did happen, not what will. Nor is it risk-adjusted: one "
           "index fund is a differently concentrated bet from a portfolio holding " +
           n0(static_cast<long>(f.now.n)) + " positions.</p>\n";
    return out + "</section>\n";
}

}  // namespace brelvik::portfolio_page::parts
