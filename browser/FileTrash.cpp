// The Trash through GIO, in a file of its own: GLib's headers define macros (TRUE, FALSE) that the
// window layer's headers define as constants. User-interface thread.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>

#include "browser/FileOperations.h"

namespace calder::fileops {

TrashResult MoveToTrash(const std::string& path, std::string* error) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (error) *error = ErrorText(errno);
    return TrashResult::kFailed;
  }
  GFile* file = g_file_new_for_path(path.c_str());
  GError* failure = nullptr;
  const bool ok = g_file_trash(file, nullptr, &failure);
  g_object_unref(file);
  if (ok) return TrashResult::kTrashed;
  const bool unsupported = failure && failure->domain == G_IO_ERROR && failure->code == G_IO_ERROR_NOT_SUPPORTED;
  if (error) *error = failure ? failure->message : "the Trash refused the item";
  if (failure) g_error_free(failure);
  return unsupported ? TrashResult::kNoTrash : TrashResult::kFailed;
}

}  // namespace calder::fileops
