# Proportional-hazards data on which the likelihood grows without bound
# from the fit's estimate although the baseline alone has a maximum.
#
# Let T be the largest exact time. When no censored observation is known to
# survive to T (every left end of a censored one lies below T) and some
# interval reaches past T to a finite right end, the baseline may put its
# remaining mass just after T and let its survival there go to 0 while its
# density at T stays. An event at T with hazard multiplier nu contributes
# log(nu f0(T)) + (nu - 1) log S0(T), so the events at T together gain
# sum(1 - nu) * -log S0(T): without bound when their multipliers sum to
# less than their number. (Without an interval beyond T the grid ends at T
# and its tail continues the last segment, which bounds how steeply the
# survival drops.) Such data can still have a proper local maximum, where
# the events at T have multipliers above 1 on average; the fit's estimate
# decides. `lp` holds the linear predictors at the estimate. A fit that
# stopped short with an infinite largest gain has itself found the baseline
# that drops to 0 after T worth more without bound (`unbounded`): on such
# data that settles it whatever the multipliers at its last estimate.
check_ph_has_maximum <- function(left, right, lp, rows, unbounded = FALSE) {
  exact <- left == right
  if (!any(exact)) return(invisible(TRUE))
  t_max <- max(left[exact])
  if (any(!exact & left >= t_max)) return(invisible(TRUE))
  beyond <- which(!exact & right > t_max & is.finite(right))
  if (!length(beyond)) return(invisible(TRUE))
  at <- which(exact & left == t_max)
  below_one <- sum(1 - exp(lp[at])) > 1e-8 * length(at)
  if (!below_one && !unbounded) return(invisible(TRUE))
  how <- if (below_one) "as the fit does" else "as the fit's search found"
  stop("the likelihood has no maximum: nothing is observed to survive to the largest ",
       "exact time ", t_max, " (row ", rows[at[1L]], ") while the interval of row ",
       rows[beyond[1L]], " reaches past it to ", right[beyond[1L]], "; with the events at ",
       t_max, " given a hazard multiplier below 1, ", how, ", a baseline whose ",
       "survival drops to 0 right after ", t_max, " raises the likelihood without bound. ",
       "An observation known to survive beyond ", t_max, " (right-censored there or later) ",
       "gives the fit a maximum", call. = FALSE)
}
