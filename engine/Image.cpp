/*
 * Reads PNG files into RGBA8 pixels and writes them back through libpng's simplified API, and
 * multiplies colour by alpha in place. Loading and saving return false with a reason in error when
 * a step fails. Neither converts the alpha form, so pixels that went through premultiplyAlpha are
 * saved premultiplied.
 */
#include "engine/Image.h"

#include <png.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace engine {

bool Image::loadPng(const std::string& path, Image& out, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    // The header alone decides this, before any pixels are allocated. At the limit the buffer
    // takes 16384 x 16384 x 4 bytes, 1 GiB.
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
        error = "unsupported image size";
        png_image_free(&image);
        return false;
    }
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    // Written only after decoding succeeded, so a failed load leaves the caller's image as it was.
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels = std::move(pixels);
    return true;
}

bool Image::savePng(const std::string& path, std::string& error) const {
    // The cast makes the whole product size_t, so it is not computed in int. Pixels beyond width x
    // height x 4 are ignored.
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height * 4) {
        error = "empty image";
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // Encoded in memory first, so that a write that fails says why (a full disk)
    // and leaves no part of a picture behind.
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    std::vector<uint8_t> encoded(size);
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, pixels.data(), 0, nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, encoded.data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing is reported as a full disk; retrying it could loop forever.
        if (n <= 0) {
            error = std::strerror(n < 0 ? errno : ENOSPC);
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a delayed write error only at close, so success is not known before
    // this.
    if (::close(fd) != 0) {
        error = std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

// Alpha itself stays. Colour 200 with alpha 128 gives (25600 + 127) / 255 = 100; alpha 255 keeps
// the colour and alpha 0 makes it 0. A second call would scale the colours again.
void Image::premultiplyAlpha() {
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        unsigned a = pixels[i + 3];
        for (int c = 0; c < 3; ++c)
            pixels[i + c] = static_cast<uint8_t>((pixels[i + c] * a + 127) / 255);
    }
}

} // namespace engine
