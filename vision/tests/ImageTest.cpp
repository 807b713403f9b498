/*
 * Checks how images are accepted from raw bytes and how they are encoded for their two outputs,
 * the Ovix text and the cloud JPEG. Bitmap files are assembled in memory by MakeBmp from a
 * BmpLayout, so a case can break one header field and expect the matching refusal. Encoded results
 * are undone again with Base64, zlib or libjpeg and compared with the source. Output vectors are
 * often filled beforehand to show that an encoder with nothing to deliver empties them.
 */
#include "vision/Image.h"

#include "foundation/Base64.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <jpeglib.h>
#include <zlib.h>

namespace Tarvik::Imaging {
namespace {

using Bytes = std::vector<unsigned char>;

// Stores the low byte first, as BMP headers require. The caller must have sized the buffer, since
// nothing is appended.
void Put16(Bytes& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
// Low byte first again: 257 is stored as 1, 1, 0, 0.
void Put32(Bytes& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// A BMP file of 8 bits per pixel; the pixels follow the palette.
struct BmpLayout {
    int32_t width{2};
    int32_t height{1};
    // Written to the header as it stands, independent of the number of entries in palette, so that
    // a file can claim more colours than it holds.
    uint32_t colours{2};
    uint16_t bits{8};
    uint32_t compression{0};
    std::vector<std::array<unsigned char, 4>> palette{{1, 2, 3, 10}, {4, 5, 6, 20}};
    // One byte per pixel, row after row, copied without padding.
    Bytes indices{0, 1};
};

// Builds the 14-byte file header, the 40-byte info header, the palette and the pixels in that
// order. The default layout gives 54 + 2 * 4 = 62 as the pixel offset and 64 bytes in total.
// Fields that are not set stay zero. The indices must not be empty, because the final copy
// addresses the first pixel byte.
Bytes MakeBmp(BmpLayout const& s) {
    std::size_t const paletteBytes = s.palette.size() * 4;
    std::size_t const offset = 54 + paletteBytes;
    Bytes b(offset + s.indices.size(), 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    Put32(b, 10, static_cast<uint32_t>(offset));
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<uint32_t>(s.width));
    // The cast keeps the bit pattern, so a height of -1 reaches the file as a negative number.
    Put32(b, 22, static_cast<uint32_t>(s.height));
    Put16(b, 26, 1);
    Put16(b, 28, s.bits);
    Put32(b, 30, s.compression);
    Put32(b, 46, s.colours);
    for (std::size_t i = 0; i < s.palette.size(); ++i) {
        std::memcpy(&b[54 + i * 4], s.palette[i].data(), 4);
    }
    std::memcpy(&b[offset], s.indices.data(), s.indices.size());
    return b;
}

// Returns the reason as text so that accepted and refused files can be compared alike. Only
// std::invalid_argument counts as a refusal; another exception leaves the function and fails the
// test.
std::string RefusalOf(Bytes const& file) {
    try {
        ImageBitmap8BppIndexed image(file.data(), static_cast<unsigned>(file.size()));
    } catch (std::invalid_argument const& e) {
        return e.what();
    }
    return "accepted";
}

TEST(ImageBitmap, RefusedFiles) {
    struct Case {
        char const* what;
        // Changes the finished bytes, for damage that a layout cannot express. Empty where the
        // layout itself is the defect.
        std::function<void(Bytes&)> spoil;
        BmpLayout layout;
        std::string refusal;
    };
    BmpLayout wide;
    wide.width = 0;
    BmpLayout deep;
    deep.bits = 24;
    BmpLayout packed;
    packed.compression = 1;
    BmpLayout manyColours;
    manyColours.colours = 257;
    BmpLayout topDown;
    topDown.height = -1;
    BmpLayout tall;
    tall.height = 50; // pixels beyond the given bytes
    // Some sizes are chosen to miss by little. One palette entry and two pixels make 60 bytes,
    // while two claimed colours would end at 54 + 8 = 62. The tall image needs 62 + 2 * 50 = 162
    // bytes but has 64.
    std::vector<Case> const cases = {
        {"BX", [](Bytes& b) { b[1] = 'X'; }, {}, "invalid file type"},
        {"XM", [](Bytes& b) { b[0] = 'X'; }, {}, "invalid file type"},
        {"size above length", [](Bytes& b) { Put32(b, 2, static_cast<uint32_t>(b.size() + 1)); }, {},
         "invalid file size"},
        {"header cut", [](Bytes& b) { b.resize(30); }, {}, "invalid file size"},
        {"width 0", nullptr, wide, "invalid image size"},
        {"negative height", nullptr, topDown, "invalid image size"},
        {"24 bits", nullptr, deep, "bit depth not supported"},
        {"compressed", nullptr, packed, "compression not supported"},
        {"257 colours", nullptr, manyColours, "invalid palette size"},
        {"palette beyond bytes", nullptr, BmpLayout{2, 1, 0, 8, 0, {{1, 2, 3, 4}}, {0, 0}}, "invalid palette size"},
        {"pixels beyond bytes", nullptr, tall, "invalid image data length (64 < 162)"},
    };
    for (auto const& c : cases) {
        Bytes file = MakeBmp(c.layout);
        // Calling an empty std::function would throw, so cases without a change skip it.
        if (c.spoil) {
            c.spoil(file);
        }
        EXPECT_EQ(RefusalOf(file), c.refusal) << c.what;
    }
}

TEST(ImageBitmap, GrayPayloadUsesThePalettesFourthByte) {
    Bytes const file = MakeBmp({});
    ImageBitmap8BppIndexed image(file.data(), static_cast<unsigned>(file.size()));
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(image.GetPixel(1, 0), (std::array<unsigned char, 4>{4, 5, 6, 20}));

    std::vector<char> out;
    image.EncodeOvix(out, false);
    // A leading 16 marks the uncompressed form. Width, height and the width once more follow, low
    // byte first, and then one gray value per pixel: index 0 gives 10 and index 1 gives 20, the
    // fourth bytes of their palette entries.
    Bytes const payload{16, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 10, 20};
    std::string const text = Base64::Encode(payload.data(), static_cast<unsigned>(payload.size()));
    // The text ends with a terminating zero that is part of the vector: 15 payload bytes give 20
    // characters and a size of 21.
    ASSERT_EQ(out.size(), text.size() + 1);
    EXPECT_EQ(std::string(out.data()), text);
    EXPECT_EQ(out.back(), '\0');
}

TEST(ImageBitmap, UnlistedPaletteEntriesStayZero) {
    BmpLayout layout;
    layout.colours = 3;
    layout.palette = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
    Bytes const file = MakeBmp(layout);
    ImageBitmap8BppIndexed image(file.data(), static_cast<unsigned>(file.size()));
    EXPECT_EQ(image.palette[2][3], 3);
    // The table has an entry for each possible index byte, so a pixel pointing past the listed
    // colours reads zeros and not foreign memory.
    for (std::size_t i = 3; i < 256; ++i) {
        EXPECT_EQ(image.palette[i], (std::array<unsigned char, 4>{0, 0, 0, 0})) << i;
    }
}

TEST(ImageBitmap, CompressedPayloadInflatesToHeaderAndGrayPixels) {
    BmpLayout layout;
    layout.width = 40;
    layout.height = 30;
    layout.indices.assign(40 * 30, 0);
    for (std::size_t i = 0; i < layout.indices.size(); ++i) {
        // Rows alternate between index 0 and 1, so a mix-up of rows and columns would show in the
        // result.
        layout.indices[i] = static_cast<unsigned char>((i / 40) % 2);
    }
    Bytes const file = MakeBmp(layout);
    ImageBitmap8BppIndexed image(file.data(), static_cast<unsigned>(file.size()));
    std::vector<char> out;
    image.EncodeOvix(out, true);
    ASSERT_FALSE(out.empty());
    std::string const text(out.data());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    Bytes const payload = Base64::Decode(text);
    ASSERT_GT(payload.size(), 1u);
    // The compressed form starts with 17 instead of 16. This byte stays outside the gzip data and
    // is skipped below.
    EXPECT_EQ(payload[0], 17);

    // Room for the 12 header bytes and 1200 pixels, plus 16 spare bytes so that a payload that is
    // slightly too long shows up as a wrong size.
    Bytes inflated(12 + 1200 + 16);
    z_stream stream{};
    // For zlib, 31 is the largest window (15) plus 16, which makes it expect a gzip wrapper and
    // not its own.
    ASSERT_EQ(inflateInit2(&stream, 31), Z_OK);
    stream.next_in = const_cast<Bytef*>(payload.data() + 1);
    stream.avail_in = static_cast<uInt>(payload.size() - 1);
    stream.next_out = inflated.data();
    stream.avail_out = static_cast<uInt>(inflated.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    inflated.resize(stream.total_out);
    inflateEnd(&stream);
    ASSERT_EQ(inflated.size(), 12u + 1200u);
    Bytes const header{40, 0, 0, 0, 30, 0, 0, 0, 40, 0, 0, 0};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), inflated.begin()));
    EXPECT_EQ(inflated[12], 10);      // row 0: index 0
    EXPECT_EQ(inflated[12 + 40], 20); // row 1: index 1
}

TEST(ImageBitmap, GzipThatDoesNotFitGivesNoText) {
    Tarvik::Test::LogCapture log;
    // The two-pixel image has only 12 + 2 = 14 bytes to pack, fewer than the 18 that a gzip header
    // and trailer take by themselves.
    Bytes const file = MakeBmp({});
    ImageBitmap8BppIndexed image(file.data(), static_cast<unsigned>(file.size()));
    std::vector<char> out{'x'};
    image.EncodeOvix(out, true);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.Contains(Logging::LogLevel::ERROR, "Could not compress image: not done yet"));
}

TEST(ImageRaw, LengthRules) {
    // Longer than any length used below, so the constructors have real bytes behind every claim.
    Bytes const bytes(16, 7);
    struct Case {
        bool yuv;
        unsigned length, width, height;
        std::string refusal;
    };
    // RGB needs at least width * height * 3 bytes and ignores a surplus, so 13 bytes for 2x2 still
    // give 12. YUV needs exactly width * height * 2. The 3x1 case has its right 6 bytes but fails
    // later, because they do not divide into groups of four. Zero by zero is a valid empty image.
    std::vector<Case> const cases = {
        {false, 11, 2, 2, "invalid image data length (11 < 12)"},
        {false, 13, 2, 2, ""},
        {true, 7, 2, 2, "invalid image data length (7 < 8)"},
        {true, 9, 2, 2, "invalid image data length (9 < 8)"},
        {true, 6, 3, 1, "invalid image data length while parsing"},
        {true, 8, 2, 2, ""},
        {true, 0, 0, 0, ""},
    };
    for (auto const& c : cases) {
        // Stays empty when the constructor accepts the bytes, which is what the cases without a
        // refusal expect.
        std::string refusal;
        try {
            if (c.yuv) {
                ImageYUV image(bytes.data(), c.length, c.width, c.height);
            } else {
                ImageRGB24 image(bytes.data(), c.length, c.width, c.height);
                EXPECT_EQ(image.pixels.size(), 12u);
            }
        } catch (std::invalid_argument const& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, c.refusal) << c.yuv << " " << c.length;
    }
}

TEST(ImageRaw, YuyvGroupsBecomeTwoPixels) {
    Bytes const frame{1, 2, 3, 4, 5, 6, 7, 8};
    ImageYUV image(frame.data(), 8, 2, 2);
    // A group holds Y0 U Y1 V, and both its pixels share U and V: 1, 2, 3, 4 becomes (1, 2, 4) and
    // (3, 2, 4). The stored image therefore takes 3 bytes per pixel where the frame had 2.
    EXPECT_EQ(image.pixels, (Bytes{1, 2, 4, 3, 2, 4, 5, 6, 8, 7, 6, 8}));
}

TEST(ImageRaw, EmptyImagesEncodeToNothing) {
    ImageYUV empty(nullptr, 0, 0, 0);
    std::vector<char> text{'x'};
    std::vector<unsigned char> jpeg{1};
    empty.EncodeOvix(text, true);
    empty.EncodeCloud(jpeg);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(jpeg.empty());
}

TEST(ImageRaw, RefusedJpegSizeDoesNotEndTheProcess) {
    Bytes const bytes(12, 0);
    ImageRGB24 image(bytes.data(), 12, 2, 2);
    // Set after construction, so the refusal comes from libjpeg and not from the constructor. The
    // library's standard error handler would call exit, which is why the encoder must bring its
    // own.
    image.width = 0; // the library refuses an image without columns
    std::vector<unsigned char> out{1};
    image.ImageDataToJPEG(bytes.data(), 12, out, 2, 3);
    EXPECT_TRUE(out.empty());
}

TEST(ImageJpeg, StoredBytesPassThrough) {
    Bytes const bytes{0xFF, 0xD8, 0xFF, 0xD9};
    ImageJPEG image(bytes.data(), 4);
    std::vector<char> text;
    image.EncodeOvix(text, true);
    // Four bytes become eight base64 characters and a terminating zero.
    ASSERT_EQ(text.size(), 9u);
    EXPECT_EQ(std::string(text.data()), Base64::Encode(bytes.data(), 4));
    std::vector<unsigned char> cloud;
    image.EncodeCloud(cloud);
    EXPECT_EQ(cloud, bytes);
    ImageJPEG copy = image;
    EXPECT_EQ(copy.data, bytes);
}

struct Decoded {
    bool ok{false};
    unsigned width{0}, height{0};
    int components{0};
};

// The standard part must stay the first member: libjpeg hands back a pointer to it, and the error
// handler casts that pointer to the whole struct.
struct DecodeErrors {
    jpeg_error_mgr standard;
    std::jmp_buf jump;
};

// libjpeg does not expect this handler to return, so it jumps back to the setjmp in DecodeJpeg.
extern "C" void DecodeErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<DecodeErrors*>(info->err)->jump, 1); }

