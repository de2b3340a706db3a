# Bootstrap standard errors against those of the observed information on one
# simulated interval-censored proportional-hazards data set, and the time of
# B refits sequentially and on parallel workers, measured in one run.
#
# Data: as in bench/coverage_bands.R (Weibull shape 1.5 scale 10 baseline,
# coefficients 0.7 for a binary and -0.5 for a normal covariate, visits on a
# half-unit schedule up to time 30).
#
# Run from the repository root after `make install`:
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/bootstrap_se.R
# Settings (environment variables):
#   TARVEMIX_BOOT_N=500     sample size
#   TARVEMIX_BOOT_B=200     bootstrap resamples
#   TARVEMIX_WORKERS=4      workers of plan(multisession) for the parallel run
#   TARVEMIX_BOOT_SEED=1    seed of the data and of the resamples
suppressPackageStartupMessages({
  library(tarvemix)
  library(future)
})
env_num <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.numeric(v) else default
}
n <- env_num("TARVEMIX_BOOT_N", 500)
B <- env_num("TARVEMIX_BOOT_B", 200)
workers <- env_num("TARVEMIX_WORKERS", 4)
seed <- env_num("TARVEMIX_BOOT_SEED", 1)

source(file.path("bench", "ph_schedule.R"))
set.seed(seed)
d <- simulate_ph_schedule(n)
fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d)
times <- c(5, 10, 15)
nd <- data.frame(x1 = 1, x2 = 0)

run <- function() {
  set.seed(seed + 1)
  t0 <- proc.time()[["elapsed"]]
  bt <- suppressWarnings(lcboot(fit, B = B, times = times, newdata = nd))
  list(bt = bt, seconds = proc.time()[["elapsed"]] - t0)
}
plan(sequential)
seq_run <- run()
plan(multisession, workers = workers)
# Start the workers before timing, as a long-running session would have them.
invisible(future.apply::future_lapply(seq_len(workers), function(i) {
  requireNamespace("tarvemix", quietly = TRUE)
}, future.scheduling = 1))
par_run <- run()
plan(sequential)

bt <- seq_run$bt
cat(sprintf("n = %d, B = %d, %d failed refits\n", n, B, bt$failed))
tab <- cbind(estimate = bt$estimate, boot_se = bt$se, info_se = bt$info_se,
             ratio = bt$se / bt$info_se)
print(signif(tab, 4))
cat(sprintf("largest relative difference of bootstrap and information SE: %.1f%%\n",
            100 * max(abs(tab[, "ratio"] - 1))))
cat(sprintf("identical replicates sequentially and on %d workers: %s\n", workers,
            identical(seq_run$bt$replicates, par_run$bt$replicates)))
sec <- seq_run$bt$seconds
cat(sprintf("refit times (sequential run): median %.2f s, largest %.2f s, sum %.1f s\n",
            stats::median(sec), max(sec), sum(sec)))
cat(sprintf("time: sequential %.1f s, %d workers %.1f s, ratio %.2f\n", seq_run$seconds,
            workers, par_run$seconds, par_run$seconds / seq_run$seconds))
cat("reproduce: TARVEMIX_BOOT_N=", n, " TARVEMIX_BOOT_B=", B, " TARVEMIX_WORKERS=", workers,
    " TARVEMIX_BOOT_SEED=", seed, " R_LIBS=$PWD/.rlib Rscript --vanilla bench/bootstrap_se.R\n",
    sep = "")
