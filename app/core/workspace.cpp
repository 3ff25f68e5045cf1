#include "core/workspace.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace brelvik {

namespace fs = std::filesystem;

namespace {

template <std::size_t N>
bool member(const std::array<std::string_view, N>& set, std::string_view name) {
    return std::find(set.begin(), set.end(), name) != set.end();
}

bool set_aside(const std::string& name) {
    return std::any_of(workspace::SUPERSEDED.begin(), workspace::SUPERSEDED.end(),
                       [&](std::string_view p) { return name.starts_with(p); });
}

// Regular files directly in `dir`; a folder that cannot be listed holds none.
std::vector<fs::directory_entry> files_in(const fs::path& dir) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) out.push_back(*it);
    }
    return out;
}

}  // namespace

std::vector<std::string_view> workspace::KNOWN() {
    std::vector<std::string_view> all;
    all.insert(all.end(), SHARED.begin(), SHARED.end());
    all.insert(all.end(), USER.begin(), USER.end());
    all.insert(all.end(), APP.begin(), APP.end());
    return all;
}

Workspace::Workspace(fs::path user, fs::path shared, std::optional<fs::path> app, std::string name_)
    : user_root(std::move(user)),
      shared_root(std::move(shared)),
      app_root(app ? std::move(*app) : shared_root),
      name(std::move(name_)) {}

std::string Workspace::kind(std::string_view filename) {
    if (member(workspace::SHARED, filename)) return "shared";
    if (member(workspace::USER, filename)) return "user";
    if (member(workspace::APP, filename)) return "app";
    throw Unclassified(fmt::format(
        "'{}' is not classified in workspace. Decide whether it is the same for every account (SHARED), "
        "belongs to one person (USER), or belongs to the installation (APP), and add it. Do not guess: "
        "shared leaks, user duplicates.",
        filename));
}

fs::path Workspace::path(std::string_view filename) const {
    std::string k = kind(filename);
    const fs::path& root = k == "shared" ? shared_root : k == "user" ? user_root : app_root;
    return root / std::string(filename);
}

fs::path Workspace::user_file(std::string_view filename) const {
    if (kind(filename) != "user") throw Unclassified(fmt::format("'{}' is not user data", filename));
    return user_root / std::string(filename);
}

fs::path Workspace::shared_file(std::string_view filename) const {
    if (kind(filename) != "shared") throw Unclassified(fmt::format("'{}' is not shared data", filename));
    return shared_root / std::string(filename);
}

std::optional<fs::path> Workspace::statement() const {
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    for (const auto& entry : files_in(user_root)) {
        std::string fname = entry.path().filename().string();
        // Any case of the extension: exports saved on other systems arrive as ".XLSX" too.
        if (lower(entry.path().extension().string()) != ".xlsx" || set_aside(fname)) continue;
        std::error_code ec;
        auto t = entry.last_write_time(ec);
        if (ec) continue;
        // Equal times fall back to the name, so the choice never depends on listing order.
        if (!newest || t > newest_time || (t == newest_time && entry.path() > *newest)) {
            newest = entry.path();
            newest_time = t;
        }
    }
    return newest;
}

std::string Workspace::account_stamp() const {
    std::vector<std::string> lines;
    std::error_code ec;
    for (fs::directory_iterator it(user_root, ec), end; !ec && it != end; it.increment(ec)) {
        std::string fname = it->path().filename().string();
        if (fname != "accounts.json" && !member(workspace::IMPORT_SUFFIXES, lower(it->path().extension().string())))
            continue;
        std::error_code stat_ec;
        auto size = it->file_size(stat_ec);
        auto time = it->last_write_time(stat_ec);
        if (stat_ec) continue;
        lines.push_back(fmt::format("{}\t{}\t{}", fname, size, time.time_since_epoch().count()));
    }
    // Listing order is the file system's; the stamp must not change with it.
    std::sort(lines.begin(), lines.end());
    std::string stamp;
    for (const auto& line : lines) stamp += line + "\n";
    return stamp;
}

