#pragma once
// The Accounts page: what is loaded and how it was read, the upload drop zone and the mapping
// screen its script draws, the splits a plain export cannot carry, and the platforms whose
// exports are known in advance. It is rendered on every request, outside the page cache: it
// describes the data folder as it is now, and an upload changes it under the owner's eyes.
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "frame/serve.hpp"

namespace brelvik::accounts_page {

// Everything the page shows, read now. Each part that cannot be read carries an "error" text in
// words instead of its data, so the page still answers and says what it could not read.
//
// Keys:
//   files        the files being read, each {file, reader, bytes, modified}: `reader` the name of
//                the reader that recognises it, "unrecognised", or `mapped` for a registered
//                import; `modified` "03 Feb 2022" or null
//   accounts     describe_all(): one entry per registered account, then the eToro statement
//   combined     the consolidation record of the loaded account without `origin`, or null for one
//   howread      describe() of the most recent account, with `fields`: [{label, column}] of its
//                confirmed mapping in the importer's field order
//   platforms    [{region, options: [{key, name, confidence, note, source}]}]
//   splits       {loaded (a ledger loads), rows: [{symbol, when_on, wording, ratio}],
//                 symbols (the ledger's position symbols, sorted), problems (those mentioning
//                 a corporate action), left_out (accounts the load could not read)}
//   data_folder  where the owner's files are
//   sample       whether the workspace is the made-up sample account
Json gather(const Workspace& ws = workspace::DEFAULT());

// The whole page in the shell. Tolerates any part missing or malformed: it shows what it has.
std::string render(const Json& data);

// GET /accounts and /accounts.html, gathered and rendered per request.
serve::Extension routes();

}  // namespace brelvik::accounts_page
