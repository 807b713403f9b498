#include "Files.h"

#include <cstdlib>
#include <stdexcept>

namespace Oskenet::Files {

// A test build puts every system path below the folder named by
// OSKENET_ROOT. The prefix also stands in the clean-up script that bash
// runs, so it must be an absolute path of plain characters.
std::string RootPrefix() {
    char const* root = std::getenv("OSKENET_ROOT");
    if (root == nullptr || *root == '\0') {
        throw std::runtime_error("this test build of Oskenet needs OSKENET_ROOT");
    }
    std::string const prefix(root);
    if (prefix[0] != '/') {
        throw std::runtime_error("OSKENET_ROOT must be an absolute path");
    }
    for (char const c : prefix) {
        bool const plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '.' || c == '_' || c == '-';
        if (!plain) {
            throw std::runtime_error("OSKENET_ROOT may hold only letters, digits and /._-");
        }
    }
    return prefix.back() == '/' ? prefix.substr(0, prefix.size() - 1) : prefix;
}

} // namespace Oskenet::Files
