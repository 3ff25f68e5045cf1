#pragma once
// The background rebuild after the account changed: one worker forces each page of the
// rebuild order in turn, so the browser can name the page being rebuilt. A request while it
// runs only asks for one more round, so rebuilds never overlap and a quick second import is
// still picked up.
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace brelvik::serve {

class PageCache;

// The pages an account change rebuilds, in order. A page not registered, or planned and not
// built yet, is left out of a round: there is nothing of it to rebuild.
inline const std::vector<std::string> REBUILD_ORDER = {"portfolio", "overview", "tax"};

struct RebuildStatus {
    bool running = false;
    std::vector<std::string> done;  // rebuilt in the current round
    std::string current;            // being rebuilt now, or empty
    std::vector<std::pair<std::string, std::string>> failed;  // page, "<kind>: <message>"
    double started = 0;   // wall-clock seconds; 0 before the first rebuild
    double finished = 0;  // 0 while running
    bool again = false;   // another rebuild was asked for while this one ran
};

class Rebuild {
public:
    explicit Rebuild(PageCache& cache, std::vector<std::string> order = REBUILD_ORDER);

    // Starts the worker, or asks the running one for another round.
    void start();
    RebuildStatus status() const;
    // The status with "order", "titles" and "elapsed", as /api/rebuild/status answers it.
    Json status_json() const;
    // The pages of the order that a round rebuilds.
    std::vector<std::string> order() const;
    // Waits until no worker runs or `seconds` pass; true when idle.
    bool wait_idle(double seconds) const;

private:
    void work();

    PageCache& cache_;
    std::vector<std::string> order_;
    mutable std::mutex m_;
    mutable std::condition_variable idle_;
    RebuildStatus status_;
};

}  // namespace brelvik::serve
