#pragma once
// The page shell every HTML page is assembled from: the head with the one stylesheet, the
// navigation bar and its drawer, the page header, the small shared pieces (live key, stale
// clock, back to top) and the page script. Nothing here fetches anything.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Title and sub-line are HTML.
std::string page_header(std::string_view title, std::string_view sub = "", std::string_view kind = "");

std::string live_key(std::string_view what = "fetched live");
std::string back_to_top();
// `generated` is "YYYY-MM-DD HH:MM", local time; the page script keeps the clock current.
std::string stale_badge(std::string_view generated);

// The base stylesheet, the page script every page ends with, and the extra stylesheet of the
// market, economy, policy, overview, atlas and tax pages.
std::string_view SHELL_CSS();
std::string_view SHELL_JS();
std::string_view MOOD_CSS();

// The glossary as the page script reads it: one JSON object, empty until there is a glossary.
std::string glossary_script();

}  // namespace brelvik::webshell
