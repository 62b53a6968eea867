/*
 * Maps manifest paths to the functions that draw the pictures. Small helpers bind a glyph, a size,
 * a window count or an enum value into a lambda, so that drawing functions with different
 * parameters all fit the one Recipe signature and take their measures from the entry passed at
 * call time. The table is built on the first request, from a fixed list plus PTZ pad rows derived
 * from the manifest, and is then shared read-only. Nothing is drawn until a caller invokes a
 * recipe.
 */
#include "data/art/Recipes.h"

#include <string>
#include <utility>

#include "data/art/Glyphs.h"

namespace art::recipes {
namespace {

using style::GlyphFunction;
using style::State;

// The glyph is moved into the lambda, so the recipe owns it and can be called long after this
// function has returned. The size is fixed here, while the strip's own measures come from the
// entry.
Recipe Glyph(GlyphFunction glyph, qreal size) {
  return [glyph = std::move(glyph), size](const ArtEntry& entry) { return GlyphButtonStrip(entry, glyph, size); };
}

Recipe Page(GlyphFunction glyph) {
  return [glyph = std::move(glyph)](const ArtEntry& entry) { return PageButtonStrip(entry, glyph); };
}

Recipe Split(int windows) {
  return [windows](const ArtEntry& entry) { return SplitButtonStrip(entry, windows); };
}

Recipe Panel(GlyphFunction glyph) {
  return [glyph = std::move(glyph)](const ArtEntry& entry) { return PanelTile(entry, glyph); };
}

Recipe Tree(TreeImage image) {
  return [image](const ArtEntry& entry) { return TreeIcon(entry, image); };
}

Recipe Pointer(CursorShape shape) {
  return [shape](const ArtEntry& entry) { return CursorPicture(entry, shape); };
}

// Pad files need no rows in the fixed table. An entry whose id falls in none of the three ranges
// is passed over.
void AddPtzPad(std::map<std::string_view, Recipe>& recipes) {
  // The pad buttons are found in the manifest by their resource ids.
  for (const ArtEntry& entry : ArtManifest()) {
    const int id = entry.resourceId;
    // Each base stands just below its block of buttons, and each block has one look. The blocks
    // must not overlap: a later match would replace the recipe set by an earlier one.
    const std::pair<int, State> bases[] = {{res::kBitmapPtzNormal, State::Normal},
                                           {res::kBitmapPtzPressed, State::Pressed},
                                           {res::kBitmapPtzHover, State::Hover}};
    for (const auto& [base, state] : bases) {
      // The base itself is no button: ids from base + 1 to base + kPtzCentre count, and the
      // distance is the direction, so base + 3 gives direction 3.
      if (id > base && id <= base + res::kPtzCentre) {
        const int direction = id - base;
        // Direction and look are copied, as the recipe outlives this loop. The state gets a new
        // name because before C++20 a lambda cannot capture a structured binding directly.
        recipes[entry.path] = [direction, look = state](const ArtEntry& e) { return PtzPadButton(e, direction, look); };
      }
    }
  }
}

// The keys are views and own no text, so they must point to characters that live as long as the
// map, as string literals do. If a path is listed twice in the table, the first row wins without a
// message.
std::map<std::string_view, Recipe> MakeRecipes() {
  // Centred glyphs leave a margin of (36 - 22) / 2 = 7 pixels on the preview buttons, (30 - 20) /
  // 2 = 5 on the playback buttons and 4 on the lens buttons.
  constexpr qreal kPreview = 22;   // glyphs of the 36 x 36 preview buttons
  constexpr qreal kPlayback = 20;  // glyphs of the 30 x 30 playback buttons
  constexpr qreal kLens = 16;      // glyphs of the 24 x 24 PTZ lens buttons
  // Paths are compared character by character, so each has to match the manifest's spelling,
  // including backslashes and case.
  std::map<std::string_view, Recipe> recipes{
      {"Skin\\MenuBK.bmp", MenuStrip},
      {"Skin\\MenuCheck.bmp", MenuCheck},
      {"Skin\\Splash.png", Splash},
      {"Skin\\Login_bk.png", LoginBackground},

      {"Skin\\Toolbar\\preview.png", Page(glyph::PreviewPage)},
      {"Skin\\Toolbar\\playback.png", Page(glyph::PlaybackPage)},
      {"Skin\\Toolbar\\map.png", Page(glyph::MapPage)},
      {"Skin\\Toolbar\\controlpanel.png", Page(glyph::ControlPage)},

      {"Skin\\PreviewCtrl\\Preview_Close.png", Glyph(glyph::Close, kPreview)},
      {"Skin\\PreviewCtrl\\Preview_Capture.png", Glyph(glyph::Snapshot, kPreview)},
      {"Skin\\PreviewCtrl\\Preview_Record.png", Glyph(glyph::Record, kPreview)},
      {"Skin\\PreviewCtrl\\Preview_Sound.png", Glyph(glyph::Speaker, kPreview)},
      {"Skin\\PreviewCtrl\\Preview_Talk.png", Glyph(glyph::Microphone, kPreview)},
      // The zoom-out button's file is "Preview_Zoom_In", the zoom-in button's "Preview_Zoom".
      {"Skin\\PreviewCtrl\\Preview_Zoom_In.png", Glyph(glyph::ZoomOut, kPreview)},
      {"Skin\\PreviewCtrl\\Preview_Zoom.png", Glyph(glyph::ZoomIn, kPreview)},
      {"Skin\\PreviewCtrl\\Title.bmp", TitleStrip},

      {"Skin\\screen_split\\win1.png", Split(1)},
      {"Skin\\screen_split\\win4.png", Split(4)},
      {"Skin\\screen_split\\win9.png", Split(9)},
      {"Skin\\screen_split\\win10.png", Split(10)},
      {"Skin\\screen_split\\win13.png", Split(13)},
      {"Skin\\screen_split\\win16.png", Split(16)},
      {"Skin\\screen_split\\win25.png", Split(25)},
      {"Skin\\screen_split\\win36.png", Split(36)},
      {"Skin\\screen_split\\win49.png", Split(49)},
      {"Skin\\screen_split\\win64.png", Split(64)},
      {"Skin\\screen_split\\Fullscreen.png", Split(0)},

      {"Skin\\Playback\\RecSearch.png", Glyph(glyph::RecordSearch, kPlayback)},
      {"Skin\\Playback\\Stop.png", Glyph(glyph::Stop, kPlayback)},
      {"Skin\\Playback\\Slow.png", Glyph(glyph::Slow, kPlayback)},
      {"Skin\\Playback\\Play.png", Glyph(glyph::Play, kPlayback)},
      {"Skin\\Playback\\Pause.png", Glyph(glyph::Pause, kPlayback)},
      {"Skin\\Playback\\Frame.png", Glyph(glyph::FrameStep, kPlayback)},
      {"Skin\\Playback\\Fast.png", Glyph(glyph::Fast, kPlayback)},
      {"Skin\\Playback\\OpenFile.png", Glyph(glyph::OpenFolder, kPlayback)},
      {"Skin\\Playback\\Capture.png", Glyph(glyph::Snapshot, kPlayback)},
      {"Skin\\Playback\\Audio.png", Glyph(glyph::Speaker, kPlayback)},
      // "FullScreen" on the playback bar shows or hides the playlist.
      {"Skin\\Playback\\FullScreen.png", Glyph(glyph::Playlist, kPlayback)},
      {"Skin\\Playback\\Title.bmp", TitleStrip},

      {"Skin\\ptz\\ptz_add.png", Glyph(glyph::Plus, kLens)},
      {"Skin\\ptz\\ptz_reduce.png", Glyph(glyph::Minus, kLens)},
      {"Skin\\ptz\\buttonBK.png", PlateStrip},

      {"Skin\\Map\\mapicon.png", MapIcon},

      {"Skin\\DeviceTree\\area.png", Tree(TreeImage::Area)},
      {"Skin\\DeviceTree\\area_open.png", Tree(TreeImage::AreaOpen)},
      {"Skin\\DeviceTree\\camera.png", Tree(TreeImage::Camera)},
      {"Skin\\DeviceTree\\camera_offline.png", Tree(TreeImage::CameraOffline)},
      {"Skin\\DeviceTree\\channel_idle.png", Tree(TreeImage::ChannelIdle)},
      {"Skin\\DeviceTree\\channel_play.png", Tree(TreeImage::ChannelPlay)},
      {"Skin\\DeviceTree\\channel_record.png", Tree(TreeImage::ChannelRecord)},
      {"Skin\\DeviceTree\\channel_lost.png", Tree(TreeImage::ChannelLost)},
      {"Skin\\DeviceTree\\spare.png", Tree(TreeImage::Document)},
      {"Skin\\DeviceTree\\map.png", Tree(TreeImage::MapFlag)},

      {"Skin\\Icons\\app.png", AppIcon},
      {"Skin\\Icons\\message.png", MessageIcon},

      {"Skin\\Cursors\\map_icon.png", Pointer(CursorShape::PointingHand)},
      {"Skin\\Cursors\\map_icon_grab.png", Pointer(CursorShape::ClosedHand)},
      {"Skin\\Cursors\\drag_channel.png", Pointer(CursorShape::DragChannel)},
      {"Skin\\Cursors\\pan.png", Pointer(CursorShape::OpenHand)},

      {"Skin\\ListHeader\\check_all.bmp", CheckAllImages},
      {"Skin\\Slider\\channel.bmp", [](const ArtEntry& e) { return SliderChannel(e, false); }},
      {"Skin\\Slider\\channel_active.bmp", [](const ArtEntry& e) { return SliderChannel(e, true); }},
      {"Skin\\Slider\\thumb.bmp", [](const ArtEntry& e) { return SliderThumb(e, false); }},
      {"Skin\\Slider\\thumb_active.bmp", [](const ArtEntry& e) { return SliderThumb(e, true); }},

      {"Skin\\Buttons\\title_bar.bmp", TitleBar},
      {"Skin\\Buttons\\tab.bmp", [](const ArtEntry& e) { return Tab(e, false); }},
      {"Skin\\Buttons\\tab_checked.bmp", [](const ArtEntry& e) { return Tab(e, true); }},

      {"Skin\\ControlPanel\\help.bmp", Panel(glyph::Help)},
      {"Skin\\ControlPanel\\batch.bmp", Panel(glyph::BatchIrCut)},
      {"Skin\\ControlPanel\\log.bmp", Panel(glyph::Log)},
      {"Skin\\ControlPanel\\schedule.bmp", Panel(glyph::Schedule)},
      {"Skin\\ControlPanel\\alarm_scheme.bmp", Panel(glyph::AlarmScheme)},
      {"Skin\\ControlPanel\\options.bmp", Panel(glyph::Options)},
      {"Skin\\ControlPanel\\users.bmp", Panel(glyph::Users)},
  };
  // Runs after the table is filled and assigns by path, so a pad entry would replace a fixed row
  // of the same path.
  AddPtzPad(recipes);
  return recipes;
}

}  // namespace

// The map is built once, on the first call, and C++ makes that initialisation thread-safe. Callers
// share a reference to this one map, so they need not copy it.
const std::map<std::string_view, Recipe>& PictureRecipes() {
  static const std::map<std::string_view, Recipe> recipes = MakeRecipes();
  return recipes;
}

}  // namespace art::recipes
