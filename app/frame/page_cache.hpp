#pragma once
// The page cache: each page's gathered data and renderer, kept in memory with a lifetime per
// page. A visit past the lifetime is answered from the old entry while one rebuild runs behind
// it, and a build that began before the account changed never overwrites one that came after.
//
// Locking: `lock_` guards every map here and is held only for short map operations, never
// while a builder runs or while waiting for a page's own mutex. A page's mutex is held for the
// whole of a build of that page and is always taken before `lock_`, never after.
#include <atomic>
#include <exception>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace brelvik::serve {

// Lifetime of a page's entry, in seconds, for a page registered without one.
inline constexpr double DEFAULT_TTL = 900;

inline constexpr double FIRST_BUILD_WAIT = 2.5;
// A failed build answers every request for this long (seconds) before it is tried again, unless
// the account changes or a rebuild is asked for: a page that fails costs one build, not one per
// visit and per auto-refresh.
inline constexpr double FAILED_TTL = 60;
// The account's files are looked at no more often than this (seconds), so a statement replaced
// by hand is noticed at once without a directory listing on every request.
inline constexpr double ACCOUNT_CHECK_EVERY = 0.1;
inline constexpr double EXIT_GRACE = 8.0;
inline constexpr double WARM_DELAY = 3.0;

using Renderer = std::function<std::string(const Json&)>;

// What a builder hands back: the data it gathered and the renderer that presents it.
struct Built {
    Json data;
    Renderer render;
};

class PageCache;
// A builder takes nothing of the request; it gets the cache so that a page built from another
// (the overview reads what the portfolio build writes) can ask for that page first.
using Builder = std::function<Built(PageCache&)>;

// One cached page: its name, what builds it, and how long a built entry stays fresh (seconds).
struct Page {
    std::string name;
    Builder build;
    double ttl = DEFAULT_TTL;
};

// The pages a server caches. The frame knows none of them: the program hands its registry in.
// Their order is the order of every loop over all pages (the health list, a refresh of all, the
// warm start, the poller), so it is also the order they are rebuilt in.
class Registry {
public:
    Registry() = default;
    // Refuses a name given twice.
    Registry(std::initializer_list<Page> pages);
    explicit Registry(std::vector<Page> pages);
    // Builders alone: in name order, each with the default lifetime.
    Registry(const std::map<std::string, Builder>& builders);

    std::vector<Page>::const_iterator begin() const { return pages_.begin(); }
    std::vector<Page>::const_iterator end() const { return pages_.end(); }
    std::vector<std::string> names() const;
    const Page* find(const std::string& name) const;
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    // The page's lifetime; DEFAULT_TTL for a name not registered.
    double ttl(const std::string& name) const;
    // The page's builder, for replacing it; a name not registered is added last with the
    // default lifetime, as a map would add it.
    Builder& operator[](const std::string& name);

private:
    std::vector<Page> pages_;
};

// A built page: rendered once, when stored, and answered as these bytes until it is rebuilt.
struct Entry {
    Json data;
    Renderer render;
    std::shared_ptr<const std::string> page;
    std::string etag;  // quoted, as the header carries it
    double at = 0.0;   // when stored: the page's age counts from here
    double t0 = 0.0;   // when the build that produced it started reading data
};

// Wall-clock seconds with fraction; tests substitute their own.
using Clock = std::function<double()>;
double wall_clock();

using CacheKey = std::pair<std::string, std::string>;  // (workspace name, page name)

class PageCache {
public:
    // `workspace` names the active account; it is asked on every lookup and never taken from
    // a request, so no request can reach another account's pages. `account` fingerprints the
    // files the account's figures are read from (by default the active workspace's
    // `account_stamp`); when it changes, every page goes as if the account had been replaced.
    PageCache(Registry pages, Clock clock = wall_clock, std::function<std::string()> workspace = nullptr,
              std::function<std::string()> account = nullptr);
    ~PageCache();
    PageCache(const PageCache&) = delete;
    PageCache& operator=(const PageCache&) = delete;

    bool has_builder(const std::string& name) const { return pages_.contains(name); }
    const Registry& pages() const { return pages_; }
    double now() const { return clock_(); }
    CacheKey key(const std::string& name) const;

