#include "core/activity.hpp"

#include <mutex>
#include <utility>

namespace brelvik::activity {

namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::string& words() {
    static std::string w;
    return w;
}

}  // namespace

std::string current() {
    std::lock_guard guard(lock());
    return words();
}

Doing::Doing(std::string now) {
    std::lock_guard guard(lock());
    previous_ = std::exchange(words(), std::move(now));
}

Doing::~Doing() {
    std::lock_guard guard(lock());
    words() = std::move(previous_);
}

}  // namespace brelvik::activity
