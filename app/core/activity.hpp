#pragma once
// What the program is doing right now that the owner is waiting on and no page names, such as
// fetching a table a statement needs before it can be read. Whoever shows progress (the
// rebuild box) reads it; whoever does the work names it for as long as it lasts.
#include <string>

namespace brelvik::activity {

// The words of the innermost piece of work under way, or "" when there is none.
std::string current();

// Names a piece of work until it goes out of scope. Nested pieces are shown innermost first
// and the outer one again once the inner one ends.
class Doing {
public:
    explicit Doing(std::string words);
    ~Doing();
    Doing(const Doing&) = delete;
    Doing& operator=(const Doing&) = delete;

private:
    std::string previous_;
};

}  // namespace brelvik::activity
