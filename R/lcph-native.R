# The reference engine's fit of lcph(): the grid, the starting baseline, the
# native fits without and with covariates, and the fit object's parts built
# from the native result.

# Grid on [0, Inf): the observed finite ends and the lattice points of the
# univariate grid at the even 0-based positions, which the native fit never
# moves, and one free position in the middle of every gap at the odd 0-based
# positions. Inf follows the largest end where some time is right-censored
# or the largest end is an exact time: the baseline then has an exponential
# tail that continues its last segment. (With an exact time at the end of a
# bounded support its survival would be 0 there, and a coefficient could not
# move without the likelihood breaking down; a further grid point beyond it
# would let the baseline drop steeply after it and the likelihood grow
# without bound.) Inf is never a knot, so it never moves.
lcph_grid <- function(left, right, resolution) {
  fixed <- build_grid(list(left = left, right = right), c(0, Inf), resolution)
  fixed <- fixed[is.finite(fixed)]
  m <- length(fixed)
  grid <- numeric(2L * m - 1L)
  grid[seq.int(1L, 2L * m - 1L, by = 2L)] <- fixed
  grid[seq.int(2L, 2L * m - 2L, by = 2L)] <- (fixed[-m] + fixed[-1L]) / 2
  if (any(diff(grid) <= 0)) {
    stop("two observed times are too close to be told apart (",
         format(grid[which(diff(grid) <= 0)[1L]], digits = 17L), ")", call. = FALSE)
  }
  last_exact <- any(left == right & left == fixed[m])
  if (any(right == Inf) || last_exact) grid <- c(grid, Inf)
  grid
}

# The worker: grid, starting baseline, native fits, covariance. Coerces
# every argument right before .Call. Covariates are scaled to [-1, 1] for
# the fit's finite differences and Newton steps; the coefficients are scaled
# back, and the second derivatives are computed on the original scale.
#
# The baseline-only fit comes first: the univariate start, carried on by the
# proportional-hazards engine on the same grid (with the same knot moves) to
# its maximum. Its log-likelihood is `loglik_null`, and the fit with
# covariates starts from its baseline, so it can only improve on it. Without
# covariates it is the result.
lcph_fit <- function(left, right, x, moveKnots, resolution,
                     progress = function(status) invisible()) {
  grid <- lcph_grid(left, right, resolution)
  lind <- match(left, grid)
  rind <- match(right, grid)

  progress("baseline without covariates")
  start <- lcph_start(grid, lind, rind)
  k <- ncol(x)
  null <- lcph_null_fit(left, right, grid, start, moveKnots)
  scale <- if (k) apply(abs(x), 2L, max) else numeric()
  if (k == 0L) {
    # Without covariates the baseline-only fit is the result, judged by its
    # optimality as the fit with covariates is.
    out <- lcph_result(list(grid = null$grid, knots = null$knots, logdens = null$logdens,
                            loglik = null$loglik, coef_scaled = numeric(),
                            loglik_null = null$loglik, scale = scale, left = left,
                            right = right, x = x))
    out$convergence <- reference_ph_convergence(out, null$grid, left, right, x)
    return(out)
  }
  xs <- sweep(x, 2L, scale, "/")
  storage.mode(xs) <- "double"
  dimnames(xs) <- NULL

  progress("coefficients and baseline")
  from <- lcph_start_from(null, left, right)
  res <- lcph_native(left, right, from$grid, from$grid_b, from$knots, moveKnots, xs)
  check_moved_from_start(res[[4L]], colnames(x))
  progress("standard errors")
  out <- lcph_result(list(grid = grid, knots = res[[1L]], logdens = res[[2L]], loglik = res[[3L]],
                          coef_scaled = res[[4L]], loglik_null = null$loglik, scale = scale,
                          left = left, right = right, x = x))
  # The reference entry reports neither an iteration count nor whether its
  # loop ended by its convergence test: judge the fit by its optimality.
  out$convergence <- reference_ph_convergence(out, from$grid, left, right, x)
  out
}

