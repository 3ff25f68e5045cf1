#pragma once
// The Sources page: every outside source with what it gives, where it is fetched from, the
// public pages a reader can check it against, and the credit and licence its publisher asks for.
// The registers are the program's own, so the page is rendered on every request.
#include <string>
#include <vector>

#include "frame/serve.hpp"
#include "present/citations.hpp"
#include "present/sources.hpp"

namespace brelvik::sources_page {

// The citations a source's row offers: those its publisher wrote, else those of the first
// publisher (in citation order) whose name holds the source's name or is held in it.
std::vector<citations::Cite> checks_for(const sources::Source& source, const std::vector<citations::Cite>& cites);

std::string render(const std::vector<sources::Source>& list, const std::vector<citations::Cite>& cites);
std::string render();

// GET /sources and /sources.html.
serve::Extension routes();

}  // namespace brelvik::sources_page
