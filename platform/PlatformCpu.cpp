/*
 * Answers whether SSE code may be chosen, from CPUID and an environment override that can only
 * turn the answer to no.
 */
#include "platform/PlatformCpu.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace calder::platform {

bool ProcessorHasSSE() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Fails when the processor does not offer leaf 1, which counts as no SSE.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (edx >> 25) & 1u;
#else
  return false;
#endif
}

bool HasSSE() noexcept {
  const char* force = std::getenv("CALDER_FORCE_PLAIN");
  if (force && *force && std::strcmp(force, "0") != 0) return false;
  return ProcessorHasSSE();
}

}  // namespace calder::platform
