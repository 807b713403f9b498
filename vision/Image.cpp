#include "vision/Image.h"

#include "foundation/Base64.h"
#include "foundation/Log.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

#include <jpeglib.h>
#include <zlib.h>

namespace Tarvik::Imaging {

namespace {

// The library's error exit would end the process; this one jumps back to the
// compressing function, which then gives up on the image.
struct JpegErrorManager {
    jpeg_error_mgr standard;
    std::jmp_buf jump;
};

extern "C" void JpegErrorExit(j_common_ptr info) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}

extern "C" void JpegSilentMessage(j_common_ptr) {}

// Only plain locals live in this frame, so leaving it by the jump skips no
// destructor. On success *output holds a buffer the caller frees.
bool CompressJpeg(JSAMPROW* rows, unsigned width, unsigned height, int colourSpace, int components,
                  unsigned char** output, unsigned long* outputSize) {
    jpeg_compress_struct info;
    JpegErrorManager errors;
    info.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = JpegErrorExit;
    errors.standard.output_message = JpegSilentMessage;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, output, outputSize);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = static_cast<J_COLOR_SPACE>(colourSpace);
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    jpeg_start_compress(&info, FALSE);
    jpeg_write_scanlines(&info, rows, height);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

void PutLittleEndian(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}

void Base64Into(Image const& image, unsigned char const* data, unsigned length, std::vector<char>& out) {
    out.assign(4 * ((static_cast<std::size_t>(length) + 2) / 3) + 1, '\0');
    unsigned const used = image.EncodeDataB64(data, length, out.data());
    out.resize(used);
}

std::string LengthText(std::size_t given, uint64_t wanted) {
    return "invalid image data length (" + std::to_string(given) + " < " + std::to_string(wanted) + ")";
}

} // namespace

Image::Image() : timeStamp(static_cast<int32_t>(std::time(nullptr))) {}

unsigned Image::EncodeDataB64(unsigned char const* data, unsigned length, char* out) const {
    std::string const text = Base64::Encode(data, length);
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return static_cast<unsigned>(text.size()) + 1;
}

unsigned Image::CompressDataGZip(unsigned char const* source, unsigned sourceLength, unsigned char* destination,
                                 unsigned destinationCapacity) const {
    z_stream stream{};
    // Window bits 31: a 32 KiB window with the gzip wrapper.
    int const setUp = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    if (setUp != Z_OK) {
        if (setUp == Z_STREAM_ERROR) {
            Log::addError("Could not compress image: invalid parameter");
        } else if (setUp == Z_MEM_ERROR) {
            Log::addError("Could not compress image: not enough memory");
        } else if (setUp == Z_VERSION_ERROR) {
            Log::addError("Could not compress image: incompatible library version");
        }
        return 0;
    }
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = sourceLength;
    stream.next_out = destination;
    stream.avail_out = destinationCapacity;
    int const result = deflate(&stream, Z_FINISH);
    unsigned const written = static_cast<unsigned>(stream.total_out);
    deflateEnd(&stream);
    switch (result) {
    case Z_STREAM_END:
        return written;
    case Z_BUF_ERROR:
        Log::addError("Could not compress image: buffer error");
        break;
    case Z_STREAM_ERROR:
        Log::addError("Could not compress image: inconsistent stream state");
        break;
    case Z_OK:
        Log::addError("Could not compress image: not done yet");
        break;
    default:
        break;
    }
    return 0;
}

void Image::ImageDataToJPEG(unsigned char const* pixels, unsigned /*length*/, std::vector<unsigned char>& out,
                            int colourSpace, int components) const {
    out.clear();
    std::vector<JSAMPROW> rows(height);
    std::size_t const stride = static_cast<std::size_t>(components) * width;
    for (uint32_t r = 0; r < height; ++r) {
        rows[r] = const_cast<JSAMPROW>(pixels + r * stride);
    }
    unsigned char* buffer = nullptr;
    unsigned long bufferSize = 0;
    bool const made = CompressJpeg(rows.data(), width, height, colourSpace, components, &buffer, &bufferSize);
    if (made && buffer != nullptr) {
        out.assign(buffer, buffer + bufferSize);
    }
    std::free(buffer);
}

void Image::ImageDataToCloudGrayScale(unsigned char const* pixels, unsigned length,
                                      std::vector<unsigned char>& out) const {
    ImageDataToJPEG(pixels, length, out, 1, 1);
}

