// The session scripts of the X tests find the settle helper (xsettle) through CALDER_XSETTLE,
// which every test program hands to the commands it runs.
#include <cstdlib>

namespace {
[[maybe_unused]] const int kSet = setenv("CALDER_XSETTLE", CALDER_XSETTLE, 0);
}  // namespace
