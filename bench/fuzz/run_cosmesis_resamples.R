# lcph(~ treatment) on bootstrap resamples of the cosmesis data (as lcboot
# refits them): every resample whose fit does not converge, and the count.
#
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/fuzz/run_cosmesis_resamples.R [first] [last]
suppressMessages({ library(tarvemix); library(survival) })
data(cosmesis, package = "tarvemix")
args <- as.integer(commandArgs(TRUE))
seeds <- if (length(args) == 2L) args[1]:args[2] else 1:1000
bad <- 0L
t0 <- proc.time()[[3]]
for (b in seeds) {
  set.seed(b)
  d <- cosmesis[sample(nrow(cosmesis), replace = TRUE), ]
  f <- suppressWarnings(lcph(Surv(left, right, type = "interval2") ~ treatment, data = d))
  if (!isTRUE(f$converged)) {
    bad <- bad + 1L
    cat(sprintf("seed %d: %s, loglik %.8f, largest gain %.3g, gradient %.3g\n", b, f$status,
                f$loglik, f$max_gain, f$grad_norm))
  }
}
cat(sprintf("not converged: %d of %d resamples (%.1f s)\n", bad, length(seeds),
            proc.time()[[3]] - t0))
