#pragma once
// The problem report: assembled on the owner's machine when asked, shown in full, and sent by
// nobody but the owner. It carries the shape of things (which broker, how many rows, which
// problems the ledger reports about itself, the end of the log) and never a figure, a holding's
// value or a statement row: shape is what reproduces a problem, value is what identifies a person.
#include <string>

#include <CLI/CLI.hpp>

#include "core/workspace.hpp"

namespace brelvik::support {

// How many lines of the end of desktop.log the report carries.
inline constexpr int LOG_LINES = 40;
// The subject of the message the Settings page's mail link opens.
inline constexpr const char* SUBJECT = "Brelvik problem report";

// The address problem reports go to: BRELVIK_SUPPORT_EMAIL, or "" when it is unset or does not
// look like one plain address (it becomes a mailto: link).
std::string address();

// The report, one line each, labels padded so values start in one column. Each part that cannot
// be read says so in its own line and the rest is still produced.
std::string report(const Workspace& ws = workspace::DEFAULT());

// report(), or the short text saying the builder itself failed: never throws.
std::string report_or_failure(const Workspace& ws = workspace::DEFAULT());

// `brelvik support`: prints the report.
void install_command(CLI::App& root);

}  // namespace brelvik::support
