#include "sash/url/punycode.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace sash::url::detail {

namespace {

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 0x80;
constexpr std::uint64_t kMaxDelta = 0x7FFFFFFF;

char digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::uint32_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return static_cast<std::uint32_t>(k + (kBase - kTMin + 1) * delta / (delta + kSkew));
}

void append_delta(std::string& out, std::uint64_t q, std::uint32_t bias) {
  for (std::uint32_t k = kBase;; k += kBase) {
    const std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
    if (q < t) break;
    out.push_back(digit(static_cast<std::uint32_t>(t + (q - t) % (kBase - t))));
    q = (q - t) / (kBase - t);
  }
  out.push_back(digit(static_cast<std::uint32_t>(q)));
}

// Counts of the code points already handled, by position.
class PositionCounts {
 public:
  explicit PositionCounts(std::size_t n) : tree_(n + 1, 0) {}
  void add(std::size_t position) {
    for (std::size_t i = position + 1; i < tree_.size(); i += i & -i) ++tree_[i];
  }
  // How many handled code points lie before `position`.
  std::uint64_t before(std::size_t position) const {
    std::uint64_t sum = 0;
    for (std::size_t i = position; i > 0; i -= i & -i) sum += tree_[i];
    return sum;
  }

 private:
  std::vector<std::uint32_t> tree_;
};

}  // namespace

// RFC 3492's encoder walks the whole input once for every distinct code
// point, which is quadratic for a long label. Here the code points are taken
// in (value, position) order, and what the walk would count between two of
// them (the handled code points, those of lower value) comes from a Fenwick
// tree over positions.
std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  std::vector<std::size_t> pending;
  PositionCounts handled(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] < kInitialN) {
      out.push_back(static_cast<char>(input[i]));
      handled.add(i);
    } else {
      pending.push_back(i);
    }
  }
  const std::uint64_t basic = out.size();
  if (basic > 0) out.push_back('-');
  std::stable_sort(pending.begin(), pending.end(), [&](std::size_t a, std::size_t b) { return input[a] < input[b]; });

  std::uint64_t n = kInitialN, delta = 0, h = basic;
  std::uint32_t bias = kInitialBias;
  for (std::size_t g = 0; g < pending.size();) {
    const std::uint64_t m = input[pending[g]];
    std::size_t end = g;
    while (end < pending.size() && input[pending[end]] == m) ++end;
    // Advance the decoder's state to <m, 0>.
    if (delta > kMaxDelta || m - n > (kMaxDelta - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    std::size_t from = 0;  // the walk's position
    for (std::size_t j = g; j < end; ++j) {
      const std::size_t at = pending[j];
      delta += handled.before(at) - handled.before(from);
      if (delta > kMaxDelta) return std::nullopt;
      append_delta(out, delta, bias);
      bias = adapt(delta, h + 1, h == basic);
      delta = 0;
      ++h;
      from = at + 1;
    }
    // The rest of the walk, past the last code point of this value.
    delta += handled.before(input.size()) - handled.before(from);
    if (delta > kMaxDelta) return std::nullopt;
    ++delta;
    ++n;
    for (std::size_t j = g; j < end; ++j) handled.add(pending[j]);
    g = end;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view in) {
  std::u32string out;
  const std::size_t delimiter = in.rfind('-');
  std::size_t pos = 0;
  if (delimiter != std::string_view::npos) {
    for (char c : in.substr(0, delimiter)) {
      if (static_cast<unsigned char>(c) >= kInitialN) return std::nullopt;
      out.push_back(static_cast<unsigned char>(c));
    }
    pos = delimiter + 1;
  }
  std::uint64_t n = kInitialN, i = 0;
  std::uint32_t bias = kInitialBias;
  while (pos < in.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos == in.size()) return std::nullopt;
      const char c = static_cast<char>(in[pos++] | 0x20);
      const std::uint32_t d = c >= 'a' && c <= 'z' ? c - 'a' : c >= '0' && c <= '9' ? c - '0' + 26 : kBase;
      if (d >= kBase) return std::nullopt;
      if (d > (kMaxDelta - i) / w) return std::nullopt;
      i += d * w;
      const std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
      if (d < t) break;
      w *= kBase - t;
    }
    const std::uint64_t points = out.size() + 1;
    bias = adapt(i - old_i, points, old_i == 0);
    n += i / points;
    i %= points;
    if (n > 0x10FFFF) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

}  // namespace sash::url::detail
