/*
 * Turns a loaded account into the tax database file. rows() keeps share and crypto rows, settles
 * each row's currency and AUD rate, and refuses any foreign row it cannot price. replace() saves
 * the owner's own tables from the current file, writes a fresh database beside it, puts those rows
 * back, runs the caller's rebuild and renames the result over the old file. build, ensure and the
 * two populate functions each hold a WriteLock for the whole write. ensure also keeps, per
 * process, each file's input digest and stamp, so it skips an unchanged population.
 */
#include "tax/accountdb.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <system_error>
#include <tuple>
#include <variant>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "account/brokers.hpp"
#include "account/consolidate.hpp"
#include "account/etoro_import.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/numbers.hpp"
#include "core/sqlite.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "tax/transfer_answers.hpp"

namespace fs = std::filesystem;

namespace brelvik::accountdb {

using sqlite::Connection;

namespace {

// Corporate rows are neither converted nor counted as substitutes; both rows() and note_substitute
// ask here.
bool is_corporate(std::string_view type) {
    return std::find(CORPORATE.begin(), CORPORATE.end(), type) != CORPORATE.end();
}

// Where a currency's series starts, for the words of a refusal or a substitute count.
std::optional<std::string> first_day(const fxrates::Table& rates, const std::string& code) {
    auto span = rates.covers(code);
    if (!span) return std::nullopt;
    return dates::iso(span->first);
}

// Always throws. When the currency has a series that starts after the trade, the reason names the
// series' first day. When it has no series at all, the reason lists every currency on disk except
// AUD.
[[noreturn]] void unconvertible(const Txn& t, const std::string& code, const fxrates::Table& rates) {
    std::string reason;
    if (auto first = first_day(rates, code)) {
        reason = fmt::format(
            "the {0}/AUD series on disk starts on {1} and this trade is dated {2}. Pricing it at the earliest "
            "rate available would produce a confident cost base for a date nobody has a rate for. The RBA's "
            "daily table only reaches back to 2023; its 2018-2022 archive is a static .xls the rate fetcher "
            "cannot read.",
            code, *first, t.trade_date);
    } else {
        std::vector<std::string> others;
        for (auto& c : rates.currencies())
            if (c != "AUD") others.push_back(c);
        reason = fmt::format(
            "there is no {0}/AUD series on disk. Run 'Update Exchange Rates.bat' to refresh them; if {0} still "
            "does not appear, the RBA does not publish it. Available: {1}.",
            code, fmt::join(others, ", "));
    }
    throw Unconvertible(fmt::format(
        "{} traded on {} in {}, and {} Australian capital gains are computed in Australian dollars, so "
        "importing it without a rate would put a {} figure in an AUD column.",
        t.symbol, t.trade_date, code, reason, code));
}

// Notes kept foreign-currency trades dated before their currency's series begins.
void note_substitute(Stats& stats, const Txn& t, const std::string& code, const fxrates::Table& rates) {
    // The trade date's first ten characters are compared as text with the ISO first day, which
    // orders correctly because both are fixed-width year-month-day. Only the first substitute sets
    // the currency and date the note names; later ones, in any currency, only add to the count.
    if (code == "AUD" || is_corporate(t.txn_type)) return;
    auto first = first_day(rates, code);
    if (!first || t.trade_date.substr(0, 10) >= *first) return;
    if (stats.substituted == 0) {
        stats.substituted_before = *first;
        stats.substituted_currency = code;
    }
    ++stats.substituted;
}

// ---- the own tables ----

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// One table's rows, read before the file is replaced, with each cell kept by its SQLite storage
// class. The column names are taken from the first row, so an empty table is never saved.
struct Saved {
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
};

// An identifier for SQL text: double-quoted, inner quotes doubled. Only names the program
// itself chose or read from the schema it created ever pass through here.
std::string sql_name(std::string_view name) {
    // For example, a"b becomes "a""b", the form SQL uses to quote identifiers.
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// No file means nothing to carry. A table absent from the file is skipped, and only tables that
// have rows are returned.
std::vector<Saved> save_own_tables(const fs::path& file) {
    std::vector<Saved> saved;
    if (!fs::exists(file)) return saved;
    // Read-write, so a journal left by a crashed writer is rolled back before anything is read.
    Connection db(file, sqlite::Open::ReadWrite);
    bool readable = false;
    for (auto table : OWN_TABLES) {
        bool exists = false;
        // Only a failure on the very first has_table is taken as "not a database" and gives an
        // empty result. A failure after a table has been read propagates.
        try {
            exists = db.has_table(table);
        } catch (const DatabaseError&) {
            // The first look failing means the file is not a database at all: nothing to carry.
            if (!readable) return {};
            throw;
        }
        readable = true;
        if (!exists) continue;
        auto q = db.prepare(fmt::format("SELECT * FROM {}", sql_name(table)));
        Saved s{std::string(table), {}, {}};
        while (q.step()) {
            if (s.columns.empty())
                for (int i = 0; i < q.columns(); ++i) s.columns.push_back(q.column_name(i));
            std::vector<Value> row;
            for (int i = 0; i < q.columns(); ++i) {
                switch (q.type(i)) {
                    case sqlite::Statement::Type::Null: row.emplace_back(std::monostate{}); break;
                    case sqlite::Statement::Type::Integer: row.emplace_back(q.integer(i)); break;
                    case sqlite::Statement::Type::Real: row.emplace_back(q.real(i)); break;
                    // Any other storage class is read through text().
                    default: row.emplace_back(q.text(i)); break;
                }
            }
            s.rows.push_back(std::move(row));
        }
        if (!s.rows.empty()) saved.push_back(std::move(s));
    }
    return saved;
}

void restore_own_tables(Connection& db, const std::vector<Saved>& saved) {
    // Columns are matched by name against the new file's schema. A column that no longer exists is
    // left out, and a table with no surviving column is skipped. INSERT OR REPLACE lets a saved
    // row overwrite a freshly written row with the same key.
    if (saved.empty()) return;
    // A journal decision may name the whole portfolio instead of an instrument; foreign keys
    // are off while the owner's rows go back so such a row is kept rather than refused.
    db.exec("PRAGMA foreign_keys = OFF");
    {
        sqlite::Transaction tx(db);
        for (const auto& s : saved) {
            std::set<std::string> present;
            auto info = db.prepare("SELECT name FROM pragma_table_info(?)");
            info.bind(1, s.table);
            while (info.step()) present.insert(info.text(0));
            std::vector<std::size_t> keep;
            std::vector<std::string> names;
            for (std::size_t i = 0; i < s.columns.size(); ++i) {
                if (!present.count(s.columns[i])) continue;
                keep.push_back(i);
                names.push_back(sql_name(*present.find(s.columns[i])));
            }
            if (keep.empty()) continue;
            std::vector<std::string> marks(keep.size(), "?");
            auto insert = db.prepare(fmt::format("INSERT OR REPLACE INTO {} ({}) VALUES ({})", sql_name(s.table),
                                                 fmt::join(names, ", "), fmt::join(marks, ", ")));
            for (const auto& row : s.rows) {
                // Reset before each row so the statement can be stepped again; each bind
                // overwrites the previous value at its index.
                insert.reset();
                for (std::size_t k = 0; k < keep.size(); ++k) {
                    int index = static_cast<int>(k + 1);
                    std::visit(
                        [&](const auto& v) {
                            using V = std::decay_t<decltype(v)>;
                            // An empty cell binds as NULL; every other alternative binds as its
                            // own type.
                            if constexpr (std::is_same_v<V, std::monostate>)
                                insert.bind(index, std::nullopt);
                            else
                                insert.bind(index, v);
                        },
                        row[keep[k]]);
                }
                // Stepped until done; an insert yields no rows.
                while (insert.step()) {
                }
            }
        }
        tx.commit();
    }
    db.exec("PRAGMA foreign_keys = ON");
}

// Maps SHARES and CRYPTO to their account ids through STREAM_ACCOUNT. rows() lets only those two
// streams through, but populate takes its rows straight from the caller, so any other stream ends
// here with an error naming it, cut to 20 bytes.
int account_of(std::string_view stream) {
    for (const auto& [name, id] : STREAM_ACCOUNT)
        if (name == stream) return id;
    throw ValueError(fmt::format(
        "a row on the '{}' stream reached the tax database; only SHARES and CRYPTO rows belong there.",
        truncate_utf8(stream, 20)));
}

// entity and broker name the two accounts, currency goes on every instrument, and source goes on
// every transaction row.
struct Target {
    std::string entity;
    std::string broker;
    std::string currency;
    std::string source;
};

// Each transfer out with the transfer in of another account that matches it, if any, by the ids
// the rows were given. `origin` names each row's account; without it every row is the broker's.
std::vector<transfer_answers::Leg> transfer_legs(const std::vector<Txn>& txns, const std::vector<std::string>& origin,
                                                 const std::vector<std::int64_t>& ids, const std::string& broker) {
    // An `origin` shorter than `txns`, including the empty one populate passes, is padded with the
    // broker, so every row has an account.
    std::vector<std::string> account = origin;
    account.resize(txns.size(), broker);
    std::vector<transfer_answers::Leg> legs;
    for (const consolidate::Match& m : consolidate::match_transfers(txns, account)) {
        const Txn& out = txns[m.out];
        // ids holds each transaction's rowid, indexed by its position in txns. The quantity is
        // taken as its absolute value, and a transfer out with no matching transfer in keeps its
        // in-fields empty.
        transfer_answers::Leg leg{ids[m.out], std::nullopt, out.symbol, std::fabs(out.quantity), account[m.out],
                                  out.trade_date.substr(0, 10), std::nullopt, std::nullopt};
        if (m.in) {
            leg.in_txn_id = ids[*m.in];
            leg.into = account[*m.in];
            leg.in_on = txns[*m.in].trade_date.substr(0, 10);
        }
        legs.push_back(std::move(leg));
    }
    return legs;
}

// Writes the new database at `file` (replacing any leftover there) and returns it open.
Connection write_new(const fs::path& file, const std::vector<Txn>& txns, const std::vector<std::string>& origin,
                     const Instruments& instruments, const Target& target, const std::vector<Saved>& saved) {
    // Removes any leftover building file at this path, so open_db starts from nothing.
    fs::remove(file);
    Connection db = taxengine::open_db(file);
    // Rollback journal: the finished file is one file that can be renamed into place.
    db.exec("PRAGMA journal_mode = DELETE");
    {
        sqlite::Transaction tx(db);
        // Both accounts are always created, even when one stream has no rows.
        taxengine::add_account(db, 1, target.broker + " shares & ETFs", target.broker, target.entity);
        taxengine::add_account(db, 2, target.broker + " crypto", target.broker, target.entity);
        std::map<std::string, std::string> last_stream;
        // A symbol's asset class follows the stream of its last row in `txns`.
        for (const auto& t : txns) last_stream[t.symbol] = t.stream;
        auto instrument = db.prepare(
            "INSERT OR IGNORE INTO instruments (symbol, exchange, name, currency, asset_class) VALUES (?, ?, ?, ?, ?)");
        for (const auto& [symbol, stream] : last_stream) {
            auto found = instruments.find(symbol);
            // Falls back to the symbol when no name is known, and cuts the name to 80 bytes on a
            // character boundary.
            std::string name = found != instruments.end() && !found->second.name.empty() ? found->second.name : symbol;
            instrument.run(symbol, target.broker, truncate_utf8(name, 80), target.currency,
                           stream == "CRYPTO" ? "CRYPTO" : "EQUITY");
        }
        auto insert = db.prepare(
            "INSERT INTO transactions (account_id, symbol, trade_date, txn_type, quantity, price, brokerage, "
            "trade_currency, fx_rate, ratio, source) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Same-day replay order, so the txn_id order a reader sees is the order the engine walks.
        std::vector<std::int64_t> ids(txns.size(), 0);
        for (auto i : ledger::replay_order(txns)) {
            const auto& t = txns[i];
            insert.run(account_of(t.stream), t.symbol, t.trade_date, t.txn_type, t.quantity, t.price, t.brokerage,
                       t.trade_currency, t.fx_rate, t.ratio, target.source);
            // ids is indexed by position in txns, not by insert order, so transfer_legs can find a
            // match's rows by their indices.
            ids[i] = db.last_insert_rowid();
        }
        transfer_answers::write_legs(db, transfer_legs(txns, origin, ids, target.broker));
        tx.commit();
    }
    // Runs after the commit, in its own transaction, so the owner's saved rows are laid over the
    // fresh ones.
    restore_own_tables(db, saved);
    return db;
}

// For example, portfolio.sqlite is built as portfolio.sqlite.building in the same directory, so
// the rename stays on one filesystem.
fs::path building_path(const fs::path& file) { return file.parent_path() / (file.filename().string() + ".building"); }

// Builds the new file beside the old one and renames it over, so a reader sees the old file or
// the new one and a failure leaves the old one as it was. `derive` runs before the swap.
void replace(const fs::path& file, const std::vector<Txn>& txns, const std::vector<std::string>& origin,
             const Instruments& instruments, const Target& target, const std::function<void(Connection&)>& derive) {
    auto temp = building_path(file);
    try {
        // Read from the old file before anything is written, so its rows can be carried into the
        // new one.
        auto saved = save_own_tables(file);
        {
            // The inner scope closes the connection, after the rebuild, before the rename, so the
            // new file is closed when it takes the old name.
            Connection db = write_new(temp, txns, origin, instruments, target, saved);
            if (derive) derive(db);
        }
        // A journal the old file left behind would be played into the new one.
        fs::remove(fs::path(file.string() + "-journal"));
        // std::filesystem::rename replaces an existing target, so the old file is swapped out in
        // one step.
        fs::rename(temp, file);
    } catch (...) {
        // Cleanup errors are ignored so that the original exception is the one that propagates. On
        // this path the old file has not been touched.
        std::error_code ignored;
        fs::remove(temp, ignored);
        fs::remove(fs::path(temp.string() + "-journal"), ignored);
        throw;
    }
}

// The currency defaults to AUD. The source tag is the broker's code, upper-cased and cut to 16
// bytes, or IMPORTED when the account names no broker.
Target target_of(const Ledger& account, std::string_view entity) {
    return Target{std::string(entity), brokers::display_name(account.broker),
                  account.currency.empty() ? "AUD" : account.currency,
                  account.broker.empty() ? "IMPORTED" : truncate_utf8(upper(account.broker), 16)};
}

// FNV-1a over everything a population writes besides the own tables, which live in the file.
class Digest {
public:
    void add(std::string_view text) {
        for (unsigned char c : text) mix(c);
        mix(0xff);  // so "ab","c" and "a","bc" differ
    }
    // Hashes the double's bit pattern, low byte first, so 0.0 and -0.0 differ and NaN can be
    // hashed without any comparison.
    void add(double x) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(bits >> (8 * i)));
    }
    // A presence byte comes first, so an empty optional and one holding a value hash differently.
    void add(const std::optional<double>& x) {
        mix(x ? 1 : 0);
        if (x) add(*x);
    }
    std::uint64_t value() const { return hash_; }

private:
    void mix(unsigned char c) { hash_ = (hash_ ^ c) * 1099511628211ULL; }
    std::uint64_t hash_ = 14695981039346656037ULL;
};

// Covers the target, the method, every field of every transaction through its as_row tuple, each
// row's origin, and each instrument's symbol, name and stream. The "origin" and "instruments"
// markers keep one section from running into the next.
std::uint64_t inputs_of(const Rows& r, const Target& target, std::string_view method) {
    Digest d;
    for (const std::string& part : {target.entity, target.broker, target.currency, target.source}) d.add(part);
    d.add(method);
    for (const Txn& t : r.txns) std::apply([&](const auto&... field) { (d.add(field), ...); }, t.as_row());
    d.add("origin");
    for (const std::string& o : r.origin) d.add(o);
    d.add("instruments");
    for (const auto& [symbol, i] : r.instruments) {
        d.add(symbol);
        d.add(i.name);
        d.add(i.stream);
    }
    return d.value();
}

// Which file is at a path, and whether anyone wrote to it: a population renames a new file in,
// and a hand-entered record or the journal writes into it.
using FileStamp = std::tuple<dev_t, ino_t, off_t, long, long>;
// A failed stat gives nothing, so a missing file never equals a recorded stamp. A rename changes
// the device and inode; a write in place changes the size or the modification time, to the
// nanosecond.
std::optional<FileStamp> stamp_of(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

struct Populated {
    std::uint64_t inputs = 0;
    FileStamp file;
};
// Guards only the populated() map. It is held briefly and never across a population; WriteLock
// covers that.
std::mutex& populated_lock() {
    static std::mutex m;
    return m;
}
// By database path: what this process last populated each file from.
std::map<std::string, Populated>& populated() {
    static std::map<std::string, Populated> files;
    return files;
}

// One line per transaction, with every field, numbers through repr, and "-" when there is no
// ratio. compare sorts and diffs these lines as strings.
std::string row_text(const Txn& t) {
    return fmt::format("{} {} {} {} {} {} {} {} {} {}", t.symbol, t.trade_date, t.txn_type, repr(t.quantity),
                       repr(t.price), repr(t.brokerage), t.trade_currency, repr(t.fx_rate), t.stream,
                       t.ratio ? repr(*t.ratio) : std::string("-"));
}

}  // namespace

// The rebuild counts appear only when a rebuild ran; substitute_note is null when nothing was
// substituted.
Json to_json(const Stats& s) {
    Json out{{"SHARES", s.SHARES},       {"CRYPTO", s.CRYPTO},       {"CFD", s.CFD},
             {"corporate", s.corporate}, {"dropped_cfd", s.dropped_cfd}, {"converted", s.converted},
             {"substituted", s.substituted}};
    if (s.rebuilt) {
        out["parcels"] = s.rebuilt->parcels;
        out["disposals"] = s.rebuilt->disposals;
        out["amit_applied"] = s.rebuilt->amit_applied;
        out["amit_excess"] = s.rebuilt->amit_excess;
        out["unmatched"] = s.rebuilt->unmatched;
    }
    auto note = substitute_note(s);
    out["substitute_note"] = note ? Json(*note) : Json(nullptr);
    return out;
}

// With 1 substituted, the sentence reads "1 trade dated before ... carries a substitute rate
// rather than one of its own day, so its AUD cost base is less certain than the rest". With 3, it
// reads "3 trades ... carry ... their own day, so their AUD cost bases are less certain".
std::optional<std::string> substitute_note(const Stats& s) {
    if (s.substituted == 0) return std::nullopt;
    return fmt::format(
        "{} {} dated before {}, when the {}/AUD rate series on disk begins, {} a substitute rate rather than "
        "one of {} own day, so {} AUD cost base{} {} less certain than the rest.",
        s.substituted, s.substituted == 1 ? "trade" : "trades", s.substituted_before, s.substituted_currency,
        s.substituted == 1 ? "carries" : "carry", s.substituted == 1 ? "its" : "their",
        s.substituted == 1 ? "its" : "their", s.substituted == 1 ? "" : "s", s.substituted == 1 ? "is" : "are");
}

Rows rows(const Ledger& ledger, const fxrates::Table& rates) {
    Rows out;
    const std::string single = brokers::display_name(ledger.broker);
    for (std::size_t i = 0; i < ledger.txns.size(); ++i) {
        const Txn& t = ledger.txns[i];
        // A row with no stream counts as SHARES.
        std::string stream = t.stream.empty() ? "SHARES" : upper(t.stream);
        // Every stream other than SHARES and CRYPTO is counted under both CFD and dropped_cfd and
        // left out of the rows.
        if (stream != "SHARES" && stream != "CRYPTO") {
            // Contracts for difference are on revenue account and never reach a parcel.
            ++out.stats.CFD;
            ++out.stats.dropped_cfd;
            continue;
        }
        (stream == "SHARES" ? out.stats.SHARES : out.stats.CRYPTO)++;
        bool corporate = is_corporate(t.txn_type);
        if (corporate) ++out.stats.corporate;

        // A row without a currency is in the account's own currency, and priced as such: taking
        // it as AUD would put a USD account's figures in an AUD column at rate 1.
        std::string code = upper(!t.trade_currency.empty() ? t.trade_currency
                                 : !ledger.currency.empty() ? ledger.currency
                                                            : std::string("AUD"));
        double rate = 1.0;
        if (!corporate && code != "AUD") {
            // A row's own rate is kept only when it is finite, positive and more than 1e-9 away
            // from 1. A foreign row carrying exactly 1 is treated as unpriced and looked up in the
            // table.
            if (std::isfinite(t.fx_rate) && std::fabs(t.fx_rate - 1.0) > 1e-9 && t.fx_rate > 0.0) {
                rate = t.fx_rate;  // the reader's own lookup
            } else {
                // A trade date with no day also ends in refusal. The negated comparison refuses
                // NaN as well as zero or negative rates.
                auto found = t.trade_date.day() ? rates.rate(code, *t.trade_date.day()) : std::nullopt;
                if (!found || !(*found > 0.0)) unconvertible(t, code, rates);
                rate = *found;
            }
            // Counted whether the rate came from the row or from the table, since either way the
            // trade predates the series.
            note_substitute(out.stats, t, code, rates);
        }
        // Counts every non-AUD row, corporate ones included, even though those keep rate 1.
        if (code != "AUD") ++out.stats.converted;
        // The first row of a symbol fixes its instrument name and stream.
        if (!out.instruments.count(t.symbol)) {
            auto name = ledger.names.find(t.symbol);
            out.instruments[t.symbol] = {name != ledger.names.end() && !name->second.empty() ? name->second : t.symbol,
                                         stream};
        }
        Txn row = t;
        // A missing (NaN) brokerage is written as 0.
        row.brokerage = std::isnan(t.brokerage) ? 0.0 : t.brokerage;
        row.trade_currency = code;
        row.fx_rate = rate;
        row.stream = stream;
        out.txns.push_back(std::move(row));
        // A consolidated ledger names each row's own account; otherwise every row gets the
        // broker's display name.
        out.origin.push_back(ledger.consolidated ? consolidate::account_of(ledger, i) : single);
    }
    return out;
}

// Only writes the rows: there are no transfer origins and no rebuild step.
void populate(const fs::path& db, const std::vector<Txn>& txns, const Instruments& instruments,
              std::string_view entity, std::string_view broker, std::string_view currency, std::string_view source) {
    WriteLock lock(db);
    replace(db, txns, {}, instruments,
            {std::string(entity), std::string(broker), std::string(currency), std::string(source)}, nullptr);
}

// counts is filled inside the rebuild, before the rename. A rebuild that throws leaves the old
// file in place and returns nothing.
taxengine::RebuildCounts populate_and_rebuild(const fs::path& db, const std::vector<Txn>& txns,
                                              const Instruments& instruments, std::string_view method,
                                              std::string_view entity, std::string_view broker,
                                              std::string_view currency, std::string_view source) {
    taxengine::RebuildCounts counts;
    std::string how(method);
    WriteLock lock(db);
    replace(db, txns, {}, instruments,
            {std::string(entity), std::string(broker), std::string(currency), std::string(source)},
            [&](Connection& c) { counts = taxengine::rebuild(c, how, taxengine::Shortfall::Record); });
    return counts;
}

void count_substitutes(Stats& stats, const std::vector<Txn>& txns, const fxrates::Table& rates) {
    for (const auto& t : txns) {
        // Here a row without a currency is taken as AUD, so it is never counted.
        std::string code = t.trade_currency.empty() ? "AUD" : upper(t.trade_currency);
        note_substitute(stats, t, code, rates);
    }
}

Stats build(const fs::path& db, const std::optional<Ledger>& given, std::string_view entity,
            const std::optional<fxrates::Table>& given_rates, std::string_view method) {
    std::optional<Ledger> loaded;
    // A given ledger is used through a pointer. A ledger is loaded only when none is given, and
    // having none at all is an error.
    const Ledger* account = given ? &*given : nullptr;
    if (!account) {
        loaded = accounts::load_saying_left_out();
        if (!loaded) throw ValueError("no account is loaded");
        account = &*loaded;
    }
    fxrates::Table rates = given_rates ? *given_rates : fxrates::default_rates();
    // Rows first: an unconvertible trade stops everything before the file is touched.
    Rows r = rows(*account, rates);
    Target target = target_of(*account, entity);
    std::string how(method);
    // Taken only after rows(), so a refused row never waits for the lock.
    WriteLock lock(db);
    replace(db, r.txns, r.origin, r.instruments, target,
            [&](Connection& c) { r.stats.rebuilt = taxengine::rebuild(c, how, taxengine::Shortfall::Record); });
    return r.stats;
}

// Repopulates only when the input digest or the file itself has changed since this process last
// populated it. The rows and the digest are computed before the lock; the comparison and the
// population happen under it.
fs::path ensure(const Ledger& ledger, const fxrates::Table& rates, std::string_view entity, std::string_view method,
                const std::optional<fs::path>& given) {
    const fs::path db = given ? *given : store_path();
    Rows r = rows(ledger, rates);
    Target target = target_of(ledger, entity);
    const std::uint64_t inputs = inputs_of(r, target, method);
    const std::string key = fs::absolute(db).lexically_normal().string();
    // Held across the check and the population, so two builders asking at once populate once.
    WriteLock lock(db);
    {
        std::lock_guard guard(populated_lock());
        auto it = populated().find(key);
        // stamp_of returns nothing for a missing file, which never equals the stored stamp, so a
        // missing file is always rebuilt.
        if (it != populated().end() && it->second.inputs == inputs && stamp_of(db) == it->second.file) return db;
    }
    std::string how(method);
    replace(db, r.txns, r.origin, r.instruments, target,
            [&](Connection& c) { taxengine::rebuild(c, how, taxengine::Shortfall::Record); });
    std::optional<FileStamp> written = stamp_of(db);
    std::lock_guard guard(populated_lock());
    // If the file cannot be stat'ed after writing, its entry is erased, so the next call populates
    // again.
    if (written) populated()[key] = {inputs, *written};
    else populated().erase(key);
    return db;
}

std::vector<std::string> convertible(const std::optional<fxrates::Table>& rates) {
    return (rates ? *rates : fxrates::default_rates()).currencies();
}

Json compare(const std::optional<fxrates::Table>& given) {
    const auto& ws = workspace::DEFAULT();
    auto statement = ws.statement();
    // run_check looks for checked 0 together with a note to tell this case apart from an empty
    // comparison.
    if (!statement) return Json{{"checked", 0}, {"note", "no eToro statement to compare against"}};
    // Both routes see the same rates: the reader dates its rows with them, the ledger route
    // converts whatever the reader left unpriced with them.
    fxrates::Table rates = given ? *given : fxrates::Table(std::nullopt, ws.path(fxrates::USD_FILE));
    const fxrates::Table& usd = rates;
    auto [direct, account] = etoro_import::both_roads(*statement, usd);
    Rows via = rows(account, rates);
    std::vector<std::string> a, b;
    for (auto& t : direct) a.push_back(row_text(t));
    for (auto& t : via.txns) b.push_back(row_text(t));
    // set_difference needs sorted ranges. Duplicates are compared by count, so a line that appears
    // twice in one list and once in the other shows up once in its difference.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::vector<std::string> only_a, only_b;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_b));
    // Decided before the samples are cut to five, so the flag reflects every line.
    bool identical = only_a.empty() && only_b.empty();
    if (only_a.size() > 5) only_a.resize(5);
    if (only_b.size() > 5) only_b.resize(5);
    return Json{{"checked", a.size()},   {"via_ledger", b.size()}, {"only_direct", only_a},
                {"only_ledger", only_b}, {"identical", identical}, {"stats", to_json(via.stats)}};
}

fs::path store_path() { return workspace::DEFAULT().path("portfolio.sqlite"); }

// Fails, with a message naming `what`, when the file does not exist yet; open_db is never reached
// in that case.
sqlite::Connection open_store(std::string_view what) {
    auto file = store_path();
    if (!fs::exists(file))
        throw ValueError(fmt::format("portfolio.sqlite does not exist yet. Open Brelvik once so the statement is "
                                     "read, then record {} against it.",
                                     what));
    return taxengine::open_db(file);
}

// Returns nothing when the file is absent, so callers can treat no database as no data.
std::optional<sqlite::Connection> open_existing() {
    auto file = store_path();
    if (!fs::exists(file)) return std::nullopt;
    return taxengine::open_db(file);
}

// ---- the writer lock ----

namespace {
// Recursive, so a thread that already holds it can take a nested WriteLock without deadlocking.
std::recursive_mutex& writers() {
    static std::recursive_mutex m;
    return m;
}
// How many WriteLocks this thread holds; only the outermost one opens the file lock.
thread_local int held = 0;
}  // namespace

// The mutex is taken in the member initialiser, so another thread waits there before it can reach
// the file lock.
WriteLock::WriteLock(const fs::path& db) : inner_(writers()) {
    if (held++ > 0) return;  // this thread already holds the file lock
    try {
        file_.emplace(db);
    } catch (...) {
        // Undoes the count, so a later WriteLock on this thread tries the file lock again.
        --held;
        throw;
    }
}

// Only the count is handled here; the file lock and the mutex are released by the members' own
// destructors.
WriteLock::~WriteLock() { --held; }

// ---- console ----

namespace {

void print_stats(const Stats& s) {
    auto line = [](std::string_view name, long n) { say("  {:<14}{}", name, grouped(static_cast<double>(n), 0)); };
    line("SHARES", s.SHARES);
    line("CRYPTO", s.CRYPTO);
    line("CFD", s.CFD);
    line("corporate", s.corporate);
    line("dropped_cfd", s.dropped_cfd);
    line("converted", s.converted);
    line("substituted", s.substituted);
    if (s.rebuilt) {
        line("parcels", s.rebuilt->parcels);
        line("disposals", s.rebuilt->disposals);
        line("amit_applied", s.rebuilt->amit_applied);
        line("amit_excess", s.rebuilt->amit_excess);
        line("unmatched", s.rebuilt->unmatched);
    }
    if (auto note = substitute_note(s)) say("  !! {}", *note);
}

// Returns 1 only when the two routes differ; no statement, or identical rows, gives 0.
int run_check() {
    Json result = compare();
    say("Both routes into portfolio.sqlite");
    say("{}", std::string(58, '-'));
    if (result["checked"].get<long>() == 0 && result.contains("note")) {
        say("  {}", result["note"].get<std::string>());
        return 0;
    }
    say("  rows from the eToro reader   {}", grouped(result["checked"].get<double>(), 0));
    say("  rows through the Ledger      {}", grouped(result["via_ledger"].get<double>(), 0));
    if (result["identical"].get<bool>()) {
        say("  Every row identical.");
        return 0;
    }
    say("  DIFFERENT");
    for (const auto& row : result["only_direct"]) say("  only direct  {}", row.get<std::string>());
    for (const auto& row : result["only_ledger"]) say("  only ledger  {}", row.get<std::string>());
    return 1;
}

int run_load() {
    auto account = accounts::load_saying_left_out();
    if (!account) {
        say("No account loaded.");
        return 1;
    }
    // The same file as store_path(). The shortfall listing below reopens it after build has
    // released its lock.
    Stats s = build(workspace::DEFAULT().path("portfolio.sqlite"), account);
    say("Loaded {} into portfolio.sqlite", account->broker);
    say("{}", std::string(58, '-'));
    print_stats(s);
    // Shortfalls are listed only when the rebuild left some disposals unmatched.
    if (s.rebuilt && s.rebuilt->unmatched > 0) {
        sqlite::Connection db = taxengine::open_db(store_path());
        for (const auto& u : taxengine::unmatched_disposals(db)) say("  !! {}", taxengine::shortfall_sentence(u));
        say("  {}", taxengine::SHORTFALL_ADVICE);
    }
    return 0;
}

}  // namespace

void install_command(CLI::App& root) {
    // Static, so the flag's storage outlives this call; the callback reads it when the command
    // runs.
    static bool check = false;
    auto& cmd = add_command(root, "accountdb", "Fill portfolio.sqlite from the loaded account",
                            [] { return check ? run_check() : run_load(); });
    cmd.add_flag("--check", check, "Compare the eToro reader's rows with the Ledger's, writing nothing");
}

}  // namespace brelvik::accountdb
