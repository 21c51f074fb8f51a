#pragma once

// Watching what the game draws: a resources folder of images that are not square
// (so width and height are never confused unseen), a renderer that records every
// quad it is handed before drawing it, and comparisons of both with the frame model.
#include "frame_model.h"

#include "engine/GLRenderer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

class HelloWorld;
class Note;

namespace frames {

// The frame these tests draw into: 540 × 960 pixels, a 1080 × 1920 design.
constexpr int kFrameW = 540, kFrameH = 960;
constexpr float kW = 1080.0f, kH = 1920.0f;

// sprites/1.png .. 7.png: opaque greys of these sizes; sprites/play.png: opaque blue.
struct TestImage {
    int w, h, grey;
};
extern const TestImage kImages[7];
constexpr int kPlayW = 300, kPlayH = 110;
const std::array<int, 3> kPlayColour = {0, 0, 255};
std::vector<framemodel::ImageSize> imageSizes();

// Written once per process; the game's own font beside the test images.
const std::string& resources();

class RecordingRenderer : public engine::GLRenderer {
public:
    struct Record {
        engine::Quad quad;
        engine::Texture* texture;
    };
    void render(engine::Scene* scene) override;
    void submitQuad(const engine::Quad& quad, engine::Texture* texture, engine::ProgramState* state) override;
    const std::vector<Record>& records() const { return m_records; }

private:
    std::vector<Record> m_records;
};

// A game launched on the test images, its frames recorded; the song is silent until
// a test sets the loudness.
HelloWorld* launch(RecordingRenderer& renderer);
// A note of the image and type, at (x, y) in the field with the given speed, as the
// scene holds its notes. Draws from the shared random engine, as every creation does.
Note* place(HelloWorld* scene, int image, int type, float x, float y, float speedY);
// A touch that begins far from any note and moves over each point (design units).
void swipe(const std::vector<framemodel::Point>& points);

// The last frame's quads against the model's, in order: notes and the Play button
// corner by corner with the notes' opacity, labels by centre and uprightness.
::testing::AssertionResult sameDrawing(const std::vector<framemodel::DrawnQuad>& expected,
                                       const std::vector<RecordingRenderer::Record>& drawn);

// The last frame's pixels against the model at points well inside the quads of
// notes and the Play button (away from every edge and from the labels' boxes).
// `checked` counts the points compared.
::testing::AssertionResult samePicture(const std::vector<framemodel::DrawnQuad>& expected,
                                       const std::vector<RecordingRenderer::Record>& drawn,
                                       int* checked = nullptr);
// One pixel of the last frame at a design point.
std::array<int, 4> pixelAt(framemodel::Point design);

} // namespace frames
