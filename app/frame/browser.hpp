#pragma once
// The system web browser, for the console server and the launcher's fallback, and the desktop's
// file manager, for showing the owner a file the server wrote for them.
#include <filesystem>
#include <string>

namespace brelvik {

// Asks the desktop to open `url` in the owner's browser; false when nothing could be started.
// The address goes to the opener as one argument, never through a shell.
bool open_in_browser(const std::string& url);

// Asks the desktop to open a page this program wrote itself: `file` must be a regular file inside
// the reports folder (paths::REPORTS), links resolved; anything else is refused with false, as is
// a file nothing could be started for. The path goes to the opener as one argument, never
// through a shell.
bool open_local_file(const std::filesystem::path& file);

// Asks the desktop's file manager to show the folder holding `file`; false when nothing could be
// started. The folder goes to the opener as one argument, never through a shell.
bool reveal_in_file_manager(const std::filesystem::path& file);

}  // namespace brelvik
