/*
 * Works out the UK capital gains position of the loaded account as one JSON object, which the
 * page, a PDF of working papers and a console summary all read. gather first puts every buy and
 * sell in pounds at its own date through in_pounds. If any rate is missing, it returns with ok
 * false and the reason, and nothing else is computed. Otherwise uktax::from_ledger does the
 * matching and pooling, and gather adds the disposal rows by date and symbol, the units sold
 * beyond what was held, yearly summaries, the latest tax year that has ended and the pools left.
 * build_pdf lays that object out in four sections, and ensure hands a fingerprint that ignores the
 * generation times to write_if_changed.
 */
#include "tax/ukpack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "account/brokers.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "tax/accountdb.hpp"
#include "tax/pdfshell.hpp"
#include "tax/uktax.hpp"

namespace fs = std::filesystem;

namespace brelvik::ukpack {
namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;

constexpr std::string_view NBSP = "\xC2\xA0";

// Built once on first call and reused. std::less<> lets rule_label look a string_view up without
// making a string.
const std::map<std::string, std::string, std::less<>>& RULE_LABEL() {
    static const std::map<std::string, std::string, std::less<>> labels = {
        {std::string(uktax::SAME_DAY), "Same day"},
        {std::string(uktax::THIRTY_DAY), "30-day rule"},
        {std::string(uktax::SECTION_104), "Section 104 pool"}};
    return labels;
}

}  // namespace

// A rule outside the three known ones is shown as its own code rather than dropped.
std::string rule_label(std::string_view rule) {
    auto it = RULE_LABEL().find(rule);
    return it == RULE_LABEL().end() ? std::string(rule) : it->second;
}

namespace {

// in_pounds converts only the types these two accept; rows of any other type keep their figures as
// they are.
bool is_buy(std::string_view type) { return type == "BUY" || type == "DRP" || type == "TRANSFER_IN"; }
bool is_sell(std::string_view type) { return type == "SELL" || type == "TRANSFER_OUT"; }

std::string currency_of(const Ledger& l) {
    // An account with no currency set is taken to be in pounds, so its trades need no conversion.
    std::string c = upper(trim(l.currency));
    return c.empty() ? "GBP" : c;
}

// The account with every share trade's money in pounds at the trade's own date, or the reason
// it cannot be. `how` names the tables used.
struct Sterling {
    Ledger ledger;
    std::string how;
    std::string why;
};

Sterling in_pounds(const Ledger& source, const fxrates::Table& rates) {
    // Works on a copy of the ledger, so the source is left as it was.
    Sterling out{source, "", ""};
    const std::string account = currency_of(source);
    std::set<std::string> converted;
    struct Miss {
        std::string currency, date, symbol;
    };
    std::vector<Miss> missing;
    std::size_t n_missing = 0;
    for (Txn& t : out.ledger.txns) {
        if (!is_buy(t.txn_type) && !is_sell(t.txn_type)) continue;
        std::string ccy = upper(trim(t.trade_currency));
        // A trade with no currency of its own is in the account's currency.
        if (ccy.empty()) ccy = account;
        if (ccy == "GBP") continue;
        const auto& when = t.trade_date.day();
        if (!when) continue;  // the engine skips it too
        // A missing pound rate, or one not above zero, counts as missing, which also keeps the
        // division below away from zero.
        std::optional<double> per_unit = rates.rate(ccy, *when), per_pound = rates.rate("GBP", *when);
        if (!per_unit || !per_pound || !(*per_pound > 0)) {
            // At most three misses are kept to name in the message. n_missing counts every one,
            // and "; and more" is added when it exceeds those named.
            if (missing.size() < 3) missing.push_back({ccy, dates::iso(*when), t.symbol});
            ++n_missing;
            continue;
        }
        // Both rates are Australian dollars per unit of a currency, so their ratio is pounds per
        // unit. If a dollar is A$1.50 and a pound A$1.90, a price of 100 becomes about 78.95.
        double gbp = *per_unit / *per_pound;
        t.price *= gbp;
        t.brokerage *= gbp;
        t.trade_currency = "GBP";
        t.fx_rate = 0.0;  // Australian dollars per unit no longer describes these figures
        converted.insert(ccy);
    }
    // One missing rate fails the whole account: the return leaves how empty, and the caller shows
    // no figures.
    if (n_missing > 0) {
        std::vector<std::string> named;
        for (const Miss& m : missing) named.push_back(fmt::format("{} {} on {}", m.symbol, m.currency, m.date));
        out.why = fmt::format(
            "{} {} of this account cannot be put in pounds: the exchange-rate tables hold no rate for {} that day "
            "({}{}). A UK computation is made in sterling, so no figure is shown rather than figures in another "
            "currency labelled as pounds. Update the exchange rates (brelvik fxrates --update), or add a rate file "
            "that reaches back to these dates, and open this page again.",
            grouped(static_cast<double>(n_missing), 0), n_missing == 1 ? "trade" : "trades",
            n_missing == 1 ? "it" : "them", join(named, "; "), n_missing > missing.size() ? "; and more" : "");
        return out;
    }
    // how is written only when something was converted, so an account already in pounds gives an
    // empty how.
    if (!converted.empty()) {
        std::vector<std::string> parts;
        for (const std::string& c : converted) {
            auto src = rates.sources.find(c);
            parts.push_back(fmt::format("{} from {}", c, src == rates.sources.end() ? "the rate files" : src->second));
        }
        auto gbp = rates.sources.find("GBP");
        out.how = fmt::format(
            "Converted to pounds at each trade's own date through the Reserve Bank of Australia's daily rates, "
            "which are quoted against the Australian dollar: pounds per unit = Australian dollars per unit / "
            "Australian dollars per pound, with {} and GBP from {} (the last rate on or before the trade date).",
            join(parts, ", "), gbp == rates.sources.end() ? "the rate files" : gbp->second);
    }
    return out;
}

std::string now_minutes(const char* format) { return dates::now_local(format); }


}  // namespace

