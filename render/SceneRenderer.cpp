/*
 * Draws the cloth with fixed-function GL from the points and normals in a WaveState. Scene state
 * and projection stay in the GL context between frames, so both setup calls must precede DrawScene
 * in that same context. Each frame then sets only the modelview, the texture and the vertices.
 */
#include "render/SceneRenderer.h"

#include <cmath>
#include <type_traits>

#include "render/GL.h"

// DrawScene passes the address of its std::uint32_t straight to glGenTextures, which writes a
// GLuint.
static_assert(std::is_same_v<GLuint, std::uint32_t>, "texture names are 32-bit unsigned");

namespace {

constexpr GLfloat kLightModelAmbient[] = {0, 0, 0, 1};
// w = 0: a direction, from the upper right and the eye's side of the cloth.
constexpr GLfloat kLightPosition[] = {1, 1, 1, 0};
// Multiplied by the material's 0.5, this leaves unlit cloth at 0.05 of the texture's colour.
constexpr GLfloat kLightAmbient[] = {0.1F, 0.1F, 0.1F, 0.1F};
constexpr GLfloat kLightDiffuse[] = {1, 1, 1, 1};
constexpr GLfloat kLightSpecular[] = {0, 0, 0, 0};
constexpr GLfloat kMaterialAmbient[] = {0.5F, 0.5F, 0.5F, 0.5F};
constexpr GLfloat kMaterialDiffuse[] = {1, 1, 1, 1};
constexpr GLfloat kMaterialSpecular[] = {0, 0, 0, 0};
constexpr GLfloat kMaterialEmission[] = {0, 0, 0, 0};

constexpr double kFieldOfViewDegrees = 90.0;
constexpr double kNearPlane = 1.0;
constexpr double kFarPlane = 100.0;
constexpr double kSwayDegrees = 10.0;

void Corner(const WaveState& state, int i, int j) {
  const MeshPoint& p = state._points[i][j];
  const MeshPoint& n = state._normals[i][j];
  glTexCoord2f(p.s, p.t);
  glNormal3f(n.x, n.y, n.z);
  // glVertex3f emits the vertex with the current normal and texture coordinate, so it must come
  // last.
  glVertex3f(p.x, p.y, p.z);
}

// Corners in the order [i][j], [i+1][j], [i+1][j+1], [i][j+1].
void EmitQuads(const WaveState& state) {
  // The corners reach i + 1 and j + 1, so the mesh needs kMeshCells + 1 points per side.
  for (int i = 0; i < kMeshCells; ++i) {
    for (int j = 0; j < kMeshCells; ++j) {
      Corner(state, i, j);
      Corner(state, i + 1, j);
      Corner(state, i + 1, j + 1);
      Corner(state, i, j + 1);
    }
  }
}

}  // namespace

void SetUpSceneState() {
  glClearColor(0, 0, 0, 0);
  glShadeModel(GL_SMOOTH);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, kLightModelAmbient);
  // Given while the modelview is the identity, so the light stays with the eye.
  glLightfv(GL_LIGHT0, GL_POSITION, kLightPosition);
  glLightfv(GL_LIGHT0, GL_AMBIENT, kLightAmbient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, kLightDiffuse);
  glLightfv(GL_LIGHT0, GL_SPECULAR, kLightSpecular);
  glMaterialfv(GL_FRONT, GL_AMBIENT, kMaterialAmbient);
  glMaterialfv(GL_FRONT, GL_DIFFUSE, kMaterialDiffuse);
  glMaterialfv(GL_FRONT, GL_SPECULAR, kMaterialSpecular);
  glMaterialfv(GL_FRONT, GL_EMISSION, kMaterialEmission);
}

void SetUpProjection(float width, float height) {
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The guard is on the float height: 0.5 still gets a perspective.
  if (height != 0) {
    const float aspect = width / height;
    // The 90 degrees are vertical; a wider view shows more at the sides. 640 x 480 gives an aspect
    // of 1.33.
    gluPerspective(kFieldOfViewDegrees, static_cast<double>(aspect), kNearPlane, kFarPlane);
  }
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void DrawScene(const WaveState& state, std::uint32_t& tex, PictureStep pictureStep) {
  glClear(GL_COLOR_BUFFER_BIT);
  glColor3f(1, 1, 1);
  // glGenTextures never returns 0, so 0 can mark a texture not yet made.
  if (tex == 0) {
    glGenTextures(1, &tex);
    pictureStep(tex);
  }
  // Bound on each frame, whatever the picture step left bound.
  glBindTexture(GL_TEXTURE_2D, tex);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // The angle is in radians, the result in degrees: pi / 2 gives 10. With no translation applied,
  // the points themselves must lie in front of the eye.
  const auto sway =
      static_cast<float>(std::sin(static_cast<double>(state._rotateAngle)) * kSwayDegrees);
  glRotatef(sway, 0, 0, 1);
  glBegin(GL_QUADS);
  EmitQuads(state);
  glEnd();
  glFlush();
}
