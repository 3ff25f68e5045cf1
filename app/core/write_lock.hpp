#pragma once
// The one lock over the owner's files. Every read-change-write of them (an upload, a confirmed
// import, a hand-entered record, a settings change) holds it, whichever layer makes the write,
// so two of them never share a pending file or a register.
#include <mutex>

namespace brelvik {

std::mutex& owner_writes();

}  // namespace brelvik