std::vector<fs::path> Workspace::superseded() const {
    std::vector<fs::path> out;
    for (const auto& entry : files_in(user_root)) {
        std::string fname = entry.path().filename().string();
        if (!set_aside(fname)) continue;
        std::string suffix = lower(entry.path().extension().string());
        if (member(workspace::IMPORT_SUFFIXES, suffix)) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

std::atomic<workspace::ImportRegister>& import_register() {
    static std::atomic<workspace::ImportRegister> files{nullptr};
    return files;
}

}  // namespace

void workspace::set_import_register(ImportRegister files) { import_register().store(files); }

std::vector<fs::path> Workspace::imported_sources() const {
    auto files = import_register().load();
    if (!files) return {};
    try {
        return files(*this);
    } catch (const std::exception&) {
        // A register that cannot be read lists nothing; the loader reports why it left an account out.
        return {};
    }
}

std::optional<fs::path> Workspace::imported_source() const {
    auto all = imported_sources();
    if (all.empty()) return std::nullopt;
    return all.front();
}

const Workspace& Workspace::ensure() const {
    std::error_code ignored;
    fs::create_directories(user_root, ignored);
    fs::create_directories(shared_root, ignored);
    fs::create_directories(app_root, ignored);
    return *this;
}

std::string Workspace::text() const {
    return fmt::format("Workspace('{}', user={}, shared={})", name, user_root.string(), shared_root.string());
}

const Workspace& workspace::OWNER() {
    static const Workspace ws(paths::OWNER_DATA(), paths::OWNER_DATA(), paths::OWNER_DATA(), "default");
    return ws;
}

const Workspace& workspace::SAMPLE() {
    // Its own rates and caches, so nothing of the sample lands among the owner's files; the
    // installation's files stay where the owner's are.
    static const Workspace ws(paths::SAMPLE_DATA(), paths::SAMPLE_DATA(), paths::OWNER_DATA(), "sample");
    return ws;
}

const Workspace& workspace::DEFAULT() { return paths::sample_mode() ? SAMPLE() : OWNER(); }

Workspace workspace::for_account(const fs::path& account_root, std::optional<fs::path> shared_root,
                                 const std::string& name) {
    std::string account_name = name;
    if (account_name.empty()) {
        fs::path trimmed = account_root;
        if (!trimmed.has_filename()) trimmed = trimmed.parent_path();  // "/x/acct7/" names acct7 too
        account_name = trimmed.filename().string();
    }
    Workspace ws(account_root, shared_root ? *shared_root : paths::DATA(), paths::OWNER_DATA(), account_name);
    ws.ensure();
    return ws;
}

int workspace::print_classification(const Workspace& ws) {
    struct Group {
        std::string_view heading;
        std::vector<std::string_view> members;
    };
    const Group groups[] = {
        {"shared - one copy serves everyone", {SHARED.begin(), SHARED.end()}},
        {"user   - never crosses an account", {USER.begin(), USER.end()}},
        {"app    - belongs to the install", {APP.begin(), APP.end()}},
    };
    say("");
    say("  Workspace classification");
    say("  {}", std::string(46, '-'));
    for (auto group : groups) {
        say("  {}  ({})", group.heading, group.members.size());
        std::sort(group.members.begin(), group.members.end());
        for (auto member_name : group.members) {
            std::error_code ec;
            bool present = fs::exists(ws.path(member_name), ec);
            say("    {}{}", present ? "ok " : "-  ", member_name);
        }
    }
    auto found = ws.statement();
    say("  statement: {}", found ? found->filename().string() : std::string("(none found)"));
    say("  {} files classified", KNOWN_COUNT);
    return 0;
}

void workspace::install_command(CLI::App& root) {
    add_command(root, "workspace", "Print which data files are shared, user or installation data",
                [] { return print_classification(DEFAULT()); });
}

}  // namespace brelvik
