// What a frame costs on Mesa's llvmpipe through the headless EGL display:
// the draw pass until the pixels are done, and the read-back plus PNG write
// of headless rendering, and the frame rate drawn over a frame. Run with
// LP_NUM_THREADS=1 to see a single core.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/overlay/FpsOverlay.h"
#include "engine/png/PngWriter.h"
#include "platform/display/RgbaImage.h"
#include "platform/display/headless/HeadlessBackend.h"
#include "render/GL.h"
#include "render/SceneRenderer.h"
#include "tests/support/SceneFrame.h"

namespace {

// A current context at width x height with the scene set up and frame 1's
// mesh; null (and the benchmark skipped with the reason) when none.
struct Rig {
  HeadlessBackend display;
  std::unique_ptr<GLSurface> surface;
  WaveFixture wave;
  std::uint32_t tex = 0;

  bool Open(benchmark::State& state, int width, int height) {
    auto made = display.createSurface();
    if (!made) {
      state.SkipWithError(made.error().message().c_str());
      return false;
    }
    surface = std::move(*made);
    surface->resize(width, height);
    if (!surface->makeCurrent()) {
      state.SkipWithError("cannot make the headless OpenGL context current");
      return false;
    }
    tex = DrawFirstFrame(wave, static_cast<float>(width), static_cast<float>(height));
    glFinish();
    return true;
  }
};

void BM_DrawScene(benchmark::State& state) {
  Rig rig;
  if (!rig.Open(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))) return;
  for (auto _ : state) {
    DrawScene(rig.wave.state, rig.tex, PictureStep());
    glFinish();
  }
}
BENCHMARK(BM_DrawScene)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same frame with --fps's text drawn over it: the difference from
// BM_DrawScene is what the frame rate on screen costs.
void BM_DrawSceneWithFrameRate(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  Rig rig;
  if (!rig.Open(state, width, height)) return;
  for (auto _ : state) {
    DrawScene(rig.wave.state, rig.tex, PictureStep());
    DrawFpsText("FPS: 30.0\nCPU: 12.5%", width, height);
    glFinish();
  }
}
BENCHMARK(BM_DrawSceneWithFrameRate)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

std::string ScratchPng() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/brisalto-bench-" +
         std::to_string(getpid()) + ".png";
}

void BM_ReadPixels(benchmark::State& state) {
  Rig rig;
  if (!rig.Open(state, 1920, 1080)) return;
  RgbaImage image;
  for (auto _ : state) {
    (void)rig.surface->readPixels(image);
    benchmark::DoNotOptimize(image.pixels.data());
  }
}
BENCHMARK(BM_ReadPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadPixelsAndWritePng(benchmark::State& state) {
  Rig rig;
  if (!rig.Open(state, 1920, 1080)) return;
  const std::string path = ScratchPng();
  RgbaImage image;
  for (auto _ : state) {
    (void)rig.surface->readPixels(image);
    if (const Result<void> written = WritePng(image, path); !written) {
      state.SkipWithError(written.error().message().c_str());
      break;
    }
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_ReadPixelsAndWritePng)->Unit(benchmark::kMillisecond)->UseRealTime();

// Records which Mesa the numbers come from.
void AddGLContext() {
  HeadlessBackend display;
  auto surface = display.createSurface();
  if (!surface || !(*surface)->makeCurrent()) return;
  const auto text = [](GLenum name) {
    const auto* s = reinterpret_cast<const char*>(glGetString(name));
    return std::string(s != nullptr ? s : "?");
  };
  benchmark::AddCustomContext("GL_VERSION", text(GL_VERSION));
  benchmark::AddCustomContext("GL_RENDERER", text(GL_RENDERER));
  const char* threads = std::getenv("LP_NUM_THREADS");
  benchmark::AddCustomContext("LP_NUM_THREADS", threads != nullptr ? threads : "(default)");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  AddGLContext();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