// Returns the greatest label whose year ended before today, comparing labels as strings. Any label
// that year_bounds refuses is skipped. On a year's last day days_between is zero, so that year
// does not count yet. Nothing is returned when no year has ended.
std::optional<std::string> latest_complete_year(const std::vector<std::string>& years, const Date& today) {
    std::optional<std::string> chosen;
    for (const std::string& y : years) {
        Date end;
        try {
            end = uktax::year_bounds(y).second;
        } catch (const ValueError&) {
            continue;
        }
        if (dates::days_between(end, today) > 0 && (!chosen || y > *chosen)) chosen = y;
    }
    return chosen;
}

Json gather(const Ledger& ledger, const fxrates::Table& rates, std::optional<Date> today) {
    // A given today fixes which year counts as the latest complete one; without it, the current
    // date is used.
    const Date day = today.value_or(dates::today());
    // An ordered object grows by copying its members (its keys are const, so nothing moves): with
    // tens of thousands of disposal rows inside, room is made before anything goes in.
    Json g = Json::object();
    g.get_ref<Json::object_t&>().reserve(24);
    g["generated"] = now_minutes("%d %b %Y, %H:%M");
    g["generated_iso"] = now_minutes("%Y-%m-%d %H:%M");
    g["broker"] = ledger.broker;
    g["account_currency"] = currency_of(ledger);
    // Rows without a day are skipped. ISO text compares in date order, so comparing strings finds
    // the earliest day.
    std::optional<std::string> earliest;
    for (const Txn& t : ledger.txns)
        if (const auto& d = t.trade_date.day(); d && (!earliest || dates::iso(*d) < *earliest))
            earliest = dates::iso(*d);
    g["earliest"] = or_null(earliest);

    Sterling pounds = in_pounds(ledger, rates);
    // A failed conversion returns ok false and why with none of the figure keys, so every reader
    // checks ok first.
    if (!pounds.why.empty()) {
        g["ok"] = false;
        g["why"] = pounds.why;
        return g;
    }
    g["ok"] = true;
    g["currency"] = "GBP";
    g["converted"] = pounds.how;

    uktax::AccountResult result = uktax::from_ledger(pounds.ledger);
    // Refs point into result, which outlives the loop, so rows are sorted without being copied.
    // all keeps copies in the map's own order for the yearly summaries.
    struct Ref {
        const std::string* symbol;
        const uktax::DisposalRow* row;
    };
    std::vector<Ref> refs;
    std::vector<uktax::DisposalRow> all;
    for (const auto& [symbol, rows] : result.by_symbol)
        for (const uktax::DisposalRow& r : rows) {
            refs.push_back({&symbol, &r});
            all.push_back(r);
        }
    // A stable sort by date then symbol, so several disposals of one symbol on one day keep the
    // engine's order.
    std::stable_sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) {
        return std::tie(a.row->date, *a.symbol) < std::tie(b.row->date, *b.symbol);
    });
    Json rows = Json::array();
    Json uncovered = Json::array();
    for (const Ref& r : refs) {
        Json row = uktax::to_json(*r.row);
        row["symbol"] = *r.symbol;
        // A row with units sold beyond the pool also goes into uncovered, which uncovered_words
        // later turns into a sentence.
        if (r.row->uncovered > 0)
            uncovered.push_back(Json{{"symbol", *r.symbol}, {"date", dates::iso(r.row->date)}, {"units", r.row->uncovered}});
        rows.push_back(std::move(row));
    }
    g["n_disposals"] = rows.size();
    g["rows"] = std::move(rows);
    g["uncovered"] = std::move(uncovered);

    // years keeps the order year_summaries returns, and latest_complete is chosen from these
    // labels only.
    std::vector<std::string> years;
    Json summaries = Json::object();
    for (const uktax::YearSummary& s : uktax::year_summaries(all)) {
        years.push_back(s.year);
        summaries[s.year] = uktax::to_json(s);
    }
    g["years"] = years;
    g["summaries"] = std::move(summaries);
    g["latest_complete"] = or_null(latest_complete_year(years, day));

    Json pools = Json::array();
    for (const auto& [symbol, pool] : result.pools)
        pools.push_back(Json{{"symbol", symbol}, {"quantity", pool.quantity}, {"cost", pool.cost}, {"per_share", pool.per_share()}});
    g["pools"] = std::move(pools);
    return g;
}

