#pragma once
// Installing the site as an app: the web app manifest and the service worker that keeps the
// shell's static files. It gives the site its own window; it is not an offline copy.
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "core/json.hpp"

namespace brelvik::pwa {

Json manifest();
// The manifest as served: JSON with two-space indentation.
std::string manifest_text();
// The service worker script, served from the root so it may control every path.
std::string_view service_worker();

void install_command(CLI::App& root);

}  // namespace brelvik::pwa
