# Shared set-up of bench/bootstrap_se.R and bench/bootstrap_speed.R: their
# settings, the simulated data set and its fit, the bootstrapped quantities
# and one timed lcboot() run. Sourced from the repository root.
#
# Data: interval-censored proportional-hazards rows of bench/ph_schedule.R
# (Weibull shape 1.5 scale 10 baseline, coefficients 0.7 for a binary and
# -0.5 for a normal covariate, visits on a half-unit schedule up to time 30);
# bootstrapped: the two coefficients and the survival at times 5, 10 and 15
# for the covariate row x1 = 1, x2 = 0.
#
# Settings (environment variables):
#   TARVEMIX_BOOT_N         sample sizes, comma-separated (each script has
#                           its own default)
#   TARVEMIX_BOOT_B=200     bootstrap resamples
#   TARVEMIX_WORKERS=4      workers of the parallel plans
#   TARVEMIX_BOOT_SEED=1    seed of the data (the resamples use seed + 1)
#   TARVEMIX_BOOT_ENGINE    engine of the fit (default: the package default)
suppressPackageStartupMessages({
  library(tarvemix)
  library(future)
})
source(file.path("bench", "ph_schedule.R"))

boot_settings <- function(default_n) {
  num <- function(name, default) {
    v <- Sys.getenv(name)
    if (nzchar(v)) as.numeric(strsplit(v, ",", fixed = TRUE)[[1L]]) else default
  }
  engine <- Sys.getenv("TARVEMIX_BOOT_ENGINE")
  if (!nzchar(engine)) engine <- getOption("tarvemix.engine", "newton")
  list(n = num("TARVEMIX_BOOT_N", default_n), B = num("TARVEMIX_BOOT_B", 200),
       workers = num("TARVEMIX_WORKERS", 4), seed = num("TARVEMIX_BOOT_SEED", 1),
       engine = engine)
}

# The data set of size n and its fit.
boot_problem <- function(n, settings) {
  set.seed(settings$seed)
  d <- simulate_ph_schedule(n)
  fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d,
              engine = settings$engine)
  list(n = n, fit = fit, times = c(5, 10, 15), newdata = data.frame(x1 = 1, x2 = 0))
}

# One lcboot() of the problem on the plan in force, timed from the call to
# its return; `wrap` may put the call inside, e.g., a progress handler.
boot_run <- function(problem, settings, wrap = function(expr) expr) {
  set.seed(settings$seed + 1)
  t0 <- proc.time()[["elapsed"]]
  bt <- wrap(suppressWarnings(lcboot(problem$fit, B = settings$B, times = problem$times,
                                     newdata = problem$newdata)))
  list(bt = bt, seconds = proc.time()[["elapsed"]] - t0)
}

boot_reproduce <- function(script, settings) {
  cat("reproduce: TARVEMIX_BOOT_N=", paste(settings$n, collapse = ","),
      " TARVEMIX_BOOT_B=", settings$B, " TARVEMIX_WORKERS=", settings$workers,
      " TARVEMIX_BOOT_SEED=", settings$seed, " TARVEMIX_BOOT_ENGINE=", settings$engine,
      " R_LIBS=$PWD/.rlib Rscript --vanilla bench/", script, "\n", sep = "")
}
