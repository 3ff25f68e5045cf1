#pragma once
// How a statement gets in through the browser. An upload is written under a pending name,
// identified and validated, and only then replaces the working statement, so a rejected file
// never leaves the owner worse off. A file no reader recognises is read as a table and its
// columns proposed; nothing is imported until the owner confirms that proposal.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/import_policy.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "frame/serve.hpp"
#include "frame/upload.hpp"

namespace brelvik::imports {

inline constexpr std::uint64_t MAX_UPLOAD = upload::MAX_UPLOAD;  // 40 MB of 1048576 bytes
inline constexpr std::string_view PENDING = import_policy::PENDING;
inline constexpr std::string_view SET_ASIDE = import_policy::SET_ASIDE;

// A route's answer: its status and JSON body.
struct Answer {
    int status = 200;
    Json body;
};

// What arrived with an upload, as the streaming sink wrote it.
struct Received {
    std::optional<std::string> filename;  // the file part's name as sent; nothing: no file part
    std::filesystem::path stored;         // where its bytes were written
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> declared;  // the request's Content-Length
    bool too_large = false;                 // the file part passed MAX_UPLOAD and was cut
    bool cut_short = false;                 // the body ended before the form did: the file is partial
    std::string cut_why;                    // why the form was cut, when it says more than "partial"
    std::string platform;                   // the declared platform, or ""
};

// "AUD", then every other currency with rates on disk, sorted; "AUD" alone when the rates
// cannot be read. The import screen offers only these.
std::vector<std::string> _convertible_currencies();

// The mapping proposal for a pending file, or nothing when it is not a table at all (then
// `why_not`, when given, holds the table reader's reason).
std::optional<Json> _propose_mapping(const std::filesystem::path& pending, const std::string& shown,
                                     const std::string& declared, std::string* why_not = nullptr);

// The three steps of the flow, each the request turned into a call on import_policy and its
// answer turned into JSON. Each runs under the server's write lock; an accepted statement
// empties the page cache and starts the rebuild.
Answer upload(Received received, serve::PageServer& server);
Answer reprofile(const Json& body);
Answer confirm(const Json& body, serve::PageServer& server);
// What a mapping as the owner has it now would import of a pending file's first rows, and how
// it reads its numbers and dates; nothing is kept.
Answer preview(const Json& body);

// /api/upload, /api/import/reprofile, /api/import/preview, /api/import/confirm.
serve::Extension routes();

}  // namespace brelvik::imports
