# lcph with the Newton engine on realistic interval-censored PH data
# (sim_ph_interval(n, 1000 + r): two covariates, four inspections at
# exponential gaps): how many fits end without converging, how many report a
# non-finite gradient norm or Hessian, whether the reported log-likelihood
# is the one an independent evaluator (bench/fuzz/eval.R) computes for the
# returned estimate, and the gap to the reference engine. Where the Newton
# fit ends below the reference, the gain of continuing its last segment past
# the last knot (no new kink) is printed: a positive figure points at the
# support's end, not at the Newton steps.
#
# Reproduce (from the repository root, after `make install`):
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/bench_newton_stalls.R
# Settings: TARVEMIX_STALLS_SETS (r = 1..this, default 40), TARVEMIX_STALLS_N
# (observations per set, default 300), TARVEMIX_STALLS_REFERENCE (0 skips
# the reference engine, default 1).

suppressPackageStartupMessages({
  library(tarvemix)
  library(survival)
})
source(file.path("bench", "simulate.R"))
source(file.path("bench", "fuzz", "eval.R"))

env_int <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.integer(v) else default
}
sets <- env_int("TARVEMIX_STALLS_SETS", 40L)
n <- env_int("TARVEMIX_STALLS_N", 300L)
with_reference <- env_int("TARVEMIX_STALLS_REFERENCE", 1L) == 1L

rows <- lapply(seq_len(sets), function(r) {
  d <- sim_ph_interval(n, 1000 + r)
  y <- Surv(d$left, ifelse(is.infinite(d$right), NA, d$right), type = "interval2")
  t0 <- proc.time()[[3]]
  f <- suppressWarnings(lcph(y ~ x1 + x2, data = d, engine = "newton"))
  seconds <- proc.time()[[3]] - t0
  ref <- if (with_reference) {
    suppressWarnings(lcph(y ~ x1 + x2, data = d, engine = "reference"))$loglik
  } else NA_real_
  b <- f$dist
  tail <- isTRUE(b$right_tail)
  dens <- ev_dens(b$knots, b$logdens, NA_real_, if (tail) b$tail_slopes[["right"]] else NA_real_)
  x <- as.matrix(d[, c("x1", "x2")])
  lik <- function(e) ev_loglik_ph(e, coef(f), x, d$left, d$right)
  evaluated <- lik(dens)
  gap <- f$loglik - ref
  extend <- NA_real_
  if (!tail && !is.na(gap) && gap < -1e-6) {
    k <- b$knots[length(b$knots)]
    extend <- max(vapply(c(1e-3, 3e-3, 1e-2, 3e-2, 0.1), function(h) {
      lik(ev_extend(dens, k + h)) - evaluated
    }, 0))
  }
  data.frame(r = r, status = f$status, iterations = f$iterations, grad_norm = f$grad_norm,
             hessian_finite = all(is.finite(f$hessian)), se_na = anyNA(f$var),
             loglik = f$loglik, evaluator_diff = f$loglik - evaluated, reference = ref,
             gap = gap, extend_gain = extend, seconds = seconds)
})
out <- do.call(rbind, rows)
options(width = 200)
print(out, digits = 6, row.names = FALSE)
cat(sprintf(paste0("\nsim_ph_interval(%d, 1000 + r), r = 1..%d: not converged %d, non-finite ",
                   "gradient norm %d, non-finite Hessian %d, standard errors NA %d;\n",
                   "largest |reported - evaluator| log-likelihood %.2g; total time %.2f s\n"),
            n, sets, sum(out$status != "converged"), sum(!is.finite(out$grad_norm)),
            sum(!out$hessian_finite), sum(out$se_na), max(abs(out$evaluator_diff)),
            sum(out$seconds)))
if (with_reference) {
  below <- out$gap < -1e-6
  cat(sprintf(paste0("below the reference by more than 1e-6: %d (by more than 1e-4: %d, ",
                     "largest %.3g); of these, continuing the last segment gains on %d\n"),
              sum(below), sum(out$gap < -1e-4), -min(out$gap), sum(out$extend_gain > 0, na.rm = TRUE)))
}
