// Fontconfig keeps its configuration and font caches for the life of the process; the leak
// checker is told so here, for this test program only.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
