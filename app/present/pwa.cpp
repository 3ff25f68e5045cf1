/*
 * Builds the web app manifest as JSON and makes it available three ways: as a value, as
 * pretty-printed text for serving, and through a `pwa` console command that prints that same text.
 * The service worker script is not built here; it is read from the embedded web files. manifest()
 * is the only source, so the command shows exactly what is served.
 */
#include "present/pwa.hpp"

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/paths.hpp"
#include "web/embedded.hpp"

namespace brelvik::pwa {

Json manifest() {
    auto icon = [](const char* src, const char* size, const char* purpose) {
        return Json{{"src", src}, {"sizes", size}, {"type", "image/png"}, {"purpose", purpose}};
    };
    return Json{
        {"name", std::string(BRAND) + " \xE2\x80\x94 " + std::string(TAGLINE)},
        {"short_name", BRAND},
        {"description", "Measures how your investments have actually done, and places it in context. Not advice."},
        {"start_url", "/"},
        {"scope", "/"},
        {"display", "standalone"},
        {"orientation", "any"},
        {"background_color", "#14161A"},
        {"theme_color", "#14161A"},
        {"categories", {"finance", "productivity"}},
        {"icons",
         {icon("/static/icon-192.png", "192x192", "any"), icon("/static/icon-256.png", "256x256", "any"),
          icon("/static/icon-512.png", "512x512", "any"),
          icon("/static/icon-maskable-512.png", "512x512", "maskable")}},
        {"shortcuts",
         {{{"name", "Your Portfolio"}, {"url", "/portfolio"}},
          {{"name", "Your Tax Position"}, {"url", "/tax"}},
          {{"name", "Atlas"}, {"url", "/atlas"}}}},
    };
}

std::string manifest_text() { return manifest().dump(2, ' ', false) + "\n"; }

std::string_view service_worker() { return web::file("sw.js"); }

void install_command(CLI::App& root) {
    add_command(root, "pwa", "Print the web app manifest", [] {
        console() << manifest_text();
        console().flush();
        return 0;
    });
}

}  // namespace brelvik::pwa
