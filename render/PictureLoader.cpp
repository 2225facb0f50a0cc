/*
 * Turns a picture file into a texture: the probed size becomes the bounds the file is decoded
 * into, and the resulting pixels are uploaded under the caller's name. A failed step ends the load
 * before any texture is bound. The GL calls need a current context.
 */
#include "render/PictureLoader.h"

#include <cstdio>
#include <memory>

#include "platform/framework/foundation/NSLog.h"
#include "platform/framework/imaging/FileRef.h"
#include "platform/framework/imaging/OffscreenImage.h"
#include "platform/framework/imaging/PictureDraw.h"
#include "platform/framework/imaging/PictureImporter.h"
#include "render/GL.h"

namespace {
struct TextureSize {
  float width;
  float height;
};

// From 1024 x 1024 down, halving one side at a time (the width first when the
// sides are equal), until the GL accepts one; 32 x 32 is taken untried.
TextureSize ProbeTextureSize() {
  TextureSize size{1024.0f, 1024.0f};
  // If nothing is accepted the sizes run 1024 x 1024, 512 x 1024, 512 x 512 and so on to 32 x 64;
  // halving that height gives 32 and ends the loop.
  while (size.height >= 64.0f) {
    const auto width = static_cast<GLsizei>(static_cast<unsigned>(size.width));
    const auto height = static_cast<GLsizei>(static_cast<unsigned>(size.height));
    // The proxy target only asks whether such a texture would fit; no image is stored, and a
    // refusal reads back as width 0.
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_BGRA,
                 GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    GLint accepted = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &accepted);
    if (accepted == width) {
      break;
    }
    if (size.height > size.width) {
      size.height /= 2.0f;
    } else {
      size.width /= 2.0f;
    }
  }
  return size;
}
}  // namespace

static int _fsRefFromPath(const char* path, FileRef* ref) {
  if (path == nullptr || ref == nullptr) {
    return 0;
  }
  return MakeFileRef(path, ref) == ImagingStatus::ok ? 1 : 0;
}

namespace {
void Say(const char* line) { (void)std::fputs(line, stderr); }

// Steps from the path to the decoded picture. The image is declared before
// the importer so that every return closes the importer first, then disposes
// of the image.
std::unique_ptr<OffscreenImage> DecodePicture(const char* path, const BoundsRect& bounds) {
  std::unique_ptr<OffscreenImage> image;
  std::unique_ptr<PictureImporter> importer;
  FileRef ref;
  FileRecord record;
  // Each step needs the result of the one before, so the chain stops at the first failure and
  // prints that step's line only.
  if (!_fsRefFromPath(path, &ref)) {
    Say("can't get fsref\n");
  } else if (ReadFileRecord(ref, &record) != ImagingStatus::ok) {
    Say("can't get fsspec\n");
  } else if (FindPictureImporter(record, &importer) != ImagingStatus::ok) {
    Say("can't get gi\n");
  } else if (SetImporterBounds(*importer, bounds) != ImagingStatus::ok) {
    NSLog("can't GraphicsImportSetBoundsRect");
  } else if (NewOffscreenImage(bounds, &image) != ImagingStatus::ok) {
    Say("can't get gworld\n");
  } else {
    // The importer holds a plain pointer to the image, which is why the image has to outlive it.
    SetImporterDestination(*importer, image.get());
    if (DrawPicture(*importer) == ImagingStatus::ok) {
      return image;  // importer closes here
    }
    Say("can't draw\n");
  }
  return nullptr;
}

void Upload(const OffscreenImage& image, const BoundsRect& bounds, std::uint32_t textureName) {
  // GL counts row length in pixels and the image in bytes, at 4 bytes a pixel: 4096 bytes give
  // 1024. Any padding at the row ends is thereby skipped.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(image.rowBytes()) >> 2);
  glBindTexture(GL_TEXTURE_2D, textureName);
  // BGRA with the reversed packed type reads each pixel as a 0xAARRGGBB word on either byte order;
  // the GL_RGB internal format drops the alpha.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, bounds.right - bounds.left, bounds.bottom - bounds.top, 0,
               GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, image.baseAddress());
}

void SetTexturing() {
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, 8448.0f);  // GL_MODULATE
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // The default minifying filter expects mipmaps; with only level 0 uploaded the texture would be
  // incomplete and not be applied.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
}
}  // namespace

void LoadPicture(const char* path, std::uint32_t textureName) {
  const TextureSize size = ProbeTextureSize();
  // Height goes before width here, as the order is top, left, bottom, right: a 512 x 1024 texture
  // gives {0, 0, 1024, 512}.
  const BoundsRect bounds{0, 0, static_cast<std::int16_t>(size.height),
                          static_cast<std::int16_t>(size.width)};
  std::unique_ptr<OffscreenImage> image = DecodePicture(path, bounds);
  if (!image) {
    return;
  }
  Upload(*image, bounds, textureName);
  // glTexImage2D has copied the pixels by the time it returns, so the image can go now.
  image.reset();
  // Has to follow Upload, because the parameters apply to the texture bound there.
  SetTexturing();
}
