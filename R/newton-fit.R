# The Newton engine from R: one native entry fits both the univariate model
# (no covariates, weighted observations) and the proportional-hazards model.
# Here: the call with its arguments coerced, the fitted distribution, the
# convergence figures, the covariance of the coefficients from the engine's
# Hessian, and progress between the stages of a fit.

# Runs the native fit. `left`, `right` are the observation ends (-Inf / Inf
# for open ends, equal for an exact value), `x` the covariate matrix (0
# columns for the univariate fit). With `trace` the entry's per-iteration
# lines go straight to the console; otherwise whatever it prints becomes a
# warning (a malformed call: an error). `native` holds further control
# elements of the entry.
newton_native <- function(left, right, weights, x, support, candidates, control,
                          native = list()) {
  x <- matrix(as.double(x), nrow = length(left))
  args <- list(as.double(left), as.double(right), as.double(weights), x,
               as.double(support), as.double(candidates), c(native_control(control), native))
  res <- if (!control$trace) {
    do.call(native_call, c(list(C_lc_newton_fit), args, what = "the Newton fit"))
  } else {
    do.call(.Call, c(list(C_lc_newton_fit), args))
  }
  if (is.null(res)) stop("the Newton fit failed (see the line printed above)", call. = FALSE)
  interrupt_if_reported(res)
}

# The engine ends a fit cleanly on a user interrupt and says so in its
# status; raise the interrupt in R then, as R's own would.
interrupt_if_reported <- function(res) {
  if (is.list(res) && identical(res[["status"]], "interrupted")) raise_interrupt()
  res
}

# The fitted distribution of an engine result, its tails with their own
# slopes. The engine's fit is concave in its own time unit; mapped back,
# knots far from 0 against their gaps (times near 1e9) are rounded, and a
# tail slope at its bound (the slope of its end segment) can come out a
# rounding step beyond the segment's slope recomputed from those knots: such
# a tail takes the segment's slope.
newton_dist <- function(res) {
  k <- length(res$knots)
  s <- if (k > 1L) diff(res$logdens) / diff(res$knots)
  at_bound <- function(tail, segment, beyond) {
    if (is.na(tail) || is.null(segment)) return(tail)
    if (beyond(tail, segment) && abs(tail - segment) <= 1e-5 * max(1, abs(segment))) segment else tail
  }
  ls <- at_bound(res$left_slope, s[1L], function(t, g) t < g)
  rs <- at_bound(res$right_slope, s[k - 1L], function(t, g) t > g)
  new_lcdist(res$knots, res$logdens,
             left_tail = !is.na(ls), right_tail = !is.na(rs),
             left_slope = if (!is.na(ls)) ls,
             right_slope = if (!is.na(rs)) rs)
}

# Convergence figures of a fit, in the layout both fit objects carry.
convergence_info <- function(converged, iterations, status, engine,
                             max_gain = NA_real_, grad_norm = NA_real_) {
  list(converged = converged, iterations = as.integer(iterations), status = status,
       engine = engine, max_gain = as.double(max_gain), grad_norm = as.double(grad_norm))
}

newton_convergence <- function(res) {
  convergence_info(isTRUE(res$converged), res$iterations, res$status, "newton",
                   res$max_gain, res$grad_norm)
}

# The warning of a fit that did not converge, naming why it stopped.
warn_not_converged <- function(fun, info) {
  if (isTRUE(info$converged) || is.na(info$converged)) return(invisible())
  warning(fun, "() did not converge: ", info$status,
          after_iterations(info$iterations),
          if (!is.na(info$max_gain)) {
            paste0(" (largest gain ", format(info$max_gain, digits = 3L), ", gradient norm ",
                   format(info$grad_norm, digits = 3L), ")")
          }, call. = FALSE)
}

# " after 1 iteration", " after 12 iterations", or nothing when not known.
after_iterations <- function(n) {
  if (is.na(n)) return("")
  paste0(" after ", n, if (n == 1L) " iteration" else " iterations")
}

# One line on convergence for print() and summary().
convergence_text <- function(x) {
  engine <- if (is.null(x$engine)) "reference" else x$engine
  it <- after_iterations(x$iterations)
  head <- if (is.na(x$converged)) {
    paste0("Convergence: ", if (identical(x$status, "not reported")) {
      paste0("not reported by the ", engine, " engine")
    } else x$status)
  } else if (x$converged) {
    paste0("Converged", it, " (", engine, " engine")
  } else {
    paste0("Did not converge: ", x$status, it, " (", engine, " engine")
  }
  if (is.na(x$converged)) return(paste0(head, "\n"))
  figures <- if (!is.null(x$max_gain) && !is.na(x$max_gain)) {
    paste0("; largest gain ", format(x$max_gain, digits = 2L), ", gradient norm ",
           format(x$grad_norm, digits = 2L))
  }
  paste0(head, figures, ")\n")
}