// Decodes the whole file and not just its header, so damaged pixel data is noticed as far as
// libjpeg treats it as an error. In that case ok is false and the sizes are zero.
Decoded DecodeJpeg(std::vector<unsigned char> const& file) {
    Decoded result;
    jpeg_decompress_struct info;
    DecodeErrors errors;
    info.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = DecodeErrorExit;
    // Yields 0 when the jump point is set and 1 when the error handler jumps here. It has to come
    // before the first library call that can fail.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return Decoded{};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // The output size is settled only once decompression has started.
    std::vector<unsigned char> row(info.output_width * info.output_components);
    // The rows overwrite one another, as only their number matters. They must still be read to the
    // end, because jpeg_finish_decompress reports an error if some are left.
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
    }
    result = {true, info.output_width, info.output_height, info.output_components};
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return result;
}

TEST(ImageCloud, JpegsDecodeToTheImageSize) {
    Bytes const rgb(64 * 48 * 3, 90);
    Bytes const yuyv(64 * 48 * 2, 128);
    BmpLayout layout;
    layout.width = 16;
    layout.height = 8;
    layout.indices.assign(128, 1);
    Bytes const bmp = MakeBmp(layout);
    struct Case {
        std::shared_ptr<Image const> image;
        unsigned width, height;
        int components;
    };
    // The raw frames become colour JPEGs with 3 components, while the indexed bitmap becomes a
    // gray one with 1.
    std::vector<Case> const cases = {
        {std::make_shared<ImageRGB24>(rgb.data(), static_cast<unsigned>(rgb.size()), 64, 48), 64, 48, 3},
        {std::make_shared<ImageYUV>(yuyv.data(), static_cast<unsigned>(yuyv.size()), 64, 48), 64, 48, 3},
        {std::make_shared<ImageBitmap8BppIndexed>(bmp.data(), static_cast<unsigned>(bmp.size())), 16, 8, 1},
    };
    for (auto const& c : cases) {
        std::vector<unsigned char> jpeg;
        c.image->EncodeCloud(jpeg);
        Decoded const d = DecodeJpeg(jpeg);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.components, c.components);
    }
    // The Ovix text of a raw frame is the base64 of such a JPEG, in one line.
    std::vector<char> text;
    cases[1].image->EncodeOvix(text, true);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\0');
    std::string const line(text.data());
    // The string stops at the first zero, so this shows that the only zero is the one at the end.
    EXPECT_EQ(line.size() + 1, text.size());
    EXPECT_EQ(line.find('\n'), std::string::npos);
    Bytes const back = Base64::Decode(line);
    Decoded const d = DecodeJpeg(back);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.width, 64u);
}

} // namespace
} // namespace Tarvik::Imaging
