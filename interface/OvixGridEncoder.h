#pragma once
// The occupancy grid's image text for the PC clients: the grid renders
// itself as RGB pixels and this encoder turns them into the same image text
// the cameras send.

#include "navigation/OccupancyGrid.h"

#include <memory>
#include <vector>

namespace Tarvik {

class OvixGridEncoder : public Navigation::GridImageEncoder {
public:
    void EncodeOvix(Navigation::GridImage const& image, std::vector<char>& out) const override;

    // The one encoder every connection installs in the grid it sends.
    static std::shared_ptr<OvixGridEncoder const> Shared();
};

} // namespace Tarvik
