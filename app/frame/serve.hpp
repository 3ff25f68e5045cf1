#pragma once
// The local page server, bound to the loopback interface only.
#include <CLI/CLI.hpp>

namespace brelvik::serve {

inline constexpr int DEFAULT_PORT = 8765;

// Serves on 127.0.0.1:`port` until the process is stopped; returns the exit status.
int run(int port);

void install_command(CLI::App& root);

}  // namespace brelvik::serve