# lcph with the Newton engine: the baseline-only fit (observations
# collapsed into weights) or the full fit, then the covariance. Covariates
# are scaled to [-1, 1] for the engine; the coefficients and the Hessian are
# scaled back.
#
# The baseline's family at the largest end T (see ?lcph): where T is an
# exact event with covariates other than 0 (or `tie_top`: a submodel fitted
# in the family of the model it is compared with), the engine ties the right
# tail to the last segment. With `top = "highest"` in the control the fit
# restricted to coefficients that give every event at T multiplier 1, whose
# baseline may end at T, is fitted too (R/lcph-top-restricted.R), and the
# higher of the two is the fit. The full fit starts from the baseline-only
# fit of its family and reports its value (`loglik_null`; with "highest" the
# best baseline-only value of the two families, that of lcph(y ~ 1)), so
# the likelihood-ratio statistic is never negative.
lcph_fit_newton <- function(left, right, x, control, progress, tie_top = FALSE) {
  k <- ncol(x)
  native <- if (tie_top) list(tie_exact_top = 1) else list()
  top <- top_events(left, right)
  if (!k) {
    progress("baseline")
    res <- newton_baseline_only(left, right, control, native)
    # Without covariates the baseline-only fit is the fit; its observations
    # are collapsed into counts, so its Hessian is that of all observations.
    family <- if (tie_top && any(top)) "tied" else "free"
    return(newton_ph_result(res, newton_dist(res), numeric(), matrix(0, 0L, 0L), res$hessian,
                            family, x, NULL))
  }
  progress("baseline, then coefficients and baseline")
  if (control$trace) cat("lcph: the baseline without covariates, then with them\n")
  scale <- apply(abs(x), 2L, max)
  xs <- sweep(x, 2L, scale, "/")
  dimnames(xs) <- NULL
  res <- newton_native(left, right, rep(1, length(left)), xs, c(0, Inf), numeric(), control,
                       native)
  family <- if (any(top) && (tie_top || any(xs[top, , drop = FALSE] != 0))) "tied" else "free"
  restricted <- NULL
  loglik_null <- res$loglik_null
  if (family == "tied" && !tie_top && identical(control$top, "highest")) {
    if (control$trace) cat("lcph: the baseline ending at the largest time, coefficients restricted\n")
    restricted <- restricted_top_fit(left, right, xs, top, control)
    loglik_null <- max(loglik_null, restricted$loglik_null)
    if (restricted$res$loglik > res$loglik) family <- "restricted"
  }
  progress("standard errors")
  if (family == "restricted") {
    res <- restricted$res
    dist <- newton_dist(res)
    beta <- drop(restricted$basis %*% restricted$gamma)
    var <- unscale_covariance(restricted_covariance(restricted, dist, left, right), scale)
    # (The Hessian is over gamma, beta = top_basis %*% gamma in the
    # covariates' own units.)
    out <- newton_ph_result(res, dist, beta / scale, var, restricted$hessian, family, x,
                            restricted$basis / scale)
  } else {
    dist <- newton_dist(res)
    unscale <- c(scale, rep(1, nrow(res$hessian) - k))
    hessian <- res$hessian * outer(unscale, unscale)
    extra <- nrow(hessian) - k - length(res$knots)
    # The covariance comes from the engine's Hessian in the scaled
    # covariates: with covariates of extreme size the Hessian in their own
    # units need not be representable (its coefficient rows scale with the
    # covariates' size) where the covariance still is.
    layout <- lc_param_layout(dist, c(FALSE, extra == 1L), left, right)
    var <- unscale_covariance(coefficient_covariance(res$hessian, layout, k), scale)
    out <- newton_ph_result(res, dist, res$coefficients / scale, var, hessian, family, x, NULL)
  }
  out$loglik_null <- loglik_null
  out
}

# The pieces of an lcph fit from an engine result.
newton_ph_result <- function(res, dist, coef, var, hessian, family, x, basis) {
  list(coefficients = coef, var = var, baseline = list(
    knots = dist$knots, logdens = dist$logdens, tail = lcdist_tails(dist)$right),
    loglik = res$loglik, loglik_null = res$loglik_null, hessian = hessian, dist = dist,
    top_family = family, top_basis = basis, grid_size = NA_integer_,
    convergence = far_from_zero_convergence(newton_convergence(res), x))
}

