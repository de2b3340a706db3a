# Right-censored (or exact) proportional-hazards data whose largest time T is
# an event that no observation outlives: the log-likelihood over log-concave
# baselines has no maximum once the events at T have hazard multipliers
# nu = exp(x'beta) below 1. With the coefficients held, the baseline of the
# fit is cut at T - delta and followed by an exponential drop of rate
# 1/delta (a new knot at T - delta; log-concave as soon as 1/delta exceeds
# the steepest slope before it). Its survival at T is about delta f0(T), and
# each row adds in the limit, per unit of log(1/delta),
#   event at T:                 1 - nu
#   right-censored at T:        -nu
#   any row beyond T:           -(1 / delta) times its distance: bounded
#   every other row:            0 (its terms converge)
# so the supremum at fixed coefficients is infinite exactly when
#   c(beta) = sum over events at T (1 - nu) - sum over censored at T nu > 0
# and nothing lies beyond T. Every log-likelihood printed is the independent
# evaluator's (bench/fuzz/eval.R), not the package's.
#
# Reproduce (from the repository root, after `make install`):
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/no_maximum_largest_event.R

suppressPackageStartupMessages({
  library(tarvemix)
  library(survival)
})
source(file.path("bench", "fuzz", "eval.R"))
options(width = 160)

deltas <- 10^-(0:8)

# The fit's baseline (knots, log-density) as an evaluator density, cut at
# T - delta and dropping at rate 1 / delta beyond.
cut_baseline <- function(dist, t_max, delta) {
  at <- t_max - delta
  keep <- dist$knots < at
  d <- ev_dens(dist$knots, dist$logdens, NA_real_,
               if (isTRUE(dist$right_tail)) dist$tail_slopes[["right"]] else NA_real_)
  knots <- c(dist$knots[keep], at)
  logdens <- c(dist$logdens[keep], ev_logf(d, at))
  steepest <- if (length(knots) > 1L) min(diff(logdens) / diff(knots)) else 0
  ev_dens(knots, logdens, NA_real_, min(-1 / delta, steepest - 1))
}

# Evaluator log-likelihoods along the sequence, with slope per unit of
# log(1 / delta) over the last two steps and the predicted c(beta).
sequence_row <- function(label, dist, beta, x, left, right) {
  t_max <- max(left[left == right])
  lik <- vapply(deltas, function(delta) {
    ev_loglik_ph(cut_baseline(dist, t_max, delta), beta, x, left, right)
  }, 0)
  nu <- exp(drop(x %*% beta))
  at_event <- left == right & left == t_max
  at_censored <- left != right & left == t_max
  beyond <- left != right & left > t_max
  predicted <- if (any(beyond)) NA_real_ else sum(1 - nu[at_event]) - sum(nu[at_censored])
  n <- length(deltas)
  slope <- (lik[n] - lik[n - 1L]) / log(deltas[n - 1L] / deltas[n])
  data.frame(case = label, `c(beta)` = predicted, `slope per log(1/delta)` = slope,
             `delta = 1` = lik[1L], `1e-2` = lik[3L], `1e-4` = lik[5L], `1e-6` = lik[7L],
             `1e-8` = lik[9L], check.names = FALSE)
}

ph_fit <- function(d, engine) {
  suppressWarnings(lcph(Surv(time, status) ~ x, data = d, engine = engine))
}

# The synthetic n = 40 set: one covariate, about a quarter censored, the
# largest time an event (the seed is the first from 1 for which it is one
# and the fit gives it a multiplier below 1).
synthetic <- function(seed) {
  set.seed(seed)
  x <- rnorm(40)
  t <- rexp(40) * exp(-0.8 * x)
  cens <- rexp(40, 0.25)
  data.frame(time = round(pmin(t, cens), 3) + 0.001, status = as.integer(t <= cens), x = x)
}
seed <- 1L
repeat {
  d <- synthetic(seed)
  top <- which.max(d$time)
  if (d$status[top] == 1L && sum(d$time == d$time[top]) == 1L) {
    fit <- ph_fit(d, "newton")
    if (exp(fit$linear.predictors[[top]]) < 1) break
  }
  seed <- seed + 1L
}
t_max <- d$time[top]
x <- cbind(d$x)
left <- d$time
right <- ifelse(d$status == 1L, d$time, Inf)
beta <- coef(fit)
cat(sprintf("synthetic set: seed %d, n = 40, T = %.3f (an event, x = %.3f), coefficient %.4f, nu at T = %.4f\n",
            seed, t_max, d$x[top], beta, exp(beta * d$x[top])))
reference <- ph_fit(d, "reference")
cat(sprintf("Newton fit %.4f (evaluator %.4f, converged %s); reference fit %.4f (evaluator %.4f)\n\n",
            fit$loglik, ev_loglik_ph(ev_dens(fit$dist$knots, fit$dist$logdens, NA_real_,
                                             fit$dist$tail_slopes[["right"]]),
                                     beta, x, left, right),
            fit$converged, reference$loglik,
            ev_loglik_ph(ev_dens(reference$dist$knots, reference$dist$logdens, NA_real_,
                                 if (isTRUE(reference$dist$right_tail)) reference$dist$tail_slopes[["right"]] else NA_real_),
                         coef(reference), x, left, right)))

