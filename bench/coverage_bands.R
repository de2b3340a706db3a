# Coverage of the pointwise 95% confidence intervals for survival
# probabilities (from the observed information, predict.lcph and
# predict.lcfit) and of the bootstrap percentile intervals of the
# coefficients (lcboot), on simulated interval-censored proportional-hazards
# data with a known log-concave baseline.
#
# Model: at covariates 0 the event time is Weibull with shape 1.5 and scale
# 10 (log-concave); x1 ~ Bernoulli(0.5) with coefficient 0.7, x2 ~ N(0, 1)
# with coefficient -0.5. Each subject is seen at visits 1 to 3 time units
# apart on a half-unit schedule up to time 30 (design "schedule"), or at
# visits with exponential gaps of mean 2 (design "continuous": every end
# distinct, many more grid points and slower fits). The event is known to
# lie between two visits, before the first or after the last.
#
# Survival intervals are checked at the times where the true survival of the
# profile (x1 = 1, x2 = 0) is 0.75, 0.5 and 0.25; the univariate fit
# (lcfit, no covariates) is checked on data simulated at covariates 0, at
# the baseline's quartiles.
#
# Run from the repository root after `make install`:
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/coverage_bands.R
# Settings (environment variables):
#   TARVEMIX_COVERAGE_N=300,1000     sample sizes
#   TARVEMIX_COVERAGE_REPS=200       simulated data sets per size
#   TARVEMIX_COVERAGE_B=200          bootstrap resamples per data set (0: no bootstrap)
#   TARVEMIX_COVERAGE_BOOT_REPS=200  data sets per size that are bootstrapped
#   TARVEMIX_COVERAGE_DESIGN=schedule   or continuous
#   TARVEMIX_WORKERS=4               parallel workers (plan multisession) over data sets
#   TARVEMIX_COVERAGE_OUT=bench/results/coverage-bands.csv
suppressPackageStartupMessages({
  library(tarvemix)
  library(future)
})

env_num <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.numeric(strsplit(v, ",")[[1L]]) else default
}
sizes <- env_num("TARVEMIX_COVERAGE_N", c(300, 1000))
reps <- env_num("TARVEMIX_COVERAGE_REPS", 200)
B <- env_num("TARVEMIX_COVERAGE_B", 200)
boot_reps <- min(reps, env_num("TARVEMIX_COVERAGE_BOOT_REPS", 200))
workers <- env_num("TARVEMIX_WORKERS", 4)
design <- Sys.getenv("TARVEMIX_COVERAGE_DESIGN", "schedule")
out_file <- Sys.getenv("TARVEMIX_COVERAGE_OUT", "bench/results/coverage-bands.csv")

beta <- c(x1 = 0.7, x2 = -0.5)
shape <- 1.5
scale <- 10
profile <- data.frame(x1 = 1, x2 = 0)
lp_profile <- sum(beta * unlist(profile))
# Times where the true survival of the profile is 0.75, 0.5, 0.25.
true_s <- c(0.75, 0.5, 0.25)
times_ph <- scale * (-log(true_s) / exp(lp_profile))^(1 / shape)
times_uni <- scale * (-log(true_s))^(1 / shape)

source(file.path("bench", "ph_schedule.R"))
simulate <- function(n, with_covariates = TRUE) {
  simulate_ph_schedule(n, with_covariates, design, beta, shape, scale)
}

one_replicate <- function(r, n, B) {
  quiet <- function(expr) suppressWarnings(expr)
  d <- simulate(n)
  t0 <- proc.time()[["elapsed"]]
  fit <- quiet(lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d))
  fit_time <- proc.time()[["elapsed"]] - t0
  s <- quiet(predict(fit, profile, type = "survival", times = times_ph, interval = "confidence"))
  wald <- confint(fit)
  out <- c(n = n, rep = r, fit_time = fit_time,
           setNames(as.numeric(s$lower <= true_s & true_s <= s$upper), paste0("ph_S", true_s)),
           setNames(as.numeric(is.finite(s$lower) & is.finite(s$upper)), paste0("ph_ok_S", true_s)),
           setNames(as.numeric(s$upper - s$lower), paste0("ph_width_S", true_s)),
           setNames(as.numeric(wald[, 1] <= beta & beta <= wald[, 2]), paste0("wald_", names(beta))))
  du <- simulate(n, with_covariates = FALSE)
  uni <- quiet(lcfit(Surv(left, right, type = "interval2") ~ 1, data = du))
  su <- quiet(predict(uni, times_uni, interval = "confidence"))
  out <- c(out, setNames(as.numeric(su$lower <= true_s & true_s <= su$upper), paste0("uni_S", true_s)))
  if (B > 0) {
    bt <- quiet(lcboot(fit, B = B, times = times_ph, newdata = profile))
    ci <- confint(bt)
    cs <- ci[-seq_along(beta), , drop = FALSE]
    out <- c(out,
             setNames(as.numeric(ci[names(beta), 1] <= beta & beta <= ci[names(beta), 2]),
                      paste0("boot_", names(beta))),
             setNames(as.numeric(cs[, 1] <= true_s & true_s <= cs[, 2]), paste0("boot_S", true_s)),
             boot_failed = bt$failed)
  } else {
    out <- c(out, setNames(rep(NA_real_, 2L), paste0("boot_", names(beta))),
             setNames(rep(NA_real_, 3L), paste0("boot_S", true_s)), boot_failed = NA)
  }
  out
}

