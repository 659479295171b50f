// The tasks' frames: from the interpreter's allocator, or from the frames an
// earlier task of the same run freed.
#include "run.hpp"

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
  PyMem_Free(p);
}

}  // namespace

void shelve_task_frames() noexcept { shelving = true; }

void free_task_frames() noexcept {
  shelving = false;
  for (Shelf& shelf : shelves) {
    while (shelf.top != nullptr) {
      void* p = shelf.top;
      shelf.top = *static_cast<void**>(p);
      PyMem_Free(p);
    }
    shelf.size = 0;
  }
}

void* Task::promise_type::frame_for(std::size_t size, Run& run) noexcept {
  void* p = shelved(size);
  if (p == nullptr) p = PyMem_Malloc(size);
#ifdef VENDRIK_FAULT_INJECTION
  if (p != nullptr && fault_due()) {
    free_frame(p, size);
    p = nullptr;
  }
#endif
  // no memory for the task's frame: the run it belongs to fails here, at
  // the statement running
  if (p == nullptr) run.no_memory();
  return p;
}

void Task::promise_type::operator delete(void* p, std::size_t size) noexcept {
  free_frame(p, size);
}

}  // namespace vendrik
