# lcfit() end to end on interval-censored data: wall time at 1,000, 10,000
# and 100,000 observations, the share of it spent preparing the native call
# (parsing, support mapping, collapsing, grid and start) and peak memory.
#
#   R_LIBS=.rlib Rscript --vanilla bench/bench_lcfit.R            all sizes
#   R_LIBS=.rlib Rscript --vanilla bench/bench_lcfit.R 1000 10000  chosen sizes
#   TARVEMIX_BENCH_DIGITS=none ...                                 visit times unrounded
#
# Each size runs in a fresh R process, so that its peak resident memory
# (VmHWM, native allocations included) is its own. The data: Weibull(shape 2,
# scale 1) event times seen at four inspection visits with exponential gaps
# (mean 1/3), which gives interval-, left- and right-censored observations.
# Visit times are recorded to TARVEMIX_BENCH_DIGITS decimals (default 2, a
# few days if the unit is a year), so that ends repeat as in real follow-up
# data; with "none" every end is distinct and the grid grows with n.

proc_mb <- function(field) {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep(paste0("^", field), status, value = TRUE))) / 1024
}

one_size <- function(n, reps = if (n <= 10000L) 3L else 1L) {
  suppressPackageStartupMessages(library(tarvemix))
  loaded <- proc_mb("VmRSS")
  set.seed(n)
  t <- stats::rweibull(n, shape = 2, scale = 1)
  visits <- t(apply(matrix(stats::rexp(4 * n, rate = 3), n, 4), 1, cumsum))
  digits <- Sys.getenv("TARVEMIX_BENCH_DIGITS", "2")
  if (digits != "none") visits <- round(visits, as.integer(digits))
  before <- rowSums(visits < t)
  left <- ifelse(before == 0, 0, visits[cbind(seq_len(n), pmax(before, 1))])
  right <- ifelse(before == 4, NA, visits[cbind(seq_len(n), pmin(before + 1, 4))])
  y <- survival::Surv(left, right, type = "interval2")

  ns <- asNamespace("tarvemix")
  prepare <- function() {
    ends <- ns$response_ends(y)
    support <- c(0, Inf)
    obs <- ns$prepare_observations(ends, NULL, support)
    grid <- ns$build_grid(obs, support, eval(formals(lcfit)$resolution))
    lind <- match(obs$left, grid)
    rind <- match(obs$right, grid)
    start <- ns$default_start(grid, lind, rind, obs$weight)
    ns$start_grid_values(grid, start$knots, start$logdens)
    length(grid)
  }
  invisible(gc(reset = TRUE))
  total <- prep <- numeric(reps)
  for (r in seq_len(reps)) {
    prep[r] <- system.time(grid_size <- prepare())[["elapsed"]]
    total[r] <- system.time(fit <- lcfit(y))[["elapsed"]]
  }
  heap <- sum(gc()[, "max used"] * c(56, 8)) / 2^20
  cat(sprintf("%8d %10d %8d %6d %5d %10.3f %10.3f %7.2f%% %10.1f %10.1f %10.1f\n",
              n, nrow(fit$observations), grid_size, length(fit$knots), reps,
              stats::median(total), stats::median(prep),
              100 * stats::median(prep) / stats::median(total), heap, loaded,
              proc_mb("VmHWM")))
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 2L && args[1L] == "--one") {
  one_size(as.integer(args[2L]))
} else {
  sizes <- if (length(args)) as.integer(args) else c(1000L, 10000L, 100000L)
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
  digits <- Sys.getenv("TARVEMIX_BENCH_DIGITS", "2")
  cat("lcfit end to end on interval-censored data (seconds, median of `runs`);",
      "visit times recorded to", if (digits == "none") "full precision" else
        paste(digits, "decimals"), "\n")
  cat("R heap MB: peak of R's own allocations (gc max used); RSS MB: resident\n")
  cat("memory after loading the package, and the process peak (VmHWM)\n")
  cat(sprintf("%8s %10s %8s %6s %5s %10s %10s %8s %10s %10s %10s\n", "n", "distinct", "grid",
              "knots", "runs", "total", "prepare", "share", "R heap MB", "RSS load",
              "RSS peak"))
  for (n in sizes) {
    status <- system2(file.path(R.home("bin"), "Rscript"),
                      c("--vanilla", shQuote(script), "--one", n))
    if (status != 0) cat("size", n, "failed\n")
  }
  cat("\nReproduce:", if (digits != "2") paste0("TARVEMIX_BENCH_DIGITS=", digits),
      "R_LIBS=.rlib Rscript --vanilla bench/bench_lcfit.R", paste(sizes, collapse = " "), "\n")
  cat("(after `make install`; R_LIBS must point to the library holding tarvemix)\n")
}
