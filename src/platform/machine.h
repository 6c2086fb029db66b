#pragma once
// What the local speech recogniser asks of the machine: how many cores it may use, and handing
// memory it has freed back to the system. Standard C++ types only.

namespace mirelo::platform {

// The physical cores (not hardware threads) this process may run on, or 0 when the system does
// not say. Two hardware threads of one core share its arithmetic units, so the recogniser's
// matrix work gains nothing from the second one.
int physical_core_count();

// Returns the memory the allocator keeps after large frees to the system, so that freeing a
// model shows in the process's resident size. Nothing where the allocator does this itself.
void release_free_memory();

}  // namespace mirelo::platform
