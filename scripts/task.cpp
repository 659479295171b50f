// The tasks' frames: from the shelf of the frames of their size earlier
// tasks freed, else from a block of the module's own while the suite runs,
// else from the interpreter's allocator.
#include "task.hpp"

#include <cstddef>

namespace vendrik {

namespace {

// Task frames kept for reuse while the suite runs: a shelf for each of a
// few sizes, found by the size alone, a freed frame's first word the next
// on its shelf. A frame whose size finds the shelf taken by another size
// goes back to the interpreter. A host's thread may run check during the
// run too: every frame is made and freed under the interpreter's lock,
// which guards the shelves.
struct Shelf {
  std::size_t size;
  void* top;
};
constexpr std::size_t kShelves = 64;
constinit Shelf shelves[kShelves] = {};
constinit bool shelving = false;

// The frames' first home while the suite runs: a block of the module's own,
// so that the suite's tasks take nothing of the C library's heap, where
// their blocks would move where the interpreter's own reallocations can grow
// in place. Taken in turn, and started again once no frame of it is in use
// (a host's thread may still run check after the suite has ended).
constexpr std::size_t kBlock = 16384;
#ifdef __SANITIZE_ADDRESS__
constexpr bool kFromBlock = false;  // each frame the sanitizer's, which sees its every use
#else
constexpr bool kFromBlock = true;
#endif
alignas(std::max_align_t) constinit unsigned char block[kBlock] = {};
constinit std::size_t block_used = 0;
constinit int block_frames = 0;  // taken and not given back, on a shelf or in use

bool in_block(const void* p) noexcept {
  const auto* at = static_cast<const unsigned char*>(p);
  return at >= block && at < block + kBlock;
}

void* from_block(std::size_t size) noexcept {
  const std::size_t step = alignof(std::max_align_t);
  size = (size + step - 1) / step * step;
  if (!kFromBlock || !shelving || size > kBlock - block_used) return nullptr;
  void* p = block + block_used;
  block_used += size;
  ++block_frames;
  return p;
}

void give_back(void* p) noexcept {
  if (!in_block(p)) {
    PyMem_Free(p);
    return;
  }
  if (--block_frames == 0 && !shelving) block_used = 0;
}

Shelf& shelf_for(std::size_t size) noexcept { return shelves[(size / 8) % kShelves]; }

void* shelved(std::size_t size) noexcept {
  Shelf& shelf = shelf_for(size);
  void* p = shelf.top;
  if (p == nullptr || shelf.size != size) return nullptr;
  shelf.top = *static_cast<void**>(p);
  return p;
}

void free_frame(void* p, std::size_t size) noexcept {
  Shelf& shelf = shelf_for(size);
  if (shelving && (shelf.size == size || shelf.size == 0)) {
    shelf.size = size;
    *static_cast<void**>(p) = shelf.top;
    shelf.top = p;
    return;
  }
  give_back(p);
}

}  // namespace

void shelve_task_frames() noexcept { shelving = true; }

void free_task_frames() noexcept {
  shelving = false;
  for (Shelf& shelf : shelves) {
    while (shelf.top != nullptr) {
      void* p = shelf.top;
      shelf.top = *static_cast<void**>(p);
      give_back(p);
    }
    shelf.size = 0;
  }
  if (block_frames == 0) block_used = 0;
}

void* task_memory(std::size_t size) noexcept {
  void* p = shelved(size);
  if (p == nullptr) p = from_block(size);
  if (p == nullptr) p = PyMem_Malloc(size);
#ifdef VENDRIK_FAULT_INJECTION
  if (p != nullptr && fault_due()) {
    free_frame(p, size);
    p = nullptr;
  }
#endif
  return p;
}

void free_task_memory(void* p, std::size_t size) noexcept { free_frame(p, size); }

void* Task::promise_type::frame_for(std::size_t size, Run& run) noexcept {
  void* p = task_memory(size);
  // no memory for the task's frame: the run it belongs to fails here, at
  // the statement running
  if (p == nullptr) task_frame_missing(run);
  return p;
}

void Task::promise_type::operator delete(void* p, std::size_t size) noexcept {
  free_frame(p, size);
}

}  // namespace vendrik
