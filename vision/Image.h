#pragma once
// Images that cameras hand around: an 8-bit palette bitmap from a BMP file, a
// JPEG file kept unchanged, raw RGB pixels and YUYV camera frames. Each can
// encode itself as the text Ovix clients receive (base64 of a JPEG or of a
// tagged gray-scale payload) and as the JPEG file the cloud receives. An image
// is never changed after construction, so any number of threads may encode
// the same image at once.

#include <array>
#include <cstdint>
#include <vector>

namespace Tarvik::Imaging {

class Image {
public:
    virtual ~Image() = default;

    // Base64 text followed by one zero byte (the size counts it); empty when
    // the image has no pixel data. Only the bitmap uses `compress`.
    virtual void EncodeOvix(std::vector<char>& out, bool compress) const = 0;
    // A complete JPEG file; empty when the image has no pixel data.
    virtual void EncodeCloud(std::vector<unsigned char>& out) const = 0;

    // Writes the base64 text of the bytes and one zero byte into `out` (at
    // least 4 * ceil(length / 3) + 1 bytes); returns the text length plus one.
    unsigned EncodeDataB64(unsigned char const* data, unsigned length, char* out) const;
    // One gzip stream of the source into the destination; its length, or 0
    // when it could not be made or did not fit.
    unsigned CompressDataGZip(unsigned char const* source, unsigned sourceLength, unsigned char* destination,
                              unsigned destinationCapacity) const;
    // A JPEG of this image's width and height; rows are components * width
    // bytes apart. Colour space: 1 gray scale, 2 RGB, 3 YCbCr. Out stays empty
    // when the library refuses the image.
    void ImageDataToJPEG(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out,
                         int colourSpace, int components) const;
    void ImageDataToCloudGrayScale(unsigned char const* pixels, unsigned length,
                                   std::vector<unsigned char>& out) const;
    void ImageDataToCloudRGB24(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out) const;
    void ImageDataToCloudYCbCr(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out) const;
    // The tagged gray-scale text: marker 16 and the source bytes, or marker 17
    // and a gzip stream of them, as base64 and one zero byte.
    void ImageDataToOvixGrayScale(unsigned char const* source, unsigned length, std::vector<char>& out,
                                  bool compress) const;

    uint32_t width{0};
    uint32_t height{0};
    // Whole seconds of the system clock when the image was made.
    int32_t timeStamp{0};

protected:
    Image();
    Image(Image const&) = default;
    Image(Image&&) = default;
    Image& operator=(Image const&) = default;
    Image& operator=(Image&&) = default;
};

// An 8-bit palette bitmap read from a whole BMP file.
class ImageBitmap8BppIndexed : public Image {
public:
    // Throws std::invalid_argument when the file is refused.
    ImageBitmap8BppIndexed(unsigned char const* data, unsigned length);

    void EncodeOvix(std::vector<char>& out, bool compress) const override;
    void EncodeCloud(std::vector<unsigned char>& out) const override;

    // The pixel's 4-byte palette entry (blue, green, red, reserved).
    std::array<unsigned char, 4> GetPixel(unsigned column, unsigned row) const;
    static uint16_t Read2Byte(unsigned char const* at);
    static uint32_t Read4Byte(unsigned char const* at);

    std::array<std::array<unsigned char, 4>, 256> palette{};
    std::vector<unsigned char> pixels;

private:
    void Parse(unsigned char const* data, unsigned length);
    // One gray byte (the palette entry's fourth byte) per pixel.
    std::vector<unsigned char> GrayBytes() const;
};

// A JPEG file kept as it was given.
class ImageJPEG : public Image {
public:
    ImageJPEG(unsigned char const* data, unsigned length);

    void EncodeOvix(std::vector<char>& out, bool compress) const override;
    void EncodeCloud(std::vector<unsigned char>& out) const override;
    // Replaces the stored bytes by a copy of these.
    void Parse(unsigned char const* data, unsigned length);

    std::vector<unsigned char> data;
    unsigned size{0};
};

// Raw pixels, R, G, B per pixel, rows top to bottom.
class ImageRGB24 : public Image {
public:
    // Throws std::invalid_argument when fewer than width * height * 3 bytes are given.
    ImageRGB24(unsigned char const* data, unsigned length, uint32_t width, uint32_t height);

    void EncodeOvix(std::vector<char>& out, bool compress) const override;
    void EncodeCloud(std::vector<unsigned char>& out) const override;

    std::vector<unsigned char> pixels;

private:
    void Parse(unsigned char const* data, unsigned length);
};

// A YUYV 4:2:2 camera frame, kept as Y, Cb, Cr per pixel.
class ImageYUV : public Image {
public:
    // Throws std::invalid_argument unless exactly width * height * 2 bytes are given.
    ImageYUV(unsigned char const* data, unsigned length, uint32_t width, uint32_t height);

    void EncodeOvix(std::vector<char>& out, bool compress) const override;
    void EncodeCloud(std::vector<unsigned char>& out) const override;

    std::vector<unsigned char> pixels;

private:
    void Parse(unsigned char const* data, unsigned length);
};

} // namespace Tarvik::Imaging
