# Proportional-hazards data on which the likelihood has no maximum because
# nothing is known to outlive the largest exact time T.
#
# Whatever the coefficients, a baseline may let its survival at T fall
# towards 0 while its density there stays of the same order: where an
# interval reaches past T, by putting its remaining mass just after T;
# otherwise by a knot a distance delta below T followed by a drop at rate
# about 1 / delta, which leaves f0(T) / S0(T) of order 1 / delta. Per unit
# of -log S0(T), an event at T with hazard multiplier nu gains 1 - nu (its
# term is log(nu f0(T)) + (nu - 1) log S0(T)), an observation censored at T
# (left end T) loses nu, and an observation whose left end lies above T
# loses without bound (its survival falls faster than any power of S0(T)),
# while the terms of every other row converge. So at coefficients beta the
# supremum over baselines is infinite exactly when nothing starts above T
# and
#   c(beta) = sum over events at T of (1 - nu) - sum over rows censored at T of nu > 0.
# `no_maximum_at_largest_time` returns which case the data are in, given
# the fit's linear predictors `lp` and the covariates `x` of the fit:
# "fitted" when c > 0 at the fit's own coefficients (the fit is a maximum
# only among baselines that keep their knots away from T), "elsewhere" when
# c <= 0 there but some other coefficients make it positive (the fit may be
# a proper local maximum, the likelihood still has none), "none" otherwise.
no_maximum_at_largest_time <- function(left, right, x, lp) {
  exact <- left == right
  none <- list(kind = "none")
  if (!any(exact) || !ncol(x)) return(none)
  t_max <- max(left[exact])
  if (any(!exact & left > t_max)) return(none)
  events <- which(exact & left == t_max)
  censored <- which(!exact & left == t_max)
  nu <- exp(lp)
  shortfall <- sum(1 - nu[events]) - sum(nu[censored])
  kind <- if (shortfall > 1e-8 * length(events)) {
    "fitted"
  } else if (multipliers_can_fall_below_one(x[events, , drop = FALSE],
                                            x[censored, , drop = FALSE])) {
    "elsewhere"
  } else {
    "none"
  }
  list(kind = kind, t_max = t_max, events = events, censored = censored,
       beyond = which(!exact & right > t_max & is.finite(right)), nu = nu)
}

# Whether some coefficients beta give sum over `events` of (1 - nu) minus
# sum over `censored` of nu a positive value, nu = exp(x'beta): whether the
# convex function F(beta) = sum of exp(x'beta) over both sets of rows falls
# below the number of events. Without censored rows, F >= m exp(mean x'beta)
# (Jensen) with equality at beta = 0, so it does exactly when the events'
# covariates do not average to 0 (up to rounding, on each column's scale).
# Otherwise log F, a log-sum-exp of linear functions, is minimised; its
# infimum may lie at infinity, and any point below log m settles it.
multipliers_can_fall_below_one <- function(events, censored) {
  m <- nrow(events)
  if (!nrow(censored)) {
    scale <- pmax(1, apply(abs(events), 2L, max))
    return(any(abs(colMeans(events)) > sqrt(.Machine$double.eps) * scale))
  }
  rows <- rbind(events, censored)
  log_f <- function(beta) {
    eta <- drop(rows %*% beta)
    top <- max(eta)
    top + log(sum(exp(eta - top)))
  }
  gradient <- function(beta) {
    eta <- drop(rows %*% beta)
    w <- exp(eta - max(eta))
    drop(crossprod(rows, w / sum(w)))
  }
  target <- log(m) - 1e-8
  beta <- rep(0, ncol(rows))
  # Restarted so that a minimum at infinity (the rows strictly on one side
  # of a hyperplane through 0) is followed as far as it needs to go.
  for (round in 1:5) {
    opt <- stats::optim(beta, log_f, gradient, method = "BFGS",
                        control = list(maxit = 200L, reltol = 1e-12))
    if (opt$value < target) return(TRUE)
    if (isTRUE(all.equal(opt$par, beta))) break
    beta <- opt$par
  }
  FALSE
}

# Acts on the case found: where an interval reaches past T and the fit's
# own coefficients (or a fit that stopped short with an infinite largest
# gain: `unbounded`) make the likelihood unbounded, the estimate means
# nothing and lcph stops. Otherwise returns the text of the warning that
# goes with the fit (which then has `no_maximum = TRUE`), or NULL where the
# likelihood has a maximum.
check_ph_has_maximum <- function(left, right, x, lp, rows, unbounded = FALSE) {
  found <- no_maximum_at_largest_time(left, right, x, lp)
  if (found$kind == "none") {
    if (!unbounded) return(NULL)
    exact <- left == right
    if (!any(exact)) return(NULL)
    t_max <- max(left[exact])
    beyond <- which(!exact & right > t_max & is.finite(right))
    if (!length(beyond) || any(!exact & left > t_max)) return(NULL)
    found <- list(kind = "search", t_max = t_max, events = which(exact & left == t_max),
                  beyond = beyond)
  }
  if (length(found$beyond) && (found$kind == "fitted" || unbounded)) {
    stop(no_maximum_beyond_error(found$t_max, rows[found$events[1L]],
                                 rows[found$beyond[1L]], right[found$beyond[1L]],
                                 by_search = found$kind != "fitted"),
         call. = FALSE)
  }
  no_maximum_warning(found, rows)
}
