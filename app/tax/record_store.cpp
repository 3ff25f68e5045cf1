/*
 * Generates the SQL for record tables described by a `Table` and installs the command pattern
 * those records share. Every statement comes from one column order: an optional numbered id, the
 * declared columns, then the stamp column. `insert_sql` and `each` both use the `stored` list, so
 * values bound or read by position line up. Changes go through `write`, which holds the store's
 * write lock while `change` runs. `install` wires up a CLI command in which each option selects
 * one verb.
 */
#include "tax/record_store.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "tax/accountdb.hpp"

namespace brelvik::record_store {

namespace {

// Every column the table's rows hold, in the order CREATE TABLE writes them.
std::vector<Column> all_columns(const Table& t) {
    std::vector<Column> out;
    // The id column appears only in CREATE TABLE and never in `stored`, so inserts leave its value
    // to SQLite's autoincrement.
    if (t.numbered) out.push_back({"id", "INTEGER PRIMARY KEY AUTOINCREMENT"});
    out.insert(out.end(), t.columns.begin(), t.columns.end());
    out.push_back({t.stamp, "TEXT NOT NULL"});
    return out;
}

std::vector<std::string> names(const std::vector<Column>& columns) {
    std::vector<std::string> out;
    for (const Column& c : columns) out.emplace_back(c.name);
    return out;
}

std::string listed(const std::vector<std::string_view>& parts, std::string_view glue) {
    return join(std::vector<std::string>(parts.begin(), parts.end()), glue);
}

// The written columns and the stamp: what put binds and each reads.
std::vector<std::string> stored(const Table& t) {
    std::vector<std::string> out = names(t.columns);
    out.emplace_back(t.stamp);
    return out;
}

}  // namespace

std::string schema(const Table& t) {
    std::vector<Column> columns = all_columns(t);
    std::size_t width = 0;
    for (const Column& c : columns) width = std::max(width, c.name.size());
    std::vector<std::string> lines;
    // Column names are left-aligned to the widest one, so with "id" and "symbol" the types line up
    // after six characters.
    for (const Column& c : columns) lines.push_back(fmt::format("    {:<{}} {}", c.name, width, c.type));
    // The table-level key clause is written as the declared text followed by the key columns in
    // parentheses.
    if (!t.key_declared.empty()) lines.push_back(fmt::format("    {} ({})", t.key_declared, listed(t.key, ", ")));
    return fmt::format("\nCREATE TABLE IF NOT EXISTS {} (\n{}\n);", t.name, join(lines, ",\n"));
}

void create(sqlite::Connection& db, const Table& t) { db.exec(schema(t)); }

void write(const Table& t, const std::function<void(sqlite::Connection&)>& change) {
    // The lock is taken before the store is opened and is held until `change` returns or throws,
    // because it is released as it leaves scope.
    accountdb::WriteLock lock(accountdb::store_path());
    auto db = accountdb::open_store(t.what);
    change(db);
}

std::string insert_sql(const Table& t) {
    std::vector<std::string> columns = stored(t);
    std::vector<std::string> marks(columns.size(), "?");
    // One "?" per stored column, in `stored` order. A row that collides on a unique or primary key
    // replaces the old row.
    return fmt::format("INSERT OR REPLACE INTO {} ({}) VALUES ({})", t.name, join(columns, ", "), join(marks, ", "));
}

std::string delete_sql(const Table& t) {
    std::vector<std::string> terms;
    for (std::string_view k : t.key) terms.push_back(fmt::format("{} = ?", k));
    // One "? " term per key column, joined with AND; values are bound in `t.key` order.
    return fmt::format("DELETE FROM {} WHERE {}", t.name, join(terms, " AND "));
}

void each(sqlite::Connection& db, const Table& t, std::string_view order,
          const std::function<void(const sqlite::Statement&)>& take) {
    // A file made before this record existed has no table for it: nothing was recorded there.
    if (!db.has_table(t.name)) return;
    // The selected columns follow `stored`, so `take` reads each value by that position.
    std::string sql = fmt::format("SELECT {} FROM {}", join(stored(t), ", "), t.name);
    if (!order.empty()) sql += fmt::format(" ORDER BY {}", order);
    // Any database error while preparing or stepping is rethrown with the record's name and the
    // file's path.
    try {
        auto q = db.prepare(sql);
        while (q.step()) take(q);
    } catch (const DatabaseError& e) {
        throw DatabaseError(fmt::format(
            "the {} recorded in {} cannot be read ({}). If another program has the file open, close it and try "
            "again; otherwise the file is damaged: restore portfolio.sqlite from a backup.",
            t.what, db.path().string(), e.what()));
    }
}

std::optional<sqlite::Connection> owner_file() { return accountdb::open_existing(); }

Date checked_date(std::string_view text, std::string_view advice) {
    // The text is trimmed before parsing; the error message quotes the untrimmed text, shortened
    // to 40.
    auto d = dates::parse_iso_prefix(trim(text));
    if (!d) throw ValueError(fmt::format("'{}' is not a date. {}", truncate_utf8(text, 40), advice));
    return *d;
}

// Joins the values from index `from` onward with spaces: {"add", "AB", "12"} from 1 gives "AB 12".
// A `from` at or past the end gives "".
std::string words(const std::vector<std::string>& values, std::size_t from) {
    if (from >= values.size()) return "";
    return join(std::vector<std::string>(values.begin() + static_cast<std::ptrdiff_t>(from), values.end()), " ");
}

void install(CLI::App& root, const std::string& name, const std::string& about, std::vector<Verb> verbs,
             Listing listing) {
    // The values each option receives; they live as long as the command.
    auto given = std::make_shared<std::vector<std::vector<std::string>>>(verbs.size());
    // The verbs and the value vectors are shared with the callback, which outlives this call.
    // `given` is sized once and never resized, so the references handed to add_option stay valid.
    auto shared_verbs = std::make_shared<std::vector<Verb>>(std::move(verbs));
    auto& cmd = add_command(root, name, about, [given, shared_verbs, listing = std::move(listing)] {
        // Verbs are tried in order. The first one whose option received values runs, and any later
        // options are ignored. With too few values, it prints `too_few` and returns 1.
        for (std::size_t i = 0; i < shared_verbs->size(); ++i) {
            const auto& values = (*given)[i];
            if (values.empty()) continue;
            const Verb& verb = (*shared_verbs)[i];
            if (values.size() < verb.fewest) {
                say("{}", verb.too_few);
                return 1;
            }
            return verb.run(values);
        }
        // With no option given, prints the title, a dashed rule `listing.rule` characters long,
        // and the listing; `nothing` is printed when `show` returns false.
        say("{}", listing.title);
        say("{}", std::string(listing.rule, '-'));
        if (listing.show()) return 0;
        say("{}", listing.nothing);
        return 0;
    });
    for (std::size_t i = 0; i < shared_verbs->size(); ++i) {
        const Verb& verb = (*shared_verbs)[i];
        // Each option accepts from zero up to `verb.most` values.
        cmd.add_option(verb.option, (*given)[i], verb.help)->expected(0, verb.most);
    }
}

}  // namespace brelvik::record_store
