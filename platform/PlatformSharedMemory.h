#pragma once
// Named shared memory over shm_open. Any thread but the audio thread.
//
// A region is named by UTF-16 text; the object name is "/calder-" followed by the name in UTF-8
// with '/' replaced. The creating process unlinks the name when it closes its region, so a name
// lives as long as its creator keeps it open (openers keep their mapping after that).

#include <cstddef>
#include <cstdint>

namespace calder::platform {

// The mapping handle: a file descriptor, -1 for none.
using SharedMapping = int;
inline constexpr SharedMapping kNoMapping = -1;

// Creates (or opens an existing) region of `bytes` bytes and maps it read-write. Returns false when
// either step fails; the mapping is stored even when mapping the view fails.
bool CreateSharedMemory(SharedMapping* mapping, void** view, const char16_t* name,
                        std::size_t bytes) noexcept;
// Opens an existing region read-write and maps all of it.
bool OpenSharedMemory(SharedMapping* mapping, void** view, const char16_t* name) noexcept;
// Unmaps the view and closes the mapping; unlinks the name when this process created it.
void CloseSharedMemory(SharedMapping mapping, void* view) noexcept;

}  // namespace calder::platform
