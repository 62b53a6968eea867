#pragma once
// The rows of one log search, read from the database a page at a time as the
// list asks for them, newest first: the first page when the search runs, the
// count when it is asked for, any other page when a row of it is painted. A
// page in the newer half is read from the newest row on, one in the older
// half from the oldest, so that the last row is as near as the first. Every
// read names only the rows that existed when the search ran (its newest ID),
// so rows the log writes meanwhile never shift the list, and a few pages are
// kept for the paints that come back to them.
//
// User-interface thread only. The pages read while the list paints report a
// database error nowhere themselves (a message box cannot open inside a
// paint): onReadError hears of the first, whose text waits in TakeReadError;
// no page is read after it, and the rows it hid stay empty.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/shell/users/LogQuery.h"

class LogPages {
 public:
  static constexpr int kPageRows = 64;
  // The result's columns the list shows, in the list's order after its number.
  static constexpr int kTextColumns = 3;

  explicit LogPages(LogStatement search, int pageRows = kPageRows);

  // Reads the newest ID and the first page; false after a database error,
  // which has been reported.
  bool Open();
  // Rows known: the result's whole count once counted (or when the first
  // page was not full), else the rows of the first page.
  int KnownRows() const { return counted_ ? count_ : firstRows_; }
  bool Counted() const { return counted_; }
  // Counts the result's rows; false after a database error, which has been
  // reported (the rows known stay).
  bool Count();

  // The text of column 1, 2 or 3 (time, user, detail) of a row; empty for a
  // row beyond those known or one whose page could not be read.
  std::string Text(int row, int column);
  // The error of the page read that failed, once.
  std::optional<std::string> TakeReadError();
  // Called when a page read fails (once: later pages are not read).
  std::function<void()> onReadError;

 private:
  struct Page {
    int first = 0;  // the position of its first row from the newest
    std::vector<std::string> texts;  // kTextColumns a row, newest first
    std::uint64_t used = 0;
  };

  const Page* PageOf(int row);
  bool Read(int first, int rows, std::vector<std::string>& texts, std::string& error);

  const LogStatement search_;
  const int pageRows_;
  std::int64_t lastId_ = 0;
  int firstRows_ = 0;
  int count_ = 0;
  bool counted_ = false;
  std::vector<Page> pages_;  // at most kKeptPages, the least recently used goes
  std::uint64_t uses_ = 0;
  bool readFailed_ = false;
  std::optional<std::string> readError_;
};
