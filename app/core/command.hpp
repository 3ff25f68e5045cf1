#pragma once
// Every module offers a console command as a sub-command of the one `brelvik` executable.
// A module installs it with add_command; the run function's result is the exit status.
#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace brelvik {

// Adds sub-command `name` to `root`. Options are added to the returned sub-command and bound
// to variables the run function reads; `run` is called after parsing.
CLI::App& add_command(CLI::App& root, const std::string& name, const std::string& about,
                      std::function<int()> run);

// The exit status of the sub-command that ran (0 when none did).
int command_status();

}  // namespace brelvik
