// The manifest of the program's art: its lookups, its own consistency, and
// that every art name the program's code loads is in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "data/ArtManifest.h"
#include "tests/data/SourceArtNames.h"
#include "tests/support/BuildPaths.h"

namespace {

using art::ArtEntry;
using art::ArtKind;
using art::ArtManifest;

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// Separators are matched loosely: either kind works, and a leading or doubled one is ignored.
// Letters are matched exactly, and a folder by itself, such as "Skin\Toolbar", is not an entry.
TEST(ArtManifest, LooksUpPathsExactlyWithEitherSeparator) {
  struct Case {
    std::string_view path;
    bool known;
  };
  const Case cases[] = {
      {"Skin\\MenuBK.bmp", true},
      {"Skin/MenuBK.bmp", true},
      {"\\Skin\\MenuBK.bmp", true},
      {"Skin\\\\Toolbar\\preview.png", true},
      {"Help.pdf", true},
      {"\\Help.pdf", true},
      {"Sound\\Alarm1.wav", true},
      // One file, one spelling: the alarm sound is "Sound\Alarm1.wav" and the play
      // window's title strip lives in "PreviewCtrl" with the preview buttons.
      {"sound\\Alarm1.wav", false},
      {"Skin\\previewctrl\\Title.bmp", false},
      {"Skin\\menubk.bmp", false},
      {"Skin", false},
      {"", false},
      {"Skin\\Toolbar", false},
  };
  for (const Case& c : cases) EXPECT_EQ(art::IsKnownArt(c.path), c.known) << c.path;

  // These names are relative to the skin folder, so "Map/mapicon.png" stands for
  // "Skin\Map\mapicon.png".
  EXPECT_TRUE(art::IsKnownSkinArt("PreviewCtrl\\Title.bmp"));
  EXPECT_TRUE(art::IsKnownSkinArt("\\Playback\\Play.png"));
  EXPECT_TRUE(art::IsKnownSkinArt("Map/mapicon.png"));
  EXPECT_FALSE(art::IsKnownSkinArt("Help.pdf"));  // not under the skin folder
  EXPECT_FALSE(art::IsKnownSkinArt(""));
}

// SkinFile gives the path below the skin folder, the form in which code names a resource's file,
// and an empty text for an entry outside that folder.
TEST(ArtManifest, ResourceIdsNameTheirSkinFiles) {
  const ArtEntry* channel = art::FindArtResource(art::res::kBitmapSliderChannel);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(art::SkinFile(*channel), "Slider\\channel.bmp");
  const ArtEntry* area = art::FindArtResource(280);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(art::SkinFile(*area), "DeviceTree\\area.png");
  // 0 marks an entry without a resource id, so looking it up must find nothing rather than the
  // first such entry.
  EXPECT_EQ(art::FindArtResource(0), nullptr);
  EXPECT_EQ(art::FindArtResource(4242), nullptr);
  EXPECT_EQ(art::SkinFile(*art::FindArt("Help.pdf")), "");

  // The pressed pictures have consecutive ids counted from a base, so a change to their order in
  // the manifest must keep base + 1 on the "up" picture.
  const ArtEntry* up = art::FindArtResource(art::res::kBitmapPtzPressed + 1);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->path, "Skin\\ptz\\up_pressed.bmp");
}

