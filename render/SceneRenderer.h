// The scene renderer: the one-time scene state, the projection for a view
// size and the per-frame draw pass of the cloth. The saver view calls each
// after making its surface's OpenGL context current; nothing here does that.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "wave/MeshPoint.h"

// The caller's picture step: called with the freshly generated texture name.
// A plain function and context, not an owner, so a frame allocates nothing;
// the callable it refers to must outlive the DrawScene call.
struct PictureStep {
  void (*function)(void* context, std::uint32_t textureName) = nullptr;
  void* context = nullptr;

  PictureStep() = default;
  PictureStep(void (*stepFunction)(void*, std::uint32_t), void* stepContext)
      : function(stepFunction), context(stepContext) {}

  // Refers to any callable taking the texture name, such as a lambda.
  template <class F>
  requires(!std::same_as<std::remove_cvref_t<F>, PictureStep> &&
           std::invocable<F&, std::uint32_t>) explicit PictureStep(F& callable)
      : function([](void* target, std::uint32_t name) { (*static_cast<F*>(target))(name); }),
        context(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))) {}

  // Refers to a member function of object.
  template <auto Method, class T>
  static PictureStep Member(T& object) {
    return {[](void* target, std::uint32_t name) { (static_cast<T*>(target)->*Method)(name); },
            const_cast<void*>(static_cast<const void*>(std::addressof(object)))};
  }

  void operator()(std::uint32_t textureName) const {
    if (function != nullptr) {
      function(context, textureName);
    }
  }
};

// Clear colour, smooth shading, texturing and one directional light fixed to
// the eye, and the cloth's front material. Once, after the mesh is built.
void SetUpSceneState();

// Viewport and a 90-degree perspective for a view of width x height; the
// projection stays the identity when height is 0. On every size change.
void SetUpProjection(float width, float height);

// One frame: clears, swings the cloth by ten degrees times the sine of
// _rotateAngle and draws its 2,500 lit, textured quads, then flushes. When
// tex is 0 it first generates the texture name into tex and hands it to
// pictureStep, so that happens once in the life of tex.
void DrawScene(const WaveState& state, std::uint32_t& tex, PictureStep pictureStep);
