# lcph warns where the largest time is an event that nothing outlives and
# the fit's multipliers there fall short of 1: the likelihood has no maximum
# (see test-lcph-no-maximum.R). These helpers are for tests about something
# else on such data.

no_maximum_pattern <- "the likelihood has no maximum on these data"

# Whether a fit has no maximum at its own coefficients, from its
# observations and linear predictors alone: nothing starts above the largest
# exact time T, and the events at T fall short of multiplier 1 by more than
# the multipliers of the observations censored at T add up to.
fit_lacks_maximum <- function(fit) {
  y <- fit$y
  exact <- y$left == y$right
  if (!any(exact) || !length(stats::na.omit(coef(fit)))) return(FALSE)
  t_max <- max(y$left[exact])
  if (any(!exact & y$left > t_max)) return(FALSE)
  nu <- exp(fit$linear.predictors)
  at <- y$left == t_max
  sum(1 - nu[at & exact]) - sum(nu[at & !exact]) > 1e-8 * sum(at & exact)
}

# Evaluates `expr`, muffling that warning alone (any other passes).
without_no_maximum_warning <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl(no_maximum_pattern, conditionMessage(w), fixed = TRUE)) {
      invokeRestart("muffleWarning")
    }
  })
}
