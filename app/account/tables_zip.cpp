// The zip container of .xlsx and .xlsm workbooks: opening the package and streaming one entry,
// with every inflated byte counted against the per-entry and per-workbook caps as it arrives, so
// a small file that inflates to gigabytes is stopped long before memory runs out.
#include <fmt/format.h>
#include <zip.h>

#include "account/tables_formats.hpp"

namespace brelvik::tables::formats {

void Package::Closer::operator()(zip* z) const { zip_discard(z); }
void PackageEntry::Closer::operator()(zip_file* f) const { zip_fclose(f); }

Package::Package(const std::filesystem::path& path, const Limits& limits) : file_(shown(path)), limits_(limits) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!z) {
        if (error == ZIP_ER_NOENT || error == ZIP_ER_OPEN || error == ZIP_ER_READ)
            throw OSError(fmt::format("could not open {}: the file is missing or cannot be read", file_));
        throw UnreadableTable(fmt::format(
            "{} is not a spreadsheet package (it is not a zip file, whatever its name says) - "
            "export the statement again as .xlsx, or save it as CSV",
            file_));
    }
    zip_.reset(z);
}

Package::~Package() = default;

bool Package::has(const std::string& entry) const {
    return zip_name_locate(zip_.get(), entry.c_str(), ZIP_FL_NOCASE) >= 0;
}

PackageEntry::~PackageEntry() = default;

bool PackageEntry::open(Package& package, const std::string& entry) {
    zip_file_t* f = zip_fopen(package.zip_.get(), entry.c_str(), ZIP_FL_NOCASE);
    if (!f) return false;
    package_ = &package;
    file_.reset(f);
    entry_ = entry;
    return true;
}

int PackageEntry::read(char* buffer, int len) {
    if (len <= 0) return 0;
    zip_int64_t n = zip_fread(file_.get(), buffer, static_cast<zip_uint64_t>(len));
    if (n < 0) {
        failure_ = fmt::format("part {} is damaged ({})", entry_, zip_error_strerror(zip_file_get_error(file_.get())));
        return -1;
    }
    read_ += static_cast<std::uint64_t>(n);
    package_->inflated_ += static_cast<std::uint64_t>(n);
    if (read_ > package_->limits_.entry_bytes) {
        failure_ = fmt::format("part {} inflates to more than {} MB", entry_, package_->limits_.entry_bytes >> 20);
        return -1;
    }
    if (package_->inflated_ > package_->limits_.total_bytes) {
        failure_ = fmt::format("its parts inflate to more than {} MB", package_->limits_.total_bytes >> 20);
        return -1;
    }
    return static_cast<int>(n);
}

}  // namespace brelvik::tables::formats
