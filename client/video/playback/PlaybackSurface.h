#pragma once
// CPlaybackSurface: the video surface of a playback pane (control 1047), the
// window the file player renders into: black while it holds no picture.
// Like the static it stands for, it is transparent to the mouse: every mouse
// message goes to its parent, in the parent's coordinates, so clicks and
// double clicks on the picture select and maximise the pane.
// User-interface thread only (the sink is the exception, VideoSurface.h).
#include "platform/ui/VideoSurface.h"

class CPlaybackSurface : public ui::VideoSurface {
 public:
  CPlaybackSurface();

 protected:
  ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
};
