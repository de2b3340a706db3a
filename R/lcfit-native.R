# The bridge to the native univariate fit: argument coercion right before
# .Call, conversion of the console messages of the native code into R
# conditions, and the wrapping of the returned list.

# The native code reports through the console and answers a bad call with
# NULL. Run `routine`, capture what it prints, turn a NULL result into an
# error carrying that text and every other printed line into a warning.
native_call <- function(routine, ..., what = "the native fit") {
  result <- NULL
  printed <- utils::capture.output(result <- .Call(routine, ...))
  printed <- printed[nzchar(trimws(printed))]
  if (is.null(result) && any(grepl(": interrupted by the user$", printed))) raise_interrupt()
  if (is.null(result)) {
    detail <- if (length(printed)) paste(printed, collapse = "; ") else "no message"
    stop(what, " failed: ", detail, call. = FALSE)
  }
  for (line in printed) warning(sub("^Warning: ", "", line), call. = FALSE)
  result
}

# A native loop that saw a user interrupt has consumed it (it asks R inside
# R_ToplevelExec, so that R's jump cannot cross C++ frames) and returned
# once its C++ state was gone. Deliver the interrupt as R itself would:
# signal an "interrupt" condition, which tryCatch(interrupt = ) and
# withCallingHandlers() see, and when nothing handles it, return to the top
# level (an interactive session's prompt; Rscript halts).
raise_interrupt <- function() {
  signalCondition(structure(list(), class = c("interrupt", "condition")))
  invokeRestart("abort")
}

# Iteration limit of the native fitting loop, as the native side sets it; a
# fit that reports this many iterations stopped there rather than by its
# convergence test.
native_iteration_limit <- function() .Call(C_lc_iteration_limit)

#' Log-concave maximum likelihood fit on a prepared grid
#'
#' @param grid ascending grid positions; the first may be `-Inf` and the last
#'   `Inf` (exponential tails).
#' @param lind,rind 1-based grid indices of each observation's left and right
#'   end (equal for an exact observation).
#' @param weights observation weights.
#' @param start_knots 1-based grid indices of the starting knots, strictly
#'   ascending, at finite grid positions; `NULL` for the default start.
#' @param start_logdens starting log-density at `start_knots`: concave, with a
#'   rising first segment if the grid starts at `-Inf` and a falling last one
#'   if it ends at `Inf`. It is interpolated linearly onto the grid between
#'   the knots; grid points outside the knots get zero density.
#' @return list(knots, logdens, loglik, iterations, converged, dist), `dist`
#'   the fitted `lcdist` with the tails the grid ends give it.
#' @noRd
lcfit_native <- function(grid, lind, rind, weights, start_knots = NULL,
                         start_logdens = NULL) {
  grid <- as.double(grid)
  n <- length(grid)
  if (n < 2L || anyNA(grid) || any(diff(grid) <= 0)) {
    stop("`grid` must hold at least two distinct ascending positions", call. = FALSE)
  }
  inner <- grid[-c(1L, n)]
  if (!all(is.finite(inner))) stop("`grid` may be infinite only at its ends", call. = FALSE)
  m <- length(lind)
  if (length(rind) != m || length(weights) != m || m == 0L) {
    stop("`lind`, `rind` and `weights` must have the same, positive length", call. = FALSE)
  }
  lind <- as.integer(lind)
  rind <- as.integer(rind)
  if (anyNA(lind) || anyNA(rind) || any(lind < 1L | rind > n | lind > rind)) {
    stop("`lind` and `rind` must be grid indices with lind <= rind", call. = FALSE)
  }
  if (any(lind == rind & !is.finite(grid[lind]))) {
    stop("an exact observation cannot sit at an infinite grid end", call. = FALSE)
  }
  weights <- as.double(weights)
  if (anyNA(weights) || any(!is.finite(weights) | weights < 0)) {
    stop("`weights` must be finite and non-negative", call. = FALSE)
  }
  if (is.null(start_knots)) {
    start <- default_start(grid, lind, rind, weights)
    start_knots <- start$knots
    start_logdens <- start$logdens
  }
  start_knots <- as.integer(start_knots)
  if (length(start_logdens) != length(start_knots)) {
    stop("`start_logdens` must have one value per starting knot", call. = FALSE)
  }
  if (length(start_knots) < 2L || anyNA(start_knots) || any(diff(start_knots) <= 0) ||
      any(start_knots < 1L | start_knots > n) || !all(is.finite(grid[start_knots]))) {
    stop("`start_knots` must be at least two ascending indices of finite grid positions",
         call. = FALSE)
  }
  left_open <- grid[1L] == -Inf
  right_open <- grid[n] == Inf
  # Validates concavity and tail slopes of the start.
  new_lcdist(grid[start_knots], start_logdens,
             left_tail = left_open && start_knots[1L] == 2L,
             right_tail = right_open && start_knots[length(start_knots)] == n - 1L)
  grid_b <- start_grid_values(grid, start_knots, as.double(start_logdens))

  res <- native_call(C_uniVarLCCens, lind, rind, grid, grid_b, weights,
                     start_knots, FALSE)
  knots <- res[[1L]]
  logdens <- res[[2L]]
  iterations <- as.integer(res[[4L]])
  # A tail exists where the grid is open and the fit kept its end knot on the
  # first (last) finite grid position; an end knot that moved inward leaves
  # zero density, and no tail mass, behind it.
  left_tail <- left_open && knots[1L] == grid[2L]
  right_tail <- right_open && knots[length(knots)] == grid[n - 1L]
  list(
    knots = knots,
    logdens = logdens,
    loglik = res[[3L]],
    iterations = iterations,
    converged = iterations < native_iteration_limit(),
    dist = new_lcdist(knots, logdens, left_tail, right_tail)
  )
}

