#pragma once
// The middle and the reach of figures taken in rounds: a benchmark that
// alternates its subject and its reference reports the median of the
// rounds' ratios with the lowest and the highest beside it, so that one
// round the machine disturbed neither decides the figure nor hides.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
  std::size_t count = 0;
};

// Of no figures, all zero; of an even count, the median is the mean of the
// two middle figures.
inline Spread SpreadOf(std::vector<double> values) {
  Spread spread;
  spread.count = values.size();
  if (values.empty()) return spread;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  spread.median = values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  spread.low = values.front();
  spread.high = values.back();
  return spread;
}

}  // namespace bench
