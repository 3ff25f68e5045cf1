#pragma once
// The `etoro_import` console command: reads an eToro statement, fills the tax database with its
// transactions, rebuilds the parcels and prints the statement's reports around the tax report.
// It lives with the tax modules because it writes their database; the reports are the reader's.
#include <CLI/CLI.hpp>

namespace brelvik::etoro_import {

void install_command(CLI::App& root);

}  // namespace brelvik::etoro_import
