/*
 * Stores the owner's answer for each transfer out in a record_store table keyed by symbol, day,
 * source account and units, and serves it to a console command and the tax page. record and forget
 * check and normalise that key before putting or removing a row, and read and all_rows return rows
 * by day, symbol and account. pending walks the legs that population wrote to transfer_legs and
 * skips every leg answer_for finds an answer for. It joins each remaining leg with the last
 * rebuild's transfer_effects and the transaction's own price, and pending_of turns them into the
 * sentences the page shows. to_json then turns those into the page's objects.
 */
#include "tax/transfer_answers.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "tax/record_store.hpp"

namespace brelvik::transfer_answers {

namespace {

// One answer per leg that left; answering again replaces it.
const record_store::Table TABLE{"transfer_answers", "a transfer's answer",
                                {{"symbol", "TEXT NOT NULL"}, {"out_on", "TEXT NOT NULL"}, {"out_of", "TEXT NOT NULL"},
                                 {"quantity", "REAL NOT NULL"}, {"answer", "TEXT NOT NULL"}, {"note", "TEXT"}},
                                {"symbol", "out_on", "out_of", "quantity"}, "UNIQUE", "recorded_at", true};

// Reads TABLE's six columns in their declared order, then recorded_at as the seventh, which is the
// order of Row's fields.
Row row_of(const sqlite::Statement& q) {
    return {q.text(0), q.text(1), q.text(2), q.real(3), q.text(4), q.text(5), q.text(6)};
}

// "moved" or "disposal", from the stored word or the page's own wording; nothing otherwise.
std::optional<std::string_view> answer_word(std::string_view typed) {
    // The text is trimmed and lowercased first, so " Moved " and "IT WAS A DISPOSAL" are both
    // read. The result is always one of the two constants, never a view of the typed text.
    std::string a = lower(trim(typed));
    if (a == MOVED || a == "moved between my accounts") return MOVED;
    if (a == DISPOSAL || a == "it was a disposal") return DISPOSAL;
    return std::nullopt;
}

// Returns the trimmed text. Whitespace alone counts as empty and is refused with the caller's own
// words.
std::string checked_text(std::string_view typed, std::string_view refusal) {
    std::string out(trim(typed));
    if (out.empty()) throw ValueError(std::string(refusal));
    return out;
}

// The negated comparison also refuses NaN, which fails every comparison. isfinite refuses
// infinities.
void checked_units(double quantity) {
    if (!std::isfinite(quantity) || !(quantity > 0))
        throw ValueError("the units transferred have to be a number above zero, as the transfer's row shows them.");
}

// The sign is dropped because callers say gain or loss in words, as booked does.
std::string money(double aud) { return "A$" + grouped(std::fabs(aud)); }

// Units as a person writes them: separators, at most four decimals, no trailing zeros.
std::string units(double n) {
    // After four decimals are printed, trailing zeros are cut: 1234.5 becomes 1,234.5 and 10
    // becomes 10. The check for a decimal point keeps the zeros of a whole number such as 100 when
    // no point is printed.
    std::string s = grouped(n, 4);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

// "a capital loss of A$1,234.00", "a capital gain of A$5.00", "no gain or loss".
std::string booked(double gain) {
    // Anything under half a cent rounds to zero cents, so -0.004 reads as no gain or loss rather
    // than a loss of A$0.00.
    if (std::fabs(gain) < 0.005) return "no gain or loss";
    return fmt::format("a capital {} of {}", gain > 0 ? "gain" : "loss", money(gain));
}

// What the last rebuild found for one transfer out: the units the parcels held, their cost and
// what they would fetch at the row's price.
struct Effect {
    double units = 0.0;
    double beyond = 0.0;  // units no parcel held
    double cost_base = 0.0;
    double proceeds = 0.0;
};

// Keyed by the transfer-out transaction id. A file without the table, as before any rebuild, gives
// an empty map, and every Pending then lacks amounts.
std::map<std::int64_t, Effect> effects(sqlite::Connection& db) {
    std::map<std::int64_t, Effect> out;
    if (!db.has_table("transfer_effects")) return out;
    auto q = db.prepare("SELECT out_txn_id, units, beyond, cost_base, proceeds FROM transfer_effects");
    while (q.step()) out[q.integer(0)] = {q.real(1), q.real(2), q.real(3), q.real(4)};
    return out;
}

// The row's own price per unit in AUD, net of nothing: what "at the row's price" means.
std::optional<double> row_price(sqlite::Connection& db, std::int64_t txn_id) {
    // A row with no matching id gives nothing, and the disposal sentence then names no price.
    auto q = db.prepare("SELECT price, fx_rate FROM transactions WHERE txn_id = ?");
    q.bind(1, txn_id);
    if (!q.step()) return std::nullopt;
    double fx = q.real(1);
    // A zero fx_rate is read as one, so the price is taken as already in AUD. A price of 2.50 with
    // fx_rate 1.6 gives A$4.00 a unit.
    return q.real(0) * (fx == 0.0 ? 1.0 : fx);
}

Pending pending_of(const Leg& leg, const std::optional<Effect>& effect, std::optional<double> price) {
    Pending p;
    p.symbol = leg.symbol;
    p.quantity = leg.quantity;
    p.out_of = leg.out_of;
    p.out_on = leg.out_on;
    p.into = leg.into;
    p.in_on = leg.in_on;
    // A day that does not parse leaves financial_year empty, and the sentences that name the year
    // print nothing in its place.
    auto day = dates::parse_iso_prefix(leg.out_on);
    p.financial_year = day ? dates::au_financial_year(*day) : "";
    const std::string n = units(leg.quantity);
    const std::string& fy = p.financial_year;
    // Without an effect, all three amounts stay absent. That also leaves cost empty below and
    // picks the disposal sentence without amounts.
    if (effect) {
        p.cost_base = round2(effect->cost_base);
        p.proceeds = round2(effect->proceeds);
        p.gain_if_disposal = round2(effect->proceeds - effect->cost_base);
    }
    std::string cost = p.cost_base ? " of " + money(*p.cost_base) : "";
    // Units the statements never show being bought have no cost base to move or to sell.
    std::string unknown;
    // The 1e-9 floor ignores rounding dust in the units no parcel held.
    if (effect && effect->beyond > 1e-9)
        unknown = fmt::format(" {} of the units were not bought in any statement loaded, so their cost base is "
                              "unknown and they are left out of these amounts.",
                              units(effect->beyond));

    // into is set only when population paired this leg with a transfer in, so it selects which of
    // the engine's two treatments the wording describes.
    if (leg.into) {
        p.assumed = fmt::format(
            "Treated as moved between your accounts: the {} {} units keep their cost base{} and their purchase "
            "dates, so the twelve-month clock keeps running, and nothing is booked.{}",
            n, leg.symbol, cost, unknown);
        p.if_moved = fmt::format("Moved between my accounts: nothing changes in {}'s figures.", fy);
    } else {
        p.assumed = fmt::format(
            "No transfer of {} {} into another loaded account matches it, so it is treated as leaving your accounts "
            "without a capital gains event: the units and their cost base{} leave the figures, and nothing is "
            "booked.{}",
            n, leg.symbol, cost, unknown);
        p.if_moved = fmt::format(
            "Moved to an account of mine that is not loaded here: nothing changes in {}'s figures. Loading that "
            "account's statement lets a later sale there find this cost base.",
            fy);
    }
    std::string at = price ? fmt::format(" at the row's price of {} a unit", money(*price)) : "";
    // gain_if_disposal is set exactly when an effect was found, so proceeds and cost_base are
    // present too and can be dereferenced.
    if (p.gain_if_disposal) {
        p.if_disposal = fmt::format("As a disposal{} it would book {} in {} (proceeds {} against a cost base of {}).", at,
                                    booked(*p.gain_if_disposal), fy, money(*p.proceeds), money(*p.cost_base));
    } else {
        p.if_disposal = fmt::format("As a disposal{} it would be booked as a sale in {}.", at, fy);
    }
    if (leg.into)
        p.if_disposal += fmt::format(" The {} units arriving at {} on {} would start new parcels there, with a new "
                                     "twelve-month clock.",
                                     n, *leg.into, leg.in_on.value_or(""));
    p.if_disposal += " The proceeds of a real disposal are what you received, so check the row's price first.";
    return p;
}

// --- the console command

int record_verb(const std::vector<std::string>& args) {
    // A quantity that does not read as a number stops here with exit code 1, before anything is
    // written.
    auto quantity = read_number(args[2]);
    if (!quantity) {
        say("'{}' is not a number of units.", truncate_utf8(args[2], 40));
        return 1;
    }
    // The account starts at the fifth argument and may run over several words, as ACCOUNT... in
    // the usage shows.
    std::string account = record_store::words(args, 4);
    record(args[0], args[1], account, *quantity, args[3]);
    // record has already thrown for any answer answer_word cannot read, so this dereference always
    // has a value.
    say("Recorded {} {} {} out of {}: {}.", trim(args[0]), trim(args[1]), units(*quantity), account,
        *answer_word(args[3]));
    return 0;
}

const record_store::Verb RECORD{"--record", "SYMBOL OUT_ON QUANTITY ANSWER ACCOUNT...", 5,
                                "Needs SYMBOL OUT_ON QUANTITY ANSWER ACCOUNT (ANSWER is moved or disposal).", -1,
                                record_verb};

int forget_verb(const std::vector<std::string>& args) {
    auto quantity = read_number(args[2]);
    if (!quantity) {
        say("'{}' is not a number of units.", truncate_utf8(args[2], 40));
        return 1;
    }
    // Here the account starts at the fourth argument, straight after symbol, day and units.
    std::string account = record_store::words(args, 3);
    forget(args[0], args[1], account, *quantity);
    say("Removed {} {} {} out of {}.", trim(args[0]), trim(args[1]), units(*quantity), account);
    return 0;
}

const record_store::Verb FORGET{"--forget", "SYMBOL OUT_ON QUANTITY ACCOUNT...", 4,
                                "Needs SYMBOL OUT_ON QUANTITY ACCOUNT.", -1, forget_verb};

constexpr const char* NOTHING =
    "  Nothing recorded. A transfer between your own accounts is no disposal, and is treated\n"
    "  that way until you say otherwise. Record an answer with\n"
    "  --record SYMBOL OUT_ON QUANTITY moved|disposal ACCOUNT.";

void print(const std::vector<Row>& rows) {
    for (const Row& r : rows)
        say("  {}  {:<9} {:>12}  {:<9} out of {}", r.out_on, r.symbol, units(r.quantity), r.answer, r.out_of);
}

}  // namespace

void create_table(sqlite::Connection& db) { record_store::create(db, TABLE); }

void record(std::string_view symbol_in, std::string_view out_on_in, std::string_view out_of_in, double quantity,
            std::string_view answer_in, std::string_view note) {
    // Fields are checked in order, and the first bad one throws before anything is stored.
    std::string symbol = checked_text(symbol_in, "which holding was transferred?");
    Date day = record_store::checked_date(
        out_on_in, "Write it as 2024-05-01 - the day the units left the account, as the transfer's row shows it.");
    std::string out_of = checked_text(out_of_in, "which account did the units leave? Name it as the Accounts page does.");
    checked_units(quantity);
    auto answer = answer_word(answer_in);
    if (!answer)
        throw ValueError(fmt::format(
            "'{}' is not one of: moved (moved between my accounts, so the cost base and dates carry across) or "
            "disposal (it was a disposal, booked at what you received).",
            truncate_utf8(answer_in, 40)));
    // The day is stored in ISO form whatever form it was typed in, and the account and note are
    // cut to 120 and 400 bytes of UTF-8.
    record_store::put(TABLE, symbol, dates::iso(day), truncate_utf8(out_of, 120), quantity, std::string(*answer),
                      truncate_utf8(note, 400));
}

void forget(std::string_view symbol, std::string_view out_on, std::string_view out_of, double quantity) {
    // The day is turned into ISO form when it parses, so it matches what record stored; otherwise
    // the trimmed text is passed as typed. Unlike record, nothing else is checked before removal.
    auto day = dates::parse_iso_prefix(trim(out_on));
    record_store::remove(TABLE, std::string(trim(symbol)), day ? dates::iso(*day) : std::string(trim(out_on)),
                         std::string(trim(out_of)), quantity);
}

std::vector<Row> read(sqlite::Connection& db) {
    return record_store::read<Row>(db, TABLE, "out_on, symbol, out_of", row_of);
}

std::vector<Row> all_rows() { return record_store::recorded<Row>(TABLE, "out_on, symbol, out_of", row_of); }

const Row* answer_for(const std::vector<Row>& rows, std::string_view symbol, std::string_view out_on,
                      std::string_view out_of, double quantity) {
    // The day is compared on its first ten characters, so an out_on that carries a time still
    // matches the stored ISO day. Units match within SAME_UNITS. The first match wins, and the
    // pointer points into rows, so it is valid only while that vector lives.
    for (const Row& r : rows)
        if (r.symbol == symbol && r.out_on == out_on.substr(0, 10) && r.out_of == out_of &&
            std::fabs(r.quantity - quantity) <= SAME_UNITS)
            return &r;
    return nullptr;
}

std::vector<Leg> legs(sqlite::Connection& db) {
    std::vector<Leg> out;
    // A file populated before legs were kept has none: its transfers out all read as unmatched.
    if (!db.has_table("transfer_legs")) return out;
    // This ORDER BY is what gives pending its order by day then symbol, with the transaction id
    // breaking ties.
    auto q = db.prepare(
        "SELECT out_txn_id, in_txn_id, symbol, quantity, out_of, out_on, into_account, in_on FROM transfer_legs "
        "ORDER BY out_on, symbol, out_txn_id");
    while (q.step())
        out.push_back({q.integer(0), q.optional_integer(1), q.text(2), q.real(3), q.text(4), q.text(5),
                       q.optional_text(6), q.optional_text(7)});
    return out;
}

void write_legs(sqlite::Connection& db, const std::vector<Leg>& list) {
    auto insert = db.prepare(
        "INSERT INTO transfer_legs (out_txn_id, in_txn_id, symbol, quantity, out_of, out_on, into_account, in_on) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const Leg& l : list)
        insert.run(l.out_txn_id, l.in_txn_id, l.symbol, l.quantity, l.out_of, l.out_on, l.into, l.in_on);
}

std::vector<Pending> pending(sqlite::Connection& db) {
    std::vector<Pending> out;
    // Answers and effects are each read once and looked up per leg; only row_price queries the
    // database once per leg.
    std::vector<Row> answers = read(db);
    std::map<std::int64_t, Effect> found = effects(db);
    for (const Leg& leg : legs(db)) {
        // An answered leg is left out whichever answer it holds.
        if (answer_for(answers, leg.symbol, leg.out_on, leg.out_of, leg.quantity)) continue;
        auto effect = found.find(leg.out_txn_id);
        out.push_back(pending_of(leg, effect == found.end() ? std::nullopt : std::optional<Effect>(effect->second),
                                 row_price(db, leg.out_txn_id)));
    }
    return out;
}

Json to_json(const Pending& p) {
    // Absent optionals become JSON null rather than being left out of the object.
    auto maybe = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
    return Json{{"symbol", p.symbol},
                {"quantity", p.quantity},
                {"out_of", p.out_of},
                {"out_on", p.out_on},
                {"into", maybe(p.into)},
                {"in_on", maybe(p.in_on)},
                {"matched", p.into.has_value()},
                {"financial_year", p.financial_year},
                {"assumed", p.assumed},
                {"if_moved", p.if_moved},
                {"if_disposal", p.if_disposal},
                {"cost_base", maybe(p.cost_base)},
                {"proceeds", maybe(p.proceeds)},
                {"gain_if_disposal", maybe(p.gain_if_disposal)}};
}

Json to_json(const std::vector<Pending>& list) {
    Json out = Json::array();
    for (const Pending& p : list) out.push_back(to_json(p));
    return out;
}

void install_command(CLI::App& root) {
    record_store::install(root, "transfer_answers",
                          "Record whether a transfer out was a move between your own accounts or a disposal",
                          {RECORD, FORGET},
                          record_store::listing<Row>("Transfers you have answered", 58, NOTHING, all_rows, print));
}

}  // namespace brelvik::transfer_answers
