#pragma once
// The Australian tax working papers: one dated PDF per financial year, written on the shared PDF
// layer from the accountant pack's gathered record, with the workings in the order an accountant
// reads them. Every figure is the pack's; the words about the account are worded from its own
// currency and broker.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "tax/tax_pack.hpp"

namespace brelvik::working_papers {

// "Tax working papers FY2026.pdf".
std::string file_name(std::string_view year);

// Writes the working papers for `year` of `gathered` to `path` (through a temporary file);
// returns the path. ValueError when the record holds no such year.
std::filesystem::path build_pdf(const tax::Pack& gathered, std::string_view year, const std::filesystem::path& path);

// A digest of everything the year's papers are made from, the date of preparation left out.
std::string fingerprint(const tax::Pack& gathered, std::string_view year);

// Writes the year's papers into `folder` unless the file there was made from the same figures
// (its fingerprint is kept beside it, in a hidden file). An import or a hand entry made since
// therefore reaches the file, and an unchanged year keeps its bytes. True when it wrote.
bool ensure(const tax::Pack& gathered, std::string_view year, const std::filesystem::path& folder);

// Year -> file name for the years of `gathered` whose papers are in `folder`.
Json existing(const tax::Pack& gathered, const std::filesystem::path& folder);

}  // namespace brelvik::working_papers
