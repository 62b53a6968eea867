#pragma once
// The red "R" on every frame of a channel that records, in the corner of the
// play window that shows it. The grid's draw hook (DrawOnVideoCallback in
// PlayFrame.h) finds the window and calls DrawRecordMark.
//
// Threads: DrawRecordMark runs on the device library's decode threads and
// reads only the window's atomics; it never calls a window member. It draws
// with the overlay font, made once by
// CreateOverlayObjects and freed by DeleteOverlayObjects (the main frame's
// creation and destruction), and makes a drawing context only when it draws.
// The overlay objects are shared: a hook that runs while they are deleted
// keeps them until it is done.
#include "platform/media/VideoFrame.h"
#include "platform/sys/Geometry.h"

class CPlayWindow;

// Where the mark stands in a window's client of this size: centred in
// (right - 40, bottom - 50, right - 10, bottom - 10).
platform::sys::Rect RecordMarkRect(int clientWidth, int clientHeight);

// Draws the mark on the frame when the window's channel records.
void DrawRecordMark(const CPlayWindow& window, platform::media::DrawSurface& surface);

void CreateOverlayObjects();
void DeleteOverlayObjects();
bool HasOverlayObjects();
