// The `overview` console command: the overview page written into the reports folder.
#include <filesystem>
#include <memory>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "frame/browser.hpp"
#include "markets/overview.hpp"

namespace brelvik::overview {

void install_command(CLI::App& root, Renderer render) {
    auto no_open = std::make_shared<bool>(false);
    CLI::App& cmd = add_command(root, "overview", "Write the overview: what changed, where you stand, what is coming",
                                [no_open, render] {
                                    Collected collected = collect();
                                    std::filesystem::path file = paths::REPORTS() / "overview.html";
                                    write_file_atomic(file, render(collected));
                                    say("  Done: {}", file.string());
                                    if (!collected.summary) say("  (No summary.json yet - run brelvik portfolio first.)");
                                    if (!*no_open && open_local_file(file)) say("  Opening in your browser.");
                                    return 0;
                                });
    cmd.add_flag("--no-open", *no_open, "write the page without opening a browser");
}

}  // namespace brelvik::overview
