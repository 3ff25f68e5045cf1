/*
 * Runs the rebuild after an account change on one tracked worker. start either launches work
 * through cache_.track or, while a worker runs, only sets again so that worker loops for one more
 * round. work walks order(), forces each page and files it under done or failed while holding m_.
 * status and status_json hand out copies. When a round ends with no again pending, running is
 * cleared and idle_ wakes wait_idle.
 */
#include "frame/rebuild.hpp"

#include <chrono>
#include <cmath>

#include "core/activity.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "frame/page_cache.hpp"
#include "frame/special_pages.hpp"
#include "present/upcoming.hpp"
#include "present/webshell.hpp"

namespace brelvik::serve {

Rebuild::Rebuild(PageCache& cache, std::vector<std::string> order) : cache_(cache), order_(std::move(order)) {}

std::vector<std::string> Rebuild::order() const {
    std::vector<std::string> pages;
    for (const std::string& name : order_)
        if (cache_.has_builder(name) && !upcoming::BY_SLUG().count(name)) pages.push_back(name);
    return pages;
}

void Rebuild::start() {
    {
        std::lock_guard guard(m_);
        if (status_.running) {
            status_.again = true;
            return;
        }
        // A fresh status drops the last run's results; started is set only here, so elapsed spans
        // every round of this run.
        status_ = RebuildStatus{};
        status_.running = true;
        status_.started = cache_.now();
    }
    cache_.track([this] { work(); });
}

void Rebuild::work() {
    for (;;) {
        for (const std::string& page : order()) {
            {
                std::lock_guard guard(m_);
                status_.current = page;
            }
            std::string failure;
            try {
                quiet([&] { cache_.get(page, /*force=*/true); });
            } catch (...) {
                auto caught = std::current_exception();
                // A page answered by a state (no statement, not addressed to this filer) was
                // rebuilt into that answer; only a fault is a failure, and an empty page because
                // every account was left out, which the owner must hear of.
                Standing standing = standing_of(caught);
                if (standing == Standing::fault) {
                    log_fault("Rebuilding the " + page + " page", caught);
                    failure = describe(caught);
                } else if (standing == Standing::no_statement) {
                    std::vector<std::string> left_out = left_out_of(message_of(caught));
                    // A no-statement answer with nobody left out counts as done.
                    if (!left_out.empty()) failure = join(left_out, "\n");
                }
            }
            std::lock_guard guard(m_);
            if (failure.empty())
                status_.done.push_back(page);
            else
                status_.failed.emplace_back(page, failure);
        }
        std::lock_guard guard(m_);
        // This test and the clearing of running share the lock with start's check, so a start
        // arriving now is either seen here as again or finds running false and launches a new
        // worker; it is never lost.
        if (!status_.again) {
            status_.running = false;
            status_.current.clear();
            status_.finished = cache_.now();
            idle_.notify_all();
            return;
        }
        // Only the round's lists reset; started stays from the first round.
        status_.again = false;
        status_.done.clear();
        status_.failed.clear();
    }
}

RebuildStatus Rebuild::status() const {
    std::lock_guard guard(m_);
    return status_;
}

Json Rebuild::status_json() const {
    RebuildStatus s = status();
    Json failed = Json::array();
    for (const auto& [page, error] : s.failed) failed.push_back({{"page", page}, {"error", error}});
    std::vector<std::string> pages = order();
    Json titles = Json::object();
    for (const std::string& page : pages) {
        auto found = webshell::TITLES().find(page + ".html");
        titles[page] = found != webshell::TITLES().end() ? found->second : page_title(page);
    }
    double elapsed = 0;
    // The difference is rounded to tenths: started 100.0 and now 112.34 give 123.4, rounded to
    // 123, so 12.3 seconds.
    if (s.started > 0) elapsed = std::round(((s.running ? cache_.now() : s.finished) - s.started) * 10) / 10;
    return Json{{"running", s.running},     {"done", s.done},     {"current", s.current},
                {"failed", failed},         {"started", s.started}, {"finished", s.finished},
                {"again", s.again},         {"order", pages},     {"titles", titles},
                {"elapsed", std::max(0.0, elapsed)}, {"activity", activity::current()}};
}

bool Rebuild::wait_idle(double seconds) const {
    std::unique_lock guard(m_);
    // The predicate guards against spurious wakeups; on timeout this returns false while a worker
    // still runs.
    return idle_.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return !status_.running; });
}

}  // namespace brelvik::serve
