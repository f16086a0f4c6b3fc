/*
 * Draws the tray icons with cairo and stores them as PNG files. write_tray_pictures() checks the
 * directory, then has each picture rendered in memory before its file is touched. Rendering draws
 * the head and, for unread messages, the envelope on top, so the drawing order matters.
 * Coordinates are in pixels on a 32 by 32 surface with y growing downwards.
 */
#include "platform/tray/tray_pictures.h"

#include <cairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>

namespace tarnik {
namespace {

constexpr const char* kDrawFailed = "cannot draw the tray picture";
constexpr const char* kDirRefused = "the tray picture directory is not private";
constexpr const char* kWriteFailed = "cannot write the tray pictures";

// Adds a circle to the current path without painting it. The new sub-path keeps cairo from joining
// it by a line to the previous circle, so several can be filled together.
void circle(cairo_t* cr, double x, double y, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
}

void draw_head(cairo_t* cr) {
    // A thin grey rim keeps the white head visible on light panels.
    cairo_set_source_rgba(cr, 0.35, 0.38, 0.42, 1.0);
    // All three grey discs are painted before the white ones, which are 1 pixel smaller in radius
    // (12.1 against 11.1 for the face). Outlining each disc in turn would leave grey arcs where
    // the ears meet the head.
    circle(cr, 8, 8.5, 5.6);
    circle(cr, 24, 8.5, 5.6);
    circle(cr, 16, 17.5, 12.1);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    circle(cr, 8, 8.5, 4.6);
    circle(cr, 24, 8.5, 4.6);
    circle(cr, 16, 17.5, 11.1);
    cairo_fill(cr);
    // Inner ears.
    cairo_set_source_rgb(cr, 0.87, 0.89, 0.92);
    circle(cr, 8, 8.5, 2.3);
    circle(cr, 24, 8.5, 2.3);
    cairo_fill(cr);
    // Eyes and nose.
    cairo_set_source_rgb(cr, 0.11, 0.12, 0.15);
    circle(cr, 11.8, 15.5, 1.7);
    circle(cr, 20.2, 15.5, 1.7);
    cairo_fill(cr);
    // The nose is a unit circle stretched to an ellipse, from x 13.6 to 18.4 and y 18.5 to 22.1.
    // Restoring the matrix matters because draw_envelope() uses the same context afterwards.
    cairo_save(cr);
    cairo_translate(cr, 16, 20.3);
    cairo_scale(cr, 2.4, 1.8);
    circle(cr, 0, 0, 1);
    cairo_fill(cr);
    cairo_restore(cr);
}

void draw_envelope(cairo_t* cr) {
    const double x = 19.5, y = 20.5, w = 12, h = 9;
    cairo_set_source_rgb(cr, 1, 1, 1);
    // A white margin 1 pixel wide separates the red body from the face behind it.
    cairo_rectangle(cr, x - 1, y - 1, w + 2, h + 2);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.86, 0.13, 0.15);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    // The flap.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1.2);
    cairo_move_to(cr, x + 0.8, y + 0.8);
    // The tip of the flap lies at (25.5, 25.45), just below the middle of the body.
    cairo_line_to(cr, x + w / 2, y + h * 0.55);
    cairo_line_to(cr, x + w - 0.8, y + 0.8);
    cairo_stroke(cr);
}

// Cairo may deliver the PNG in several pieces, so each is appended to the string behind `closure`.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Result<std::string> render_tray_picture(TrayPicture picture) {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTrayPictureSize, kTrayPictureSize), cairo_surface_destroy);
    // Cairo reports a failed creation through the status of the returned object, not by a null
    // pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return fail(kDrawFailed);
    {
        std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
        cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_GOOD);
        draw_head(cr.get());
        if (picture == TrayPicture::unread) draw_envelope(cr.get());
        // A context keeps its first error and ignores later drawing, so one check covers all the
        // calls above.
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return fail(kDrawFailed);
    }
    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), append_png, &png) != CAIRO_STATUS_SUCCESS) {
        return fail(kDrawFailed);
    }
    return png;
}

std::string tray_picture_name(TrayPicture picture) {
    return picture == TrayPicture::unread ? "tarnik-tray-unread" : "tarnik-tray";
}

// An existing directory is normal, so the result of mkdir is ignored and the check that follows
// decides. lstat does not follow a symbolic link, so a link to a directory fails S_ISDIR.
Status write_tray_pictures(const std::filesystem::path& dir) {
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail(kDirRefused);
    for (auto picture : {TrayPicture::plain, TrayPicture::unread}) {
        TARNIK_TRY_ASSIGN(auto png, render_tray_picture(picture));
        const auto final_path = dir / (tray_picture_name(picture) + ".png");
        // Written under a temporary name and renamed once the stream is closed, so a tray host
        // reading the final name does not meet a half-written picture.
        const auto temp_path = dir / (tray_picture_name(picture) + ".png.tmp");
        {
            std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
            out.write(png.data(), static_cast<std::streamsize>(png.size()));
            if (!out) return fail(kWriteFailed);
        }
        std::error_code ec;
        std::filesystem::rename(temp_path, final_path, ec);
        if (ec) return fail(kWriteFailed);
    }
    return {};
}

}  // namespace tarnik
