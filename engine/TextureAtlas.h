#pragma once

#include <string>
#include <vector>

namespace engine {

struct Image;
class Texture;

// Packs small images onto shared pages, shelf by shelf, so that sprites of different
// images share one GL texture and can draw in one call. Each image gets a border of its
// own edge pixels, so that filtering at its edges samples what clamping would.
class TextureAtlas {
public:
    // Pages are kPageSize wide and as tall as their shelves need, in powers of two up to
    // kPageSize: a few images take a strip of a page, not all of it.
    static constexpr int kPageSize = 1024;
    static constexpr int kFirstPageHeight = 128;
    static constexpr int kLargestSide = 256; // larger images keep a texture of their own
    static constexpr int kBorder = 2;

    ~TextureAtlas();
    // An autoreleased texture for the premultiplied image on a page; null when it is too
    // large or cannot be uploaded.
    Texture* add(const Image& premultiplied, const std::string& path);
    // Forgets the pages; the textures on them keep their page alive while they live.
    void clear();
    size_t pageCount() const { return m_pages.size(); }

private:
    struct Page {
        Texture* texture = nullptr;
        int shelfX = 0;
        int shelfY = 0;
        int shelfHeight = 0;
    };
    bool place(Page& page, int w, int h, int& x, int& y);

    std::vector<Page> m_pages;
};

} // namespace engine
