#' Control values of the log-concave fits
#'
#' Iteration limits, tolerances and tracing of the Newton engine of [lcfit()]
#' and [lcph()], in the manner of [survival::coxph.control()]. Both
#' constructors take the same arguments and give the same defaults
#' (`lcph_control()` has `top` besides); each fit accepts either, or a
#' plain named list of the same values.
#'
#' The Newton engine stops with `converged = TRUE` when, together, the
#' projected gradient of the log-likelihood over the coefficients, the
#' log-density values at the knots and the tail slopes is at most
#' `toler.grad` times the total weight of the observations (their number
#' for [lcph()]); no candidate position would raise the log-likelihood by
#' adding a knot at a rate above `toler.gain` times the total weight; and
#' every interior knot is a real kink of the log-density. It stops without
#' converging when it reaches `iter.max` outer iterations.
#'
#' The reference engine (`engine = "reference"`) has fixed limits of its own
#' and uses none of these values.
#'
#' @param iter.max maximum number of outer iterations (knot search and
#'   Newton steps on the knot set found), a whole number from 1 to 10^7.
#' @param toler.grad tolerance of the projected gradient, relative to the
#'   total weight.
#' @param toler.gain tolerance of the largest gain (directional derivative)
#'   of adding a knot, relative to the total weight.
#' @param refine.max maximum number of rounds in which the candidate knot
#'   positions are refined around the knots, a whole number from 0 to 1000.
#' @param trace if `TRUE`, print one line per outer iteration: the
#'   iteration, the log-likelihood and the number of knots, then, after a
#'   knot search, the largest gain and the norm of the projected gradient,
#'   or else what the iteration did to the ends of the support (where the
#'   density starts and ends): `end moved to [a, b]`, `end carried on to
#'   [a, b]`, `end knot dropped`. The engine also fits other shapes of the
#'   ends (a tail or none) from the fit found, and their iterations are
#'   traced and counted too, so a line's log-likelihood can lie below an
#'   earlier one's: another shape replaces the fit only where it ends higher.
#' @param top the baseline's family in [lcph()] where the largest observed
#'   end is an exact event with a covariate other than 0 (see ?lcph,
#'   "Engines"): `"tied"` (the default) keeps the right tail continuing the
#'   last segment, with any coefficients; `"highest"` fits also the baseline
#'   ending there with the coefficients restricted to those that give every
#'   event there multiplier 1, and keeps the higher of the two fits.
#' @return a list of class `lc_control` holding the values.
#' @seealso [lcfit()], [lcph()].
#' @examples
#' lcfit_control(iter.max = 50)
#' set.seed(2)
#' fit <- lcfit(rgamma(200, 3), control = lcfit_control(trace = TRUE))
#' fit$converged
#' @export
lcfit_control <- function(iter.max = 500L, toler.grad = 1e-8, toler.gain = 1e-7,
                          refine.max = 12L, trace = FALSE) {
  structure(list(
    iter.max = control_count(iter.max, "iter.max", high = 1e7),
    toler.grad = control_tolerance(toler.grad, "toler.grad"),
    toler.gain = control_tolerance(toler.gain, "toler.gain"),
    refine.max = control_count(refine.max, "refine.max", low = 0, high = 1000),
    trace = control_flag(trace, "trace")
  ), class = "lc_control")
}

#' @rdname lcfit_control
#' @export
lcph_control <- function(iter.max = 500L, toler.grad = 1e-8, toler.gain = 1e-7,
                         refine.max = 12L, trace = FALSE, top = c("tied", "highest")) {
  control <- lcfit_control(iter.max = iter.max, toler.grad = toler.grad,
                           toler.gain = toler.gain, refine.max = refine.max, trace = trace)
  if (identical(top, c("tied", "highest"))) top <- "tied"
  if (!is.character(top) || length(top) != 1L || !top %in% c("tied", "highest")) {
    stop("`top` must be \"tied\" or \"highest\", not ", shown_value(top), call. = FALSE)
  }
  control$top <- top
  control
}

# The native entry takes the same ranges: checked here, so that a value out
# of range is refused under the name the user gave it.
control_count <- function(x, arg, low = 1, high) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x) || x < low ||
      x != round(x) || x > high) {
    stop("`", arg, "` must be one whole number from ", low, " to ",
         format(high, big.mark = ",", scientific = FALSE), ", not ", shown_value(x), call. = FALSE)
  }
  as.integer(x)
}

control_tolerance <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x) || x <= 0 || x >= 1) {
    stop("`", arg, "` must be one number strictly between 0 and 1, not ",
         shown_value(x), call. = FALSE)
  }
  as.double(x)
}

control_flag <- function(x, arg) {
  if (!is_flag(x)) stop("`", arg, "` must be TRUE or FALSE, not ", shown_value(x), call. = FALSE)
  x
}

shown_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (!is.atomic(x)) return(paste("a", class(x)[1L]))
  if (length(x) != 1L) return(paste0("a vector of length ", length(x)))
  if (is.character(x)) return(paste0("\"", x, "\""))
  format(x)
}

# The `control` argument of a fit: an lc_control, or a named list of its
# values (checked by the constructor, unknown names refused).
as_control <- function(control, fun) {
  if (inherits(control, "lc_control")) return(control)
  if (!is.list(control)) {
    stop("`control` must be a list from ", fun, "(), not ", shown_value(control),
         call. = FALSE)
  }
  constructor <- if (fun == "lcph_control") lcph_control else lcfit_control
  known <- names(formals(constructor))
  nm <- names(control)
  if (length(control) && (is.null(nm) || any(!nzchar(nm)))) {
    stop("`control` must name its values (", paste(known, collapse = ", "), ")",
         call. = FALSE)
  }
  unknown <- setdiff(nm, known)
  if (length(unknown)) {
    stop("`control` has an unknown value `", unknown[1L], "`; known are ",
         paste(known, collapse = ", "), call. = FALSE)
  }
  do.call(constructor, control)
}

# The values in the names the native entry takes.
native_control <- function(control) {
  list(max_iter = as.double(control$iter.max), tol_grad = control$toler.grad,
       tol_add = control$toler.gain, max_refine = as.double(control$refine.max),
       trace = as.double(control$trace))
}

#' @export
print.lc_control <- function(x, ...) {
  cat("Control values of the log-concave fits\n")
  for (nm in names(x)) cat(sprintf("  %-11s %s\n", nm, format(x[[nm]])))
  invisible(x)
}
