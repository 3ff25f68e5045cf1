#pragma once
// The locks over the owner's files. Every read-change-write of them (an upload, a confirmed
// import, a hand-entered record, a settings change) holds owner_writes(), whichever layer makes
// the write, so two of them never share a pending file or a register; and the file it changes
// is locked across processes too (FileLock), so a second program on the same data folder (a
// console command, a server started by mistake) cannot lose a write between a read and a write.
#include <filesystem>
#include <mutex>
#include <string>

namespace brelvik {

std::mutex& owner_writes();

// An exclusive flock on "<file>.lock" beside `file`, held until destroyed; waits for any other
// holder, in this process or another. A thread that already holds the lock of the same file
// takes it again at once (the read inside a read-change-write locks too). OSError when the lock
// file cannot be made or locked.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    std::string lock_file_;
    int fd_ = -1;  // -1 when an outer holder on this thread took the lock
};

}  // namespace brelvik
