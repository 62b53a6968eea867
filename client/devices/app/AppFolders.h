#pragma once
// The program folder, folder creation and the program's version text.
#include <string>
#include <string_view>

// The program folder (the app root) with its trailing separator.
std::string GetAppFolder();

// Creates, from the root down, every folder the path names up to its last
// separator ('\\' or '/'); what follows the last separator is a file name and
// is not created. A stored drive-letter path ("D:\VistrelPath\...") goes
// through the drive map (MapDrivePath), and an unmapped letter is refused.
// True when the folder exists afterwards (a path without a separator names
// no folder and is true unless its drive is unmapped).
bool CreateDirectoryPath(std::string_view path);

// The program's version as "major.minor.build.revision" and 1.
int GetFileVersionText(std::string& text);
