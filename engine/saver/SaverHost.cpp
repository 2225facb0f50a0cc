#include "engine/saver/SaverHost.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/bundles/ClassRegistry.h"
#include "platform/bundles/NSBundle.h"
#include "platform/display/GLBackend.h"
#include "platform/foundation/OutsideText.h"
#include "platform/views/ScreenSaverView.h"

#ifndef BRISALTO_INSTALLED_BUNDLE
#define BRISALTO_INSTALLED_BUNDLE "lib/brisalto/Brisalto.saver"
#endif

namespace {

std::string DescriptionFile(const std::string& bundlePath) { return bundlePath + "/Contents/Info"; }

// dlerror's text, without the path it starts with when it names our file:
// the message names that already. The rest may name other files, escaped.
std::string LoadFailure(const std::string& executable) {
  const char* why = dlerror();
  std::string_view text = why != nullptr ? why : "unknown error";
  if (text.starts_with(executable + ": ")) text.remove_prefix(executable.size() + 2);
  return "cannot load " + Quoted(executable) + ": " + Escaped(text);
}

// The bytes the object's headers say it has: the ELF header, the program
// and section header tables, and the file part of every loaded segment
// (those beyond the file's size are not read). 0 when it is no ELF object;
// its size when it is one of another class or byte order, which dlopen
// refuses from the header alone.
std::uint64_t DescribedSize(int fd, std::uint64_t size) {
  ElfW(Ehdr) header{};
  const ssize_t got = pread(fd, &header, sizeof header, 0);
  if (got < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return 0;
  if (static_cast<std::size_t>(got) < sizeof header) return sizeof header;
  constexpr unsigned char kClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
  constexpr unsigned char kData =
      __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
  if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kData) return size;
  const auto end = [](std::uint64_t offset, std::uint64_t count, std::uint64_t each) {
    std::uint64_t bytes = 0;
    std::uint64_t last = 0;
    const bool over =
        __builtin_mul_overflow(count, each, &bytes) || __builtin_add_overflow(offset, bytes, &last);
    return over ? UINT64_MAX : last;
  };
  std::uint64_t needed = std::max<std::uint64_t>(
      {sizeof header, end(header.e_phoff, header.e_phnum, header.e_phentsize),
       end(header.e_shoff, header.e_shnum, header.e_shentsize)});
  // A table past the end is truncation already; an odd entry size dlopen names.
  if (needed > size || header.e_phentsize != sizeof(ElfW(Phdr))) return needed;
  for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    const auto at = static_cast<off_t>(header.e_phoff + i * sizeof segment);
    if (pread(fd, &segment, sizeof segment, at) != sizeof segment) break;
    if (segment.p_type != PT_LOAD) continue;
    needed = std::max(needed, end(segment.p_offset, segment.p_filesz, 1));
  }
  return needed;
}

// dlopen maps the segments the object's headers describe and touches them:
// in a truncated file that is a SIGBUS inside dlopen, with no word said. So
// the object must be an ELF file at least as long as its headers say.
Result<void> CheckWhole(const std::string& executable) {
  const auto refused = [&executable](const std::string& why) {
    return Error("cannot load " + Quoted(executable) + ": " + why);
  };
  const int fd = open(executable.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refused(std::strerror(errno));
  struct stat status {};
  const bool sized = fstat(fd, &status) == 0;
  const auto size = static_cast<std::uint64_t>(sized ? status.st_size : 0);
  const std::uint64_t needed = sized ? DescribedSize(fd, size) : 0;
  close(fd);
  if (!sized) return refused(std::strerror(errno));
  if (needed == 0) return refused("not an ELF object");
  if (needed > size) {
    return refused("truncated: " + std::to_string(size) + " bytes of the " +
                   std::to_string(needed) + " its headers describe");
  }
  return {};
}

// Stands in for the real backend while the view is made, and keeps why it
// refused a surface: the view's initialiser can only give null.
class ReasonKeepingBackend final : public DisplayBackend {
 public:
  explicit ReasonKeepingBackend(DisplayBackend& backend) : _backend(backend) {}

  Result<std::unique_ptr<GLSurface>> createSurface() override {
    Result<std::unique_ptr<GLSurface>> surface = _backend.createSurface();
    if (!surface) _refusal = surface.error();
    return surface;
  }
  [[nodiscard]] const std::optional<Error>& refusal() const { return _refusal; }

 private:
  DisplayBackend& _backend;
  std::optional<Error> _refusal;
};

}  // namespace

