/*
 * Keeps, per financial year, whether the owner's activity was settled as capital or revenue
 * account, stored through record_store in the tax_basis table with the year as its key. `record`
 * checks the year, normalises the basis against BASES, checks the decision date and truncates the
 * text before putting the row. Recording the same year again replaces the earlier row. `read`
 * serves the pack as a map keyed by year, `all_rows` feeds the console listing newest first, and
 * `for_year` opens the owner's file itself. `install_command` wires the --set and --forget options
 * and the listing into the console.
 */
#include "tax/tax_basis.hpp"

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "tax/amit_adjustments.hpp"
#include "tax/record_store.hpp"

namespace brelvik::tax_basis {

namespace {

// An exact, case-sensitive match, so callers lower-case and trim the basis first. nullptr means
// the basis is not known.
const Basis* find_basis(std::string_view key) {
    for (const auto& b : BASES)
        if (b.key == key) return &b;
    return nullptr;
}

// One row per financial year, the year itself the key.
const record_store::Table TABLE{"tax_basis", "a basis",
                                {{"financial_year", "TEXT PRIMARY KEY"}, {"basis", "TEXT NOT NULL"},
                                 {"decided_on", "TEXT"}, {"source", "TEXT"}, {"note", "TEXT"}},
                                {"financial_year"}, "", "recorded_at", false};

// The columns arrive in TABLE's order with the recorded_at stamp sixth, as record_store::each
// hands them.
Row row_of(const sqlite::Statement& q) { return {q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.text(5)}; }

// The verb's minimum of two values guarantees args[0] and args[1]. The third value is the decision
// date, and every word from the fourth on is joined into the source; no note is taken from the
// console.
int set(const std::vector<std::string>& args) {
    record(args[0], args[1], args.size() > 2 ? args[2] : "", record_store::words(args, 3));
    // `record` has already thrown on a bad year, so this repeat check only produces the normalised
    // year for the message.
    say("Recorded {} as {}.", amit_adjustments::checked_year(args[0], ""), lower(trim(args[1])));
    return 0;
}

// At least FY and BASIS are required, with no upper limit, since the source may run to several
// words.
const record_store::Verb SET{"--set", "FY BASIS [DECIDED_ON] [SOURCE...]", 2, "Needs at least FY and BASIS.", -1, set};

int drop(const std::vector<std::string>& args) {
    forget(args[0]);
    say("Removed {}.", trim(args[0]));
    return 0;
}

// Takes one year at most; given none, the empty year is forgotten, which removes nothing.
const record_store::Verb FORGET{"--forget", "FY", 1, "", 1, drop};

constexpr const char* NOTHING =
    "  Nothing recorded. Once you or your agent settle whether a year's activity was capital\n"
    "  or revenue account, record it with --set FY BASIS [DECIDED_ON] [SOURCE] so the pack\n"
    "  reports what you were told rather than what it assumed.";

// A stored basis that no longer matches BASES is shown as its raw text instead of a label.
void print(const std::vector<Row>& rows) {
    for (const auto& r : rows) {
        const Basis* b = find_basis(r.basis);
        say("  {}  {:<16} {:<10} {}", r.financial_year, b ? std::string(b->label) : r.basis, r.decided_on, r.source);
    }
}

}  // namespace

void create_table(sqlite::Connection& db) { record_store::create(db, TABLE); }

void record(std::string_view year, std::string_view basis_in, std::string_view decided_in, std::string_view source,
            std::string_view note) {
    // A bad year throws here, before anything is written; the advice passed is empty.
    std::string fy = amit_adjustments::checked_year(year, "");
    std::string basis = lower(trim(basis_in));
    // The refusal quotes at most 40 characters of the input as typed, before trimming or
    // lower-casing.
    if (!find_basis(basis))
        throw ValueError(fmt::format("'{}' is not one of: capital (gains are capital gains, discount available) or "
                                     "revenue (gains are ordinary income, no discount).",
                                     truncate_utf8(basis_in, 40)));
    // The date is only checked, then stored as the trimmed text cut to 10 characters. So
    // "2026-09-12 afternoon" passes the check and is kept as "2026-09-12".
    std::string decided(trim(decided_in));
    if (!decided.empty())
        record_store::checked_date(decided, "Write it as 2026-09-12 - when the question was actually settled, which "
                                            "is not the same as when you typed it in here.");
    record_store::put(TABLE, fy, basis, truncate_utf8(decided, 10), truncate_utf8(source, 160),
                      truncate_utf8(note, 600));
}

// The year is trimmed and upper-cased but not checked, so " fy2026" removes FY2026. A year with no
// row removes nothing.
void forget(std::string_view year) { record_store::remove(TABLE, upper(trim(year))); }

std::map<std::string, Row> read(sqlite::Connection& db) {
    std::map<std::string, Row> out;
    // The year is the table's primary key, so each key appears at most once in the map.
    for (Row& r : record_store::read<Row>(db, TABLE, "", row_of)) out[r.financial_year] = std::move(r);
    return out;
}

std::vector<Row> all_rows() { return record_store::recorded<Row>(TABLE, "financial_year DESC", row_of); }

// The year must match the stored text exactly; it is not normalised. The result is nullopt when
// the owner's file does not exist yet or holds no row for that year.
std::optional<Row> for_year(std::string_view year) {
    auto db = record_store::owner_file();
    if (!db) return std::nullopt;
    auto rows = read(*db);
    auto found = rows.find(std::string(year));
    if (found == rows.end()) return std::nullopt;
    return found->second;
}

// Returns "" for an empty year or an unknown basis. The decision date is added only when it
// parses, and the source only when it is non-empty.
std::string describe(const Row& row) {
    const Basis* b = find_basis(row.basis);
    if (row.financial_year.empty() || !b) return "";
    std::string out = fmt::format("You recorded {} for {}", lower(b->label), row.financial_year);
    if (auto d = dates::parse_iso_prefix(row.decided_on)) out += ", decided " + dates::long_date(*d);
    if (!row.source.empty()) out += ", on " + row.source;
    return out + ".";
}

void install_command(CLI::App& root) {
    record_store::install(root, "tax_basis", "Record whether a year was settled as capital or revenue account",
                          {SET, FORGET},
                          record_store::listing<Row>("Characterisation, by financial year", 58, NOTHING, all_rows,
                                                     print));
}

}  // namespace brelvik::tax_basis