# The fit without covariates of lcph's observations, collapsed into counts.
newton_baseline_only <- function(left, right, control, native = list()) {
  obs <- collapse_observations(left, right, rep(1, length(left)))
  newton_native(obs$left, obs$right, obs$weight, matrix(0, length(obs$left), 0L), c(0, Inf),
                numeric(), control, native)
}

# Exact events at the largest finite end.
top_events <- function(left, right) {
  ends <- c(left, right)
  ends <- ends[is.finite(ends)]
  if (!length(ends)) return(rep(FALSE, length(left)))
  left == max(ends) & right == max(ends)
}

# A fit that stopped short names the covariates far from 0 against their
# spread in its status (see R/covariate-offset.R).
far_from_zero_convergence <- function(info, x) {
  if (!isTRUE(info$converged) && !is.na(info$converged) && !identical(info$status, "interrupted"))
    info$status <- far_from_zero_status(info$status, x)
  info
}

# The covariance of coefficients fitted to covariates divided by `scale`,
# in the covariates' own units: var[i, j] / (scale[i] scale[j]), computed in
# logs. Entries that leave the range of normal doubles are NA, with a
# warning, rather than a rounded 0 or Inf.
unscale_covariance <- function(var, scale) {
  if (!length(var) || anyNA(var)) return(var)
  log_size <- log(abs(var)) - outer(log(scale), log(scale), "+")
  out <- sign(var) * exp(log_size)
  bad <- var != 0 & (log_size < log(.Machine$double.xmin) | log_size > log(.Machine$double.xmax))
  if (any(bad)) {
    warning("the covariates' scale (largest |value| ", format(max(scale), digits = 3L),
            ") puts their covariance outside the range of double precision: ",
            "standard errors are NA; rescale the covariates", call. = FALSE)
    out[bad] <- NA_real_
  }
  out
}

# Progress of a fit, by the cli conventions: nothing is shown unless the fit
# is still running after cli's delay (two seconds by default), and nothing
# in non-interactive use unless options(tarvemix.progress = TRUE). The bar
# counts the stages of a fit; while a native fit runs, its status line shows
# the outer iteration, log-likelihood and knot count, which the native loops
# pass at their interrupt checks (about every 0.1 s) to the function in
# `.fit_progress$hook`. Returns a function of the next stage's name; NULL
# closes the bar. The bar and the hook also end when `envir`'s call exits.
stage_progress <- function(name, stages, envir = parent.frame()) {
  # cli alone would also print its bar into the logs of Rscript runs.
  show <- isTRUE(getOption("tarvemix.progress", interactive()))
  if (!show || !requireNamespace("cli", quietly = TRUE)) return(function(status) invisible())
  id <- NULL
  stage <- NULL
  # A fit inside a fit (a bootstrap run sequentially) gets the outer fit's
  # hook back when it ends.
  outer <- .fit_progress$hook
  close <- function() {
    if (!is.null(id)) {
      try(cli::cli_progress_done(id = id, .envir = envir), silent = TRUE)
      id <<- NULL
      .fit_progress$hook <- outer
    }
    invisible()
  }
  # Called from the native loops inside R_ToplevelExec: it must not fail (a
  # call ended by a jump counts there as a user interrupt). The native call
  # captures standard output for the entry's messages (native_call), so
  # whatever a cli handler prints there goes to standard error instead.
  hook <- function(iteration, loglik, knots) {
    tryCatch({
      out <- utils::capture.output(cli::cli_progress_update(
        id = id, inc = 0, .envir = envir,
        status = fit_progress_status(stage, iteration, loglik, knots)))
      if (length(out)) cat(out, sep = "\n", file = stderr())
    }, error = function(e) NULL)
    invisible()
  }
  do.call(on.exit, list(as.call(list(close)), add = TRUE), envir = envir)
  function(status) {
    if (is.null(status)) return(close())
    if (is.null(id)) {
      id <<- cli::cli_progress_bar(
        name = name, total = stages, status = status, clear = TRUE, .envir = envir,
        format = "{cli::pb_spin} {cli::pb_name} {cli::pb_current}/{cli::pb_total} {cli::pb_status}")
      .fit_progress$hook <- hook
    } else {
      cli::cli_progress_update(id = id, status = status, .envir = envir)
    }
    stage <<- status
    invisible()
  }
}

# Where the native progress function lives while a bar is open (see
# src/common/interrupt.cpp); NULL: the native loops show nothing.
.fit_progress <- new.env(parent = emptyenv())
.fit_progress$hook <- NULL

fit_progress_status <- function(stage, iteration, loglik, knots) {
  paste0(stage, ": iteration ", iteration, ", loglik ", format(loglik, digits = 8L), ", ",
         knots, " knots")
}
