// Counts the log-likelihood evaluations of one univariate fit. Reads a
// problem written by bench_univariate_native.R (the .Call arguments, grid
// indices 1-based), runs the same fitting loop as the entry on a model whose
// llk() counts its calls and otherwise is the model's own, and prints
// "iterations logLik evaluations".
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fit/fitUnivariate.h"
#include "model/LogConCen.h"

using tarvemix::model::LogConCen;

namespace {

class CountingModel : public LogConCen {
 public:
  using LogConCen::LogConCen;
  double llk() override {
    ++evaluations;
    return LogConCen::llk();
  }
  long long evaluations = 0;
};

template <typename T>
bool readVector(std::FILE* in, std::vector<T>& out, std::int32_t count) {
  out.resize(static_cast<std::size_t>(count));
  return std::fread(out.data(), sizeof(T), out.size(), in) == out.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s problem.bin\n", argv[0]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) return 2;
  std::int32_t sizes[3];
  std::vector<std::int32_t> left, right, knots;
  std::vector<double> x, b, w;
  const bool ok = std::fread(sizes, sizeof(std::int32_t), 3, in) == 3 &&
                  readVector(in, left, sizes[0]) && readVector(in, right, sizes[0]) &&
                  readVector(in, x, sizes[1]) && readVector(in, b, sizes[1]) &&
                  readVector(in, w, sizes[0]) && readVector(in, knots, sizes[2]);
  std::fclose(in);
  if (!ok) return 2;

  std::vector<int> lInd(left.size()), rInd(right.size()), actInds(knots.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    lInd[i] = left[i] - 1;
    rInd[i] = right[i] - 1;
  }
  for (std::size_t i = 0; i < knots.size(); ++i) actInds[i] = knots[i] - 1;

  CountingModel model(x, b, lInd, rInd, actInds, w);
  const int iterations = tarvemix::unifit::runOuterLoop(model);
  const tarvemix::unifit::UnivariateFit fit = tarvemix::unifit::finishFit(model, iterations);
  std::printf("%d %.17g %lld\n", fit.iterations, fit.logLik, model.evaluations);
  return 0;
}
