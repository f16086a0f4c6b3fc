/*
 * Renders the plain and unread tray pictures and checks them twice: as pixels decoded by cairo,
 * and as files written to a directory. The PNG bytes pass through an in-memory reader into a cairo
 * surface, whose pixels are then sampled at fixed points and sorted by loose colour thresholds.
 * The file test compares what lands on disk with a fresh rendering, then checks the directory's
 * mode and how a symbolic link is treated.
 */
#include "platform/tray/tray_pictures.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace tarnik {
namespace {

// A read position over bytes owned by the caller; the string must outlive the decoding that uses
// it.
struct PngReader {
    const std::string* data;
    std::size_t at = 0;
};

// Cairo asks for an exact number of bytes per call, so a remainder that is too short is an error
// and not a partial copy. The position moves on only after a full copy.
cairo_status_t read_png(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    if (r->at + length > r->data->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data->data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

struct Pixel {
    int a, r, g, b;
};

class Decoded {
public:
    explicit Decoded(const std::string& png) {
        PngReader reader{&png};
        surface_ = cairo_image_surface_create_from_png_stream(read_png, &reader);
    }
    ~Decoded() { cairo_surface_destroy(surface_); }
    bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface_); }
    int height() const { return cairo_image_surface_get_height(surface_); }
    cairo_format_t format() const { return cairo_image_surface_get_format(surface_); }
    // ARGB32 keeps a pixel as one native-endian 32-bit word with alpha on top, so shifts work on
    // either byte order: 0xffc81e1e gives 255, 200, 30, 30. Rows are stride bytes apart, which may
    // exceed 4 * width. There is no range check; x and y must lie inside the picture.
    Pixel at(int x, int y) const {
        const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        std::uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return {int(v >> 24), int(v >> 16 & 0xff), int(v >> 8 & 0xff), int(v & 0xff)};
    }

private:
    cairo_surface_t* surface_;
};

// Cairo's colours are premultiplied by alpha, so these checks accept opaque pixels only, where the
// channels hold their plain values.
bool reddish(Pixel p) { return p.a == 255 && p.r > 180 && p.g < 80 && p.b < 80; }
bool white(Pixel p) { return p.a == 255 && p.r > 240 && p.g > 240 && p.b > 240; }
bool dark(Pixel p) { return p.a == 255 && p.r < 60 && p.g < 60 && p.b < 60; }

TEST(TrayPictures, HeadOnTransparentGroundAndEnvelopeOnlyWhenUnread) {
    auto plain_png = render_tray_picture(TrayPicture::plain);
    auto unread_png = render_tray_picture(TrayPicture::unread);
    ASSERT_TRUE(plain_png && unread_png);
    EXPECT_EQ(plain_png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_NE(*plain_png, *unread_png);

    Decoded plain(*plain_png), unread(*unread_png);
    ASSERT_TRUE(plain.ok() && unread.ok());
    for (const Decoded* d : {&plain, &unread}) {
        EXPECT_EQ(d->width(), 32);
        EXPECT_EQ(d->height(), 32);
        EXPECT_EQ(d->format(), CAIRO_FORMAT_ARGB32);
        EXPECT_EQ(d->at(0, 0).a, 0);            // transparent corners
        EXPECT_EQ(d->at(31, 0).a, 0);
        EXPECT_EQ(d->at(0, 31).a, 0);
        EXPECT_TRUE(white(d->at(16, 11)));      // forehead
        EXPECT_TRUE(white(d->at(6, 6)));        // an ear's rim side
        EXPECT_TRUE(dark(d->at(12, 15)));       // eye
        EXPECT_TRUE(dark(d->at(16, 20)));       // nose
    }
    int plain_red = 0, unread_red = 0;
    for (int y = 16; y < 32; ++y)
        for (int x = 16; x < 32; ++x) {
            plain_red += reddish(plain.at(x, y));
            unread_red += reddish(unread.at(x, y));
        }
    EXPECT_EQ(plain_red, 0);
    // The quadrant has 16 * 16 = 256 pixels, of which more than 40 must be red.
    EXPECT_GT(unread_red, 40);
    // The envelope sits in the lower right corner only.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) EXPECT_FALSE(reddish(unread.at(x, y)));
}

TEST(TrayPictures, WrittenIntoAPrivateDirectory) {
    testing::TempDir tmp;
    const auto dir = tmp.path() / "pictures";
    ASSERT_TRUE(write_tray_pictures(dir));
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (auto p : {TrayPicture::plain, TrayPicture::unread}) {
        std::ifstream in(dir / (tray_picture_name(p) + ".png"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // A missing file reads as an empty string and fails here too.
        EXPECT_EQ(bytes, *render_tray_picture(p));
    }
    // Written again over the old files, as at every start.
    EXPECT_TRUE(write_tray_pictures(dir));
    // A link planted in its place is refused.
    const auto link = tmp.path() / "link";
    // The link leads to the directory that was just written successfully, so the refusal below is
    // due to the link itself.
    std::filesystem::create_directory_symlink(dir, link);
    EXPECT_FALSE(write_tray_pictures(link));
}

}  // namespace
}  // namespace tarnik
