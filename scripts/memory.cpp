// The module's own memset and memcpy.
#include <cstddef>

// On some machines (armhf, ppc64el, riscv64) the compiler clears a large
// record (a carrier, an assembly) with a call of memset, and on ppc64el
// copies one (a piece of the code an entry shows) with a call of memcpy:
// the module's own, so that the module needs no C library of its own.
// Hidden like every other of its functions (the C library's headers declare
// them visible; the linker takes the narrower of the two). Their loops stay
// loops: the build keeps the compiler from turning loops into calls of them.
__asm__(".hidden memset");
__asm__(".hidden memcpy");
extern "C" void* memset(void* to, int value, std::size_t size) noexcept {
  auto* bytes = static_cast<unsigned char*>(to);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value);
  return to;
}
extern "C" void* memcpy(void* __restrict to, const void* __restrict from,
                        std::size_t size) noexcept {
  auto* bytes = static_cast<unsigned char*>(to);
  const auto* source = static_cast<const unsigned char*>(from);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = source[i];
  return to;
}
