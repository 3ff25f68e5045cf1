/*
 * Streams a multipart upload to disk while it arrives. upload_sink returns a factory that builds
 * one Sink per request. Each Sink holds the target folder, the file cap, the shared done callback,
 * a multipart Reader when the Content-Type carries a boundary, and the declared Content-Length.
 * Body chunks go through write to the Reader. The Reader's head, data and end events send the
 * first `file` part into a private file and collect small named parts into Upload::fields, and
 * they return false once a bound is broken. finish then settles Upload::cut, hands the Upload to
 * done and deletes whatever is still at the private name; the destructor also deletes it if finish
 * never runs.
 */
#include "frame/upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "frame/multipart.hpp"

namespace brelvik::upload {

namespace {

namespace fs = std::filesystem;

// Unique per request, and beginning with a dot so no listing of the folder takes it for a
// statement while it is still arriving.
std::string private_name() {
    std::random_device random;
    // The second draw is XORed into the low half of the shifted first draw. The value is then
    // printed as exactly 16 lowercase hex digits, the only form partial_upload accepts.
    std::uint64_t value = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    return fmt::format(".incoming-{:016x}.part", value);
}

// Only a header made wholly of decimal digits that fits in 64 bits counts. An empty value, a sign,
// trailing text or an overflow gives nullopt. For example, "12ab" parses 12 but stops short of the
// end, so it is refused.
std::optional<std::uint64_t> content_length(const http::Request& head) {
    std::string text = head.get_header_value("Content-Length");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The Reader's callbacks capture this. A copied Sink would therefore have events calling into the
// original, which is why copying is deleted.
class Sink : public http::BodySink {
public:
    Sink(fs::path folder, std::uint64_t max_file, std::shared_ptr<const UploadDone> done, std::optional<std::string> boundary,
         std::optional<std::uint64_t> declared)
        : folder_(std::move(folder)), max_file_(max_file), done_(std::move(done)) {
        upload_.declared = declared;
        if (boundary)
            reader_.emplace(*boundary, multipart::Events{[this](const multipart::PartHead& h) { return on_head(h); },
                                                         [this](std::string_view d) { return on_data(d); },
                                                         [this] { return on_end(); }});
    }
    ~Sink() override { discard(); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    bool write(std::string_view chunk) override {
        // Not multipart/form-data: nothing in it can be read, so none of it is.
        return reader_ && reader_->feed(chunk);
    }

    // The cut is settled in order of precedence: the sink's own cut (which carries cut_why), then
    // the server's over_limit or malformed, then a Reader that saw broken framing or never reached
    // the closing boundary. The file is closed first, so done sees every byte that was written.
    void finish(const http::Request& head, http::Cut cut, http::Response& res) override {
        close_file();
        if (own_cut_ != http::Cut::none) {
            upload_.cut = own_cut_;
        } else if (cut == http::Cut::over_limit || cut == http::Cut::malformed) {
            upload_.cut = cut;
        } else if (reader_ && (reader_->malformed() || !reader_->complete())) {
            upload_.cut = http::Cut::malformed;
        }
        // A form sent with no file chosen still carries an empty `file` part with no name.
        if (upload_.filename && upload_.filename->empty() && upload_.bytes == 0) {
            discard();
            upload_.filename.reset();
        }
        // stored is set only while a private file still exists. The empty-file case just above has
        // already cleared path_.
        if (!path_.empty()) upload_.stored = path_;
        (*done_)(upload_, head, res);
        // If done renamed the file away, this removal finds nothing. Its error is ignored.
        discard();
    }

private:
    enum class Part { none, file, field, skipped };

    // Only the first `file` part is stored. A later one fails the path_ and filename checks and is
    // skipped. A `file` part with no file name still opens a file, with filename "", which finish
    // treats as no file chosen when it stays empty.
    bool on_head(const multipart::PartHead& head) {
        if (head.name == "file" && path_.empty() && !upload_.filename) {
            open_file();
            upload_.filename = head.filename.value_or("");
            part_ = Part::file;
        } else if (!head.filename && !head.name.empty()) {
            // The count is checked when a field begins, so the 33rd distinct field is refused. A
            // repeated name does not grow the map, and on_end keeps its first value.
            if (upload_.fields.size() >= MAX_FIELDS)
                return cut(http::Cut::malformed,
                           fmt::format("The form carried more than {} fields; an upload sends the file and a few "
                                       "choices.",
                                       MAX_FIELDS));
            field_name_ = head.name;
            field_.clear();
            part_ = Part::field;
        } else {
            part_ = Part::skipped;  // another file, or a part with no name
        }
        return true;
    }

    bool on_data(std::string_view data) {
        if (part_ == Part::field) {
            // The bound covers the whole field across chunks. A field reaching 4097 bytes is cut,
            // and the message gives MAX_FIELD / 1024, which is 4 KB.
            if (field_.size() + data.size() > MAX_FIELD)
                return cut(http::Cut::malformed,
                           fmt::format("The form's field \"{}\" was longer than {} KB.", field_name_, MAX_FIELD / 1024));
            field_.append(data);
        } else if (part_ == Part::file) {
            // One byte past the cap is kept, to show the file was larger than allowed.
            std::uint64_t room = max_file_ + 1 - upload_.bytes;
            std::string_view taken = data.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, data.size())));
            write_all(taken);
            upload_.bytes += taken.size();
            if (upload_.bytes > max_file_) return cut(http::Cut::over_limit);
        }
        return true;
    }

