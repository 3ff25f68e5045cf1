#pragma once
// The Australian tax working papers: one dated PDF per financial year, written on the shared PDF
// layer from the accountant pack's gathered record, with the workings in the order an accountant
// reads them. Every figure is the pack's; the words about the account are worded from its own
// currency and broker.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace brelvik::working_papers {

// "Tax working papers FY2026.pdf".
std::string file_name(std::string_view year);

// Writes the working papers for `year` of `gathered` to `path` (through a temporary file);
// returns the path. ValueError when the record holds no such year.
std::filesystem::path build_pdf(const Json& gathered, std::string_view year, const std::filesystem::path& path);

}  // namespace brelvik::working_papers
