#include "present/levels.hpp"

#include <filesystem>
#include <mutex>

#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"

namespace brelvik::levels {

namespace {

std::mutex& settings_lock() {
    static std::mutex m;
    return m;
}

Json read_unlocked(const Workspace& ws) {
    try {
        std::filesystem::path file = ws.path("settings.json");
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) return Json::object();
        Json parsed = Json::parse(read_file(file), nullptr, /*allow_exceptions=*/false);
        return parsed.is_object() ? parsed : Json::object();
    } catch (const std::exception&) {
        // An unreadable file is the same as none: the defaults apply.
        return Json::object();
    }
}

}  // namespace

Json read(const Workspace& ws) {
    std::lock_guard guard(settings_lock());
    return read_unlocked(ws);
}

Json write(const Json& changes, const Workspace& ws) {
    std::lock_guard guard(settings_lock());
    Json merged = read_unlocked(ws);
    if (changes.is_object())
        for (const auto& [key, value] : changes.items()) merged[key] = value;
    try {
        std::filesystem::path file = ws.path("settings.json");
        std::filesystem::create_directories(file.parent_path());
        write_file_atomic(file, merged.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    } catch (...) {
        log_fault("Writing settings.json", std::current_exception());
    }
    return merged;
}

}  // namespace brelvik::levels
