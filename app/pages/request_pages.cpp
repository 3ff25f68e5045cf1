#include "pages/request_pages.hpp"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "frame/http_server.hpp"
#include "frame/special_pages.hpp"
#include "pages/behaviour_page.hpp"
#include "pages/costs_page.hpp"
#include "pages/pages.hpp"

namespace brelvik::request_pages {

using http::Request;
using http::Response;

serve::Extension routes() {
    return [](serve::PageServer& server) {
        // Rendered on every request, outside the page cache: they read the account as it is now.
        // No account gets the empty state, as every page computed from the account does; an
        // account that is registered but cannot be loaded is the same state, with its reason.
        server.http().get(R"(/(behaviour|costs)(\.html)?)", [](const Request& req, Response& res) {
            const std::string name = req.matches[1];
            if (!pages::_has_account()) return serve::html(res, 200, serve::empty_state(name));
            try {
                serve::html(res, 200, name == "costs" ? costs_page::page() : behaviour_page::page());
            } catch (...) {
                std::exception_ptr failure = std::current_exception();
                if (standing_of(failure) == Standing::no_statement)
                    return serve::html(res, 200, serve::empty_state(name, serve::left_out_of(message_of(failure))));
                log_fault(fmt::format("Building the {} page", name), failure);
                serve::html(res, 500, serve::error_page(name, serve::failure_of(failure)));
            }
        }, [](const Request&) { return true; });
    };
}

}  // namespace brelvik::request_pages
