#pragma once
// The page shell every HTML page is assembled from: the head with the one stylesheet, the
// navigation bar and its drawer, the page header, the small shared pieces (live key, stale
// clock, back to top) and the page script. Nothing here fetches anything.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace brelvik::webshell {

struct NavEntry {
    std::string file;         // "portfolio.html"
    std::string label;        // short, in the bar
    std::string title;        // the page's title
    std::string description;  // one line, in the drawer and as the link's tooltip
    bool built = true;        // an unbuilt entry is drawn dimmed with a dot
};

struct NavGroup {
    std::string name;
    std::vector<NavEntry> entries;
};

// The navigation groups, in order.
const std::vector<NavGroup>& GROUPS();
// Every page file of the navigation (the About group included) to its title.
const std::map<std::string, std::string>& TITLES();

// A whole page, as page() assembles it. The texts are views for the call: the page keeps none.
struct Page {
    std::string_view title = {};   // HTML, as head() takes it: titled(text)
    std::string_view css = {};     // the page's own stylesheet, after the shell's
    std::string_view active = {};  // the page's file in the navigation ("tax.html")
    std::vector<std::pair<std::string, std::string>> sections = {};  // the in-page strip, as nav() takes it
    std::string_view content = {};  // everything inside the page's wrap
    // The page's own script elements (HTML: its payload, its library, its script, each ending in a
    // line break), after the shared helpers and before the shell's script.
    std::string_view scripts = {};
    // The body tag's attributes in place of the display level's (a fixture's fixed level).
    std::optional<std::string_view> body_attrs = std::nullopt;
};

// The one way a page is composed: head() with the body tag, nav(), the content in its wrap, the
// back-to-top button, then the scripts in the order they must run: the shared helpers
// (base.js), the page's own, and the shell's, last, which every other script may rely on.
std::string page(const Page& p);

// "<title> &middot; Brelvik" with `title` escaped: the one way callers make a page title for
// head(), which takes HTML.
std::string titled(std::string_view title);

// From the document type to the opening body tag. `title` is HTML and is not escaped again. The
// body tag carries the display level's attributes (levels::body_attrs), or none when the level
// settings cannot be read.
std::string head(std::string_view title, std::string_view extra_css = "");

// The drawer, the sticky bar and the level bar. `active` is the page's file name;
// `sections` are (element id, label) pairs for the in-page strip.
std::string nav(std::string_view active, const std::vector<std::pair<std::string, std::string>>& sections = {});

// The display level in force, a link to change it and the show-everything button. Empty when
// the level settings cannot be read, or when `page` is given and the level does not affect it.
std::string level_bar(std::string_view page = "");

// While the sample account is shown (paths::sample_mode): the band saying so, with the button
// that removes it; otherwise "". Every page carries it, right below the navigation.
std::string sample_band();

// Title and sub-line are HTML.
std::string page_header(std::string_view title, std::string_view sub = "", std::string_view kind = "");

std::string live_key(std::string_view what = "fetched live");
std::string back_to_top();
// `generated` is "YYYY-MM-DD HH:MM", local time; the page script keeps the clock current.
std::string stale_badge(std::string_view generated);

// The base stylesheet, the helpers every page script shares, the page script every page ends
// with, and the extra stylesheet of the market, economy, policy, overview, atlas and tax pages.
std::string_view SHELL_CSS();
std::string_view BASE_JS();
std::string_view SHELL_JS();
std::string_view MOOD_CSS();

// The glossary as the page script reads it: one JSON object, empty when it cannot be read.
std::string glossary_script();
// The element that gives the page script `terms`.
std::string glossary_element(const Json& terms);

}  // namespace brelvik::webshell
