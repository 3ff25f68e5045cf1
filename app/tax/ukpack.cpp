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
#include "present/webshell.hpp"
#include "tax/accountdb.hpp"
#include "tax/pdfshell.hpp"
#include "tax/uktax.hpp"
#include "web/embedded.hpp"

namespace fs = std::filesystem;

namespace brelvik::ukpack {
namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;

constexpr std::string_view NBSP = "\xC2\xA0";

const std::map<std::string, std::string, std::less<>>& RULE_LABEL() {
    static const std::map<std::string, std::string, std::less<>> labels = {
        {std::string(uktax::SAME_DAY), "Same day"},
        {std::string(uktax::THIRTY_DAY), "30-day rule"},
        {std::string(uktax::SECTION_104), "Section 104 pool"}};
    return labels;
}

std::string rule_label(std::string_view rule) {
    auto it = RULE_LABEL().find(rule);
    return it == RULE_LABEL().end() ? std::string(rule) : it->second;
}

bool is_buy(std::string_view type) { return type == "BUY" || type == "DRP" || type == "TRANSFER_IN"; }
bool is_sell(std::string_view type) { return type == "SELL" || type == "TRANSFER_OUT"; }

std::string currency_of(const Ledger& l) {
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
        if (ccy.empty()) ccy = account;
        if (ccy == "GBP") continue;
        const auto& when = t.trade_date.day();
        if (!when) continue;  // the engine skips it too
        std::optional<double> per_unit = rates.rate(ccy, *when), per_pound = rates.rate("GBP", *when);
        if (!per_unit || !per_pound || !(*per_pound > 0)) {
            if (missing.size() < 3) missing.push_back({ccy, dates::iso(*when), t.symbol});
            ++n_missing;
            continue;
        }
        double gbp = *per_unit / *per_pound;
        t.price *= gbp;
        t.brokerage *= gbp;
        t.trade_currency = "GBP";
        t.fx_rate = 0.0;  // Australian dollars per unit no longer describes these figures
        converted.insert(ccy);
    }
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

Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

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
    const Date day = today.value_or(dates::today());
    // An ordered object grows by copying its members (its keys are const, so nothing moves): with
    // tens of thousands of disposal rows inside, room is made before anything goes in.
    Json g = Json::object();
    g.get_ref<Json::object_t&>().reserve(24);
    g["generated"] = now_minutes("%d %b %Y, %H:%M");
    g["generated_iso"] = now_minutes("%Y-%m-%d %H:%M");
    g["broker"] = ledger.broker;
    g["account_currency"] = currency_of(ledger);
    std::optional<std::string> earliest;
    for (const Txn& t : ledger.txns)
        if (const auto& d = t.trade_date.day(); d && (!earliest || dates::iso(*d) < *earliest))
            earliest = dates::iso(*d);
    g["earliest"] = opt_text(earliest);

    Sterling pounds = in_pounds(ledger, rates);
    if (!pounds.why.empty()) {
        g["ok"] = false;
        g["why"] = pounds.why;
        return g;
    }
    g["ok"] = true;
    g["currency"] = "GBP";
    g["converted"] = pounds.how;

    uktax::AccountResult result = uktax::from_ledger(pounds.ledger);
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
    std::stable_sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) {
        return std::tie(a.row->date, *a.symbol) < std::tie(b.row->date, *b.symbol);
    });
    Json rows = Json::array();
    Json uncovered = Json::array();
    for (const Ref& r : refs) {
        Json row = uktax::to_json(*r.row);
        row["symbol"] = *r.symbol;
        if (r.row->uncovered > 0)
            uncovered.push_back(Json{{"symbol", *r.symbol}, {"date", dates::iso(r.row->date)}, {"units", r.row->uncovered}});
        rows.push_back(std::move(row));
    }
    g["n_disposals"] = rows.size();
    g["rows"] = std::move(rows);
    g["uncovered"] = std::move(uncovered);

    std::vector<std::string> years;
    Json summaries = Json::object();
    for (const uktax::YearSummary& s : uktax::year_summaries(all)) {
        years.push_back(s.year);
        summaries[s.year] = uktax::to_json(s);
    }
    g["years"] = years;
    g["summaries"] = std::move(summaries);
    g["latest_complete"] = opt_text(latest_complete_year(years, day));

    Json pools = Json::array();
    for (const auto& [symbol, pool] : result.pools)
        pools.push_back(Json{{"symbol", symbol}, {"quantity", pool.quantity}, {"cost", pool.cost}, {"per_share", pool.per_share()}});
    g["pools"] = std::move(pools);
    return g;
}

