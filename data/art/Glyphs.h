#pragma once
// The glyphs of the program's buttons and tiles, each drawn on the 24-unit
// grid of ArtStyle into a square box: strokes of the one weight, simple
// geometric shapes, `ink` for the glyph and `accent` for its one mark of
// colour where it has one.
#include <QColor>
#include <QPainter>
#include <QRectF>

namespace art::glyph {

// Live view.
void Close(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void Snapshot(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void Record(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void Speaker(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void Microphone(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void ZoomIn(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void ZoomOut(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void FullScreen(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);

// Playback.
void Play(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void Pause(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void Stop(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void Fast(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void Slow(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void FrameStep(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void OpenFolder(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void RecordSearch(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void Playlist(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);

// Pages of the toolbar.
void PreviewPage(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void PlaybackPage(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void MapPage(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void ControlPage(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);

// PTZ.
void Plus(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void Minus(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
// An arrow pointing up, turned clockwise by `degrees` about the box centre.
void Arrow(QPainter& p, const QRectF& box, const QColor& ink, qreal degrees);
void PadCentre(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);

// Control panel.
void Options(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void Users(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void Schedule(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void AlarmScheme(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void Log(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void BatchIrCut(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);
void Help(QPainter& p, const QRectF& box, const QColor& ink, const QColor& accent);

// The program's emblem: a camera lens.
void Lens(QPainter& p, const QRectF& box, const QColor& ring, const QColor& glass);

// A split layout of `count` windows (1, 4, 9, 10, 13, 16, 25, 36, 49 or 64),
// drawn as filled cells with one-pixel gaps, centred in `box` (device pixels).
void SplitLayout(QPainter& p, const QRectF& box, int count, const QColor& ink);

}  // namespace art::glyph