Result<std::unique_ptr<SaverHost>> SaverHost::load(const std::string& bundlePath) {
  std::unique_ptr<SaverHost> host(new SaverHost());
  host->_loadStarted = std::chrono::steady_clock::now();
  const Result<NSBundle> bundle = NSBundle::bundleWithPath(bundlePath);
  if (!bundle) {
    return bundle.error();
  }
  const Result<BundleInfo> description = bundle->info();
  if (!description) {
    return description.error();
  }
  const std::string& executable = description->executablePath;
  if (Result<void> whole = CheckWhole(executable); !whole) {
    return whole.error();
  }
  host->_module = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (host->_module == nullptr) {
    return Error(LoadFailure(executable));
  }
  host->_className = description->principalClass;
  if (LookUpViewClass(host->_className) == nullptr) {
    return Error(Quoted(DescriptionFile(bundlePath)) + ": principal class " +
                 Quoted(host->_className) + " is not in " + Quoted(executable));
  }
  return host;
}

SaverHost::~SaverHost() {
  destroyView();
  if (_module != nullptr) {
    dlclose(_module);
  }
}

Result<void> SaverHost::createView(DisplayBackend& backend, NSSize size, bool preview) {
  destroyView();
  const Result<ScreenSaverView*> made = addView(backend, size, preview);
  if (!made) return made.error();
  return {};
}

Result<ScreenSaverView*> SaverHost::addView(DisplayBackend& backend, NSSize size, bool preview) {
  ReasonKeepingBackend keeping(backend);
  SetDisplayBackend(&keeping);
  const ViewFactory factory = LookUpViewClass(_className);
  std::unique_ptr<ScreenSaverView> view = factory != nullptr ? factory() : nullptr;
  const bool made =
      view != nullptr && view->initWithFrame(NSRect{{0, 0}, size}, preview) != nullptr;
  if (!made) {
    // A failed initialiser has released whatever it made; the object goes now.
    view.reset();
    SetDisplayBackend(_views.empty() ? nullptr : &backend);
    const std::optional<Error>& refusal = keeping.refusal();
    return Error(Quoted(_className) + " could not be created (its initialiser failed" +
                 (refusal ? ": " + refusal->message() + ")" : ")"));
  }
  SetDisplayBackend(&backend);
  _views.push_back(std::move(view));
  return _views.back().get();
}

void SaverHost::removeView(ScreenSaverView* view) {
  const auto found = std::find_if(_views.begin(), _views.end(),
                                  [view](const auto& owned) { return owned.get() == view; });
  if (found == _views.end()) {
    return;
  }
  if ((*found)->isAnimating()) {
    (*found)->stopAnimation();
  }
  _views.erase(found);
  if (_views.empty()) {
    SetDisplayBackend(nullptr);
  }
}

void SaverHost::destroyView() {
  while (!_views.empty()) {
    removeView(_views.back().get());
  }
}

Result<std::string> DefaultBundlePath() {
  const Error unknown("cannot find the program's own path to locate its bundle");
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    return unknown;
  }
  std::string program(self, static_cast<std::size_t>(length));
  const auto slash = program.rfind('/');
  if (slash == std::string::npos) {
    return unknown;
  }
  const std::string here = program.substr(0, slash);
  // The build tree keeps lib/; an installation may use a multiarch libdir.
  std::string beside = here + "/../lib/brisalto/Brisalto.saver";
  struct stat status {};
  if (stat(beside.c_str(), &status) == 0) {
    return beside;
  }
  return here + "/../" BRISALTO_INSTALLED_BUNDLE;
}