Json gather() {
    accounts::Loaded loaded = accounts::load_all();
    if (!loaded.ledger) throw OSError("no account loaded");
    return gather(*loaded.ledger, fxrates::default_rates());
}

std::string file_name(const Json& g) {
    std::string year = str(g, "latest_complete");
    std::replace(year.begin(), year.end(), '/', '-');
    return fmt::format("Tax working papers {} GB.pdf", year.empty() ? "none" : year);
}

// ---- the page -------------------------------------------------------------------------------

namespace {

std::string esc(std::string_view text) { return html_escape(text); }

// Two decimals with separators, a true minus when negative, "+" when a signed column is not.
std::string fig(std::optional<double> v, bool sign = false) {
    return figure(v, 2, sign ? Plus::not_negative : Plus::never);
}

std::string pct(std::optional<double> v) { return v ? fmt::format("{:.0f}%", *v) : std::string(EM_DASH); }

// Columns before `first_figure` hold words and dates, aligned as text; the rest are figures.
std::string thead(const std::vector<std::string>& heads, std::size_t first_figure = 1) {
    std::string out = "<thead><tr>";
    for (std::size_t i = 0; i < heads.size(); ++i)
        out += (i > 0 && i < first_figure ? "<th class=\"prose\">" : "<th>") + heads[i] + "</th>";
    return out + "</tr></thead>";
}

std::string section(std::string_view id, std::string_view heading, const std::string& body) {
    return fmt::format("<section id=\"{}\"><h2>{}</h2>{}</section>\n", id, heading, body);
}

std::string tile(std::string_view label, const std::string& value, const std::string& note) {
    return fmt::format("<div class=\"fig\"><div class=\"lbl\">{}</div><div class=\"val\">{}</div><div class=\"note\">{}</div></div>",
                       label, value, note);
}

// "6 Apr 2024 to 29 Oct 2024".
std::string stretch(const Json& part) {
    auto a = dates::parse_iso(str(part, "from")), b = dates::parse_iso(str(part, "to"));
    if (!a || !b) return esc(str(part, "from")) + " to " + esc(str(part, "to"));
    return dates::short_date(*a) + " to " + dates::short_date(*b);
}

std::string uncovered_words(const Json& u, bool markup_pdf) {
    auto name = [&](const std::string& s) { return markup_pdf ? pdfshell::escape(s) : esc(s); };
    std::vector<std::string> each;
    for (const Json& x : u)
        each.push_back(fmt::format("{} {} {} on {}", grouped_trimmed(num(x, "units").value_or(0.0), 4),
                                   num(x, "units").value_or(0.0) == 1.0 ? "share" : "shares", name(str(x, "symbol")),
                                   name(str(x, "date"))));
    return fmt::format(
        "Sold beyond what this file shows held: {}. Nothing in the export covers {} units, so the pool gives them no "
        "cost and their whole share of the proceeds counts as gain. The purchases are probably older than the "
        "export; add them to the account and the figures follow.",
        join(each, "; "), each.size() == 1 ? "those" : "these");
}

std::string summary_section(const Json& g) {
    const std::string ccy = esc(str(g, "currency"));
    const Json& latest = at(g, "latest_complete");
    if (!latest.is_string())
        return section("uk-summary", "The year",
                       "<p class=\"lede\">No UK tax year in this account has ended yet.</p><p>A UK tax year runs to "
                       "5 April, and a year still running has figures that can still move, so none is reported as "
                       "settled. The matching below is complete for every disposal so far.</p>");
    const std::string year = str(latest);
    const Json& s = at(at(g, "summaries"), year);
    auto n = num(s, "disposals").value_or(0.0);
    std::string body = fmt::format(
        "<p class=\"lede\">The latest UK tax year that has ended: {}, running 6 April to 5 April. {} {}.</p>", esc(year),
        grouped(n, 0), n == 1 ? "disposal" : "disposals");
    body += "<div class=\"ledger\">";
    body += tile("Gains", fig(num(s, "gains")), ccy + " before losses");
    body += tile("Losses", fig(num(s, "losses")), ccy + " set off in full, this year");
    body += tile("Net", fig(num(s, "net_before_exempt")), ccy + " before the exempt amount");
    auto bf = num(s, "brought_forward").value_or(0.0);
    if (bf > 0)
        body += tile("Losses brought forward, used", fig(num(s, "brought_forward_used")),
                     fmt::format("{} of {} brought forward from earlier years", ccy, fig(bf)));
    body += tile("Annual exempt amount", fig(num(s, "exempt_used")),
                 fmt::format("{} of {} available", ccy, grouped(num(s, "exempt_amount").value_or(0.0), 0)));
    body += tile("Taxable", fig(num(s, "taxable")), ccy + " the figure a rate applies to");
    auto carried = num(s, "loss_carried_forward").value_or(0.0) + num(s, "brought_forward_left").value_or(0.0);
    body += tile("Carried forward", fig(carried), ccy + " unrelieved losses");
    body += "</div>";

    body += "<h3 class=\"sub2\">What that would be taxed at</h3>";
    body += "<p>Which rate applies depends on where the gain sits against your income for the year, which this "
            "software neither knows nor asks, so both are shown.</p>";
    const Json& parts = list(s, "parts");
    const std::string taxable = fig(num(s, "taxable"));
    if (parts.empty()) {
        body += fmt::format("<p class=\"mute\">No rates for shares are held for {}, so no tax figure is given; the "
                            "taxable {} {} above is what a rate would apply to.</p>",
                            esc(year), ccy, taxable);
    } else if (parts.size() == 1) {
        body += "<table class=\"narrow\">" + thead({"Band", "Rate", fmt::format("Tax on {} {}", ccy, taxable)}) + "<tbody>";
        body += "<tr><td>Within the basic rate band</td><td>" + pct(num(s, "rate_basic")) + "</td><td>" +
                fig(num(s, "tax_if_basic")) + "</td></tr>";
        body += "<tr><td>Above it</td><td>" + pct(num(s, "rate_higher")) + "</td><td>" + fig(num(s, "tax_if_higher")) +
                "</td></tr></tbody></table>";
    } else {
        body += "<p>The rates changed during this year, so each part of the taxable gain is shown at the rates of the "
                "day its disposals were made. Losses and the exempt amount are set against the gains taxed at the "
                "higher rates first.</p>";
        body += "<table>" + thead({"Band", "Disposals made", "Taxable " + ccy, "Rate", "Tax " + ccy}, 2) + "<tbody>";
        for (const char* band : {"basic", "higher"}) {
            bool basic = std::string_view(band) == "basic";
            for (const Json& p : parts)
                body += fmt::format("<tr><td>{}</td><td class=\"prose\">{}</td><td>{}</td><td>{}</td><td>{}</td></tr>",
                                    basic ? "Within the basic rate band" : "Above it", stretch(p), fig(num(p, "taxable")),
                                    pct(num(p, basic ? "rate_basic" : "rate_higher")),
                                    fig(num(p, basic ? "tax_if_basic" : "tax_if_higher")));
        }
        body += "</tbody><tfoot><tr><td>Within the basic rate band, the year</td><td></td><td>" + taxable +
                "</td><td></td><td>" + fig(num(s, "tax_if_basic")) + "</td></tr><tr><td>Above it, the year</td><td></td><td>" +
                taxable + "</td><td></td><td>" + fig(num(s, "tax_if_higher")) + "</td></tr></tfoot></table>";
    }
    if (!str(s, "note").empty()) body += "<p class=\"pfnote\">" + esc(str(s, "note")) + "</p>";
    body += "<p class=\"pfnote\">Losses of the same year come off the gains in full, even where that uses up part of "
            "the exempt amount. Losses brought forward from earlier years are used only down to the exempt amount, and "
            "what is left of them carries on.</p>";
    return section("uk-summary", "The year", body);
}

std::string matching_section(const Json& g) {
    const std::string ccy = esc(str(g, "currency"));
    std::string body = "<p class=\"lede\">HMRC identifies the shares a disposal came from in a fixed order: shares "
                       "acquired the same day, then shares acquired in the 30 days after it, then the Section 104 pool. "
                       "A sale drawing on more than one source appears once per source.</p>";
    const Json& rows = list(g, "rows");
    if (rows.empty())
        return section("uk-matching", "How each disposal matched",
                       body + "<p>No disposals in this account yet, so there is nothing to match. The pools below are "
                              "what you hold.</p>");
    const Json& uncovered = list(g, "uncovered");
    if (!uncovered.empty())
        body += "<div class=\"alert\"><h3>Sold more than the file shows held</h3><p>" + uncovered_words(uncovered, false) +
                "</p></div>";
    body += "<table>" +
            thead({"Holding", "Disposed", "Matched under", "Shares", "Proceeds " + ccy, "Cost " + ccy, "Gain " + ccy}, 3) +
            "<tbody>";
    for (const Json& r : rows) {
        bool first = true;
        for (const Json& m : list(r, "matches")) {
            auto gain = num(m, "gain");
            body += fmt::format(
                "<tr><td class=\"sym\">{}</td><td class=\"prose\">{}</td><td class=\"prose\">{}</td><td>{}</td><td>{}</td><td>{}</td>"
                "<td class=\"{}\">{}</td></tr>",
                first ? esc(str(r, "symbol")) : "", first ? esc(str(r, "date")) : "", rule_label(str(m, "rule")),
                grouped(num(m, "quantity").value_or(0.0), 4), fig(num(m, "proceeds")), fig(num(m, "cost")),
                gain && round2(*gain) < 0 ? "db" : "cr", fig(gain, true));
            first = false;
        }
    }
    body += "</tbody></table><p class=\"pfnote\">Proceeds are apportioned across the slices by share count, not by "
            "cost, which is how HMRC works its own example.</p>";
    return section("uk-matching", "How each disposal matched", body);
}

std::string pools_section(const Json& g) {
    const std::string ccy = esc(str(g, "currency"));
    std::string body = "<p class=\"lede\">One pool per holding, with one average cost. Acquisition dates are gone "
                       "from it because no UK rule turns on how long shares were held.</p>";
    const Json& pools = list(g, "pools");
    if (pools.empty()) return section("uk-pools", "Your Section 104 pools", body + "<p>No pools: everything acquired has been disposed of.</p>");
    body += "<table class=\"narrow\">" + thead({"Holding", "Shares", "Pooled cost " + ccy, "Cost per share " + ccy}) + "<tbody>";
    for (const Json& p : pools)
        body += fmt::format("<tr><td class=\"sym\">{}</td><td>{}</td><td>{}</td><td>{}</td></tr>", esc(str(p, "symbol")),
                            grouped(num(p, "quantity").value_or(0.0), 4), fig(num(p, "cost")),
                            grouped(num(p, "per_share").value_or(0.0), 4));
    body += "</tbody></table>";
    return section("uk-pools", "Your Section 104 pools", body);
}

std::string notes_section(const Json& g) {
    std::string earliest = str(g, "earliest").empty() ? "unknown" : esc(str(g, "earliest"));
    std::string body = "<div class=\"caveat\"><ul>";
    body += fmt::format(
        "<li><b>The pool is only as complete as the export.</b> A Section 104 holding is built from every acquisition "
        "ever made in that security. The earliest transaction in this file is {}; if anything here was held before "
        "then, the pooled cost is understated and every gain computed from it overstated. No export says whether it "
        "reaches back far enough: only you can.</li>",
        earliest);
    body += "<li><b>Not modelled:</b> share reorganisations and rights issues; the same-day and 30-day rules across "
            "spouses or an ISA; disposals of anything that is not a share of a single class; and the non-resident "
            "exclusion from the 30-day rule.</li>";
    std::string currency = "<li><b>Currency.</b> A UK computation is made in sterling, at each transaction's own "
                           "date's rate.";
    if (!str(g, "converted").empty()) currency += " " + esc(str(g, "converted"));
    else if (str(g, "account_currency") == "GBP") currency += " This account is kept in pounds, so nothing was converted.";
    body += currency + "</li></ul>";
    body += fmt::format("<p>Working papers, not tax advice, and not a tax return. Prepared {} from your own export, on "
                        "this machine.</p></div>",
                        esc(str(g, "generated")));
    return section("uk-notes", "What is not modelled, and what to check", body);
}

std::string shell(const std::vector<std::pair<std::string, std::string>>& index, const std::string& body) {
    std::string css = std::string(webshell::MOOD_CSS()) + std::string(web::file("tax.css"));
    return webshell::page({.title = webshell::titled("Tax"), .css = css, .active = "tax.html", .sections = index,
                           .content = body});
}

const char* SUBTITLE =
    "United Kingdom \xE2\x80\x94 Section 104 pooling, the same-day and 30-day matching rules, and the annual exempt amount.";

}  // namespace