// Throws OSError when no account is loaded; console turns that into a message.
Json gather() {
    accounts::Loaded loaded = accounts::load_all();
    if (!loaded.ledger) throw OSError("no account loaded");
    return gather(*loaded.ledger, fxrates::default_rates());
}

std::string file_name(const Json& g) {
    std::string year = str(g, "latest_complete");
    // A slash in the year label becomes a dash so the label can sit in a file name. With no
    // complete year, the name says none.
    std::replace(year.begin(), year.end(), '/', '-');
    return fmt::format("Tax working papers {} GB.pdf", year.empty() ? "none" : year);
}

// ---- what the page and the working papers both say --------------------------------------------

namespace {


}  // namespace

// "6 Apr 2024 to 29 Oct 2024".
std::string stretch(const Json& part) {
    auto a = dates::parse_iso(str(part, "from")), b = dates::parse_iso(str(part, "to"));
    // When either end is not an ISO day, the raw text of both ends is shown, escaped.
    if (!a || !b) return html_escape(str(part, "from")) + " to " + html_escape(str(part, "to"));
    return dates::short_date(*a) + " to " + dates::short_date(*b);
}

std::string uncovered_words(const Json& u, bool markup_pdf) {
    // markup_pdf picks PDF escaping over HTML escaping for symbol and date, so one sentence serves
    // both the page and the working papers.
    auto name = [&](const std::string& s) { return markup_pdf ? pdfshell::escape(s) : html_escape(s); };
    std::vector<std::string> each;
    // Exactly one unit reads as share. Units print with up to four decimals.
    for (const Json& x : u)
        each.push_back(fmt::format("{} {} {} on {}", grouped_trimmed(num(x, "units").value_or(0.0), 4),
                                   num(x, "units").value_or(0.0) == 1.0 ? "share" : "shares", name(str(x, "symbol")),
                                   name(str(x, "date"))));
    // "those" or "these" follows the number of entries, not the number of units.
    return fmt::format(
        "Sold beyond what this file shows held: {}. Nothing in the export covers {} units, so the pool gives them no "
        "cost and their whole share of the proceeds counts as gain. The purchases are probably older than the "
        "export; add them to the account and the figures follow.",
        join(each, "; "), each.size() == 1 ? "those" : "these");
}

