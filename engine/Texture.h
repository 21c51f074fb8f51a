#pragma once

#include "engine/Ref.h"
#include "engine/Types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

struct Image;

// A GL texture holding premultiplied RGBA8, row 0 at texture coordinate t = 0.
class Texture : public Ref {
public:
    // From an image loaded from `fullPath` and premultiplied: it reloads from that
    // file; null with one log line when it cannot upload.
    static Texture* createWithFileImage(const Image& premultiplied, const std::string& fullPath);
    // From premultiplied RGBA8 rows top-down, kept in memory so it can be made again.
    static Texture* createWithPremultipliedPixels(const uint8_t* pixels, int width, int height);
    // Replaces the pixels (premultiplied RGBA8, rows top-down), e.g. a label's new text.
    bool updateWithPremultipliedPixels(const uint8_t* pixels, int width, int height);

    // The image's place on a shared atlas page: an autoreleased texture that draws from
    // the page's GL texture at (x, y), w × h pixels. The page's pixels are kept.
    static Texture* createOnPage(Texture* page, int x, int y, int w, int h, const std::string& path);
    // A page of `width` × `height` transparent pixels, kept in memory.
    static Texture* createPage(int width, int height);
    // Makes a page taller, the new rows transparent; what is on it stays where it is.
    bool growPage(int height);
    // Writes premultiplied RGBA8 rows (top-down) into a kept texture at (x, y).
    bool updateRegion(const uint8_t* pixels, int x, int y, int w, int h);

    unsigned getName() const { return m_page ? m_page->m_name : m_name; }
    // The page this texture lives on, or null when it has a GL texture of its own.
    Texture* getPage() const { return m_page; }
    // Texture coordinates of a rectangle in this image's pixels: u left to right, v of
    // the rectangle's top and bottom edges (rows run top-down).
    void texCoords(const Rect& rect, float& u0, float& u1, float& vTop, float& vBottom) const;
    int getPixelsWide() const { return m_width; }
    int getPixelsHigh() const { return m_height; }
    Size getContentSize() const { return Size(static_cast<float>(m_width), static_cast<float>(m_height)); }
    const std::string& getPath() const { return m_path; }

    // Uploads every live texture again (the GL context was lost and made anew).
    static void reloadAll();
    static size_t liveCount();

protected:
    Texture();
    ~Texture() override;

private:
    bool upload(const uint8_t* pixels, int width, int height);

    unsigned m_name = 0;
    int m_width = 0;
    int m_height = 0;
    std::string m_path;          // reloads from the file when set
    std::vector<uint8_t> m_kept; // otherwise from these pixels
    Texture* m_page = nullptr;   // retained; then the page uploads and reloads
    int m_pageX = 0;
    int m_pageY = 0;
};

} // namespace engine
