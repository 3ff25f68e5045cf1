#pragma once
// Modules announced in the navigation before they exist, each answered by a planned page that
// says plainly it is not built yet. A module's record goes in the change that builds it.
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace brelvik::upcoming {

struct Planned {
    std::string slug;
    std::string title;
    int phase = 0;
    std::string lede;
    std::vector<std::string> answers;
    std::string needs;
    std::string note;  // may be empty
};

const std::vector<Planned>& UPCOMING();
const std::map<std::string, Planned>& BY_SLUG();

// The planned page for `record`: the shell, a banner unlike any other panel, what it will answer.
std::string planned_page(const Planned& record);
// The planned page for a slug in the list; KeyError for any other.
std::string _planned_page(const std::string& slug);

// The console listing, sorted by phase then title.
std::string listing(const std::vector<Planned>& records);

void install_command(CLI::App& root);

}  // namespace brelvik::upcoming
