#pragma once
// CListCtrlCl: an owner-drawn report list with a chosen row height and per-
// column alignment, and its header CHeaderCtrlCl, painted as a vertical
// gradient in a chosen height, font and text colour. The playback page's play
// list uses it. User-interface thread only.
//
// The framework's list keeps its header inside; CHeaderCtrlCl is the header's
// look and layout, which the list installs on that header when it is created
// or takes over a template control.
#include <string>
#include <vector>

#include "platform/ui/Dc.h"
#include "platform/ui/ListView.h"

class CHeaderCtrlCl {
 public:
  // Alignment codes, one character per column.
  static constexpr char kLeft = '0';
  static constexpr char kCentre = '1';
  static constexpr char kRight = '2';

  // Paints header item `column` (-1: the part right of the last item).
  void Paint(ui::Dc& dc, int column, const ui::Rect& rect) const;
  // The header height after the framework's layout gave `defaultHeight`.
  int LayoutHeight(int defaultHeight) const {
    return static_cast<int>(heightFactor_ * static_cast<float>(defaultHeight));
  }
  // The code of a column, 0 when it has none.
  char AlignmentOf(int column) const;
  // The rectangle and DrawText format of a text aligned by `code`.
  static ui::UINT AlignText(char code, ui::Rect& rect);

  std::vector<std::string> headings;
  std::string alignments;
  int red = 171;
  int green = 199;
  int blue = 235;
  int step = 8;
  float heightFactor_ = 1.0f;
  int fontHeight = 15;
  int fontWidth = 0;
  ui::COLORREF textColor = 0;
};

class CListCtrlCl : public ui::ListView {
 public:
  CListCtrlCl();
  ~CListCtrlCl() override;

  // Keeps the heading and its alignment ('0' left, '2' right, '1' centre or
  // any other format), then inserts the column; the list's index.
  int InsertColumn(int column, const std::string& heading, int format = ui::LVCFMT_LEFT, int width = -1,
                   int subItem = -1);
  // Stores it and has the rows measured again.
  void SetRowHeight(int height);
  void SetHeaderBkColor(int red, int green, int blue, int step);
  void SetHeaderHeight(float factor);
  void SetHeaderFontHW(int height, int width);
  void SetHeaderTextColor(ui::COLORREF color);
  void SetTextColor(ui::COLORREF color);
  void SetFontHW(int height, int width);

  const CHeaderCtrlCl& Header() const { return header_; }
  int GetRowHeight() const { return rowHeight_; }

  void MeasureItem(ui::MEASUREITEMSTRUCT* record) override;
  void DrawItem(ui::DRAWITEMSTRUCT* record) override;
  // The background of a row that is not selected (the list's by default);
  // a list class tints rows by overriding it.
  virtual ui::COLORREF RowBkColor(int row) const;

 protected:
  int OnCreate() override;

 private:
  void ApplyHeader();

  CHeaderCtrlCl header_;
  int rowHeight_ = 0;
  ui::COLORREF textColor_ = 0;
  int fontHeight_ = 12;
  int fontWidth_ = 0;
};