# Log-density at every grid point, linear between the starting knots, -Inf
# (zero density) outside them; the values at infinite ends take part in no
# mass and are set to -Inf.
start_grid_values <- function(grid, knot_index, knot_logdens) {
  values <- rep(-Inf, length(grid))
  span <- knot_index[1L]:knot_index[length(knot_index)]
  values[span] <- stats::approx(grid[knot_index], knot_logdens, xout = grid[span])$y
  values[knot_index] <- knot_logdens
  values
}

# Default start: a tent, peaked at the finite grid point nearest the weighted
# median of the observations' finite ends and falling with slope 8 / range
# towards the first and last finite grid points. It is concave, and its end
# segments have the signs that infinite grid ends need, as long as the peak
# lies strictly inside the finite range, which three finite points allow.
default_start <- function(grid, lind, rind, weights) {
  n <- length(grid)
  finite <- which(is.finite(grid))
  first <- finite[1L]
  last <- finite[length(finite)]
  ends <- c(grid[lind], grid[rind])
  ends_w <- c(weights, weights)
  keep <- is.finite(ends) & ends_w > 0
  centre <- weighted_median(ends[keep], ends_w[keep])
  peak <- finite[which.min(abs(grid[finite] - centre))]
  if (length(finite) >= 3L) peak <- min(max(peak, finite[2L]), finite[length(finite) - 1L])
  knots <- unique(c(first, peak, last))
  range <- grid[last] - grid[first]
  # Slopes of this size took the fewest iterations on the data we tried.
  logdens <- -8 * abs(grid[knots] - grid[peak]) / range
  if (length(knots) == 2L) {
    # Two finite points only: a line falling towards an open upper end, or
    # rising towards an open lower end, else flat.
    slope <- if (grid[n] == Inf) -1 else if (grid[1L] == -Inf) 1 else 0
    logdens <- slope * (grid[knots] - grid[first]) / range
  }
  list(knots = knots, logdens = logdens)
}

weighted_median <- function(x, w) {
  if (!length(x)) return(0)
  o <- order(x)
  cw <- cumsum(w[o])
  x[o][which(cw >= cw[length(cw)] / 2)[1L]]
}
