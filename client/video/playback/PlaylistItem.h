#pragma once
// One entry of the playback page's playlist: what the record-file search
// dialog found and the operator ticked. The dialog fills one and posts it to
// the playlist with WM_PLAYLIST_ADD as the message's owned payload; the
// playlist owns it from then on (a post that fails frees it).
#include <cstdint>
#include <type_traits>

struct PlaylistItem {
  char name[260] = {};         // the text listed (the file name as the search showed it)
  char path[260] = {};         // the file's full path
  std::int64_t startTime = 0;  // seconds since 1970-01-01 UTC of its first picture; 0 when unknown
};
static_assert(std::is_trivially_copyable_v<PlaylistItem>);
