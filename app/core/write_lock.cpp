#include "core/write_lock.hpp"

namespace brelvik {

std::mutex& owner_writes() {
    static std::mutex lock;
    return lock;
}

}  // namespace brelvik
