// Fresh random identifiers (version 4 UUIDs) in the platform's text form:
// upper-case hexadecimal, 8-4-4-4-12, for example
// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F". Safe from any thread.
#pragma once

#include <string>

namespace velmora {

std::string makeUuidString();

}  // namespace velmora
