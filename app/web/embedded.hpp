#pragma once
// The browser-side files of app/web, built into the program as text.
#include <string>
#include <string_view>

namespace brelvik::web {

// The text of the app/web file called `name` ("shell.css"); KeyError when none is built in.
std::string_view file(std::string_view name);

}  // namespace brelvik::web
