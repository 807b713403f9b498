#include "interface/OvixGridEncoder.h"

#include "vision/Image.h"

#include <exception>

namespace Tarvik {

void OvixGridEncoder::EncodeOvix(Navigation::GridImage const& image, std::vector<char>& out) const {
    out.clear();
    if (image.width == 0 || image.height == 0) {
        return;
    }
    try {
        Imaging::ImageRGB24 const rgb(image.pixels.data(), static_cast<unsigned>(image.pixels.size()), image.width,
                                      image.height);
        // The grid is sent as it is: the clients scale its cells themselves.
        rgb.EncodeOvix(out, false);
    } catch (std::exception const&) {
        out.clear(); // fewer pixels than the sizes ask for: no image
    }
}

std::shared_ptr<OvixGridEncoder const> OvixGridEncoder::Shared() {
    static auto const encoder = std::make_shared<OvixGridEncoder const>();
    return encoder;
}

} // namespace Tarvik
