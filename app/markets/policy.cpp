// Placeholder until the policy watch is built: every declared operation exists so that its page
// links; none fetches anything.
#include "markets/policy.hpp"

namespace brelvik::policy {

const std::vector<Domain>& DOMAINS() {
    static const std::vector<Domain> none;
    return none;
}
std::vector<AreaWeight> exposure_from(const Json&) { return {}; }
Json to_json(const Record&, bool) { return Json::object(); }
Record record_from(const Json&) { return {}; }
std::vector<Date> parse_rba_schedule(std::string_view) { return {}; }
std::vector<Date> parse_fomc_text(std::string_view) { return {}; }
std::vector<FeedItem> parse_feed(std::string_view, const Feed&, std::string_view, std::size_t) { return {}; }
CashRate fetch_cash_rate() {
    CashRate none;
    none.error = "NotImplementedError: the policy watch is not in this build";
    return none;
}
Schedule fetch_schedule(std::optional<Date>) { return {}; }
std::vector<FeedItem> fetch_feeds(std::size_t) { return {}; }
std::vector<LinkageEntry> linkage(const std::vector<AreaWeight>&, const std::optional<std::string>&) { return {}; }
Record run(const RunOptions&) {
    Record r;
    r.ok = false;
    r.error = "No policy source could be reached.";
    return r;
}
void install_command(CLI::App&) {}

}  // namespace brelvik::policy
