/*
 * Walks the art manifest and hands the window framework the skin file of each entry with an id and
 * a file.
 */
#include "client/controls/ArtResources.h"

#include <string>

#include "data/ArtManifest.h"
#include "platform/ui/Resources.h"

void RegisterArtResources() {
  for (const art::ArtEntry& entry : art::ArtManifest()) {
    if (entry.resourceId == 0) continue;
    const std::string_view file = art::SkinFile(entry);
    if (!file.empty()) ui::RegisterResource(entry.resourceId, std::string(file));
  }
}
