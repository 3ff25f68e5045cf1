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
// While the sample account is loaded these answer the sample's own folders (SAMPLE()/data and
// SAMPLE()/reports); otherwise the owner's. Each answer is a reference to a folder kept for the
// whole run, so one taken before a switch stays valid after it.
const std::filesystem::path& DATA();     // created at start
const std::filesystem::path& REPORTS();  // created at start
// The owner's own folders, whichever account is shown.
const std::filesystem::path& OWNER_DATA();
const std::filesystem::path& OWNER_REPORTS();
// ROOT/sample: the made-up account a newcomer can try. While it exists the program shows it.
const std::filesystem::path& SAMPLE();
const std::filesystem::path& SAMPLE_DATA();
const std::filesystem::path& SAMPLE_REPORTS();
bool sample_mode();
// Switches DATA(), REPORTS() and the default workspace between the owner's folders and the
// sample's; switching on creates the sample's folders. The caller holds the owner's write lock.
void set_sample_mode(bool on);
const std::filesystem::path& DOCS();
// Files served to the browser under /static.
std::filesystem::path STATIC();

}  // namespace paths
}  // namespace brelvik