// Checks rules that each manifest entry must keep by itself and, through the three containers,
// rules between entries: unique paths, one spelling per folder and unique ids.
TEST(ArtManifest, EntriesAreConsistent) {
  // Keyed by the lower-case path, so "Sound\Alarm1.wav" and "sound\alarm1.wav" would collide here
  // although exact lookups treat them as different names.
  std::set<std::string> lowerPaths;
  std::map<std::string, std::string> folderSpelling;
  std::set<int> ids;
  for (const ArtEntry& entry : ArtManifest()) {
    SCOPED_TRACE(std::string(entry.path));
    EXPECT_EQ(entry.path.find('/'), std::string_view::npos) << "paths are written with '\\'";
    EXPECT_TRUE(lowerPaths.insert(Lower(entry.path)).second) << "two names differ only in case";
    // Each folder is spelled one way only, so it is one folder on a case-sensitive disk.
    for (std::size_t at = entry.path.find('\\'); at != std::string_view::npos; at = entry.path.find('\\', at + 1)) {
      // Each separator ends one folder prefix: "Skin\Toolbar\preview.png" gives "Skin" and then
      // "Skin\Toolbar".
      const std::string folder(entry.path.substr(0, at));
      // emplace leaves an existing value alone, so the first spelling met becomes the one that
      // later entries are compared with.
      const auto [it, added] = folderSpelling.emplace(Lower(folder), folder);
      EXPECT_EQ(it->second, folder);
    }
    // Many entries may share id 0, since it means none; any other id must be unique or a lookup by
    // id would be ambiguous.
    if (entry.resourceId != 0) {
      EXPECT_TRUE(ids.insert(entry.resourceId).second) << "resource id " << entry.resourceId << " twice";
      EXPECT_FALSE(art::SkinFile(entry).empty()) << "resources live in the skin folder";
    }
    if (entry.IsPicture()) {
      EXPECT_GT(entry.stateWidth, 0);
      EXPECT_GT(entry.height, 0);
      EXPECT_GE(entry.states, 1);
    }
    // Icons and cursors must be reachable through FindArtResource, so neither may go without an
    // id.
    if (entry.kind == ArtKind::Icon || entry.kind == ArtKind::Cursor) {
      EXPECT_NE(entry.resourceId, 0);
    }
    // The hot spot is a pixel position counted from 0, so a cursor 32 pixels wide allows 0 to 31.
    if (entry.kind == ArtKind::Cursor) {
      EXPECT_GE(entry.hotSpotX, 0);
      EXPECT_LT(entry.hotSpotX, entry.Width());
      EXPECT_GE(entry.hotSpotY, 0);
      EXPECT_LT(entry.hotSpotY, entry.height);
    }
    if (entry.colorKey != art::kNoColorKey) {
      EXPECT_EQ(entry.kind, ArtKind::Bitmap) << "only bitmaps have a colour key";
    }
  }
}

// The sample is a raw string with its own delimiter because it contains a raw literal ending in )"
// itself. Its backslashes therefore reach the scanner exactly as they would stand in a source
// file.
TEST(SourceArtNames, ReadsLiteralsAsTheCodeSpellsThem) {
  const std::string source = R"cpp(
    // "Skin\Commented.png" in a comment is not loaded.
    /* nor "Skin\Block.png" */
    char quote = '"';
    auto a = skin + "Toolbar\\preview.png";
    auto b = Format("%s\\Map\\mapicon.png", skin);
    auto c = skin + "\\Playback\\Play.png";
    RegisterResources({{280, "DeviceTree\\area.png"}, {279, "DeviceTree\\area_open.png"}});
    auto d = Format("%s\\%02d%02d%02d.jpg", folder);
    auto e = std::string("say \"hi\"");
    auto f = R"(raw\Help.pdf)";
  )cpp";
  // Four traps must give no reference: the two commented names, the quote in a character literal,
  // which would otherwise open a string, and the .jpg format, whose extension is not an art one.
  const std::vector<art::testing::ArtReference> found = art::testing::ArtReferences(source, "x.cpp");
  std::vector<std::pair<std::string, int>> names;
  for (const auto& reference : found) names.emplace_back(reference.name, reference.resourceId);
  EXPECT_EQ(names, (std::vector<std::pair<std::string, int>>{{"Toolbar\\preview.png", 0},
                                                            {"Map\\mapicon.png", 0},
                                                            {"Playback\\Play.png", 0},
                                                            {"DeviceTree\\area.png", 280},
                                                            {"DeviceTree\\area_open.png", 279},
                                                            {"raw\\Help.pdf", 0}}));
  // Stops the test before found[0] is read from an empty list.
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].where, "x.cpp:5");
}

// Every art name in the program's code is drawn by the build, and a name that
// stands with a resource id is the file the manifest gives that id.
TEST(ArtManifest, NamesEveryArtFileTheCodeLoads) {
  // Only the "client" folder is scanned, so names made up in tests do not count. A folder that
  // cannot be opened gives an empty list, which the minimum below turns into a failure instead of
  // a loop that checks nothing.
  const std::vector<art::testing::ArtReference> references =
      art::testing::ArtReferencesUnder(std::filesystem::path(test_support::kSourceDir) / "client");
  // The device tree's ten icons are named in the code already; more names join as windows are built.
  EXPECT_GE(references.size(), 10u);
  for (const auto& reference : references) {
    SCOPED_TRACE(reference.where + ": \"" + reference.name + "\"");
    // Code may give the full path, as with "Help.pdf", or one relative to the skin folder, so both
    // lookups are tried before the name counts as missing.
    const ArtEntry* entry = art::FindArt(reference.name);
    if (entry == nullptr) entry = art::FindSkinArt(reference.name);
    if (entry == nullptr) {
      ADD_FAILURE() << "not in data/ArtManifest.cpp";
      continue;
    }
    // An id of 0 means the literal did not stand in an id pair, so there is nothing to compare.
    if (reference.resourceId != 0) {
      EXPECT_EQ(entry->resourceId, reference.resourceId);
    }
  }
}

}  // namespace
