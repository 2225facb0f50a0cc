/*
 * Checks the headers of an ELF shared object through an open descriptor, stopping at the first
 * thing wrong. CheckModule goes from the kind of file to the ELF header, then to the extent of its
 * tables, and reads the program headers only once these fit the file. CheckSegments and
 * CheckDynamic then work on that copy, in this order, since the second relies on ranges the first
 * has accepted. Reads use pread, so the descriptor's offset stays where it was.
 */
#include "engine/saver/ModuleCheck.h"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/framework/foundation/FileKind.h"

namespace {

constexpr unsigned char kClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr ElfW(Half) kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr ElfW(Half) kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr ElfW(Half) kMachine = EM_386;
#else
#error "the module check needs this machine's ELF number"
#endif

// offset + count * each, or UINT64_MAX when that overflows.
std::uint64_t End(std::uint64_t offset, std::uint64_t count, std::uint64_t each) {
  std::uint64_t bytes = 0;
  std::uint64_t last = 0;
  // Saturating makes an overflowing range larger than any file size, where a wrapped sum could
  // look small and pass.
  const bool over =
      __builtin_mul_overflow(count, each, &bytes) || __builtin_add_overflow(offset, bytes, &last);
  return over ? UINT64_MAX : last;
}

Error Truncated(std::uint64_t size, std::uint64_t needed) {
  return Error("truncated: " + std::to_string(size) + " bytes of the " + std::to_string(needed) +
               " its headers describe");
}

// The loaded segments, as the loader maps them one after another.
Result<void> CheckSegments(const std::vector<ElfW(Phdr)>& headers, std::uint64_t size) {
  std::uint64_t needed = 0;
  std::uint64_t mappedEnd = 0;
  bool any = false;
  for (const ElfW(Phdr) & segment : headers) {
    if (segment.p_type != PT_LOAD) continue;
    // Compared with the size only after the loop, so the message names the furthest end of all
    // loaded segments.
    needed = std::max(needed, End(segment.p_offset, segment.p_filesz, 1));
    if (segment.p_filesz > segment.p_memsz) {
      return Error("a loaded segment has more bytes in the file than in memory");
    }
    const std::uint64_t end = End(segment.p_vaddr, segment.p_memsz, 1);
    // Touching is allowed: after a segment at 0x1000 of 0x500 bytes, the next may start at 0x1500
    // but not at 0x14ff.
    if ((any && segment.p_vaddr < mappedEnd) || end == UINT64_MAX) {
      return Error("its loaded segments overlap or are out of order");
    }
    mappedEnd = end;
    any = true;
  }
  if (!any) return Error("it has no loaded segment");
  if (needed > size) return Truncated(size, needed);
  return {};
}

// The dynamic section is read where a loaded segment's file bytes put it.
Result<void> CheckDynamic(const std::vector<ElfW(Phdr)>& headers) {
  const auto dynamic = std::find_if(headers.begin(), headers.end(),
                                    [](const ElfW(Phdr) & h) { return h.p_type == PT_DYNAMIC; });
  if (dynamic == headers.end()) return Error("it has no dynamic section");
  const std::uint64_t end = End(dynamic->p_vaddr, dynamic->p_memsz, 1);
  // Measured against p_filesz, as memory past it is zero-filled rather than read from the file. A
  // dynamic end that overflows cannot match, because CheckSegments has refused loads reaching
  // UINT64_MAX.
  const bool inside = std::any_of(headers.begin(), headers.end(), [&](const ElfW(Phdr) & load) {
    return load.p_type == PT_LOAD && dynamic->p_vaddr >= load.p_vaddr &&
           end <= End(load.p_vaddr, load.p_filesz, 1) && dynamic->p_memsz >= sizeof(ElfW(Dyn));
  });
  if (!inside) return Error("its dynamic section lies outside its loaded segments");
  return {};
}

}  // namespace

Result<void> CheckModule(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return Error(std::strerror(errno));
  if (const char* refusal = NotRegular(status.st_mode)) return Error(refusal);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  ElfW(Ehdr) header{};
  const ssize_t got = pread(fd, &header, sizeof header, 0);
  // Also catches a failed read, whose -1 would turn into a huge size in the cast below.
  if (got < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return Error("not an ELF object");
  }
  if (static_cast<std::size_t>(got) < sizeof header) return Truncated(size, sizeof header);
  if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kData ||
      header.e_machine != kMachine) {
    return Error("built for another kind of machine");
  }
  if (header.e_type != ET_DYN) return Error("not a shared object");
  if (header.e_phentsize != sizeof(ElfW(Phdr))) {
    return Error("its program headers are not of this machine's size");
  }
  // With 64-bit headers, 13 entries of 56 bytes at offset 64 end at 792, so a 700-byte file is
  // truncated.
  const std::uint64_t tables = std::max<std::uint64_t>(
      {sizeof header, End(header.e_phoff, header.e_phnum, sizeof(ElfW(Phdr))),
       End(header.e_shoff, header.e_shnum, header.e_shentsize)});
  if (tables > size) return Truncated(size, tables);
  // With no entries this stays empty, and CheckSegments reports that nothing is loaded.
  std::vector<ElfW(Phdr)> headers(header.e_phnum);
  const auto bytes = static_cast<ssize_t>(headers.size() * sizeof(ElfW(Phdr)));
  if (pread(fd, headers.data(), static_cast<std::size_t>(bytes),
            static_cast<off_t>(header.e_phoff)) != bytes) {
    return Truncated(size, tables);
  }
  if (Result<void> segments = CheckSegments(headers, size); !segments) return segments;
  return CheckDynamic(headers);
}
