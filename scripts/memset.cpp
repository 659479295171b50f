// The module's own memset.
#include <cstddef>

// On some machines (armhf, ppc64el, riscv64) the compiler clears a large
// record (a carrier, an assembly) with a call of memset: the module's own,
// so that the module needs no C library of its own. Hidden like every
// other of its functions (the C library's headers declare it visible; the
// linker takes the narrower of the two). Its loop stays a loop: the build
// keeps the compiler from turning loops into calls of memset.
__asm__(".hidden memset");
extern "C" void* memset(void* to, int value, std::size_t size) noexcept {
  auto* bytes = static_cast<unsigned char*>(to);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value);
  return to;
}
