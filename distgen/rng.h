// A small deterministic random generator for the base generator.
//
// Every byte the generator writes derives from the seed through this generator
// alone (never from the standard library's distributions, whose results
// differ between library versions), so one seed gives the same files on
// every build. Streams are split by mixing the seed with a purpose and an
// index (forSeed), so that a document's text does not depend on the order
// in which worker threads produce the texts.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace veltra::distgen {

// SplitMix64 finaliser: a good 64-bit mix of one value.
inline uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The seed of an independent stream: (seed, purpose, index).
inline uint64_t forSeed(uint64_t seed, uint64_t purpose, uint64_t index = 0) {
  return mix64(mix64(seed ^ mix64(purpose)) + index * 0xD1B54A32D192ED03ull);
}

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (0 for n == 0).
  uint32_t below(uint32_t n) { return uint32_t(((next() >> 32) * uint64_t(n)) >> 32); }
  // lo .. hi inclusive.
  int range(int lo, int hi) { return hi <= lo ? lo : lo + int(below(uint32_t(hi - lo + 1))); }
  // [0, 1).
  double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
  bool chance(double p) { return unit() < p; }
  // A standard normal value (Box-Muller).
  double normal() {
    double u = unit();
    if (u < 1e-300) u = 1e-300;
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * unit());
  }
  // A log-normal value with the given median and spread.
  double logNormal(double median, double sigma) { return median * std::exp(sigma * normal()); }
  // An index 0..n-1 with weights falling off as 1 / (i + 1)^s (Zipf-like).
  uint32_t skewed(uint32_t n, double s = 1.0) {
    if (n <= 1) return 0;
    double u = unit();
    // Inverse of the continuous approximation of the Zipf distribution.
    if (s == 1.0) return uint32_t(std::min<double>(n - 1, std::floor(std::exp(u * std::log(double(n) + 1.0)) - 1.0)));
    double a = 1.0 - s;
    double x = std::pow(u * (std::pow(double(n) + 1.0, a) - 1.0) + 1.0, 1.0 / a) - 1.0;
    return uint32_t(std::min<double>(n - 1, std::max(0.0, std::floor(x))));
  }
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[below(uint32_t(v.size()))]; }
  // An index by integer weights.
  int weighted(const int* weights, int n) {
    int total = 0;
    for (int i = 0; i < n; ++i) total += weights[i];
    int r = int(below(uint32_t(total)));
    for (int i = 0; i < n; ++i) {
      if (r < weights[i]) return i;
      r -= weights[i];
    }
    return n - 1;
  }

 private:
  uint64_t state_;
};

}  // namespace veltra::distgen
