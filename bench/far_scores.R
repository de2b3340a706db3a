# lcph where a covariate takes large positive values with a strong effect
# (KMsurv's hodg-like: a Karnofsky-type score 20-100 with a coefficient near
# -0.1, a 0/1 group, right-censored times in days): the baseline at score 0
# lies far above the data, and its survival at the data's times falls far
# below the range of doubles. Ten sets (seeds 1..10). One line per fit: the
# log-likelihood, the independent evaluator's (bench/fuzz/eval.R) minus it,
# the verdict and its figures, the coefficients beside coxph's, and the gain
# over lcph(~ 1) on the same data.
#
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/far_scores.R [seed ...]
suppressMessages({ library(tarvemix); library(survival) })
source(file.path("bench", "fuzz", "eval.R"))
far_score_set <- function(seed, n = 60) {
  set.seed(seed)
  score <- round(runif(n, 20, 100) / 10) * 10
  group <- rbinom(n, 1, 0.5)
  eta <- -0.1 * score + 0.8 * group + 5
  # Weibull baseline (shape 1.3, days): S(t | x) = exp(-(t / 900)^1.3 exp(eta))
  time <- 900 * (-log(runif(n)) / exp(eta))^(1 / 1.3)
  cens <- runif(n, 200, 3000)
  data.frame(time = pmax(1, round(pmin(time, cens))), delta = as.integer(time <= cens),
             score = score, group = group)
}
ph_eval <- function(fit, data) {
  b <- fit$baseline
  rs <- if (is.null(b$tail$rate) || !(b$tail$rate > 0)) NA_real_ else -b$tail$rate
  d <- ev_dens(b$knots, b$logdens, NA_real_, rs)
  right <- ifelse(data$delta == 1, data$time, Inf)
  ev_loglik_ph(d, coef(fit), as.matrix(data[, c("score", "group")]), data$time, right)
}
seeds <- as.integer(commandArgs(TRUE))
if (!length(seeds)) seeds <- 1:10
for (s in seeds) {
  data <- far_score_set(s)
  t0 <- proc.time()[[3]]
  fit <- suppressWarnings(lcph(Surv(time, delta) ~ score + group, data = data))
  el <- proc.time()[[3]] - t0
  cx <- coxph(Surv(time, delta) ~ score + group, data = data)
  null <- lcph(Surv(time, delta) ~ 1, data = data)
  cat(sprintf("seed %2d  loglik %.6f evaluator %+.1e  %s  (%d it, gain %.2g, gradient %.2g, %.2f s) min logdens %.4g\n",
              s, fit$loglik, ph_eval(fit, data) - fit$loglik,
              if (fit$converged) "converged" else paste("NOT converged:", substr(fit$status, 1, 40)),
              fit$iterations, fit$max_gain, fit$grad_norm, el, min(fit$baseline$logdens)))
  cat(sprintf("         coef %s; coxph %s; above lcph(~ 1) by %.4f (%s)\n",
              paste(signif(coef(fit), 4), collapse = ", "),
              paste(signif(coef(cx), 4), collapse = ", "), fit$loglik - null$loglik,
              if (null$converged) "converged" else "NOT converged"))
}
