# Timings of the Newton engine's native entry, lc_newton_fit, alone:
# proportional hazards on continuous inspection times with two covariates
# and the univariate fit to the same intervals, n = 500 .. 20,000; the
# log-log slope of time on n; the process's peak resident memory after each
# size (VmHWM, Linux) as a check that memory grows linearly; then the
# proportional-hazards fit to exact / right-censored times at n = 10,000
# against survival::coxph in the same process (ratio of the best times).
#
#   make install && R_LIBS=$PWD/.rlib Rscript --vanilla bench/bench_newton_native.R
#   TARVEMIX_BENCH_QUICK=1 ... (sizes up to 5,000, one repetition)
suppressPackageStartupMessages(library(tarvemix))

quick <- nzchar(Sys.getenv("TARVEMIX_BENCH_QUICK"))
sizes <- if (quick) c(500, 1000, 2000, 5000) else c(500, 1000, 2000, 5000, 10000, 20000)
reps <- if (quick) 1L else 3L

newton_fit <- function(l, r, x, support)
  .Call(tarvemix:::C_lc_newton_fit, l, r, rep(1, length(l)), x, support, numeric(0), list())

# Weibull(1.5) event times, PH in two covariates; each subject inspected at
# exponential gaps (mean 0.3): the event lies between two inspections, or
# after the last one (right-censored at a follow-up of 3).
simulate <- function(n, seed) {
  set.seed(seed)
  x <- cbind(rnorm(n), rbinom(n, 1, 0.5))
  t <- rweibull(n, 1.5) * exp(-drop(x %*% c(0.5, -0.5)) / 1.5)
  lo <- hi <- numeric(n)
  for (i in seq_len(n)) {
    a <- 0; b <- rexp(1, 1 / 0.3)
    while (b < t[i] && b < 3) { a <- b; b <- b + rexp(1, 1 / 0.3) }
    if (b >= 3 && t[i] > 3) { lo[i] <- a; hi[i] <- Inf } else { lo[i] <- a; hi[i] <- b }
  }
  list(lo = lo, hi = hi, x = x)
}

peak_kb <- function() {
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character(0))
  line <- grep("^VmHWM:", status, value = TRUE)
  if (length(line)) as.numeric(gsub("[^0-9]", "", line)) else NA_real_
}

time_fit <- function(d, p) {
  x <- if (p) d$x else matrix(0, length(d$lo), 0)
  best <- Inf
  res <- NULL
  for (k in seq_len(reps)) {
    t0 <- proc.time()[["elapsed"]]
    res <- newton_fit(d$lo, d$hi, x, c(0, Inf))
    best <- min(best, proc.time()[["elapsed"]] - t0)
  }
  list(time = best, fit = res)
}

rows <- list()
for (n in sizes) {
  d <- simulate(n, seed = n)
  ph <- time_fit(d, TRUE)
  uv <- time_fit(d, FALSE)
  rows[[length(rows) + 1]] <- data.frame(
    n = n, ph_seconds = ph$time, ph_status = ph$fit$status, ph_iter = ph$fit$iterations,
    ph_knots = length(ph$fit$knots), uni_seconds = uv$time, uni_status = uv$fit$status,
    uni_iter = uv$fit$iterations, uni_knots = length(uv$fit$knots), peak_mb = peak_kb() / 1024)
}
tab <- do.call(rbind, rows)
cat("lc_newton_fit, best of", reps, "run(s) per size, this machine:\n")
print(tab, row.names = FALSE, digits = 3)
slope <- function(y) unname(coef(lm(log(y) ~ log(tab$n)))[2])
cat(sprintf("log-log slope of time on n (%d .. %d): PH %.2f, univariate %.2f\n",
            min(tab$n), max(tab$n), slope(tab$ph_seconds), slope(tab$uni_seconds)))

# Exact event times (Weibull(1.5), PH in two covariates), right-censored by
# independent exponential times (about 30 % censored).
simulate_exact <- function(n, seed) {
  set.seed(seed)
  x <- cbind(rnorm(n), rbinom(n, 1, 0.5))
  t <- rweibull(n, 1.5) * exp(-drop(x %*% c(0.5, -0.5)) / 1.5)
  cens <- rexp(n, 0.3)
  time <- pmin(t, cens)
  list(lo = time, hi = ifelse(t <= cens, time, Inf), x = x, time = time, event = t <= cens)
}
if (requireNamespace("survival", quietly = TRUE)) {
  exact_reps <- if (quick) 3L else 5L
  rows <- list()
  for (seed in 1:3) {
    d <- simulate_exact(10000, seed)
    ph <- list(time = Inf)
    cox_time <- Inf
    for (k in seq_len(exact_reps)) {
      t0 <- proc.time()[["elapsed"]]
      fit <- newton_fit(d$lo, d$hi, d$x, c(0, Inf))
      t1 <- proc.time()[["elapsed"]]
      cx <- survival::coxph(survival::Surv(d$time, d$event) ~ d$x)
      t2 <- proc.time()[["elapsed"]]
      ph$time <- min(ph$time, t1 - t0)
      cox_time <- min(cox_time, t2 - t1)
    }
    rows[[seed]] <- data.frame(
      seed = seed, newton_seconds = ph$time, coxph_seconds = cox_time,
      ratio = ph$time / cox_time, status = fit$status, iter = fit$iterations,
      knots = length(fit$knots),
      coef_diff_in_se = max(abs(fit$coefficients - coef(cx)) / sqrt(diag(vcov(cx)))))
  }
  cat(sprintf("\nPH exact / right-censored, n = 10,000, best of %d, against survival::coxph:\n",
              exact_reps))
  print(do.call(rbind, rows), row.names = FALSE, digits = 3)
}
cat("command: R_LIBS=$PWD/.rlib Rscript --vanilla bench/bench_newton_native.R\n")
