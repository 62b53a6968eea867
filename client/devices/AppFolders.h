#pragma once
// The program folder, folder creation and the program's version text.
#include <string>
#include <string_view>

// The program folder (the app root) with its trailing separator.
std::string GetAppFolder();

// Creates, from the root down, every folder the path names up to its last
// separator ('\\' or '/'); what follows the last separator is a file name and
// is not created. Existing folders and failures are ignored.
void CreateDirectoryPath(std::string_view path);

// The program's version as "major.minor.build.revision" and 1.
int GetFileVersionText(std::string& text);