if (workers > 1) plan(multisession, workers = workers) else plan(sequential)
set.seed(20261224)
started <- Sys.time()
rows <- list()
for (n in sizes) {
  t0 <- Sys.time()
  res <- future.apply::future_lapply(seq_len(reps), function(r) {
    one_replicate(r, n, if (r <= boot_reps) B else 0)
  }, future.seed = TRUE, future.packages = "tarvemix", future.scheduling = Inf)
  res <- do.call(rbind, res)
  rows[[length(rows) + 1L]] <- res
  elapsed <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  cov <- function(col) {
    v <- res[, col]
    v <- v[!is.na(v)]
    p <- mean(v)
    sprintf("%5.1f%% (+-%.1f, %d)", 100 * p, 100 * 1.96 * sqrt(p * (1 - p) / length(v)), length(v))
  }
  cat(sprintf("\nn = %d: %d data sets (%d bootstrapped with B = %d), design %s, %.0f s on %d workers; median lcph fit %.2f s\n",
              n, reps, if (B > 0) boot_reps else 0L, B, design, elapsed, workers,
              stats::median(res[, "fit_time"])))
  cat("coverage of 95% intervals (share covering the truth, +- 95% Monte Carlo margin, data sets):\n")
  for (s in true_s) {
    cat(sprintf("  lcph  S(t | x1 = 1, x2 = 0) = %.2f: %s   mean width %.3f\n", s,
                cov(paste0("ph_S", s)), mean(res[, paste0("ph_width_S", s)])))
  }
  for (s in true_s) cat(sprintf("  lcfit S(t) = %.2f:                 %s\n", s, cov(paste0("uni_S", s))))
  for (b in names(beta)) cat(sprintf("  Wald interval of %s:            %s\n", b, cov(paste0("wald_", b))))
  cat(sprintf("  lcph fits without standard errors: %d of %d; without survival bands: %d of %d\n",
              sum(is.na(res[, "wald_x1"])), nrow(res),
              sum(rowSums(res[, paste0("ph_ok_S", true_s), drop = FALSE] != 1) > 0), nrow(res)))
  if (B > 0) {
    for (b in names(beta)) cat(sprintf("  bootstrap percentile of %s:     %s\n", b, cov(paste0("boot_", b))))
    for (s in true_s) {
      cat(sprintf("  bootstrap percentile of S(t | x1 = 1, x2 = 0) = %.2f: %s\n", s, cov(paste0("boot_S", s))))
    }
    cat(sprintf("  failed bootstrap refits: %d of %d\n", sum(res[, "boot_failed"], na.rm = TRUE),
                B * boot_reps))
  }
}
all_rows <- do.call(rbind, rows)
dir.create(dirname(out_file), showWarnings = FALSE, recursive = TRUE)
utils::write.csv(all_rows, out_file, row.names = FALSE)
cat("\nper-replicate results written to", out_file, "\n")
cat("total", format(round(difftime(Sys.time(), started, units = "mins"), 1)), "\n")
cat("reproduce: TARVEMIX_COVERAGE_N=", paste(sizes, collapse = ","), " TARVEMIX_COVERAGE_REPS=", reps,
    " TARVEMIX_COVERAGE_B=", B, " TARVEMIX_COVERAGE_BOOT_REPS=", boot_reps,
    " TARVEMIX_COVERAGE_DESIGN=", design, " TARVEMIX_WORKERS=", workers,
    " R_LIBS=$PWD/.rlib Rscript --vanilla bench/coverage_bands.R\n", sep = "")
