# Proportional-hazards data on which the likelihood has no maximum at the
# fit's coefficients because nothing is known to outlive the largest exact
# time T.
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
#   shortfall = sum over events at T of (1 - nu) - sum over rows censored at T of nu > 0.
# Where the fit's own multipliers give a shortfall of at most 0, no
# coefficients near the fit's give a positive one and the fit can be a
# proper local maximum, although coefficients farther away may (then the
# likelihood's supremum is infinite, but only over baselines far from the
# fit's, and the fit is left alone).
#
# Returns NULL where the shortfall at the fit's linear predictors `lp` is
# not positive, otherwise the time, the rows of the events and censored
# observations there, the intervals reaching past it and the multipliers.
no_maximum_at_largest_time <- function(left, right, lp) {
  exact <- left == right
  if (!any(exact)) return(NULL)
  t_max <- max(left[exact])
  if (any(!exact & left > t_max)) return(NULL)
  events <- which(exact & left == t_max)
  censored <- which(!exact & left == t_max)
  nu <- exp(lp)
  shortfall <- sum(1 - nu[events]) - sum(nu[censored])
  if (shortfall <= 1e-8 * length(events)) return(NULL)
  list(t_max = t_max, events = events, censored = censored,
       beyond = which(!exact & right > t_max & is.finite(right)), nu = nu)
}

# Where an interval reaches past T and the fit's multipliers (or a fit that
# stopped short with an infinite largest gain: `unbounded`, its search
# having found the baseline that drops to 0 after T) make the likelihood
# unbounded, the estimate means nothing and lcph stops. Otherwise returns
# the text of the warning that goes with the fit (which then has
# `no_maximum = TRUE`), or NULL.
check_ph_has_maximum <- function(left, right, lp, rows, unbounded = FALSE) {
  found <- no_maximum_at_largest_time(left, right, lp)
  if (is.null(found)) {
    if (!unbounded) return(NULL)
    exact <- left == right
    if (!any(exact)) return(NULL)
    t_max <- max(left[exact])
    beyond <- which(!exact & right > t_max & is.finite(right))
    if (!length(beyond) || any(!exact & left > t_max)) return(NULL)
    stop(no_maximum_beyond_error(t_max, rows[which(exact & left == t_max)[1L]],
                                 rows[beyond[1L]], right[beyond[1L]], by_search = TRUE),
         call. = FALSE)
  }
  if (length(found$beyond)) {
    stop(no_maximum_beyond_error(found$t_max, rows[found$events[1L]],
                                 rows[found$beyond[1L]], right[found$beyond[1L]],
                                 by_search = FALSE),
         call. = FALSE)
  }
  no_maximum_warning(found, rows)
}
