// Placeholder until the release calendar is built: every declared operation exists so that the
// policy watch and its page link; none fetches anything.
#include "markets/releases.hpp"

namespace brelvik::releases {

const std::vector<Watched>& WATCHED() {
    static const std::vector<Watched> none;
    return none;
}
Json to_json(const Record&) { return Json::object(); }
Record record_from(const Json&) { return {}; }
std::vector<Release> parse_abs(std::string_view) { return {}; }
std::vector<Row> watched_only(const std::vector<Release>&) { return {}; }
std::vector<Row> decision_rows(const std::vector<std::string>&, const std::vector<std::string>&) { return {}; }
std::vector<Row> in_window(std::vector<Row> rows, const Date&, int) { return rows; }
Record run(const RunOptions&) {
    Record r;
    r.errors.push_back("NotImplementedError: the release calendar is not in this build");
    return r;
}
void install_command(CLI::App&) {}

}  // namespace brelvik::releases
