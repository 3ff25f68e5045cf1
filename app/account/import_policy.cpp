#include "account/import_policy.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "feeds/fxrates.hpp"
#include "feeds/rates_refresh.hpp"

namespace brelvik::import_policy {

namespace fs = std::filesystem;

namespace {

// Long enough for any export's name, short enough that the pending and set-aside prefixes
// and a copy's number still fit the file system's limit on a name.
constexpr std::size_t LONGEST_NAME = 200;

bool has_suffix(std::string_view name, std::string_view suffix) {
    std::string lowered = lower(name);
    return lowered.size() > suffix.size() && lowered.ends_with(suffix);
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::optional<std::string> unusable(const std::string& name) {
    if (name.size() > LONGEST_NAME) return "the name is too long";
    return accounts::refusal(name);
}

bool readable_suffix(std::string_view name) {
    return std::any_of(workspace::IMPORT_SUFFIXES.begin(), workspace::IMPORT_SUFFIXES.end(),
                       [&](std::string_view s) { return has_suffix(name, s); });
}

fs::path hold(const fs::path& stored, const std::string& name, const Workspace& ws) {
    fs::path pending = ws.ensure().user_root / (std::string(PENDING) + name);
    fs::rename(stored, pending);
    return pending;
}

std::optional<fs::path> pending_file(std::string_view temp, const Workspace& ws) {
    if (!temp.starts_with(PENDING)) return std::nullopt;
    if (unusable(std::string(temp.substr(PENDING.size())))) return std::nullopt;
    fs::path pending = ws.user_root / temp;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(pending, ec))) return std::nullopt;
    return pending;
}

std::vector<fs::path> superseded(const Workspace& ws, const std::string& keep, const fs::path& pending) {
    std::set<std::string> registered;
    for (const accounts::Entry& e : accounts::read(ws)) registered.insert(e.file);
    static constexpr std::array<std::string_view, 4> STATEMENTS = {".xlsx", ".xls", ".xlsm", ".csv"};
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(ws.user_root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!fs::is_regular_file(it->symlink_status(type_ec)) || it->path() == pending) continue;
        std::string name = it->path().filename().string();
        if (name == keep || registered.count(name)) continue;
        if (!std::any_of(STATEMENTS.begin(), STATEMENTS.end(), [&](std::string_view s) { return has_suffix(name, s); }))
            continue;
        if (std::any_of(workspace::SUPERSEDED.begin(), workspace::SUPERSEDED.end(),
                        [&](std::string_view p) { return name.starts_with(p); }))
            continue;
        try {
            Workspace::kind(name);
            continue;  // the application's own file: never a statement
        } catch (const Unclassified&) {
            // Nobody classified it, so it is a statement: an uploaded export always is.
        }
        out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<fs::path> set_aside(const fs::path& file) {
    fs::path folder = file.parent_path();
    std::string name = file.filename().string();
    fs::path target = folder / (std::string(SET_ASIDE) + name);
    std::string stem = file.stem().string(), ext = file.extension().string();
    for (int k = 2; present(target); ++k) target = folder / fmt::format("{}{}-{}{}", SET_ASIDE, stem, k, ext);
    std::error_code ec;
    fs::rename(file, target, ec);
    if (ec) {
        // The worst case is an old file left beside the new one; the newest is the one read.
        log_line("Could not set {} aside: {}", name, ec.message());
        return std::nullopt;
    }
    return target;
}

namespace {

struct Kept {
    fs::path path;
    fs::file_time_type written;
    std::uintmax_t bytes = 0;
};

// "previous-x-2.csv" and "previous-x.csv" are copies of "x.csv".
std::string copy_of(std::string_view name) {
    std::string original(name.substr(SET_ASIDE.size()));
    fs::path p(original);
    std::string stem = p.stem().string(), ext = p.extension().string();
    auto dash = stem.rfind('-');
    if (dash != std::string::npos && dash + 1 < stem.size() &&
        std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(dash) + 1, stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return stem.substr(0, dash) + ext;
    return original;
}

void drop(const Kept& file, std::vector<std::string>& removed) {
    std::error_code ec;
    if (fs::remove(file.path, ec))
        removed.push_back(file.path.filename().string());
    else if (ec)
        log_line("Could not remove {}: {}", file.path.string(), ec.message());
}

}  // namespace

std::vector<std::string> sweep(const Workspace& ws, const std::optional<fs::path>& keep, fs::file_time_type now) {
    std::vector<Kept> pending, copies;
    std::error_code ec;
    for (fs::directory_iterator it(ws.user_root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!fs::is_regular_file(it->symlink_status(entry_ec)) || (keep && it->path() == *keep)) continue;
        std::string name = it->path().filename().string();
        bool waiting = name.starts_with(PENDING) && readable_suffix(name);  // not a ".part" still arriving
        bool set_aside = name.starts_with(SET_ASIDE);
        if (!waiting && !set_aside) continue;
        Kept file{it->path(), fs::last_write_time(it->path(), entry_ec), fs::file_size(it->path(), entry_ec)};
        if (entry_ec) continue;
        (waiting ? pending : copies).push_back(std::move(file));
    }
    auto newest_first = [](const Kept& a, const Kept& b) {
        return a.written != b.written ? a.written > b.written : a.path > b.path;
    };
    std::vector<std::string> removed;

    std::sort(pending.begin(), pending.end(), newest_first);
    std::uintmax_t room = PENDING_ROOM;
    if (keep) {
        std::error_code size_ec;
        auto kept = fs::file_size(*keep, size_ec);
        room = size_ec || kept >= room ? 0 : room - kept;
    }
    std::uintmax_t taken = 0;
    bool full = false;  // once one does not fit, every older one goes too
    for (const Kept& file : pending) {
        full = full || taken + file.bytes > room;
        if (!full && now - file.written < PENDING_LIFETIME)
            taken += file.bytes;
        else
            drop(file, removed);
    }

    std::sort(copies.begin(), copies.end(), newest_first);
    std::map<std::string, std::size_t> of_each;
    std::size_t in_all = 0;
    for (const Kept& file : copies) {
        std::size_t& seen = of_each[copy_of(file.path.filename().string())];
        if (seen < KEEP_SET_ASIDE && in_all < MOST_SET_ASIDE) {
            ++seen;
            ++in_all;
        } else {
            drop(file, removed);
        }
    }
    return removed;
}

Checked check_statement(const Adapter& reader, const fs::path& pending) {
    Checked out;
    Ledger account;
    const Workspace& rates_folder = workspace::DEFAULT();  // where the readers take their rates from
    try {
        try {
            account = reader.load(pending);
        } catch (const MissingRates&) {
            // The statement said what it needs; fetch it and read the statement again.
            rates_refresh::catch_up(rates_folder);
            try {
                account = reader.load(pending);
            } catch (const MissingRates& still) {
                // Kept all the same, so that it is read as soon as the rates come, but only once it
                // reads soundly without them: what is kept must be a statement, not just a file.
                out.rates_missing = rates_refresh::want_of_rates(rates_folder, still.currency());
                account = reader.load(pending, fxrates::Table());
            }
        }
    } catch (...) {
        auto failure = std::current_exception();
        out.refused = fmt::format("Read as {}, but parsing failed: {}: {}", reader.name, kind_of(failure),
                                  message_of(failure));
        return out;
    }
    // Rates that end well before the statement's last entry are brought up to date now, so the
    // pages built from it next do not convert its latest months at an old rate.
    if (!out.rates_missing) rates_refresh::catch_up(rates_folder);
    std::vector<std::string> problems = ledger::validate(account.txns);
    if (!problems.empty()) {
        std::string error = fmt::format("Read as {}, but {} rows failed validation:", reader.name, problems.size());
        for (std::size_t i = 0; i < problems.size() && i < 6; ++i) error += "\n  " + problems[i];
        out.refused = std::move(error);
        return out;
    }
    out.transactions = account.txns.size();
    return out;
}

std::vector<std::string> accept_statement(const fs::path& pending, const std::string& name, const Workspace& ws) {
    const fs::path folder = ws.user_root;
    accounts::RegisterLock lock(ws);
    // A recognised statement replaces every registered account; each file stays beside it.
    std::vector<std::string> replaced;
    std::vector<accounts::Entry> entries = accounts::read(ws);
    for (const accounts::Entry& e : entries) {
        replaced.push_back(e.display_name());
        if (unusable(e.file)) continue;  // the register is the owner's file: only plain names are touched
        fs::path file = folder / e.file;
        if (present(file) && file != pending && e.file != name) set_aside(file);
    }
    if (!entries.empty()) accounts::clear(ws);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string other = it->path().filename().string();
        std::error_code type_ec;
        if (!fs::is_regular_file(it->symlink_status(type_ec)) || !has_suffix(other, ".xlsx") || it->path() == pending)
            continue;
        if (other.starts_with(PENDING) || other.starts_with(SET_ASIDE) || other.starts_with("~$")) continue;
        // An older statement of the same name is kept too: the new one must not overwrite it.
        set_aside(it->path());
    }
    fs::path final_path = folder / name;
    if (present(final_path)) set_aside(final_path);
    fs::rename(pending, final_path);
    return replaced;
}

Mapped accept_mapped(const fs::path& pending, std::string file, const tabular::Mapping& mapping,
                     const std::string& broker, const std::string& currency, const std::string& account,
                     const Workspace& ws) {
    Mapped out;
    try {
        out.result = tabular::MappedTable(mapping, broker, currency).read(pending);
    } catch (...) {
        // The kind alone tells the owner nothing they can act on; the reader's words say what to do.
        auto failure = std::current_exception();
        out.refused = fmt::format("Could not read the file with that mapping: {}: {}", kind_of(failure),
                                  truncate_utf8(message_of(failure), 300));
        return out;
    }
    if (out.result.ledger.txns.empty() && out.result.ledger.cash.empty()) {
        out.refused =
            "That mapping produced no transactions at all. Check the Buy or sell column - if none of its values are "
            "recognised, every row is skipped.";
        return out;
    }

    std::string chosen = account.empty() ? broker : account;
    const fs::path folder = ws.user_root;
    accounts::RegisterLock lock(ws);
    std::vector<accounts::Entry> before = accounts::read(ws);
    // A file of that name read as another account stays that account's: this one gets a
    // numbered name of its own, so the two are read alongside rather than one over the other.
    auto someone_elses = [&](const std::string& name) {
        return std::any_of(before.begin(), before.end(),
                           [&](const accounts::Entry& e) { return e.file == name && e.display_name() != chosen; });
    };
    if (someone_elses(file)) {
        fs::path wanted(file);
        std::string candidate;
        for (int k = 2; candidate.empty() || someone_elses(candidate) || present(folder / candidate); ++k)
            candidate = fmt::format("{}-{}{}", wanted.stem().string(), k, wanted.extension().string());
        file = candidate;
    }
    for (const fs::path& old : superseded(ws, file, pending)) set_aside(old);
    fs::path final_path = folder / file;
    // The same file uploaded again to change its mapping: the copy it replaces stays beside it.
    if (present(final_path)) set_aside(final_path);
    fs::rename(pending, final_path);

    for (const accounts::Entry& e : before)
        if (e.display_name() == chosen) out.replaced.push_back(e.display_name());
    accounts::save(file, mapping, broker, currency, mapping.profile, out.result.rows,
                   static_cast<long long>(out.result.skipped.size()), account, ws);
    out.file = std::move(file);
    return out;
}

}  // namespace brelvik::import_policy
