/*
 * Serves the rows of one log search by position out of a small cache of pages. Open has to come
 * first: it fixes the newest ID that later page reads and the count are bound to, and caches page
 * 0. Text then finds a row's page through PageOf, which turns to Read when no cached page starts
 * at the right position. A successful Count raises KnownRows to the whole result and lets Read
 * come in from the nearer end. The first failed read in PageOf ends further reads, while cached
 * pages are still served.
 */
#include "client/shell/users/LogPages.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// Pages kept for the paints that come back to them: a few screens' worth.
constexpr std::size_t kKeptPages = 16;

}  // namespace

// At least one row a page, since PageOf divides by this number.
LogPages::LogPages(LogStatement search, int pageRows) : search_(std::move(search)), pageRows_(std::max(1, pageRows)) {}

bool LogPages::Open() {
  DbRecordset last = DbOpenRecordset(LogLastIdQuery(search_));
  if (!last.IsOpen()) return false;
  // An empty table has no newest row: nothing is found.
  lastId_ = last.IsEOF() ? 0 : last.Field("LastID").integer();
  Page first;
  std::string error;
  if (!Read(0, pageRows_, first.texts, error)) {
    AppDatabase().ReportError(error);
    return false;
  }
  firstRows_ = static_cast<int>(first.texts.size() / kTextColumns);
  // Fewer rows than asked for means the result ends here: 10 rows with pages of 64 settle the
  // count at 10, while exactly 64 leave it open for Count.
  if (firstRows_ < pageRows_) {
    count_ = firstRows_;
    counted_ = true;
  }
  first.used = ++uses_;
  pages_.push_back(std::move(first));
  return true;
}

bool LogPages::Count() {
  if (counted_) return true;
  const LogStatement statement = LogCountQuery(search_, lastId_);
  DbRecordset rows = DbOpenRecordset(statement.text, statement.values);
  if (!rows.IsOpen() || rows.IsEOF()) return false;
  count_ = static_cast<int>(std::clamp<std::int64_t>(rows.Field("Found").integer(), 0, INT_MAX));
  counted_ = true;
  return true;
}

std::string LogPages::Text(int row, int column) {
  if (row < 0 || row >= KnownRows() || column < 1 || column > kTextColumns) return {};
  const Page* page = PageOf(row);
  if (page == nullptr) return {};
  // Column 2 of row 70 on the page starting at 64 is text 6 * 3 + 1 = 19.
  const std::size_t at = static_cast<std::size_t>(row - page->first) * kTextColumns + (column - 1);
  return at < page->texts.size() ? page->texts[at] : std::string();
}

std::optional<std::string> LogPages::TakeReadError() { return std::exchange(readError_, std::nullopt); }

const LogPages::Page* LogPages::PageOf(int row) {
  // Rounds down to a page start: row 130 with 64 rows a page gives 128.
  const int first = row / pageRows_ * pageRows_;
  for (Page& page : pages_) {
    if (page.first == first) {
      page.used = ++uses_;
      return &page;
    }
  }
  if (readFailed_) return nullptr;
  Page page;
  page.first = first;
  std::string error;
  if (!Read(first, pageRows_, page.texts, error)) {
    readFailed_ = true;
    readError_ = std::move(error);
    if (onReadError) onReadError();
    return nullptr;
  }
  page.used = ++uses_;
  if (pages_.size() >= kKeptPages) {
    // The slot is reused in place. The pointer handed out lasts only until the next PageOf, which
    // may overwrite or move the pages.
    const auto oldest = std::min_element(pages_.begin(), pages_.end(),
                                         [](const Page& a, const Page& b) { return a.used < b.used; });
    *oldest = std::move(page);
    return &*oldest;
  }
  pages_.push_back(std::move(page));
  return &pages_.back();
}

bool LogPages::Read(int first, int rows, std::vector<std::string>& texts, std::string& error) {
  // Nearer the oldest row than the newest: read from the oldest on and turn
  // the rows round, so that the database skips the fewest rows.
  int offset = first;
  bool newestFirst = true;
  if (counted_) {
    rows = std::clamp(count_ - first, 0, rows);
    // Of 1000 rows, the page at 896 has 1000 - 960 = 40 older rows behind it, so it is read oldest
    // first from offset 40.
    if (count_ - (first + rows) < first) {
      offset = count_ - (first + rows);
      newestFirst = false;
    }
  }
  texts.clear();
  if (rows == 0) return true;
  const LogStatement page = LogPageQuery(search_, lastId_, newestFirst, offset, rows);
  DbRecordset result = AppDatabase().OpenRecordset(page.text, page.values, error);
  if (!result.IsOpen()) return false;
  texts.reserve(result.RowCount() * kTextColumns);
  for (; !result.IsEOF(); result.MoveNext()) {
    texts.push_back(DbGetString(result.Field(search_.timeColumn)));
    texts.push_back(DbGetString(result.Field("UserName")));
    texts.push_back(DbGetString(result.Field("DETAIL")));
  }
  if (!newestFirst) {
    // Whole rows of three texts change places.
    const std::size_t n = texts.size() / kTextColumns;
    for (std::size_t i = 0; i < n / 2; ++i) {
      std::swap_ranges(texts.begin() + static_cast<std::ptrdiff_t>(i * kTextColumns),
                       texts.begin() + static_cast<std::ptrdiff_t>((i + 1) * kTextColumns),
                       texts.begin() + static_cast<std::ptrdiff_t>((n - 1 - i) * kTextColumns));
    }
  }
  return true;
}