void Image::ImageDataToCloudRGB24(unsigned char const* pixels, unsigned length,
                                  std::vector<unsigned char>& out) const {
    ImageDataToJPEG(pixels, length, out, 2, 3);
}

void Image::ImageDataToCloudYCbCr(unsigned char const* pixels, unsigned length,
                                  std::vector<unsigned char>& out) const {
    ImageDataToJPEG(pixels, length, out, 3, 3);
}

void Image::ImageDataToOvixGrayScale(unsigned char const* source, unsigned length, std::vector<char>& out,
                                     bool compress) const {
    std::vector<unsigned char> payload;
    if (compress) {
        auto const capacity = static_cast<std::size_t>(std::ceil(static_cast<double>(length) * 1.02));
        payload.assign(capacity < 1 ? 1 : capacity, 0);
        payload[0] = 17;
        unsigned const streamLength = CompressDataGZip(source, length, payload.data() + 1,
                                                       static_cast<unsigned>(payload.size() - 1));
        if (streamLength == 0) {
            out.clear();
            return;
        }
        payload.resize(streamLength + 1);
    } else {
        payload.reserve(static_cast<std::size_t>(length) + 1);
        payload.push_back(16);
        payload.insert(payload.end(), source, source + length);
    }
    Base64Into(*this, payload.data(), static_cast<unsigned>(payload.size()), out);
}

// --- 8-bit palette bitmap ---

ImageBitmap8BppIndexed::ImageBitmap8BppIndexed(unsigned char const* data, unsigned length) { Parse(data, length); }

