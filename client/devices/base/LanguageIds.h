#pragma once
// Language ids of the language choice in "Language.ini".

inline constexpr int LANG_ID_CHINESE = 2052;
inline constexpr int LANG_ID_PORTUGUESE = 1000;
