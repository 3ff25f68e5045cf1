#pragma once
// Fills portfolio.sqlite from a loaded account. `populate` is the one writer of the account
// tables; the eToro reader's rows and any Ledger (through `rows`) reach it in the same shape,
// so the two routes cannot disagree about a cost base. Every population builds a new file
// beside the old one and renames it over, carrying the owner's own tables across.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/ledger.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/write_lock.hpp"
#include "feeds/fxrates.hpp"
#include "tax/taxengine.hpp"

namespace brelvik {

// A trade whose currency has no exchange rate on its date. The message names the currency
// and what the rate files on disk cover.
class Unconvertible : public ValueError {
public:
    using ValueError::ValueError;
    std::string kind() const override { return "Unconvertible"; }
};

}  // namespace brelvik

namespace brelvik::accountdb {

// Journal first, reviews after the decisions they refer to, then the hand-entered records.
inline constexpr std::array<std::string_view, 7> OWN_TABLES = {
    "decisions", "decision_reviews", "amit_adjustments", "tax_basis", "corporate_actions", "franking",
    "transfer_answers"};
inline constexpr std::array<std::string_view, 2> CGT_STREAMS = {"SHARES", "CRYPTO"};
inline constexpr std::array<std::pair<std::string_view, int>, 2> STREAM_ACCOUNT = {{{"SHARES", 1}, {"CRYPTO", 2}}};

// What an instrument is called and the stream it trades on.
struct Instrument {
    std::string name;
    std::string stream;
};
using Instruments = std::map<std::string, Instrument>;

// Counts of `rows`; `build` adds the rebuild's. `substituted` counts kept foreign-currency
// trades dated before the rate series of their currency begins: they carry the series' first
// rate (or a rate the reader carried), not one of their own day.
struct Stats {
    int SHARES = 0;
    int CRYPTO = 0;
    int CFD = 0;
    int corporate = 0;
    int dropped_cfd = 0;
    int converted = 0;
    int substituted = 0;
    std::string substituted_before;  // the first date of the series those trades precede
    std::string substituted_currency;
    std::optional<taxengine::RebuildCounts> rebuilt;
};
Json to_json(const Stats& stats);
// The sentence that says how many trades carry a substitute rate; nothing when none do.
std::optional<std::string> substitute_note(const Stats& stats);

struct Rows {
    std::vector<Txn> txns;
    // The account each row came from (txns[i]'s), as the Accounts page names it: what pairs a
    // transfer out with the transfer in that brought the same units into another account.
    std::vector<std::string> origin;
    Instruments instruments;
    Stats stats;
};

// The Ledger's transactions as rows for `populate`, each with its Australian-dollar rate
// resolved; contracts for difference dropped and counted. Unconvertible for a trade without a rate.
Rows rows(const Ledger& ledger, const fxrates::Table& rates = fxrates::Table());

// Writes the account tables of `db` afresh and carries the own tables across; derives nothing.
void populate(const std::filesystem::path& db, const std::vector<Txn>& txns, const Instruments& instruments,
              std::string_view entity = "INDIVIDUAL", std::string_view broker = "eToro",
              std::string_view currency = "USD", std::string_view source = "ETORO");

// `populate` and `rebuild` in one step, for a caller that has its rows already (the eToro
// importer): the file is swapped in only with its parcels derived. Like `build`, it records a
// sale beyond the parcels (`taxengine::Shortfall::Record`) rather than refusing the account.
taxengine::RebuildCounts populate_and_rebuild(const std::filesystem::path& db, const std::vector<Txn>& txns,
                                              const Instruments& instruments, std::string_view method = "FIFO",
                                              std::string_view entity = "INDIVIDUAL", std::string_view broker = "eToro",
                                              std::string_view currency = "USD", std::string_view source = "ETORO");

// Counts, into `stats`, rows of `txns` that carry a substitute rate under `rates`.
void count_substitutes(Stats& stats, const std::vector<Txn>& txns, const fxrates::Table& rates);

// `rows`, `populate` and `rebuild` in one step, under the writer lock: nothing outside ever sees
// transactions without their parcels. A sale beyond the units bought is recorded without a cost
// base (`taxengine::Shortfall::Record`), so one export that starts after a purchase does not stop
// the rest of the account's figures. Without a ledger the owner's account is loaded; without a
// rate source, the exchange-rate tables on disk (`fxrates::default_rates`).
Stats build(const std::filesystem::path& db, const std::optional<Ledger>& ledger = std::nullopt,
            std::string_view entity = "INDIVIDUAL", const std::optional<fxrates::Table>& rates = std::nullopt,
            std::string_view method = "FIFO");

// The owner's tax database (or `db`) as `build` leaves it for `ledger`, populated only when what
// it is made from changed since this process last populated that file: the rows (the account as
// `rates` convert it), the entity, the method, or the file itself (a hand-entered record written
// into it, another process's population). Every builder that reads the parcels calls this first,
// so none depends on another page having been built. The database's path.
std::filesystem::path ensure(const Ledger& ledger, const fxrates::Table& rates, std::string_view entity = "INDIVIDUAL",
                             std::string_view method = "FIFO",
                             const std::optional<std::filesystem::path>& db = std::nullopt);

// Currencies a trade can be imported in, ascending, AUD included.
std::vector<std::string> convertible(const std::optional<fxrates::Table>& rates = std::nullopt);

// The eToro workbook's rows directly and through its Ledger, compared row by row.
Json compare(const std::optional<fxrates::Table>& rates = std::nullopt);

// Serialises every writer of one database file: a mutex within the process and a lock on a
// file beside the database across processes. Population, the hand-entered stores and the
// journal take it for each write, so a record saved during a population is not lost by it.
class WriteLock {
public:
    explicit WriteLock(const std::filesystem::path& db);
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    std::unique_lock<std::recursive_mutex> inner_;
    std::optional<FileLock> file_;  // taken by the outermost holder on this thread
};

// The hand-entered stores' way into the owner's portfolio.sqlite. `open_store` refuses when the
// file does not exist yet, naming `what` the owner was about to record; `open_existing` gives
// nothing then, for listings.
sqlite::Connection open_store(std::string_view what);
std::optional<sqlite::Connection> open_existing();
std::filesystem::path store_path();

void install_command(CLI::App& root);

}  // namespace brelvik::accountdb
