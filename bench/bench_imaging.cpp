// Image encodings beside the same work done directly with libjpeg-turbo,
// zlib and base64, and nothing else.

#include "foundation/Base64.h"
#include "vision/CameraIFMO2D.h"
#include "vision/Image.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

namespace {

using namespace Tarvik;

// Deterministic, so runs are comparable. The extra i / 640 shifts the ramp by one after each 640
// bytes: byte 640 is (4480 + 1) & 0xFF = 129.
std::vector<unsigned char> Pattern(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>((i * 7 + i / 640) & 0xFF);
    }
    return bytes;
}

// The pixels must be tightly packed, height * width * components bytes without row padding,
// because the row pointers are computed from that size.
std::vector<unsigned char> DirectJpeg(unsigned char const* pixels, unsigned width, unsigned height,
                                      J_COLOR_SPACE space, int components) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error manager is set before jpeg_create_compress, which may already report through it.
    // The standard one ends the process on a fatal error, so no error path follows here.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // A null buffer and a size of 0 tell jpeg_mem_dest to allocate the output itself and to
    // replace it when it grows; the caller then has to free it.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = space;
    // The defaults depend on the input colour space, so that is set first; the quality comes
    // after, because the defaults would overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPROW> rows(height);
    for (unsigned r = 0; r < height; ++r) {
        // Row 1 of an 800 pixel wide image with three components starts at byte 2400. The cast is
        // needed because the row type is not const; compression just reads the rows.
        rows[r] = const_cast<JSAMPROW>(pixels + static_cast<std::size_t>(r) * width * components);
    }
    jpeg_write_scanlines(&info, rows.data(), height);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Pointer and size are final only after jpeg_finish_compress, and the bytes are copied before
    // the buffer is freed.
    std::vector<unsigned char> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::vector<unsigned char> Yuyv800x600() { return Pattern(800 * 600 * 2); }

void BM_EncodeOvixYuyv(benchmark::State& state) {
    auto const frame = Yuyv800x600();
    // Built outside the loop, so the conversion from the camera format is not part of the time.
    Imaging::ImageYUV const image(frame.data(), static_cast<unsigned>(frame.size()), 800, 600);
    // Kept across the iterations, so storage it already has can be reused.
    std::vector<char> out;
    for (auto _ : state) {
        image.EncodeOvix(out, true);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_EncodeOvixYuyv)->Unit(benchmark::kMillisecond);

void BM_DirectYuyvJpegBase64(benchmark::State& state) {
    auto const frame = Yuyv800x600();
    Imaging::ImageYUV const image(frame.data(), static_cast<unsigned>(frame.size()), 800, 600);
    for (auto _ : state) {
        // Starts from the pixels the image object already holds, so the conversion from YUYV is
        // left out here as well. They are read as 800 * 600 * 3 bytes.
        auto const jpeg = DirectJpeg(image.pixels.data(), 800, 600, JCS_YCbCr, 3);
        std::string const text = Base64::Encode(jpeg.data(), static_cast<unsigned>(jpeg.size()));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_DirectYuyvJpegBase64)->Unit(benchmark::kMillisecond);

// Builds an 8-bit bitmap in memory: 54 bytes of headers, a palette of 256 entries of 4 bytes, then
// the pixels from byte 1078. A width of 640 is a multiple of 4, so the rows need no padding.
std::vector<unsigned char> Bitmap640x480() {
    unsigned const width = 640;
    unsigned const height = 480;
    std::size_t const offset = 54 + 1024;
    std::vector<unsigned char> file(offset + width * height, 0);
    // Writes the lowest byte first, as the bitmap format requires: 1078 is 0x436 and becomes 36 04
    // 00 00.
    auto put32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            file[at + i] = static_cast<unsigned char>(v >> (8 * i));
        }
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, static_cast<uint32_t>(offset));
    put32(18, width);
    put32(22, height);
    file[28] = 8;
    for (unsigned c = 0; c < 256; ++c) {
        // All four bytes of entry c get the value c, so the grey level equals the index whichever
        // byte is read.
        std::memset(&file[54 + c * 4], static_cast<int>(c), 4);
    }
    for (unsigned i = 0; i < width * height; ++i) {
        // A smooth gradient that stays within a byte: its largest value is 639 / 5 + 479 / 4 = 127
        // + 119 = 246.
        file[offset + i] = static_cast<unsigned char>((i % width) / 5 + (i / width) / 4);
    }
    return file;
}

