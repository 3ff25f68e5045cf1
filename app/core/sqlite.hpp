#pragma once
// A small RAII layer over SQLite for every module that keeps a database. Values only ever
// reach SQL as bound parameters: statements are prepared from text written in the program,
// one statement per prepare, and everything outside that text is bound.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace brelvik {

// SQLite refused: a constraint, a missing table, a locked or unreadable file.
class DatabaseError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "DatabaseError"; }
};

namespace sqlite {

// How long a connection waits for another connection's lock before giving up.
inline constexpr std::chrono::milliseconds BUSY_TIMEOUT{5000};

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as SQLite numbers them.
    Statement& bind(int index, std::nullopt_t);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    template <std::integral T>
    Statement& bind(int index, T value) { return bind_integer(index, static_cast<std::int64_t>(value)); }
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, std::nullopt);
    }

    // Binds the arguments to parameters 1, 2, ... in order.
    template <class... Args>
    Statement& bind_all(const Args&... args) {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    // Advances to the next row: true while a row is ready, false once the statement is done.
    bool step();
    // Back to the start with every parameter cleared, ready to be bound again.
    void reset();
    // Resets, binds the arguments and runs the statement to its end (for writes).
    template <class... Args>
    void run(const Args&... args) {
        reset();
        bind_all(args...);
        while (step()) {
        }
    }

    int columns() const;
    std::string column_name(int column) const;
    // Column number of a result column by name; KeyError when the statement has none of that name.
    int index(std::string_view name) const;

    // The current row's values by column number (from 0) or name. NULL reads as 0, 0.0 or ""
    // from the plain getters and as nothing from the optional ones.
    bool is_null(int column) const;
    // SQLite's storage class of the current row's value, for copying rows whose columns the
    // program does not know in advance.
    enum class Type { Null, Integer, Real, Text, Blob };
    Type type(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::int64_t> optional_integer(int column) const;
    std::optional<double> optional_real(int column) const;
    std::optional<std::string> optional_text(int column) const;

    bool is_null(std::string_view name) const { return is_null(index(name)); }
    std::int64_t integer(std::string_view name) const { return integer(index(name)); }
    double real(std::string_view name) const { return real(index(name)); }
    std::string text(std::string_view name) const { return text(index(name)); }
    std::optional<std::int64_t> optional_integer(std::string_view name) const { return optional_integer(index(name)); }
    std::optional<double> optional_real(std::string_view name) const { return optional_real(index(name)); }
    std::optional<std::string> optional_text(std::string_view name) const { return optional_text(index(name)); }

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement& bind_integer(int index, std::int64_t value);
    void check_bind(int rc, int index);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

enum class Open { ReadWriteCreate, ReadWrite, ReadOnly };

class Connection {
public:
    // Opens (and by default creates) the file; its folder must exist. Waits up to `busy` for
    // another connection's lock. Foreign keys are the caller's to switch on.
    explicit Connection(const std::filesystem::path& file, Open mode = Open::ReadWriteCreate,
                        std::chrono::milliseconds busy = BUSY_TIMEOUT);
    // A private database that lives as long as the connection.
    static Connection memory();

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // One statement; text after it is refused, so nothing can ride along behind it.
    Statement prepare(std::string_view sql);
    // Fixed SQL written in the program (schema, pragmas), several statements allowed.
    // Never build this text from a value: values go through prepare and bind.
    void exec(const std::string& sql);

    std::int64_t last_insert_rowid() const;
    bool has_table(std::string_view name);
    const std::filesystem::path& path() const { return path_; }
    sqlite3* handle() const { return db_; }

private:
    Connection() = default;
    sqlite3* db_ = nullptr;
    std::filesystem::path path_;
};

// A transaction that rolls back when the scope ends without commit(), so a failure halfway
// leaves the database as it was. IMMEDIATE takes the write lock at once, so two writers wait
// on the busy timeout instead of failing when the second one upgrades.
class Transaction {
public:
    enum class Begin { Deferred, Immediate };
    explicit Transaction(Connection& db, Begin begin = Begin::Immediate);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Connection& db_;
    bool open_ = true;
};

}  // namespace sqlite
}  // namespace brelvik
