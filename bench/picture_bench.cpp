// What loading the module's picture costs on Mesa's llvmpipe through the
// headless EGL display: the whole LoadPicture (probe, decode, scale to
// 1024 x 1024, upload), and the imaging steps alone without GL.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/display/headless/HeadlessBackend.h"
#include "platform/framework/imaging/FileRef.h"
#include "platform/framework/imaging/OffscreenImage.h"
#include "platform/framework/imaging/PictureDraw.h"
#include "platform/framework/imaging/PictureImporter.h"
#include "render/GL.h"
#include "render/PictureLoader.h"

namespace {
// Times whole loads into one texture name, made before the loop so its creation isn't counted;
// without a current context the benchmark is skipped with the reason.
void BM_LoadPicture(benchmark::State& state) {
  HeadlessBackend display;
  auto surface = display.createSurface();
  if (!surface || !(*surface)->makeCurrent()) {
    state.SkipWithError(surface ? "cannot make the headless OpenGL context current"
                                : surface.error().message().c_str());
    return;
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  for (auto _ : state) {
    LoadPicture(BRISALTO_PICTURE, texture);
    // GL may defer work, so each iteration waits for it here; otherwise its cost could fall
    // outside the iteration that caused it.
    glFinish();
  }
  GLint width = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  // Checked once, after timing. The query reads whichever 2D texture is bound, so it relies on
  // LoadPicture leaving its texture bound.
  if (width != 1024) {
    state.SkipWithError("the picture did not load");
  }
}
// Wall time, since llvmpipe rasterises on threads of its own that the main thread's CPU time would
// miss.
BENCHMARK(BM_LoadPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeAndScale(benchmark::State& state) {
  const BoundsRect bounds{0, 0, 1024, 1024};
  for (auto _ : state) {
    // Declared inside the loop, so every iteration pays for finding the importer and for
    // allocating and freeing the image.
    FileRef ref;
    FileRecord record;
    std::unique_ptr<PictureImporter> importer;
    std::unique_ptr<OffscreenImage> image;
    // Each step needs what the one before produced, and && stops at the first failure. The comma
    // expression discards SetImporterDestination's result and counts as success.
    const bool ok = MakeFileRef(BRISALTO_PICTURE, &ref) == ImagingStatus::ok &&
                    ReadFileRecord(ref, &record) == ImagingStatus::ok &&
                    FindPictureImporter(record, &importer) == ImagingStatus::ok &&
                    SetImporterBounds(*importer, bounds) == ImagingStatus::ok &&
                    NewOffscreenImage(bounds, &image) == ImagingStatus::ok &&
                    (SetImporterDestination(*importer, image.get()), true) &&
                    DrawPicture(*importer) == ImagingStatus::ok;
    if (!ok) {
      state.SkipWithError("the picture did not decode");
      // SkipWithError doesn't end a range-for loop by itself, and image may still be null here.
      break;
    }
    benchmark::DoNotOptimize(image->baseAddress());
  }
}
BENCHMARK(BM_DecodeAndScale)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
