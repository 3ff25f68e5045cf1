#pragma once
// Display levels, and the owner's settings file they are kept in (settings.json): how much is
// on screen at once, never which figures exist. A level only sets attributes on a page's body
// (body_attrs) that the stylesheet and the page script respond to; the markup and the figures
// are the same at every level.
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/workspace.hpp"

namespace CLI {
class App;
}

namespace brelvik::levels {

struct Level {
    std::string_view key;                       // stored in settings.json
    std::string_view name;                      // shown
    std::array<std::string_view, 3> examples;   // what an owner at this level says of themselves
    std::string_view blurb;                     // what the level changes
    int density = 2;                            // the body's data-density, 1 to 3
    bool expand_glossary = false;               // terms defined where they appear, not only on hover
    std::string_view lead_with;                 // the page the level leads with
    std::optional<int> table_rows;              // rows a long table shows before folding; none: complete
};

// In order, sparsest first.
inline constexpr std::array<Level, 3> LEVELS{{
    {"new",
     "New to investing",
     {"I haven't bought anything yet", "I've got super and that's it", "I've opened an account but not used it"},
     "A narrower column, larger headline figures, and long tables folded to their first few rows. Terms are "
     "defined where they appear rather than only on hover. Nothing is removed \u2014 \u201cShow everything\u201d "
     "opens the lot.",
     1, true, "portfolio.html", 8},
    {"some",
     "Some experience",
     {"I hold a few ETFs and add money occasionally",
      "I'm not really sure how I'm doing against just buying an index",
      "I know what a brokerage account is; I've never done a tax return with one"},
     "The full width, complete tables, and terms explained on hover rather than in the text.",
     2, false, "portfolio.html", std::nullopt},
    {"experienced",
     "Experienced",
     {"30+ positions across more than one account", "I know what a franking credit is",
      "I want the CGT working papers for my accountant"},
     "A wider column and tighter tables, so more fits on screen at once. Same figures, less scrolling.",
     3, false, "portfolio.html", std::nullopt},
}};

// Key -> level.
const std::map<std::string, Level, std::less<>>& BY_KEY();

// The level in force until the owner chooses one.
inline constexpr std::string_view DEFAULT_KEY = "some";

// The pages whose display the level changes; only these draw the level bar, because a control
// that could change nothing is noise.
inline constexpr std::array<std::string_view, 8> AFFECTS{"tax.html",     "atlas.html",   "costs.html",
                                                         "policy.html",  "economy.html", "markets.html",
                                                         "behaviour.html", "portfolio.html"};

// The fewest rows any level shows before folding (8 also when no level folds).
inline constexpr int FOLDABLE_AT = [] {
    int least = 0;
    for (const Level& l : LEVELS)
        if (l.table_rows && (least == 0 || *l.table_rows < least)) least = *l.table_rows;
    return least == 0 ? 8 : least;
}();
// A table folds only past its rows plus this: folding eleven rows to eight, and adding a
// control to do it, costs more than it saves.
inline constexpr int FOLD_SLACK = 2;
inline constexpr int FOLDS_ABOVE = FOLDABLE_AT + FOLD_SLACK;

// The settings map. A missing, unreadable or malformed file, or one that is not a JSON object,
// reads as empty: a damaged preferences file never stops a page from rendering.
Json read(const Workspace& ws = workspace::DEFAULT());

// Reads the current map, sets the given keys, and writes the whole object (two-space
// indentation, atomically); keys nobody here knows are kept. One lock spans the read and the
// write, so two writers never lose each other's keys. A write that fails is logged and the
// merged map is still returned.
Json write(const Json& changes, const Workspace& ws = workspace::DEFAULT());

// The level named by `level` when it is a known key, else the default level.
const Level& current(const Workspace& ws = workspace::DEFAULT());
// The level `key` names; ValueError, naming the levels there are, for a key that is not one.
const Level& known_level(std::string_view key);
// Stores `key` as the owner's level. ValueError for a key that is not a level.
const Level& set_level(std::string_view key, const Workspace& ws = workspace::DEFAULT());
// Whether the owner has picked a known level; marks the default in the level bar, never gates.
bool chosen(const Workspace& ws = workspace::DEFAULT());
// The show-everything switch; false unless `show_all` is exactly true.
bool show_all(const Workspace& ws = workspace::DEFAULT());
// Rows a long table shows before folding: none when show-everything is on (it outranks the
// level), else the level's table_rows. `level` is the level in force when not given.
std::optional<int> fold_after(const Level* level = nullptr, const Workspace& ws = workspace::DEFAULT());
bool affects(std::string_view page);

// The same, from a settings map already read: one read serves a whole page.
const Level& current_in(const Json& settings);
bool chosen_in(const Json& settings);
bool show_all_in(const Json& settings);
std::optional<int> fold_after_in(const Json& settings, const Level* level = nullptr);

// The opening body tag's attributes, with their leading blank:
// ` data-level="new" data-density="1" data-fold="8" data-fold-min="10"`, then ` data-showall="1"`
// when show-everything is on. `level` is the level in force when not given.
std::string body_attrs(const Level* level = nullptr, const Workspace& ws = workspace::DEFAULT());
std::string body_attrs_in(const Json& settings, const Level* level = nullptr);

// What the `levels` console command prints.
std::string listing(const Workspace& ws = workspace::DEFAULT());
void install_command(CLI::App& root);

}  // namespace brelvik::levels
