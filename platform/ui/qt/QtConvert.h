#pragma once
// Conversions between the framework's values and Qt's.
#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <string>

#include "platform/ui/Gdi.h"

namespace ui {

inline QString ToQ(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
inline std::string FromQ(const QString& text) { return text.toStdString(); }
inline QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }
// Rectangles keep the system's exclusive right and bottom edges.
inline QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }
inline Rect FromQRect(const QRect& r) { return Rect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
inline QPoint ToQPoint(Point p) { return QPoint(p.x, p.y); }
inline Point FromQPoint(QPoint p) { return Point{p.x(), p.y()}; }

// The Qt font of a logical font (face substituted, GDI height rules).
QFont ToQFont(const Font& font);

}  // namespace ui
