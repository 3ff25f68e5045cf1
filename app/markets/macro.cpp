// A stand-in for the macro module so that the economy page links and runs before the real
// statistical record is built: every run reports that the record is not built.
#include "markets/macro.hpp"

namespace brelvik::macro {

Record run(const RunOptions&) {
    Record record;
    record.ok = false;
    record.errors = {"not built"};
    return record;
}

void rejudge(Record&, const Date&) {}

Json to_json(const Record& record) {
    return Json{{"ok", record.ok}, {"errors", record.errors}, {"generated_iso", record.generated_iso}};
}

Record record_from(const Json& data) {
    Record record;
    record.ok = datamap::yes(data, "ok");
    record.errors = datamap::texts(data, "errors");
    record.generated_iso = datamap::str(data, "generated_iso");
    return record;
}

}  // namespace brelvik::macro
