#include "tax/tax_basis.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "tax/accountdb.hpp"
#include "tax/amit_adjustments.hpp"

namespace brelvik::tax_basis {

namespace {


const Basis* find_basis(std::string_view key) {
    for (const auto& b : BASES)
        if (b.key == key) return &b;
    return nullptr;
}

constexpr std::array<std::string_view, 12> MONTHS = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};

}  // namespace

void create_table(sqlite::Connection& db) {
    db.exec(R"sql(
CREATE TABLE IF NOT EXISTS tax_basis (
    financial_year TEXT PRIMARY KEY,
    basis          TEXT NOT NULL,
    decided_on     TEXT,
    source         TEXT,
    note           TEXT,
    recorded_at    TEXT NOT NULL
);)sql");
}

void record(std::string_view year, std::string_view basis_in, std::string_view decided_in, std::string_view source,
            std::string_view note) {
    std::string fy = amit_adjustments::checked_year(year, "");
    std::string basis = lower(trim(basis_in));
    if (!find_basis(basis))
        throw ValueError(fmt::format("'{}' is not one of: capital (gains are capital gains, discount available) or "
                                     "revenue (gains are ordinary income, no discount).",
                                     truncate_utf8(basis_in, 40)));
    std::string decided(trim(decided_in));
    if (!decided.empty() && !dates::parse_iso_prefix(decided))
        throw ValueError(fmt::format("'{}' is not a date. Write it as 2026-09-12 - when the question was actually "
                                     "settled, which is not the same as when you typed it in here.",
                                     truncate_utf8(decided, 40)));
    accountdb::WriteLock lock(accountdb::store_path());
    auto db = accountdb::open_store("a basis");
    db.prepare("INSERT OR REPLACE INTO tax_basis (financial_year, basis, decided_on, source, note, recorded_at) "
               "VALUES (?, ?, ?, ?, ?, ?)")
        .run(fy, basis, truncate_utf8(decided, 10), truncate_utf8(source, 160), truncate_utf8(note, 600),
             dates::now_local());
}

void forget(std::string_view year) {
    accountdb::WriteLock lock(accountdb::store_path());
    auto db = accountdb::open_store("a basis");
    std::string fy(trim(year));
    std::transform(fy.begin(), fy.end(), fy.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    db.prepare("DELETE FROM tax_basis WHERE financial_year = ?").run(fy);
}

std::map<std::string, Row> read(sqlite::Connection& db) {
    std::map<std::string, Row> out;
    try {
        auto q = db.prepare("SELECT financial_year, basis, decided_on, source, note, recorded_at FROM tax_basis");
        while (q.step()) out[q.text(0)] = {q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.text(5)};
    } catch (const DatabaseError&) {
        return {};
    }
    return out;
}

std::vector<Row> all_rows() {
    auto db = accountdb::open_existing();
    if (!db) return {};
    std::vector<Row> out;
    for (auto& [year, row] : read(*db)) out.push_back(row);
    std::reverse(out.begin(), out.end());
    return out;
}

std::optional<Row> for_year(std::string_view year) {
    auto db = accountdb::open_existing();
    if (!db) return std::nullopt;
    auto rows = read(*db);
    auto found = rows.find(std::string(year));
    if (found == rows.end()) return std::nullopt;
    return found->second;
}

std::string describe(const Row& row) {
    const Basis* b = find_basis(row.basis);
    if (row.financial_year.empty() || !b) return "";
    std::string out = fmt::format("You recorded {} for {}", lower(std::string(b->label)), row.financial_year);
    if (auto d = dates::parse_iso_prefix(row.decided_on))
        out += fmt::format(", decided {:02} {} {}", static_cast<unsigned>(d->day()),
                           MONTHS[static_cast<unsigned>(d->month()) - 1], static_cast<int>(d->year()));
    if (!row.source.empty()) out += ", on " + row.source;
    return out + ".";
}

void install_command(CLI::App& root) {
    static std::vector<std::string> set, drop;
    auto& cmd = add_command(root, "tax_basis", "Record whether a year was settled as capital or revenue account", [] {
        if (!set.empty()) {
            if (set.size() < 2) {
                say("Needs at least FY and BASIS.");
                return 1;
            }
            std::string source;
            for (std::size_t i = 3; i < set.size(); ++i) source += (i > 3 ? " " : "") + set[i];
            record(set[0], set[1], set.size() > 2 ? set[2] : "", source);
            say("Recorded {} as {}.", amit_adjustments::checked_year(set[0], ""), lower(trim(set[1])));
            return 0;
        }
        if (!drop.empty()) {
            forget(drop[0]);
            say("Removed {}.", trim(drop[0]));
            return 0;
        }
        say("Characterisation, by financial year");
        say("{}", std::string(58, '-'));
        auto rows = all_rows();
        if (rows.empty()) {
            say("  Nothing recorded. Once you or your agent settle whether a year's activity was capital");
            say("  or revenue account, record it with --set FY BASIS [DECIDED_ON] [SOURCE] so the pack");
            say("  reports what you were told rather than what it assumed.");
            return 0;
        }
        for (const auto& r : rows) {
            const Basis* b = find_basis(r.basis);
            say("  {}  {:<16} {:<10} {}", r.financial_year, b ? std::string(b->label) : r.basis, r.decided_on, r.source);
        }
        return 0;
    });
    cmd.add_option("--set", set, "FY BASIS [DECIDED_ON] [SOURCE...]")->expected(0, -1);
    cmd.add_option("--forget", drop, "FY")->expected(0, 1);
}

}  // namespace brelvik::tax_basis
