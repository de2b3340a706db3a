# The support-end tables of the Newton engine: converged fits against the
# reference engine, scored by the independent evaluator (eval.R), with the
# gain of continuing the first / last segment past the support's end.
#
#   R_LIBS=$PWD/.rlib Rscript bench/fuzz/run_ends.R [ph] [cens] [inspect] [exact]
#
# ph:      lcph(y ~ x1 + x2) on sim_ph_interval(300, 1000 + r), r = 1..40
# cens:    lcfit(y) on sim_censored(300, s, exact = 0.2), s = 1..30
# inspect: lcfit(y) on sim_censored(300, s, exact = 0), s = 101..130
# exact:   lcph(y ~ z) against lcph(y ~ 1), 100 exact Weibull sets (n = 100)
# Reference fits are cached in bench/fuzz/ends-reference-<tables>.rds.
suppressMessages({ library(tarvemix); library(survival) })
here <- "bench/fuzz"
source(file.path(here, "eval.R")); source("bench/simulate.R")
what <- commandArgs(TRUE)
if (!length(what)) what <- c("ph", "cens", "inspect", "exact")
cache_file <- file.path(here, paste0("ends-reference-", paste(what, collapse = "-"), ".rds"))
cache <- if (file.exists(cache_file)) readRDS(cache_file) else list()
reference <- function(key, value) {
  if (is.null(cache[[key]])) cache[[key]] <<- value
  cache[[key]]
}
dens_of <- function(dist) {
  ev_dens(dist$knots, dist$logdens, dist$tail_slopes[["left"]], dist$tail_slopes[["right"]])
}
# Largest gain of continuing an end segment by h (times its spread), per unit
# of h, at a few steps: positive = an ascent move that the fit missed.
extension_gain <- function(d, lik, spread) {
  base <- lik(d)
  steps <- spread * c(1e-4, 1e-3, 1e-2)
  up <- if (is.na(d$rs)) max(vapply(steps, function(h) lik(ev_extend(d, d$knots[d$K] + h)), 0)) else -Inf
  lo <- if (is.na(d$ls) && d$knots[1] > 0) {
    max(vapply(steps[steps < d$knots[1]], function(h) lik(ev_extend(d, d$knots[1] - h)), 0), -Inf)
  } else -Inf
  max(up, lo) - base
}
row_of <- function(label, f, ll_ev, ref_ll, ext) {
  data.frame(set = label, converged = f$converged, status = f$status, knots = length(f$dist$knots),
             loglik = f$loglik, eval_diff = f$loglik - ll_ev, below_ref = ref_ll - f$loglik,
             ext_gain = ext, time = f$time)
}
timed <- function(expr) {
  t0 <- proc.time()[[3]]
  v <- expr
  v$time <- proc.time()[[3]] - t0
  v
}
summarise <- function(tab, name) {
  cat("\n==", name, "==\n")
  print(tab, digits = 6, row.names = FALSE)
  conv <- tab$converged
  cat(sprintf("%s: %d of %d converged; converged below the reference by > 1e-6: %d (max %.3g); by > 1e-4: %d; extension gain > 1e-6 on converged: %d; |loglik - evaluator| max %.2g; time total %.2f s\n",
              name, sum(conv), nrow(tab), sum(conv & tab$below_ref > 1e-6),
              max(c(0, tab$below_ref[conv])), sum(conv & tab$below_ref > 1e-4),
              sum(conv & tab$ext_gain > 1e-6, na.rm = TRUE), max(abs(tab$eval_diff)),
              sum(tab$time)))
}
interval_y <- function(left, right) Surv(left, ifelse(is.infinite(right), NA, right), type = "interval2")

if ("ph" %in% what) {
  tab <- do.call(rbind, lapply(1:40, function(r) {
    d <- sim_ph_interval(300, 1000 + r)
    y <- interval_y(d$left, d$right)
    f <- timed(suppressWarnings(lcph(y ~ x1 + x2, data = d, engine = "newton")))
    ref <- reference(paste0("ph", r), suppressWarnings(lcph(y ~ x1 + x2, data = d, engine = "reference"))$loglik)
    lik <- function(dd) ev_loglik_ph(dd, coef(f), cbind(d$x1, d$x2), d$left, d$right)
    dd <- dens_of(f$dist)
    row_of(r, f, lik(dd), ref, extension_gain(dd, lik, diff(range(c(d$left, d$right[is.finite(d$right)])))))
  }))
  summarise(tab, "lcph sim_ph_interval(300, 1000 + r)")
}
uni_table <- function(seeds, exact, name) {
  tab <- do.call(rbind, lapply(seeds, function(s) {
    o <- sim_censored(300, s, exact = exact)
    y <- interval_y(o[, "left"], o[, "right"])
    f <- timed(suppressWarnings(lcfit(y, engine = "newton")))
    f$dist <- f$dist
    ref <- reference(paste0("u", exact, "_", s), suppressWarnings(lcfit(y, engine = "reference"))$loglik)
    lik <- function(dd) ev_loglik(dd, o[, "left"], o[, "right"])
    dd <- dens_of(f$dist)
    row_of(s, f, lik(dd), ref, extension_gain(dd, lik, diff(range(o[is.finite(o)]))))
  }))
  summarise(tab, name)
}
if ("cens" %in% what) uni_table(1:30, 0.2, "lcfit sim_censored(300, s, exact = 0.2)")
if ("inspect" %in% what) uni_table(101:130, 0, "lcfit sim_censored(300, s, exact = 0)")
if ("exact" %in% what) {
  set.seed(1)
  res <- t(vapply(1:100, function(i) {
    t <- rweibull(100, 1.5); z <- rnorm(100)
    a <- suppressWarnings(lcph(Surv(t, rep(1, 100)) ~ 1, engine = "newton"))
    b <- suppressWarnings(lcph(Surv(t, rep(1, 100)) ~ z, engine = "newton"))
    c(a$loglik, b$loglik, b$loglik_null, b$converged)
  }, numeric(4)))
  # Where the largest time is an event with z != 0 (every set here), the z
  # fit ties its tail to the last segment and so does its baseline-only fit
  # (loglik_null); lcph(y ~ 1) alone has the free tail of lcfit(y), which
  # may end at that time.
  cat(sprintf("\n== exact F5 sets ==\nlcph(y ~ z) below lcph(y ~ 1) by > 1e-6: %d of 100 (max %.3g); loglik_null of the z fit differs from lcph(y ~ 1) by > 1e-6: %d; z fits converged: %d\n",
              sum(res[, 2] < res[, 1] - 1e-6), max(res[, 1] - res[, 2]),
              sum(abs(res[, 3] - res[, 1]) > 1e-6), sum(res[, 4])))
  cat(sprintf("lcph(y ~ z) below its own loglik_null by > 1e-8: %d; loglik_null above lcph(y ~ 1) by > 1e-6: %d; sum of the z fits' log-likelihoods %.10f\n",
              sum(res[, 2] < res[, 3] - 1e-8), sum(res[, 3] > res[, 1] + 1e-6), sum(res[, 2])))
}
saveRDS(cache, cache_file)
