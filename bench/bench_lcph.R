# Benchmark of lcph() end to end: interval-censored data with two
# covariates at 500, 2,000 and 10,000 observations, knot moves on and off,
# and the share of the time spent in the starting fit without covariates.
#
# Reproduce (after installing the package, e.g. tools/dev-install.sh lcph):
#   R_LIBS=/tmp/tarvemix-dev/lcph/lib Rscript --vanilla bench/bench_lcph.R
# Optional arguments: sizes, e.g. ... bench/bench_lcph.R 500 2000
library(tarvemix)

# Weibull(1.5, 10) baseline at covariates 0, x1 binary, x2 standard normal,
# coefficients 0.7 and -0.5; visits 1 to 3 time units apart on a half-unit
# schedule up to time 30, so the observed ends take at most 61 values.
source(file.path("bench", "ph_schedule.R"))

args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.integer(args) else c(500L, 2000L, 10000L)
ns <- asNamespace("tarvemix")

rows <- list()
for (n in sizes) {
  set.seed(n)
  d <- simulate_ph_schedule(n)
  for (move in c(TRUE, FALSE)) {
    total <- system.time(
      fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d,
                  moveKnots = move))[["elapsed"]]
    # The starting fit alone, on the same grid.
    grid <- ns$lcph_grid(fit$y$left, fit$y$right, 25)
    start <- system.time(
      ns$lcph_start(grid, match(fit$y$left, grid), match(fit$y$right, grid)))[["elapsed"]]
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, moveKnots = move, grid = length(grid), knots = length(fit$baseline$knots),
      seconds = total, start_seconds = start, start_share = start / total,
      x1 = unname(coef(fit)[1L]), x2 = unname(coef(fit)[2L]))
  }
}
res <- do.call(rbind, rows)
print(format(res, digits = 3L), row.names = FALSE)
cat("\nReproduce: R_LIBS=<library with tarvemix> Rscript --vanilla bench/bench_lcph.R",
    paste(sizes, collapse = " "), "\n")
