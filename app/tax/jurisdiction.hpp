#pragma once
// Where the owner files a tax return, and whether any tax engine here is addressed to them. A
// capital gain computed under another country's rules is a confident answer to a question
// nobody asked, so the tax pages stay off until the owner names a place whose rules are held.
// The place is never guessed: it is unset until chosen, and the account's currency only
// suggests one. Only the tax pages read it; everything that measures the account ignores it.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/ledger.hpp"
#include "core/workspace.hpp"

namespace brelvik::jurisdiction {

struct Place {
    std::string key;       // two upper-case letters
    std::string name;
    std::string year_end;  // as shown ("30 June"); empty for "somewhere else"
    std::string currency;  // three letters; empty for "somewhere else"
    bool supported = false;  // whether a tax engine is held for it
    std::string note;        // shown to the owner; may be empty
};

// The places offered, in the order every list of them shows.
const std::vector<Place>& PLACES();
// The keys of the places whose rules are held, in table order.
const std::vector<std::string>& SUPPORTED();
const std::map<std::string, Place>& BY_KEY();
// Each place's currency to its key (AUD to AU, EUR to IE); "somewhere else" has none.
const std::map<std::string, std::string>& BY_CURRENCY();

// Every call reads settings.json afresh, so a change reaches the next page build without a
// restart. A missing or damaged file, or a stored value that is not one of the keys once
// upper-cased, reads as unset.

// The stored key, upper-cased, when it is one of PLACES; "" when unset.
std::string key();
std::optional<Place> current();
bool chosen();

// Stores the place (the key upper-cased) in `ws`'s settings and returns it. A key outside
// PLACES is refused with a ValueError listing the keys, and nothing is written.
Place set_to(std::string_view key, const Workspace& ws = workspace::DEFAULT());
// Back to unset.
void clear();

// The place whose currency is the account's, offered and never applied. Without a ledger it
// loads the account; no account, a failed load or a currency no place uses gives nothing.
std::optional<Place> suggestion();
std::optional<Place> suggestion(const Ledger& ledger);

// True only when a place is set and its rules are held.
bool tax_applies();
// Why the tax pages are off, in words the owner can act on; "" when they are on.
std::string why_not();
// One line for a settings screen or a page footer.
std::string statement();

// `brelvik jurisdiction`: where the owner files, the suggestion, and the places offered.
void install_command(CLI::App& root);

}  // namespace brelvik::jurisdiction
