#pragma once
// A sheet of every generated picture with its name, for people to look at the
// style; written beside the build, not into the app root.
#include <QImage>
#include <vector>

#include "data/ArtManifest.h"

namespace art {

struct DrawnPicture {
  const ArtEntry* entry;
  QImage image;
};

QImage ContactSheet(const std::vector<DrawnPicture>& pictures);

}  // namespace art
