#pragma once
// The glossary: financial, economic and tax terms defined where they are read. Every page embeds
// it once (webshell::head) and the shell's glossary script marks the terms in the page's own
// text, so no page tags anything by hand.
#include <string>
#include <vector>

#include "core/json.hpp"

namespace CLI {
class App;
}

namespace brelvik::glossary {

struct Term {
    std::string term;                  // the display spelling, as the card heads it
    std::string definition;            // what it is
    std::string affects;               // what it moves here; the Australian tax meaning where it differs
    std::vector<std::string> related;  // each has its own entry
};

// Every term, in the order the cards are written.
const std::vector<Term>& TERMS();

// What the page script reads: {term: {"d": definition, "a": affects, "r": [related]}} in order.
Json payload();

// Related terms that have no entry of their own, in the order first met.
std::vector<std::string> unlisted_related(const std::vector<Term>& terms);

// `brelvik glossary`: how many terms, and any related term without an entry.
void install_command(CLI::App& root);

}  // namespace brelvik::glossary