// ---- the working papers -----------------------------------------------------------------------

namespace {

std::string heading(int n, std::string_view words) { return fmt::format("{} {} {}", n, NBSP, words); }

std::string units(double v) { return grouped_trimmed(v, 4); }

double money_of(const Json& j, std::string_view key) { return num(j, key).value_or(0.0); }

}  // namespace

fs::path build_pdf(const Json& g, const fs::path& path) {
    using pdfshell::escape;
    using pdfshell::money;
    // An object with ok false holds no figures, so the PDF is refused with the reason rather than
    // drawn empty.
    if (g.value("ok", false) != true) throw ValueError("This account's figures could not be put in pounds: " + str(g, "why"));
    const std::string ccy = str(g, "currency").empty() ? "GBP" : str(g, "currency");
    const std::string year = str(g, "latest_complete");
    const std::string generated = str(g, "generated");
    const std::string iso = str(g, "generated_iso");
    // The creation time puts a T between the day and the time of generated_iso's first 16
    // characters. A shorter value leaves it empty.
    pdfshell::Meta meta{year.empty() ? "UK tax working papers" : "UK tax working papers " + year,
                        "United Kingdom capital gains working papers",
                        fmt::format("Brelvik UK working papers  |  {}  |  prepared {}  |  not tax advice",
                                    year.empty() ? "no complete year" : year, generated),
                        iso.size() >= 16 ? iso.substr(0, 10) + "T" + iso.substr(11, 5) : ""};
    pdfshell::Document d(path, meta);

    // The broker as the owner knows it ("eToro"), not its key.
    const std::string broker = str(g, "broker").empty() || str(g, "broker") == "imported"
                                   ? "Account"
                                   : brokers::display_name(str(g, "broker")) + " account";
    d.paragraph("BRELVIK \xC2\xA0\xC2\xB7\xC2\xA0 WORKING PAPERS", "eyebrow");
    d.paragraph("United Kingdom capital gains", "h1");
    d.paragraph(escape(fmt::format("{}, reported in {} \xC2\xB7 prepared {}", broker, ccy, generated)), "small");
    d.spacer(9);
    d.paragraph("Shares of the same class pool into one Section 104 holding with an average cost and no acquisition "
                "dates - no UK rule turns on holding period. Before the pool, two matching rules run in order: same "
                "day, then acquisitions in the thirty days AFTER the disposal, which looks forward and not back.");

    // 1 The year.
    if (year.empty()) {
        // No complete year means no summary is looked up, since latest_complete names the only
        // year this section reports.
        d.paragraph(heading(1, "The year"), "h2");
        d.paragraph("No UK tax year in this account has ended yet. A year runs to 5 April, and a year still running has "
                    "figures that are still moving - none is reported as settled.");
    } else {
        // Only the latest complete year's summary is printed. The object's other years are not
        // printed here.
        const Json& s = at(at(g, "summaries"), year);
        d.paragraph(heading(1, "The year that has ended: " + escape(year)), "h2");
        std::vector<std::vector<std::string>> rows = {
            {"", escape(ccy)},
            {"Gains", money(money_of(s, "gains"))},
            {"Losses, set off in full this year", money(money_of(s, "losses"))},
            {"Net, before the exempt amount", money(money_of(s, "net_before_exempt"))}};
        // The brought-forward row appears only when earlier losses exist.
        if (money_of(s, "brought_forward") > 0)
            rows.push_back({fmt::format("Losses brought forward used, of {}", money(money_of(s, "brought_forward"))),
                            money(money_of(s, "brought_forward_used"))});
        rows.push_back({fmt::format("Annual exempt amount used, of {}", grouped(money_of(s, "exempt_amount"), 0)),
                        money(money_of(s, "exempt_used"))});
        rows.push_back({"Taxable", money(money_of(s, "taxable"))});
        // Losses carried forward add this year's unused loss to what is left of the amount brought
        // forward.
        rows.push_back({"Losses carried forward",
                        money(money_of(s, "loss_carried_forward") + money_of(s, "brought_forward_left"))});
        d.table(pdfshell::tbl(std::move(rows), {120, 54}, 1, true));
        const Json& parts = list(s, "parts");
        std::string rate = "Which rate applies depends on where this gain sits against your income for the year, which "
                           "this software does not know and does not ask.";
        // The number of parts picks the wording. None means no share rates are held for the year,
        // one gives a single basic-rate and higher-rate figure, and several give each part's
        // figures followed by the year's totals.
        if (parts.empty()) {
            rate += fmt::format(" No rates for shares are held for {}, so no tax figure is given.", escape(year));
        } else if (parts.size() == 1) {
            rate += fmt::format(" Within the basic rate band: {:.0f}%, {} {}. Above it: {:.0f}%, {} {}.",
                                money_of(s, "rate_basic"), escape(ccy), money(money_of(s, "tax_if_basic")),
                                money_of(s, "rate_higher"), escape(ccy), money(money_of(s, "tax_if_higher")));
        } else {
            std::vector<std::string> basic, higher;
            for (const Json& p : parts) {
                std::string when = stretch(p);
                basic.push_back(fmt::format("{} {} taxable from disposals {} at {:.0f}%, {} {}", escape(ccy),
                                            money(money_of(p, "taxable")), when, money_of(p, "rate_basic"), escape(ccy),
                                            money(money_of(p, "tax_if_basic"))));
                higher.push_back(fmt::format("{:.0f}%, {} {}", money_of(p, "rate_higher"), escape(ccy),
                                             money(money_of(p, "tax_if_higher"))));
            }
            rate += fmt::format(" The rates changed during the year, so each part is taxed at the rates of its own "
                                "disposals, with losses and the exempt amount set against the higher-rated gains first. "
                                "Within the basic rate band: {}; {} {} in all. Above it: {}; {} {} in all.",
                                join(basic, "; "), escape(ccy), money(money_of(s, "tax_if_basic")), join(higher, " and "),
                                escape(ccy), money(money_of(s, "tax_if_higher")));
        }
        d.paragraph(rate);
        if (!str(s, "note").empty()) d.paragraph(escape(str(s, "note")), "small");
    }

    // 2 Matching.
    d.paragraph(heading(2, "How each disposal matched"), "h2");
    const Json& rows = list(g, "rows");
    if (rows.empty()) {
        d.paragraph("No disposals in this account yet.");
    } else {
        if (!list(g, "uncovered").empty()) d.paragraph("<b>" + uncovered_words(list(g, "uncovered"), true) + "</b>");
        std::vector<std::vector<std::string>> table = {
            {"Holding", "Disposed", "Matched under", "Shares", "Proceeds", "Cost", "Gain"}};
        for (const Json& r : rows) {
            // Each disposal takes one line per match. Symbol and date print only on its first
            // line, so a disposal split between same day and pool reads as one block.
            bool first = true;
            for (const Json& m : list(r, "matches")) {
                double gain = money_of(m, "gain");
                table.push_back({first ? escape(str(r, "symbol")) : "", first ? escape(str(r, "date")) : "",
                                 escape(rule_label(str(m, "rule"))), units(money_of(m, "quantity")),
                                 money(money_of(m, "proceeds")), money(money_of(m, "cost")), money(gain, true)});
                first = false;
            }
        }
        d.table(pdfshell::tbl(std::move(table), {22, 22, 30, 22, 26, 26, 26}, 3));
        d.paragraph("Proceeds are apportioned across the slices by share count, not by cost, which is how HMRC works "
                    "its own example.",
                    "small");
    }

    // 3 Pools.
    d.paragraph(heading(3, "Section 104 pools at the date of this report"), "h2");
    const Json& pools = list(g, "pools");
    // The header says empty pools mean everything acquired was disposed of, which relies on
    // from_ledger leaving no pool for a symbol it never held.
    if (pools.empty()) {
        d.paragraph("No pools: everything acquired has been disposed of.");
    } else {
        std::vector<std::vector<std::string>> table = {
            {"Holding", "Shares", "Pooled cost " + escape(ccy), "Cost per share " + escape(ccy)}};
        for (const Json& p : pools)
            table.push_back({escape(str(p, "symbol")), units(money_of(p, "quantity")), money(money_of(p, "cost")),
                             grouped(money_of(p, "per_share"), 4)});
        d.table(pdfshell::tbl(std::move(table), {50, 36, 44, 44}));
    }

    // 4 What is not modelled.
    d.page_break();
    d.paragraph(heading(4, "What is not modelled, and what to check"), "h2");
    // The earliest trade day found by gather is named here, or "unknown" when no trade had a day.
    d.paragraph(fmt::format(
        "The pool is only as complete as the export. A Section 104 holding is built from every acquisition ever made in "
        "that security, and the earliest transaction in this file is {} - if any of these were held before then, the "
        "pooled cost is understated and every gain computed from it is overstated. No broker export says whether it "
        "reaches back far enough; only the account's owner can.",
        str(g, "earliest").empty() ? "unknown" : escape(str(g, "earliest"))));
    d.paragraph("Not modelled: share reorganisations and rights issues; the same-day and 30-day rules across spouses or "
                "an ISA; and the non-resident exclusion from the 30-day rule.");
    // The conversion note appears only for accounts whose own currency is not pounds, and it
    // repeats the how text from in_pounds.
    if (str(g, "account_currency") != "GBP")
        d.paragraph(fmt::format("This account is reported in {}, not sterling. A UK computation is made in GBP, "
                                "converting each transaction at its own date - so these are working figures for the "
                                "matching and the pooling, not a filed number. {}",
                                escape(str(g, "account_currency")), escape(str(g, "converted"))));
    d.paragraph("Working papers, not tax advice, and not a tax return. Every figure was computed on the owner's machine "
                "from the account's own export; nothing was sent anywhere to produce it.");
    return d.finish();
}

