#include "tax/amit_adjustments.hpp"

#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "tax/accountdb.hpp"

namespace brelvik::amit_adjustments {

namespace {


}  // namespace

void create_table(sqlite::Connection& db) {
    db.exec(R"sql(
CREATE TABLE IF NOT EXISTS amit_adjustments (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    symbol         TEXT NOT NULL,
    financial_year TEXT NOT NULL,
    amount_aud     REAL NOT NULL,
    source         TEXT,
    note           TEXT,
    created_at     TEXT NOT NULL,
    UNIQUE (symbol, financial_year)
);)sql");
}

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
    if (amount == 0.0 || !std::isfinite(amount))
        throw ValueError("an adjustment of zero changes nothing. If the statement really says zero there is "
                         "nothing to record.");
    accountdb::WriteLock lock(accountdb::store_path());
    auto db = accountdb::open_store("adjustments");
    db.prepare("INSERT OR REPLACE INTO amit_adjustments (symbol, financial_year, amount_aud, source, note, "
               "created_at) VALUES (?, ?, ?, ?, ?, ?)")
        .run(symbol, fy, amount, truncate_utf8(source, 120), truncate_utf8(note, 400), dates::now_local());
}

void forget(std::string_view symbol, std::string_view year) {
    accountdb::WriteLock lock(accountdb::store_path());
    auto db = accountdb::open_store("adjustments");
    db.prepare("DELETE FROM amit_adjustments WHERE symbol = ? AND financial_year = ?")
        .run(trim(symbol), upper(trim(year)));
}

std::vector<Row> all_rows() {
    auto db = accountdb::open_existing();
    if (!db) return {};
    std::vector<Row> out;
    try {
        auto q = db->prepare("SELECT symbol, financial_year, amount_aud, source, note, created_at FROM "
                             "amit_adjustments ORDER BY financial_year DESC, symbol");
        while (q.step()) out.push_back({q.text(0), q.text(1), q.real(2), q.text(3), q.text(4), q.text(5)});
    } catch (const DatabaseError&) {
        return {};
    }
    return out;
}

std::vector<Row> read(sqlite::Connection& db) {
    std::vector<Row> out;
    try {
        auto q = db.prepare("SELECT symbol, financial_year, amount_aud FROM amit_adjustments");
        while (q.step()) out.push_back({q.text(0), q.text(1), q.real(2), "", "", ""});
    } catch (const DatabaseError&) {
        return {};
    }
    return out;
}

std::string fy_end(std::string_view year) { return fmt::format("{}-06-30", year.substr(year.size() >= 2 ? 2 : 0)); }

std::string last_complete_fy(std::optional<Date> today) {
    Date d = today ? *today : dates::today();
    int y = static_cast<int>(d.year());
    return fmt::format("FY{}", static_cast<unsigned>(d.month()) >= 7 ? y : y - 1);
}

std::vector<Missing> unrecorded(sqlite::Connection& db, std::optional<Date> today) {
    std::map<std::string, std::set<std::string>> recorded;
    for (const auto& r : read(db)) recorded[r.symbol].insert(r.financial_year);
    if (recorded.empty()) return {};
    std::set<std::pair<std::string, std::string>> candidates;  // (year, symbol)
    try {
        auto sold = db.prepare("SELECT DISTINCT p.symbol, d.financial_year FROM disposals d "
                               "JOIN tax_parcels p ON p.parcel_id = d.parcel_id");
        while (sold.step()) candidates.insert({sold.text(1), sold.text(0)});
        auto held = db.prepare("SELECT DISTINCT symbol FROM tax_parcels WHERE quantity_left > ?");
        held.bind(1, 1e-9);
        std::string last = last_complete_fy(today);
        while (held.step()) candidates.insert({last, held.text(0)});
    } catch (const DatabaseError&) {
        return {};
    }
    std::vector<Missing> out;
    for (const auto& [year, symbol] : candidates) {
        auto found = recorded.find(symbol);
        if (found != recorded.end() && !found->second.count(year)) out.push_back({symbol, year});
    }
    return out;
}

void install_command(CLI::App& root) {
    static std::vector<std::string> add, drop;
    auto& cmd = add_command(root, "amit_adjustments", "Record AMIT cost base adjustments from AMMA statements", [] {
        if (!add.empty()) {
            if (add.size() < 3) {
                say("Needs SYMBOL FY AMOUNT.");
                return 1;
            }
            double amount = 0.0;
            try {
                std::size_t used = 0;
                amount = std::stod(add[2], &used);
                if (used != add[2].size()) throw std::invalid_argument("trailing text");
            } catch (const std::exception&) {
                throw ValueError(fmt::format("'{}' is not an amount. Write it as -412.55 for an excess (it reduces "
                                             "the cost base) or 412.55 for a shortfall.",
                                             truncate_utf8(add[2], 40)));
            }
            std::string source;
            for (std::size_t i = 3; i < add.size(); ++i) source += (i > 3 ? " " : "") + add[i];
            record(add[0], add[1], amount, source);
            say("Recorded {} {} {}.", trim(add[0]), upper(trim(add[1])), fixed(amount, 2));
            return 0;
        }
        if (!drop.empty()) {
            if (drop.size() < 2) {
                say("Needs SYMBOL FY.");
                return 1;
            }
            forget(drop[0], drop[1]);
            say("Removed {} {}.", trim(drop[0]), upper(trim(drop[1])));
            return 0;
        }
        say("AMIT cost base adjustments");
        say("{}", std::string(58, '-'));
        auto rows = all_rows();
        if (rows.empty()) {
            say("  Nothing recorded. An Australian ETF's AMMA statement gives a yearly cost base adjustment");
            say("  (an excess reduces the cost base, a shortfall raises it) that no export carries.");
            say("  Record one with --add SYMBOL FY AMOUNT [SOURCE].");
            return 0;
        }
        for (const auto& r : rows)
            say("  {}  {:<12} {:>12}  {}", r.financial_year, r.symbol, fixed(r.amount_aud, 2), r.source);
        say("  {} recorded. A negative amount reduces the cost base.", rows.size());
        return 0;
    });
    cmd.add_option("--add", add, "SYMBOL FY AMOUNT [SOURCE...]")->expected(0, -1);
    cmd.add_option("--forget", drop, "SYMBOL FY")->expected(0, -1);
}

}  // namespace brelvik::amit_adjustments
