// Fontconfig keeps its configuration and font caches, and GLib its type system and the Trash's
// mount table, for the life of the process; the leak checker is told so here, for this test
// program only.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n";
}
