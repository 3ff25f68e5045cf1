#pragma once
// The records the owner types in by hand (AMIT adjustments, franked dividends, the basis of a
// year, corporate actions), each a table in the owner's portfolio.sqlite named by a key the
// owner writes: recording under a key that is there already replaces that row. The store owns
// what every such record does alike (the writer lock, the refusal before the database exists,
// replacing and deleting by key, reading in an order, the console's recording, forgetting and
// listing); each record keeps its own rules, wording and columns, handed in as a `Table` and
// small functions.
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/dates.hpp"
#include "core/sqlite.hpp"

namespace brelvik::record_store {

struct Column {
    std::string_view name;
    std::string_view type;  // with its constraints, as CREATE TABLE writes them
};

struct Table {
    std::string_view name;
    // What the owner was about to record, for the refusal before the database exists.
    std::string_view what;
    // Written by `put` in this order, then the stamp.
    std::vector<Column> columns;
    // The columns that name one record.
    std::vector<std::string_view> key;
    // "UNIQUE" or "PRIMARY KEY", declaring the key after the columns; empty when a column's
    // own type declares it.
    std::string_view key_declared;
    // Where the time of recording goes (now on the owner's clock); always the last column.
    std::string_view stamp;
    // Rows carry a number of their own first ("id"), which nothing reads.
    bool numbered = false;
};

// The table's CREATE TABLE IF NOT EXISTS statement.
std::string schema(const Table& table);
void create(sqlite::Connection& db, const Table& table);

// Runs `change` on the owner's portfolio.sqlite under the writer lock. ValueError naming
// `table.what` when the file does not exist yet: a record needs the account read first.
void write(const Table& table, const std::function<void(sqlite::Connection&)>& change);

std::string insert_sql(const Table& table);
std::string delete_sql(const Table& table);

// Records one row: the values of `table.columns` in order (the stamp is added), replacing the
// row with the same key.
template <class... Values>
void put(const Table& table, const Values&... values) {
    if (sizeof...(Values) != table.columns.size())
        throw std::logic_error("put is given " + std::to_string(sizeof...(Values)) + " values for the " +
                               std::to_string(table.columns.size()) + " columns of " + std::string(table.name));
    write(table, [&](sqlite::Connection& db) { db.prepare(insert_sql(table)).run(values..., dates::now_local()); });
}

// Deletes the row with this key (the values of `table.key` in order); nothing when there is none.
template <class... Keys>
void remove(const Table& table, const Keys&... keys) {
    if (sizeof...(Keys) != table.key.size())
        throw std::logic_error("remove is given " + std::to_string(sizeof...(Keys)) + " values for the key of " +
                               std::string(table.name));
    write(table, [&](sqlite::Connection& db) { db.prepare(delete_sql(table)).run(keys...); });
}

// Calls `take` for every row in `order` (SQL written in the program), the statement's columns
// being `table.columns` and then the stamp. Nothing when the table does not exist: nothing has
// been recorded in that file. DatabaseError, saying what to do, when it exists but cannot be read.
void each(sqlite::Connection& db, const Table& table, std::string_view order,
          const std::function<void(const sqlite::Statement&)>& take);

template <class Row>
using Make = std::function<Row(const sqlite::Statement&)>;

template <class Row>
std::vector<Row> read(sqlite::Connection& db, const Table& table, std::string_view order, const Make<Row>& make) {
    std::vector<Row> rows;
    each(db, table, order, [&](const sqlite::Statement& q) { rows.push_back(make(q)); });
    return rows;
}

// The owner's portfolio.sqlite, or nothing when it does not exist yet.
std::optional<sqlite::Connection> owner_file();

// `read` from the owner's portfolio.sqlite; nothing when it does not exist yet.
template <class Row>
std::vector<Row> recorded(const Table& table, std::string_view order, const Make<Row>& make) {
    auto db = owner_file();
    if (!db) return {};
    return read(*db, table, order, make);
}

// The date at the start of `text`, blanks around it ignored; otherwise a ValueError that quotes
// the text, says it is not a date and goes on with `advice` (what to write, and why it matters).
Date checked_date(std::string_view text, std::string_view advice);

// --- the console command of a record

// One option of the command (--add, --set, --forget) and what it does with its values.
struct Verb {
    std::string option;
    std::string help;
    std::size_t fewest = 1;    // fewer values than this print `too_few` and exit 1
    std::string too_few;
    int most = -1;             // -1: no limit
    std::function<int(const std::vector<std::string>&)> run;
};

// What the command prints without an option.
struct Listing {
    std::string title;
    std::size_t rule = 58;  // hyphens under the title
    std::string nothing;  // printed when nothing is recorded
    // Prints the records; false when there are none.
    std::function<bool()> show;
};

// A listing of the records `rows` reads, printed by `print` unless there are none.
template <class Row>
Listing listing(std::string title, std::size_t rule, std::string nothing, std::function<std::vector<Row>()> rows,
                std::function<void(const std::vector<Row>&)> print) {
    return {std::move(title), rule, std::move(nothing), [rows = std::move(rows), print = std::move(print)] {
                auto found = rows();
                if (found.empty()) return false;
                print(found);
                return true;
            }};
}

// The values from `from` on, joined by spaces (a source or a ratio typed as several words).
std::string words(const std::vector<std::string>& values, std::size_t from);

// Adds command `name`: the first of `verbs` given on the command line runs, and with none of
// them the listing is printed.
void install(CLI::App& root, const std::string& name, const std::string& about, std::vector<Verb> verbs,
             Listing listing);

}  // namespace brelvik::record_store
