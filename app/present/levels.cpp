/*
 * Keeps the owner's display settings in the workspace's settings.json and turns them into the
 * level in force, the show-everything switch and the attributes a page's body carries. read and
 * write share one in-process mutex, and write also takes a file lock, so its read, merge and write
 * happen as one step. The *_in functions work from a map already read. Level lookups go through
 * BY_KEY, which is built once from LEVELS.
 */
#include "present/levels.hpp"

#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/write_lock.hpp"

namespace brelvik::levels {

namespace {

// A function-local static is built on first call, so the mutex exists before anything uses it,
// whatever order the files are initialised in.
std::mutex& settings_lock() {
    static std::mutex m;
    return m;
}

// The caller must already hold settings_lock. write calls this while holding it, and the mutex is
// not recursive, so calling read there would deadlock.
Json read_unlocked(const Workspace& ws) {
    try {
        std::filesystem::path file = ws.path("settings.json");
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) return Json::object();
        // With exceptions off, malformed text parses to a discarded value rather than throwing;
        // the is_object test below turns that, or a non-object such as [1], into an empty map.
        Json parsed = Json::parse(read_file(file), nullptr, /*allow_exceptions=*/false);
        return parsed.is_object() ? parsed : Json::object();
    } catch (const std::exception&) {
        // An unreadable file is the same as none: the defaults apply.
        return Json::object();
    }
}

}  // namespace

Json read(const Workspace& ws) {
    std::lock_guard guard(settings_lock());
    return read_unlocked(ws);
}

Json write(const Json& changes, const Workspace& ws) {
    std::lock_guard guard(settings_lock());
    // Another program on the same data folder may change another key meanwhile: the read and
    // the write are one step for it too.
    std::optional<FileLock> across;
    try {
        across.emplace(ws.path("settings.json"));
    } catch (...) {
        log_fault("Locking settings.json", std::current_exception());
    }
    Json merged = read_unlocked(ws);
    // A shallow merge: each top-level key replaces its stored value whole. Stored
    // {"level":"new","x":1} with changes {"level":"some"} gives {"level":"some","x":1}. When
    // changes is not an object, the file is written back unchanged.
    if (changes.is_object())
        for (const auto& [key, value] : changes.items()) merged[key] = value;
    try {
        std::filesystem::path file = ws.path("settings.json");
        std::filesystem::create_directories(file.parent_path());
        // The replace handler substitutes invalid UTF-8 in strings, so dump does not throw on it.
        write_file_atomic(file, merged.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    } catch (...) {
        log_fault("Writing settings.json", std::current_exception());
    }
    return merged;
}

// std::less<> lets find take a string_view without building a std::string.
const std::map<std::string, Level, std::less<>>& BY_KEY() {
    static const std::map<std::string, Level, std::less<>> by_key = [] {
        std::map<std::string, Level, std::less<>> out;
        for (const Level& l : LEVELS) out.emplace(std::string(l.key), l);
        return out;
    }();
    return by_key;
}

namespace {

// Null when "level" is missing, not a string, or not a known key, so a stale stored key counts as
// unchosen and falls back to the default.
const Level* known(const Json& settings) {
    auto found = settings.find("level");
    if (found == settings.end() || !found->is_string()) return nullptr;
    auto level = BY_KEY().find(found->get_ref<const std::string&>());
    return level == BY_KEY().end() ? nullptr : &level->second;
}

}  // namespace

const Level& current_in(const Json& settings) {
    const Level* level = known(settings);
    // Relies on DEFAULT_KEY naming one of LEVELS; "some" does.
    return level ? *level : BY_KEY().find(DEFAULT_KEY)->second;
}

bool chosen_in(const Json& settings) { return known(settings) != nullptr; }

bool show_all_in(const Json& settings) {
    auto found = settings.find("show_all");
    return found != settings.end() && found->is_boolean() && found->get<bool>();
}

std::optional<int> fold_after_in(const Json& settings, const Level* level) {
    if (show_all_in(settings)) return std::nullopt;
    return (level ? *level : current_in(settings)).table_rows;
}

std::string body_attrs_in(const Json& settings, const Level* level) {
    const Level& l = level ? *level : current_in(settings);
    std::string out = fmt::format(" data-level=\"{}\" data-density=\"{}\"", l.key, l.density);
    // Show-everything yields no fold attributes at all, only data-showall below.
    if (auto rows = fold_after_in(settings, &l))
        out += fmt::format(" data-fold=\"{}\" data-fold-min=\"{}\"", *rows, *rows + FOLD_SLACK);
    if (show_all_in(settings)) out += " data-showall=\"1\"";
    return out;
}

// Each of these reads and parses settings.json again under the lock.
const Level& current(const Workspace& ws) { return current_in(read(ws)); }
bool chosen(const Workspace& ws) { return chosen_in(read(ws)); }
bool show_all(const Workspace& ws) { return show_all_in(read(ws)); }
std::optional<int> fold_after(const Level* level, const Workspace& ws) { return fold_after_in(read(ws), level); }
std::string body_attrs(const Level* level, const Workspace& ws) { return body_attrs_in(read(ws), level); }

const Level& known_level(std::string_view key) {
    auto found = BY_KEY().find(key);
    if (found == BY_KEY().end()) {
        std::vector<std::string> keys;
        for (const Level& l : LEVELS) keys.emplace_back(l.key);
        // For key "x" this throws "'x' is not one of the display levels new, some, experienced -
        // pick one".
        throw ValueError(fmt::format("'{}' is not one of the display levels {} - pick one", key, join(keys, ", ")));
    }
    return found->second;
}

const Level& set_level(std::string_view key, const Workspace& ws) {
    const Level& level = known_level(key);
    // Stores the key from LEVELS, not the caller's string, as a one-key change, so other settings
    // are kept.
    write(Json{{"level", level.key}}, ws);
    return level;
}

bool affects(std::string_view page) {
    return std::find(AFFECTS.begin(), AFFECTS.end(), page) != AFFECTS.end();
}

std::string listing(const Workspace& ws) {
    Json settings = read(ws);
    const Level& in_force = current_in(settings);
    std::string out = "\n  Experience levels\n  " + std::string(46, '-') + "\n";
    for (const Level& l : LEVELS) {
        // When nothing valid is chosen, the arrow marks the default level, while "chosen" below
        // prints False.
        out += fmt::format("\n  {} {}  ({})\n", l.key == in_force.key ? "->" : "  ", l.name, l.key);
        for (std::string_view example : l.examples) out += fmt::format("       \u201c{}\u201d\n", example);
        out += fmt::format("       density {}, {}, tables {}\n", l.density,
                           l.expand_glossary ? "glossary expanded" : "glossary on hover",
                           l.table_rows ? fmt::format("folded to {} rows", *l.table_rows) : "complete");
    }
    auto flag = [](bool b) { return b ? "True" : "False"; };
    out += fmt::format("\n  settings file : {}\n  chosen        : {}\n  show everything: {}\n\n",
                       ws.path("settings.json").string(), flag(chosen_in(settings)), flag(show_all_in(settings)));
    return out;
}

void install_command(CLI::App& root) {
    add_command(root, "levels", "List the display levels and the one in force", [] {
        console() << listing();
        console().flush();
        return 0;
    });
}

}  // namespace brelvik::levels
