#include "account/etoro_adapter.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace brelvik {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> CLOSED_REQUIRED = {"Position ID", "Open Date", "Close Date", "Profit(USD)", "Copied From"};
const std::vector<std::string> ACTIVITY_REQUIRED = {"Date", "Type", "Details", "Amount", "Realized Equity"};

}  // namespace

// ---- the adapter ----------------------------------------------------------------------------

EtoroAdapter::EtoroAdapter() {
    key = "etoro";
    name = "eToro";
    file_types = {".xlsx"};
    signature = {"Closed Positions", "Account Activity", "Account Summary"};
    internal_moves = "eToro Money wallet transfers";
    currency = "USD";
}

Detection EtoroAdapter::detect(const fs::path& path) const {
    Detection d;
    if (lower(path.extension().string()) != ".xlsx") {
        d.detail = "not .xlsx";
        return d;
    }
    std::optional<std::vector<std::string>> signed_with;  // the sheet names, once they are eToro's
    try {
        tables::Workbook book(path);
        std::vector<std::string> found = book.sheet_names();
        std::vector<std::string> missing;
        for (const auto& s : signature)
            if (!book.has_sheet(s)) missing.push_back(s);
        if (!missing.empty()) {
            d.found = found;
            d.detail = "missing sheet(s): " + join(missing, ", ");
            return d;
        }
        signed_with = found;
        std::vector<std::string> lacking;
        for (const auto& [sheet, columns] : {std::pair{std::string("Closed Positions"), CLOSED_REQUIRED},
                                             std::pair{std::string("Account Activity"), ACTIVITY_REQUIRED}}) {
            if (!book.has_sheet(sheet)) continue;
            Table head = book.sheet(sheet, 1);
            std::vector<std::string> absent;
            for (const auto& c : columns)
                if (!head.has(c)) absent.push_back(c);
            if (!absent.empty()) lacking.push_back(fmt::format("{} is missing {}", sheet, join(absent, ", ")));
        }
        d.found = found;
        if (!lacking.empty()) {
            d.detail = "sheet names match, but the columns do not — " + join(lacking, "; ");
            return d;
        }
        d.ok = true;
        d.broker = key;
        d.detail = fmt::format("{} sheets, expected columns present", found.size());
    } catch (const std::exception& e) {
        // The error's kind, then what it says, so a hostile or broken file is named for what it is.
        d = Detection{};
        d.detail = fmt::format("could not open: {} - {}", kind_of(e), e.what());
        if (signed_with) {
            d.found = signed_with;
            d.damaged = true;
            d.detail = fmt::format("its sheets are an eToro statement's, but a sheet could not be read ({} - {})",
                                   kind_of(e), e.what());
        }
    }
    return d;
}

Ledger EtoroAdapter::load(const fs::path& path, const std::optional<fxrates::Table>& rates, bool refresh) const {
    return etoro_adapter::build(path, rates, refresh);
}

void EtoroAdapter::forget_cached() const { etoro_adapter::forget_cached(); }

std::optional<fs::path> EtoroAdapter::statement_in(const Workspace& ws) const { return ws.statement(); }

