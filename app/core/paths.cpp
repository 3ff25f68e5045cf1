#include "core/paths.hpp"

#include <cstdlib>
#include <system_error>

namespace brelvik::paths {

namespace fs = std::filesystem;

namespace {

struct Layout {
    fs::path root, app, data, reports, docs;
};

fs::path absolute_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p : resolved;
}

#ifdef BRELVIK_PACKAGED
fs::path executable_folder() {
    std::error_code ec;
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
    if (const char* override_root = std::getenv("BRELVIK_ROOT"); override_root && *override_root)
        l.root = absolute_or_same(override_root);
    l.data = l.root / "data";
    l.reports = l.root / "reports";
    l.docs = l.root / "docs";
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

}  // namespace

const fs::path& ROOT() { return layout().root; }
const fs::path& APP() { return layout().app; }
const fs::path& DATA() { return layout().data; }
const fs::path& REPORTS() { return layout().reports; }
const fs::path& DOCS() { return layout().docs; }
fs::path STATIC() { return layout().app / "static"; }

}  // namespace brelvik::paths
