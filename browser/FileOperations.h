#pragma once
// The program's file operations on files and folders the user sees: sending to the Trash,
// deleting for good, copying and moving (between folders of one file system and across file
// systems), renaming, and new folder names. Every browser and application operation on the user's
// files goes through here.
//
// Delete goes to the freedesktop Trash through GIO, as file managers do, so whatever the program
// deletes can be restored from any file manager. Where a file system has no Trash (system mounts,
// some removable media), nothing is deleted until the caller's confirmation says so.
//
// A copy never leaves a partial target behind: a failed or cancelled copy removes what it wrote.
// A move renames in place when it can; across file systems it copies, and deletes the source only
// when the whole copy succeeded. Paths are used whole, of any length the file system takes.
//
// Paths are UTF-8. User-interface thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace calder::fileops {

enum class TrashResult {
  kTrashed,  // in the Trash, restorable
  kNoTrash,  // the item's file system has no Trash; nothing was done
  kFailed,   // nothing was done (error says why)
};
TrashResult MoveToTrash(const std::string& path, std::string* error = nullptr);

// Removes the item for good, a folder with everything in it.
bool DeletePermanently(const std::string& path, std::string* error = nullptr);

// Deletes items: each goes to the Trash; the items whose file system has no Trash are handed to
// `confirmForGood` together, and deleted for good only when it answers true (no callback: kept).
struct DeleteReport {
  std::vector<std::string> deleted;  // trashed or deleted for good
  std::vector<std::string> kept;     // still there (refused, failed or missing)
  std::string error;                 // the first failure's text
};
DeleteReport DeleteItems(const std::vector<std::string>& paths,
                         const std::function<bool(const std::vector<std::string>&)>& confirmForGood);

// Progress of a long copy: the bytes done so far and the total; false cancels.
using CopyProgress = std::function<bool(int64_t done, int64_t total)>;

struct TransferResult {
  bool ok = false;
  bool cancelled = false;
  std::string target;  // the item's path in the folder (a free name when the name was taken)
  std::string error;
};
// Copies a file or folder (with everything in it, links as links) into `folder`. A taken name
// gets the first free "Copy of name", "Copy (2) of name", ... when renameOnCollision is set and
// fails otherwise. Modification times and permissions are kept.
TransferResult CopyItem(const std::string& source, const std::string& folder, bool renameOnCollision,
                        const CopyProgress& progress = {});
// Moves a file or folder into `folder` (a folder never into itself or below itself). Nothing
// happens for an item that is already in that folder (ok, target = source).
TransferResult MoveItem(const std::string& source, const std::string& folder, bool renameOnCollision,
                        const CopyProgress& progress = {});

// Copies or moves a bank file into `folder` together with its own sample pool files, which take
// the bank's name there ("Piano.kvb" copied as "Copy of Piano.kvb" brings "Copy of PianoSL001.kbl").
// A name is taken when the bank file or any of its pool files would be; renameOnCollision then
// gives the first free "Copy of" name. On any failure nothing of the transfer stays behind and the
// source bank keeps every file.
TransferResult TransferBank(const std::string& bankPath, const std::string& folder, bool move, bool renameOnCollision,
                            const CopyProgress& progress = {});

// Gives the item a new name in its folder. The name may not be empty, ".", "..", hold a "/" or be
// taken by another item; newPath receives the new path.
bool RenameItem(const std::string& path, const std::string& newName, std::string* newPath,
                std::string* error = nullptr);

// Renames a native bank file and its own sample pool files with it ("Bass.kvb" to "Lead.kvb" takes
// "BassSL001.kbl" to "LeadSL001.kbl"); a taken name of any of them refuses it, and a failure
// part-way renames back what was renamed.
bool RenameBank(const std::string& path, const std::string& newName, std::string* newPath, std::string* error = nullptr);

// The first path of folder/base, folder/numbered(2), folder/numbered(3), ... that names nothing
// yet (numbered is a printf pattern with one %d, "New Folder (%d)").
std::string FirstFreeName(const std::string& folder, const std::string& base, const std::string& numbered);

// The error text of a system error number, for messages.
std::string ErrorText(int error);

}  // namespace calder::fileops
