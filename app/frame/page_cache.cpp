#include "frame/page_cache.hpp"

#include <algorithm>
#include <chrono>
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

PageCache::PageCache(Registry pages, Clock clock, std::function<std::string()> workspace)
    : pages_(std::move(pages)), clock_(std::move(clock)), workspace_(std::move(workspace)) {
    if (!clock_) clock_ = wall_clock;
    if (!workspace_) workspace_ = [] { return workspace::DEFAULT().name; };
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

std::shared_ptr<const Entry> PageCache::get(const std::string& name, bool force, bool allow_stale) {
    CacheKey k = key(name);
    {
        std::lock_guard guard(lock_);
        auto found = state_.find(k);
        if (found != state_.end() && !force) {
            if (is_fresh(*found->second, name)) return found->second;
            if (allow_stale) {
                // At most one revalidation per page; everyone else is served the old entry.
                if (building_.insert(k).second) track([this, name] { build_into_cache(name); });
                return found->second;
            }
        }
    }

    const Page* page = pages_.find(name);
    if (!page || !page->build) throw std::out_of_range("no builder for page " + name);

    auto mutex = page_lock(k);
    std::lock_guard page_guard(*mutex);
    if (!force) {
        std::lock_guard guard(lock_);
        auto found = state_.find(k);
        // Another request built it while this one waited for the page.
        if (found != state_.end() && is_fresh(*found->second, name)) return found->second;
    }
    double t0 = clock_();
    Built built = page->build(*this);
    if (!store(name, built.data, built.render, t0)) {
        // Refused because the account changed meanwhile: the caller still gets what it built,
        // uncached, dated from when its build began.
        auto own = std::make_shared<Entry>();
        own->data = std::move(built.data);
        own->render = std::move(built.render);
        own->at = t0;
        own->t0 = t0;
        return own;
    }
    std::lock_guard guard(lock_);
    return state_.at(k);
}

bool PageCache::store(const std::string& name, Json data, Renderer render, double t0) {
    try {
        CacheKey k = key(name);
        std::lock_guard guard(lock_);
        double page_epoch = 0.0;
        if (auto found = page_epoch_.find(k); found != page_epoch_.end()) page_epoch = found->second;
        if (t0 < epoch_ || t0 < page_epoch) return false;
        auto existing = state_.find(k);
        if (existing != state_.end() && existing->second->t0 > t0) return false;
        auto entry = std::make_shared<Entry>();
        entry->data = std::move(data);
        entry->render = std::move(render);
        entry->at = clock_();
        entry->t0 = t0;
        state_[k] = std::move(entry);
        return true;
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
    state_.clear();
}

void PageCache::invalidate(const std::vector<std::string>& pages) {
    std::lock_guard guard(lock_);
    double now = clock_();
    for (const auto& page : pages) {
        CacheKey k{workspace_(), page};
        page_epoch_[k] = now;
        state_.erase(k);
    }
}

std::shared_ptr<const Entry> PageCache::peek(const std::string& name) const {
    CacheKey k = key(name);
    std::lock_guard guard(lock_);
    auto found = state_.find(k);
    return found == state_.end() ? nullptr : found->second;
}

bool PageCache::fresh(const std::string& name) const {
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
