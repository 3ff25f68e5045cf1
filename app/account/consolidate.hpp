#pragma once
// Several accounts as one Ledger. Duplicates are removed within an account (two exports of one
// account overlap) and never across accounts (two accounts can make the same trade on one day).
// Accounts in different currencies are never added: nothing here converts one into another.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/ledger.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"

namespace brelvik {

// Accounts denominated in different currencies; the message names them and says each still
// opens on its own.
class CurrencyMismatch : public ValueError {
public:
    using ValueError::ValueError;
    std::string kind() const override { return "CurrencyMismatch"; }
};

}  // namespace brelvik

namespace brelvik::consolidate {

using Part = std::pair<std::string, Ledger>;  // account name, its ledger

// One part comes back unchanged and without a consolidation record; none is a ValueError.
// Several come back as one settled account.
Ledger merge(std::vector<Part> parts, bool strict_currency = true);

// Each transfer out of one account paired with a transfer in of the same symbol and quantity
// into another within `window` days: {symbol, quantity, out_of, out_on, into, in_on}.
Json find_transfers(const std::vector<Part>& parts, int window = 10);

// A transfer in that could be `out` arriving elsewhere: the same symbol and quantity (within
// 1e-6), dated within `window` days either way. Which accounts they are in is the caller's test.
bool could_pair(const Txn& out, const Txn& in, int window = 10);

// Every TRANSFER_OUT of `txns` with at most one TRANSFER_IN of another account (`account[i]` names
// the account of txns[i]) that `could_pair` with it: the nearest in date, the first in order on a
// tie, each transfer in used once. Unlike `find_transfers`, which lists every possible pairing for
// the owner to read, this is the one pairing the figures follow.
struct Match {
    std::size_t out = 0;
    std::optional<std::size_t> in;  // nothing: no leg arrives in any account loaded
};
std::vector<Match> match_transfers(const std::vector<Txn>& txns, const std::vector<std::string>& account,
                                   int window = 10);

// Symbols traded in more than one account: {symbol, accounts}, sorted.
Json shared_symbols(const std::vector<Part>& parts);

// The consolidation record, or nothing for a single account.
std::optional<Json> info(const Ledger& ledger);

// The account the transaction at `position` came from; a single account's broker.
std::string account_of(const Ledger& ledger, std::size_t position);

void install_command(CLI::App& root);

}  // namespace brelvik::consolidate
