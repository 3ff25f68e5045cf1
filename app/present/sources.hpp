#pragma once
// The source register: every outside source the program touches, who publishes it, what it
// gives, which hosts are contacted for it, the credit its publisher asks for, its standing and
// which modules read it. A feed joins this register in the change that adds it to the code.
#include <map>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace brelvik::sources {

struct Source {
    std::string id;
    std::string name;                  // publisher or service, as shown
    std::string provides;              // what it supplies
    std::vector<std::string> hosts;    // contacted for it; empty when nothing is requested at run time
    std::string status;                // a key of STATUS
    std::string attribution;           // the credit to show; may be empty
    std::string licence;               // the terms its material is used under
    std::string question;              // the open question about its terms; may be empty
    std::vector<std::string> used_by;  // module names
};

// Standing key to what it means, in the order the keys are explained.
const std::vector<std::pair<std::string, std::string>>& STATUS();
// The meaning of a standing key; "" for an unknown one.
std::string meaning(const std::string& status);

const std::vector<Source>& SOURCES();
const std::map<std::string, const Source*>& BY_ID();

// A source needing a licence, without published terms, or requested on every page load.
bool is_blocking(const Source& s);
std::vector<const Source*> blocking();
// The distinct non-empty attributions, sorted.
std::vector<std::string> attributions();

// What `brelvik sources` prints.
std::string listing();
void install_command(CLI::App& root);

}  // namespace brelvik::sources
