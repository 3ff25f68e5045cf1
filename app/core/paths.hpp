#pragma once
// Where the installation's folders are. Every module reaches its files through these (and the
// workspace), never through the location of its own source or binary.
#include <filesystem>
#include <string_view>

namespace brelvik {

inline constexpr std::string_view BRAND = "Brelvik";
inline constexpr std::string_view TAGLINE = "portfolio analysis, tax reports and markets";

namespace paths {

// Resolved once, on first use. From the build tree ROOT is the checkout and APP its app/
// folder; a packaged build uses the executable's folder and its _internal/ folder. The
// environment variable BRELVIK_ROOT moves ROOT (and with it data/, reports/, docs/) elsewhere.
const std::filesystem::path& ROOT();
const std::filesystem::path& APP();
const std::filesystem::path& DATA();     // created at start
const std::filesystem::path& REPORTS();  // created at start
const std::filesystem::path& DOCS();
// Files served to the browser under /static.
std::filesystem::path STATIC();

}  // namespace paths
}  // namespace brelvik