# The native fit: observation ends as grid values, the start on the grid,
# no mass outside the grid (the support is [0, Inf)). Its printed messages
# become warnings, a NULL result an error carrying its message.
lcph_native <- function(left, right, grid, grid_b, knots, moveKnots, x) {
  native_call(C_LC_CoxPH, as.double(left), as.double(right), as.double(grid),
              as.double(grid_b), as.integer(knots), as.logical(moveKnots), 0, 0,
              x, what = "the proportional-hazards fit")
}

# Starting baseline: the log-concave fit of the observations without
# covariates on the same grid (identical observations collapsed into
# weights), spread onto the grid. A start fit that is not finite (it can
# fail on awkward data) is replaced by the default tent, from which the
# proportional-hazards engine finds its own way.
lcph_start <- function(grid, lind, rind) {
  obs <- collapse_observations(lind, rind, rep(1, length(lind)))
  fit <- tryCatch(lcfit_native(grid, obs$left, obs$right, obs$weight),
                  error = function(e) NULL)
  if (is.null(fit) || !all(is.finite(c(fit$logdens, fit$loglik)))) {
    tent <- default_start(grid, obs$left, obs$right, obs$weight)
    knots <- tent$knots
    return(list(fit = NULL, knots = knots,
                grid_b = start_grid_values(grid, knots, tent$logdens)))
  }
  knots <- match(fit$knots, grid)
  list(fit = fit, knots = knots, grid_b = start_grid_values(grid, knots, fit$logdens))
}

# The baseline-only maximum on the grid: the native fit without covariates
# from the start. Returns its knots, log-density values, log-likelihood and
# the grid with the free positions where its knots moved to. Where the grid
# is open above only because the largest time is exact (no observation is
# right-censored), the likelihood without covariates grows as the tail
# beyond that time steepens, towards the fit whose support ends there: that
# fit, on the grid without its infinite end, is then taken where it is
# higher (`bounded`). It is the maximum of the model without covariates, so
# it is also the null value of the likelihood-ratio test; the fit with
# covariates, which needs the tail (at survival 0 an exact time allows no
# multiplier but 1), starts from it continued by a steep tail
# (lcph_start_from).
lcph_null_fit <- function(left, right, grid, start, moveKnots) {
  none <- matrix(0, length(left), 0L)
  res <- lcph_native(left, right, grid, start$grid_b, start$knots, moveKnots, none)
  n <- length(grid)
  bounded <- FALSE
  if (grid[n] == Inf && !any(right == Inf)) {
    closed <- lcph_native(left, right, grid[-n], start$grid_b[-n], start$knots, moveKnots,
                          none)
    if (closed[[3L]] > res[[3L]]) {
      res <- closed
      grid <- grid[-n]
      bounded <- TRUE
    }
  }
  list(knots = res[[1L]], logdens = res[[2L]], loglik = res[[3L]],
       grid = grid_with_knots(grid, res[[1L]]), bounded = bounded)
}

# The grid after knot moves: a knot off the grid sits at the free position
# (even 1-based index) between the two fixed points around it.
grid_with_knots <- function(grid, knots) {
  moved <- knots[!knots %in% grid]
  for (pos in moved) {
    i <- findInterval(pos, grid)
    free <- if (i %% 2L == 0L) i else i + 1L
    grid[free] <- pos
  }
  grid
}

