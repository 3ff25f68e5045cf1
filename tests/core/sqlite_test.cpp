/*
 * Tests the SQLite wrapper. A Connection opens an in-memory or file database, prepare compiles
 * exactly one statement, run binds its arguments as parameters, and step with typed getters reads
 * each row by column name. Transaction rolls back unless commit is called. Failures reported by
 * SQLite surface as DatabaseError, and an unknown column name as KeyError.
 */
#include "core/sqlite.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/paths.hpp"

namespace brelvik {
namespace {

using sqlite::Connection;
using sqlite::Transaction;

// A fresh in-memory database with one table; name is NOT NULL so the failure test can trip that
// constraint.
Connection with_table() {
    Connection db = Connection::memory();
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL, amount REAL)");
    return db;
}

TEST(Sqlite, BoundValuesStayValues) {
    Connection db = with_table();
    // A value that would end the statement and drop the table if it were pasted into the SQL.
    const std::string hostile = "x'); DROP TABLE t; --";
    db.prepare("INSERT INTO t (name, amount) VALUES (?, ?)").run(hostile, 1.5);
    // An empty optional binds as SQL NULL, so the second row's amount is NULL.
    db.prepare("INSERT INTO t (name, amount) VALUES (?, ?)").run("plain", std::optional<double>{});

    auto q = db.prepare("SELECT id, name, amount FROM t ORDER BY id");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.text("name"), hostile);
    EXPECT_DOUBLE_EQ(q.real("amount"), 1.5);
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.integer("id"), 2);
    EXPECT_EQ(q.optional_real("amount"), std::nullopt);
    // For the same NULL column, real reads 0.0 while optional_real reports nullopt.
    EXPECT_DOUBLE_EQ(q.real("amount"), 0.0);
    EXPECT_FALSE(q.step());
    EXPECT_THROW(q.index("missing"), KeyError);
    EXPECT_TRUE(db.has_table("t"));
}

TEST(Sqlite, RefusesTrailingStatementsAndReportsFailures) {
    Connection db = with_table();
    // A second statement after the first is refused; a trailing semicolon followed only by
    // whitespace is accepted.
    EXPECT_THROW(db.prepare("SELECT 1; DROP TABLE t"), DatabaseError);
    EXPECT_NO_THROW(db.prepare("SELECT 1;  "));
    EXPECT_THROW(db.prepare("SELECT * FROM nowhere"), DatabaseError);
    // NOT NULL violated: the failure names itself as a database error with SQLite's words.
    try {
        db.prepare("INSERT INTO t (name) VALUES (?)").run(std::nullopt);
        FAIL() << "NULL accepted";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.kind(), "DatabaseError");
        EXPECT_NE(std::string(e.what()).find("NOT NULL"), std::string::npos);
    }
    EXPECT_TRUE(db.has_table("t"));
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
    Connection db = with_table();
    {
        Transaction tx(db);
        db.prepare("INSERT INTO t (name) VALUES (?)").run("kept");
        tx.commit();
    }
    // The Transaction destructor runs while the exception unwinds, before the catch, and rolls
    // back the "lost" row.
    try {
        Transaction tx(db);
        db.prepare("INSERT INTO t (name) VALUES (?)").run("lost");
        throw ValueError("halfway");
    } catch (const ValueError&) {
    }
    // group_concat over the remaining rows gives exactly "kept" only if the second insert was
    // undone.
    auto q = db.prepare("SELECT group_concat(name) AS names FROM t");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.text("names"), "kept");
}

TEST(Sqlite, SecondWriterWaitsForTheBusyTimeoutThenFails) {
    auto file = paths::DATA() / "sqlite_test_busy.sqlite";
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::remove(file);
    Connection first(file);
    first.exec("CREATE TABLE t (id INTEGER PRIMARY KEY)");
    // This connection waits at most 50 ms for a lock before giving up.
    Connection second(file, sqlite::Open::ReadWrite, std::chrono::milliseconds(50));
    // holding keeps a transaction open on first until the test ends, and the test expects
    // beginning a transaction on second to need the lock first holds.
    Transaction holding(first);
    EXPECT_THROW(Transaction waiting(second), DatabaseError);
    // Opening a file in a folder that does not exist fails as DatabaseError, not as an OS error.
    EXPECT_THROW(Connection(paths::DATA() / "no-such-folder" / "x.sqlite"), DatabaseError);
}

}  // namespace
}  // namespace brelvik
