/*
 * Copies small images, each framed by its own edge pixels, onto shared page textures. add checks
 * the image, has place reserve a spot on the newest page or starts another page, builds the framed
 * copy, writes it there and returns a texture for the inner part. Room left on earlier pages is
 * not used again. Each page entry holds one reference on its texture, taken in add and given back
 * in clear.
 */
#include "engine/TextureAtlas.h"

#include "engine/Image.h"
#include "engine/Texture.h"

#include <algorithm>
#include <cstdint>

namespace engine {

TextureAtlas::~TextureAtlas() {
    clear();
}

void TextureAtlas::clear() {
    for (Page& page : m_pages)
        page.texture->release();
    m_pages.clear();
}

// Reserves w × h on the current shelf, or on a new one below when the row is full. Images of 100 ×
// 50 take 104 × 54 with borders: nine fill a shelf to 936, a tenth would end at 1040, so it starts
// the next shelf at y = 54. x and y are set only on success.
bool TextureAtlas::place(Page& page, int w, int h, int& x, int& y) {
    if (page.shelfX + w > kPageSize) {
        page.shelfY += page.shelfHeight;
        page.shelfX = 0;
        page.shelfHeight = 0;
    }
    if (page.shelfY + h > kPageSize)
        return false;
    // A power-of-two height keeps every texture coordinate on the page exactly what it
    // would be on a square page: a row's v only halves or doubles.
    int height = page.texture->getPixelsHigh();
    while (page.shelfY + h > height)
        height *= 2;
    if (height != page.texture->getPixelsHigh() && !page.texture->growPage(height))
        return false;
    x = page.shelfX;
    y = page.shelfY;
    page.shelfX += w;
    page.shelfHeight = std::max(page.shelfHeight, h);
    return true;
}

Texture* TextureAtlas::add(const Image& image, const std::string& path) {
    if (image.width <= 0 || image.height <= 0 || image.width > kLargestSide || image.height > kLargestSide ||
        image.pixels.size() < static_cast<size_t>(image.width) * image.height * 4)
        return nullptr;
    const int w = image.width + 2 * kBorder;
    const int h = image.height + 2 * kBorder;
    int x = 0, y = 0;
    Page* page = m_pages.empty() ? nullptr : &m_pages.back();
    if (!page || !place(*page, w, h, x, y)) {
        Texture* texture = Texture::createPage(kPageSize, kFirstPageHeight);
        if (!texture)
            return nullptr;
        texture->retain();
        m_pages.push_back(Page{texture, 0, 0, 0});
        page = &m_pages.back();
        place(*page, w, h, x, y);
    }

    // The image with its edge rows and columns repeated into the border.
    std::vector<uint8_t> framed(static_cast<size_t>(w) * h * 4);
    for (int row = 0; row < h; ++row) {
        // With 10 image rows there are 14 framed rows: 0 to 2 read source row 0, and 11 to 13 read
        // row 9.
        const int sy = std::clamp(row - kBorder, 0, image.height - 1);
        for (int col = 0; col < w; ++col) {
            const int sx = std::clamp(col - kBorder, 0, image.width - 1);
            const uint8_t* from = &image.pixels[(static_cast<size_t>(sy) * image.width + sx) * 4];
            std::copy_n(from, 4, &framed[(static_cast<size_t>(row) * w + col) * 4]);
        }
    }
    if (!page->texture->updateRegion(framed.data(), x, y, w, h))
        return nullptr;
    return Texture::createOnPage(page->texture, x + kBorder, y + kBorder, image.width, image.height, path);
}

} // namespace engine
