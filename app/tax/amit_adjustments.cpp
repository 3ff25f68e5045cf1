/*
 * Stores, lists and checks AMIT cost base adjustments: one signed Australian-dollar figure per
 * fund and financial year, kept in a table handled by the shared record_store helpers. The
 * command-line verbs parse their words and pass them to `record`, which trims the symbol and
 * checks the year before storing. `forget` normalises its words the same way, so a removal finds
 * the row that `record` stored. `unrecorded` compares the recorded years with the engine's
 * disposals and open parcels to find years that a fund already tracked has no figure for. Funds
 * that were never recorded are not reported.
 */
#include "tax/amit_adjustments.hpp"

#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "tax/record_store.hpp"

namespace brelvik::amit_adjustments {

namespace {

// Numbered rows, one per fund and year, stamped when created.
const record_store::Table TABLE{"amit_adjustments", "adjustments",
                                {{"symbol", "TEXT NOT NULL"}, {"financial_year", "TEXT NOT NULL"},
                                 {"amount_aud", "REAL NOT NULL"}, {"source", "TEXT"}, {"note", "TEXT"}},
                                {"symbol", "financial_year"}, "UNIQUE", "created_at", true};

// Reads the columns in Row's field order, with the sixth being the created_at stamp, so the
// selection record_store makes must list them that way.
Row row_of(const sqlite::Statement& q) { return {q.text(0), q.text(1), q.real(2), q.text(3), q.text(4), q.text(5)}; }

// The words arrive as SYMBOL FY AMOUNT [SOURCE...]; the verb's minimum of three guarantees
// args[2]. The amount's own sign is kept, so -412.55 is stored as an excess.
int add(const std::vector<std::string>& args) {
    auto amount = read_number(args[2]);
    if (!amount)
        throw ValueError(fmt::format("'{}' is not an amount. Write it as -412.55 for an excess (it reduces the cost "
                                     "base) or 412.55 for a shortfall.",
                                     truncate_utf8(args[2], 40)));
    // Every word after the amount becomes the source text.
    record(args[0], args[1], *amount, record_store::words(args, 3));
    // Echoes the symbol and year with the same trimming and upper-casing that record applies, so
    // the message shows the key as it was stored.
    say("Recorded {} {} {}.", trim(args[0]), upper(trim(args[1])), fixed(*amount, 2));
    return 0;
}

const record_store::Verb ADD{"--add", "SYMBOL FY AMOUNT [SOURCE...]", 3, "Needs SYMBOL FY AMOUNT.", -1, add};

// `forget` trims and upper-cases its words the same way, so "fy2026" removes the row stored as
// FY2026.
int drop(const std::vector<std::string>& args) {
    forget(args[0], args[1]);
    say("Removed {} {}.", trim(args[0]), upper(trim(args[1])));
    return 0;
}

const record_store::Verb FORGET{"--forget", "SYMBOL FY", 2, "Needs SYMBOL FY.", -1, drop};

void print(const std::vector<Row>& rows) {
    for (const auto& r : rows)
        say("  {}  {:<12} {:>12}  {}", r.financial_year, r.symbol, fixed(r.amount_aud, 2), r.source);
    say("  {} recorded. A negative amount reduces the cost base.", rows.size());
}

constexpr const char* NOTHING =
    "  Nothing recorded. An Australian ETF's AMMA statement gives a yearly cost base adjustment\n"
    "  (an excess reduces the cost base, a shortfall raises it) that no export carries.\n"
    "  Record one with --add SYMBOL FY AMOUNT [SOURCE].";

}  // namespace

void create_table(sqlite::Connection& db) { record_store::create(db, TABLE); }

// Only the word decides the sign, and the amount's own sign is discarded. ("Excess", 412.55) gives
// -412.55 and (" shortfall", -412.55) gives 412.55. The match is exact after trimming and
// lower-casing, so "excesses" throws.
double parse_sign(std::string_view kind_in, double amount) {
    std::string kind = lower(trim(kind_in));
    for (auto word : {"excess", "decrease", "reduce", "reduction", "-"})
        if (kind == word) return -std::fabs(amount);
    for (auto word : {"shortfall", "increase", "raise", "+"})
        if (kind == word) return std::fabs(amount);
    throw ValueError(fmt::format(
        "'{}' is not one of: excess (reduces your cost base) or shortfall (increases it). Those are the words "
        "the AMMA statement uses; pick whichever line the amount is printed against.",
        truncate_utf8(kind_in, 40)));
}

// Accepts exactly "FY" followed by four digits after trimming and upper-casing: "fy2026 " becomes
// "FY2026", while "FY26" and "2026" are refused. `why` is appended after "falls in" in the
// message.
std::string checked_year(std::string_view year, std::string_view why) {
    std::string fy = upper(trim(year));
    bool ok = fy.size() == 6 && fy[0] == 'F' && fy[1] == 'Y';
    for (std::size_t i = 2; ok && i < 6; ++i) ok = std::isdigit(static_cast<unsigned char>(fy[i])) != 0;
    if (!ok)
        throw ValueError(fmt::format("'{}' is not a financial year. Write it as FY2026 - the year the 30 June falls "
                                     "in{}.",
                                     truncate_utf8(year, 40), why));
    return fy;
}

void record(std::string_view symbol_in, std::string_view year, double amount, std::string_view source,
            std::string_view note) {
    std::string symbol(trim(symbol_in));
    if (symbol.empty()) throw ValueError("which holding is this for?");
    std::string fy = checked_year(year, ", which is what the AMMA statement is headed with");
    // Rejects zero as well as NaN and infinities, because a non-finite amount would poison every
    // cost base it is applied to.
    if (amount == 0.0 || !std::isfinite(amount))
        throw ValueError("an adjustment of zero changes nothing. If the statement really says zero there is "
                         "nothing to record.");
    // The source is cut to 120 bytes and the note to 400, without splitting a UTF-8 character.
    record_store::put(TABLE, symbol, fy, amount, truncate_utf8(source, 120), truncate_utf8(note, 400));
}

void forget(std::string_view symbol, std::string_view year) {
    record_store::remove(TABLE, trim(symbol), upper(trim(year)));
}

std::vector<Row> all_rows() {
    return record_store::recorded<Row>(TABLE, "financial_year DESC, symbol", row_of);
}

std::vector<Row> read(sqlite::Connection& db) { return record_store::read<Row>(db, TABLE, "", row_of); }

// Drops the "FY" prefix: "FY2026" gives "2026-06-30". A string shorter than two characters is used
// whole.
std::string fy_end(std::string_view year) { return fmt::format("{}-06-30", year.substr(year.size() >= 2 ? 2 : 0)); }

// From July onward the year just ended is named after the current calendar year, and before July
// after the previous one. Mid-August 2025 and March 2026 both give FY2025.
std::string last_complete_fy(std::optional<Date> today) {
    Date d = today ? *today : dates::today();
    int y = static_cast<int>(d.year());
    return fmt::format("FY{}", static_cast<unsigned>(d.month()) >= 7 ? y : y - 1);
}

// Candidates are each (year, symbol) with a disposal, plus the last complete year for each symbol
// that still has units. Output comes in year-then-symbol order from the set.
std::vector<Missing> unrecorded(sqlite::Connection& db, std::optional<Date> today) {
    std::map<std::string, std::set<std::string>> recorded;
    for (const auto& r : read(db)) recorded[r.symbol].insert(r.financial_year);
    // An owner who has recorded nothing is never prompted, because no fund is yet known to need
    // figures.
    if (recorded.empty()) return {};
    // Without the engine's tables nothing has been sold or is held, so no year is missing.
    if (!db.has_table("disposals") || !db.has_table("tax_parcels")) return {};
    std::set<std::pair<std::string, std::string>> candidates;  // (year, symbol)
    auto sold = db.prepare("SELECT DISTINCT p.symbol, d.financial_year FROM disposals d "
                           "JOIN tax_parcels p ON p.parcel_id = d.parcel_id");
    while (sold.step()) candidates.insert({sold.text(1), sold.text(0)});
    auto held = db.prepare("SELECT DISTINCT symbol FROM tax_parcels WHERE quantity_left > ?");
    // The tolerance ignores floating-point remainders left in a parcel that was sold out.
    held.bind(1, 1e-9);
    std::string last = last_complete_fy(today);
    while (held.step()) candidates.insert({last, held.text(0)});
    std::vector<Missing> out;
    for (const auto& [year, symbol] : candidates) {
        auto found = recorded.find(symbol);
        // Symbols without any recorded row are skipped. Only funds the owner has begun recording
        // can have a missing year.
        if (found != recorded.end() && !found->second.count(year)) out.push_back({symbol, year});
    }
    return out;
}

void install_command(CLI::App& root) {
    record_store::install(root, "amit_adjustments", "Record AMIT cost base adjustments from AMMA statements",
                          {ADD, FORGET},
                          record_store::listing<Row>("AMIT cost base adjustments", 58, NOTHING, all_rows, print));
}

}  // namespace brelvik::amit_adjustments