namespace etoro_adapter {

// ---- caches ---------------------------------------------------------------------------------

namespace {

struct SheetCache {
    std::mutex lock;
    std::string path;
    long long mtime = 0;
    std::uintmax_t size = 0;
    std::shared_ptr<const Sheets> sheets;
};

SheetCache& sheet_cache() {
    static SheetCache cache;
    return cache;
}

long long mtime_ns(const fs::path& p, std::error_code& ec) {
    auto t = fs::last_write_time(p, ec);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// With `strict`, a workbook that cannot be opened or a sheet that cannot be parsed raises its
// own error (a zip bomb is named as one) instead of reading as empty tables. Without it, each
// table that could not be read is empty and carries the reason, which the conversion raises.
std::shared_ptr<const Sheets> read_sheets(const fs::path& path, bool strict = false) {
    auto sheets = std::make_shared<Sheets>();
    for (auto name : SHEETS) (*sheets)[std::string(name)];
    auto give_up = [&](std::string_view name, const std::exception& e) {
        Table& t = (*sheets)[std::string(name)];
        t = Table{};
        t.unreadable = e.what();
    };
    try {
        tables::Workbook book(path);
        for (auto name : SHEETS) {
            try {
                if (book.has_sheet(name)) (*sheets)[std::string(name)] = book.sheet(name);
            } catch (const std::exception& e) {
                if (strict) throw;
                give_up(name, e);
            }
        }
    } catch (const std::exception& e) {
        if (strict) throw;
        for (auto name : SHEETS) give_up(name, e);
    }
    return sheets;
}

struct LedgerCache {
    std::mutex lock;
    std::string key;
    std::optional<Ledger> ledger;
};

LedgerCache& ledger_cache() {
    static LedgerCache cache;
    return cache;
}

// The same statement read with a different rate table is a different Ledger.
std::string table_key(const std::optional<fxrates::Table>& table) {
    if (!table) return "data-folder";
    auto usd = table->series.find("USD");
    if (usd == table->series.end() || usd->second.dates.empty()) return "placeholder";
    const auto& series = usd->second;
    double sum = 0;
    for (double r : series.rates) sum += r;
    return fmt::format("{}:{}:{}:{}", series.dates.size(), dates::iso(series.dates.front()),
                       dates::iso(series.dates.back()), repr(sum));
}

}  // namespace

// The cached sheets of `path` when they are current, else nothing.
std::shared_ptr<const Sheets> cached_sheets(const fs::path& path) {
    std::error_code ec1, ec2;
    long long mtime = mtime_ns(path, ec1);
    auto size = fs::file_size(path, ec2);
    if (ec1 || ec2) return nullptr;
    auto& cache = sheet_cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.sheets && cache.path == path.string() && cache.mtime == mtime && cache.size == size) return cache.sheets;
    return nullptr;
}

std::shared_ptr<const Sheets> load(const fs::path& path) {
    std::error_code ec1, ec2;
    long long mtime = mtime_ns(path, ec1);
    auto size = fs::file_size(path, ec2);
    if (ec1 || ec2) return read_sheets(path);
    auto& cache = sheet_cache();
    std::string key = path.string();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.sheets && cache.path == key && cache.mtime == mtime && cache.size == size) return cache.sheets;
    }
    auto sheets = read_sheets(path);
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.path = key;
    cache.mtime = mtime;
    cache.size = size;
    cache.sheets = sheets;
    return sheets;
}

void forget_cached() {
    {
        auto& cache = sheet_cache();
        std::lock_guard<std::mutex> guard(cache.lock);
        cache.sheets.reset();
        cache.path.clear();
    }
    auto& cache = ledger_cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.ledger.reset();
    cache.key.clear();
}

Ledger build(const fs::path& path, const std::optional<fxrates::Table>& table, bool refresh) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) resolved = path;
    long long mtime = mtime_ns(path, ec);
    std::string key = ec ? std::string() : fmt::format("{}\n{}\n{}", resolved.string(), mtime, table_key(table));
    auto& cache = ledger_cache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (!refresh && !key.empty() && cache.ledger && cache.key == key) return *cache.ledger;
        // Let a stale entry go before reading, so two statements are never held at once.
        cache.ledger.reset();
        cache.key.clear();
    }
    Ledger l;
    {
        // The sheets of a statement already loaded are used as they are; otherwise they are
        // read for this conversion alone and freed once the Ledger exists, because the Ledger
        // cache already keeps what they become.
        std::shared_ptr<const Sheets> sheets = cached_sheets(path);
        if (!sheets) sheets = read_sheets(path, true);
        l = from_sheets(*sheets, table);
    }
    if (!key.empty()) {
        std::lock_guard<std::mutex> guard(cache.lock);
        cache.key = key;
        cache.ledger = l;
    }
    return l;
}

}  // namespace etoro_adapter
}  // namespace brelvik
