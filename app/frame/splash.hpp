#pragma once
// The loading screen the desktop window shows before the server answers: one self-contained
// document (inline styles and SVG, no font, script or image from anywhere, since it renders
// before the server exists), and the one line of script that changes its status word.
#include <string>
#include <string_view>

namespace brelvik::splash {

// The loading screen with the product name filled in.
std::string html();

// The script that shows `text` as the status word. The text reaches the script as a JSON string
// (json_for_script), so no character of it can end the string or add a statement.
std::string status_script(std::string_view text);

}  // namespace brelvik::splash
