#pragma once
// The ways in for an owner with no account yet: "/" (the overview) offers them while there is
// nothing of the owner's to summarise.
#include <string>

namespace brelvik::welcome_page {

// What a newcomer can do first: upload a statement on the Accounts page, try the sample account,
// or open the context pages that need no statement.
std::string ways_in();

}  // namespace brelvik::welcome_page
