/*
 * Runs JavaScript in a shell's page, brings the answer back as JSON, and turns PNG bytes into
 * pixels that a test can count. A failed call in page is recorded as a test failure, while
 * script_ran and Image leave theirs for the caller to check.
 */
#pragma once
// What the window tests share: waiting for the page's script, calling into the page, decoding snapshots.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform_linux/webkit_shell.hpp"

namespace platform_linux::test_page {

using json = nlohmann::json;

// Waits until the page's own script has run (it marks the document when done).
inline bool script_ran(WebKitShell& shell, std::string_view label) {
    // The mark is looked at before the observer is set up, because an observer reports only later
    // changes: on a page already marked, the promise would never resolve.
    auto r = shell.call_page_function(
        label, "return await new Promise(resolve => { const root = document.documentElement;"
               " if (root.dataset.ready) return resolve(true);"
               " new MutationObserver((_, o) => { if (root.dataset.ready) { o.disconnect(); resolve(true); } })"
               ".observe(root, {attributes: true}); });");
    return r && *r == "true";
}

inline json page(WebKitShell& shell, std::string_view body, std::string_view label = "main") {
    auto r = shell.call_page_function(label, body);
    if (!r) {
        // The failure does not stop the test: the caller goes on with a JSON null, which looks the
        // same as a page that answered null.
        ADD_FAILURE() << r.error();
        return nullptr;
    }
    return json::parse(*r);
}

// A decoded PNG image; pixels as 0xRRGGBB.
class Image {
public:
    explicit Image(const std::string& png) {
        struct Reader {
            const std::string& data;
            size_t at = 0;
        } reader{png};
        surface_ = cairo_image_surface_create_from_png_stream(
            [](void* closure, unsigned char* out, unsigned int n) {
                auto* r = static_cast<Reader*>(closure);
                // Running short of n bytes is an error and not a partial read; ok() then answers
                // false.
                if (r->at + n > r->data.size()) return CAIRO_STATUS_READ_ERROR;
                std::memcpy(out, r->data.data() + r->at, n);
                r->at += n;
                return CAIRO_STATUS_SUCCESS;
            },
            &reader);
        cairo_surface_flush(surface_);
    }
    ~Image() { cairo_surface_destroy(surface_); }
    bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface_); }
    int height() const { return cairo_image_surface_get_height(surface_); }
    // The stride counts bytes, so the row is found before the cast to pixels. The mask drops the
    // top byte: 0xFFFAF6EE reads as 0xFAF6EE. Coordinates are not checked and must lie inside the
    // image.
    uint32_t at(int x, int y) const {
        const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xffffff;
    }
    // Pixels in the rectangle that differ from COLOUR.
    int count_other(int x0, int y0, int x1, int y1, uint32_t colour) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += at(x, y) != colour;
        return n;
    }

private:
    cairo_surface_t* surface_;
};

}  // namespace platform_linux::test_page