    // The page's entry: fresh at once; stale at once with one background rebuild started; or
    // built now (waiting for a build already running, whose failure it shares). Throws what
    // the builder or renderer threw, and goes on throwing it for FAILED_TTL unless forced.
    std::shared_ptr<const Entry> get(const std::string& name, bool force = false, bool allow_stale = true);

    // Renders and stores a finished build unless the account changed after it started or a
    // newer build already landed. Never throws. True when stored.
    bool store(const std::string& name, Json data, Renderer render, double t0);

    // Runs the builder and stores its result. A failure keeps the old entry, and a fault is
    // logged (log_fault): nobody waits on a background rebuild to be told.
    void build_into_cache(const std::string& name);

    // The account changed: every page's entry goes, and no build that started earlier is kept.
    void invalidate_all();
    // Some of the active account's pages changed: their entries go, and builds of them that
    // started earlier are refused too.
    void invalidate(const std::vector<std::string>& pages);
    // Runs `work` while no build of the active account's pages runs: every page's build lock is
    // taken first (waiting for builds in flight, which may write the account's files), and every
    // entry goes before and after, so nothing built from what `work` removes is kept. For
    // deleting the account's files.
    void exclusive(const std::function<void()>& work);

    // A presentation setting changed (the display level, show everything): every entry of the
    // active account is rendered again from the data it holds, with new bytes and a new ETag,
    // and its age unchanged; no builder runs. An entry whose render now fails stays as it was
    // and the fault is logged. An entry replaced by a newer build meanwhile is left to it.
    void rerender();

    // The entry as it is now, without building; nullptr when there is none.
    std::shared_ptr<const Entry> peek(const std::string& name);
    // Whether get() would answer at once: an entry, or a failure still standing.
    bool answers_at_once(const std::string& name);
    bool fresh(const std::string& name);

    // The active workspace's cached pages: name -> (age in seconds, lifetime).
    std::vector<std::pair<std::string, std::pair<double, double>>> state() const;
    // Every cache key, sorted.
    std::vector<CacheKey> keys() const;

    // Runs `work` on a tracked background thread, so the exit wait can give it time to finish.
    // A failure that escapes `work` is logged as a fault.
    void track(std::function<void()> work);
    // Waits for tracked threads until none is left or `grace` seconds have passed in all.
    // True when all finished.
    bool await_builds(double grace = EXIT_GRACE);
    int running() const;

private:
    struct Failure {
        std::exception_ptr what;
        double at = 0.0;
    };

    std::shared_ptr<std::mutex> page_lock(const CacheKey& key);
    bool is_fresh(const Entry& e, const std::string& name) const;
    // Renders the build into an entry; throws what the renderer throws.
    std::shared_ptr<Entry> make_entry(Json data, Renderer render, double t0) const;
    // Whether a build that started at t0 began before the account or this page last changed.
    // Under lock_.
    bool outdated(const CacheKey& k, double t0) const;
    // Keeps the entry unless the account changed after t0 or a newer build landed. Under lock_.
    bool keep(const CacheKey& k, std::shared_ptr<Entry> entry);
    // The standing failure for k, or null. Under lock_.
    std::exception_ptr standing_failure(const CacheKey& k) const;
    void forget_all();  // under lock_
    // Drops every page when the account's files changed since the last look.
    void notice_account_change();

    Registry pages_;
    Clock clock_;
    std::function<std::string()> workspace_;
    std::function<std::string()> account_;

    mutable std::mutex lock_;
    std::map<CacheKey, std::shared_ptr<const Entry>> state_;
    std::set<CacheKey> building_;
    std::map<CacheKey, std::shared_ptr<std::mutex>> build_locks_;
    double epoch_ = 0.0;
    std::map<CacheKey, double> page_epoch_;
    std::map<CacheKey, Failure> failed_;

    // The account's fingerprint as last seen, and when it was taken (steady seconds).
    std::mutex account_m_;
    std::optional<std::string> account_seen_;
    double account_checked_ = -1e300;

    // Tracked threads are detached; this counts them so the exit wait knows when all are done.
    struct Inflight {
        std::mutex m;
        std::condition_variable done;
        int running = 0;
    };
    std::shared_ptr<Inflight> inflight_ = std::make_shared<Inflight>();
};

}  // namespace brelvik::serve
