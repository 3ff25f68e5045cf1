#pragma once
// A file upload (multipart/form-data with a `file` part and small text fields) written to disk
// as it arrives and cut once the file passes its cap, so a statement of tens of megabytes never
// sits in memory. It knows nothing of what the file is: the route's `done` decides that.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "frame/http_server.hpp"

namespace brelvik::upload {

// The largest statement the upload route takes: 40 MB.
inline constexpr std::uint64_t MAX_UPLOAD = 41943040;
// What the multipart framing and the small fields may add to the file's own bytes.
inline constexpr std::uint64_t FRAMING_ROOM = 65536;
// A text field's bytes, and how many fields one upload may carry.
inline constexpr std::size_t MAX_FIELD = 4096;
inline constexpr std::size_t MAX_FIELDS = 32;

struct Upload {
    std::map<std::string, std::string> fields;  // small text parts, as sent (not yet checked)
    std::optional<std::string> filename;        // the `file` part's file name, as sent
    std::filesystem::path stored;               // where its bytes are (empty: no file part)
    std::uint64_t bytes = 0;                    // bytes of the file part written
    std::optional<std::uint64_t> declared;      // Content-Length of the whole request
    // over_limit: the file part (or the whole body) passed its cap; malformed: the multipart
    // body was broken or cut short (a field too long, no closing boundary). A file that could
    // not be written is an OSError, answered as a failed handler's.
    http::Cut cut = http::Cut::none;
    // Why a malformed form was cut, in words for its sender, when it arrived whole but broke a
    // bound of its own (too many fields, a field too long); empty otherwise.
    std::string cut_why;
};

// Whether `name` is an upload still arriving, or one a crash cut off: ".incoming-<16 hex>.part".
bool partial_upload(std::string_view name);

using UploadDone = std::function<void(Upload&, const http::Request&, http::Response&)>;

// The body limit to register an upload route with: the file's cap and room for the framing.
constexpr std::size_t body_limit(std::uint64_t max_file) { return static_cast<std::size_t>(max_file + FRAMING_ROOM); }

// Writes the `file` part into `folder` (created if missing) under a private name beginning
// ".incoming-" (".incoming-<16 hex>.part", created exclusively, mode 0600), stops once it
// passes `max_file` bytes (at most max_file + 1 are written), and hands the Upload to `done` off
// the event loop. Whatever `done` leaves at `stored` is deleted afterwards unless `done` moved
// it, and a request that fails midway leaves nothing. A request that is not multipart/form-data
// with a boundary reaches `done` with no file.
http::SinkFactory upload_sink(std::function<std::filesystem::path()> folder, std::uint64_t max_file, UploadDone done);

}  // namespace brelvik::upload