    // Data for skipped parts was ignored. Only a finished field is recorded, and emplace leaves an
    // earlier value under the same name untouched.
    bool on_end() {
        if (part_ == Part::field) upload_.fields.emplace(field_name_, std::move(field_));
        part_ = Part::none;
        return true;
    }

    // Returns false so each callback can end with it. over_limit passes no words, so cut_why stays
    // empty for it.
    bool cut(http::Cut why, std::string words = {}) {
        own_cut_ = why;
        upload_.cut_why = std::move(words);
        return false;
    }

    // An error from create_directories is ignored. A folder that cannot be made shows up as the
    // failure of open instead. O_EXCL with mode 0600 creates a new file readable only by its
    // owner. Only EEXIST leads to another name, up to 8 names; any other error stops at once.
    void open_file() {
        std::error_code ec;
        fs::create_directories(folder_, ec);
        int error = 0;
        for (int attempt = 0; attempt < 8; ++attempt) {
            fs::path path = folder_ / private_name();
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                path_ = std::move(path);
                return;
            }
            error = errno;
            if (error != EEXIST) break;
        }
        throw OSError(fmt::format("could not store the upload in {} ({}). Check that the folder exists and can be written to.",
                                  folder_.string(), std::strerror(error)));
    }

    // Loops because write may take only part of the buffer, and retries after a signal interrupts
    // it. Any other failure, or a write of zero bytes, throws OSError.
    void write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw OSError(fmt::format("could not write the upload to {} ({}). Check that the disk has room.",
                                          path_.string(), std::strerror(errno)));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Safe to call twice: fd_ is reset to -1, and a later call then does nothing.
    void close_file() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Whatever is still at the private name: `done` moved it if it wanted it.
    void discard() {
        close_file();
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove(path_, ec);
        path_.clear();
    }

    fs::path folder_;
    std::uint64_t max_file_;
    std::shared_ptr<const UploadDone> done_;
    std::optional<multipart::Reader> reader_;
    Upload upload_;
    // Stays none until a callback cuts the body, and takes precedence over the server's cut in
    // finish.
    http::Cut own_cut_ = http::Cut::none;
    Part part_ = Part::none;
    std::string field_name_;
    std::string field_;
    // Empty means no private file exists, either because none was opened or because it was
    // discarded.
    fs::path path_;
    int fd_ = -1;
};

}  // namespace

bool partial_upload(std::string_view name) {
    constexpr std::string_view head = ".incoming-", tail = ".part";
    // The name must be exactly 31 characters: ".incoming-", 16 hex digits and ".part". Only
    // lowercase digits count, matching the {:016x} format of private_name.
    if (name.size() != head.size() + 16 + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return false;
    std::string_view hex = name.substr(head.size(), 16);
    return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

http::SinkFactory upload_sink(std::function<fs::path()> folder, std::uint64_t max_file, UploadDone done) {
    // The callback is kept once, behind a shared pointer to const, and every Sink from this
    // factory shares it.
    auto shared = std::make_shared<const UploadDone>(std::move(done));
    return [folder = std::move(folder), max_file, shared](const http::Request& head) -> std::unique_ptr<http::BodySink> {
        // folder() is called for each request, so the target folder can differ from one upload to
        // the next.
        auto sink = std::make_unique<Sink>(folder(), max_file, shared,
                                           multipart::boundary(head.get_header_value("Content-Type")), content_length(head));
        return sink;
    };
}

}  // namespace brelvik::upload
