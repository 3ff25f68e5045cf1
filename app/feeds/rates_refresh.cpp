#include "feeds/rates_refresh.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/activity.hpp"
#include "core/console.hpp"
#include "feeds/fetch.hpp"
#include "feeds/fxrates.hpp"

namespace brelvik::rates_refresh {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// What is known of one data folder's rate files between loads.
struct Folder {
    std::map<std::string, std::optional<Date>> needed;  // currency -> the latest day a statement needs
    std::optional<Clock::time_point> failed_at;          // the last fetch that wrote nothing
    std::string failure;                                  // and why
    std::optional<Date> early_tried;                      // the day a series that ends early was last fetched for
    std::optional<Date> stale_tried;                      // the day the background refresh last tried
    std::string settled;  // the needs and files last found to call for no fetch (see `stamp`)
};

std::mutex& state_lock() {
    static std::mutex m;
    return m;
}

std::map<std::string, Folder>& folders() {
    static std::map<std::string, Folder> all;
    return all;
}

// One fetch at a time: a second caller waits and then finds the files written.
std::mutex& fetch_lock() {
    static std::mutex m;
    return m;
}

std::string key_of(const Workspace& ws) { return ws.shared_root.lexically_normal().string(); }

// The needs and the rate files' sizes and times: every account load asks, and while none of
// them changed the answer is the one found last, without reading the files again.
std::string stamp(const Workspace& ws, const std::map<std::string, std::optional<Date>>& needed) {
    std::string out;
    for (const auto& [code, through] : needed) out += code + (through ? dates::iso(*through) : "-") + ";";
    for (std::string_view name : {fxrates::WIDE_FILE, fxrates::USD_FILE}) {
        std::error_code ec;
        fs::path file = ws.path(name);
        auto size = fs::file_size(file, ec);
        if (ec) {
            out += "|none";
            continue;
        }
        auto when = fs::last_write_time(file, ec).time_since_epoch().count();
        out += fmt::format("|{}:{}", size, when);
    }
    return out;
}

std::optional<Date> last_day(const fxrates::Table& table, std::string_view code) {
    if (auto span = table.covers(code)) return span->second;
    return std::nullopt;
}

// The table on disk, or an empty one when the files cannot be read: either way there is
// nothing to read a statement with, and the fetch that follows rewrites them.
fxrates::Table on_disk(const Workspace& ws) {
    try {
        return fxrates::load(ws);
    } catch (const std::exception& unreadable) {
        log_line("The rate files in {} could not be read: {}", ws.shared_root.string(), describe(unreadable));
        return fxrates::Table();
    }
}

Fetched fetch_now(const Workspace& ws) {
    activity::Doing doing{std::string(FETCHING)};
    // Nothing is printed: a command or page that needed the rates says what came of it, through
    // the reasons of whatever was left out for want of them.
    Fetched fetched = fetch_files(ws);
    std::lock_guard guard(state_lock());
    Folder& f = folders()[key_of(ws)];
    if (fetched.written) {
        f.failed_at.reset();
        f.failure.clear();
    } else {
        f.failed_at = Clock::now();
        f.failure = fetched.failure;
    }
    return fetched;
}

std::string currency_words(std::string_view code) {
    if (code == "USD") return "US dollars";
    return std::string(code);
}

}  // namespace

void need(const Workspace& ws, std::string_view code, const std::optional<Date>& through) {
    std::lock_guard guard(state_lock());
    std::optional<Date>& day = folders()[key_of(ws)].needed[std::string(code)];
    if (through && (!day || *day < *through)) day = through;
}

CaughtUp catch_up(const Workspace& ws) {
    CaughtUp out;
    std::map<std::string, std::optional<Date>> needed;
    auto settled = [&] {
        std::lock_guard guard(state_lock());
        const Folder& f = folders()[key_of(ws)];
        needed = f.needed;
        return needed.empty() || f.settled == stamp(ws, needed);
    };
    // Every account load asks; one whose rates are settled never waits on a fetch under way
    // (the background refresh of stale rates can take the fetcher's whole time-out).
    if (settled()) return out;
    std::lock_guard one_fetch(fetch_lock());
    if (settled()) return out;  // a fetch that just ended may have settled it
    const std::string now_stamp = stamp(ws, needed);
    fxrates::Table table = on_disk(ws);
    const Date today = dates::today();
    bool missing = false, early = false;
    for (const auto& [code, through] : needed) {
        if (code == "AUD") continue;
        std::optional<Date> last = last_day(table, code);
        if (!last) missing = true;
        else if (through && dates::days_between(*last, *through) > fxrates::STALE_DAYS) early = true;
    }
    {
        std::lock_guard guard(state_lock());
        Folder& f = folders()[key_of(ws)];
        if (missing) {
            if (f.failed_at && Clock::now() - *f.failed_at < std::chrono::seconds(RETRY_SECONDS)) return out;
        } else if (early) {
            if (f.early_tried == today) return out;
            f.early_tried = today;
        } else {
            f.settled = now_stamp;
            return out;
        }
    }
    out.attempted = true;
    out.written = fetch_now(ws).written;
    return out;
}

std::string want_of_rates(const Workspace& ws, std::string_view code) {
    std::string failure;
    {
        std::lock_guard guard(state_lock());
        auto it = folders().find(key_of(ws));
        if (it != folders().end()) failure = it->second.failure;
    }
    std::string tried = failure.empty()
                            ? "Brelvik fetches them from the Reserve Bank of Australia by itself when it can reach it"
                            : "Brelvik tried to fetch them from the Reserve Bank of Australia, but " + failure;
    return fmt::format(
        "its amounts are in {} and putting them in Australian "
        "dollars needs the Reserve Bank's daily rates, which are not in the data folder. {}. Connect to the "
        "internet and open this page again, or run `brelvik fxrates --update`, or put {} (date,rate in Australian "
        "dollars per {}) in the data folder {}",
        currency_words(code), tried, fxrates::USD_FILE, code == "USD" ? "US dollar" : std::string(code),
        ws.shared_root.string());
}

bool refresh_if_stale(const Workspace& ws) {
    std::lock_guard one_fetch(fetch_lock());
    const Date today = dates::today();
    fxrates::Table table = on_disk(ws);
    std::optional<Date> last = last_day(table, "USD");
    // No file is no stale file: a statement that needs one asks for it when it is read.
    if (!last || dates::days_between(*last, today) <= fxrates::STALE_DAYS) return false;
    {
        std::lock_guard guard(state_lock());
        Folder& f = folders()[key_of(ws)];
        if (f.stale_tried == today) return false;
        f.stale_tried = today;
    }
    return fetch_now(ws).written;
}

std::optional<std::string> stale_note(const Workspace& ws) {
    std::optional<Date> last = last_day(on_disk(ws), "USD");
    if (!last) return std::nullopt;
    long age = dates::days_between(*last, dates::today());
    if (age <= fxrates::STALE_DAYS) return std::nullopt;
    return fmt::format(
        "The exchange rates in {} end on {}, {} days ago: amounts dated after it are converted at that day's rate. "
        "Brelvik fetches newer ones from the Reserve Bank once a day when it can reach it "
        "(`brelvik fxrates --update` does it now).",
        fxrates::USD_FILE, dates::iso(*last), age);
}

}  // namespace brelvik::rates_refresh