uint16_t ImageBitmap8BppIndexed::Read2Byte(unsigned char const* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

uint32_t ImageBitmap8BppIndexed::Read4Byte(unsigned char const* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

void ImageBitmap8BppIndexed::Parse(unsigned char const* data, unsigned length) {
    constexpr unsigned headerSize = 54;
    if (length < 2 || data[0] != 'B' || data[1] != 'M') {
        throw std::invalid_argument("invalid file type");
    }
    if (length < headerSize || Read4Byte(data + 2) > length) {
        throw std::invalid_argument("invalid file size");
    }
    uint32_t const offset = Read4Byte(data + 10);
    uint32_t const fileWidth = Read4Byte(data + 18);
    auto const fileHeight = static_cast<int32_t>(Read4Byte(data + 22));
    // A negative height (rows stored top-down) is not taken.
    if (fileWidth == 0 || fileHeight <= 0) {
        throw std::invalid_argument("invalid image size");
    }
    if (Read2Byte(data + 28) != 8) {
        throw std::invalid_argument("bit depth not supported");
    }
    if (Read4Byte(data + 30) != 0) {
        throw std::invalid_argument("compression not supported");
    }
    uint32_t colours = Read4Byte(data + 46);
    if (colours == 0) {
        colours = 256;
    }
    if (colours > 256 || headerSize + static_cast<uint64_t>(colours) * 4 > length) {
        throw std::invalid_argument("invalid palette size");
    }
    uint64_t const area = static_cast<uint64_t>(fileWidth) * static_cast<uint32_t>(fileHeight);
    if (static_cast<uint64_t>(offset) + area > length) {
        throw std::invalid_argument(LengthText(length, static_cast<uint64_t>(offset) + area));
    }
    palette = {};
    for (uint32_t c = 0; c < colours; ++c) {
        std::memcpy(palette[c].data(), data + headerSize + c * 4, 4);
    }
    width = fileWidth;
    height = static_cast<uint32_t>(fileHeight);
    // Rows in file order, each width bytes, without padding.
    pixels.assign(data + offset, data + offset + area);
}

std::array<unsigned char, 4> ImageBitmap8BppIndexed::GetPixel(unsigned column, unsigned row) const {
    if (pixels.empty()) {
        throw std::runtime_error("Bitmap8BppIndexed: image data not allocated!");
    }
    return palette[pixels.at(static_cast<std::size_t>(row) * width + column)];
}

std::vector<unsigned char> ImageBitmap8BppIndexed::GrayBytes() const {
    std::vector<unsigned char> gray(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        gray[i] = palette[pixels[i]][3];
    }
    return gray;
}

void ImageBitmap8BppIndexed::EncodeOvix(std::vector<char>& out, bool compress) const {
    if (pixels.empty()) {
        out.clear();
        return;
    }
    std::vector<unsigned char> source(12 + pixels.size());
    PutLittleEndian(source.data(), width);
    PutLittleEndian(source.data() + 4, height);
    PutLittleEndian(source.data() + 8, width);
    std::vector<unsigned char> const gray = GrayBytes();
    std::memcpy(source.data() + 12, gray.data(), gray.size());
    ImageDataToOvixGrayScale(source.data(), static_cast<unsigned>(source.size()), out, compress);
}

void ImageBitmap8BppIndexed::EncodeCloud(std::vector<unsigned char>& out) const {
    if (pixels.empty()) {
        out.clear();
        return;
    }
    std::vector<unsigned char> const gray = GrayBytes();
    ImageDataToCloudGrayScale(gray.data(), static_cast<unsigned>(gray.size()), out);
}

// --- JPEG file ---

ImageJPEG::ImageJPEG(unsigned char const* bytes, unsigned length) { Parse(bytes, length); }

void ImageJPEG::Parse(unsigned char const* bytes, unsigned length) {
    data.assign(bytes, bytes + length);
    size = length;
}

void ImageJPEG::EncodeOvix(std::vector<char>& out, bool /*compress*/) const {
    if (size == 0) {
        out.clear();
        return;
    }
    Base64Into(*this, data.data(), size, out);
}

void ImageJPEG::EncodeCloud(std::vector<unsigned char>& out) const { out.assign(data.begin(), data.end()); }

// --- RGB pixels ---

ImageRGB24::ImageRGB24(unsigned char const* bytes, unsigned length, uint32_t w, uint32_t h) {
    width = w;
    height = h;
    Parse(bytes, length);
}

void ImageRGB24::Parse(unsigned char const* bytes, unsigned length) {
    uint64_t const wanted = static_cast<uint64_t>(width) * height * 3;
    if (length < wanted) {
        throw std::invalid_argument(LengthText(length, wanted));
    }
    pixels.assign(bytes, bytes + wanted);
}

void ImageRGB24::EncodeOvix(std::vector<char>& out, bool /*compress*/) const {
    std::vector<unsigned char> jpeg;
    if (!pixels.empty()) {
        ImageDataToJPEG(pixels.data(), static_cast<unsigned>(pixels.size()), jpeg, 2, 3);
    }
    if (jpeg.empty()) {
        out.clear();
        return;
    }
    Base64Into(*this, jpeg.data(), static_cast<unsigned>(jpeg.size()), out);
}

void ImageRGB24::EncodeCloud(std::vector<unsigned char>& out) const {
    out.clear();
    if (!pixels.empty()) {
        ImageDataToCloudRGB24(pixels.data(), static_cast<unsigned>(pixels.size()), out);
    }
}

// --- YUYV frames ---

ImageYUV::ImageYUV(unsigned char const* bytes, unsigned length, uint32_t w, uint32_t h) {
    width = w;
    height = h;
    Parse(bytes, length);
}

void ImageYUV::Parse(unsigned char const* bytes, unsigned length) {
    uint64_t const count = static_cast<uint64_t>(width) * height;
    if (length != count * 2) {
        throw std::invalid_argument(LengthText(length, count * 2));
    }
    if (count == 0) {
        pixels.clear();
        return;
    }
    if (count % 2 != 0) {
        throw std::invalid_argument("invalid image data length while parsing");
    }
    pixels.resize(count * 3);
    unsigned char* to = pixels.data();
    for (uint64_t group = 0; group < count / 2; ++group) {
        unsigned char const* from = bytes + group * 4;
        unsigned char const y0 = from[0];
        unsigned char const u = from[1];
        unsigned char const y1 = from[2];
        unsigned char const v = from[3];
        to[0] = y0;
        to[1] = u;
        to[2] = v;
        to[3] = y1;
        to[4] = u;
        to[5] = v;
        to += 6;
    }
}

void ImageYUV::EncodeOvix(std::vector<char>& out, bool /*compress*/) const {
    std::vector<unsigned char> jpeg;
    if (!pixels.empty()) {
        ImageDataToJPEG(pixels.data(), static_cast<unsigned>(pixels.size()), jpeg, 3, 3);
    }
    if (jpeg.empty()) {
        out.clear();
        return;
    }
    Base64Into(*this, jpeg.data(), static_cast<unsigned>(jpeg.size()), out);
}

void ImageYUV::EncodeCloud(std::vector<unsigned char>& out) const {
    out.clear();
    if (!pixels.empty()) {
        ImageDataToCloudYCbCr(pixels.data(), static_cast<unsigned>(pixels.size()), out);
    }
}

} // namespace Tarvik::Imaging
