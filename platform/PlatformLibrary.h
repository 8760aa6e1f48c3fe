#pragma once
// Dynamic libraries by path and their entry points by name (dlopen). Not for the audio thread.

#include <string>

namespace calder::platform {

// The library at `path`, or null; LibraryError() then says why.
void* LoadLibrary(const char* path) noexcept;
// The address of the exported symbol, or null.
void* LibraryEntry(void* library, const char* name) noexcept;
void FreeLibrary(void* library) noexcept;
// The text of the last failure of this thread, empty when none.
std::string LibraryError();

}  // namespace calder::platform
