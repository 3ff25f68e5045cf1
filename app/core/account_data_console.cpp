// The `account_data` command: the plan of what would be deleted, the export, and deleting
// everything, which needs a second word on purpose.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/account_data.hpp"
#include "core/command.hpp"
#include "core/numbers.hpp"

namespace brelvik::account_data {

namespace {

std::string file_line(const std::string& name, std::uintmax_t bytes, const std::string& what) {
    return fmt::format("    {:<34}{:>10}  {}\n", name, grouped(static_cast<double>(bytes), 0), what);
}

struct Options {
    std::optional<std::string> export_to;
    bool plan = false;
    bool everything = false;
    bool yes_really = false;
};

int run(const Options& o) {
    if (o.export_to) {
        Exported e = export_archive(*o.export_to);
        std::cout << fmt::format("\n  Exported {} files, {} KB -> {}\n\n", e.files,
                                 grouped(static_cast<double>(e.bytes) / 1024.0, 0), e.path.string());
        for (const Json& f : e.manifest["files"])
            std::cout << file_line(f["name"].get<std::string>(), f["bytes"].get<std::uintmax_t>(),
                                   f["what"].get<std::string>());
        return 0;
    }
    if (o.everything) {
        if (!o.yes_really) {
            std::cout << "\n  Refusing: add --yes-really. This cannot be undone.\n\n";
            return 1;
        }
        Wiped w = delete_all(true);
        std::cout << fmt::format("\n  Removed {} files. Kept {} shared reference files.\n\n", w.removed.size(),
                                 w.kept.size());
        for (const auto& [name, why] : w.failed) std::cout << fmt::format("  Could not remove {}: {}\n", name, why);
        return w.failed.empty() ? 0 : 1;
    }
    Wiped plan = delete_all(false);
    std::cout << fmt::format("\n  Would delete {} files\n  {}\n", plan.would_delete.size(), std::string(56, '-'));
    for (const Planned& p : plan.would_delete) std::cout << file_line(p.name, p.bytes, p.what);
    std::cout << fmt::format("\n  Would keep {} shared reference files (public data, nothing about you).\n\n",
                             plan.kept.size());
    return 0;
}

}  // namespace

void install_command(CLI::App& root) {
    auto o = std::make_shared<Options>();
    auto& cmd = add_command(root, "account_data", "List, export or delete everything held about you",
                            [o] { return run(*o); });
    cmd.add_option("--export", o->export_to, "Write everything held about you to this zip file");
    cmd.add_flag("--what-would-be-deleted", o->plan, "List what deleting everything would remove (the default)");
    cmd.add_flag("--delete-everything", o->everything, "Delete every file held about you (needs --yes-really)");
    cmd.add_flag("--yes-really", o->yes_really, "Confirms --delete-everything");
}

}  // namespace brelvik::account_data