void BM_EncodeOvixBitmap(benchmark::State& state) {
    auto const file = Bitmap640x480();
    Imaging::ImageBitmap8BppIndexed const image(file.data(), static_cast<unsigned>(file.size()));
    std::vector<char> out;
    for (auto _ : state) {
        image.EncodeOvix(out, true);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_EncodeOvixBitmap)->Unit(benchmark::kMillisecond);

void BM_DirectBitmapGzipBase64(benchmark::State& state) {
    auto const file = Bitmap640x480();
    Imaging::ImageBitmap8BppIndexed const image(file.data(), static_cast<unsigned>(file.size()));
    for (auto _ : state) {
        // The first 12 bytes stay zero and the grey values follow them. The buffers are created
        // inside the loop, so their allocation is timed too.
        std::vector<unsigned char> source(12 + image.pixels.size());
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            source[12 + i] = image.palette[image.pixels[i]][3];
        }
        // Two percent of room lets the single deflate call finish even on data that hardly
        // shrinks: 307212 source bytes give a capacity of 313357.
        auto const capacity = static_cast<std::size_t>(std::ceil(source.size() * 1.02));
        std::vector<unsigned char> payload(capacity);
        payload[0] = 17;
        // The empty braces set the allocator pointers to null, which zlib reads as a request for
        // its default ones.
        z_stream stream{};
        // A window value of 31 is 15 + 16: the largest window, with a gzip header and trailer
        // instead of the zlib ones.
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        stream.next_in = source.data();
        stream.avail_in = static_cast<uInt>(source.size());
        stream.next_out = payload.data() + 1;
        stream.avail_out = static_cast<uInt>(capacity - 1);
        deflate(&stream, Z_FINISH);
        // total_out counts the gzip bytes alone; the one added is the byte in front of them.
        std::size_t const length = stream.total_out + 1;
        deflateEnd(&stream);
        std::string const text = Base64::Encode(payload.data(), static_cast<unsigned>(length));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_DirectBitmapGzipBase64)->Unit(benchmark::kMillisecond);

void BM_EncodeCloudRgb(benchmark::State& state) {
    auto const pixels = Pattern(800 * 600 * 3);
    Imaging::ImageRGB24 const image(pixels.data(), static_cast<unsigned>(pixels.size()), 800, 600);
    std::vector<unsigned char> out;
    for (auto _ : state) {
        image.EncodeCloud(out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_EncodeCloudRgb)->Unit(benchmark::kMillisecond);

void BM_DirectRgbJpeg(benchmark::State& state) {
    auto const pixels = Pattern(800 * 600 * 3);
    for (auto _ : state) {
        // With RGB input libjpeg also converts the colours to YCbCr, work that the YUYV comparison
        // does not contain.
        auto const jpeg = DirectJpeg(pixels.data(), 800, 600, JCS_RGB, 3);
        benchmark::DoNotOptimize(jpeg.data());
    }
}
BENCHMARK(BM_DirectRgbJpeg)->Unit(benchmark::kMillisecond);

// The ifm reply parser on a full receive buffer: six PASS results and the
// start of a seventh, each matched by the result grammar and removed.
void BM_ParsePartialMessageFullBuffer(benchmark::State& state) {
    Tarvik::Camera::CameraIFMO2D camera("bench");
    camera.up = DataTypes::Vector3(1, 0, 0);
    camera.look = DataTypes::Vector3(0, 0, 1);
    camera.scaleX = camera.scaleY = 1;
    camera.CreateTransferMatrix();
    std::string buffer;
    while (buffer.size() < Tarvik::Camera::CameraIFMO2D::MessageBufferSize) {
        buffer += "0000startPASS#1#2#3#330#240#45.5#1\r\n";
    }
    // One message has 36 bytes and the loop appends whole ones, so the buffer may run past the
    // limit; cutting it back leaves the last message incomplete.
    buffer.resize(Tarvik::Camera::CameraIFMO2D::MessageBufferSize);
    for (auto _ : state) {
        // Parsing removes the results it matched, so the text is supplied again in each pass.
        camera.ConsumePartialMessage(buffer.data(), static_cast<int>(buffer.size()));
        camera.ParsePartialMessage();
    }
}
BENCHMARK(BM_ParsePartialMessageFullBuffer)->Unit(benchmark::kMicrosecond);

} // namespace
