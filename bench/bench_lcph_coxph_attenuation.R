# Are lcph's coefficients pulled towards 0 against coxph's on exact,
# right-censored data? Over `reps` replicates (n from 300 to 500, about 30 %
# right-censored), the mean of (|lcph| - |coxph|) / se(coxph) per
# coefficient, with its Monte Carlo standard error.
#
# Data: x1 ~ N(0, 1), x2 ~ Bernoulli(1/2), beta = (0.5, -0.5), Weibull(1.5)
# baseline, exponential censoring tuned to about 30 %; times rounded to 1e-4.
#
# The means are also shown apart for the replicates whose largest time is
# right-censored and those whose largest time is an event. In the second
# kind the likelihood has no maximum (a kink at that time followed by an
# ever steeper tail raises it without bound when the event's multiplier is
# below 1), and the grid's top end decides how far the fit goes; in the
# first kind the fit is the maximum and does not depend on the grid.
#
# Reproduce (from the repository root):
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/bench_lcph_coxph_attenuation.R [reps [engine]]
suppressMessages({
  library(tarvemix)
  library(survival)
})
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 100L
engine <- if (length(args) > 1L) args[2] else "reference"
set.seed(2024)
out <- matrix(NA_real_, reps, 2L, dimnames = list(NULL, c("x1", "x2")))
secs <- numeric(reps)
event_last <- logical(reps)
for (r in seq_len(reps)) {
  n <- sample(300:500, 1L)
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1, 0.5)
  t <- (rexp(n) / exp(0.5 * x1 - 0.5 * x2))^(1 / 1.5)
  cens <- rexp(n, 0.35)
  d <- data.frame(time = round(pmin(t, cens), 4) + 1e-4, status = as.integer(t <= cens),
                  x1 = x1, x2 = x2)
  event_last[r] <- d$status[which.max(d$time)] == 1L
  cox <- coxph(Surv(time, status) ~ x1 + x2, data = d)
  secs[r] <- system.time(fit <- suppressWarnings(
    lcph(Surv(time, status) ~ x1 + x2, data = d, engine = engine)))[["elapsed"]]
  out[r, ] <- (abs(coef(fit)) - abs(coef(cox))) / sqrt(diag(vcov(cox)))
}
m <- colMeans(out)
se <- apply(out, 2L, sd) / sqrt(reps)
cat(sprintf("%s: mean (|lcph| - |coxph|) / se(coxph) = %.4f (Monte Carlo se %.4f)\n",
            colnames(out), m, se), sep = "")
for (kind in c("censored", "event")) {
  rows <- if (kind == "event") event_last else !event_last
  cat(sprintf("  largest time %s (%d replicates): %s\n", kind, sum(rows),
              paste(sprintf("%s %.4f", colnames(out), colMeans(out[rows, , drop = FALSE])),
                    collapse = ", ")))
}
cat(sprintf("replicates %d, engine %s, censoring about %.0f %%, seconds per lcph fit: median %.2f\n",
            reps, engine, 30, median(secs)))
cat("Reproduce: R_LIBS=$PWD/.rlib Rscript --vanilla bench/bench_lcph_coxph_attenuation.R", reps,
    engine, "\n")
