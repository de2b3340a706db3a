# The time of lcboot(B = 200) sequentially and on 4 fresh workers of
# plan(multisession), measured in one run: the parallel time counts
# everything a user waits for once the plan is set (loading tarvemix on each
# worker, sending the data, the refits, collecting the results), and the
# time plan() itself takes to start the workers is shown beside it.
# The replicates must be identical in the two runs (same seed).
#
# Data: as in bench/bootstrap_se.R (n = 500 interval-censored PH rows,
# bench/ph_schedule.R), survival at three times for one covariate row.
#
# Run from the repository root after `make install`:
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/bootstrap_speed.R
# Settings (environment variables):
#   TARVEMIX_BOOT_N=500     sample size
#   TARVEMIX_BOOT_B=200     bootstrap resamples
#   TARVEMIX_WORKERS=4      workers of plan(multisession)
#   TARVEMIX_BOOT_SEED=1    seed of the data and of the resamples
#   TARVEMIX_BOOT_ENGINE    engine of the fit (default: the package default)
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
engine <- Sys.getenv("TARVEMIX_BOOT_ENGINE")
if (!nzchar(engine)) engine <- getOption("tarvemix.engine", "newton")

source(file.path("bench", "ph_schedule.R"))
set.seed(seed)
d <- simulate_ph_schedule(n)
fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d, engine = engine)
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
t0 <- proc.time()[["elapsed"]]
plan(multisession, workers = workers)
plan_seconds <- proc.time()[["elapsed"]] - t0
par_run <- run()
plan(sequential)

sec <- seq_run$bt$seconds
cat(sprintf("n = %d, B = %d, engine %s, %d failed refits; load average %s\n", n, B, engine,
            seq_run$bt$failed, paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
cat(sprintf("refit times (sequential run): median %.3f s, largest %.2f s, sum %.1f s\n",
            stats::median(sec), max(sec), sum(sec)))
psec <- par_run$bt$seconds
cat(sprintf("refit times (on the workers): median %.3f s, largest %.2f s, sum %.1f s\n",
            stats::median(psec), max(psec), sum(psec)))
cat(sprintf("identical replicates sequentially and on %d workers: %s\n", workers,
            identical(seq_run$bt$replicates, par_run$bt$replicates)))
cat(sprintf("plan(multisession, workers = %d) took %.1f s (not counted below)\n", workers,
            plan_seconds))
cat(sprintf("time: sequential %.1f s, %d fresh workers %.1f s, ratio %.3f (ideal %.3f)\n",
            seq_run$seconds, workers, par_run$seconds, par_run$seconds / seq_run$seconds,
            max(1 / workers, max(sec) / sum(sec))))
cat("reproduce: TARVEMIX_BOOT_N=", n, " TARVEMIX_BOOT_B=", B, " TARVEMIX_WORKERS=", workers,
    " TARVEMIX_BOOT_SEED=", seed, " TARVEMIX_BOOT_ENGINE=", engine,
    " R_LIBS=$PWD/.rlib Rscript --vanilla bench/bootstrap_speed.R\n", sep = "")