rows <- list()
add <- function(label, beta, x, left, right, dist = fit$dist) {
  rows[[length(rows) + 1L]] <<- sequence_row(label, dist, beta, x, left, right)
}
# a. the fit itself: one event at T with nu below 1.
add("fit's coefficient", beta, x, left, right)
# b. a coefficient that gives the event at T a multiplier above 1.
add("coefficient with nu(T) = 1.5", log(1.5) / d$x[top], x, left, right)
# c. a second event tied at T, with x = -x(T): the two multipliers.
tie <- c(-d$x[top])
add("tied event at T, x = -x(T)", beta, rbind(x, tie), c(left, t_max), c(right, t_max))
# d. a right-censored time at T (a survivor to T, not past it).
add("censored at T, x = x(T)", beta, rbind(x, d$x[top]), c(left, t_max), c(right, Inf))
add("censored at T, x = 3", beta, rbind(x, 3), c(left, t_max), c(right, Inf))
# e. left- and interval-censored rows that end at or below T change nothing.
add("plus left-censored (0, T] and interval (1, T]", beta, rbind(x, 0, 0),
    c(left, 0, 1), c(right, t_max, t_max))
# f. a right-censored time a little beyond T bounds it.
add("censored at 1.01 T", beta, rbind(x, 0), c(left, 1.01 * t_max), c(right, Inf))
# g. exact data: every time an event (the same times).
exact_fit <- suppressWarnings(lcph(Surv(time, rep(1, 40)) ~ x, data = d))
add("all exact (own fit)", coef(exact_fit), x, left, left, exact_fit$dist)
# h. the baseline alone (lcfit; nu = 1 for every row): the sequence
# converges (per unit of log(1/delta), c = 0).
uni <- suppressWarnings(lcfit(Surv(time, status) ~ 1, data = d))
add("no covariates (lcfit's baseline)", numeric(), matrix(0, 40, 0), left, right, uni$dist)
tab <- do.call(rbind, rows)
print(tab, digits = 6, row.names = FALSE)

# i. Elsewhere in coefficient space: a fit whose event at T gets a
# multiplier above 1 is bounded at its own coefficient, but the likelihood
# still has no maximum: a coefficient giving that event nu < 1 starts the
# sequence from the same baseline. (With two events tied at T at x and -x,
# c(beta) = 2 - 2 cosh(beta x) < 0 for every beta != 0: bounded everywhere.)
seed_up <- 1L
repeat {
  e <- synthetic(seed_up)
  top_up <- which.max(e$time)
  if (e$status[top_up] == 1L && sum(e$time == e$time[top_up]) == 1L) {
    up <- ph_fit(e, "newton")
    if (exp(up$linear.predictors[[top_up]]) > 1) break
  }
  seed_up <- seed_up + 1L
}
x_up <- e$x[top_up]
cat(sprintf("\nseed %d: the largest time %.3f is an event with fitted nu = %.4f; fit %.4f (converged %s)\n",
            seed_up, e$time[top_up], exp(up$linear.predictors[[top_up]]), up$loglik, up$converged))
e_left <- e$time
e_right <- ifelse(e$status == 1L, e$time, Inf)
tab2 <- rbind(sequence_row("fit's coefficient", up$dist, coef(up), cbind(e$x), e_left, e_right),
              sequence_row("coefficient giving nu(T) = 0.5", up$dist, log(0.5) / x_up,
                           cbind(e$x), e_left, e_right),
              sequence_row("coefficient giving nu(T) = 0.9", up$dist, log(0.9) / x_up,
                           cbind(e$x), e_left, e_right))
print(tab2, digits = 6, row.names = FALSE)

# j. veteran (survival): the largest time, 999, is an event nothing outlives.
vet <- survival::veteran
vf <- suppressWarnings(lcph(Surv(time, status) ~ trt + celltype + karno + age + prior, data = vet))
xv <- model.matrix(~ trt + celltype + karno + age + prior, vet)[, -1L]
cat(sprintf("\nveteran, ~ trt + celltype + karno + age + prior: nu at 999 = %.4f, fit %.4f\n",
            exp(vf$linear.predictors[vet$time == 999]), vf$loglik))
print(sequence_row("veteran", vf$dist, coef(vf), xv, vet$time,
                   ifelse(vet$status == 1, vet$time, Inf)), digits = 6, row.names = FALSE)

# k. Small synthetic sets (seeds 1..8): where the fit has no maximum at its
# multipliers (no_maximum), the reference engine's lattice can put a knot
# closer to T and end higher than the Newton engine, so "the reference
# never above Newton" holds only on the sets with a maximum there; every
# comparison of the two engines leaves the no_maximum sets out.
small <- do.call(rbind, lapply(1:8, function(s) {
  e <- synthetic(s)
  nw <- ph_fit(e, "newton")
  rf <- ph_fit(e, "reference")
  last <- which.max(e$time)
  data.frame(seed = s, `largest time` = if (e$status[last] == 1L) "event" else "censored",
             `nu at T (newton)` = exp(nw$linear.predictors[[last]]),
             no_maximum = nw$no_maximum, `reference no_maximum` = rf$no_maximum,
             newton = nw$loglik, reference = rf$loglik,
             `reference - newton` = rf$loglik - nw$loglik, converged = nw$converged,
             check.names = FALSE)
}))
cat("\nsmall synthetic sets (n = 40), both engines:\n")
print(small, digits = 6, row.names = FALSE)
above <- small$`reference - newton` > 1e-6
cat(sprintf(paste0("reference above newton by > 1e-6: %d of %d sets with no_maximum, ",
                   "%d of %d without\n"),
            sum(above & small$no_maximum), sum(small$no_maximum),
            sum(above & !small$no_maximum), sum(!small$no_maximum)))