std::string page(const Json& g, bool pdf_ready) {
    std::string body = webshell::page_header("Your tax position", SUBTITLE, "tax");
    std::string account = esc(str(g, "account_currency"));
    if (g.value("ok", false) != true) {
        body += "<div class=\"alert\" id=\"uk-refused\"><h3>These figures cannot be put in pounds</h3><p>" +
                esc(str(g, "why")) + "</p></div>\n";
        return shell({}, body);
    }
    if (str(g, "account_currency") != "GBP")
        body += fmt::format(
            "<div class=\"alert\" id=\"uk-currency\"><h3>This account is not in pounds</h3><p>The export reports it in "
            "{}. A UK computation is made in sterling at each transaction's own date's rate, so every figure below has "
            "been converted that way. {} These are working figures for the matching and the pooling, to be checked "
            "against the rates HMRC accepts before anything is filed.</p></div>\n",
            account, esc(str(g, "converted")));
    body += summary_section(g) + matching_section(g) + pools_section(g) + notes_section(g);
    std::string name = file_name(g);
    body += "<section class=\"ukpdf\">";
    if (pdf_ready)
        body += fmt::format(
            "<p><a class=\"btn\" href=\"/reports/{}\" download data-kind=\"taxpdf\" data-label=\"Preparing the UK working "
            "papers\">Download the working papers (PDF)</a></p><p class=\"mute\">The same figures as this page, as one "
            "dated document.</p>",
            esc(percent_encode(name)));
    else
        body += "<p class=\"mute\">The working papers could not be written to the reports folder this time; every "
                "figure they hold is on this page, and the reason is in the log.</p>";
    body += "</section>\n";
    return shell({{"uk-summary", "The year"}, {"uk-matching", "How it matched"}, {"uk-pools", "Your pools"},
                  {"uk-notes", "What is not modelled"}},
                 body);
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
    if (g.value("ok", false) != true) throw ValueError("This account's figures could not be put in pounds: " + str(g, "why"));
    const std::string ccy = str(g, "currency").empty() ? "GBP" : str(g, "currency");
    const std::string year = str(g, "latest_complete");
    const std::string generated = str(g, "generated");
    const std::string iso = str(g, "generated_iso");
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
        d.paragraph(heading(1, "The year"), "h2");
        d.paragraph("No UK tax year in this account has ended yet. A year runs to 5 April, and a year still running has "
                    "figures that are still moving - none is reported as settled.");
    } else {
        const Json& s = at(at(g, "summaries"), year);
        d.paragraph(heading(1, "The year that has ended: " + escape(year)), "h2");
        std::vector<std::vector<std::string>> rows = {
            {"", escape(ccy)},
            {"Gains", money(money_of(s, "gains"))},
            {"Losses, set off in full this year", money(money_of(s, "losses"))},
            {"Net, before the exempt amount", money(money_of(s, "net_before_exempt"))}};
        if (money_of(s, "brought_forward") > 0)
            rows.push_back({fmt::format("Losses brought forward used, of {}", money(money_of(s, "brought_forward"))),
                            money(money_of(s, "brought_forward_used"))});
        rows.push_back({fmt::format("Annual exempt amount used, of {}", grouped(money_of(s, "exempt_amount"), 0)),
                        money(money_of(s, "exempt_used"))});
        rows.push_back({"Taxable", money(money_of(s, "taxable"))});
        rows.push_back({"Losses carried forward",
                        money(money_of(s, "loss_carried_forward") + money_of(s, "brought_forward_left"))});
        d.table(pdfshell::tbl(std::move(rows), {120, 54}, 1, true));
        const Json& parts = list(s, "parts");
        std::string rate = "Which rate applies depends on where this gain sits against your income for the year, which "
                           "this software does not know and does not ask.";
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
    d.paragraph(fmt::format(
        "The pool is only as complete as the export. A Section 104 holding is built from every acquisition ever made in "
        "that security, and the earliest transaction in this file is {} - if any of these were held before then, the "
        "pooled cost is understated and every gain computed from it is overstated. No broker export says whether it "
        "reaches back far enough; only the account's owner can.",
        str(g, "earliest").empty() ? "unknown" : escape(str(g, "earliest"))));
    d.paragraph("Not modelled: share reorganisations and rights issues; the same-day and 30-day rules across spouses or "
                "an ISA; and the non-resident exclusion from the 30-day rule.");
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
    Json basis = g;
    basis.erase("generated");
    basis.erase("generated_iso");
    return pdfshell::digest(basis.dump());
}

bool ensure(const Json& g, const fs::path& folder) {
    if (g.value("ok", false) != true) return false;
    return pdfshell::write_if_changed(folder / file_name(g), fingerprint(g),
                                      [&](const fs::path& pdf) { build_pdf(g, pdf); });
}

int console() {
    Json g;
    try {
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
