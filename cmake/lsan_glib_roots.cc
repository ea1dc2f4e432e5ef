// Linked into every program of the address-sanitizer build.
//
// GLib keeps its quark table in blocks of 2048 entries. The first is allocated
// by GLib's constructor while the library loads; when the table grows, GLib
// copies it into a larger block and leaves the old one on purpose (a reader on
// another thread may still hold it). The later blocks are suppressed by the
// names of the functions that grow the table, but the first one is allocated
// under GLib's unnamed constructor frames, where a suppression could only name
// the loader, and so would also hide whatever any other library, ours
// included, allocates and loses at load. Instead this finds that block while
// GLib still points at it, before main, and tells LeakSanitizer it is meant to
// stay. If it cannot be found (another GLib, or a table already grown), the
// leak is reported as before.
#include <dlfcn.h>
#include <link.h>
#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// The sanitizer allocator's own questions (GCC ships no header for them).
extern "C" int __sanitizer_get_ownership(const volatile void* p);
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);

// Named on the link line so that the linker takes this file from its archive.
extern "C" void corvel_keep_glib_quark_block();

namespace {

constexpr std::size_t kQuarkBlockEntries = 2048;
using QuarkToString = const char* (*)(std::uint32_t);

// GLib's pointer to the table lies in its writable data; the table is the one
// heap block of the first size whose entries are the strings of quarks 1, 2, 3
// (entry 0, no quark, is empty).
bool isQuarkTable(const void* candidate, QuarkToString quarkToString) {
  if (candidate == nullptr || __sanitizer_get_ownership(candidate) == 0) return false;
  if (__sanitizer_get_allocated_size(candidate) != kQuarkBlockEntries * sizeof(char*)) return false;
  const auto* entries = static_cast<const char* const*>(candidate);
  if (entries[0] != nullptr) return false;
  for (std::uint32_t quark = 1; quark <= 3; ++quark) {
    const char* name = quarkToString(quark);
    if (name == nullptr || entries[quark] != name) return false;
  }
  return true;
}

int visitModule(dl_phdr_info* info, std::size_t, void* data) {
  if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "/libglib-2.0.so") == nullptr) return 0;
  const auto quarkToString = reinterpret_cast<QuarkToString>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0) continue;
    const std::uintptr_t begin = (info->dlpi_addr + segment.p_vaddr + 7) & ~std::uintptr_t{7};
    const std::uintptr_t end = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
    for (std::uintptr_t at = begin; at + sizeof(void*) <= end; at += sizeof(void*)) {
      const void* candidate = *reinterpret_cast<const void* const*>(at);
      if (isQuarkTable(candidate, quarkToString)) {
        __lsan_ignore_object(candidate);
        return 1;
      }
    }
  }
  return 1;
}

__attribute__((constructor)) void keepGlibQuarkBlock() { corvel_keep_glib_quark_block(); }

}  // namespace

extern "C" void corvel_keep_glib_quark_block() {
  void* quarkToString = dlsym(RTLD_DEFAULT, "g_quark_to_string");
  if (quarkToString == nullptr) return;  // a program without GLib
  dl_iterate_phdr(visitModule, quarkToString);
}
