#include "frame/page_cache.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

#include "core/errors.hpp"
#include "core/workspace.hpp"

namespace brelvik::serve {

Registry::Registry(std::initializer_list<Page> pages) : Registry(std::vector<Page>(pages)) {}

Registry::Registry(std::vector<Page> pages) : pages_(std::move(pages)) {
    std::set<std::string> seen;
    for (const Page& page : pages_)
        if (!seen.insert(page.name).second)
            throw std::invalid_argument("the page " + page.name + " is registered twice: give each page one entry");
}

Registry::Registry(const std::map<std::string, Builder>& builders) {
    for (const auto& [name, builder] : builders) pages_.push_back(Page{name, builder});
}

std::vector<std::string> Registry::names() const {
    std::vector<std::string> out;
    for (const Page& page : pages_) out.push_back(page.name);
    return out;
}

const Page* Registry::find(const std::string& name) const {
    for (const Page& page : pages_)
        if (page.name == name) return &page;
    return nullptr;
}

double Registry::ttl(const std::string& name) const {
    const Page* page = find(name);
    return page ? page->ttl : DEFAULT_TTL;
}

Builder& Registry::operator[](const std::string& name) {
    for (Page& page : pages_)
        if (page.name == name) return page.build;
    pages_.push_back(Page{name, nullptr});
    return pages_.back().build;
}

double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

PageCache::PageCache(Registry pages, Clock clock, std::function<std::string()> workspace,
                     std::function<std::string()> account)
    : pages_(std::move(pages)), clock_(std::move(clock)), workspace_(std::move(workspace)), account_(std::move(account)) {
    if (!clock_) clock_ = wall_clock;
    if (!workspace_) workspace_ = [] { return workspace::DEFAULT().name; };
    if (!account_) account_ = [] { return workspace::DEFAULT().account_stamp(); };
}

// Tracked threads hold the cache by reference, so it must outlive them: wait for them all.
PageCache::~PageCache() {
    std::unique_lock guard(inflight_->m);
    inflight_->done.wait(guard, [&] { return inflight_->running == 0; });
}

CacheKey PageCache::key(const std::string& name) const { return {workspace_(), name}; }

bool PageCache::is_fresh(const Entry& e, const std::string& name) const { return clock_() - e.at < pages_.ttl(name); }

std::shared_ptr<std::mutex> PageCache::page_lock(const CacheKey& k) {
    std::lock_guard guard(lock_);
    auto& slot = build_locks_[k];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

namespace {

// FNV-1a over the page: an ETag that names the bytes, so an unchanged rebuild keeps it.
std::string etag_of(const std::string& bytes) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char out[24];
    std::snprintf(out, sizeof out, "\"%016llx\"", static_cast<unsigned long long>(h));
    return out;
}

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void PageCache::notice_account_change() {
    std::lock_guard account_guard(account_m_);
    double now = steady_seconds();
    if (now - account_checked_ < ACCOUNT_CHECK_EVERY) return;
    account_checked_ = now;
    std::string stamp;
    try {
        stamp = account_();
    } catch (...) {
        // An unreadable folder is not a change; the builds will say what is wrong with it.
        return;
    }
    if (account_seen_ && *account_seen_ != stamp) {
        std::lock_guard guard(lock_);
        epoch_ = clock_();
        forget_all();
    }
    account_seen_ = std::move(stamp);
}

void PageCache::forget_all() {
    state_.clear();
    failed_.clear();
}

std::exception_ptr PageCache::standing_failure(const CacheKey& k) const {
    auto found = failed_.find(k);
    if (found == failed_.end() || clock_() - found->second.at >= FAILED_TTL) return nullptr;
    return found->second.what;
}

std::shared_ptr<Entry> PageCache::make_entry(Json data, Renderer render, double t0) const {
    auto entry = std::make_shared<Entry>();
    std::string page = render ? render(data) : std::string();
    entry->etag = etag_of(page);
    entry->page = std::make_shared<const std::string>(std::move(page));
    entry->data = std::move(data);
    entry->render = std::move(render);
    entry->at = clock_();
    entry->t0 = t0;
    return entry;
}

bool PageCache::outdated(const CacheKey& k, double t0) const {
    auto found = page_epoch_.find(k);
    return t0 < epoch_ || (found != page_epoch_.end() && t0 < found->second);
}

bool PageCache::keep(const CacheKey& k, std::shared_ptr<Entry> entry) {
    if (outdated(k, entry->t0)) return false;
    auto existing = state_.find(k);
    if (existing != state_.end() && existing->second->t0 > entry->t0) return false;
    state_[k] = std::move(entry);
    failed_.erase(k);
    return true;
}

std::shared_ptr<const Entry> PageCache::get(const std::string& name, bool force, bool allow_stale) {
    notice_account_change();
    CacheKey k = key(name);
    {
        std::lock_guard guard(lock_);
        auto found = state_.find(k);
        if (found != state_.end() && !force) {
            if (is_fresh(*found->second, name)) return found->second;
            if (allow_stale) {
                // At most one revalidation per page, and none while a failed one still stands;
                // everyone else is served the old entry.
                if (!standing_failure(k) && building_.insert(k).second) track([this, name] { build_into_cache(name); });
                return found->second;
            }
        }
        if (found == state_.end() && !force)
            if (auto failure = standing_failure(k)) std::rethrow_exception(failure);
    }

    const Page* page = pages_.find(name);
    if (!page || !page->build) throw std::out_of_range("no builder for page " + name);

    auto mutex = page_lock(k);
    std::lock_guard page_guard(*mutex);
    if (!force) {
        std::lock_guard guard(lock_);
        auto found = state_.find(k);
        // Another request built it, or failed to, while this one waited for the page.
        if (found != state_.end() && is_fresh(*found->second, name)) return found->second;
        if (found == state_.end())
            if (auto failure = standing_failure(k)) std::rethrow_exception(failure);
    }
    double t0 = clock_();
    std::shared_ptr<Entry> entry;
    try {
        Built built = page->build(*this);
        entry = make_entry(std::move(built.data), std::move(built.render), t0);
    } catch (...) {
        std::lock_guard guard(lock_);
        // A failure from before the account changed says nothing about the account now.
        if (!outdated(k, t0)) failed_[k] = Failure{std::current_exception(), clock_()};
        throw;
    }
    std::lock_guard guard(lock_);
    if (!keep(k, entry)) {
        // Refused because the account changed meanwhile: the caller still gets what it built,
        // uncached, dated from when its build began.
        entry->at = t0;
        return entry;
    }
    return state_.at(k);
}

bool PageCache::store(const std::string& name, Json data, Renderer render, double t0) {
    try {
        CacheKey k = key(name);
        auto entry = make_entry(std::move(data), std::move(render), t0);
        std::lock_guard guard(lock_);
        return keep(k, std::move(entry));
    } catch (...) {
        // The caller keeps what it built and serves it uncached; only the cache misses out.
        log_fault("Keeping the " + name + " page", std::current_exception());
        return false;
    }
}

void PageCache::build_into_cache(const std::string& name) {
    CacheKey k;
    try {
        k = key(name);
        get(name, /*force=*/true);
    } catch (...) {
        // A failed revalidation keeps the stale entry, which is served until a build succeeds.
        log_fault("Rebuilding the " + name + " page", std::current_exception());
    }
    std::lock_guard guard(lock_);
    building_.erase(k);
}

void PageCache::invalidate_all() {
    std::lock_guard guard(lock_);
    epoch_ = clock_();
    forget_all();
}

void PageCache::exclusive(const std::function<void()>& work) {
    std::vector<CacheKey> keys;
    for (const std::string& name : pages_.names()) keys.push_back(key(name));
    std::sort(keys.begin(), keys.end());
    // Always in key order, so two callers can never hold each other's locks.
    std::vector<std::unique_lock<std::mutex>> held;
    for (const CacheKey& k : keys) held.emplace_back(*page_lock(k));
    invalidate_all();
    work();
    invalidate_all();
}

void PageCache::invalidate(const std::vector<std::string>& pages) {
    std::lock_guard guard(lock_);
    double now = clock_();
    for (const auto& page : pages) {
        CacheKey k{workspace_(), page};
        page_epoch_[k] = now;
        state_.erase(k);
        failed_.erase(k);
    }
}

void PageCache::rerender() {
    std::string active = workspace_();
    std::vector<std::pair<CacheKey, std::shared_ptr<const Entry>>> entries;
    {
        std::lock_guard guard(lock_);
        for (const auto& [k, entry] : state_)
            if (k.first == active && entry->render) entries.emplace_back(k, entry);
    }
    // Rendering runs outside lock_: a page takes as long as its renderer, and requests for
    // other pages must not wait on it.
    for (const auto& [k, old] : entries) {
        auto entry = std::make_shared<Entry>(*old);
        try {
            std::string page = old->render(old->data);
            entry->etag = etag_of(page);
            entry->page = std::make_shared<const std::string>(std::move(page));
        } catch (...) {
            log_fault("Rendering the " + k.second + " page again", std::current_exception());
            continue;
        }
        std::lock_guard guard(lock_);
        auto found = state_.find(k);
        if (found != state_.end() && found->second == old) found->second = std::move(entry);
    }
}

std::shared_ptr<const Entry> PageCache::peek(const std::string& name) {
    notice_account_change();
    CacheKey k = key(name);
    std::lock_guard guard(lock_);
    auto found = state_.find(k);
    return found == state_.end() ? nullptr : found->second;
}

bool PageCache::answers_at_once(const std::string& name) {
    if (peek(name)) return true;
    CacheKey k = key(name);
    std::lock_guard guard(lock_);
    return standing_failure(k) != nullptr;
}

bool PageCache::fresh(const std::string& name) {
    auto entry = peek(name);
    return entry && is_fresh(*entry, name);
}

std::vector<std::pair<std::string, std::pair<double, double>>> PageCache::state() const {
    std::string active = workspace_();
    std::vector<std::pair<std::string, std::pair<double, double>>> pages;
    std::lock_guard guard(lock_);
    double now = clock_();
    for (const auto& [k, entry] : state_) {
        if (k.first == active) pages.push_back({k.second, {now - entry->at, pages_.ttl(k.second)}});
    }
    return pages;
}

std::vector<CacheKey> PageCache::keys() const {
    std::vector<CacheKey> out;
    std::lock_guard guard(lock_);
    for (const auto& [k, entry] : state_) out.push_back(k);
    return out;  // a std::map iterates in sorted order
}

void PageCache::track(std::function<void()> work) {
    auto inflight = inflight_;
    {
        std::lock_guard guard(inflight->m);
        ++inflight->running;
    }
    std::thread([inflight, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            log_fault("A background build", std::current_exception());
        }
        std::lock_guard guard(inflight->m);
        --inflight->running;
        inflight->done.notify_all();
    }).detach();
}

bool PageCache::await_builds(double grace) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
    std::unique_lock guard(inflight_->m);
    return inflight_->done.wait_until(guard, deadline, [&] { return inflight_->running == 0; });
}

int PageCache::running() const {
    std::lock_guard guard(inflight_->m);
    return inflight_->running;
}

}  // namespace brelvik::serve
