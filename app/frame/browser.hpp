#pragma once
// The system web browser, for the console server and the launcher's fallback.
#include <string>

namespace brelvik {

// Asks the desktop to open `url` in the owner's browser; false when nothing could be started.
// The address goes to the opener as one argument, never through a shell.
bool open_in_browser(const std::string& url);

}  // namespace brelvik