# The start of the fit with covariates: the baseline-only maximum. Where its
# support ends at the largest exact time although some observation reaches
# beyond it, the survival there is 0 and no coefficient could leave 0 (an
# exact time with a multiplier other than 1 would have no likelihood): the
# start then continues beyond that time, steeply enough that the mass it
# adds (at most 1e-8 of the total) leaves the likelihood as it was.
lcph_start_from <- function(null, left, right) {
  # The fit with covariates needs the tail beyond an exact largest time.
  grid <- if (null$bounded) c(null$grid, Inf) else null$grid
  knots <- match(null$knots, grid)
  logdens <- null$logdens
  n <- length(grid)
  last_finite <- if (grid[n] == Inf) n - 1L else n
  m <- length(knots)
  exact <- left == right
  t_max <- if (any(exact)) max(left[exact]) else -Inf
  reaches_beyond <- any(right > t_max)
  if (any(exact) && knots[m] < last_finite && grid[knots[m]] <= t_max && reaches_beyond) {
    width <- grid[last_finite] - grid[knots[m]]
    slope <- if (m >= 2L) {
      (logdens[m] - logdens[m - 1L]) / (grid[knots[m]] - grid[knots[m - 1L]])
    } else 0
    # The tail's mass is about exp(logdens[m]) / |slope|.
    steep <- max(10 / width, exp(logdens[m]) * 1e8)
    slope <- min(slope, -steep)
    knots <- c(knots, last_finite)
    logdens <- c(logdens, logdens[m] + slope * width)
  }
  list(grid = grid, knots = knots, grid_b = start_grid_values(grid, knots, logdens))
}

# A coefficient the fit never moved from its start 0 is no estimate.
check_moved_from_start <- function(coef, names) {
  stuck <- which(coef == 0)
  if (length(stuck)) {
    stop("the fit could not move the coefficient of `", names[stuck[1L]],
         "` from its starting value 0: the likelihood is not finite for any other value ",
         "on this grid; check the observations at the largest times", call. = FALSE)
  }
  invisible()
}

# The native fit also returns central-difference second derivatives, but
# with its fixed step they are unreliable where two knots lie close together
# or the baseline drops steeply at its end; the covariance comes from the
# exact second derivatives at the estimate instead. `fit` holds the native
# estimate on its grid (grid, knots, logdens, loglik, coef_scaled: the
# coefficients of the scaled covariates, loglik_null) and the data it came
# from (scale of each covariate, left, right, x).
lcph_result <- function(fit) {
  grid <- fit$grid
  knots <- fit$knots
  logdens <- fit$logdens
  coef_scaled <- fit$coef_scaled
  n <- length(grid)
  k <- length(coef_scaled)
  right_tail <- grid[n] == Inf && knots[length(knots)] == grid[n - 1L]
  dist <- new_lcdist(knots, logdens, left_tail = FALSE, right_tail = right_tail)
  coef <- coef_scaled / fit$scale
  hessian <- matrix(0, 0L, 0L)
  derivs <- NULL
  if (k) {
    hessian <- tryCatch(
      (derivs <- lcph_loglik_derivs(knots, logdens, right_tail, fit$left, fit$right, fit$x,
                                    coef))$hessian,
      error = function(e) {
        warning("the second derivatives could not be computed (", conditionMessage(e),
                "): standard errors are NA", call. = FALSE)
        NULL
      })
  }
  var <- if (is.null(hessian)) {
    matrix(NA_real_, k, k)
  } else {
    coefficient_covariance(hessian, lc_param_layout(dist, c(FALSE, FALSE), fit$left, fit$right), k)
  }
  baseline <- list(
    knots = dist$knots,
    logdens = dist$logdens,
    tail = if (right_tail) {
      list(rate = -dist$slopes[length(dist$slopes)], mass = dist$tail_mass[["right"]])
    }
  )
  list(coefficients = coef, var = var, baseline = baseline, loglik = fit$loglik,
       loglik_null = fit$loglik_null, hessian = hessian, dist = dist, grid_size = n,
       newton_step = newton_step(derivs, k, logdens))
}

# Coefficient part of the Newton step -H^{-1} g over (coefficients, knot
# values) with the highest knot value held fixed; NULL where it cannot be
# computed.
newton_step <- function(derivs, k, logdens) {
  if (is.null(derivs) || !k) return(NULL)
  keep <- seq_along(derivs$gradient)[-(k + which.max(logdens))]
  step <- tryCatch(-solve(derivs$hessian[keep, keep, drop = FALSE], derivs$gradient[keep]),
                   error = function(e) NULL)
  if (is.null(step)) NULL else step[seq_len(k)]
}
