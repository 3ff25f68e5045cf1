#include "tax/corporate_actions.hpp"

#include <cmath>
#include <filesystem>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "tax/record_store.hpp"
#include "tax/taxengine.hpp"

namespace fs = std::filesystem;

namespace brelvik::corporate_actions {

namespace {

// A number written whole when it is within 1e-9 of one.
std::string number(double x) {
    if (std::fabs(x - std::round(x)) < 1e-9) return fmt::format("{}", static_cast<long long>(std::round(x)));
    return repr(x);
}

// Numbered rows, one per holding and day, with the ratio as a multiplier and as the notice words it.
const record_store::Table TABLE{"corporate_actions", "corporate actions",
                                {{"symbol", "TEXT NOT NULL"}, {"when_on", "TEXT NOT NULL"}, {"ratio", "REAL NOT NULL"},
                                 {"wording", "TEXT"}, {"note", "TEXT"}},
                                {"symbol", "when_on"}, "UNIQUE", "recorded_at", true};

Row row_of(const sqlite::Statement& q) { return {q.text(0), q.text(1), q.real(2), q.text(3), q.text(4), q.text(5)}; }

int add(const std::vector<std::string>& args) {
    double m = record(args[0], args[1], record_store::words(args, 2));
    say("Recorded {} {} {} (x{}).", trim(args[0]), args[1].substr(0, 10), describe_ratio(m), repr(m));
    return 0;
}

const record_store::Verb ADD{"--add", "SYMBOL DATE RATIO... (for example VAS 2023-09-15 2 for 1)", 3,
                             "Needs SYMBOL DATE RATIO.", -1, add};

int drop(const std::vector<std::string>& args) {
    forget(args[0], args[1]);
    say("Removed {} {}.", args[0], args[1]);
    return 0;
}

const record_store::Verb FORGET{"--forget", "SYMBOL DATE", 2, "Needs SYMBOL DATE.", -1, drop};

void print(const std::vector<Row>& rows) {
    for (const auto& r : rows) say("  {}  {:<12} {:<14} x{}", r.when_on, r.symbol, r.wording, repr(r.ratio));
}

constexpr const char* NOTHING =
    "  Nothing recorded. A split or consolidation changes how many units you hold without any\n"
    "  money moving, so a trade log never shows it. Record one with --add SYMBOL DATE RATIO.";

}  // namespace

void create_table(sqlite::Connection& db) { record_store::create(db, TABLE); }

double parse_ratio(std::string_view text) {
    static const std::regex form(R"(^\s*(\d+(?:\.\d+)?)\s*(?:-for-|for|:|/)\s*(\d+(?:\.\d+)?)\s*$)", std::regex::icase);
    std::string shown = truncate_utf8(text, 40);
    std::smatch m;
    std::string s(text.substr(0, 200));
    if (!std::regex_match(s, m, form))
        throw ValueError(fmt::format(
            "'{}' is not a ratio. Write it the way the notice does: '2 for 1' if you end up with two units for "
            "every one you held, or '1 for 50' for a consolidation where fifty become one.",
            shown));
    double a = std::stod(m[1].str());
    double b = std::stod(m[2].str());
    if (a <= 0.0 || b <= 0.0) throw ValueError("both sides of the ratio must be above zero");
    double multiplier = a / b;
    if (multiplier == 1.0) throw ValueError("'1 for 1' changes nothing, so there is nothing to record.");
    return multiplier;
}

std::string describe_ratio(double m) {
    if (m >= 1.0) return number(m) + " for 1";
    return "1 for " + number(1.0 / m);
}

double record(std::string_view symbol_in, std::string_view date, std::string_view ratio_text, std::string_view note) {
    std::string symbol(trim(symbol_in));
    if (symbol.empty()) throw ValueError("which holding is this for?");
    Date when = record_store::checked_date(date, "Write it as 2023-09-15 - the day the split took effect, which is what "
                                                 "decides whether a purchase made around then is adjusted or not.");
    double multiplier = parse_ratio(ratio_text);
    record_store::put(TABLE, symbol, dates::iso(when), multiplier, describe_ratio(multiplier),
                      truncate_utf8(note, 400));
    return multiplier;
}

void forget(std::string_view symbol, std::string_view date) {
    auto when = dates::parse_iso_prefix(date);
    record_store::remove(TABLE, trim(symbol), when ? dates::iso(*when) : std::string(date));
}

std::vector<Row> read(sqlite::Connection& db) {
    return record_store::read<Row>(db, TABLE, "when_on, symbol", row_of);
}

std::vector<Row> all_rows() { return record_store::recorded<Row>(TABLE, "when_on, symbol", row_of); }

int apply_to(Ledger& ledger, const std::optional<std::vector<Row>>& given) {
    std::vector<Row> rows = given ? *given : all_rows();
    if (rows.empty()) return 0;
    std::set<std::pair<std::string, std::string>> carried;
    for (const auto& t : ledger.txns)
        if (t.txn_type == "SPLIT" || t.txn_type == "CONSOLIDATION") carried.insert({t.symbol, t.trade_date.substr(0, 10)});
    int added = 0;
    for (const auto& r : rows) {
        std::pair<std::string, std::string> key{r.symbol, r.when_on.substr(0, 10)};
        if (carried.count(key)) continue;
        const Txn* first = nullptr;
        for (const auto& t : ledger.txns)
            if (t.symbol == r.symbol) {
                first = &t;
                break;
            }
        if (!first) continue;
        Txn split;
        split.symbol = r.symbol;
        split.trade_date = key.second;
        split.txn_type = "SPLIT";
        split.trade_currency = ledger.currency;
        split.fx_rate = 1.0;
        split.stream = first->stream;
        split.ratio = r.ratio;
        ledger.txns.push_back(std::move(split));
        carried.insert(key);
        ++added;
    }
    if (added > 0) {
        // Derived round trips are matched again with the split in place.
        std::erase_if(ledger.trades, [](const RoundTrip& t) { return t.derived; });
    }
    return added;
}

Ledger fold_recorded(Ledger ledger, const Workspace& ws) {
    fs::path file = ws.path("portfolio.sqlite");
    if (!fs::exists(file)) return ledger;
    auto db = taxengine::open_db(file);
    apply_to(ledger, read(db));
    return ledger;
}

namespace {

[[maybe_unused]] const bool folds_loaded_accounts = (accounts::set_recorded_actions(&fold_recorded), true);

}  // namespace

void install_command(CLI::App& root) {
    record_store::install(root, "corporate_actions", "Record splits and consolidations the statement does not show",
                          {ADD, FORGET},
                          record_store::listing<Row>("Corporate actions you have recorded", 58, NOTHING, all_rows,
                                                     print));
}

}  // namespace brelvik::corporate_actions
