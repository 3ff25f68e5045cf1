/*
 * Works out the installation's folders once and answers them as references into one static Layout.
 * A process-wide flag chooses whether DATA() and REPORTS() answer the owner's folders or the
 * sample's. resolve takes the root from the executable's folder in a packaged build or from the
 * source app folder otherwise, lets BRELVIK_ROOT replace it, derives every other folder from the
 * root, and creates data and reports. The sample flag starts from whether ROOT/sample is a real
 * directory at first use; set_sample_mode flips it, creating the sample folders first when
 * switching on.
 */
#include "core/paths.hpp"

#include <atomic>
#include <cstdlib>
#include <system_error>

namespace brelvik::paths {

namespace fs = std::filesystem;

namespace {

struct Layout {
    fs::path root, app, data, reports, docs;
    fs::path sample, sample_data, sample_reports;
};

fs::path absolute_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p : resolved;
}

#ifdef BRELVIK_PACKAGED
fs::path executable_folder() {
    std::error_code ec;
    // /proc/self/exe is the Linux link to the running binary; when it cannot be read, the working
    // folder stands in.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}
#endif

Layout resolve() {
    Layout l;
#ifdef BRELVIK_PACKAGED
    l.root = executable_folder();
    l.app = l.root / "_internal";
#else
    l.app = absolute_or_same(BRELVIK_SOURCE_APP);
    l.root = l.app.parent_path();
#endif
    // Read after APP is fixed, so the override moves data, reports, docs and sample but not APP or
    // STATIC; an empty value counts as unset.
    if (const char* override_root = std::getenv("BRELVIK_ROOT"); override_root && *override_root)
        l.root = absolute_or_same(override_root);
    l.data = l.root / "data";
    l.reports = l.root / "reports";
    l.docs = l.root / "docs";
    l.sample = l.root / "sample";
    l.sample_data = l.sample / "data";
    l.sample_reports = l.sample / "reports";
    // A read-only location is not fatal here: the first write says what went wrong.
    std::error_code ignored;
    fs::create_directories(l.data, ignored);
    fs::create_directories(l.reports, ignored);
    return l;
}

const Layout& layout() {
    static const Layout l = resolve();
    return l;
}

void create_sample_folders(const Layout& l) {
    std::error_code ignored;
    fs::create_directories(l.sample_data, ignored);
    fs::create_directories(l.sample_reports, ignored);
}

// A sample folder left from an earlier run is shown again; a link in its place is not followed,
// so nothing outside ROOT can pose as the sample.
bool sample_present(const Layout& l) {
    std::error_code ec;
    return fs::symlink_status(l.sample, ec).type() == fs::file_type::directory;
}

std::atomic<bool>& sample_flag() {
    static std::atomic<bool> on = [] {
        const Layout& l = layout();
        bool present = sample_present(l);
        if (present) create_sample_folders(l);
        return present;
    }();
    return on;
}

}  // namespace

const fs::path& ROOT() { return layout().root; }
const fs::path& APP() { return layout().app; }
const fs::path& DATA() { return sample_mode() ? layout().sample_data : layout().data; }
const fs::path& REPORTS() { return sample_mode() ? layout().sample_reports : layout().reports; }
const fs::path& OWNER_DATA() { return layout().data; }
const fs::path& OWNER_REPORTS() { return layout().reports; }
const fs::path& SAMPLE() { return layout().sample; }
const fs::path& SAMPLE_DATA() { return layout().sample_data; }
const fs::path& SAMPLE_REPORTS() { return layout().sample_reports; }
bool sample_mode() { return sample_flag().load(); }

void set_sample_mode(bool on) {
    if (on) create_sample_folders(layout());
    // The folders are created before the flag is stored, so no reader sees sample mode before its
    // folders exist.
    sample_flag().store(on);
}
const fs::path& DOCS() { return layout().docs; }
fs::path STATIC() { return layout().app / "static"; }

}  // namespace brelvik::paths
