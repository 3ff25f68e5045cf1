#pragma once
// The tax database as two spreadsheets beside the working papers: every disposal with its
// parcel (disposals_cgt.csv) and every open parcel (parcels_open.csv). The tax page links them
// and `brelvik portfolio --csv` writes them.
#include <filesystem>
#include <utility>

#include "core/sqlite.hpp"

namespace brelvik::extracts {

// Both files into `folder` (made when missing); the two paths written, disposals first. A file
// without rows says so in one cell rather than holding a header alone.
std::pair<std::filesystem::path, std::filesystem::path> export_csv(sqlite::Connection& db,
                                                                   const std::filesystem::path& folder);

}  // namespace brelvik::extracts
