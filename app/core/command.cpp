#include "core/command.hpp"

#include <exception>

#include "core/console.hpp"
#include "core/errors.hpp"

namespace brelvik {

namespace {
int status = 0;
}

CLI::App& add_command(CLI::App& root, const std::string& name, const std::string& about,
                      std::function<int()> run) {
    CLI::App* sub = root.add_subcommand(name, about);
    sub->callback([run = std::move(run)] {
        try {
            status = run();
        } catch (const std::exception& e) {
            // A console command reports a failure in words and a non-zero status, not a trace.
            say("  {}", describe(e));
            status = 1;
        }
    });
    return *sub;
}

int command_status() { return status; }

}  // namespace brelvik
