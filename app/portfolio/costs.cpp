/*
 * Collects the account's fee charges by category from the ledger's cash rows and sets their total
 * against the external deposits the funding record counts. gather builds one record, and every
 * other function here reads only that record: placed adds each line's share and placing,
 * observations turns it into sentences, and the `costs` command prints it as a table. money
 * formats every amount the same way, with the label after any minus sign.
 */
#include "portfolio/costs.hpp"

#include <cctype>
#include <cmath>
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
#include "feeds/fxrates.hpp"
#include "portfolio/portfolio.hpp"
#include "present/voice.hpp"

namespace brelvik::costs {

namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;


// An absent day gives "", which is what a category with no dated rows shows for its first and last
// month.
std::string month_of(const std::optional<Date>& day) {
    if (!day) return "";
    return fmt::format("{} {}", dates::month_name(static_cast<unsigned>(day->month())), static_cast<int>(day->year()));
}

// "1 charge", "1,204 charges".
std::string counted(double n, std::string_view one, std::string_view many) {
    // The count is compared with exactly 1, so a count read back from JSON as 1.0 still takes the
    // singular.
    return grouped(n, 0) + " " + std::string(n == 1 ? one : many);
}

// A category named inside a sentence: its first letter lowered, unless it opens with an acronym
// ("SDRT", "UK stamp duty") that lowering would garble.
std::string in_sentence(const std::string& label) {
    // Returning early keeps the indexing of out[0] below off an empty string.
    if (label.empty()) return label;
    // Two leading capitals count as an acronym: "SDRT" stays as it is, while "Spread" becomes
    // "spread". A one-letter label is never taken for an acronym and is lowered.
    bool acronym = label.size() > 1 && std::isupper(static_cast<unsigned char>(label[0])) &&
                   std::isupper(static_cast<unsigned char>(label[1]));
    if (acronym) return label;
    std::string out = label;
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

// Always two decimals with grouping, so a share and a per-year rate line up in the same sentence.
std::string pct_text(double v) { return grouped(v, 2) + "%"; }

}  // namespace

// An exact, case-sensitive match over the eight NOTES entries; the empty view it returns otherwise
// becomes an empty note in gather.
std::string_view note_of(std::string_view category) {
    for (const auto& [name, note] : NOTES)
        if (name == category) return note;
    return {};
}

// Rounding before the sign test means a tiny negative such as -0.004 at 2 dp prints as zero with
// no minus. The magnitude goes to grouped without its sign so the minus can sit before the label.
std::string money(double amount, std::string_view currency, int dp) {
    double r = round_to(amount, dp);
    std::string body = money_label(currency) + grouped(std::fabs(r), dp);
    return r < 0 ? std::string(MINUS_SIGN) + body : body;
}

// Two passes: the cash rows give each fee category's date span and the whole account's span, then
// the ledger's fee tallies give the counts and totals.
Json gather(const Ledger& ledger) {
    // Both ends stay empty until the first add, so a span that never sees a date yields "" months.
    struct Span {
        std::optional<Date> first, last;
        void add(const Date& d) {
            if (!first || d < *first) first = d;
            if (!last || d > *last) last = d;
        }
    };
    // Keyed by views into the ledger's own rows, which outlive this call: no copy per row.
    std::unordered_map<std::string_view, Span> by_category;
    Span all;
    for (const Cash& c : ledger.cash) {
        const auto& day = c.date.day();
        // Undated rows are skipped, so they widen neither the account span nor a category span.
        if (!day) continue;
        // Every dated cash row of any kind widens this span, and the number of years comes from
        // it.
        all.add(*day);
        // FEE rows with no category are filed under "Fee", so they find a span when the tally uses
        // that name.
        if (c.kind == "FEE") by_category[c.category.empty() ? std::string_view("Fee") : std::string_view(c.category)].add(*day);
    }

    Json lines = Json::array();
    double total = 0.0;
    int n_fees = 0;
    for (const auto& [category, tally] : ledger.fees_by_category()) {
        auto span = by_category.find(category);
        // A category with no dated FEE row gets an empty span instead of a lookup failure.
        Span s = span == by_category.end() ? Span{} : span->second;
        // Each line is rounded before it is summed.
        double line_total = round2(tally.total);
        lines.push_back(Json{{"key", category},
                             {"label", category},
                             {"note", std::string(note_of(category))},
                             {"n", tally.n},
                             {"total", line_total},
                             {"first", month_of(s.first)},
                             {"last", month_of(s.last)}});
        // The total is the sum of the lines as shown, so a table's footer adds up.
        total += line_total;
        n_fees += tally.n;
    }
    // Summing rounded values can still leave float residue, for example 0.1 + 0.2, so the total is
    // rounded again.
    total = round2(total);

    // What counts as paid in is the funding record's: external deposits, never a move inside the
    // broker. No rate is needed for it, only for its Australian-dollar figures, which are unused.
    Json fund = portfolio::funding(ledger, fxrates::Table{});
    // Adding 0.0 turns a -0.0 into +0.0, so a zero figure never serialises or prints as negative
    // zero.
    double paid_in = round2(num(fund, "usd").value_or(0.0)) + 0.0;
    double withdrawn = round2(num(fund, "out_usd").value_or(0.0)) + 0.0;

    double years = 0.0;
    // all.last is always set whenever all.first is. For example, 730 days ÷ 365.25 = 1.9986, which
    // rounds to 2.0 years.
    if (all.first) years = round2(static_cast<double>(dates::days_between(*all.first, *all.last)) / 365.25);

    Json pct = nullptr, per_year = nullptr;
    // Guards against dividing by zero; with nothing paid in, both percentages stay null. For
    // example, 150 of fees on 10,000 paid in gives 1.5, and over 3 years that is 0.5 a year.
    if (paid_in > 0) {
        double share = round2(total / paid_in * 100.0);
        pct = share;
        // The per-year figure divides the share that was already rounded, not the raw ratio.
        if (years > 0) per_year = round2(share / years);
    }

    return Json{{"lines", std::move(lines)},
                {"total", total},
                {"paid_in", paid_in},
                {"paid_in_n", fund.value("n", 0)},
                {"withdrawn", withdrawn},
                {"withdrawn_n", fund.value("out_n", 0)},
                {"n_fees", n_fees},
                {"years", years},
                {"pct_of_paid_in", pct},
                {"per_year_pct", per_year},
                {"index_mer", INDEX_MER},
                {"currency", ledger.account_currency()},
                {"generated", dates::now_local()}};
}

// The ledger comes from accounts::require, so this overload raises when no account loads instead
// of returning an empty record.
Json gather() {
    Ledger ledger = accounts::require();
    return gather(ledger);
}

Json placed(const Json& record) {
    // Every numeric line total is collected first, because voice::place needs all the peers before
    // it can place any one line.
    const Json& lines = list(record, "lines");
    std::vector<double> totals;
    for (const Json& line : lines)
        if (auto t = num(line, "total")) totals.push_back(*t);
    std::optional<double> total = num(record, "total");
    Json out = Json::array();
    for (const Json& line : lines) {
        Json row = line;
        auto value = num(line, "total");
        // For example, a line of 30 in a total of 120 gets a share of 25.0. A line without a
        // numeric total, or a missing or zero record total, gets null.
        row["share"] = value && total && *total != 0 ? Json(round_to(*value / *total * 100.0, 1)) : Json(nullptr);
        std::string placing;
        // A placing is only computed when at least two numeric totals exist; otherwise the field
        // stays "".
        if (totals.size() > 1)
            if (auto p = voice::place(value, totals, {.unit = "", .dp = 2, .peers = "categories"})) placing = p->placing();
        row["placing"] = placing;
        out.push_back(std::move(row));
    }
    return out;
}

// The sentences come in a fixed order: a notice when there are no lines, the fee total, the fees
// as a share of deposits, the largest category, and the closing note on losses.
std::vector<std::string> observations(const Json& record) {
    std::string currency = str(record, "currency");
    double total = num(record, "total").value_or(0.0);
    double n_fees = num(record, "n_fees").value_or(0.0);
    double years = num(record, "years").value_or(0.0);
    const Json& lines = list(record, "lines");
    std::vector<std::string> out;

    // An empty account gets this notice, and with a zero total it also gets no total sentence
    // below.
    if (lines.empty()) out.push_back("The loaded account records no charges.");
    if (total != 0) {
        std::string over = years > 0 ? " over " + grouped_trimmed(years, 2) + " years" : "";
        out.push_back(fmt::format("{} in fees across {}{}.", money(total, currency),
                                  counted(n_fees, "separate charge", "separate charges"), over));
    }
    // "That" is the fees: with none there is nothing to set against what was paid in.
    if (auto pct = num(record, "pct_of_paid_in"); pct && total != 0) {
        // The per-year rate is null when gather found no span of years, and then both the "a year"
        // clause and the fund comparison are dropped.
        auto per_year = num(record, "per_year_pct");
        std::string s = fmt::format("That is {} of the {} deposited", pct_text(*pct),
                                    money(num(record, "paid_in").value_or(0.0), currency, 0));
        if (per_year) s += ", or about " + pct_text(*per_year) + " a year";
        s += ".";
        double withdrawn = num(record, "withdrawn").value_or(0.0);
        // Withdrawals are named but not netted off, matching gather, whose paid_in is gross
        // deposits.
        if (withdrawn > 0) s += fmt::format(" The {} withdrawn is not taken off what was deposited.", money(withdrawn, currency, 0));
        if (per_year)
            s += fmt::format(" A low-cost index fund's management fee is around {}% a year, charged on the balance rather "
                             "than on what was contributed \xE2\x80\x94 the two are measured differently and are placed "
                             "side by side for scale, not as a like-for-like.",
                             fixed(num(record, "index_mer").value_or(INDEX_MER), 2));
        out.push_back(std::move(s));
    }
    if (!lines.empty()) {
        // The first line is the one named as the largest, so this relies on the record's lines
        // coming largest first.
        const Json& top = lines.front();
        out.push_back(fmt::format("{} {}: {} across {}.",
                                  lines.size() == 1 ? "All of it is" : "The largest single category is",
                                  in_sentence(str(top, "label")), money(num(top, "total").value_or(0.0), currency),
                                  counted(num(top, "n").value_or(0.0), "charge", "charges")));
    }
    // Added in every case, even for an account with no charges.
    out.push_back("Losing trades are not counted here. A loss is a result; a fee is a cost. Adding them together would "
                  "make both numbers mean nothing.");
    return out;
}

void install_command(CLI::App& root) {
    // The handler prints a heading, one row per placed line, a TOTAL row, the paid-in line, and
    // then the observations, and it always exits with 0.
    add_command(root, "costs", "What the account paid that was not a trade, against the money paid in", [] {
        Json record = gather();
        std::string currency = str(record, "currency");
        say("Costs \xE2\x80\x94 {} across {}, {} years", money(num(record, "total").value_or(0.0), currency),
            counted(num(record, "n_fees").value_or(0.0), "charge", "charges"),
            grouped_trimmed(num(record, "years").value_or(0.0), 2));
        say("{}", std::string(74, '-'));
        for (const Json& line : placed(record)) {
            auto share = num(line, "share");
            // Labels are cut to 32 characters so the columns stay aligned; a null share prints as
            // a dash.
            say("  {:<32}{:>7} x {:>16}  {:>6}", truncate_utf8(str(line, "label"), 32),
                grouped(num(line, "n").value_or(0.0), 0), money(num(line, "total").value_or(0.0), currency),
                share ? fixed(*share, 1) + "%" : "\xE2\x80\x94");
        }
        say("  {:<32}{:>7} x {:>16}", "TOTAL", grouped(num(record, "n_fees").value_or(0.0), 0),
            money(num(record, "total").value_or(0.0), currency));
        auto pct = num(record, "pct_of_paid_in");
        auto per_year = num(record, "per_year_pct");
        std::string withdrawn;
        if (num(record, "withdrawn").value_or(0.0) > 0)
            withdrawn = fmt::format(" ({} withdrawn)", money(num(record, "withdrawn").value_or(0.0), currency, 0));
        // A null percentage or per-year rate prints as a dash instead of a number.
        say("of {} paid in{}: {} ({} a year)", money(num(record, "paid_in").value_or(0.0), currency, 0), withdrawn,
            pct ? pct_text(*pct) : "\xE2\x80\x94", per_year ? pct_text(*per_year) : "\xE2\x80\x94");
        say("");
        for (const std::string& s : observations(record)) say("  {}", s);
        return 0;
    });
}

}  // namespace brelvik::costs
