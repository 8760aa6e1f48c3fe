#pragma once
// The program's per-user data folder and the creation of folder paths. Any thread but the audio
// thread.
//
// The data folder is $XDG_DATA_HOME/calder/, else ~/.local/share/calder/ (it holds the library
// index database and the parameter templates); tests point XDG_DATA_HOME at a temporary folder.

#include <string>

namespace calder::platform {

// The data folder, ending with a slash. It is not created here.
std::string DataFolder();

// Creates the folder with every missing folder above it. True when the folder exists afterwards.
bool CreateDirectoryPath(const std::string& path);

// True when the file system holding `path` (or, for a path that does not exist, its nearest
// existing folder) is mounted read-only.
bool OnReadOnlyFileSystem(const std::string& path);

// Replaces every character that cannot stand in a file name on the systems the program's files
// travel to (control characters and < > : " / \ | ? *) by "-", and a name of dots alone ("." or
// "..") by dashes, so the result is one name that stays inside its folder.
std::u16string ReplaceInvalidPathChars(const std::u16string& text);

}  // namespace calder::platform
