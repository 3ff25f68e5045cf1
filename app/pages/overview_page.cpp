/*
 * Builds the overview page, a summary of what the portfolio, market, economy, policy and journal
 * pages already produced, all read from an overview::Collected. page needs c.summary. Without it,
 * only a nothing-yet section, plus the welcome page's ways in for a newcomer, is shown. With it,
 * the what-changed, markets, scheduled and worth-a-look parts are built first; each returns ""
 * when it has nothing, so the section index lists only those that exist. They are then appended in
 * order around the always-present where-you-stand section. Work here is choosing, sorting and
 * formatting figures that are already computed.
 */
#include "pages/overview_page.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "markets/markets.hpp"
#include "pages/welcome_page.hpp"
#include "present/charts.hpp"
#include "present/webshell.hpp"
#include "web/embedded.hpp"

namespace brelvik::overview_page {
namespace {

std::string section(std::string_view id, const std::string& body) {
    return fmt::format("<section id=\"{}\">{}</section>\n", id, body);
}

// A figure's ink: a credit above zero, a debit below, plain at zero (as shown).
std::string_view ink(std::optional<double> x, int places = 2) {
    // An unknown figure gets no class.
    if (!x) return "";
    // The sign is judged after rounding to the places shown, so 0.004 at 2 places reads 0.00 and
    // stays plain instead of looking like a credit.
    double shown = round_to(*x, places);
    return shown > 0 ? "cr" : shown < 0 ? "db" : "";
}

std::string money(std::optional<double> x) { return figure(x, 2); }
std::string signed_money(std::optional<double> x) { return figure(x, 2, Plus::not_negative); }
// The money-weighted return, a fraction, as a signed percentage; the em dash when unknown.
std::string annual(std::optional<double> fraction) {
    if (!fraction) return std::string(EM_DASH);
    return figure(*fraction * 100.0, 2, Plus::not_negative) + "%";
}

// One figure of a ledger: label, value (HTML) with its classes, and a note (HTML).
std::string fig(std::string_view label, const std::string& value, std::string_view value_class, const std::string& note) {
    // Only the label is escaped; value and note are HTML from the caller. An empty class adds no
    // stray space to the class attribute.
    return fmt::format("<div class=\"fig\"><div class=\"lbl\">{}</div><div class=\"val{}{}\">{}</div>"
                       "<div class=\"note\">{}</div></div>",
                       html_escape(label), value_class.empty() ? "" : " ", value_class, value, note);
}

// A watched figure as the owner reads it: "A$" before the portfolio value, the unit after any other.
std::string watched(std::string_view unit, double value, int dp) {
    // Compares the unit exactly. Any unit other than "A$" is escaped and put after the number.
    if (unit == "A$") return "A$" + figure(value, dp);
    return figure(value, dp) + html_escape(unit);
}

// ---- What changed -----------------------------------------------------------------------------

std::string change_row(const watch::Change& c) {
    // The sign comes from the up flag and the size from the absolute delta, so the printed
    // direction follows c.up even if delta's own sign differed.
    std::string move = std::string(c.up ? "+" : MINUS_SIGN) + figure(std::fabs(c.delta), c.dp);
    if (c.pct) move += " <span class=\"mute\">(" + figure(*c.pct, 1, Plus::not_negative) + "%)</span>";
    return fmt::format("<tr><td class=\"prose\">{}</td><td class=\"num mute\">{}</td><td class=\"num\">{}</td>"
                       "<td class=\"num {}\">{}</td></tr>",
                       html_escape(c.label), watched(c.unit, c.from, c.dp), watched(c.unit, c.to, c.dp),
                       c.up ? "cr" : "db", move);
}

std::string falsifier_item(const watch::FalsifierRow& row) {
    // A positive age prints "1 day ago" or "N days ago". An unknown or zero age falls back to the
    // recorded date text.
    std::string when = row.age_days && *row.age_days > 0
                           ? fmt::format("{} {} ago", *row.age_days, *row.age_days == 1 ? "day" : "days")
                           : "recorded " + html_escape(row.made);
    std::string out = fmt::format("<li class=\"k-diverge\"><b>{} {}</b>, {}. You said you would be wrong if: <b>{}</b>",
                                  html_escape(row.action), html_escape(row.symbol), when, html_escape(row.falsifier));
    // The current readings of any tracked figures the falsifier mentions are shown beside it. The
    // wording itself is not evaluated.
    if (!row.touches.empty()) {
        out += "<div class=\"movegrid\">";
        for (const watch::Touch& t : row.touches)
            out += fmt::format("<span class=\"movefrom\">{} {}</span>", html_escape(t.label), watched(t.unit, t.value, t.dp));
        out += "</div>";
    }
    return out + "</li>";
}

std::string falsifiers_part(const watch::Falsifiers& f) {
    // With no open decisions, the part becomes a prompt explaining how to record one.
    if (f.rows.empty())
        return "<h3 class=\"sub2\">No open decisions</h3><p>Record a decision with <code>brelvik journal add</code> "
               "(or the form on the Portfolio page): what you believe, and what would prove it wrong. This section "
               "checks back on it from then on.</p>";
    std::string out =
        "<h3 class=\"sub2\">Has any of this happened?</h3><p class=\"lede\">Your open decisions and the falsifier you "
        "wrote for each. Where the wording mentions a figure this software tracks, the current reading is beside "
        "it.</p><ul class=\"obs\">";
    for (const watch::FalsifierRow& row : f.rows) out += falsifier_item(row);
    out += "</ul><p class=\"hint\"><b>This does not decide whether a falsifier has triggered</b>, and it should not. "
           "Falsifiers are written in plain language, and judging one is a judgement a string match would get "
           "confidently wrong. What this page can do is remember, count the days and ask. To close a decision out, "
           "review it with <code>brelvik journal review &lt;number&gt;</code>.</p>";
    return out;
}

// ---- Where you stand --------------------------------------------------------------------------

std::string stand_section(const overview::Summary& s) {
    // Builds the portfolio ledger, an optional benchmark sentence and an optional CGT alert from
    // the summary alone.
    std::string out = "<h2>Where you stand</h2><p class=\"lede\">From your statement, as at " +
                      html_escape(s.generated_iso) +
                      ". <a class=\"clink\" href=\"portfolio.html\">Open the full statement &rarr;</a></p>";
    // Every money figure of the summary is in Australian dollars, whatever the account's own
    // currency: deposits at the bank's amount or their day's rate, the account at today's rate.
    out += "<div class=\"ledger\">";
    // Deposits alone: what went back out is said, never left to be inferred from the gain.
    std::string paid_note = "AUD";
    // An unknown withdrawal count leaves the note as just "AUD". A count of 0 says so explicitly.
    // A count of 2 with 1500 withdrawn reads "2 withdrawals of A$" followed by the money figure,
    // and the amount is dropped if unknown.
    if (s.n_withdrawals && *s.n_withdrawals == 0) paid_note += " &middot; no withdrawals";
    if (s.n_withdrawals && *s.n_withdrawals > 0)
        paid_note += fmt::format(" &middot; {} withdrawal{}{}", *s.n_withdrawals, *s.n_withdrawals == 1 ? "" : "s",
                                 s.withdrawn_aud ? " of A$" + money(s.withdrawn_aud) : std::string());
    out += fig("Paid in from bank", money(s.bank_aud), "", paid_note);
    out += fig("Portfolio now", money(s.equity_aud), "lv",
               fmt::format("AUD &middot; {} open position{}", s.n_open, s.n_open == 1 ? "" : "s"));
    std::string gain_note = "AUD";
    if (s.aud_gain_pct) gain_note += " &middot; " + figure(*s.aud_gain_pct, 1, Plus::not_negative) + "% on money in";
    out += fig("Gain", signed_money(s.aud_gain), ink(s.aud_gain), gain_note);
    // The ink is given the return in per cent, so the 2-place rounding applies to the shown
    // percentage: a fraction of 0.00004 is 0.004% and stays plain.
    out += fig("Return per year", annual(s.xirr), ink(s.xirr ? std::optional<double>(*s.xirr * 100) : std::nullopt),
               "money-weighted");
    const std::optional<overview::Benchmark>& best = s.best_benchmark;
    // The benchmark figure appears only when a best benchmark exists. Its gap may still be
    // unknown, which prints the money placeholder.
    if (best)
        out += fig("vs " + best->name, signed_money(best->gap), ink(best->gap), "AUD &middot; same deposits, same dates");
    out += "</div>";
    // The explanatory sentence appears only when the gap rounds below zero, that is, when the
    // index did better. fabs prints the gap as a positive amount.
    if (best && best->gap && round_to(*best->gap, 2) < 0)
        out += fmt::format(
            "<p>The same money on the same dates would be worth <b>{}</b> more in {}, at {} a year against your {}. The "
            "index pays no fees and no withholding, so the true gap is a little narrower. <a class=\"clink\" "
            "href=\"portfolio.html#s-bench\">See the workings &rarr;</a></p>",
            money(std::fabs(*best->gap)), html_escape(best->name), annual(best->xirr), annual(s.xirr));
    // Singular and plural share one format: 1 gives "1 parcel is", 3 gives "3 parcels are".
    if (s.threshold_n > 0)
        out += fmt::format(
            "<div class=\"alert\"><h3>{} parcel{} near the 12-month CGT threshold</h3><p>Holding past the line halves "
            "the taxable gain. Worth about AUD {} at current prices, against the market risk of waiting. <a "
            "class=\"clink\" href=\"portfolio.html#s-holdings\">See which &rarr;</a></p></div>",
            s.threshold_n, s.threshold_n == 1 ? " is" : "s are", grouped(s.threshold_saving, 2));
    return section("o-you", out);
}

// ---- Markets today ----------------------------------------------------------------------------

std::string card(std::string_view label, const std::string& value, const std::string& sub, const std::string& source) {
    // Only the label is escaped; value, sub and source are HTML supplied by the caller.
    return fmt::format("<div class=\"fig\"><div class=\"lbl lv\">{}</div><div class=\"val lv\">{}</div>"
                       "<div class=\"note\">{}<br>{}</div></div>",
                       html_escape(label), value, sub, source);
}

// Collects up to one card per feed or series and returns "" when none qualify, so page leaves the
// section out of the index.
std::string markets_section(const overview::Collected& c) {
    std::string cards;
    // A mood feed is shown only if scored, which the following score dereference relies on.
    for (auto [key, label, source] : {std::tuple{"cnn", "US equity mood", "CNN Fear &amp; Greed"},
                                      std::tuple{"crypto", "Crypto mood", "Fear &amp; Greed"}}) {
        const Json& feed = datamap::at(c.mood, key);
        if (!markets::scored(feed)) continue;
        cards += card(label, grouped_trimmed(*datamap::num(feed, "score"), 2), html_escape(datamap::str(feed, "rating")),
                      source);
    }
    if (c.econ) {
        const economy::Record& e = *c.econ;
        // The curve card needs points and a computable spread; spread may still yield nothing.
        if (!e.us_curve.points.empty())
            if (auto bp = economy::spread(e.us_curve.points))
                cards += card("US yield curve", figure(*bp, 0, Plus::not_negative) + " bp",
                              html_escape(economy::curve_state(bp)), "10 year minus 2 year");
        // Every series whose label starts with "Inflation" adds its own card. Above 3 is above
        // target, below 2 is below, and 2 through 3 inclusive is in the band, so 3.0 reads "in
        // target band".
        for (const economy::Series& s : e.au.series) {
            if (!s.label.starts_with("Inflation")) continue;
            std::string where = s.value > 3 ? "above target" : s.value < 2 ? "below target" : "in target band";
            cards += card("Australian inflation", figure(s.value, 1) + "%", where, "year-ended, " + html_escape(s.asof));
        }
        // Only the first AUDUSD=X market is used. Without a 3-month return, the sub-line is empty.
        for (const economy::Market& m : e.markets) {
            if (m.ticker != "AUDUSD=X") continue;
            std::string sub = m.r3m ? figure(*m.r3m, 1, Plus::not_negative) + "% in 3 months" : "";
            cards += card("AUD/USD", figure(m.price, 4), sub, "translates your whole account");
            break;
        }
    }
    if (cards.empty()) return "";
    return section("o-markets",
                   "<h2>Markets today</h2><p class=\"lede\">The headline readings from the market and economy pages. "
                   "<a class=\"clink\" href=\"markets.html\">Market mood &rarr;</a> <a class=\"clink\" "
                   "href=\"economy.html\">Economy &rarr;</a></p><div class=\"ledger\">" +
                       cards + "</div>");
}

// ---- What is scheduled ------------------------------------------------------------------------

struct Scheduled {
    // One upcoming event: its day and the label shown for it.
    Date day;
    std::string label;
};

// Needs the policy record. It merges each bank's upcoming dates, orders them, trims them and lists
// them with days remaining.
std::string scheduled_section(const overview::Collected& c, const Date& today, const std::optional<std::string>& currency) {
    if (!c.policy) return "";
    const policy::Record& p = *c.policy;
    std::vector<Scheduled> lines;
    for (const auto& [bank, label] : {std::pair{&p.schedule.rba, "RBA monetary policy decision"},
                                      std::pair{&p.schedule.fomc, "FOMC meeting"}}) {
        // Counts dates kept for this bank. Unparsable and past dates are skipped before counting,
        // so they do not use up the allowance.
        std::size_t taken = 0;
        for (const std::string& d : bank->dates) {
            auto day = dates::parse_iso(d);
            // A cached calendar can hold a date that has passed since; it is no longer scheduled.
            if (!day || *day < today) continue;
            // After PER_BANK dates have been kept, the next future date ends the loop, so each
            // bank contributes at most PER_BANK dates in its calendar's order.
            if (taken++ == PER_BANK) break;
            lines.push_back({*day, label});
        }
    }
    if (lines.empty()) return "";
    // Sorts by day, then by label, so on a shared day "FOMC meeting" sorts before the RBA line.
    std::stable_sort(lines.begin(), lines.end(), [](const Scheduled& a, const Scheduled& b) {
        return a.day != b.day ? a.day < b.day : a.label < b.label;
    });
    // Trimming after the merge keeps the nearest SCHEDULED_SHOWN events across both banks, not a
    // fixed share from each.
    if (lines.size() > SCHEDULED_SHOWN) lines.resize(SCHEDULED_SHOWN);

    std::string out = "<h2>What is scheduled</h2><p class=\"lede\">Read from the central banks' own calendars.";
    // Only an account held in US dollars is reached whole through the exchange rate by both banks;
    // of any other the page cannot say as much.
    if (currency && *currency == "USD")
        out += " Your account is denominated in USD, so both of these reach all of it through the exchange rate.";
    out += " <a class=\"clink\" href=\"policy.html\">Policy watch &rarr;</a></p>";
    // The cash rate figure is shown only when no error was recorded and its value tests true.
    if (p.cash_rate.error.empty() && p.cash_rate.value)
        out += "<div class=\"ledger\">" +
               fig("RBA cash rate", figure(p.cash_rate.value, 2) + "%", "lv", "as at " + html_escape(p.cash_rate.asof)) +
               "</div>";
    out += "<ul class=\"feed\">";
    for (const Scheduled& line : lines) {
        // Past dates were filtered out, so days is zero or more. 0 reads "today", 1 reads "in 1
        // day", and 12 reads "in 12 days".
        long days = dates::days_between(today, line.day);
        std::string ahead = days == 0 ? "today" : days == 1 ? "in 1 day" : fmt::format("in {} days", days);
        out += fmt::format("<li><span class=\"when\">{}</span><span class=\"what\">{}<span class=\"src\">{}</span></span></li>",
                           dates::short_date(line.day), html_escape(line.label), ahead);
    }
    return section("o-next", out + "</ul>");
}

// ---- Worth a look -----------------------------------------------------------------------------

std::string read_section(const overview::Collected& c) {
    // Observations come ordered from overview::observations; an empty result drops the section.
    std::vector<overview::Observation> found = overview::observations(c);
    if (found.empty()) return "";
    std::string out = "<h2>Worth a look</h2><p class=\"lede\">The most notable things across the other pages, in order. "
                      "None of it is a forecast, and none of it is a recommendation.</p><ul class=\"obs\">";
    std::size_t shown = 0;
    for (const overview::Observation& o : found) {
        // The post-increment lets exactly OBSERVATIONS_SHOWN items through before the loop stops.
        if (shown++ == OBSERVATIONS_SHOWN) break;
        // The text is the synthesis's own HTML, its figures already escaped where they were written.
        out += fmt::format("<li class=\"k-{}\">{} <a class=\"clink\" href=\"{}\">{} &rarr;</a></li>", html_escape(o.kind),
                           o.text, html_escape(o.link), html_escape(o.source));
    }
    return section("o-read", out + "</ul>");
}

std::string caveat() {
    return "<div class=\"caveat\"><h3 class=\"sub2\">What this page is</h3><p>A summary of five other pages (the "
           "portfolio, market mood, the economy, the policy watch and your decision journal), reading the figures "
           "they already produced rather than working anything out again. A missing section means the page behind it "
           "has not been built yet or its feed was unreachable: open <a class=\"clink\" href=\"portfolio.html\">Your "
           "Portfolio</a>, or <a class=\"clink\" href=\"accounts.html\">upload a statement</a>.</p><p>Not financial or "
           "tax advice, and not a forecast.</p></div>\n";
}

// The page shown when there is no summary. The welcome page's ways in are added only for a
// newcomer.
std::string nothing_yet(bool newcomer) {
    std::string out = section(
        "o-you",
        "<h2>Nothing to show yet</h2><p class=\"lede\">This page reads figures the other pages have already computed, "
        "and none have been computed yet. Open <a class=\"clink\" href=\"portfolio.html\">Your Portfolio</a>, or "
        "<a class=\"clink\" href=\"accounts.html\">upload a statement</a>.</p>");
    if (newcomer) out += welcome_page::ways_in();
    return out;
}

}  // namespace

// Returns "" when the watch result is not ok, which also keeps "What changed" out of the index.
std::string changed_section(const watch::Result& w) {
    if (!w.ok) return "";
    std::string out = "<h2>What changed</h2>";
    // A missing since date becomes an empty bold span.
    const std::string since = "<b>" + html_escape(w.since.value_or("")) + "</b>";
    // Three cases: a first visit has no baseline, no changes means nothing passed its threshold,
    // and otherwise the table lists the changes.
    if (w.first_visit) {
        out += "<p class=\"lede\">Nothing to compare against yet \xE2\x80\x94 this is the first look. From now on this "
               "section will say what moved since the last time you marked it as seen.</p>";
    } else if (w.changes.empty()) {
        out += "<p class=\"lede\">Nothing moved enough to be worth mentioning since " + since +
               ". Every figure here has its own threshold, so a quiet fortnight reports as quiet rather than as a "
               "table of unchanged rows.</p>";
    } else {
        out += "<p class=\"lede\">Since " + since + ". Only figures that moved past their own threshold are listed.</p>"
               "<div class=\"tscroll\"><table><thead><tr><th class=\"prose\">Figure</th><th>Was</th><th>Now</th>"
               "<th>Move</th></tr></thead><tbody>";
        for (const watch::Change& c : w.changes) out += change_row(c);
        out += "</tbody></table></div>";
    }
    // The mark-as-seen button and the falsifiers part follow in all three cases.
    out += "<p><button type=\"button\" class=\"showall\" data-seen=\"mark\">Mark as seen</button> <span "
           "class=\"seenmsg\" role=\"status\"></span></p>";
    out += falsifiers_part(w.falsifiers);
    return section("o-changed", out);
}

// Builds the shell, header and key, then either the nothing-yet page or the full set of sections.
std::string page(const overview::Collected& c, const Date& today) {
    const std::string css = std::string(webshell::MOOD_CSS()) + std::string(charts::CHART_CSS());
    const std::string title = webshell::titled("Overview");
    webshell::Page shell{.title = title, .css = css, .active = "overview.html"};

    std::string out = webshell::page_header(
        "Overview", "Your position, the market, and what is coming &middot; " + webshell::stale_badge(c.generated_iso));
    out += "<div class=\"pagekey\">" + webshell::live_key("green = fetched live") +
           " <span>a summary of the other pages</span></div>\n";
    // Without a summary, this returns before any other section is built. Markets or policy data
    // alone are not shown.
    if (!c.summary) {
        out += nothing_yet(c.newcomer);
        shell.content = out;
        return webshell::page(shell);
    }

    std::string changed = changed_section(c.watch);
    std::string markets = markets_section(c);
    // The account currency comes from the summary, which is why this runs only after the summary
    // check.
    std::string scheduled = scheduled_section(c, today, c.summary->currency);
    std::string reading = read_section(c);
    // Index entries are added in the same order the sections are appended below, and only for
    // sections that produced markup.
    if (!changed.empty()) shell.sections.emplace_back("o-changed", "What changed");
    shell.sections.emplace_back("o-you", "Where you stand");
    if (!markets.empty()) shell.sections.emplace_back("o-markets", "Markets today");
    if (!scheduled.empty()) shell.sections.emplace_back("o-next", "What's scheduled");
    if (!reading.empty()) shell.sections.emplace_back("o-read", "Worth reading");

    out += changed;
    out += stand_section(*c.summary);
    out += markets;
    out += scheduled;
    out += reading;
    out += caveat();
    const std::string scripts = "<script>" + std::string(web::file("overview.js")) + "</script>\n";
    shell.content = out;
    shell.scripts = scripts;
    return webshell::page(shell);
}

// Uses the current date for everything that counts days from today.
std::string page(const overview::Collected& c) { return page(c, dates::today()); }

}  // namespace brelvik::overview_page