std::string fingerprint(const Json& g) {
    // The two generation times are removed before hashing, so the same figures produced a minute
    // later give the same fingerprint.
    Json basis = g;
    basis.erase("generated");
    basis.erase("generated_iso");
    return pdfshell::digest(basis.dump());
}

bool ensure(const Json& g, const fs::path& folder) {
    // Returns false without writing when the figures could not be put in pounds. Otherwise it
    // returns whatever write_if_changed gives for the file name, the fingerprint and a callback
    // that builds the PDF at the path it is handed.
    if (g.value("ok", false) != true) return false;
    return pdfshell::write_if_changed(folder / file_name(g), fingerprint(g),
                                      [&](const fs::path& pdf) { build_pdf(g, pdf); });
}

int console() {
    Json g;
    try {
        // Only OSError, from having no loaded account, becomes a message here; other errors
        // propagate.
        g = gather();
    } catch (const OSError&) {
        say("No account loaded.");
        return 1;
    }
    if (g.value("ok", false) != true) {
        say("{}", str(g, "why"));
        return 1;
    }
    say("UK position - {} disposals, {} pools", list(g, "rows").size(), list(g, "pools").size());
    say("{}", std::string(60, '-'));
    // One line per year in the order of years, with money to two decimals.
    for (const Json& y : list(g, "years")) {
        const Json& s = at(at(g, "summaries"), str(y));
        say("{}: gains {}  losses {}  taxable {}", str(y), grouped(money_of(s, "gains"), 2), grouped(money_of(s, "losses"), 2),
            grouped(money_of(s, "taxable"), 2));
    }
    return 0;
}

void install_command(CLI::App& root) {
    add_command(root, "ukpack", "The United Kingdom capital gains position of the loaded account, year by year",
                [] { return console(); });
}

}  // namespace brelvik::ukpack
