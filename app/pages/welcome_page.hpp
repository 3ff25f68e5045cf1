#pragma once
// The first page "/" answers until the overview is built: an owner with an account goes to the
// portfolio page, and a newcomer is told what to do first and what works without a statement.
#include <string>

#include "frame/serve.hpp"

namespace brelvik::welcome_page {

// The newcomer's page.
std::string page();

// "/" while the overview is a planned page; the frame answers it once the overview is built.
serve::Extension routes();

}  // namespace brelvik::welcome_page
