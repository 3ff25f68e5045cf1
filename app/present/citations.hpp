#pragma once
// The citation register: public pages where a reader can check a figure, each with a phrase the
// page must hold, so a link that has come to lead somewhere else is found (feeds/citations_verify).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvik::citations {

struct Cite {
    std::string key;
    std::string label;
    std::string url;
    std::string publisher;
    std::string expect;  // must appear on the page, ignoring case
    std::string note;    // may be empty
};

const std::vector<Cite>& CITES();
// Further reading; none yet.
const std::vector<Cite>& LEARN();
// CITES and LEARN by key.
const std::map<std::string, Cite>& BY_KEY();
// A figure's layer to its citation's key.
const std::map<std::string, std::string>& FOR_LAYER();

// The citations for these keys, in the order given; a key nobody knows is skipped, so a typo
// costs one link and never its page.
std::vector<Cite> reading(const std::vector<std::string>& keys);
std::optional<Cite> for_layer(std::string_view layer);

// The citation of one IMF World Economic Outlook indicator's DataMapper page.
Cite imf_layer(std::string_view indicator);

// An anchor of class "cite" to the layer's citation, opening in a new tab without opener or
// referrer, showing `text` (or the citation's label), escaped. A layer without a citation, or a
// citation whose address is not http or https, gives the escaped text alone.
std::string link(std::string_view layer, std::string_view text = "");
// The same anchor for a citation in hand.
std::string anchor(const Cite& cite, std::string_view text = "");

}  // namespace brelvik::citations
