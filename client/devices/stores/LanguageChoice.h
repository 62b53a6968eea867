#pragma once
// The language chosen at start-up: [SelectedLanguage] LanguageID of
// "Language.ini" in the program folder, and the language file it selects.
#include <filesystem>

// The id read from "Language.ini" under `appRoot`: 2052 when the file, the
// key or its value is missing, and when the file cannot be a profile (no
// regular file, or too large: a warning names it); a value that is no number
// gives 0.
int ReadLanguageId(const std::filesystem::path& appRoot);

// The language file's system path text for an id: "lang\Lang_CN.ini" for
// 2052, "lang\Lang_Portuguese.ini" for 1000, "lang\Lang_EN.ini" otherwise.
const char* LanguageFileFor(int languageId);
