/*
 * Decodes the PNG bytes compiled into the binary into an IconImage, with stb_image built here for
 * PNG only; a failed decode prints to stderr and aborts.
 */
#include "ui/draw/icon.h"

#include <cstdio>
#include <cstdlib>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace orvik::ui {
namespace {
const unsigned char kIconPng[] = {
#include "ui/draw/icon_png.inc"
};
}  // namespace

IconImage load_window_icon() {
    IconImage img;
    int channels = 0;
    unsigned char* px = stbi_load_from_memory(kIconPng, static_cast<int>(sizeof kIconPng), &img.width,
                                              &img.height, &channels, 4);
    if (!px) {
        std::fputs("orvik-ti-ui: the embedded window icon does not decode\n", stderr);
        std::abort();
    }
    // Decoding was forced to 4 channels, so the buffer holds 4 bytes per pixel whatever the PNG
    // stores: a 32x32 icon copies 4096 bytes.
    img.rgba.assign(px, px + static_cast<std::size_t>(img.width) * img.height * 4);
    stbi_image_free(px);
    return img;
}

}  // namespace orvik::ui
