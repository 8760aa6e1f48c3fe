#pragma once
// Processor probe. Any thread.

namespace calder::platform {

// True when the processor has SSE (CPUID leaf 1, EDX bit 25) and the environment variable
// CALDER_FORCE_PLAIN is not set to a non-empty value other than "0". Setting it makes every
// factory choose the plain classes, so tests can run both kinds.
bool HasSSE() noexcept;

// The CPUID answer alone, without the override.
bool ProcessorHasSSE() noexcept;

}  // namespace calder::platform
